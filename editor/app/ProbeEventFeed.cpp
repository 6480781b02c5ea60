/*
 * Collects decoded probe events per slot and stores them in batches from a zero-delay timer, so a
 * burst costs one pass. Each slot has its own queue and history store, and slot 0 also fills the
 * monitor's event model. Clearing empties the queues as well as the stores, so old events do not
 * return with the next flush.
 */
#include "app/ProbeEventFeed.h"

ProbeEventFeed::ProbeEventFeed(QObject* modelParent) : m_eventModel(modelParent)
{
    // Slot 0 feeds the monitor and keeps as many groups as its model.
    m_probeStores.push_back(std::make_unique<EventGroupStore>(
        EventGroupStoreConfig{EventGroupStoreConfig::Ring, EventModel::DefaultCapacity}));
    for (int slot = 1; slot < 4; ++slot)
        m_probeStores.push_back(std::make_unique<EventGroupStore>(EventGroupStoreConfig{}));

    m_flushTimer.setSingleShot(true);
    QObject::connect(&m_flushTimer, &QTimer::timeout, [this] { flushPendingProbeBatches(); });
}

void ProbeEventFeed::addProbedEvents(const ProbeBatchMetadata& metadata,
                                     const std::vector<ProbeDecoder::event_t>& events)
{
    if (metadata.slot >= m_pendingProbeBatches.size())
        return;
    EventGroupMetadata group;
    group.firstOrderId = metadata.firstSequence;
    group.lastOrderId = metadata.lastSequence;
    group.pipeId = metadata.pipeId;
    group.valid = 1;
    // The store's clear count is kept with the batch, so the flush can tell whether the store was
    // cleared after the batch was queued.
    m_pendingProbeBatches[metadata.slot].push_back(
        {group, events, m_probeStores[metadata.slot]->clearCount()});
    // Every batch that arrives before the next turn of the event loop is
    // stored in one go.
    if (!m_flushTimer.isActive())
        m_flushTimer.start(0);
}

void ProbeEventFeed::flushPendingProbeBatches()
{
    for (size_t slot = 0; slot < m_pendingProbeBatches.size(); ++slot) {
        if (m_pendingProbeBatches[slot].empty())
            continue;
        // The queue is emptied before the loop, so a batch added while the events are handed out
        // waits for the next flush.
        const PendingProbeBatches batches = std::move(m_pendingProbeBatches[slot]);
        m_pendingProbeBatches[slot].clear();
        EventGroupStore& store = *m_probeStores[slot];
        for (const PendingProbeBatch& batch : batches) {
            // A batch queued at count 3 is dropped if the store has reached 4 by now.
            if (batch.storeClears != store.clearCount())
                continue;
            store.addEvents(batch.events, &batch.metadata);
            if (slot == 0)
                m_eventModel.addEvents(batch.events, batch.metadata);
        }
        store.commitOpenGroup();
    }
}

void ProbeEventFeed::clearPendingProbeBatches()
{
    m_flushTimer.stop();
    for (auto& pending : m_pendingProbeBatches)
        pending.clear();
}

// The timer keeps running, as other slots may still have batches waiting.
void ProbeEventFeed::clearPendingProbeBatches(unsigned slot)
{
    if (slot < m_pendingProbeBatches.size())
        m_pendingProbeBatches[slot].clear();
}

void ProbeEventFeed::clearStoredProbeHistory()
{
    clearPendingProbeBatches();
    for (auto& store : m_probeStores)
        store->clear();
}

void ProbeEventFeed::clearStoredProbeHistory(unsigned slot)
{
    if (slot >= m_probeStores.size())
        return;
    clearPendingProbeBatches(slot);
    m_probeStores[slot]->clear();
}

// Queue, store and model are cleared together to keep the monitor and its history in step;
// clearStoredProbeHistory() leaves the model alone.
void ProbeEventFeed::clearMonitorEvents()
{
    m_pendingProbeBatches[0].clear();
    m_probeStores[0]->clear();
    m_eventModel.clear();
}
