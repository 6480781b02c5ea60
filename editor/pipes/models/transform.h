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

    // Sources the What kind lacks (from the hub or an old file) become the
    // slots' fallback arguments, which the hub uses for them anyway.
    QString adjustForExport(pipe_t& pipe) const override;
};

// The pairs that move each source `what` lacks to its slot's fallback
// argument (data 1 to Arg 1, data 2 to Arg 2, channel to Channel Argument).
std::vector<update_t::Pair> transformSourcesLackedBy(const pipe_t& pipe, int32_t what);

// The 17 message kinds, `current` chosen.
ComboValue transformItemTypeCombo(int32_t current);
// The six value sources as `item` names them, `current` chosen; the incoming
// bytes that `item` lacks are hidden and disabled.
ComboValue transformValueSourceCombo(int32_t item, int32_t current);
