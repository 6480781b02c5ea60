#pragma once

#include "device/ProbeBatchMetadata.h"
#include "device/ProbeDecoder.h"
#include "monitor/EventGroupStore.h"
#include "monitor/EventModel.h"

#include <QTimer>

#include <array>
#include <cstddef>
#include <memory>
#include <vector>

class QObject;

// The probe events of the four slots on their way from the session to their
// stores: batches wait until the next turn of the event loop and are then
// stored in one go; slot 0's also go to the monitor's model.
class ProbeEventFeed
{
public:
    using Stores = std::vector<std::unique_ptr<EventGroupStore>>;

    // `modelParent` is the parent of the monitor's model.
    explicit ProbeEventFeed(QObject* modelParent);

    EventModel& eventModel() { return m_eventModel; }
    Stores& probeStores() { return m_probeStores; }
    const EventGroupStore& probeStore(unsigned slot) const { return *m_probeStores.at(slot); }
    size_t pendingProbeBatchCount(unsigned slot) const
    {
        return slot < m_pendingProbeBatches.size() ? m_pendingProbeBatches[slot].size() : 0;
    }

    // A batch of a slot beyond the fourth is dropped.
    void addProbedEvents(const ProbeBatchMetadata& metadata,
                         const std::vector<ProbeDecoder::event_t>& events);
    void flushPendingProbeBatches();

    void clearPendingProbeBatches();
    void clearPendingProbeBatches(unsigned slot);
    // The waiting batches and the stores.
    void clearStoredProbeHistory();
    void clearStoredProbeHistory(unsigned slot);
    // Slot 0's waiting batches, its store and the monitor's model.
    void clearMonitorEvents();

private:
    struct PendingProbeBatch
    {
        EventGroupMetadata metadata;
        std::vector<ProbeDecoder::event_t> events;
        // The store's clear count when the batch arrived: a batch from
        // before a clear of the store is dropped.
        uint64_t storeClears = 0;
    };
    using PendingProbeBatches = std::vector<PendingProbeBatch>;

    EventModel m_eventModel;
    Stores m_probeStores;
    std::array<PendingProbeBatches, 4> m_pendingProbeBatches;
    QTimer m_flushTimer;
};
