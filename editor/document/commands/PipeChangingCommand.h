#pragma once

#include <QModelIndex>
#include <QUndoCommand>

class PipelineModel;

// The pipe store's change bracket around a frame, so that every redo and
// undo of it reaches the device synchronizer as one bracketed change.
class PipeChangingCommand : public QUndoCommand
{
public:
    PipeChangingCommand(PipelineModel* document, bool opening, const QModelIndex& index);

    void undo() override;
    void redo() override;

private:
    void open();
    void close();

    PipelineModel* m_document;
    bool m_opening;
    QModelIndex m_index;
};
