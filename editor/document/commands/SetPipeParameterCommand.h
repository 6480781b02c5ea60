#pragma once

#include "pipe_library/midi_pipe.h"

#include <QModelIndex>
#include <QUndoCommand>

#include <cstdint>
#include <optional>

class PipelineModel;

// One parameter of the pipe at a cell. A setter may rewrite other fields of
// the record too, so the command keeps every bit that its first redo changed
// (from the record before the change): undo writes those bits back as they
// were, redo as the redo left them, and a later change of other bits (by the
// hub, say) stays. The hub hears the parameter and then every other
// parameter that differs.
class SetPipeParameterCommand : public QUndoCommand
{
public:
    // The change is measured from `before`, the caller's record (an edit
    // committed after live previews undoes to the record it opened on).
    SetPipeParameterCommand(PipelineModel* document, const QModelIndex& cell,
                            const midilib::pipe_t& before, midilib::ParamIndex param,
                            uint32_t value);
    // The change is measured from the record as the first redo finds it: a
    // later change of one step, after the commands before it in that step.
    SetPipeParameterCommand(PipelineModel* document, const QModelIndex& cell,
                            midilib::ParamIndex param, uint32_t value);

    void undo() override;
    void redo() override;

private:
    void apply(uint32_t value, const std::optional<midilib::pipe_t>& record);
    // The current record with the changed bits taken from `record`.
    midilib::pipe_t withChangedBitsOf(const midilib::pipe_t& record) const;
    // Brings the pipe's record to `record`, parameter by parameter and then
    // byte for byte; the links stay the store's own.
    void bringTo(uint8_t pipe, const midilib::pipe_t& record);

    PipelineModel* m_document;
    QModelIndex m_cell;
    midilib::ParamIndex m_param;
    uint32_t m_new;
    uint32_t m_old;
    // The record the change is measured from (the caller's, or the one the
    // first redo found), and the one the first redo left.
    std::optional<midilib::pipe_t> m_before;
    std::optional<midilib::pipe_t> m_after;
    // The bits that differ between the two, links left out.
    midilib::pipe_t m_changed{};
};
