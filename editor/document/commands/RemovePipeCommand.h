#pragma once

#include "document/MidiPipelineTableModel.h"

#include <QByteArray>
#include <QList>
#include <QModelIndex>
#include <QUndoCommand>

class PipelineModel;

// Removes the pipe at a cell; at column 0 the event source with its row
// (the document removes a pipeline's other pipes first).
class RemovePipeCommand : public QUndoCommand
{
public:
    RemovePipeCommand(PipelineModel* document, const QModelIndex& cell)
        : m_document(document), m_cell(cell)
    {}

    void undo() override;
    void redo() override;

    const QModelIndex& cell() const { return m_cell; }

private:
    PipelineModel* m_document;
    midilib::pipe_t m_record = {};
    MidiPipelineTableModel::MappingList m_mappings;
    QModelIndex m_cell;
    QList<QModelIndex> m_persistent;
    uint16_t m_columns = 0;
    uint8_t m_pipe = 0;
    QByteArray m_state;
    bool m_stateSaved = false;
    Annotations m_comments; // before redo
};
