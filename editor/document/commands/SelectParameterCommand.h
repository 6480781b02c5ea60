#pragma once

#include "pipe_library/midi_pipe.h"

#include <QUndoCommand>

#include <cstdint>

class PipelineModel;

#include <QModelIndex>

// Replaces a pipe's record by the one built for a catalog parameter. The
// pipe is found again through its cell: ids change across undo and redo.
class SelectParameterCommand : public QUndoCommand
{
public:
    SelectParameterCommand(PipelineModel* document, uint8_t pipe, const midilib::pipe_t& oldRecord,
                           const midilib::pipe_t& newRecord);

    void undo() override;
    void redo() override;

private:
    void apply(midilib::pipe_t record);

    PipelineModel* m_document;
    QModelIndex m_cell;
    midilib::pipe_t m_old;
    midilib::pipe_t m_new;
};
