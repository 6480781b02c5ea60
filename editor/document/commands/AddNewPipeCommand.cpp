/*
 * Adds one pipe and takes it out again. The constructor settles whether the record starts a
 * pipeline or joins a row as a modifier, and fixes the target cell; redo and undo then follow that
 * choice. Undo stores the pipe's view state and mappings in the command, and the next redo gives
 * them back to the newly added pipe. Changes to the grid run between the model's begin and end
 * calls, so that persistent indexes stay in step with the cells.
 */
#include "document/commands/AddNewPipeCommand.h"

#include "document/PipelineModel.h"
#include "pipe_library/midi_pipe_fields.h"

#include <algorithm>

using midilib::pipe_t;

namespace {

// The modifier form of a dual-role event source.
pipe_t modifierForm(pipe_t record)
{
    switch (record.getType()) {
    case midilib::PIPE_BPM: midilib::pipeBPMSetIsModifier(record, true); break;
    case midilib::PIPE_CC_BANK: midilib::pipeCCBankSetIsModifier(record, true); break;
    case midilib::PIPE_CC:
    case midilib::PIPE_CC_RPN:
    case midilib::PIPE_CC_NRPN: midilib::pipeCCNRPNSetIsModifier(record, true); break;
    case midilib::PIPE_LFO_SOURCE:
        // Only the broken and bypass bits survive; the other flags are dropped before the modifier
        // bit is set.
        record.data[midilib::PIPE_BYTE_FLAGS] =
            static_cast<uint8_t>((record.data[midilib::PIPE_BYTE_FLAGS]
                                  & (midilib::PIPE_BROKEN_FLAG | midilib::PIPE_BYPASS_FLAG))
                                 | midilib::PIPE_LFO_MODIFIER);
        break;
    default: break;
    }
    return record;
}

} // namespace

AddNewPipeCommand::AddNewPipeCommand(PipelineModel* document, const pipe_t& record,
                                     const QModelIndex& target, bool fitOutput)
    : m_document(document), m_record(record), m_target(target), m_fitOutput(fitOutput)
{
    const bool cellOfPipeline = target.row() >= 0 && target.column() > 0 && target.model()
                                && target.row() < document->getTableModel().getRowCount();
    // In a grid of 5 rows a dual-role source aimed at row 2, column 1 becomes a modifier; at
    // column 0 or row 5 it starts a pipeline.
    m_newPipeline = record.isEventSource() && (!record.isDualRole() || !cellOfPipeline);
    if (!m_newPipeline && record.isEventSource())
        m_record = modifierForm(record);
    if (m_newPipeline && target.isValid() && target.column() != 0)
        m_target = target.sibling(target.row(), 0);
    if (!m_newPipeline && target.row() >= 0 && target.column() > 0) {
        // The cell where the grid puts the pipe: the first pipeline row at or
        // below the target, no further right than the chain's end. Undo takes
        // the pipe out of that cell, not out of a comment row or past the end.
        const MidiPipelineTableModel& grid = document->getTableModel();
        int row = target.row();
        while (row < grid.getRowCount()
               && grid.getRowType(uint16_t(row)) != MidiPipelineTableModel::ROW_PIPELINE)
            ++row;
        // With 3 columns in the row, a target at column 7 becomes column 3, just past the last
        // one. If no pipeline row follows, the target stays as given.
        if (row < grid.getRowCount())
            m_target = document->index(
                row, std::min<int>(target.column(), grid.getColumns(uint16_t(row))));
    }
}

bool AddNewPipeCommand::canAdd() const
{
    return m_newPipeline
           || m_document->getTableModel().canInsert(static_cast<uint16_t>(m_target.row()),
                                                    static_cast<uint16_t>(m_target.column()),
                                                    m_record);
}

void AddNewPipeCommand::redo()
{
    if (m_newPipeline) {
        // A target past the rows, or none, puts the pipeline after them all.
        const int rows = m_document->getTableModel().getRowCount();
        // With 4 rows, targets 0 to 4 are kept, while -1 or 9 gives 4.
        m_row = m_target.row() >= 0 && m_target.row() <= rows ? m_target.row() : rows;
        m_comments = m_document->getAnnotations();
        m_document->beginGridChange();
        m_document->beginInsertRows(QModelIndex(), m_row, m_row);
        m_pipe = m_document->addPipelineAt(m_record, m_target.row());
        // Sort orders read from outside need not be unique, and then the
        // row may stand elsewhere: undo takes it from where it stands.
        m_row = m_document->getIndex(m_pipe).row();
        // Mappings and state are empty on the first redo; after an undo they hold what it took
        // from the pipe.
        m_document->returnPipe(m_pipe, m_mappings, m_state, m_stateSaved);
        m_document->endInsertRows();
        m_document->endGridChange();
        m_document->pipeChangedAt(static_cast<uint16_t>(m_row), 0);
        return;
    }
    redoModifier();
    m_document->pipeChangedAt(static_cast<uint16_t>(m_target.row()),
                              static_cast<uint16_t>(m_target.column()));
    emit m_document->dataChanged(m_target, m_target);
}

void AddNewPipeCommand::redoModifier()
{
    MidiPipelineTableModel& grid = m_document->getTableModel();
    const uint16_t row = static_cast<uint16_t>(m_target.row());
    const uint16_t column = static_cast<uint16_t>(m_target.column());
    // The port is changed in a copy, so each redo starts again from the one first wanted.
    pipe_t record = m_record;
    if (record.getType() == midilib::PIPE_OUTPUT) {
        const uint8_t wanted = midilib::pipeOutputGetDestination(record);
        if (wanted >= 8) {
            // 16 stands for no port found. Say 9 is wanted and 10 is suggested: with m_fitOutput
            // the pipe gets 10, without it the pipe keeps 9 and is marked broken. If 16 remains,
            // it is marked broken either way.
            uint8_t found = 16;
            grid.getSuggestedOutputPort(found, wanted, row);
            if (m_fitOutput && found != 16)
                midilib::pipeOutputSetDestination(record, found);
            else if (found != wanted)
                record.data[midilib::PIPE_BYTE_FLAGS] |= midilib::PIPE_BROKEN_FLAG;
        }
    }
    // The pipe shifts the cells right of it in its row only.
    m_document->beginGridChange(row);
    emit m_document->layoutAboutToBeChanged();
    const QList<QModelIndex> persistent = m_document->persistentIndexList();
    const uint16_t columns = grid.getColumns(row);
    const uint8_t id = grid.insert(row, column, record, false);
    if (id != 0)
        m_document->remapPersistentIndexesForColumnShift(persistent, row, column, columns, +1, -1);
    // Sent even when the insert gave 0, since layoutAboutToBeChanged must have its counterpart.
    emit m_document->layoutChanged();
    m_document->endGridChange();
    m_pipe = id;
    if (id != 0) {
        m_document->returnPipe(id, m_mappings, m_state, m_stateSaved);
    }
}

void AddNewPipeCommand::undo()
{
    const uint16_t row = static_cast<uint16_t>(m_newPipeline ? m_row : m_target.row());
    const uint16_t column = static_cast<uint16_t>(m_newPipeline ? 0 : m_target.column());
    MidiPipelineTableModel& grid = m_document->getTableModel();
    if (m_pipe == 0 || grid.getAt(row, column) == 0)
        return; // the grid added nothing
    m_document->beginGridChange();
    QList<QModelIndex> persistent;
    const uint16_t columns = grid.getColumns(row);
    if (m_newPipeline) {
        m_document->beginRemoveRows(QModelIndex(), row, row);
    } else {
        emit m_document->layoutAboutToBeChanged();
        persistent = m_document->persistentIndexList();
    }
    // The id is read from the cell, as a later command undone in between may have brought the pipe
    // back under another one.
    const uint8_t pipe = grid.getAt(row, column);
    // State and mappings are fetched while the pipe is still in the grid; the next redo needs
    // them.
    m_document->takePipeState(pipe, m_state, m_stateSaved);
    m_mappings = grid.getPipeMappings(pipe);
    grid.remove(row, column);
    if (m_newPipeline) {
        m_document->restoreAnnotationKeys(m_comments);
        m_document->endRemoveRows();
    } else {
        // After a pipe leaves column 2, the cell at column 3 moves to column 2.
        m_document->remapPersistentIndexesForColumnShift(persistent, row, column + 1, columns, -1,
                                                         column);
        emit m_document->layoutChanged();
    }
    m_document->endGridChange();
}
