#pragma once

#include "document/MidiPipelineTableModel.h"

#include <QByteArray>
#include <QModelIndex>
#include <QUndoCommand>

class PipelineModel;

// Adds a pipe: a new pipeline for an event source aimed at no pipeline
// cell, otherwise a modifier in the target row.
class AddNewPipeCommand : public QUndoCommand
{
public:
    AddNewPipeCommand(PipelineModel* document, const midilib::pipe_t& record,
                      const QModelIndex& target, bool fitOutput);

    void undo() override;
    void redo() override;

    bool addsPipeline() const { return m_newPipeline; }
    // False when the store cannot take the pipe where it would go: pushed,
    // the command would be an undo step that changes nothing.
    bool canAdd() const;
    const QModelIndex& target() const { return m_target; }
    // The pipe's id after the last redo; 0 before.
    uint8_t pipe() const { return m_pipe; }

private:
    void redoModifier();

    PipelineModel* m_document;
    midilib::pipe_t m_record;
    QModelIndex m_target;
    MidiPipelineTableModel::MappingList m_mappings;
    bool m_newPipeline;
    bool m_fitOutput;
    uint8_t m_pipe = 0;
    int m_row = -1; // of a new pipeline, once added
    QByteArray m_state;
    bool m_stateSaved = false;
    Annotations m_comments; // before a new pipeline's redo
};
