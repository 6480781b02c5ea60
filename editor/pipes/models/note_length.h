#pragma once

// The models of the Note Length (32) and Sync Delay Ms (33) pipes.

#include "pipes/ModelPipe.h"

// The Note Length pipe (type 32): a length synced or in milliseconds, a gate
// percentage, the trigger and a decay that applies to the "Note Off" trigger
// only.
class NoteLengthPipe : public BasePipe, public TableParamHandler
{
public:
    NoteLengthPipe();

    PipeParamDependencies getParamDependencies(const pipe_t& pipe,
                                               const IParam& param) const override;
    update_t getParamUpdate(const pipe_t& pipe, const IParam& param,
                            const QVariant& value) const override;
    QVariant getDisplayValue(const pipe_t& pipe, const IParam& param) const override;
    QVariant getEditValue(const pipe_t& pipe, const IParam& param) const override;
    bool isEnabled(const pipe_t& pipe, const IParam& param) const override;
};

// The Sync Delay Ms pipe (type 33): one delay in 0.32 ms units, offered in
// milliseconds. Every parameter but Bypass answers as that delay.
class SyncShiftMsPipe : public BasePipe, public BaseParamHandler
{
public:
    SyncShiftMsPipe();

    QString getName(const pipe_t& pipe, const IParam& param) const override;
    QString getJsonKey(const pipe_t& pipe, const IParam& param) const override;
    update_t getParamUpdate(const pipe_t& pipe, const IParam& param,
                            const QVariant& value) const override;
    QVariant getDisplayValue(const pipe_t& pipe, const IParam& param) const override;
    QVariant getEditValue(const pipe_t& pipe, const IParam& param) const override;
};
