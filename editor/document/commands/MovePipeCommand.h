#pragma once

#include "document/MidiPipelineTableModel.h"

#include <QModelIndex>
#include <QUndoCommand>

class PipelineModel;

// Moves one pipe to another cell, or a whole row (column 0) to another row.
class MovePipeCommand : public QUndoCommand
{
public:
    MovePipeCommand(PipelineModel* document, MidiPipelineTableModel* grid, const QModelIndex& from,
                    const QModelIndex& to)
        : m_document(document), m_grid(grid), m_from(from), m_to(to)
    {}

    void undo() override;
    void redo() override;

private:
    void moveBetween(const QModelIndex& source, const QModelIndex& target);

    PipelineModel* m_document;
    MidiPipelineTableModel* m_grid;
    QModelIndex m_from;
    QModelIndex m_to;
    Annotations m_comments; // before redo
};
