#pragma once

#include <QSortFilterProxyModel>

// Hides a grid's comment rows on request; shows them by default.
class CommentFilterProxyModel : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

public slots:
    void setShowComments(bool show);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    bool m_showComments = true;
};
