#pragma once

#include "pipe_library/midi_pipe.h"

#include <QModelIndex>
#include <QUndoCommand>

#include <cstdint>

class PipelineModel;

// One parameter of the pipe at a cell.
class SetPipeParameterCommand : public QUndoCommand
{
public:
    SetPipeParameterCommand(PipelineModel* document, const QModelIndex& cell,
                            const midilib::pipe_t& before, midilib::ParamIndex param,
                            uint32_t value);

    void undo() override;
    void redo() override;

private:
    void apply(uint32_t value);

    PipelineModel* m_document;
    QModelIndex m_cell;
    midilib::ParamIndex m_param;
    uint32_t m_new;
    uint32_t m_old;
};
