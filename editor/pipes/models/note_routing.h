#pragma once

// The models of the pipes that hold or spread notes: Sustain (16) and
// Dispatcher (21).

#include "pipes/ModelPipe.h"

class SustainPipe : public BasePipe, public TableParamHandler
{
public:
    SustainPipe();

    update_t getParamUpdate(const pipe_t& pipe, const IParam& param,
                            const QVariant& value) const override;
    QVariant getDisplayValue(const pipe_t& pipe, const IParam& param) const override;
    QVariant getEditValue(const pipe_t& pipe, const IParam& param) const override;
};

// Sixteen channel switches (the bulk actions' run), the algorithm, the
// surplus channel and the chord grace period, edited in milliseconds.
class DispatcherPipe : public InvertablePipe, public TableParamHandler
{
public:
    DispatcherPipe();

    int getFirstInvertableParam() const override;
    int getLastInvertableParam() const override;

    QString getName(const pipe_t& pipe, const IParam& param) const override;
    QString getJsonKey(const pipe_t& pipe, const IParam& param) const override;
    QVariant getDisplayValue(const pipe_t& pipe, const IParam& param) const override;
    QVariant getEditValue(const pipe_t& pipe, const IParam& param) const override;
    update_t getParamUpdate(const pipe_t& pipe, const IParam& param,
                            const QVariant& value) const override;
};
