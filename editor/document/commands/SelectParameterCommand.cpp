#include "document/commands/SelectParameterCommand.h"

#include "document/PipelineModel.h"

SelectParameterCommand::SelectParameterCommand(PipelineModel* document, uint8_t pipe,
                                               const midilib::pipe_t& oldRecord,
                                               const midilib::pipe_t& newRecord)
    : m_document(document), m_cell(document->getIndex(pipe)), m_old(oldRecord), m_new(newRecord)
{}

void SelectParameterCommand::undo() { apply(m_old); }

void SelectParameterCommand::redo() { apply(m_new); }

// The pipe keeps the links it has now (and an event source its sort
// order): the recorded ones name ids of the time the command was made.
void SelectParameterCommand::apply(midilib::pipe_t record)
{
    const uint8_t pipe = m_document->getAt(m_cell);
    const midilib::pipe_t& current = m_document->getPipes().at(pipe);
    record.data[midilib::PIPE_BYTE_NEXT] = current.data[midilib::PIPE_BYTE_NEXT];
    if (current.hasNextPipelinePointer())
        record.data[2] = current.data[2];
    if (current.isEventSource())
        record.data[1] = current.data[1];
    m_document->getBuilder().setPipe(pipe, record);
}
