// Edit streaming: queueing, merging, brackets, failures, and a fake hub
// mirroring random builder edits.
#include "hub_session.h"

#include <random>

using namespace sessiontest;

using midilib::PIPE_OUTPUT;

namespace {

pipe_t transpose(int8_t n) { return MidiPipeFactory::createTranspose(n); }

// Fixture for edits on a session in sync. Tests call the synchronizer's change handlers directly,
// as a bound store would, and compare the requests that reach the hub.
class Streaming : public SessionTest
{
public:
    TolvaneSynchronizer& s() { return sync->synchronizer(); }

    void SetUp() override
    {
        ASSERT_EQ(connect(), TolvaneSync::CONNECT_OK);
        int error = 0;
        // Connecting alone gives only status 1, where edits are discarded. The download raises it
        // to 3, the state in which brackets are sent.
        ASSERT_TRUE(sync->download(error, 255));
        ASSERT_EQ(sync->getStatus(), TolvaneSync::STATUS_IN_SYNC);
        skipLog();
    }
    void bracket(const std::function<void()>& edits)
    {
        s().onBeginChanges();
        edits();
        // Closing the outermost bracket sends the queue before it returns, so the log can be read
        // straight after bracket().
        s().onEndChanges();
    }
};

const std::vector<std::string> EMPTY_RUN = {"set 12=1", "set 12=0", "get 8"};

// Wraps the expected requests of one bracket in what surrounds every run: "set 12=1" before them,
// then "set 12=0" and the check "get 8".
std::vector<std::string> run(std::vector<std::string> requests)
{
    requests.insert(requests.begin(), "set 12=1");
    requests.push_back("set 12=0");
    requests.push_back("get 8");
    return requests;
}

} // namespace

TEST_F(Streaming, ConsecutiveChangesOfOnePipeMerge)
{
    bracket([&] {
        for (int8_t i = 1; i <= 10; ++i)
            s().onPipeChange(5, pipe_t{}, transpose(i));
    });
    EXPECT_EQ(log(), run({"setPipe 5"}));
    // The merged request carries the last of the ten values; the nine before it never reach the
    // hub.
    EXPECT_EQ(std::memcmp(hub.live().pipes[5].data(), transpose(10).data, 12), 0);

    // Merging reaches back only to the entry queued last. The parameter change in between keeps
    // the two writes of pipe 5 apart, because joining them would change the order in which the hub
    // sees the edits.
    bracket([&] {
        s().onPipeChange(5, pipe_t{}, transpose(1));
        s().onPipeParamChange(5, ParamIndex(1), 3);
        s().onPipeChange(5, pipe_t{}, transpose(2));
        s().onPipeChange(6, pipe_t{}, transpose(2));
    });
    EXPECT_EQ(log(), run({"setPipe 5", "pipeParam 5,1=3", "setPipe 5", "setPipe 6"}));
}

TEST_F(Streaming, EveryKindBecomesItsRequestInOrder)
{
    bracket([&] {
        s().onPipelineChange(3, 7);
        s().onPipeOrderChange(7, 2);
        s().onClearPipes();
        s().onClearParams();
        // The arguments are list, old head and new head; only the new one is sent, as "setEntry
        // 12=40".
        s().onTableChange(12, 0, 40);
        s().onMappingChange(40, ParamMapping{}, ParamMapping::fromU64(0x7F000000));
        s().onPipeParamChange(9, ParamIndex(4), 100);
    });
    EXPECT_EQ(log(), run({"setHead 3=7", "order 7=2", "clear 0", "clear 1", "setEntry 12=40",
                          "setParam 40", "pipeParam 9,4=100"}));
}

TEST_F(Streaming, NestedBracketsSendOnceTheOuterCloses)
{
    s().onBeginChanges();
    s().onPipeChange(2, pipe_t{}, transpose(1));
    s().onBeginChanges(); // the mapping table's bracket inside the store's
    s().onTableChange(1, 0, 0);
    s().onEndChanges();
    EXPECT_TRUE(log().empty());
    // The inner close only lowers the depth from 2 to 1. Sending at that point would split one
    // edit of the store into two runs, with the hub checking a half-finished state.
    EXPECT_EQ(s().depth(), 1);
    s().onEndChanges();
    EXPECT_EQ(log(), run({"setPipe 2", "setEntry 1=0"}));
}

TEST_F(Streaming, EmptyBracketStillOpensClosesAndChecks)
{
    bracket([] {});
    EXPECT_EQ(log(), EMPTY_RUN);
}

TEST_F(Streaming, OutOfSyncBracketsAreDiscarded)
{
    // Makes one edit in the current state and expects neither a request nor a leftover in the
    // queue. An entry kept here would be sent by a later bracket, against a hub state it was not
    // made for.
    auto status = [&](TolvaneSync::Status st) {
        bracket([&] { s().onPipeChange(4, pipe_t{}, transpose(1)); });
        EXPECT_TRUE(log().empty()) << st;
        EXPECT_TRUE(s().queue().empty());
    };
    int error = 0;
    LocalPreset local;
    hub.setValue(8, 1); // the upload is rejected: connected, not in sync
    sync->upload(local.pipes, local.mappings, error);
    hub.setValue(8, 0);
    ASSERT_EQ(sync->getStatus(), TolvaneSync::STATUS_CONNECTED);
    skipLog();
    status(TolvaneSync::STATUS_CONNECTED);

    // During a transfer (status 2) edits are discarded too.
    QObject::connect(sync.get(), &TolvaneSync::progressChanged, sync.get(), [&](int p) {
        // Runs inside the upload. The store is empty, so the upload itself writes only pipe 0, and
        // a "setPipe 4" in the log could come only from this edit.
        if (p == 1 && sync->getStatus() == TolvaneSync::STATUS_SYNCING) {
            s().onBeginChanges();
            s().onPipeChange(4, pipe_t{}, transpose(1));
            s().onEndChanges();
        }
    });
    ASSERT_TRUE(sync->upload(local.pipes, local.mappings, error));
    EXPECT_FALSE(contains(log(), "setPipe 4"));

    sync->disconnect();
    status(TolvaneSync::STATUS_NOT_CONNECTED);

    // A later bracket in sync sends only what came after.
    ASSERT_EQ(connect(), TolvaneSync::CONNECT_OK);
    // Brings the new session back in sync. The bracket below then has to send pipe 8 alone,
    // without the edits of pipe 4 made earlier.
    ASSERT_TRUE(sync->upload(local.pipes, local.mappings, error));
    skipLog();
    bracket([&] { s().onPipeChange(8, pipe_t{}, transpose(3)); });
    EXPECT_EQ(log(), run({"setPipe 8"}));
}

TEST_F(Streaming, BootloaderSessionDiscards)
{
    sync->disconnect();
    FakeHub::Profile p = profile(1, 17, 0);
    p.mode = 1;
    hub.setProfile(p);
    ASSERT_EQ(connect(TolvaneSync::PURPOSE_FIRMWARE_UPDATE), TolvaneSync::CONNECT_OK);
    skipLog();
    bracket([&] { s().onPipeChange(4, pipe_t{}, transpose(1)); });
    // The session is connected but was never in sync, so even the opening, closing and check
    // requests are left out.
    EXPECT_TRUE(log().empty());
}

TEST_F(Streaming, HubReportingThePipelineInvalidEndsWith106)
{
    Signals sig(*sync);
    hub.setValue(8, 2);
    bracket([&] { s().onPipeChange(4, pipe_t{}, transpose(1)); });
    // The hub's answer of 2 is not passed on; the signal carries 106 for any failed check. An
    // upload that is rejected stays connected with status 1, while a rejected edit run ends the
    // session with status 0.
    EXPECT_EQ(sig.events, std::vector<std::string>({"error 106,0,0", "status 0"}));
    EXPECT_FALSE(sync->isMonitorActive());
}

TEST_F(Streaming, FailedRequestsReportTheirCodes)
{
    struct Case
    {
        int command;
        int skip;
        std::function<void(TolvaneSynchronizer&)> edit;
        // Code reported for the step that failed. Opening and closing share 104, the final check
        // has 105, and the two clears, both command 10, differ by what they clear: 102 for pipes,
        // 108 for parameters.
        int code;
    };
    const std::vector<Case> cases = {
        {6, 0, [](TolvaneSynchronizer& s) { s.onPipeChange(4, pipe_t{}, transpose(1)); }, 100},
        {8, 0, [](TolvaneSynchronizer& s) { s.onPipelineChange(1, 4); }, 101},
        {10, 0, [](TolvaneSynchronizer& s) { s.onClearPipes(); }, 102},
        {4, 0, [](TolvaneSynchronizer&) {}, 104},
        {4, 1, [](TolvaneSynchronizer&) {}, 104},
        {3, 0, [](TolvaneSynchronizer&) {}, 105},
        {9, 0, [](TolvaneSynchronizer& s) { s.onPipeOrderChange(4, 1); }, 107},
        {10, 0, [](TolvaneSynchronizer& s) { s.onClearParams(); }, 108},
        {22, 0, [](TolvaneSynchronizer& s) { s.onTableChange(1, 0, 0); }, 109},
        {20, 0,
         [](TolvaneSynchronizer& s) { s.onMappingChange(3, ParamMapping{}, ParamMapping{}); }, 110},
        {23, 0, [](TolvaneSynchronizer& s) { s.onPipeParamChange(4, ParamIndex(1), 1); }, 111},
    };
    for (const Case& c : cases) {
        // Each case ends the session, so all but the first start by connecting and downloading
        // again. Faults are removed beforehand so that they cannot hit those requests.
        if (sync->getStatus() != TolvaneSync::STATUS_IN_SYNC) {
            hub.clearFaults();
            // A refused write may still have changed the fake hub: start clean.
            for (auto& pipe : hub.live().pipes)
                pipe.fill(0);
            hub.live().heads.fill(0);
            ASSERT_EQ(connect(), TolvaneSync::CONNECT_OK);
            int error = 0;
            ASSERT_TRUE(sync->download(error, 255)) << c.code << " " << error;
        }
        hub.addFault({FakeHub::Fault::Error, c.command, -1, 0, c.skip});
        Signals sig(*sync);
        bracket([&] {
            c.edit(s());
            s().onPipeChange(5, pipe_t{}, transpose(1)); // queued behind: dropped
        });
        // Two layers report in turn: the session first signals its loss and the refused command,
        // then the synchronizer adds its own code and the status again.
        EXPECT_EQ(sig.events, std::vector<std::string>(
                                  {"status 0", "error " + std::to_string(c.command) + ",0,0",
                                   "error " + std::to_string(c.code) + ",0,0", "status 0"}))
            << c.code;
        EXPECT_TRUE(s().queue().empty());
        hub.clearFaults();
    }
}

TEST(ForegroundScope, ResumeIntervalIsWhatWasLeftClampedTo1To30)
{
    // The arguments are the timer's interval and the time already passed. 150 - 40 = 110 is cut to
    // 30, 10 - 40 = -30 is raised to 1, and 35 - 10 = 25 lies in range and is kept.
    EXPECT_EQ(TolvaneSync::ScopedForegroundSync::resumeInterval(150, 40), 30);
    EXPECT_EQ(TolvaneSync::ScopedForegroundSync::resumeInterval(10, 40), 1);
    EXPECT_EQ(TolvaneSync::ScopedForegroundSync::resumeInterval(35, 10), 25);
}

TEST_F(Streaming, MonitorResumesAfterTheRunOnlyWhenItWasRunning)
{
    ASSERT_TRUE(sync->isMonitorActive());
    bracket([] {});
    EXPECT_TRUE(sync->isMonitorActive());
    // A run stops the monitor and restarts it with the clamped remainder, so its next pass is at
    // most 30 ms away.
    EXPECT_LE(sync->monitorInterval(), 30);
    sync->pauseMonitor();
    bracket([] {});
    EXPECT_FALSE(sync->isMonitorActive());
}

// Random edits through the builder and the mapping table of a store bound
// to the session; the fake hub must hold the same bytes after each bracket.
TEST_F(Streaming, FakeHubMirrorsRandomBuilderEdits)
{
    LocalPreset local;
    // The upload skips free entries, so the hub's own ones have to be set beforehand. This lets
    // mirrors() compare every entry from 1 on, used or not.
    for (auto& m : hub.live().mappings)
        m = mappingWire(
            ParamMapping::fromU64(PARAM_MAPPING_UNMAPPED)); // both start with unmapped entries
    int error = 0;
    ASSERT_TRUE(sync->upload(local.pipes, local.mappings, error));
    hub.setStrictSessions(true); // writes only inside the edit session
    // From here on the store reports its changes to the session, so edits through the builder or
    // the mapping table are streamed.
    local.bind(*sync);
    Signals sig(*sync);

    auto mirrors = [&](int step) {
        const FakeHub::Preset& p = hub.live();
        for (unsigned i = 0; i < LocalPreset::PIPES; ++i)
            ASSERT_EQ(std::memcmp(p.pipes[i].data(), local.pipeData[i].data, 12), 0)
                << "step " << step << " pipe " << i;
        for (unsigned h = 0; h < MIDI_PIPE_HEADS; ++h)
            ASSERT_EQ(p.heads[h], local.pipes.getPipeline(uint8_t(h)))
                << "step " << step << " head " << h;
        for (unsigned t = 0; t < MIDI_MAPPING_LISTS; ++t)
            ASSERT_EQ(p.table[t], local.table[t]) << "step " << step << " list " << t;
        for (unsigned i = 1; i < LocalPreset::MAPPINGS; ++i)
            ASSERT_EQ(p.mappings[i], mappingWire(local.mappingData[i]))
                << "step " << step << " mapping " << i;
    };
    // Collects the non-empty pipes accepted by `want`. Slot 0 is left out because index 0 means
    // "no pipe".
    auto used = [&](bool (*want)(const pipe_t&)) {
        std::vector<uint8_t> out;
        for (unsigned i = 1; i < LocalPreset::PIPES; ++i)
            if (!local.pipeData[i].isEmpty() && want(local.pipeData[i]))
                out.push_back(uint8_t(i));
        return out;
    };
    // Finds the pipe whose link leads to `index`, or 0 when none does. Links run in one direction
    // only, so this takes a search.
    auto leftOf = [&](uint8_t index) {
        for (unsigned i = 1; i < LocalPreset::PIPES; ++i)
            if (!local.pipeData[i].isEmpty() && local.pipeData[i].getNext() == index)
                return uint8_t(i);
        return uint8_t(0);
    };

    // The fixed seed makes a failing step come up again at the same place on the next run.
    std::mt19937 rng(1234);
    // `v` must not be empty, as the remainder by a size of 0 is undefined. Every use below is
    // therefore behind a check.
    auto pick = [&](const std::vector<uint8_t>& v) { return v[rng() % v.size()]; };
    int edits = 0;
    for (int step = 0; step < 400; ++step) {
        const unsigned op = rng() % 8;
        const bool mappingOnly =
            op >= 5 && rng() % 2; // the table's own bracket, outside the store's
        if (!mappingOnly)
            local.pipes.beginChanges();
        const auto nonOutputs = used([](const pipe_t& p) { return p.getType() != PIPE_OUTPUT; });
        const auto modifiers = used([](const pipe_t& p) { return p.getType() == PIPE_TRANSPOSE; });
        const auto all = used([](const pipe_t&) { return true; });
        switch (op) {
        case 0:
            if (local.builder.getUnusedPipeCount() > 4)
                edits += local.builder.addInput(uint8_t(rng() % 16)) != 0;
            break;
        case 1:
        case 2:
            if (!nonOutputs.empty() && local.builder.getUnusedPipeCount() > 2)
                edits +=
                    local.builder.insertNewPipe(pick(nonOutputs), transpose(int8_t(rng() % 24)))
                    != 0;
            break;
        case 3:
            if (!all.empty()) {
                const uint8_t i = pick(all);
                // removePipe() needs the pipe on the left to close the gap. An event source starts
                // its pipeline and has none, so 0 is passed.
                edits +=
                    local.builder.removePipe(local.pipeData[i].isEventSource() ? 0 : leftOf(i), i);
            }
            break;
        case 4:
            if (!modifiers.empty()) {
                local.builder.setPipeParam(pick(modifiers), ParamIndex(1), rng() % 48, nullptr,
                                           nullptr);
                ++edits;
            }
            break;
        case 5:
        case 6:
            if (!modifiers.empty()) {
                unsigned short prev = 0;
                edits += local.mappings.map(prev, pick(modifiers), uint8_t(rng() % 128),
                                            uint8_t(rng() % 16), uint8_t(rng() % 16), ParamIndex(1),
                                            PARAM_MODE_SCALE, PARAM_TRIGGER_CC, false)
                         != 0;
            }
            break;
        case 7: {
            std::vector<uint8_t> lists;
            // A table entry of 0 marks an empty list, so only lists with at least one mapping are
            // collected. The first entry of the picked list is the one removed.
            for (unsigned t = 0; t < MIDI_MAPPING_LISTS; ++t)
                if (local.table[t])
                    lists.push_back(uint8_t(t));
            if (!lists.empty()) {
                const uint8_t t = pick(lists);
                local.mappings.unmapParam(t, local.table[t]);
                ++edits;
            }
            break;
        }
        }
        if (!mappingOnly)
            local.pipes.endChanges();
        // Must follow endChanges(): until the outer bracket closes, the edits are only queued and
        // the hub still holds the previous state.
        mirrors(step);
        ASSERT_EQ(sync->getStatus(), TolvaneSync::STATUS_IN_SYNC) << step;
    }
    // Steps that find nothing to edit are allowed, so this makes sure that well over half of the
    // 400 did change something.
    EXPECT_GT(edits, 250);
    EXPECT_GT(local.pipes.calcUsedCount(), 5u);
    EXPECT_GT(local.mappings.calcUsedCount(), 5u);
    EXPECT_EQ(sig.count("error"), 0);
}
