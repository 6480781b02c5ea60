/*
 * Filters comment rows out of a grid; setShowComments stores the choice and invalidates the
 * filter, so filterAcceptsRow judges the rows again.
 */
#include "views/CommentFilterProxyModel.h"

#include "document/PipelineModel.h"

void CommentFilterProxyModel::setShowComments(bool show)
{
    m_showComments = show;
    invalidateFilter();
}

bool CommentFilterProxyModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    if (m_showComments)
        return true;
    const QModelIndex head = sourceModel()->index(sourceRow, 0, sourceParent);
    return head.data(PipelineModel::RowTypeRole).toInt() != 1;
}
