/*
 * Lays one unsaved annotation row over a flat source model, so that text can be typed before the
 * document changes. While m_tempRow is not negative, source rows from that position on appear one
 * lower, and both mapping directions must agree on this shift. The typed text is held here until
 * submit, which either commits it by signal or drops it. A structural change in the source also
 * drops the row, together with its text.
 */
#include "views/TempAnnotationProxyModel.h"

#include "document/PipelineModel.h"

void TempAnnotationProxyModel::setSourceModel(QAbstractItemModel* source)
{
    // Done while the old source is still attached, so that the removal is announced against the
    // row count that views know.
    removeTemporaryAnnotation();
    m_document = nullptr;
    if (QAbstractItemModel* old = sourceModel())
        disconnect(old, nullptr, this, nullptr);
    // Connected before the identity proxy's own handlers, so that these run
    // first: the forwarded changes count source rows one to one, which only
    // holds without the temporary row.
    if (source) {
        const auto drop = [this] { removeTemporaryAnnotation(); };
        connect(source, &QAbstractItemModel::rowsAboutToBeInserted, this, drop);
        connect(source, &QAbstractItemModel::rowsAboutToBeRemoved, this, drop);
        connect(source, &QAbstractItemModel::rowsAboutToBeMoved, this, drop);
        connect(source, &QAbstractItemModel::columnsAboutToBeInserted, this, drop);
        connect(source, &QAbstractItemModel::columnsAboutToBeRemoved, this, drop);
        connect(source, &QAbstractItemModel::layoutAboutToBeChanged, this, drop);
        connect(source, &QAbstractItemModel::modelAboutToBeReset, this, drop);
    }
    QIdentityProxyModel::setSourceModel(source);
}

// Puts an empty row at the given position, replacing an earlier one. With 5 source rows, a row of
// -1 or 9 is placed at 5, the end.
void TempAnnotationProxyModel::insertTemporaryAnnotation(int row, PipelineModel* document)
{
    m_document = document;
    removeTemporaryAnnotation();
    // Counted after the removal, so an earlier temporary row does not raise the limit.
    const int rows = rowCount();
    const int at = row < 0 || row > rows ? rows : row;
    beginInsertRows(QModelIndex(), at, at);
    m_tempRow = at;
    m_tempText.clear();
    endInsertRows();
}

QModelIndex TempAnnotationProxyModel::temporaryAnnotationIndex() const
{
    return m_tempRow >= 0 ? createIndex(m_tempRow, 0) : QModelIndex();
}

// Copies the values first because the removal clears them, and signals last, so that receivers
// find the model without the extra row and can change the source. The row sent is then also a
// valid insert position in the source.
void TempAnnotationProxyModel::commitTemporaryAnnotation()
{
    if (m_tempRow < 0)
        return;
    const int row = m_tempRow;
    const QString text = m_tempText;
    PipelineModel* document = m_document;
    removeTemporaryAnnotation();
    emit temporaryAnnotationCommitted(row, text, document);
    m_document = nullptr;
}

void TempAnnotationProxyModel::cancelTemporaryAnnotation()
{
    removeTemporaryAnnotation();
    m_document = nullptr;
}

// Does nothing without a temporary row, so the source's change signals may call it at any time. It
// leaves m_document alone, because insertTemporaryAnnotation sets that before calling here.
void TempAnnotationProxyModel::removeTemporaryAnnotation()
{
    if (m_tempRow < 0)
        return;
    beginRemoveRows(QModelIndex(), m_tempRow, m_tempRow);
    m_tempRow = -1;
    m_tempText.clear();
    endRemoveRows();
}

// Text that is empty counts as a cancel, and the result is then false.
bool TempAnnotationProxyModel::submit()
{
    if (m_tempRow >= 0 && !m_tempText.isEmpty()) {
        commitTemporaryAnnotation();
        return true;
    }
    cancelTemporaryAnnotation();
    return false;
}

void TempAnnotationProxyModel::revert() { cancelTemporaryAnnotation(); }

int TempAnnotationProxyModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    const int extra = m_tempRow >= 0 ? 1 : 0;
    return sourceModel() ? sourceModel()->rowCount() + extra : extra;
}

// The model is flat, so a valid parent has no children. The temporary row gets an ordinary index,
// told apart only by its row number.
QModelIndex TempAnnotationProxyModel::index(int row, int column, const QModelIndex& parent) const
{
    if (parent.isValid() || row < 0 || column < 0 || row >= rowCount() || column >= columnCount())
        return {};
    return createIndex(row, column);
}

QModelIndex TempAnnotationProxyModel::parent(const QModelIndex&) const { return {}; }

QModelIndex TempAnnotationProxyModel::sibling(int row, int column, const QModelIndex&) const
{
    return index(row, column);
}

// With the temporary row at 2, proxy row 1 maps to source row 1, row 2 to nothing and row 3 to
// source row 2.
QModelIndex TempAnnotationProxyModel::mapToSource(const QModelIndex& proxyIndex) const
{
    if (!proxyIndex.isValid() || !sourceModel() || proxyIndex.row() == m_tempRow)
        return {};
    const int row =
        m_tempRow >= 0 && proxyIndex.row() > m_tempRow ? proxyIndex.row() - 1 : proxyIndex.row();
    return sourceModel()->index(row, proxyIndex.column());
}

QModelIndex TempAnnotationProxyModel::mapFromSource(const QModelIndex& sourceIndex) const
{
    if (!sourceIndex.isValid() || sourceIndex.model() != sourceModel())
        return {};
    // The inverse shift includes equality: with the temporary row at 2, source row 2 has been
    // pushed down to proxy row 3.
    const int row = m_tempRow >= 0 && sourceIndex.row() >= m_tempRow ? sourceIndex.row() + 1
                                                                     : sourceIndex.row();
    return createIndex(row, sourceIndex.column());
}

Qt::ItemFlags TempAnnotationProxyModel::flags(const QModelIndex& index) const
{
    // The temporary row has no source item to take flags from, so it supplies its own and can be
    // edited.
    if (index.isValid() && index.row() == m_tempRow)
        return Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled;
    return QIdentityProxyModel::flags(index);
}

QVariant TempAnnotationProxyModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() != m_tempRow)
        return QIdentityProxyModel::data(index, role);
    if (index.column() != 0)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole: return QString();
    case PipelineModel::RowTypeRole: return 1;
    case PipelineModel::RemainingCommentSpaceRole:
        // Asked with an invalid index, since the remaining space is wanted for a row the source
        // does not have.
        return sourceModel() ? sourceModel()->data(QModelIndex(), role) : QVariant();
    default: return {};
    }
}

// Text for the temporary row stays in this proxy and does not reach the source; edits to other
// rows pass through.
bool TempAnnotationProxyModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (index.isValid() && index.row() == m_tempRow) {
        if (role != Qt::EditRole)
            return false;
        m_tempText = value.toString();
        return true;
    }
    return QIdentityProxyModel::setData(index, value, role);
}
