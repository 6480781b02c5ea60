/*
 * Undoable change of the document's description; the caller supplies both texts, the old one
 * included.
 */
#pragma once

#include <QString>
#include <QUndoCommand>

class PipelineModel;

class SetDescriptionCommand : public QUndoCommand
{
public:
    SetDescriptionCommand(PipelineModel* document, const QString& oldText, const QString& newText);

    void undo() override;
    void redo() override;

private:
    PipelineModel* m_document;
    QString m_old;
    QString m_new;
};
