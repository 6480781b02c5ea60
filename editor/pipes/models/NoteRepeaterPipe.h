#pragma once

#include "pipes/ModelPipe.h"

// The Note Repeater (type 29): a time division, a note length synced or in
// milliseconds by Quantize Note Ends, swing and accent.
class NoteRepeaterPipe : public BasePipe, public TableParamHandler
{
public:
    NoteRepeaterPipe();

    PipeParamDependencies getParamDependencies(const pipe_t& pipe, const IParam& param) const override;
    update_t getParamUpdate(const pipe_t& pipe, const IParam& param, const QVariant& value) const override;
    QVariant getDisplayValue(const pipe_t& pipe, const IParam& param) const override;
    QVariant getEditValue(const pipe_t& pipe, const IParam& param) const override;

protected:
    // The note repeater's rows followed by `ownRows`.
    explicit NoteRepeaterPipe(std::vector<ParamDescriptor> ownRows);
};
