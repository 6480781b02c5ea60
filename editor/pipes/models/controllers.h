#pragma once

// The models of the controller pipes: CC (35), CC RPN and CC NRPN (36, 37),
// and CC Table (34). Their value rows are live: the hub reports the values
// and the properties model stores them in the LiveParams; edits of them go to
// the hub without an undo step.

#include "pipes/ModelPipe.h"

#include <QJsonObject>

#include <array>
#include <utility>

// What the CC, RPN and NRPN models share: the kinds of value row and their limits.
class CCPipeShared
{
public:
    enum ValueParamType { Coarse = 0, Fine = 1, FourteenBit = 2 };

    // "Coarse", "Fine" or "14bit".
    static QString toString(ValueParamType type);
    // {"minimum": ..., "maximum": ...} as metadata expressions over the
    // parameters "resolution" (its token), "min" and "max" (in the resolution's unit).
    static QJsonObject valueLimitExpressions(ValueParamType type);
    // The limits those expressions give, computed directly: the rows evaluate
    // them for every edit value. Smaller first.
    static std::pair<int32_t, int32_t> valueLimits(ValueParamType type, unsigned resolution,
                                                   unsigned minCode, unsigned maxCode);
};

class CCNRPNPipe : public BasePipe, public TableParamHandler, public CCPipeShared
{
public:
    CCNRPNPipe();

    void setupParams(const pipe_t& pipe, const PipeParamMappings& mappings) override;
    PipeParamDependencies getParamDependencies(const pipe_t& pipe,
                                               const IParam& param) const override;

    QString getName(const pipe_t& pipe, const IParam& param) const override;
    QString getJsonKey(const pipe_t& pipe, const IParam& param) const override;
    QVariant getEditValue(const pipe_t& pipe, const IParam& param) const override;
    update_t getParamUpdate(const pipe_t& pipe, const IParam& param,
                            const QVariant& value) const override;
    QVariant getDisplayValue(const pipe_t& pipe, const IParam& param) const override;
    QVariant getTooltipValue(const pipe_t& pipe, const IParam& param) const override;
    bool isEnabled(const pipe_t& pipe, const IParam& param) const override;

protected:
    // `cc`: the CC pipe's names of 1 and 2 and its shorter list.
    explicit CCNRPNPipe(bool cc);

private:
    // The 14-bit live value that feeds a value row's channel (0 before setupParams).
    uint16_t liveValue(ParamIndex paramIndex) const;

    bool m_cc;
    const IParam* m_channel = nullptr;
    const LiveParam* m_selectedLive = nullptr;
    std::array<const LiveParam*, 16> m_channelLive{};
};

class CCPipe : public CCNRPNPipe
{
public:
    CCPipe();
};

// The "Parameter" row: the name that the document's parameter catalog gives
// the pipe's controller. Present only when the owner drives a view.
class CatalogNameParam : public BaseParamHandler, public BaseParam
{
public:
    explicit CatalogNameParam(const IModelPipeOwner* owner);

    QString getName(const pipe_t& pipe, const IParam& param) const override;
    QString getJsonKey(const pipe_t& pipe, const IParam& param) const override;
    update_t getParamUpdate(const pipe_t& pipe, const IParam& param,
                            const QVariant& value) const override;
    QVariant getDisplayValue(const pipe_t& pipe, const IParam& param) const override;
    QVariant getEditValue(const pipe_t& pipe, const IParam& param) const override;

    // One object is both parameter and handler; the IParam names win.
    using BaseParam::getDisplayValue;
    using BaseParam::getEditValue;
    using BaseParam::getJsonKey;
    using BaseParam::getName;
    using BaseParam::getParamUpdate;
    using BaseParam::getTooltipValue;

private:
    const IModelPipeOwner* m_owner;
};

// Eight controller numbers on one channel, a mode, and the eight controllers'
// live values (named after their controller numbers).
class CCBankPipe : public BasePipe, public TableParamHandler
{
public:
    CCBankPipe();

    QString getName(const pipe_t& pipe, const IParam& param) const override;
    QString getJsonKey(const pipe_t& pipe, const IParam& param) const override;
    QVariant getEditValue(const pipe_t& pipe, const IParam& param) const override;
    update_t getParamUpdate(const pipe_t& pipe, const IParam& param,
                            const QVariant& value) const override;
    QVariant getDisplayValue(const pipe_t& pipe, const IParam& param) const override;

private:
    std::array<const LiveParam*, 8> m_values{};
};
