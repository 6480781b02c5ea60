#pragma once

#include "pipe_library/midi_pipe.h"

#include <QModelIndex>
#include <QUndoCommand>

#include <cstdint>
#include <optional>

class PipelineModel;

// One parameter of the pipe at a cell. A setter may rewrite other fields of
// the record too, so undo writes back the whole record from before the
// change and redo the record after it; the hub hears the parameter and then
// every other parameter that differs.
class SetPipeParameterCommand : public QUndoCommand
{
public:
    SetPipeParameterCommand(PipelineModel* document, const QModelIndex& cell,
                            const midilib::pipe_t& before, midilib::ParamIndex param,
                            uint32_t value);

    void undo() override;
    void redo() override;

private:
    void apply(uint32_t value, const std::optional<midilib::pipe_t>& record);
    // Brings the pipe's record to `record`, parameter by parameter and then
    // byte for byte; the links stay the store's own.
    void bringTo(uint8_t pipe, const midilib::pipe_t& record);

    PipelineModel* m_document;
    QModelIndex m_cell;
    midilib::ParamIndex m_param;
    uint32_t m_new;
    uint32_t m_old;
    // The caller's record from before the change (an edit measured from a
    // snapshot undoes to it), and the one the first redo left.
    std::optional<midilib::pipe_t> m_before;
    std::optional<midilib::pipe_t> m_after;
};
