// The properties pane's expanded rows per pipe and their bytes for the
// document's undo and redo.
#include "app/PropertiesPaneState.h"

#include "pipes/properties/PipeModel.h"

#include <QDataStream>
#include <QTreeView>

namespace {

// Written first in every saved state; deserializeExpanded rejects bytes that carry any other
// number.
constexpr qint32 kExpandedRowsVersion = 1;

// Writes the version, the count and then the values, each as four bytes: the set {3} becomes 1, 1,
// 3 in twelve bytes. QSet has no fixed order, so equal sets may give different bytes.
QByteArray serializeExpanded(const QSet<int>& set)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << kExpandedRowsVersion << qint32(set.size());
    for (int value : set)
        out << qint32(value);
    return bytes;
}

// On false the set may still hold the values read before the failure, so the caller must check the
// result before using it.
bool deserializeExpanded(const QByteArray& bytes, QSet<int>& set)
{
    set.clear();
    QDataStream in(bytes);
    qint32 version = 0, count = 0;
    in >> version >> count;
    // A count that is too large passes here, but the loop stops at the first value missing from
    // the bytes.
    if (in.status() != QDataStream::Ok || version != kExpandedRowsVersion || count < 0)
        return false;
    for (qint32 i = 0; i < count; ++i) {
        qint32 value = 0;
        in >> value;
        if (in.status() != QDataStream::Ok)
            return false;
        set.insert(value);
    }
    return true;
}

} // namespace

// The context ends the connections, yet the handlers use this object, so it must live at least as
// long as the context.
void PropertiesPaneState::attach(QObject* context, QTreeView* view, PipeModel* model)
{
    m_view = view;
    m_pipeModel = model;
    QObject::connect(view, &QTreeView::expanded, context, [this](const QModelIndex& index) {
        updateExpandedPropertyParamIndex(index, true);
    });
    QObject::connect(view, &QTreeView::collapsed, context, [this](const QModelIndex& index) {
        updateExpandedPropertyParamIndex(index, false);
    });
    QObject::connect(m_pipeModel, &QAbstractItemModel::modelAboutToBeReset, context, [this] {
        // A selection change captures the old pipe's rows itself.
        if (m_propertiesSelectionCaptured)
            m_propertiesSelectionCaptured = false;
        else
            capturePipePropertiesState(m_pipeModel->getPipeId());
        // Until the restore is done, expand and collapse signals come from the view being refilled
        // and must not change the stored rows.
        m_restoringProperties = true;
        m_propertiesRestorePending = true;
    });
    // A layout change without a reset before it has nothing to give back and is ignored.
    QObject::connect(m_pipeModel, &QAbstractItemModel::layoutChanged, context, [this] {
        if (!m_propertiesRestorePending)
            return;
        m_propertiesRestorePending = false;
        // Runs with m_restoringProperties still set, so the signals that setExpanded raises are
        // not taken for the user's clicks.
        restoreCurrentPipePropertiesState();
        m_restoringProperties = false;
    });
}

// Call this while the model still holds the old pipe; the flag is used up by the next reset.
void PropertiesPaneState::captureBeforeSelectionChange()
{
    capturePipePropertiesState(m_pipeModel->getPipeId());
    m_propertiesSelectionCaptured = true;
}

// Looks at top-level rows only and identifies them by parameter index, not by row number.
QSet<int> PropertiesPaneState::collectExpandedPropertyParamIndices() const
{
    QSet<int> expanded;
    if (!m_pipeModel || m_pipeModel->getPipeId() == 0)
        return expanded;
    for (int row = 0; row < m_pipeModel->rowCount(); ++row) {
        const QModelIndex index = m_pipeModel->index(row, 0);
        const QVariant param = index.data(PipeModel::ParamIndexRole);
        if (index.isValid() && param.isValid() && m_view->isExpanded(index))
            expanded.insert(param.toInt());
    }
    return expanded;
}

// The id only chooses the entry, while the rows come from what the view shows now, so it must be
// the model's current pipe.
void PropertiesPaneState::capturePipePropertiesState(pipe_id_t pipeId)
{
    if (pipeId == 0 || !m_pipeModel)
        return;
    const QSet<int> expanded = collectExpandedPropertyParamIndices();
    if (expanded.isEmpty())
        m_expandedProperties.erase(pipeId);
    else
        m_expandedProperties[pipeId] = expanded;
}

void PropertiesPaneState::restoreCurrentPipePropertiesState()
{
    if (!m_pipeModel)
        return;
    const auto stored = m_expandedProperties.find(m_pipeModel->getPipeId());
    // A pipe without an entry gets an empty set, which collapses all its parameter rows.
    const QSet<int> expanded = stored == m_expandedProperties.end() ? QSet<int>() : stored->second;
    for (int row = 0; row < m_pipeModel->rowCount(); ++row) {
        const QModelIndex index = m_pipeModel->index(row, 0);
        const QVariant param = index.data(PipeModel::ParamIndexRole);
        if (index.isValid() && param.isValid())
            m_view->setExpanded(index, expanded.contains(param.toInt()));
    }
}

void PropertiesPaneState::updateExpandedPropertyParamIndex(const QModelIndex& index, bool expanded)
{
    if (m_restoringProperties || !m_pipeModel || index.parent().isValid()
        || m_pipeModel->getPipeId() == 0)
        return;
    const QVariant param = index.data(PipeModel::ParamIndexRole);
    if (!param.isValid())
        return;
    // This creates a missing entry; it is erased again below if it ends up empty, so the map holds
    // no empty sets.
    QSet<int>& rows = m_expandedProperties[m_pipeModel->getPipeId()];
    if (expanded)
        rows.insert(param.toInt());
    else
        rows.remove(param.toInt());
    if (rows.isEmpty())
        m_expandedProperties.erase(m_pipeModel->getPipeId());
}

QByteArray PropertiesPaneState::serializePipePropertiesState(uint8_t pipeId)
{
    if (pipeId == 0)
        return serializeExpanded({});
    // The pipe on show is captured first so that the bytes match the view.
    if (m_pipeModel && m_pipeModel->getPipeId() == pipeId)
        capturePipePropertiesState(pipeId);
    const auto stored = m_expandedProperties.find(pipeId);
    return serializeExpanded(stored == m_expandedProperties.end() ? QSet<int>() : stored->second);
}

// Changes the map alone; the view follows at the next restore. Unreadable or empty state removes
// the entry.
void PropertiesPaneState::restoreSerializedPipePropertiesState(uint8_t pipeId,
                                                               const QByteArray& state)
{
    if (pipeId == 0)
        return;
    QSet<int> set;
    if (deserializeExpanded(state, set) && !set.isEmpty())
        m_expandedProperties[pipeId] = set;
    else
        m_expandedProperties.erase(pipeId);
}

void PropertiesPaneState::clearSerializedPipePropertiesState(uint8_t pipeId)
{
    if (pipeId != 0)
        m_expandedProperties.erase(pipeId);
}
