// The window's side of the local API's probe slots: the routes over its
// session, stores and leases, and the clearing of the probe history.
#include "app/tolvane_editor.h"

#include "localapi/LocalApiProbeOperations.h"

QJsonObject tolvane_editor::buildLocalApiProbeSlots(QString& error)
{
    return LocalApiProbeOperations::buildLocalApiProbeSlots(m_probeSlotLeases, m_document, error);
}

QJsonObject tolvane_editor::buildLocalApiProbeEvents(int slot, quint64 sinceSeq, quint64 maxGroups,
                                                     QString& error)
{
    return LocalApiProbeOperations::buildLocalApiProbeEvents(m_probeSlotLeases, m_document, slot,
                                                             sinceSeq, maxGroups, error);
}

QJsonObject tolvane_editor::applyLocalApiProbeSlots(const QJsonObject& body, int& status)
{
    return LocalApiProbeOperations::applyLocalApiProbeSlots(
        m_probeSlotLeases, m_document, isFirmwareOperationRunning(), body, status);
}

// Clearing ---------------------------------------------------------------------

void tolvane_editor::clearPendingProbeBatches()
{
    m_flushTimer.stop();
    for (auto& pending : m_pendingProbeBatches)
        pending.clear();
}

void tolvane_editor::clearPendingProbeBatches(unsigned slot)
{
    if (slot < m_pendingProbeBatches.size())
        m_pendingProbeBatches[slot].clear();
}

void tolvane_editor::clearStoredProbeHistory()
{
    m_probeSlotLeases.clear();
    clearPendingProbeBatches();
    for (auto& store : m_probeStores)
        store->clear();
}

void tolvane_editor::clearStoredProbeHistory(unsigned slot)
{
    if (slot >= m_probeStores.size())
        return;
    clearPendingProbeBatches(slot);
    m_probeStores[slot]->clear();
}
