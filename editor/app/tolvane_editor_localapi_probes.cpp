// The window's side of the local API's probe slots: the clearing of the
// probe history.
#include "app/tolvane_editor.h"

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
