// The whole-device backup: retrieval from a hub and import into one.
#include "hub_session.h"

using namespace sessiontest;

namespace {

// Gives the characters without a terminating zero, the form in which the fake hub keeps its texts.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A hub holding something in every part of its memory: two stored presets
// with pipes, descriptions, port names and comments, microtunings, names and settings.
void fillHub(FakeHub& hub, const LocalPreset& local)
{
    // Slots 1 and 5 alone are filled, so the others show how empty presets are treated. The slot
    // number goes into the texts to make a mix-up visible.
    for (int n : {1, 5}) {
        FakeHub::Preset& p = hub.preset(n);
        putOnHub(local, p);
        p.stored = true;
        p.description = text("Preset " + std::to_string(n));
        p.portNames[3] = text("In " + std::to_string(n));
        // The hub keeps port names in one row with the outputs from index 16; the backup splits
        // them, so this one is read back as portNames[1][2].
        p.portNames[16 + 2] = text("Out " + std::to_string(n));
        Annotations a;
        a.set(uint16_t(0x0100 + n), QString("comment %1").arg(n));
        const QByteArray c = a.serialize(1024);
        p.comments.assign(c.begin(), c.end());
    }
    hub.microtuning(0).values = {3u * 32768u, 32768, 65536, 98304};
    hub.microtuning(0).description = text("thirds");
    hub.microtuning(6).values = {1u * 32768u, 40000};
    hub.microtuning(6).description = text("one");
    hub.setName("Studio hub");
    hub.setValue(22, 2);
    hub.setValue(23, 5);
    hub.setValue(29, 0x37);
    hub.setValue(46, 9);
    hub.setValue(47, 5);
    // The upper half is the USB vendor id and the lower half the product id, here 0x1234 and
    // 0x5678.
    hub.setValue(55, 0x12345678);
}

// Turns the stored bytes back into annotations, so that tests compare the comments themselves and
// not their serialized form.
Annotations commentsOf(const FakeHub::Preset& p)
{
    Annotations a;
    bool ok = false;
    a.deserialize(
        QByteArray(reinterpret_cast<const char*>(p.comments.data()), int(p.comments.size())), &ok);
    return a;
}

class Backup : public SessionTest
{
public:
    explicit Backup(const FakeHub::Profile& p = profile(1, 17, 0)) : SessionTest(p) {}
    // The preset numbers stored by the import, in order.
    std::vector<int> storeOrder(size_t from) const
    {
        // A store request is command 13 with 0 in its 16-bit field; the preset number is the
        // 32-bit field behind it. The caller notes the request count before the import and passes
        // it as from, which keeps earlier requests out.
        std::vector<int> order;
        for (size_t i = from; i < hub.requests().size(); ++i)
            if (hub.requests()[i][0] == 13 && get16(&hub.requests()[i][2]) == 0)
                order.push_back(int(get32(&hub.requests()[i][4])));
        return order;
    }
    // Fills the hub, connects and backs it up.
    TolvaneDump filledAndRetrieved()
    {
        fill(local);
        fillHub(hub, local);
        EXPECT_EQ(connect(), TolvaneSync::CONNECT_OK);
        return sync->retrieveDump();
    }
    LocalPreset local;
    // A valid record with nothing in its entries, which lets a test reach the import without
    // making a backup first.
    TolvaneDump emptyDump(size_t presets, size_t microtunings) const
    {
        TolvaneDump d;
        d.valid = true;
        d.presets.resize(presets);
        d.microtunings.resize(microtunings);
        return d;
    }
};

} // namespace

// The result of importDump is a bit mask: 1 for no session, 2 for a record that is not valid, and
// 3 when both hold, as in the first import here. The two sets are outputs and are cleared even
// when the import is refused, which is why they go in already holding a number.
TEST_F(Backup, NothingHappensWithoutASessionOrARecord)
{
    const TolvaneDump none = sync->retrieveDump();
    EXPECT_FALSE(none.valid);
    EXPECT_TRUE(none.presets.empty());
    EXPECT_EQ(none.formatVersion, 0);
    std::set<uint8_t> presets{1}, microtunings{2};
    EXPECT_EQ(sync->importDump(presets, microtunings, none), 3);
    EXPECT_TRUE(presets.empty() && microtunings.empty());
    ASSERT_EQ(connect(), TolvaneSync::CONNECT_OK);
    // An invalid record must be refused before the first request goes out, or the hub could be
    // left half overwritten.
    const size_t before = hub.requests().size();
    EXPECT_EQ(sync->importDump(presets, microtunings, none), 2);
    EXPECT_EQ(hub.requests().size(), before);
    // This session was never connected but its record is valid, so bit 1 stands alone.
    EXPECT_TRUE(
        HubSession(profile(1, 17, 0)).sync->importDump(presets, microtunings, emptyDump(8, 8))
        == 1);
}

// The order is 1 to 7, then 0, with the latest preset taken out and put at the end: latest 3 gives
// 1, 2, 4, 5, 6, 7, 0, 3. The presets are empty here, yet each slot still gets its store request.
TEST_F(Backup, ImportWritesTheLatestPresetLast)
{
    ASSERT_EQ(connect(), TolvaneSync::CONNECT_OK);
    struct Row
    {
        const char* name;
        uint8_t latest;
        std::vector<int> order;
    };
    for (const Row& row : {Row{"latest 3", 3, {1, 2, 4, 5, 6, 7, 0, 3}},
                           Row{"latest 0", 0, {1, 2, 3, 4, 5, 6, 7, 0}}}) {
        SCOPED_TRACE(row.name);
        TolvaneDump d = emptyDump(8, 8);
        d.settings.latestPreset = row.latest;
        const size_t from = hub.requests().size();
        std::set<uint8_t> presets, microtunings;
        EXPECT_EQ(sync->importDump(presets, microtunings, d), 0);
        EXPECT_EQ(storeOrder(from), row.order);
    }
    // 9 is not one of the 8 slots, so nothing is moved and 0 stays last.
    EXPECT_EQ(TolvaneSync::importOrder(8, 9), std::vector<uint8_t>({1, 2, 3, 4, 5, 6, 7, 0}));
    EXPECT_EQ(TolvaneSync::importOrder(1, 0), std::vector<uint8_t>({0}));
}

TEST_F(Backup, MissingPresetsAndMicrotuningsAreWrittenEmpty)
{
    // The record goes back into the hub it came from, so old contents are present: preset 5 and
    // microtuning slot 6 would survive if the import skipped entries missing from the record.
    TolvaneDump d = filledAndRetrieved();
    ASSERT_TRUE(d.valid);
    d.presets.resize(2); // preset 1 with pipes, presets 2 to 7 missing
    d.microtunings.resize(1);
    d.settings.latestPreset = 0;
    std::set<uint8_t> presets, microtunings;
    EXPECT_EQ(sync->importDump(presets, microtunings, d), 0);
    EXPECT_TRUE(hub.preset(1).stored);
    for (int n = 2; n < 8; ++n) {
        SCOPED_TRACE(n);
        EXPECT_FALSE(hub.preset(n).stored);
        EXPECT_TRUE(hub.preset(n).description.empty());
    }
    EXPECT_EQ(hub.microtuning(0).description, text("thirds"));
    for (int slot = 1; slot < 8; ++slot) {
        SCOPED_TRACE(slot);
        EXPECT_TRUE(hub.microtuning(slot).values.empty());
        EXPECT_TRUE(hub.microtuning(slot).description.empty()); // slot 6 had one
    }
}

class BackupApiLevel1 : public Backup
{
public:
    BackupApiLevel1() : Backup(profile(1, 17, 0, 1)) {}
};

// The import writes the two ids back joined in one value: 5840 * 65536 + 3228 = 382733468.
TEST_F(BackupApiLevel1, SendsNoFlagsAndKeepsTheDefaultUsbIds)
{
    ASSERT_EQ(connect(TolvaneSync::PURPOSE_FIRMWARE_UPDATE), TolvaneSync::CONNECT_OK);
    TolvaneDump d = sync->retrieveDump();
    EXPECT_EQ(d.settings.usbVendorId, 5840);
    EXPECT_EQ(d.settings.usbProductId, 3228);
    // A non-zero flags0 gives the import something to send, so a missing "set 46=" line shows the
    // API level at work and not an empty value.
    d.settings.flags0 = 7;
    skipLog();
    std::set<uint8_t> presets, microtunings;
    EXPECT_EQ(sync->importDump(presets, microtunings, d), 0);
    const auto l = log();
    EXPECT_FALSE(std::any_of(l.begin(), l.end(),
                             [](const std::string& s) { return s.rfind("set 46=", 0) == 0; }));
    EXPECT_TRUE(contains(l, "set 55=" + std::to_string(5840u << 16 | 3228u)));
}

// A preset with pipes is cleared, uploaded and then stored. A failed clear must stop this before
// the upload, or new pipes would mix with what the hub still holds.
TEST_F(Backup, FailingClearOfPreset4SkipsItsUploadAndEndsTheSession)
{
    TolvaneDump d = filledAndRetrieved();
    d.presets[4] = d.presets[1]; // preset 4 would have pipes
    // Latest 3 moves slot 3 to the end, so 4 follows directly on the empty 2.
    d.settings.latestPreset = 3;
    // Order 1, 2, 4, ...: after the clear of 1 and the two of the empty 2
    // (pipes, mappings), the clear of 4 fails on every attempt.
    hub.addFault({FakeHub::Fault::Error, 10, 3, 0, 3});
    const size_t from = hub.requests().size();
    std::set<uint8_t> presets, microtunings;
    const int mask = sync->importDump(presets, microtunings, d);
    EXPECT_EQ(mask, 8 | 4 | 16);
    // Slots 1 and 2 were finished before the fault. The set names the failed 4 and the slots after
    // it that were not reached, and the 8 microtunings are reported in the same way.
    EXPECT_EQ(presets, std::set<uint8_t>({4, 5, 6, 7, 0, 3}));
    EXPECT_EQ(microtunings.size(), 8u);
    EXPECT_EQ(storeOrder(from), std::vector<int>({1, 2}));
    // The clear is refused on repeated attempts, but the caller must hear of a single error.
    EXPECT_EQ(errors, std::vector<int>({10}));
    EXPECT_EQ(sync->getStatus(), TolvaneSync::STATUS_NOT_CONNECTED);
    // Nothing of preset 4 was uploaded after its clear failed.
    const auto l = log();
    // Searching backwards finds the last clear, and the range from rbegin up to it holds the lines
    // logged after that. A forward search would stop at an earlier clear and so take in the pipes
    // uploaded for preset 1.
    const auto clear = std::find(l.rbegin(), l.rend(), "clear 0");
    EXPECT_TRUE(std::none_of(l.rbegin(), clear,
                             [](const std::string& s) { return s.rfind("setPipe", 0) == 0; }));
}

// Compares in two ways: directly between the fake hubs, and between the record and a second backup
// taken from the target. The direct look also catches a mistake that reading and writing share,
// which would cancel out in the second way.
TEST(BackupRoundTrip, AFullHubImportedIntoAnEmptyOneEqualsIt)
{
    LocalPreset local;
    fill(local);
    HubSession source, target;
    source.hub.setProfile(profile(1, 17, 0));
    fillHub(source.hub, local);
    ASSERT_EQ(source.connect(), TolvaneSync::CONNECT_OK);
    ASSERT_EQ(target.connect(), TolvaneSync::CONNECT_OK);
    const TolvaneDump d = source.sync->retrieveDump();
    ASSERT_TRUE(d.valid);
    ASSERT_EQ(d.presets.size(), 8u);
    // pipes is null for a slot without a stored preset, which is how a record tells an empty slot
    // from a filled one.
    EXPECT_TRUE(d.presets[1].pipes && d.presets[5].pipes && !d.presets[0].pipes);
    EXPECT_EQ(d.presets[5].description, "Preset 5");
    EXPECT_EQ(d.formatVersion,
              TolvaneSync::pipelineFormatVersion(source.sync->getSoftwareVersion()));

    std::set<uint8_t> presets, microtunings;
    EXPECT_EQ(target.sync->importDump(presets, microtunings, d), 0);
    EXPECT_TRUE(target.errors.empty());
    const TolvaneDump copy = target.sync->retrieveDump();
    for (int n = 0; n < 8; ++n) {
        SCOPED_TRACE(n);
        const FakeHub::Preset &a = source.hub.preset(n), &b = target.hub.preset(n);
        EXPECT_EQ(a.stored, b.stored);
        EXPECT_EQ(a.description, b.description);
        EXPECT_EQ(a.portNames, b.portNames);
        EXPECT_EQ(commentsOf(a), commentsOf(b));
        // For slots not stored, just the flag and the texts are compared here; what their pipe
        // table and mappings must hold is tested further down.
        if (a.stored) {
            EXPECT_EQ(a.pipes, b.pipes);
            EXPECT_EQ(a.heads, b.heads);
            EXPECT_EQ(a.mappings, b.mappings);
            EXPECT_EQ(a.table, b.table);
        }
        EXPECT_EQ(bool(copy.presets[size_t(n)].pipes), bool(d.presets[size_t(n)].pipes));
    }
    for (int slot = 0; slot < 8; ++slot) {
        SCOPED_TRACE(slot);
        EXPECT_EQ(copy.microtunings[size_t(slot)].scale, d.microtunings[size_t(slot)].scale);
        EXPECT_EQ(target.hub.microtuning(slot).description,
                  source.hub.microtuning(slot).description);
    }
    EXPECT_TRUE(copy.settings == d.settings);
    EXPECT_EQ(copy.deviceName, "Studio hub");
    // These are the ids fillHub set, read from the hubs themselves and not through a session.
    for (uint16_t id : {22, 23, 29, 46, 47, 55})
        EXPECT_EQ(target.hub.value(id), source.hub.value(id)) << "value " << id;
}

TEST(BackupFaults, AHubFailingMidwayEndsWithAnErrorAndADisconnectedSession)
{
    // skip is the number of matching requests that pass before the fault strikes: command 5 with
    // skip 40 breaks the backup at the 41st such request. The hub fails differently in each row,
    // but the session must end the same way.
    struct Row
    {
        const char* name;
        FakeHub::Fault fault;
        int command;
        int skip;
    };
    const Row rows[] = {
        {"drop", FakeHub::Fault::Drop, 5, 40},
        {"error", FakeHub::Fault::Error, 26, 3},
        {"corrupt", FakeHub::Fault::CorruptCheck, 25, 2},
        {"vanish", FakeHub::Fault::Vanish, 5, 60},
    };
    LocalPreset local;
    fill(local);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HubSession s;
        fillHub(s.hub, local);
        ASSERT_EQ(s.connect(), TolvaneSync::CONNECT_OK);
        // Added after connect, so the session opens undisturbed and the fault strikes during the
        // backup.
        s.hub.addFault({row.fault, row.command, -1, 0, row.skip});
        const TolvaneDump d = s.sync->retrieveDump();
        EXPECT_TRUE(d.valid); // what was read before the failure
        EXPECT_TRUE(d.incomplete);
        EXPECT_EQ(s.sync->getStatus(), TolvaneSync::STATUS_NOT_CONNECTED);
        EXPECT_EQ(s.errors.size(), 1u);

        HubSession t;
        ASSERT_EQ(t.connect(), TolvaneSync::CONNECT_OK);
        t.hub.addFault({row.fault, 13, -1, 0, 1}); // at the second preset stored
        std::set<uint8_t> presets, microtunings;
        // An incomplete record is still valid, so the import accepts it and runs until it meets
        // the second hub's own fault.
        const int mask = t.sync->importDump(presets, microtunings, d);
        EXPECT_EQ(mask & (8 | 4 | 16), 8 | 4 | 16);
        EXPECT_EQ(t.sync->getStatus(), TolvaneSync::STATUS_NOT_CONNECTED);
        // Much was left to write when the hub failed, but the remaining steps must not add errors
        // of their own.
        EXPECT_EQ(t.errors.size(), 1u);
    }
}

// A backup that fails part-way still holds the counts, settings, names and
// format the hub had when it began (a failed request resets the session's
// values), and says that it is incomplete.
TEST(BackupFaults, ARecordCutShortKeepsWhatTheHubReportedAtTheStartAndIsIncomplete)
{
    struct Row
    {
        const char* name;
        FakeHub::FaultRule rule;
    };
    // The faults strike at different kinds of read: pipes, scales and, with skip 0, the first
    // request 26 after connect.
    const Row rows[] = {
        {"silent while reading pipes", {FakeHub::Fault::Drop, 5, -1, 0, 40}},
        {"refusing a scale read", {FakeHub::Fault::Error, 25, -1, 0, 3}},
        {"gone at a name read", {FakeHub::Fault::Vanish, 26, -1, 0, 0}},
    };
    LocalPreset local;
    fill(local);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HubSession s;
        fillHub(s.hub, local);
        ASSERT_EQ(s.connect(), TolvaneSync::CONNECT_OK);
        // This copy has to be taken before the fault: the failed request resets the session's
        // settings, so asking afterwards would compare the record with reset values.
        const HubSettings settings = s.sync->getTolvaneSettings();
        s.hub.addFault(row.rule);
        const TolvaneDump d = s.sync->retrieveDump();
        EXPECT_TRUE(d.incomplete);
        EXPECT_EQ(s.sync->getStatus(), TolvaneSync::STATUS_NOT_CONNECTED);
        // The lists take their length from the hub's counts and not from how far the reading got.
        // A broken backup therefore can't be told by a short list, just by incomplete.
        EXPECT_EQ(d.presets.size(), 8u);
        EXPECT_EQ(d.microtunings.size(), 8u);
        EXPECT_TRUE(d.settings == settings);
        EXPECT_EQ(d.formatVersion, 278);
        EXPECT_EQ(d.deviceName, "Studio hub");
    }

    // The counter-check: without a fault the same hub must give a record that is not marked
    // incomplete.
    HubSession whole;
    fillHub(whole.hub, local);
    ASSERT_EQ(whole.connect(), TolvaneSync::CONNECT_OK);
    const TolvaneDump d = whole.sync->retrieveDump();
    EXPECT_TRUE(d.valid);
    EXPECT_FALSE(d.incomplete);
}

// An import onto a hub that already holds data, on the product's link.
class ImportOntoUsedHub : public ::testing::Test, public HubSession
{
public:
    ImportOntoUsedHub() : HubSession(profile(1, 17, 0), PRODUCT_LINK)
    {
        fill(local);
        // This comes before the loop because it describes slots 0 and 6 itself; the loop then
        // replaces those texts, so each slot starts with an old one of its own.
        fillHub(hub, local);
        for (int slot = 0; slot < FakeHub::MICROTUNING_COUNT; ++slot)
            hub.microtuning(slot).description = text("old tuning " + std::to_string(slot));
    }
    // Tests on this fixture judge by the returned mask, where 0 is success, so the sets of failed
    // entries are dropped.
    int import(const TolvaneDump& d)
    {
        std::set<uint8_t> presets, microtunings;
        return sync->importDump(presets, microtunings, d);
    }
    LocalPreset local;
};

TEST_F(ImportOntoUsedHub, EmptyMicrotuningDescriptionsReplaceTheOldOnes)
{
    ASSERT_EQ(connect(), TolvaneSync::CONNECT_OK);
    TolvaneDump d = sync->retrieveDump();
    ASSERT_FALSE(d.incomplete);
    // One record holds three cases: a text cleared, a text replaced and slots missing. Slots 1, 2
    // and 4 go back with the texts just read from the hub.
    d.microtunings[0].description.clear();
    d.microtunings[3].description = "new";
    d.microtunings.resize(5); // slots 5 to 7 are written empty
    const size_t from = hub.requests().size();
    EXPECT_EQ(import(d), 0);
    for (int slot = 0; slot < 8; ++slot) {
        SCOPED_TRACE(slot);
        EXPECT_EQ(hub.microtuning(slot).description,
                  slot == 3                ? text("new")
                  : slot == 0 || slot >= 5 ? Bytes()
                                           : text("old tuning " + std::to_string(slot)));
    }
    // An empty text is its terminating zero alone, in one block at offset 0.
    const Bytes zeroBlock = {27, 0, 0, 36, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0};
    int emptyTexts = 0;
    for (size_t i = from; i < hub.requests().size(); ++i) {
        // A copy, so that zeroing the id leaves the hub's log as it was. The block names no slot,
        // so those written for different slots become identical and can be counted together.
        Bytes m = hub.requests()[i];
        m[1] = 0; // the sequence id
        emptyTexts += m == zeroBlock;
    }
    EXPECT_EQ(emptyTexts, 4); // slots 0, 5, 6 and 7
    EXPECT_TRUE(errors.empty());
}

// A slot empty in the record ends up empty on the hub, pipes and mappings,
// whatever was uploaded before it; so does a slot whose store holds no pipes
// (a backup file keeps an empty store for each empty slot).
TEST_F(ImportOntoUsedHub, EmptySlotsKeepNoMappingsOfThePresetBefore)
{
    ASSERT_EQ(connect(), TolvaneSync::CONNECT_OK);
    TolvaneDump d = sync->retrieveDump();
    ASSERT_TRUE(d.presets[1].pipes && !d.presets[2].pipes);
    // The two forms of an empty slot now stand side by side: preset 2 has null pipes, preset 3 a
    // store with room but nothing in it.
    d.presets[3].pipes.reset(new HeapPipes(LocalPreset::PIPES, LocalPreset::MAPPINGS));
    // An upload stays in the hub until something replaces it. Storing an empty slot right after
    // preset 1 would save that preset's mappings under the new number unless pipes and mappings
    // are both cleared first.
    d.settings.latestPreset = 0; // order 1, 2, 3, ...: 2 and 3 follow a preset with mappings
    ASSERT_EQ(import(d), 0);
    for (int n = 0; n < 8; ++n) {
        SCOPED_TRACE(n);
        const FakeHub::Preset& p = hub.preset(n);
        EXPECT_EQ(p.stored, n == 1 || n == 5);
        if (p.stored)
            continue;
        EXPECT_TRUE(std::all_of(p.table.begin(), p.table.end(), [](uint16_t h) { return h == 0; }));
        // A cleared mapping holds the unmapped value, compared here as the 8 wire bytes the hub
        // keeps.
        const auto unmapped = mappingWire(ParamMapping::fromU64(PARAM_MAPPING_UNMAPPED));
        EXPECT_TRUE(std::all_of(p.mappings.begin(), p.mappings.end(),
                                [&](const std::array<uint8_t, 8>& m) { return m == unmapped; }));
        // The shift binds tighter than the &, so this tests bit n alone.
        EXPECT_FALSE(sync->getUsedPresetsMask() & 1u << n);
    }
    // Bits 1 and 5 give 2 + 32 = 34: the session's own view of the used slots must agree with the
    // hub.
    EXPECT_EQ(sync->getUsedPresetsMask(), 1u << 1 | 1u << 5);
    EXPECT_TRUE(errors.empty());
}

// The download of a stored preset reads its port names and comments with
// it: the backup takes them from there and asks for nothing twice.
TEST(BackupRequests, EachPresetsNamesAndCommentsAreReadOnce)
{
    LocalPreset local;
    fill(local);
    HubSession s(profile(1, 17, 0), HubSession::PRODUCT_LINK);
    fillHub(s.hub, local);
    ASSERT_EQ(s.connect(), TolvaneSync::CONNECT_OK);
    // Requests sent by the monitor in the meantime would fall into the range counted below.
    s.sync->pauseMonitor();
    const size_t from = s.hub.requests().size();
    const TolvaneDump d = s.sync->retrieveDump();
    ASSERT_FALSE(d.incomplete);
    std::map<std::string, int> reads;
    for (size_t i = from; i < s.hub.requests().size(); ++i) {
        const Bytes& m = s.hub.requests()[i];
        // The id is read from request 26 alone; other commands get 0, which matches neither 52 nor
        // 56 and so leaves them out.
        const uint16_t id = m[0] == 26 ? uint16_t(get16(&m[2])) : 0;
        if (id == 52 || id == 56)
            ++reads[describe(m)];
    }
    for (int n : {1, 5}) {
        SCOPED_TRACE(n);
        const DumpPreset& p = d.presets[size_t(n)];
        EXPECT_EQ(p.portNames[0][3], QString("In %1").arg(n));
        EXPECT_EQ(p.portNames[1][2], QString("Out %1").arg(n));
        EXPECT_EQ(p.comments, commentsOf(s.hub.preset(n)));
    }
    // Each of the two stored presets: its 32 names and its comment area in
    // blocks of 100 bytes, once.
    EXPECT_EQ(reads.size(), 32u + 11u);
    // The key does not tell the presets apart, so the reads for 1 and 5 add up under it. A count
    // of 2 is one read per preset; a higher one would mean that something was asked for again.
    for (const auto& r : reads)
        EXPECT_EQ(r.second, 2) << r.first;
    EXPECT_TRUE(s.errors.empty());
}
