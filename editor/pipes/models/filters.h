#pragma once

// The models of the filter pipes: Filter (4) and Channel Filter (17), whose
// switches read "Yes" where the pipe removes those messages, and the range
// filters: Note and CC Range Filter (26, 27) and Channel Range Filter (28).

#include "pipes/ModelPipe.h"

// A run of switches, switch i being bit i - 1 of one mask; the bulk actions
// act on the whole run.
class MaskSwitchesPipe : public InvertablePipe, public TableParamHandler
{
public:
    int getFirstInvertableParam() const override { return 1; }
    int getLastInvertableParam() const override { return m_count; }

    update_t getParamUpdate(const pipe_t& pipe, const IParam& param,
                            const QVariant& value) const override;
    QVariant getDisplayValue(const pipe_t& pipe, const IParam& param) const override;
    QVariant getEditValue(const pipe_t& pipe, const IParam& param) const override;

protected:
    MaskSwitchesPipe(std::vector<ParamDescriptor> rows, int count);
    virtual uint32_t mask(const pipe_t& pipe) const = 0;

private:
    // The switch of a parameter (its index), or -1 outside the run.
    int bit(const IParam& param) const;

    int m_count;
};

class FilterTypePipe : public MaskSwitchesPipe
{
public:
    FilterTypePipe();

protected:
    uint32_t mask(const pipe_t& pipe) const override;
};

class FilterChannelPipe : public MaskSwitchesPipe
{
public:
    FilterChannelPipe();

    QString getName(const pipe_t& pipe, const IParam& param) const override;
    QString getJsonKey(const pipe_t& pipe, const IParam& param) const override;

protected:
    uint32_t mask(const pipe_t& pipe) const override;
};

class FilterRangeChannelPipe : public BasePipe, public TableParamHandler
{
public:
    FilterRangeChannelPipe();

    update_t getParamUpdate(const pipe_t& pipe, const IParam& param,
                            const QVariant& value) const override;
    QVariant getDisplayValue(const pipe_t& pipe, const IParam& param) const override;
    QVariant getEditValue(const pipe_t& pipe, const IParam& param) const override;
};

class FilterRangePipe : public BasePipe, public TableParamHandler
{
public:
    explicit FilterRangePipe(bool notes);

    update_t getParamUpdate(const pipe_t& pipe, const IParam& param,
                            const QVariant& value) const override;
    QVariant getDisplayValue(const pipe_t& pipe, const IParam& param) const override;
    QVariant getTooltipValue(const pipe_t& pipe, const IParam& param) const override;
    QVariant getEditValue(const pipe_t& pipe, const IParam& param) const override;

private:
    bool m_notes;
};
