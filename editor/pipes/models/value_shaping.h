#pragma once

// The models of the pipes that shape the value of one message kind: Limiter
// (19), Rescale (25) and Equalizer (24).

#include "pipes/ModelPipe.h"

// The Kind, "Any Id?" and "Id" rows that Rescale and Limiter share; the
// subclasses add their value rows, each one byte of the record.
class RescaleLimiterPipe : public BasePipe, public TableParamHandler
{
public:
    PipeParamDependencies getParamDependencies(const pipe_t& pipe,
                                               const IParam& param) const override;

    QVariant getDisplayValue(const pipe_t& pipe, const IParam& param) const override;
    QVariant getEditValue(const pipe_t& pipe, const IParam& param) const override;
    update_t getParamUpdate(const pipe_t& pipe, const IParam& param,
                            const QVariant& value) const override;

protected:
    RescaleLimiterPipe(std::vector<ParamDescriptor> rows, ParamIndex anyId, ParamIndex id);
    // The stored byte of a value row, or -1 for any other ParamIndex.
    virtual int32_t valueByte(const pipe_t& pipe, ParamIndex paramIndex) const = 0;

private:
    ParamIndex m_anyId;
    ParamIndex m_id;
};

class RescalePipe : public RescaleLimiterPipe
{
public:
    RescalePipe();

protected:
    int32_t valueByte(const pipe_t& pipe, ParamIndex paramIndex) const override;
};

class LimiterPipe : public RescaleLimiterPipe
{
public:
    LimiterPipe();

protected:
    int32_t valueByte(const pipe_t& pipe, ParamIndex paramIndex) const override;
};

// Three band depths shown as percentages (64 is 100 %), the kind, and the
// id or channel that the kind uses; Low to Kind share index 1.
class EqualizerPipe : public BasePipe, public TableParamHandler
{
public:
    EqualizerPipe();

    PipeParamDependencies getParamDependencies(const pipe_t& pipe,
                                               const IParam& param) const override;

    QString getName(const pipe_t& pipe, const IParam& param) const override;
    QString getJsonKey(const pipe_t& pipe, const IParam& param) const override;
    QVariant getDisplayValue(const pipe_t& pipe, const IParam& param) const override;
    QVariant getEditValue(const pipe_t& pipe, const IParam& param) const override;
    update_t getParamUpdate(const pipe_t& pipe, const IParam& param,
                            const QVariant& value) const override;
    bool isEnabled(const pipe_t& pipe, const IParam& param) const override;
};
