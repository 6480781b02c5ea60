/*
 * Sets one parameter of a pipe and, on undo and later redos, also restores the other record bits
 * that the first redo changed. That first redo applies the value alone and compares the records
 * before and after to get a mask. From then on both directions merge the masked bits into the
 * current record, set the parameter and bring the rest over. Undo needs a redo before it.
 */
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
    // Byte 1 of an event source holds its sort order, which also stays the current one.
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
    // The old value is read from the caller's record, not from the store, where a live preview may
    // already have changed it.
    const uint8_t pipe = static_cast<uint8_t>(cell.data(PipelineModel::PipeIdRole).toUInt());
    m_old = midilib::MidiPipelineBuilder::getPipeParam(pipe, before, param, nullptr, nullptr,
                                                       &document->getPipes());
}

// m_old is a placeholder here: with m_before empty, the first redo fills in both.
SetPipeParameterCommand::SetPipeParameterCommand(PipelineModel* document, const QModelIndex& cell,
                                                 midilib::ParamIndex param, uint32_t value)
    : m_document(document), m_cell(cell), m_param(param), m_new(value), m_old(0)
{}

void SetPipeParameterCommand::undo() { apply(m_old, withChangedBitsOf(*m_before)); }

void SetPipeParameterCommand::redo()
{
    if (m_after) {
        apply(m_new, withChangedBitsOf(*m_after));
        return;
    }
    // The first redo sets the parameter on what the store holds (live
    // previews, maybe); its bits are measured from the caller's record, or
    // else from the store's.
    const uint8_t pipe = m_document->getAt(m_cell);
    if (!m_before) {
        m_before = m_document->getPipes().at(pipe);
        m_old = midilib::MidiPipelineBuilder::getPipeParam(pipe, *m_before, m_param, nullptr,
                                                           nullptr, &m_document->getPipes());
    }
    apply(m_new, std::nullopt);
    m_after = m_document->getPipes().at(m_document->getAt(m_cell));
    // With the links made equal first, the XOR leaves them out. A byte going from 0x12 to 0x16
    // gives the mask 0x04.
    const pipe_t before = withLinksOf(*m_before, *m_after);
    for (std::size_t i = 0; i < sizeof(m_changed.data); ++i)
        m_changed.data[i] = uint8_t(before.data[i] ^ m_after->data[i]);
}

pipe_t SetPipeParameterCommand::withChangedBitsOf(const pipe_t& record) const
{
    // With mask 0x04, a current byte 0x36 and a recorded 0x12 give 0x32: one bit comes from the
    // record, the others stay.
    const pipe_t current = m_document->getPipes().at(m_document->getAt(m_cell));
    pipe_t merged = current;
    for (std::size_t i = 0; i < sizeof(merged.data); ++i)
        merged.data[i] =
            uint8_t((current.data[i] & ~m_changed.data[i]) | (record.data[i] & m_changed.data[i]));
    return merged;
}

void SetPipeParameterCommand::apply(uint32_t value, const std::optional<pipe_t>& record)
{
    // The merged record was built before this setter runs, so whatever else the setter rewrites is
    // put right by bringTo.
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
    // The links are read from the store at each use, so one changed by a setter is not overwritten
    // with a stale id.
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
