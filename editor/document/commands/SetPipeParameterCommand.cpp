#include "document/commands/SetPipeParameterCommand.h"

#include "document/PipelineModel.h"

using midilib::pipe_t;

namespace {

// Every parameter index a pipe type can have.
constexpr unsigned PARAM_INDEX_END = 128;

// `record` with the links of `current`: ids change across undo and redo.
pipe_t withLinksOf(pipe_t record, const pipe_t& current)
{
    record.data[midilib::PIPE_BYTE_NEXT] = current.data[midilib::PIPE_BYTE_NEXT];
    if (current.hasNextPipelinePointer())
        record.data[2] = current.data[2];
    if (current.isEventSource())
        record.data[1] = current.data[1];
    return record;
}

} // namespace

SetPipeParameterCommand::SetPipeParameterCommand(PipelineModel* document, const QModelIndex& cell,
                                                 const pipe_t& before, midilib::ParamIndex param,
                                                 uint32_t value)
    : m_document(document), m_cell(cell), m_param(param), m_new(value), m_before(before)
{
    const uint8_t pipe = static_cast<uint8_t>(cell.data(PipelineModel::PipeIdRole).toUInt());
    m_old = midilib::MidiPipelineBuilder::getPipeParam(pipe, before, param, nullptr, nullptr,
                                                       &document->getPipes());
}

void SetPipeParameterCommand::undo() { apply(m_old, m_before); }

void SetPipeParameterCommand::redo()
{
    apply(m_new, m_after);
    if (!m_after)
        m_after = m_document->getPipes().at(m_document->getAt(m_cell));
}

void SetPipeParameterCommand::apply(uint32_t value, const std::optional<pipe_t>& record)
{
    const uint8_t pipe = m_document->getAt(m_cell);
    m_document->getTableModel().setPipeParam(pipe, m_param, value);
    if (record)
        bringTo(pipe, *record);
    emit m_document->paramChanged(m_cell, m_param);
}

void SetPipeParameterCommand::bringTo(uint8_t pipe, const pipe_t& record)
{
    MidiPipelineTableModel& grid = m_document->getTableModel();
    midilib::MidiPipes& store = m_document->getPipes();
    const auto wanted = [&] { return withLinksOf(record, store.at(pipe)); };
    const auto read = [&](const pipe_t& p, unsigned param) {
        return midilib::MidiPipelineBuilder::getPipeParam(
            pipe, p, static_cast<midilib::ParamIndex>(param), nullptr, nullptr, &store);
    };
    // An Input's port moves its pipeline: that is SetInputPortCommand's.
    const unsigned end = record.getType() == midilib::PIPE_INPUT ? 0 : PARAM_INDEX_END;
    for (unsigned param = 0; param < end && store.at(pipe) != wanted(); ++param) {
        const uint32_t value = read(wanted(), param);
        if (value != read(store.at(pipe), param))
            grid.setPipeParam(pipe, static_cast<midilib::ParamIndex>(param), value);
    }
    // Fields no parameter reaches, or a setter that reads back otherwise.
    if (store.at(pipe) != wanted())
        m_document->getBuilder().setPipe(pipe, wanted());
}
