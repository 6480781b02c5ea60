#include "document/commands/SetPipeParameterCommand.h"

#include "document/PipelineModel.h"

SetPipeParameterCommand::SetPipeParameterCommand(PipelineModel* document, const QModelIndex& cell,
                                                 const midilib::pipe_t& before,
                                                 midilib::ParamIndex param, uint32_t value)
    : m_document(document), m_cell(cell), m_param(param), m_new(value)
{
    const uint8_t pipe = static_cast<uint8_t>(cell.data(PipelineModel::PipeIdRole).toUInt());
    m_old = midilib::MidiPipelineBuilder::getPipeParam(pipe, before, param, nullptr, nullptr,
                                                       &document->getPipes());
}

void SetPipeParameterCommand::undo() { apply(m_old); }

void SetPipeParameterCommand::redo() { apply(m_new); }

void SetPipeParameterCommand::apply(uint32_t value)
{
    MidiPipelineTableModel& grid = m_document->getTableModel();
    grid.setPipeParam(m_document->getAt(m_cell), m_param, value);
    emit m_document->paramChanged(m_cell, m_param);
}
