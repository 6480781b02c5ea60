// The probe event feed without a window: clearing one slot, the whole
// history and the monitor's part, each leaving the rest as it was.

#include "app/ProbeEventFeed.h"

#include <QCoreApplication>
#include <QObject>

#include <gtest/gtest.h>

namespace {

ProbeDecoder::event_t incoming(uint32_t ticks)
{
    ProbeDecoder::event_t event;
    event.ticks = ticks;
    event.direction = ProbeDecoder::Incoming;
    return event;
}

ProbeBatchMetadata batch(uint8_t slot, uint64_t sequence)
{
    ProbeBatchMetadata metadata;
    metadata.slot = slot;
    metadata.firstSequence = sequence;
    metadata.lastSequence = sequence;
    metadata.pipeId = slot + 1;
    return metadata;
}

// One stored and one waiting batch in every slot.
void fill(ProbeEventFeed& feed)
{
    for (uint8_t slot = 0; slot < 4; ++slot)
        feed.addProbedEvents(batch(slot, 1), {incoming(10)});
    QCoreApplication::processEvents();
    for (uint8_t slot = 0; slot < 4; ++slot)
        feed.addProbedEvents(batch(slot, 2), {incoming(20)});
}

} // namespace

TEST(ProbeEventFeedTest, ClearingTouchesOnlyWhatItNames)
{
    QObject parent;
    {
        ProbeEventFeed feed(&parent);
        EXPECT_EQ(feed.eventModel().QObject::parent(), &parent);
        fill(feed);
        feed.clearStoredProbeHistory(2);
        feed.clearStoredProbeHistory(9); // no such slot: nothing
        EXPECT_EQ(feed.probeStore(2).size(), 0u);
        EXPECT_EQ(feed.pendingProbeBatchCount(2), 0u);
        for (unsigned slot : {0u, 1u, 3u}) {
            EXPECT_EQ(feed.probeStore(slot).committedSize(), 1u) << slot;
            EXPECT_EQ(feed.pendingProbeBatchCount(slot), 1u) << slot;
        }
        QCoreApplication::processEvents();
        EXPECT_EQ(feed.probeStore(1).committedSize(), 2u);
        EXPECT_EQ(feed.probeStore(2).committedSize(), 0u);
        EXPECT_EQ(feed.eventModel().rowCount(), 2);
    }
    {
        ProbeEventFeed feed(&parent);
        fill(feed);
        feed.clearMonitorEvents();
        EXPECT_EQ(feed.probeStore(0).size(), 0u);
        EXPECT_EQ(feed.pendingProbeBatchCount(0), 0u);
        EXPECT_EQ(feed.eventModel().rowCount(), 0);
        EXPECT_EQ(feed.pendingProbeBatchCount(3), 1u);
        EXPECT_EQ(feed.probeStore(3).committedSize(), 1u);
    }
    {
        ProbeEventFeed feed(&parent);
        fill(feed);
        feed.clearStoredProbeHistory();
        QCoreApplication::processEvents(); // the stopped flush stores nothing
        for (unsigned slot = 0; slot < 4; ++slot) {
            EXPECT_EQ(feed.probeStore(slot).size(), 0u) << slot;
            EXPECT_EQ(feed.pendingProbeBatchCount(slot), 0u) << slot;
        }
        // The monitor's rows stay: the window clears its model apart.
        EXPECT_EQ(feed.eventModel().rowCount(), 1);
    }
}

// The probe-slot edits and the leases clear a slot's store directly: a batch
// on its way to that store from before the clear belongs to the history the
// clear dropped, one that arrives after it is kept.
TEST(ProbeEventFeedTest, ABatchWaitingWhenItsStoreIsClearedIsDropped)
{
    QObject parent;
    ProbeEventFeed feed(&parent);
    fill(feed);
    feed.probeStores()[2]->clear();
    feed.addProbedEvents(batch(2, 3), {incoming(30)});
    QCoreApplication::processEvents();
    ASSERT_GT(feed.probeStore(2).size(), 0u);
    for (uint64_t i = 0; i < feed.probeStore(2).size(); ++i)
        EXPECT_EQ(feed.probeStore(2).groupAt(i)->metadata.firstOrderId, 3u) << i;
    EXPECT_EQ(feed.probeStore(1).committedSize(), 2u) << "the other slots keep theirs";
}
