#pragma once

#include "pipes/ModelPipe.h"

// The Sync Delay Ms pipe (type 33): one delay in 0.32 ms units, offered in
// milliseconds. Every parameter but Bypass answers as that delay.
class SyncShiftMsPipe : public BasePipe, public BaseParamHandler
{
public:
    SyncShiftMsPipe();

    QString getName(const pipe_t& pipe, const IParam& param) const override;
    QString getJsonKey(const pipe_t& pipe, const IParam& param) const override;
    update_t getParamUpdate(const pipe_t& pipe, const IParam& param, const QVariant& value) const override;
    QVariant getDisplayValue(const pipe_t& pipe, const IParam& param) const override;
    QVariant getEditValue(const pipe_t& pipe, const IParam& param) const override;
};
