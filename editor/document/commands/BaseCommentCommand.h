#pragma once

#include <QModelIndex>
#include <QString>
#include <QUndoCommand>

class PipelineModel;

// What the comment commands share: the document, the comment row's index
// and a text.
class BaseCommentCommand : public QUndoCommand
{
public:
    BaseCommentCommand(PipelineModel* document, const QModelIndex& index, const QString& text)
        : m_document(document), m_index(index), m_text(text)
    {}

protected:
    // The comment's text as the item model gives it for editing.
    QString currentText() const;

    PipelineModel* m_document;
    QModelIndex m_index;
    QString m_text;
};
