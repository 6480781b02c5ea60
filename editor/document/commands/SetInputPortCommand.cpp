/*
 * Moves an input to the new port on redo and to the old one on undo, finding the pipe through its
 * cell.
 */
#include "document/commands/SetInputPortCommand.h"

#include "document/PipelineModel.h"
#include "pipe_library/midi_assert.h"

void SetInputPortCommand::redo()
{
    const uint8_t input = m_document->getAt(m_before);
    m_grid->setInputSource(input, m_newPort);
    emit m_document->paramChanged(m_before, m_param);
    const bool result = input != 0 && m_document->getIndex(input).isValid();
    MIDILIB_ASSERT("SetInputPortCommand", result);
    // The move can change the input's cell, so undo looks here.
    m_after = m_document->getIndex(input);
}

void SetInputPortCommand::undo()
{
    m_grid->setInputSource(m_document->getAt(m_after), m_oldPort);
    emit m_document->paramChanged(m_before, m_param);
}
