#pragma once

// The model of the Transform pipe (20): which messages it takes ("What"),
// what it makes of them ("Into", by its mode) and where the new message's
// bytes come from. Names, choices and value kinds follow the chosen message
// kinds; rows that do not apply are named "(Unused)".

#include "pipes/ModelPipe.h"
#include "pipes/ValueKinds.h"

class TransformPipe : public BasePipe, public TableParamHandler
{
public:
    TransformPipe();

    PipeParamDependencies getParamDependencies(const pipe_t& pipe,
                                               const IParam& param) const override;

    QString getName(const pipe_t& pipe, const IParam& param) const override;
    QVariant getDisplayValue(const pipe_t& pipe, const IParam& param) const override;
    QVariant getEditValue(const pipe_t& pipe, const IParam& param) const override;
    update_t getParamUpdate(const pipe_t& pipe, const IParam& param,
                            const QVariant& value) const override;
};

// The 17 message kinds, `current` chosen.
ComboValue transformItemTypeCombo(int32_t current);
// The six value sources as `item` names them, `current` chosen; the incoming
// bytes that `item` lacks are hidden and disabled.
ComboValue transformValueSourceCombo(int32_t item, int32_t current);
