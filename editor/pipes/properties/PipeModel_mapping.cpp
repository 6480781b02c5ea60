// The properties pane's side of mappings: starting, finishing and removing
// one, and the map column's state and tool tips.
#include "pipes/properties/PipeModel.h"

#include "document/PipelineModel.h"
#include "pipes/properties/ParamDelegate.h"
#include "pipe_library/midi_pipe_fields.h"
#include "pipe_library/midi_pipe_params.h"

#include <QCursor>
#include <QTreeView>

using midilib::MidiMappings;

void PipeModel::setMousePressedIndex(const QModelIndex& index)
{
    // An index without a model, or with a negative row or column, stands for no pressed cell and
    // is not announced.
    const auto valid = [](const QModelIndex& i) {
        return i.row() >= 0 && i.column() >= 0 && i.model();
    };
    // Both the cell pressed until now and the new one are announced, so that a view redraws the
    // two of them.
    if (valid(m_mousePressedIndex))
        emit dataChanged(m_mousePressedIndex, m_mousePressedIndex);
    m_mousePressedIndex = index;
    if (valid(m_mousePressedIndex))
        emit dataChanged(m_mousePressedIndex, m_mousePressedIndex);
}

void PipeModel::emitMapColumnChanged()
{
    // The range covers the Map column of the top-level rows only, not the mapping rows below them.
    // With no rows the last index would be row -1, hence the test.
    const int rows = m_root->childCount();
    if (rows > 0)
        emit dataChanged(index(0, 2), index(rows - 1, 2));
}

// Ends an operation without a result. The slots are recounted before updateMappingEnabled, which
// decides from m_freeMappingSlots.
void PipeModel::stopMapping()
{
    m_beingMappedIndex = QPersistentModelIndex();
    recomputeFreeMappingSlots();
    m_operationInProgress = MAPPING_OP_NONE;
    emit mappingFinished();
    emitMapColumnChanged();
    updateMappingEnabled();
}

void PipeModel::startMapping(const QModelIndex& index, MappingOp op)
{
    if (op == MAPPING_OP_NONE || index.row() < 0 || index.column() < 0 || !index.model())
        return;
    // A row with an inactive text takes no new or edited mapping, but removing one stays possible.
    if (op != MAPPING_OP_UNMAP && !index.data(InactiveTextRole).toString().isEmpty())
        return;
    // The index and the operation are set before the signals, so that a slot reading the model's
    // state finds the operation already running.
    m_beingMappedIndex = index;
    m_operationInProgress = op;
    emitMapColumnChanged();
    emit mappingStarted(m_pipeId, index, op);
}

void PipeModel::finishMapping(MappingOp op, const midilib::midi_event_t* event,
                              const MidiMappings::param_info_t* info)
{
    // Removal is carried through by unmap(), which sends its own finished signal.
    if (op == MAPPING_OP_UNMAP)
        return;
    const QModelIndex mapped = m_beingMappedIndex;
    if (!mapped.isValid() || !m_document || !index(mapped.row(), 0, mapped.parent()).isValid()
        || !mapped.data(InactiveTextRole).toString().isEmpty()
        || (op != MAPPING_OP_LEARN && op != MAPPING_OP_ADD && op != MAPPING_OP_EDIT)
        || (!event && !info)) {
        stopMapping();
        return;
    }
    IPropertiesItem* item = itemOf(mapped);
    const bool editing = op == MAPPING_OP_EDIT;
    // An edit must start on a mapping row and the other operations on a parameter row; a mismatch
    // ends the operation with nothing changed.
    if (editing != (item->itemType() == IPropertiesItem::MAPPING_ITEM)) {
        stopMapping();
        return;
    }
    ParamItem* target = paramRowOf(mapped);
    const uint8_t param = uint8_t(target->getInfo().getParamIndex());
    const QModelIndex targetIndex = index(target->row(), 0);

    uint16_t entry = 0;
    uint8_t number = 0;
    uint16_t answer = 0;
    if (!editing) {
        midilib::ParamMapping mapping = midilib::ParamMapping::fromU64(0);
        if (event) {
            // The first byte holds the port in its high half and the channel in its low half:
            // status 0xB3 on port 2 gives 0x23. A control change gets source 0 and every other
            // status source 1, with the full range 0 to 127.
            const uint8_t status = event->data(0);
            mapping.data[0] = uint8_t(midilib::midi_get_port(*event) << 4 | (status & 0x0F));
            mapping.data[2] = 0;
            mapping.data[3] = 127;
            mapping.data[4] = (status & 0xF0) == 0xB0 ? 0 : 1;
            mapping.data[5] = param;
            number = event->data(1);
        } else {
            mapping = info->mapping;
            mapping.data[5] = param;
            number = info->number;
        }
        entry = m_document->map(m_pipeId, number, mapping);
    } else {
        auto* row = static_cast<MappingItem*>(item);
        MidiMappings::param_info_t updated = *info;
        updated.mapping.data[5] = param;
        answer = m_document->remap(row->getInfo(), updated);
        row->setInfo(updated);
        entry = updated.index;
        number = updated.number;
    }

    // An edited row holds the new listing already, so it counts as the row.
    bool hasRow = false;
    // Entry 0 means there is nothing to show, so the search is skipped and no row is added.
    // Otherwise an entry that already has a row is found here and does not get a second one.
    for (int c = 0; entry != 0 && c < target->childCount(); ++c)
        hasRow = hasRow || static_cast<MappingItem*>(target->child(c))->getInfo().index == entry;
    if (editing && answer == 1) {
        // The document dropped the edited mapping: an identical one existed.
        const int at = item->row();
        // The row must be announced while it is still listed. removeChild only detaches the item,
        // so it is deleted separately and must not be used afterwards.
        beginRemoveRows(targetIndex, at, at);
        target->removeChild(item);
        delete item;
        endRemoveRows();
    } else if (entry != 0 && !hasRow) {
        MidiMappings::param_info_t listing{};
        if (m_document->getParamMapping(listing.mapping, entry)) {
            listing.index = entry;
            listing.number = number;
            // Rows stay sorted by number, and an equal number goes after those present: adding 20
            // to 10, 20, 30 gives position 2.
            int at = 0;
            while (at < target->childCount()
                   && static_cast<MappingItem*>(target->child(at))->getInfo().number <= number)
                ++at;
            beginInsertRows(targetIndex, at, at);
            target->insertChild(at, new MappingItem(listing, m_document, target));
            endInsertRows();
        }
        emit dataChanged(m_beingMappedIndex, m_beingMappedIndex);
    } else if (editing) {
        // The row's texts follow its new listing.
        const QModelIndex at = m_beingMappedIndex;
        emit dataChanged(at.sibling(at.row(), 0), at.sibling(at.row(), 2));
    }
    m_beingMappedIndex = QPersistentModelIndex();
    recomputeFreeMappingSlots();
    m_operationInProgress = MAPPING_OP_NONE;
    emit mappingFinished();
    updateMappingEnabled();
}

void PipeModel::unmap(const QModelIndex& index)
{
    IPropertiesItem* item = index.isValid() ? itemOf(index) : nullptr;
    if (!item || item->itemType() != IPropertiesItem::MAPPING_ITEM)
        return;
    m_operationInProgress = MAPPING_OP_UNMAP;
    emit mappingStarted(m_pipeId, index, MAPPING_OP_UNMAP);
    // Only the document is told; this function takes no row out of the tree itself.
    static_cast<MappingItem*>(item)->unmap();
    m_operationInProgress = MAPPING_OP_NONE;
    emit mappingFinished();
    recomputeFreeMappingSlots();
    updateMappingEnabled();
}

void PipeModel::updateMappingEnabled()
{
    // The bit of value 4 does not count as a connection: status 4 alone gives false, while 5
    // leaves 1 and gives true if a slot is free.
    const bool enabled = (m_syncStatus & ~4) != 0 && m_freeMappingSlots;
    if (enabled == m_mappingEnabled)
        return;
    m_mappingEnabled = enabled;
    // Inside a reset the reset itself repaints.
    if (!m_resetting)
        signalLayoutChanged();
}

void PipeModel::onSyncStatusChanged(TolvaneSync::Status status)
{
    m_syncStatus = status;
    updateMappingEnabled();
}

QVariant PipeModel::getMapColTooltipRole(const QModelIndex& index) const
{
    QTreeView* view = qobject_cast<QTreeView*>(delegateView());
    const QRect cell = view ? view->visualRect(index) : QRect();
    // visualRect is in viewport coordinates, so the cursor is mapped to the viewport too before
    // the delegate compares them.
    const QPoint cursor = view ? view->viewport()->mapFromGlobal(QCursor::pos()) : QPoint(-1, -1);
    const bool mappingRow = itemOf(index)->itemType() == IPropertiesItem::MAPPING_ITEM;
    switch (m_delegate ? m_delegate->getMapButtonUnderPos(cell, view, cursor) : -1) {
    case 1: return mappingRow ? tr("Edit.") : tr("Add mapping manually.");
    case 0:
        if (mappingRow)
            return tr("Unmap.");
        // The connection hint is for cells that are enabled while mapping is off; a disabled cell
        // gets the plain text below.
        if ((flags(index) & Qt::ItemIsEnabled) && !m_mappingEnabled)
            return tr("Connect to Tolvane for MIDI Learn-based mapping.");
        return tr("MIDI Learn.");
    default: return QVariant();
    }
}
