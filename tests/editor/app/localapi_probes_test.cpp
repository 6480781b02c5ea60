// The local API's probe slots on the window against a fake hub under the
// real session: the check order of a set, the filter merge, the leases on a
// test clock, a refused target, the probe-event pages and the event JSON.

#include "HubTestSupport.h"

#include "device/protocol/hub_com_value.h"
#include "localapi/LocalApiProbeOperations.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

// Drives the probe slot part of the local API on a real editor window whose hub is scripted, and
// checks each answer against the session, the lease table and the event stores behind it. The
// fixture swaps the lease clock for a plain number, so a test lets time pass by adding to it.
// Tests that need a probed pipe call connectWithPipeline first, because address() and feed() use
// the row and pipe id it finds. Requests then go in through set(), events through feed(), and
// results come back through events() and slotObject(). The last test needs no window and checks
// the event JSON alone.
struct ProbeWindow : HubScriptedEditor
{
    ProbeWindow()
    {
        // The lambda captures this and reads the member at each call, so a later change to nowMs
        // counts at once. It also ties the clock to this object's address.
        window->probeSlotLeases().setClock([this] { return nowMs; });
    }

    // Connected, with one pipeline whose input is the probed pipe.
    void connectWithPipeline()
    {
        int status = 200;
        window->localApiOperations().applyLocalApiConnect(QJsonObject{{"serial", "TV-0000001"}},
                                                          status);
        ASSERT_TRUE(window->session().isFwConnected());
        addPipeline(1);
        const auto& grid = doc().getTableModel();
        // pipe doubles as the found flag: the scan ends at the first pipeline row whose first
        // column holds a nonzero pipe id, and the assertion below fails if there was none.
        for (uint16_t row = 0; row < grid.getRowCount() && pipe == 0; ++row)
            if (grid.getRowType(row) == MidiPipelineTableModel::ROW_PIPELINE
                && grid.getAt(row, 0) != 0) {
                pipeRow = row;
                pipe = grid.getAt(row, 0);
            }
        ASSERT_NE(pipe, 0);
    }
    QJsonObject set(QJsonObject request, int& status)
    {
        // Filled in only when the key is absent, so a test can still send a stale number or an
        // explicit null. The version is read at each call, which lets several sets follow each
        // other without the test tracking revisions.
        if (!request.contains("expectedRevision"))
            request.insert("expectedRevision", qint64(doc().version()));
        // Overwrites whatever the caller had in status, so a 200 afterwards means that the
        // operation reported no other code.
        status = 200;
        return window->localApiOperations().applyLocalApiProbeSlots(request, status);
    }
    // A list holding one [row, column] pair. The column is 0, the one connectWithPipeline took the
    // pipe id from.
    QJsonArray address() const { return QJsonArray{QJsonArray{pipeRow, 0}}; }
    // `count` groups, each one incoming event, into `slot`'s store.
    void feed(uint8_t slot, int count)
    {
        // Ticks count from 0 and sequences from 1: feed(1, 3) sends ticks 0, 1, 2 with
        // firstSequence 1 and lastSequence 3. Each call starts again at sequence 1.
        std::vector<ProbeDecoder::event_t> events;
        for (int i = 0; i < count; ++i)
            events.push_back(
                {uint32_t(i), ProbeDecoder::Event, ProbeDecoder::Incoming, 0x00403C90u | 0x09u, 0});
        ProbeBatchMetadata metadata;
        metadata.firstSequence = 1;
        metadata.lastSequence = uint64_t(count);
        metadata.slot = slot;
        metadata.pipeId = pipe;
        // Handed straight to the window's handler rather than through the fake hub, so a slot can
        // be fed without having been set first, as the paging test does with slot 0.
        window->onProbedEventsWithMetadata(metadata, events);
        QCoreApplication::processEvents(); // the zero-delay flush
    }
    // Pages begin after since, not at it: since 50 gives sequence 51 first. The error check is an
    // EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
    QJsonObject events(int slot, quint64 since, quint64 max)
    {
        QString error;
        QJsonObject answer =
            window->localApiOperations().buildLocalApiProbeEvents(slot, since, max, error);
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        return answer;
    }
    // Not a passive look: building the slot list also frees leases that have run out on the test
    // clock, which the expiry checks rely on.
    QJsonObject slotObject(int slot)
    {
        QString error;
        return window->localApiOperations()
            .buildLocalApiProbeSlots(error)
            .value("slots")
            .toArray()[slot]
            .toObject();
    }

    // Milliseconds. A lease is stored as an absolute end time on this clock, and 0 in the lease
    // table stands for no lease.
    qint64 nowMs = 5000000;
    int pipeRow = 0;
    pipe_id_t pipe = 0;
};

class LocalApiProbes : public ::testing::Test
{
protected:
    // gtest builds a new fixture for each test, so no lease or store carries over. The member w is
    // constructed before SetUp runs, so the settings are cleared with the window already built.
    void SetUp() override { clearEditorSettings(); }
    tolvane_editor& window() { return *w.window; }
    ProbeWindow w;
};

} // namespace

TEST_F(LocalApiProbes, OfflineSlotsAndEvents)
{
    QString error;
    const QJsonObject answer = window().localApiOperations().buildLocalApiProbeSlots(error);
    EXPECT_TRUE(error.isEmpty());
    // The default passed to toBool is the opposite of the expected value, here and in similar
    // checks below, so a missing or mistyped member fails instead of passing by accident.
    EXPECT_FALSE(answer.value("connected").toBool(true));
    const QJsonArray list = answer.value("slots").toArray();
    ASSERT_EQ(list.size(), 4);
    for (int slot = 0; slot < 4; ++slot) {
        const QJsonObject object = list[slot].toObject();
        // With the usual default of 0, a missing member would pass for slot 0; -1 rules that out.
        EXPECT_EQ(object.value("slot").toInt(-1), slot);
        EXPECT_FALSE(object.value("enabled").toBool(true));
        // A missing key reads as undefined, for which isNull is false, so the address must be
        // present and null.
        EXPECT_TRUE(object.value("address").isNull());
        EXPECT_EQ(object.value("readOnly").toBool(), slot == 0);
        EXPECT_EQ(object.contains("description"), slot == 0);
    }
    // A set offline is refused before any member is looked at.
    int status = 200;
    // With a session the same text earns a 400, as the table in the next test shows. The 409 here
    // proves that the connection is checked first.
    const QJsonObject refused = window().localApiOperations().applyLocalApiProbeSlots(
        QJsonObject{{"slot", "nonsense"}}, status);
    EXPECT_EQ(status, 409);
    EXPECT_EQ(refused.value("error").toString(),
              QStringLiteral("A connected Tolvane firmware session is required."));

    EXPECT_TRUE(window().localApiOperations().buildLocalApiProbeEvents(4, 0, 50, error).isEmpty());
    EXPECT_EQ(error, QStringLiteral("Probe slot is out of range."));
    // An empty store reports 0 for both ends but hands back the caller's own position, 7, so a
    // polling reader keeps its place.
    const QJsonObject empty = w.events(2, 7, 50);
    EXPECT_EQ(empty.value("oldestSeq").toString(), QStringLiteral("0"));
    EXPECT_EQ(empty.value("latestSeq").toString(), QStringLiteral("0"));
    EXPECT_EQ(empty.value("resumeAfterSeq").toString(), QStringLiteral("7"));
    EXPECT_FALSE(empty.value("hasMore").toBool(true));
    EXPECT_FALSE(empty.value("truncated").toBool(true));
}

TEST_F(LocalApiProbes, RefusedSetsChangeNothingAndSendNothing)
{
    w.connectWithPipeline();
    const qint64 revision = qint64(w.doc().version());
    // Each request is meant to fail on the one point in its name, since set() adds a current
    // revision where none is given. Numbers 0 and 4 are well formed but outside the writable slots
    // 1 to 3, hence 403 rather than 400. A null error means that any non-empty text will do.
    const struct
    {
        const char* name;
        QJsonObject request;
        int status;
        const char* error;
    } cases[] = {
        {"slot 0", {{"slot", 0}}, 403, "Only helper slots are writable through this endpoint."},
        {"slot 4", {{"slot", 4}}, 403, "Only helper slots are writable through this endpoint."},
        {"slot missing", {}, 400, "slot must be a non-negative integer."},
        {"slot -1", {{"slot", -1}}, 400, "slot must be a non-negative integer."},
        {"slot 1.5", {{"slot", 1.5}}, 400, "slot must be a non-negative integer."},
        {"slot text", {{"slot", "two"}}, 400, "slot must be a non-negative integer."},
        {"revision missing",
         {{"slot", 1}, {"expectedRevision", QJsonValue::Null}},
         400,
         "expectedRevision must be a non-negative integer."},
        {"revision stale",
         {{"slot", 1}, {"expectedRevision", revision + 5}},
         409,
         "Revision mismatch."},
        {"filter text",
         {{"slot", 1}, {"filter", "all"}},
         400,
         "filter must be an object when provided."},
        {"mask negative",
         {{"slot", 1}, {"filter", QJsonObject{{"outgoingMask", -1}}}},
         400,
         "outgoingMask must be a non-negative integer."},
        {"address out of range",
         {{"slot", 1}, {"address", QJsonArray{QJsonArray{99, 0}}}},
         400,
         "Pipe address row is out of range."},
        {"address malformed", {{"slot", 1}, {"address", "here"}}, 400, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Counted anew for each case, so an equal count afterwards shows that this refusal sent
        // nothing to the hub.
        const size_t traffic = w.hub.requests().size();
        int status = 0;
        const QJsonObject answer = w.set(c.request, status);
        EXPECT_EQ(status, c.status);
        EXPECT_FALSE(answer.value("ok").toBool(true));
        if (c.error) {
            EXPECT_EQ(answer.value("error").toString(), QString::fromLatin1(c.error));
        } else {
            EXPECT_FALSE(answer.value("error").toString().isEmpty());
        }
        EXPECT_EQ(w.hub.requests().size(), traffic);
        // Slot 1 is the one watched because the cases that get past the slot check all name it. A
        // lease of 0 and a pipe id of 0 both mean that the slot is still free.
        EXPECT_EQ(window().probeSlotLeases().leases()[1], 0);
        EXPECT_EQ(w.session().getProbedPipeId(1), 0);
    }
    int status = 0;
    // A revision mismatch answers with both numbers, so a client can see how far off it was. The
    // second one still equals the value read before the loop, so none of the refused sets moved
    // the document's version.
    const QJsonObject stale = w.set({{"slot", 1}, {"expectedRevision", revision + 5}}, status);
    EXPECT_EQ(stale.value("expectedRevision").toInt(), int(revision + 5));
    EXPECT_EQ(stale.value("revision").toInt(), int(revision));
}

TEST_F(LocalApiProbes, ALeaseIsSetRenewedFreedAndRunsOut)
{
    w.connectWithPipeline();
    int status = 0;
    // The slot as a decimal string is accepted.
    QJsonObject answer = w.set({{"slot", "2"}, {"address", w.address()}}, status);
    ASSERT_EQ(status, 200) << answer.value("error").toString().toStdString();
    EXPECT_EQ(answer.value("operation").toString(), QStringLiteral("set_probe_slot"));
    EXPECT_EQ(answer.value("slots").toArray()[2].toObject().value("address").toArray(),
              w.address());
    EXPECT_EQ(w.session().getProbedPipeId(2), w.pipe);
    // The table holds the end time, not the duration: 5000000 + LEASE_MS here, and 5060000 +
    // LEASE_MS after the renewal below.
    EXPECT_EQ(window().probeSlotLeases().leases()[2], w.nowMs + ProbeSlotLeases::LEASE_MS);
    EXPECT_TRUE(window().probeSlotLeases().timer().isActive());

    // A repeat renews the lease without a word to the hub; the store stays.
    w.feed(2, 3);
    w.nowMs += 60000;
    // Read after the feed and used twice: the renewal must leave it unchanged, and the two filter
    // sets must then raise it.
    size_t traffic = w.hub.requests().size();
    answer = w.set({{"slot", 2}, {"address", w.address()}}, status);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(w.hub.requests().size(), traffic);
    EXPECT_EQ(window().probeEventFeed().probeStore(2).committedSize(), 3u);
    EXPECT_EQ(window().probeSlotLeases().leases()[2], w.nowMs + ProbeSlotLeases::LEASE_MS);

    // A filter member replaces its field alone; the change clears the store.
    answer = w.set({{"slot", 2}, {"filter", QJsonObject{{"incomingMask", 3}}}}, status);
    EXPECT_EQ(status, 200);
    // This set names neither the address nor incomingMask, so the target and the 3 from the set
    // before must both survive. 65537 is 0x10001; cut to 16 bits it leaves 1.
    answer = w.set({{"slot", 2}, {"filter", QJsonObject{{"outgoingChannelMask", 65537}}}}, status);
    EXPECT_EQ(status, 200);
    EXPECT_GT(w.hub.requests().size(), traffic);
    EXPECT_EQ(window().probeEventFeed().probeStore(2).committedSize(), 0u);
    const pipe_probe_filter_t filter = w.session().getProbeFilter(2);
    EXPECT_EQ(filter.incomingTypeMask, 3u);
    EXPECT_EQ(filter.outgoingChannelMask, 1u) << "the low 16 bits of a channel mask";
    // The answer has to show the filter as stored, 1, and not the 65537 that was asked for.
    const QJsonObject shown =
        answer.value("slots").toArray()[2].toObject().value("filter").toObject();
    EXPECT_EQ(shown.value("incomingMask").toInt(), 3);
    EXPECT_EQ(shown.value("outgoingChannelMask").toInt(), 1);

    // address null frees the slot at once.
    answer = w.set({{"slot", 2}, {"address", QJsonValue::Null}}, status);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(w.session().getProbedPipeId(2), 0);
    EXPECT_EQ(window().probeSlotLeases().leases()[2], 0);
    // Slot 2 held the only lease, so nothing is left for the timer to wait for.
    EXPECT_FALSE(window().probeSlotLeases().timer().isActive());

    // Not renewed for 180 s: the next probe read frees it and its store.
    answer = w.set({{"slot", 3}, {"address", w.address()}}, status);
    ASSERT_EQ(status, 200);
    w.feed(3, 2);
    // Checks both sides of the boundary: one millisecond before the end the slot is live, and at
    // the end itself it is expired. The read in between must not renew the lease, or the second
    // one would still find it enabled.
    w.nowMs += ProbeSlotLeases::LEASE_MS - 1;
    EXPECT_TRUE(w.slotObject(3).value("enabled").toBool());
    w.nowMs += 1;
    const QJsonObject expired = w.slotObject(3);
    EXPECT_FALSE(expired.value("enabled").toBool(true));
    EXPECT_FALSE(expired.value("active").toBool(true));
    EXPECT_TRUE(expired.value("address").isNull());
    // The read really released the target in the session; it did not just leave the slot out of
    // the answer.
    EXPECT_EQ(w.session().getProbedPipeId(3), 0);
    EXPECT_EQ(window().probeEventFeed().probeStore(3).committedSize(), 0u);
    EXPECT_EQ(window().probeSlotLeases().leases()[3], 0);
}

// The hub's refusals end the live session, so the device writes are
// scripted here through the operation's setter seams.
TEST_F(LocalApiProbes, ARefusedTargetSendsTheOldFilterBackAndKeepsTheSlot)
{
    w.connectWithPipeline();
    // Local leases and stores are passed in place of the window's own, so the test can inspect
    // exactly what the operation did to them.
    ProbeSlotLeases::Leases leases{};
    // Still running at nowMs, so expiry plays no part. A renewal would write nowMs + LEASE_MS,
    // which makes an unwanted one visible.
    const qint64 lease = w.nowMs + 1000;
    leases[1] = lease;
    std::vector<std::unique_ptr<EventGroupStore>> stores;
    // The vector is indexed by slot number, so all four entries must exist even though only slot 1
    // is used.
    for (int slot = 0; slot < 4; ++slot)
        stores.push_back(std::make_unique<EventGroupStore>(EventGroupStoreConfig{}));
    stores[1]->addEvents({{1, ProbeDecoder::Event, ProbeDecoder::Incoming, 0x00403C99u, 0}},
                         nullptr);
    // The checks below count committed groups, so the group holding this event has to be closed
    // first.
    stores[1]->commitOpenGroup();
    // Taken before any set, as the filter that must be sent back. The scripted setters do not
    // touch the session, so it holds for both cases.
    const pipe_probe_filter_t before = w.session().getProbeFilter(1);

    // The filter goes out before the target. If the filter is refused, the target is not tried:
    // one filter write, no target write. If the target is refused, the new filter is already on
    // the device, so the old one follows it: 7, then the previous mask.
    const struct
    {
        const char* name;
        bool filterAccepted;
        int status;
        const char* error;
        std::vector<uint32_t> filtersSent; // incoming masks, in order
        int targetsSent;
    } cases[] = {
        {"filter refused", false, 502, "Failed to update probe slot filter on device.", {7}, 0},
        {"target refused",
         true,
         502,
         "Failed to update probe slot target on device.",
         {7, before.incomingTypeMask},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> filters;
        int targets = 0;
        int status = 200;
        const QJsonObject answer =
            LocalApiProbeOperations::applyLocalApiProbeSlotsToModelWithLeases(
                &w.doc(), w.session(), &stores, &leases,
                QJsonObject{{"slot", 1},
                            {"expectedRevision", qint64(w.doc().version())},
                            {"address", w.address()},
                            {"filter", QJsonObject{{"incomingMask", 7}}}},
                w.nowMs, status,
                [&](TolvaneSync&, uint8_t, const pipe_probe_filter_t& filter) {
                    // Records the order of the writes as well as their values. The same answer
                    // serves the write that restores the old filter, so in the second case that
                    // one is accepted too.
                    filters.push_back(filter.incomingTypeMask);
                    return c.filterAccepted;
                },
                [&](TolvaneSync&, uint8_t, pipe_id_t) {
                    // Refuses in both cases; the count tells whether the operation got this far.
                    ++targets;
                    return false;
                });
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(answer.value("error").toString(), QString::fromLatin1(c.error));
        EXPECT_EQ(filters, c.filtersSent);
        EXPECT_EQ(targets, c.targetsSent);
        // Both cases run on the same stores and leases, so the second also depends on the first
        // having left them alone.
        EXPECT_EQ(stores[1]->committedSize(), 1u) << "the store is kept";
        EXPECT_EQ(leases[1], lease) << "and the lease";
    }
}

TEST_F(LocalApiProbes, ALeaseKeptByARefusedExpiryIsRetriedAfterAPause)
{
    w.connectWithPipeline();
    int status = 0;
    w.set({{"slot", 1}, {"address", w.address()}}, status);
    ASSERT_EQ(status, 200);
    const qint64 lease = window().probeSlotLeases().leases()[1];
    // The test clock has not moved since the set, so the time left is the whole lease.
    EXPECT_EQ(window().probeSlotLeases().timer().interval(), int(ProbeSlotLeases::LEASE_MS));

    // The expiry for the API with a hub that refuses: the lease stays.
    ProbeSlotLeases::Leases leases = window().probeSlotLeases().leases();
    std::vector<std::unique_ptr<EventGroupStore>> stores;
    for (int slot = 0; slot < 4; ++slot)
        stores.push_back(std::make_unique<EventGroupStore>(EventGroupStoreConfig{}));
    // The time passed in is the lease's own end, the first moment at which it counts as expired.
    // The setter's false stands for the hub's refusal.
    ProbeSlotLeases::expireTimedOut(w.session(), &stores, &leases, lease,
                                    [](TolvaneSync&, uint8_t, pipe_id_t) { return false; });
    EXPECT_EQ(leases[1], lease);
    // Slot 1 is still reported as expired, so a later run will try it again. The array is indexed
    // by slot.
    EXPECT_EQ(ProbeSlotLeases::collectExpired(leases, lease),
              (std::array<bool, 4>{false, true, false, false}));

    // The window's timer for a lease already past fires after a pause, not
    // at once and again for as long as the hub refuses.
    window().probeSlotLeases().scheduleTimer(lease + 5);
    EXPECT_TRUE(window().probeSlotLeases().timer().isActive());
    // Measured from lease + 5 the time left would be -5 ms; the timer is given 1000 ms instead.
    EXPECT_EQ(window().probeSlotLeases().timer().interval(), 1000);
}

TEST_F(LocalApiProbes, LosingTheSessionDropsEveryLease)
{
    w.connectWithPipeline();
    int status = 0;
    w.set({{"slot", 1}, {"address", w.address()}}, status);
    ASSERT_EQ(status, 200);
    // The clock stands still in this test, so the lease can only go because the session ended, not
    // because it ran out.
    w.session().disconnect();
    EXPECT_EQ(window().probeSlotLeases().leases()[1], 0);
    EXPECT_FALSE(window().probeSlotLeases().timer().isActive());
}

TEST_F(LocalApiProbes, EventsArePagedByGroupAndAReaderBehindTheRingSeesTruncated)
{
    w.connectWithPipeline();
    int status = 0;
    w.set({{"slot", 1}, {"address", w.address()}}, status);
    ASSERT_EQ(status, 200);
    // One group for each event gives sequences 1 to 120, enough for two full pages of 50 with 20
    // groups left over.
    w.feed(1, 120);
    QJsonObject page = w.events(1, 0, 50);
    QJsonArray groups = page.value("groups").toArray();
    // An ASSERT, because the lines below index up to groups[49].
    ASSERT_EQ(groups.size(), 50);
    EXPECT_EQ(groups[0].toObject().value("seq").toString(), QStringLiteral("1"));
    EXPECT_EQ(groups[49].toObject().value("seq").toString(), QStringLiteral("50"));
    EXPECT_EQ(page.value("resumeAfterSeq").toString(), QStringLiteral("50"));
    EXPECT_TRUE(page.value("hasMore").toBool());
    EXPECT_EQ(page.value("latestSeq").toString(), QStringLiteral("120"));
    EXPECT_EQ(page.value("address").toArray(), w.address());
    const QJsonObject source = groups[0].toObject().value("source").toObject();
    EXPECT_EQ(source.value("type").toString(), QStringLiteral("midi_event_processed"));
    EXPECT_EQ(source.value("direction").toString(), QStringLiteral("input"));
    // Passing the previous page's resumeAfterSeq as since continues without a gap or a repeat: 51
    // to 100.
    page = w.events(1, 50, 50);
    groups = page.value("groups").toArray();
    ASSERT_EQ(groups.size(), 50);
    EXPECT_EQ(groups[0].toObject().value("seq").toString(), QStringLiteral("51"));
    EXPECT_EQ(page.value("resumeAfterSeq").toString(), QStringLiteral("100"));
    // A position beyond the latest group, 120, gives an empty page and comes back unchanged; it is
    // not pulled back to 120.
    page = w.events(1, 500, 50);
    EXPECT_TRUE(page.value("groups").toArray().isEmpty());
    EXPECT_FALSE(page.value("hasMore").toBool(true));
    EXPECT_EQ(page.value("resumeAfterSeq").toString(), QStringLiteral("500"));

    // Slot 0 keeps the newest groups only: a reader from the start is told
    // what it missed.
    w.feed(0, int(EventModel::DefaultCapacity) + 100);
    page = w.events(0, 0, 10);
    EXPECT_TRUE(page.value("truncated").toBool());
    // toULongLong gives 0 for missing or unreadable text, so that fails as well. The exact oldest
    // sequence is left open.
    EXPECT_GT(page.value("oldestSeq").toString().toULongLong(), 1u);
    // Truncation does not shorten the page: it still fills up to the 10 groups asked for, from
    // what the store has kept.
    EXPECT_EQ(page.value("groups").toArray().size(), 10);
}

TEST(ProbeEventJson, EveryKindOfEvent)
{
    // 4000000000 is above the signed 32-bit limit of 2147483647 but fits in uint32_t, so ticks
    // handled as a signed int would show up as a wrong string.
    const auto event = [](uint16_t type, uint16_t direction, uint32_t data0, uint32_t data1) {
        return ProbeDecoder::event_t{4000000000u, type, direction, data0, data1};
    };
    // MIDI words are unpacked from the low byte up: 0x7F3C9909 gives event 9, status 0x99 = 153,
    // note 60 and velocity 127, and the status's low four bits give channel 9, counted from 0.
    // Pitch bend joins two 7-bit halves: 0 + 64 * 128 = 8192. A clock has no channel, so that key
    // is absent. Directions 1 and 2 are input and output; 0 and 7 both read as unknown.
    const struct
    {
        const char* name;
        ProbeDecoder::event_t event;
        const char* json;
    } cases[] = {
        {"note on, channel 10", event(0, 1, 0x7F3C9909u, 0),
         R"({"direction":"input","midi":{"channel":9,"data":[60,127],"event":9,"note":60,)"
         R"("status":153,"type":"note_on","velocity":127},"ticks":"4000000000",)"
         R"("type":"midi_event_processed"})"},
        {"pitch bend 0, 64", event(1, 2, 0x4000E00Eu, 0),
         R"({"direction":"output","midi":{"channel":0,"data":[0,64],"event":14,"status":224,)"
         R"("type":"pitch_bend","value":8192},"ticks":"4000000000",)"
         R"("type":"ticks_event_processed"})"},
        {"control change by a mapping", event(2, 1, 0x0507B30Bu, 0),
         R"({"direction":"input","midi":{"cc":7,"channel":3,"data":[7,5],"event":11,)"
         R"("status":179,"type":"control_change","value":5},"ticks":"4000000000",)"
         R"("type":"mapping_event_processed"})"},
        {"parameter change", event(3, 1, 12, 4294967295u),
         R"({"direction":"input","paramIndex":12,"ticks":"4000000000",)"
         R"("type":"set_param_event_processed","value":"4294967295"})"},
        {"overflow", event(4, 0, 0, 0),
         R"({"direction":"unknown","ticks":"4000000000","type":"overflow"})"},
        {"clock dropped after mapping", event(5, 2, 0x0000F80Fu, 0),
         R"({"direction":"output","midi":{"data":[0,0],"event":15,"status":248,"type":"clock"},)"
         R"("ticks":"4000000000","type":"mapped_event_dropped"})"},
        {"overflow summary", event(6, 0, 3, 4),
         R"({"direction":"unknown","overflowInEvents":3,"overflowOutEvents":4,)"
         R"("ticks":"4000000000","type":"overflow_summary"})"},
        {"unknown type", event(9, 7, 0, 0),
         R"({"direction":"unknown","midi":{"data":[0,0],"event":0,"status":0,"type":"unknown"},)"
         R"("ticks":"4000000000","type":"invalid"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing whole strings is stable because QJsonObject keeps its keys sorted, and it also
        // catches an extra or missing key.
        EXPECT_EQ(QJsonDocument(probeEventToJson(c.event)).toJson(QJsonDocument::Compact),
                  QByteArray(c.json));
    }
}
