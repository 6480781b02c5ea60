#pragma once

// The models of the clock-driven pipes: Tempo Divider (8) and Sync Delay (9).

#include "pipes/models/SingleParamPipe.h"

class TempoDividerPipe : public SingleParamPipe
{
public:
    TempoDividerPipe();

    update_t getParamUpdate(const pipe_t& pipe, const IParam& param,
                            const QVariant& value) const override;
    QVariant getDisplayValue(const pipe_t& pipe, const IParam& param) const override;
    QVariant getEditValue(const pipe_t& pipe, const IParam& param) const override;
};

// "Sync Delay": a signed number of clock steps.
class TempoDelayPipe : public SingleParamPipe
{
public:
    TempoDelayPipe();

    update_t getParamUpdate(const pipe_t& pipe, const IParam& param,
                            const QVariant& value) const override;
    QVariant getDisplayValue(const pipe_t& pipe, const IParam& param) const override;
    QVariant getEditValue(const pipe_t& pipe, const IParam& param) const override;
};
