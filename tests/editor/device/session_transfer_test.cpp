// Preset download and upload, changed-pipe re-reads, broken hub data.
#include "hub_session.h"

#include "device/DummySync.h"
#include "pipe_library/midi_pipe_fields.h"

#include <cstring>

using namespace sessiontest;

namespace {

// Compares a hub preset with the local store it should equal, after an upload. Pipes, heads and
// mapping lists are compared in full. Free mapping entries are skipped because an upload sends
// only the used ones, so the hub may still hold other bytes there.
void expectHubHolds(const FakeHub::Preset& p, const LocalPreset& local)
{
    for (unsigned i = 0; i < LocalPreset::PIPES; ++i)
        EXPECT_EQ(std::memcmp(p.pipes[i].data(), local.pipeData[i].data, 12), 0) << "pipe " << i;
    for (unsigned h = 0; h < MIDI_PIPE_HEADS; ++h)
        EXPECT_EQ(p.heads[h], local.pipes.getPipeline(uint8_t(h))) << "head " << h;
    for (unsigned t = 0; t < MIDI_MAPPING_LISTS; ++t)
        EXPECT_EQ(p.table[t], local.table[t]) << "list " << t;
    for (unsigned i = 1; i < LocalPreset::MAPPINGS; ++i)
        if (!local.mappingData[i].isFree()) {
            EXPECT_EQ(p.mappings[i], mappingWire(local.mappingData[i])) << "mapping " << i;
        }
}

class Transfer : public SessionTest
{
public:
    void SetUp() override
    {
        // Connecting sends requests of its own; dropping them from the log lets each test compare
        // log() with exactly what its own calls sent. A fatal failure here keeps the test body
        // from running.
        ASSERT_EQ(connect(), TolvaneSync::CONNECT_OK);
        skipLog();
    }
};

} // namespace

// A slot not marked as stored is recognised by the answer to the first query. The preset is
// therefore never selected with "set 44", no status signal is sent and the session stays as it
// was.
TEST_F(Transfer, EmptyStoredSlotAnswersMinus7AfterOneRequest)
{
    Signals sig(*sync);
    int error = 0;
    EXPECT_FALSE(sync->download(error, 3));
    EXPECT_EQ(error, -7);
    EXPECT_EQ(log(), std::vector<std::string>({"get 43(0x3)"}));
    EXPECT_TRUE(sig.events.empty());
}

TEST_F(Transfer, NotConnectedAnswersMinus1)
{
    sync->disconnect();
    int error = 0;
    EXPECT_FALSE(sync->download(error, 255));
    EXPECT_EQ(error, -1);
    LocalPreset local;
    EXPECT_FALSE(sync->upload(local.pipes, local.mappings, error));
    EXPECT_EQ(error, -1);
    // Nothing reaches the hub: both calls give up before their first request, and disconnect()
    // sends none either.
    EXPECT_TRUE(log().empty());
}

TEST_F(Transfer, EmptyUploadSendsTheListedSequence)
{
    LocalPreset local;
    Signals sig(*sync);
    int error = 1;
    ASSERT_TRUE(sync->upload(local.pipes, local.mappings, error));
    EXPECT_EQ(error, 0);
    // An upload with nothing in it still clears the hub: pipe 0, all 17 heads and all 128 mapping
    // lists are written as zero between "set 12=1" and "set 12=0". Only then does "get 8" ask the
    // hub for its verdict.
    std::vector<std::string> expected = {"set 12=1", "setPipe 0"};
    for (int h = 0; h < 17; ++h)
        expected.push_back("setHead " + std::to_string(h) + "=0");
    for (int t = 0; t < 128; ++t)
        expected.push_back("setEntry " + std::to_string(t) + "=0");
    expected.push_back("set 12=0");
    expected.push_back("get 8");
    EXPECT_EQ(log(), expected);
    // An empty store still counts slot 0 as used, so the maximum is 1 + 0 mappings + 128 lists =
    // 129. Slot 0 adds no progress step, which is why the last progress value is 128.
    EXPECT_EQ(sig.maximum, std::vector<int>({129}));
    ASSERT_FALSE(sig.progress.empty());
    EXPECT_EQ(sig.progress.back(), 128);
    EXPECT_EQ(sig.events, std::vector<std::string>({"status 2", "status 3"}));
    EXPECT_EQ(sync->getStatus(), TolvaneSync::STATUS_IN_SYNC);
}

TEST_F(Transfer, FullPresetUploadsAndDownloadsByteForByte)
{
    LocalPreset local;
    fill(local);
    const unsigned pipes = local.pipes.calcUsedCount();
    const unsigned maps = local.mappings.calcUsedCount();
    // Guards the test's worth: with a nearly full store, the transfer covers high pipe and mapping
    // indexes as well as low ones.
    ASSERT_GE(pipes, 120u);
    ASSERT_GE(maps, 180u);

    Signals sig(*sync);
    int error = 1;
    ASSERT_TRUE(sync->upload(local.pipes, local.mappings, error));
    EXPECT_EQ(error, 0);
    expectHubHolds(hub.live(), local);
    EXPECT_EQ(sig.maximum, std::vector<int>({int(pipes + maps + 128)}));
    EXPECT_EQ(sig.progress.back(), int(pipes - 1 + maps + 128)); // slot 0 is counted but not sent
    // The sum in the order sent: "set 12=1" and "setPipe 0", 17 heads, the used pipes without slot
    // 0, 128 lists, the used mappings, then "set 12=0" and "get 8".
    EXPECT_EQ(log().size(), size_t(2 + 17 + (pipes - 1) + 128 + maps + 2));

    // A new session starts at status 1, so the status 2 and 3 signals below can come only from the
    // download. The recorded signals are cleared because they still hold the upload and the
    // reconnect.
    sync->disconnect();
    ASSERT_EQ(connect(), TolvaneSync::CONNECT_OK);
    skipLog();
    sig.events.clear();
    sig.progress.clear();
    sig.maximum.clear();
    QSharedPointer<HeapPipes> got = sync->download(error, 255);
    ASSERT_TRUE(got) << error;
    EXPECT_EQ(error, 0);
    expectSame(*got, local);
    EXPECT_EQ(got->pipeCapacity(), 128u);
    EXPECT_EQ(sync->getStatus(), TolvaneSync::STATUS_IN_SYNC);
    EXPECT_EQ(sig.events, std::vector<std::string>({"status 2", "status 3"}));
    EXPECT_EQ(sig.maximum, std::vector<int>({int(pipes + maps + 128)}))
        << "value 9 counts slot 0, as the upload does";
    EXPECT_EQ(sig.progress.back(), int(pipes - 1 + maps + 128));
    const auto l = log();
    // A download of the live state needs no query for a stored slot. It selects 255 first and
    // opens its session with "set 12=2", where an upload uses "set 12=1", before it reads the
    // first head.
    EXPECT_EQ(std::vector<std::string>(l.begin(), l.begin() + 4),
              std::vector<std::string>({"set 44=255", "get 27", "set 12=2", "getHead 0"}));
    EXPECT_TRUE(contains(l, "bytesEx 52@31"));
    EXPECT_TRUE(contains(l, "bytesEx 56@0"));
}

TEST_F(Transfer, StoredPresetDownloadKeepsStatusAndReturnsToLiveState)
{
    LocalPreset local;
    fill(local, 1);
    // Only slot 2 gets the data; the live preset stays without it. The result can match `local`
    // only if the download really read the selected slot.
    putOnHub(local, hub.preset(2));
    hub.preset(2).stored = true;
    hub.preset(2).portNames[3] = {'S', 'y', 'n', 't', 'h'};
    Signals sig(*sync);
    int error = 1;
    QSharedPointer<HeapPipes> got = sync->download(error, 2);
    ASSERT_TRUE(got) << error;
    expectSame(*got, local);
    // Status 3 means the live preset matches the editor, which reading a stored one cannot
    // establish. So the status stays at 1, without even a passing 2.
    EXPECT_EQ(sync->getStatus(), TolvaneSync::STATUS_CONNECTED);
    EXPECT_EQ(sig.count("status"), 0);
    const auto l = log();
    EXPECT_EQ(l.front(), "get 43(0x2)");
    EXPECT_EQ(l[1], "set 44=2");
    // The selection made by "set 44=2" has to be undone at the end, or later requests would go on
    // addressing slot 2 instead of the live preset.
    EXPECT_EQ(l.back(), "set 44=255");
    EXPECT_EQ(hub.value(44), 255u);
    EXPECT_EQ(got->portName(0, 3), QString("Synth"));
    EXPECT_TRUE(sync->values().presetPortNames[0][3].isEmpty())
        << "the cache holds the live preset's names";
}

TEST_F(Transfer, LiveStateFailingTheCheckGivesItsCodeAndStatus1)
{
    LocalPreset local;
    const uint8_t in = local.builder.addInput(0);
    const uint8_t out = local.builder.insertNewPipe(in, MidiPipeFactory::createOutput(1));
    // The builder puts nothing behind an Output: the links are set on the hub.
    const uint8_t extra = local.builder.insertNewPipe(in, MidiPipeFactory::createTranspose(1));
    ASSERT_NE(extra, 0);
    putOnHub(local, hub.live());
    // Relinked as Input -> Output -> Transpose: an output with a next pipe.
    FakeHub::setPipeLink(hub.live(), in, out);
    FakeHub::setPipeLink(hub.live(), out, extra);
    // Ending the chain at the Transpose keeps it free of a loop, so the walk over the links
    // completes and the failure comes from the check on the whole preset.
    FakeHub::setPipeLink(hub.live(), extra, 0);
    int error = 0;
    EXPECT_FALSE(sync->download(error, 255));
    // Codes above 0 come from the check, those below 0 from the transfer itself. After a failed
    // check the connection is still usable, so the status falls back to 1 and not to 0.
    EXPECT_GT(error, 0);
    EXPECT_EQ(sync->getStatus(), TolvaneSync::STATUS_CONNECTED);
}

TEST_F(Transfer, HubRejectingTheUploadIsClearedAndStatusReturnsTo1)
{
    LocalPreset local;
    fill(local, 0);
    // The hub will answer 5 to the closing "get 8". That answer is handed on unchanged as the
    // upload's error, and the rejected data is removed with "clear 0".
    hub.setValue(8, 5);
    Signals sig(*sync);
    int error = 0;
    EXPECT_FALSE(sync->upload(local.pipes, local.mappings, error));
    EXPECT_EQ(error, 5);
    const auto l = log();
    EXPECT_EQ(std::vector<std::string>(l.end() - 3, l.end()),
              std::vector<std::string>({"set 12=0", "get 8", "clear 0"}));
    EXPECT_EQ(sig.events, std::vector<std::string>({"status 2", "status 1"}));
}

TEST_F(Transfer, UploadFailureCodesPerStage)
{
    struct Case
    {
        int command;
        // Number of matching requests let through before the refusal. Command 4 is sent twice, so
        // skip 0 hits "set 12=1" and skip 1 hits "set 12=0"; Case{6, 3} refuses the fourth pipe
        // write.
        int skip;
        int expected;
    };
    // A request the hub refuses ends the session, so every later step fails
    // too and the upload ends with the code of its last step.
    for (const Case c : {Case{4, 0, -7}, Case{6, 0, -7}, Case{8, 0, -7}, Case{6, 3, -7},
                         Case{22, 0, -7}, Case{20, 0, -7}, Case{4, 1, -7}, Case{3, 0, -8}}) {
        LocalPreset local;
        fill(local, 1);
        // Each case ends the session, so the next one has to reconnect. This comes before
        // addFault() so that requests made while connecting cannot use up the skip count or meet
        // the fault.
        if (sync->getStatus() == TolvaneSync::STATUS_NOT_CONNECTED) {
            ASSERT_EQ(connect(), TolvaneSync::CONNECT_OK);
        }
        hub.clearFaults();
        hub.addFault({FakeHub::Fault::Error, c.command, -1, 0, c.skip});
        Signals sig(*sync);
        int error = 0;
        EXPECT_FALSE(sync->upload(local.pipes, local.mappings, error));
        EXPECT_EQ(error, c.expected) << c.command;
        EXPECT_EQ(sync->getStatus(), TolvaneSync::STATUS_NOT_CONNECTED);
        // The later steps fail as well, yet only the request the hub refused is signalled, and
        // only once.
        EXPECT_EQ(sig.count("error " + std::to_string(c.command)), 1) << c.command;
        hub.clearFaults();
    }
}

TEST_F(Transfer, DownloadFailureCodesPerStage)
{
    struct Case
    {
        int command;
        int skip;
        // The code names the stage that failed: -2 a head, -3 the first pipe of a pipeline, -4 a
        // following pipe, -5 a mapping list, -6 a mapping entry. Unlike the upload, the download
        // stops at the first failure.
        int expected;
    };
    // Pipe requests 0 and 2 are first pipes of a pipeline, 1 a following one.
    for (const Case c :
         {Case{7, 0, -2}, Case{7, 5, -2}, Case{5, 0, -3}, Case{5, 1, -4}, Case{5, 2, -3},
          Case{21, 0, -5}, Case{21, 100, -5}, Case{19, 0, -6}, Case{19, 1, -6}}) {
        if (sync->getStatus() == TolvaneSync::STATUS_NOT_CONNECTED) {
            ASSERT_EQ(connect(), TolvaneSync::CONNECT_OK);
        }
        LocalPreset local;
        const uint8_t in = local.builder.addInput(0);
        const uint8_t a = local.builder.insertNewPipe(in, MidiPipeFactory::createTranspose(1));
        local.builder.addInput(1);
        unsigned short prev = 0;
        // Both mappings use number 7 and differ only in the next argument, so they share list 7 as
        // a chain of two entries. Case{19, 1} needs the second entry, or its fault would never be
        // reached.
        local.mappings.map(prev, a, 7, 0, 0, ParamIndex(1), PARAM_MODE_SCALE, PARAM_TRIGGER_CC,
                           false);
        local.mappings.map(prev, a, 7, 1, 0, ParamIndex(1), PARAM_MODE_SCALE, PARAM_TRIGGER_CC,
                           false);
        putOnHub(local, hub.live());
        hub.addFault({FakeHub::Fault::Error, c.command, -1, 0, c.skip});
        Signals sig(*sync);
        int error = 0;
        EXPECT_FALSE(sync->download(error, 255));
        EXPECT_EQ(error, c.expected) << c.command << " after " << c.skip;
        EXPECT_EQ(sync->getStatus(), TolvaneSync::STATUS_NOT_CONNECTED);
        EXPECT_EQ(sig.events,
                  std::vector<std::string>(
                      {"status 2", "status 0", "error " + std::to_string(c.command) + ",0,0"}));
        // A fault left in place could also hit the requests of the next case's connect().
        hub.clearFaults();
    }
}

TEST_F(Transfer, CancelStopsDownloadWithCode0)
{
    LocalPreset local;
    fill(local, 1);
    putOnHub(local, hub.live());
    QObject::connect(sync.get(), &TolvaneSync::progressChanged, sync.get(), [this](int p) {
        // The signal arrives inside download(), so the cancel takes effect halfway through the
        // transfer. Starting `error` at 1 shows that the 0 is written by the download and not left
        // over.
        if (p == 10)
            sync->cancel();
    });
    int error = 1;
    EXPECT_FALSE(sync->download(error, 255));
    EXPECT_EQ(error, 0);
    EXPECT_EQ(sync->getStatus(), TolvaneSync::STATUS_CONNECTED);
    // A cancelled download still closes the session it opened on the hub, which is why the
    // connection survives with status 1.
    EXPECT_EQ(log().back(), "set 12=0");
}

struct BrokenData
{
    const char* name;
    // Applied to a valid preset already on the hub. The hub answers every request normally, so it
    // is the session that has to notice the bad link.
    std::function<void(FakeHub::Preset&)> damage;
    int error;
    // Command number expected in the error signal: the request whose reply, or whose index, turned
    // out to be unusable.
    int command;
};

class BrokenHubData : public ::testing::TestWithParam<BrokenData>
{
};

TEST_P(BrokenHubData, EndsTheDownloadAndTheSession)
{
    HubSession t;
    ASSERT_EQ(t.connect(), TolvaneSync::CONNECT_OK);
    LocalPreset local;
    // The damage functions address pipes by fixed numbers, so the order of creation matters: Input
    // 1, Transposes 2 and 3, then the second Input 4. Linking 3 back to 2, for example, makes the
    // walk go 1, 2, 3, 2.
    const uint8_t in = local.builder.addInput(0);
    const uint8_t a = local.builder.insertNewPipe(in, MidiPipeFactory::createTranspose(1));
    local.builder.insertNewPipe(a, MidiPipeFactory::createTranspose(2));
    local.builder.addInput(1);
    unsigned short prev = 0;
    local.mappings.map(prev, a, 7, 0, 0, ParamIndex(1), PARAM_MODE_SCALE, PARAM_TRIGGER_CC, false);
    local.mappings.map(prev, a, 7, 1, 0, ParamIndex(1), PARAM_MODE_SCALE, PARAM_TRIGGER_CC, false);
    putOnHub(local, t.hub.live());
    GetParam().damage(t.hub.live());

    Signals sig(*t.sync);
    int error = 0;
    EXPECT_FALSE(t.sync->download(error, 255));
    EXPECT_EQ(error, GetParam().error);
    EXPECT_EQ(t.sync->getStatus(), TolvaneSync::STATUS_NOT_CONNECTED);
    EXPECT_EQ(sig.count("error " + std::to_string(GetParam().command)), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BrokenHubData,
    ::testing::Values(
        BrokenData{"PipeLinkCycle", [](FakeHub::Preset& p) { FakeHub::setPipeLink(p, 3, 2); }, -4,
                   5},
        BrokenData{"PipeLinkToSelf", [](FakeHub::Preset& p) { FakeHub::setPipeLink(p, 1, 1); }, -4,
                   5},
        BrokenData{"PipeLinkBeyondCapacity",
                   [](FakeHub::Preset& p) { FakeHub::setPipeLink(p, 3, 200); }, -4, 5},
        BrokenData{"HeadBeyondCapacity", [](FakeHub::Preset& p) { p.heads[5] = 130; }, -3, 5},
        BrokenData{"NextPipelineCycle",
                   [](FakeHub::Preset& p) {
                       // Byte 2 of an Input links to the Input of the next pipeline. With 4
                       // leading to 1 and 1 back to 4 that chain never ends; the repeat is met at
                       // the start of a pipeline, hence -3 and not -4.
                       p.pipes[4][2] = 1;
                       p.pipes[1][2] = 4;
                   },
                   -3, 5},
        BrokenData{"MappingCycle",
                   [](FakeHub::Preset& p) {
                       // The mappings were made with number 7, so list 7 is the one in use. Its
                       // first entry is looked up in the table and then linked to itself.
                       const uint16_t head = p.table[7];
                       FakeHub::setMappingLink(p, head, head);
                   },
                   -6, 19},
        BrokenData{"MappingLinkBeyondCapacity",
                   [](FakeHub::Preset& p) { FakeHub::setMappingLink(p, p.table[7], 300); }, -6, 19},
        BrokenData{"TableHeadBeyondCapacity", [](FakeHub::Preset& p) { p.table[9] = 4000; }, -6,
                   19}),
    [](const ::testing::TestParamInfo<BrokenData>& i) { return std::string(i.param.name); });

TEST_F(Transfer, StalePipeRepliesEndTheDownload)
{
    LocalPreset local;
    local.builder.addInput(0);
    putOnHub(local, hub.live());
    Signals sig(*sync);
    hub.addFault({FakeHub::Fault::Stale, 5, -1});
    int error = 0;
    EXPECT_FALSE(sync->download(error, 255));
    EXPECT_EQ(error, -3);
    EXPECT_EQ(sync->getStatus(), TolvaneSync::STATUS_NOT_CONNECTED);
    // With no valid reply there is no refusal to report, so the signal carries -1 instead of
    // command number 5. The download still gives -3, as the first pipe of a pipeline was being
    // read.
    EXPECT_EQ(sig.count("error -1"), 1);
}

TEST_F(Transfer, HubVanishingMidDownloadEndsDisconnected)
{
    LocalPreset local;
    fill(local, 1);
    putOnHub(local, hub.live());
    // Twenty pipe reads succeed before the hub disappears. Whether the next one is the first pipe
    // of a pipeline (-3) or a following one (-4) depends on the filled preset, so both codes are
    // accepted below.
    hub.addFault({FakeHub::Fault::Vanish, 5, 1, 0, 20});
    Signals sig(*sync);
    int error = 0;
    EXPECT_FALSE(sync->download(error, 255));
    EXPECT_TRUE(error == -3 || error == -4) << error;
    EXPECT_EQ(sync->getStatus(), TolvaneSync::STATUS_NOT_CONNECTED);
    EXPECT_EQ(sig.count("error -1"), 1);
    EXPECT_EQ(sig.events.back(), "error -1,0,0");
}

TEST_F(Transfer, ChangedPipeMaskRereadsExactlyThosePipes)
{
    Signals sig(*sync);
    // Bit b of byte k stands for pipe 8 * k + b. 0x05 has bits 0 and 2 set, giving pipes 0 and 2;
    // 0x80 in byte 1 gives 8 + 7 = 15.
    sync->resyncPipes({0x05, 0x80});
    EXPECT_EQ(log(), std::vector<std::string>({"getPipe 0", "getPipe 2", "getPipe 15"}));
    EXPECT_EQ(sig.events, std::vector<std::string>({"pipe 0", "pipe 2", "pipe 15"}));

    // An input pipe among them re-reads the 17 heads.
    LocalPreset local;
    const uint8_t in = local.builder.addInput(4);
    putOnHub(local, hub.live());
    sig.events.clear();
    std::vector<uint8_t> mask(1, 0);
    // One mask byte covers pipes 0 to 7, which is enough because the first Input of an empty store
    // gets a low slot.
    mask[0] = uint8_t(1u << in);
    sync->resyncPipes(mask);
    const auto l = log();
    // One pipe read and 17 head reads. This must hold before l[1] is accessed.
    ASSERT_EQ(l.size(), 18u);
    EXPECT_EQ(l[1], "getHead 0");
    EXPECT_EQ(l.back(), "getHead 16");
    EXPECT_EQ(sig.events.front(), "pipe " + std::to_string(in));
    EXPECT_TRUE(std::find(sig.events.begin(), sig.events.end(), "head 4=" + std::to_string(in))
                != sig.events.end());
}

TEST(HeapPipesStore, StartsEmptyWithItsCapacities)
{
    HeapPipes h(100, 50);
    EXPECT_EQ(h.MidiPipes::getCount(), 100);
    EXPECT_EQ(h.MidiMappings::getCount(), 50);
    EXPECT_EQ(h.MidiMappings::calcUsedCount(), 0);
    ParamMapping m;
    // 49 is the last valid index of 50 entries. Entries start with the unmapped value, so a new
    // store counts none of them as used.
    ASSERT_TRUE(h.getParam(49, m));
    EXPECT_EQ(m.toU64(), PARAM_MAPPING_UNMAPPED);
    HeapPipes big(1000, 0);
    // Pipe indexes are uint8_t, so a store cannot address more than 256 pipes and a larger request
    // is cut to that.
    EXPECT_EQ(big.pipeCapacity(), 256u);
    EXPECT_EQ(big.MidiMappings::getCount(), 0);
}

TEST(OfflineSession, AnswersNoZeroAndEmpty)
{
    DummySync d;
    ISync& s = d;
    EXPECT_FALSE(s.isConnected());
    EXPECT_FALSE(s.hasCapability(8));
    EXPECT_FALSE(s.blockMidiControl());
    EXPECT_EQ(s.fetchPipeParam(3, ParamIndex(2)), 0u);
    int error = 0;
    EXPECT_FALSE(s.download(error, 255));
    EXPECT_EQ(error, 0);
    // Two different starting values show that the offline download leaves `error` untouched; a
    // caller has to rely on the null result. The port names below are left alone in the same way.
    error = -5;
    s.download(error, 1);
    EXPECT_EQ(error, -5);
    QString names[2][16];
    names[1][2] = "kept";
    EXPECT_FALSE(s.downloadPresetPortNames(names, 0));
    s.getDefaultPortNames(names);
    EXPECT_EQ(names[1][2], QString("kept"));
    EXPECT_TRUE(s.downloadDescription(0).isNull());
    EXPECT_TRUE(s.getAnnotations().isEmpty());
    EXPECT_FALSE(s.setAnnotations(Annotations()));
    EXPECT_EQ(s.getCurrentPreset(), 0);
    EXPECT_EQ(s.getUsedPresetsMask(), 0u);
}
