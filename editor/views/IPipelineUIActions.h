#pragma once

#include <QList>
#include <QModelIndex>
#include <QUndoCommand>
#include <Qt>

class QMimeData;

// The document's operations behind the pipeline grid's gestures; the
// document implements it. The three later operations do nothing by default
// so that doubles that only watch drops need not spell them out.
class IPipelineUIActions
{
public:
    // A drag of document content ended without a drop target.
    virtual void dropped(QMimeData* data, Qt::KeyboardModifiers modifiers, bool overView) = 0;
    // Deletes the cells as one undo step, which also takes `extra` (owned).
    virtual void deleteIndices(const QList<QModelIndex>& indices, QUndoCommand* extra)
    {
        delete extra;
    }
    virtual void addComment(const QModelIndex& index) {}
    virtual void copyComment(const QModelIndex& index) {}

protected:
    ~IPipelineUIActions() = default;
};
