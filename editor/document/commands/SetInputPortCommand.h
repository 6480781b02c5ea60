/*
 * Undoable port change that keeps two cells, since the pipe can stand elsewhere after the move.
 */
#pragma once

#include "document/MidiPipelineTableModel.h"

#include <QModelIndex>
#include <QUndoCommand>

class PipelineModel;

// Moves an Input pipe, with its pipeline, to another source port.
class SetInputPortCommand : public QUndoCommand
{
public:
    SetInputPortCommand(PipelineModel* document, MidiPipelineTableModel* grid,
                        const QModelIndex& cell, int param, uint8_t newPort, uint8_t oldPort)
        : m_document(document), m_grid(grid), m_before(cell), m_param(param), m_newPort(newPort),
          m_oldPort(oldPort)
    {}

    void undo() override;
    void redo() override;

private:
    PipelineModel* m_document;
    MidiPipelineTableModel* m_grid;
    // The pipe's cell before the move, from which redo reads the input.
    QModelIndex m_before;
    int m_param;
    // Where redo left the pipe; invalid until the first redo.
    QModelIndex m_after;
    uint8_t m_newPort;
    uint8_t m_oldPort;
};
