// Firmware in update mode: the file check, erase, flash and restart.
#include "firmware_file.h"
#include "hub_session.h"

#include "device/session/FirmwareCheck.h"

using namespace sessiontest;
using firmwaretest::pattern;
using firmwaretest::zfw;

namespace {

// Runs the session's firmware check, erase, flash and restart against a fake hub and compares both
// ends: what the hub received and stored, and the status, stage and progress the session reports.
// Tests in update mode call connectWith first, which sets the flash layout before connecting and
// skips the log, so a later log starts with the test's own messages. Fault rules on the hub then
// drop, delay or refuse chosen commands to force retries, reconnects and early ends. Progress and
// maximum values pile up in two vectors, so a test that compares progress twice clears it in
// between.
class Firmware : public SessionTest
{
public:
    Firmware() : SessionTest(FakeHub::Profile::bootloaderMode()) {}
    void SetUp() override
    {
        QObject::connect(sync.get(), &TolvaneSync::progressChanged, &context,
                         [this](int p) { progress.push_back(p); });
        QObject::connect(sync.get(), &TolvaneSync::maximumChanged, &context,
                         [this](int m) { maximum.push_back(m); });
    }
    // Sets the hub's page size and chunk size, then connects in update mode.
    void connectWith(uint32_t pageSize, uint32_t chunkSize, uint32_t pages = 120)
    {
        // The layout has to be in place before connect, because flashFirmware refuses a bad layout
        // without asking the hub for anything more.
        hub.setValue(14, pageSize);
        hub.setValue(15, pages);
        hub.setValue(41, chunkSize);
        ASSERT_EQ(connect(TolvaneSync::PURPOSE_FIRMWARE_UPDATE), TolvaneSync::CONNECT_OK);
        ASSERT_EQ(sync->getStatus(), TolvaneSync::STATUS_BOOTLOADER);
        skipLog();
    }
    bool flash(const Bytes& file) { return sync->flashFirmware(file.data(), file.size()); }
    // Counts the reads of one property from request number from onward. A read has 3 as its first
    // byte and the property id in the two bytes at offset 2.
    int countGets(uint16_t id, size_t from) const
    {
        int n = 0;
        for (size_t i = from; i < hub.requests().size(); ++i)
            n += hub.requests()[i][0] == 3 && get16(&hub.requests()[i][2]) == id;
        return n;
    }
    std::vector<int> progress, maximum;
};

} // namespace

TEST(FirmwareCheck, CompatibilityTexts)
{
    struct Row
    {
        const char* name;
        Bytes file;
        const char* message;
        unsigned long headerSize;
    };
    // The images here are tiny because only the header decides the outcome.
    const Bytes sig = pattern(8, 1), image = pattern(64, 2);
    Bytes garbage = zfw(sig, image);
    // Spoiling just the first byte leaves the rest of the file valid, so the refusal comes from
    // the file's opening mark.
    garbage[0] = 'X';
    // The required editor version holds one byte per part: 0x011101 is 1, 0x11 = 17 and 1, hence
    // 1.17.1 in the message. The row with 0x011100 is one step lower and still accepted, so the
    // two rows pin the limit and have to move with the editor's version.
    const Row rows[] = {
        {"not a firmware file", garbage, "Invalid or unsupported firmware file.", 20},
        {"another device", zfw(sig, image, 2), "This firmware is for a different device.", 20},
        {"requires this editor", zfw(sig, image, 1, 0x011100), "", 20},
        {"requires a newer editor", zfw(sig, image, 1, 0x011101),
         "This firmware requires Tolvane Editor 1.17.1 or newer.", 20},
        {"version 1 header", zfw(sig, image, 1, 0, 1), "", 16},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        midilib::fw_header_v2_t header{};
        unsigned long size = 0;
        EXPECT_EQ(parseCompatibleTolvaneFirmware(row.file.data(), row.file.size(), header, size),
                  row.message);
        // An empty message means the file is accepted, and only then is the header size compared:
        // 20 bytes by default, 16 for a version 1 header.
        if (!*row.message) {
            EXPECT_EQ(size, row.headerSize);
        }
    }
}

TEST_F(Firmware, ImageIsPaddedToPagesAndSentInChunks)
{
    connectWith(1024, 256);
    const Bytes signature = pattern(300, 3), image = pattern(5000, 4);
    ASSERT_TRUE(flash(zfw(signature, image)));
    // 5000 bytes need five pages of 1024, so 5120 bytes are written and the last 120 are 0xFF.
    EXPECT_EQ(hub.firmwareLength(), 5120u);
    // One step more than the five pages.
    EXPECT_EQ(maximum, std::vector<int>({6}));
    EXPECT_EQ(progress, std::vector<int>({1, 2, 3, 4, 5, 6}));
    Bytes expected = image;
    expected.resize(5120, 0xFF);
    EXPECT_EQ(hub.firmwareImage(), expected);
    EXPECT_EQ(hub.signature(), signature);

    const auto l = log();
    // Two signature chunks, then chunks 0 to 3 of each of the five pages.
    std::vector<std::string> indices;
    // Property 16 is the chunk index. The prefix is seven characters long, so substr(7) leaves the
    // bare number.
    for (const auto& s : l)
        if (s.rfind("set 16=", 0) == 0)
            indices.push_back(s.substr(7));
    // The index starts again at 0 for each page, so it is an offset within the page and not within
    // the image.
    std::vector<std::string> want = {"0", "1"};
    for (int p = 0; p < 5; ++p)
        for (const char* c : {"0", "1", "2", "3"})
            want.push_back(c);
    EXPECT_EQ(indices, want);
    std::vector<Bytes> chunks;
    // Command 28 carries chunk data, with the payload starting at offset 6.
    for (const Bytes& m : hub.requests())
        if (m[0] == 28)
            chunks.push_back(Bytes(m.begin() + 6, m.end()));
    // Two signature chunks and 5 x 4 page chunks. This must stop the test on failure, since
    // chunks[1] is read next.
    ASSERT_EQ(chunks.size(), 22u);
    EXPECT_EQ(chunks[1].size(), 256u);
    // The 300-byte signature leaves 300 - 256 = 44 bytes for its second chunk; the other 212 are
    // filled with 0xFF so that the chunk goes out at full size.
    EXPECT_TRUE(std::equal(signature.begin() + 256, signature.end(), chunks[1].begin()));
    EXPECT_TRUE(
        std::all_of(chunks[1].begin() + 44, chunks[1].end(), [](uint8_t b) { return b == 0xFF; }));
    EXPECT_TRUE(contains(l, "set 18=2") && contains(l, "set 18=0"));
    // Restarted into the new firmware, without waiting for an answer.
    EXPECT_EQ(sync->getStatus(), TolvaneSync::STATUS_NOT_CONNECTED);
    EXPECT_TRUE(hub.rebootPending());
    EXPECT_EQ(sync->getFirmwareStage(), TolvaneSync::FW_RESTART);
    EXPECT_FALSE(sync->isUpgradingFirmware());
}

TEST_F(Firmware, ImpossibleLayoutsAreRefusedBeforeAnythingIsSent)
{
    struct Row
    {
        const char* name;
        uint32_t pageSize, chunk, pages;
    };
    // Each row is built around one rule, using a 5000-byte image. A chunk of 640 divides the
    // padded image (5120 / 640 = 8) but not the page of 1024, so only the page rule catches it. A
    // chunk of 2048 divides both the 4096 page and the 8192 padded image, so only the size limit
    // does. With 5 pages reported, an image of exactly 5 pages is already too large.
    const Row rows[] = {
        {"page size 0", 0, 256, 120},
        {"chunk size 0", 1024, 0, 120},
        {"chunk not dividing the padded image", 1024, 384, 120},
        {"chunk not dividing the page", 1024, 640, 120},
        {"chunk above the signature buffer", 4096, 2048, 120},
        {"as many pages as the flash holds", 1024, 256, 5},
    };
    const Bytes file = zfw(pattern(300, 3), pattern(5000, 4));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        connectWith(row.pageSize, row.chunk, row.pages);
        const size_t before = hub.requests().size();
        EXPECT_FALSE(flash(file));
        // Raw requests are counted, so even a read would show. The refusal must rest on the layout
        // the session learned when connecting.
        EXPECT_EQ(hub.requests().size(), before);
        EXPECT_EQ(sync->getStatus(), TolvaneSync::STATUS_BOOTLOADER);
        EXPECT_EQ(sync->getFirmwareStage(), 0);
        EXPECT_FALSE(sync->isUpgradingFirmware());
    }
    // With a good layout the file itself has to cause the refusal: first one for another device,
    // then one cut to 10 bytes, shorter than either header.
    connectWith(1024, 256);
    EXPECT_FALSE(flash(zfw(pattern(8, 1), pattern(64, 2), 2)));
    Bytes cut = file;
    cut.resize(10);
    EXPECT_FALSE(flash(cut));
    EXPECT_TRUE(log().empty());
}

TEST_F(Firmware, EraseWaitsInRoundsAndReportsThem)
{
    connectWith(1024, 256);
    ASSERT_TRUE(sync->eraseFirmware());
    // The maximum is the number of waiting rounds, 20, and is announced even if the hub answers at
    // once and no round is reported.
    EXPECT_EQ(maximum, std::vector<int>({20}));
    EXPECT_TRUE(progress.empty());
    EXPECT_EQ(log(), std::vector<std::string>({"set 18=1", "cmd 15", "set 18=0"}));

    progress.clear();
    // The fields are the fault, the command, how many times it applies and the delay in ms. An
    // answer 1300 ms late arrives after two reported rounds.
    hub.addFault({FakeHub::Fault::Delay, 15, 1, 1300});
    ASSERT_TRUE(sync->eraseFirmware());
    EXPECT_EQ(progress, std::vector<int>({1, 2}));
    // Still one erase per call: waiting through the rounds did not send the command again.
    EXPECT_EQ(hub.erases(), 2);

    progress.clear();
    hub.addFault({FakeHub::Fault::Drop, 15});
    EXPECT_FALSE(sync->eraseFirmware());
    std::vector<int> rounds(20);
    for (int i = 0; i < 20; ++i)
        rounds[size_t(i)] = i + 1;
    EXPECT_EQ(progress, rounds);
    // An erase that is never answered fails but keeps the session, with the ping timer running and
    // the monitor stopped.
    EXPECT_EQ(sync->getStatus(), TolvaneSync::STATUS_BOOTLOADER);
    EXPECT_TRUE(sync->isPingActive());
    EXPECT_FALSE(sync->isMonitorActive());
}

TEST_F(Firmware, EraseOutsideUpdateModeSendsNothing)
{
    // Replaces the fixture's update-mode profile before connecting, so this is an ordinary
    // session.
    hub.setProfile(profile(1, 17, 0));
    ASSERT_EQ(connect(), TolvaneSync::CONNECT_OK);
    skipLog();
    EXPECT_FALSE(sync->eraseFirmware());
    EXPECT_FALSE(flash(zfw(pattern(300, 3), pattern(5000, 4))));
    EXPECT_TRUE(log().empty());
}

TEST_F(Firmware, PageFailuresRetryAndReconnectFourTimes)
{
    connectWith(1024, 256);
    const Bytes image = pattern(3000, 9);
    // Page 1's write goes unanswered three times: one reconnect, then it is written.
    hub.addFault({FakeHub::Fault::Drop, 16, 3, 0, 1});
    size_t from = hub.requests().size();
    ASSERT_TRUE(flash(zfw(pattern(40, 1), image)));
    // Each reconnect reads property 3 once, so these reads count the reconnects.
    EXPECT_EQ(countGets(3, from), 1);
    Bytes expected = image;
    expected.resize(3072, 0xFF);
    EXPECT_EQ(hub.firmwareImage(), expected);
    EXPECT_TRUE(errors.empty());

    // A hub that refuses every page write: four reconnects, then the flash
    // fails with the refused command as its deferred code.
    hub.completeReboot();
    hub.setProfile(FakeHub::Profile::bootloaderMode());
    hub.detach();
    hub.attach(api);
    connectWith(1024, 256);
    hub.addFault({FakeHub::Fault::Error, 16, -1});
    // Taken again after connectWith, so that its own connect is not counted as a reconnect.
    from = hub.requests().size();
    EXPECT_FALSE(flash(zfw(pattern(40, 1), image)));
    EXPECT_EQ(countGets(3, from), 4);
    EXPECT_EQ(sync->getFirmwareStage(), TolvaneSync::FW_PAGE_WRITE);
    EXPECT_EQ(sync->getDeferredError(), 16);
    EXPECT_EQ(sync->getStatus(), TolvaneSync::STATUS_NOT_CONNECTED);
    EXPECT_TRUE(errors.empty()); // held back during the upgrade
}

TEST_F(Firmware, HubVanishingAtEachStageEndsDisconnected)
{
    struct Row
    {
        const char* name;
        // The command byte of a message, not a property id. The two overlap: command 16 writes a
        // page, while property 16 is the chunk index.
        int command;
        // How many messages with this command pass before the hub vanishes. For page data that is
        // 3: the two chunks of the 300-byte signature and the first chunk of page 0.
        int skip;
        int stage;
    };
    const Row rows[] = {
        {"start", 14, 0, TolvaneSync::FW_START},
        {"signature index", 4, 1, TolvaneSync::FW_SIGNATURE_INDEX}, // after the LED value
        {"signature data", 28, 0, TolvaneSync::FW_SIGNATURE_DATA},
        {"signature write", 17, 0, TolvaneSync::FW_SIGNATURE_WRITE},
        // The chunk is tried again from its index, which then fails at once.
        {"page data", 28, 3, TolvaneSync::FW_PAGE_INDEX},
        {"page write", 16, 1, TolvaneSync::FW_PAGE_WRITE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The row before left the hub vanished and its session closed, so each row clears the
        // rules and attaches the hub afresh.
        hub.clearFaults();
        hub.setProfile(FakeHub::Profile::bootloaderMode());
        hub.detach();
        hub.attach(api);
        connectWith(1024, 256);
        hub.addFault({FakeHub::Fault::Vanish, row.command, 1, 0, row.skip});
        EXPECT_FALSE(flash(zfw(pattern(300, 3), pattern(3000, 4))));
        EXPECT_EQ(sync->getStatus(), TolvaneSync::STATUS_NOT_CONNECTED);
        // The stage is not reset when a flash fails, so it still names the step that was reached.
        EXPECT_EQ(sync->getFirmwareStage(), row.stage);
        EXPECT_FALSE(sync->isUpgradingFirmware());
        EXPECT_TRUE(errors.empty());
    }
}

TEST_F(Firmware, RebootSendsAndDisconnects)
{
    connectWith(1024, 256);
    EXPECT_TRUE(sync->reboot(HCR_APPLICATION));
    EXPECT_EQ(log(), std::vector<std::string>({"cmd 18"}));
    EXPECT_EQ(sync->getStatus(), TolvaneSync::STATUS_NOT_CONNECTED);
    EXPECT_FALSE(sync->reboot(HCR_BOOTLOADER)); // nothing to send it on
}

// Halted for the process's end while a page's request waits on a hub that
// has stopped answering: the flash gives up after that one wait, tries no
// more, and leaves the hub in its update mode; no erase or flash starts.
TEST_F(Firmware, AHaltDuringAWaitEndsTheFlashAfterThatWaitWithoutRetries)
{
    connectWith(1024, 256);
    // Zero means the halt has not happened yet. The hub has logged requests by then, so a recorded
    // count cannot be zero.
    size_t atHalt = 0;
    QObject::connect(sync.get(), &TolvaneSync::progressChanged, &context, [this, &atHalt](int p) {
        if (p != 3)
            return;
        // The two -1 fields match every command, any number of times; the when function decides
        // for each request whether the rule applies.
        FakeHub::FaultRule silent{FakeHub::Fault::Drop, -1, -1};
        silent.when = [this, &atHalt] {
            if (atHalt == 0) {
                // The request being judged is already in the list, so its index is atHalt - 1,
                // where the comparison below starts.
                atHalt = hub.requests().size();
                EXPECT_TRUE(sync->haltFirmwareChanges());
            }
            // Silence lasts only as long as the flash, so the connect at the end of the test is
            // answered again.
            return sync->isUpgradingFirmware();
        };
        hub.addFault(silent);
    });
    EXPECT_FALSE(flash(zfw(pattern(300, 3), pattern(5000, 4))));
    ASSERT_NE(atHalt, 0u);
    std::vector<std::string> after;
    for (size_t i = atHalt - 1; i < hub.requests().size(); ++i)
        after.push_back(describe(hub.requests()[i]));
    // The chunk index whose wait ran into the halt, and nothing after it:
    // no retry, no re-link, no restart.
    EXPECT_EQ(after, std::vector<std::string>({"set 16=0"}));
    EXPECT_EQ(hub.reboots(), 0);
    EXPECT_EQ(sync->getStatus(), TolvaneSync::STATUS_NOT_CONNECTED);
    EXPECT_FALSE(sync->haltFirmwareChanges()) << "nothing under way any more";
    ASSERT_EQ(connect(TolvaneSync::PURPOSE_FIRMWARE_UPDATE), TolvaneSync::CONNECT_OK);
    // The halt outlives the session: a new connection in update mode succeeds, but no erase is
    // sent.
    EXPECT_FALSE(sync->eraseFirmware());
    EXPECT_EQ(hub.erases(), 0);
}
