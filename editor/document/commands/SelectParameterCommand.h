#pragma once

#include "pipe_library/midi_pipe.h"

#include <QUndoCommand>

#include <cstdint>

class PipelineModel;

// Replaces a pipe's record by the one built for a catalog parameter.
class SelectParameterCommand : public QUndoCommand
{
public:
    SelectParameterCommand(PipelineModel *document, uint8_t pipe, const midilib::pipe_t &oldRecord,
                           const midilib::pipe_t &newRecord)
        : m_document(document), m_pipe(pipe), m_old(oldRecord), m_new(newRecord)
    {
    }

    void undo() override;
    void redo() override;

private:
    PipelineModel *m_document;
    uint8_t m_pipe;
    midilib::pipe_t m_old;
    midilib::pipe_t m_new;
};
