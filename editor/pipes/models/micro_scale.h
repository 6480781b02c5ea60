#pragma once

// The model of the Micro Scale pipe (12): a microtuning slot of the hub, the
// pitch-bend depth, the base note and its frequency, and sixteen channel
// switches with the bulk actions.

#include "pipes/ModelPipe.h"

class ILiveDeviceInfo;

class MicroScalePipe : public InvertablePipe, public TableParamHandler
{
public:
    MicroScalePipe();

    int getFirstInvertableParam() const override;
    int getLastInvertableParam() const override;

    QString getName(const pipe_t& pipe, const IParam& param) const override;
    QString getJsonKey(const pipe_t& pipe, const IParam& param) const override;
    QVariant getTooltipValue(const pipe_t& pipe, const IParam& param) const override;
    QVariant getEditValue(const pipe_t& pipe, const IParam& param) const override;
    update_t getParamUpdate(const pipe_t& pipe, const IParam& param,
                            const QVariant& value) const override;
    QVariant getDisplayValue(const pipe_t& pipe, const IParam& param) const override;

    // "%1: %2" with the slot number from 1 and the slot's name, for every slot
    // of the hub; without live information the hub's offline answer (8 slots
    // of unknown name).
    static QStringList microScaleLabels(const ILiveDeviceInfo* live);
    // "slot1" to "slotN" for the same slots.
    static QStringList microScaleTokens(const ILiveDeviceInfo* live);
};
