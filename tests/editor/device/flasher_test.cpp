// The firmware upgrade sequence against the fake hub, with an in-memory
// backup format and a temporary application data folder.
#include "firmware_file.h"
#include "hub_session.h"

#include "device/session/TolvaneFlasher.h"

#include "tests/support/qtcore/qt_print.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTextStream>

using namespace sessiontest;
using firmwaretest::pattern;
using firmwaretest::toQt;
using firmwaretest::zfw;

namespace {

// Keeps each record it writes and puts only its number into the device.
class MemoryHandler : public ITolvaneMemoryHandler
{
public:
    // The device receives the record's index, for example "0\n" for the first dump, so readDump
    // can look the same object up later. An invalid dump is refused before it is recorded.
    bool writeDump(QIODevice& device, const TolvaneDump& dump) const override
    {
        if (!dump.valid || failWrite || !device.isWritable())
            return false;
        records.push_back(dump);
        return device.write(QByteArray::number(int(records.size() - 1)) + "\n") > 0;
    }
    // Text that is not a number, an index outside the records and failRead all end in a
    // default-constructed dump, which is how a failed read is reported.
    TolvaneDump readDump(QIODevice& device) const override
    {
        bool ok = false;
        const int n = device.readLine().trimmed().toInt(&ok);
        return ok && n >= 0 && size_t(n) < records.size() && !failRead ? records[size_t(n)]
                                                                       : TolvaneDump();
    }
    // The import into the hub runs even when a mask is forced; forcedMask replaces only the
    // result, so a test can fake failed presets after a real restore.
    int doImportAll(const TolvaneDump& dump, TolvaneSync& sync) override
    {
        ++imports;
        std::set<uint8_t> presets, microtunings;
        const int mask = sync.importDump(presets, microtunings, dump);
        return forcedMask ? forcedMask : mask;
    }
    // Mutable because the interface declares writeDump const, yet the dump has to be kept for
    // readDump.
    mutable std::vector<TolvaneDump> records;
    bool failWrite = false;
    bool failRead = false;
    int forcedMask = 0;
    int imports = 0;
};

// Joins a fake hub session with a flasher and records what the flasher signals. Members are built
// in declaration order, so handler and device exist before the flasher that refers to them and
// outlive it.
class FlasherRig : public HubSession
{
public:
    explicit FlasherRig(Link link = DIRECT_LINK)
        : HubSession(profile(1, 17, 0), link), flasher(*sync, api, handler)
    {
        // The old value and whether it was set are kept apart, because qgetenv returns an empty
        // array both for an unset and for an empty variable.
        savedDataHome = qgetenv("XDG_DATA_HOME");
        hadDataHome = qEnvironmentVariableIsSet("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", dataHome.path().toUtf8());
        // Value 14 is the page size and value 41 the chunk size: 1024 bytes written in four chunks
        // of 256.
        hub.setValue(14, 1024);
        hub.setValue(41, 256);
        device.input = device.output = hub.port();
        flasher.setDevice(&device);
        flasher.setFwData(toQt(zfw(pattern(300, 3), image)));
        QObject::connect(&flasher, &TolvaneFlasher::statusTextChanged, &context,
                         [this](const QString& t) { texts.push_back(t); });
        QObject::connect(&flasher, &TolvaneFlasher::progressChanged, &context,
                         [this](int p) { progress.push_back(p); });
        QObject::connect(&flasher, &TolvaneFlasher::finished, &context, [this] { ++finished; });
    }
    // The environment belongs to the whole process, so the old state is put back; otherwise later
    // code would resolve its data folder inside a deleted temporary directory.
    ~FlasherRig()
    {
        if (hadDataHome)
            qputenv("XDG_DATA_HOME", savedDataHome);
        else
            qunsetenv("XDG_DATA_HOME");
    }

    // Searches the whole temporary data folder, so the tests do not depend on which subfolder the
    // flasher picks for its backups.
    QStringList backups() const
    {
        QStringList found;
        QDir root(dataHome.path());
        const QStringList all = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        // A std::function rather than auto, because the lambda has to call itself for the
        // subfolders.
        std::function<void(const QDir&)> walk = [&](const QDir& d) {
            for (const QString& f : d.entryList({"Tolvane Backup *.tvd"}, QDir::Files))
                found << d.filePath(f);
            for (const QString& sub : d.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
                walk(QDir(d.filePath(sub)));
        };
        walk(root);
        return found;
    }
    bool sawText(const QString& t) const
    {
        return std::find(texts.begin(), texts.end(), t) != texts.end();
    }
    // A stored preset with pipes, mappings and a description on the hub.
    FakeHub::Preset fillPreset(int n)
    {
        // The description is 'P' and a digit, so n must stay within 0 to 9. The preset is returned
        // by value: callers keep a snapshot that later changes on the hub do not touch.
        fill(local);
        putOnHub(local, hub.preset(n));
        hub.preset(n).stored = true;
        hub.preset(n).description = {'P', uint8_t('0' + n)};
        return hub.preset(n);
    }

    QByteArray savedDataHome;
    bool hadDataHome = false;
    QTemporaryDir dataHome;
    // 5000 bytes fill four pages of 1024 and 904 bytes of a fifth, so the run also covers a partly
    // filled last page.
    Bytes image = pattern(5000, 4);
    MemoryHandler handler;
    LocalPreset local;
    TolvaneFinder::Tolvane device;
    TolvaneFlasher flasher;
    std::vector<QString> texts;
    std::vector<int> progress;
    int finished = 0;
};

class Flasher : public ::testing::Test, public FlasherRig
{
};

// The upgrade on the product's link: the reader thread, the system clock and
// the session's timers.
class FlasherOnProductLink : public ::testing::Test, public FlasherRig
{
public:
    FlasherOnProductLink() : FlasherRig(PRODUCT_LINK) {}
};

} // namespace

TEST_F(Flasher, FullRunBacksUpFlashesAndRestores)
{
    LocalPreset local;
    fill(local);
    putOnHub(local, hub.preset(2));
    hub.preset(2).stored = true;
    hub.preset(2).description = {'D', '2'};
    hub.setName("Stage left");
    hub.setValue(22, 3);
    // A copy, taken before the restart that empties the hub. Whatever matches it afterwards can
    // only have come back through the import.
    const FakeHub::Preset before = hub.preset(2);
    hub.setRebootKnobs({0, false, -1, -1, true}); // the new firmware starts with an empty memory

    flasher.flash();
    EXPECT_EQ(flasher.getLastError(), 0);
    EXPECT_EQ(flasher.getLastErrorText(), "Success!");
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(backups().size(), 1);
    EXPECT_TRUE(flasher.backupPath().startsWith(dataHome.path()));
    EXPECT_EQ(handler.records.size(), 2u); // the file, then the in-memory format pass
    EXPECT_EQ(handler.imports, 1);

    // The last page is padded with 0xFF: five pages are 5120 bytes, so 120 bytes follow the 5000
    // of the image.
    Bytes flashed = image;
    flashed.resize(5120, 0xFF);
    EXPECT_EQ(hub.firmwareImage(), flashed);
    EXPECT_EQ(hub.erases(), 1);
    // One restart enters the bootloader, the other starts the newly flashed firmware.
    EXPECT_EQ(hub.reboots(), 2);
    EXPECT_TRUE(sync->isFwConnected());
    EXPECT_EQ(hub.preset(2).pipes, before.pipes);
    EXPECT_EQ(hub.preset(2).mappings, before.mappings);
    EXPECT_EQ(hub.preset(2).description, before.description);
    EXPECT_EQ(hub.value(22), 3u);
    EXPECT_EQ(sync->getTolvaneName(), "Stage left");
    for (const char* t :
         {"Connecting to Tolvane...", "Making a backup of Tolvane's memory contents...",
          "Rebooting to bootloader...", "Erasing firmware...", "Flashing firmware...",
          "Restarting to newly flashed firmware...", "Importing saved memory contents..."})
        EXPECT_TRUE(sawText(t)) << t;
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100);
    EXPECT_TRUE(errors.empty());
}

TEST_F(Flasher, ProgressSplitsEraseAndFlash)
{
    // Exactly ten pages, so each page write is one full step and no padding is involved.
    image = pattern(10 * 1024, 5);
    flasher.setFwData(toQt(zfw(pattern(16, 3), image)));
    hub.addFault({FakeHub::Fault::Delay, 15, 1, 1300}); // two erase rounds without an answer
    flasher.flash();
    ASSERT_EQ(flasher.getLastError(), 0);
    // 2 of 40 after the erase, then 11 flash steps: 1 signature and 10 pages.
    const std::vector<int> expected = {0,   25,  50,  136, 222, 309,  395, 481,
                                       568, 654, 740, 827, 913, 1000, 99,  100};
    // The erase rounds give 1000 * 1 / 40 = 25 and 1000 * 2 / 40 = 50. The other 950 are spread
    // over 11 steps and rounded down: 50 + 950 / 11 = 136, then 222, up to 1000. The closing 99
    // and 100 follow once flashing is done.
    EXPECT_EQ(progress, expected);
}

TEST_F(Flasher, FailuresEndWithTheirCodeAndText)
{
    struct Row
    {
        const char* name;
        std::function<void(FlasherRig&)> arrange;
        // Some codes carry a detail in the second byte. A forced import mask of 8 comes back as
        // 0x80C, which is 8 << 8 plus 12, and a failed connection puts the session's own code
        // there with a low byte of 0.
        int code;
        // Left empty when the text is not compared here, as for the backup error, whose text
        // contains a path that differs from run to run.
        QString text;
        int reboots; // restarts the hub saw
    };
    // The faults name protocol commands by number: 1 is connect, 15 erases the firmware and 16
    // writes a page. The rows follow the order of the upgrade, so each one shows how far the run
    // got before it stopped.
    const Row rows[] = {
        {"file for another device",
         [](FlasherRig& f) { f.flasher.setFwData(toQt(zfw(pattern(8, 1), pattern(64, 2), 2))); },
         -1, "This firmware is for a different device.", 0},
        {"port that does not open", [](FlasherRig& f) { f.api.setFailOpen(f.hub.handle(), true); },
         -1, "Couldn't open Tolvane's serial port!", 0},
        {"hub that does not answer",
         [](FlasherRig& f) {
             f.hub.addFault({FakeHub::Fault::Drop, 1, -1});
         },
         TolvaneSync::CONNECT_FAILED << 8, "Couldn't connect to Tolvane!", 0},
        {"backup that cannot be written", [](FlasherRig& f) { f.handler.failWrite = true; }, 2, "",
         0},
        {"backup that does not read back", [](FlasherRig& f) { f.handler.failRead = true; }, 14,
         "Failed upgrading preset format!", 0},
        {"hub that never comes back",
         [](FlasherRig& f) {
             f.hub.setRebootKnobs({0, true});
         },
         4, "Failed locating the Tolvane in bootloader mode!", 1},
        {"hub back in application mode",
         [](FlasherRig& f) {
             f.hub.setRebootKnobs({0, false, 2});
         },
         4, "Failed locating the Tolvane in bootloader mode!", 1},
        {"hub of another model",
         [](FlasherRig& f) {
             f.hub.setRebootKnobs({0, false, -1, 3});
         },
         4, "Failed locating the Tolvane in bootloader mode!", 1},
        {"erase without an answer",
         [](FlasherRig& f) {
             f.hub.addFault({FakeHub::Fault::Drop, 15});
         },
         7, "Failed erasing the firmware before flashing new version!", 1},
        {"page writes refused",
         [](FlasherRig& f) {
             f.hub.addFault({FakeHub::Fault::Error, 16, -1});
         },
         8, "Failed flashing the firmware (stage 7, error 16)", 1},
        {"import with failed presets", [](FlasherRig& f) { f.handler.forcedMask = 8; }, 0x80C,
         "There were issues importing the backed up memory contents, error mask: 8", 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row needs an untouched hub, so it gets its own rig beside the fixture's. The inner
        // rig saves the fixture's data folder and puts it back when the row ends.
        FlasherRig f;
        row.arrange(f);
        f.flasher.flash();
        EXPECT_EQ(f.flasher.getLastError(), row.code);
        if (!row.text.isEmpty()) {
            EXPECT_EQ(f.flasher.getLastErrorText(), row.text);
        }
        EXPECT_NE(f.flasher.getLastError(), 0);
        // Command 18 is the restart request. A failed erase or page write leaves the count at 1,
        // so the flasher does not start a half-written firmware; the import row is the one that
        // reaches the second restart.
        EXPECT_EQ(f.requestsOf(18, 0), row.reboots);
        EXPECT_EQ(f.finished, 1);
        if (row.reboots == 0) {
            EXPECT_EQ(f.hub.erases(), 0);
        }
    }
}

TEST_F(Flasher, BackupThatCannotBeWrittenIsRemovedAndNothingIsErased)
{
    handler.failWrite = true;
    flasher.flash();
    EXPECT_EQ(flasher.getLastError(), 2);
    // The path stays available from the flasher after the file is gone, so the message can still
    // name it.
    EXPECT_EQ(flasher.getLastErrorText(), QString("Failed exporting backup to %1!")
                                              .arg(QDir::toNativeSeparators(flasher.backupPath())));
    EXPECT_TRUE(backups().isEmpty());
    EXPECT_EQ(requestsOf(18, 0), 0);
    EXPECT_EQ(hub.erases(), 0);
}

TEST_F(Flasher, SearchCountsTheSecondsOnTheSessionClock)
{
    hub.setRebootKnobs({0, true});
    // Time is read from the session's clock in milliseconds, and peek lets the test measure the
    // search by it.
    const uint64_t start = clock.peek();
    flasher.flash();
    EXPECT_EQ(flasher.getLastError(), 4);
    // The search must last its full 60 seconds. The texts run from 1s to 59s, so neither 0s nor
    // 60s is shown.
    EXPECT_GE(clock.peek() - start, 60000u);
    std::vector<QString> seconds;
    for (const QString& t : texts)
        if (t.startsWith("Looking for Tolvane"))
            seconds.push_back(t);
    ASSERT_FALSE(seconds.empty());
    EXPECT_EQ(seconds.front(), "Looking for Tolvane in bootloader mode... 1s / 60s");
    EXPECT_EQ(seconds.back(), "Looking for Tolvane in bootloader mode... 59s / 60s");
    EXPECT_EQ(backups().size(), 1); // the backup stays on disk
}

TEST_F(Flasher, HubComingBackLateIsFoundWithinTheMinute)
{
    // The hub stays away for 20000 ms. The test demands the 19s text and forbids the 21s one, and
    // leaves open whether 20s still appears at the boundary.
    hub.setRebootKnobs({20000});
    flasher.flash();
    EXPECT_EQ(flasher.getLastError(), 0);
    EXPECT_TRUE(sawText("Looking for Tolvane in bootloader mode... 19s / 60s"));
    EXPECT_FALSE(sawText("Looking for Tolvane in bootloader mode... 21s / 60s"));
}

// The hub's page size, page count and chunk size are known once it is
// connected in update mode: an image that does not fit is refused there,
// before anything is erased.
TEST(FlasherOnTheProductLink, ImageThatDoesNotFitIsRefusedBeforeTheErase)
{
    struct Row
    {
        const char* name;
        uint32_t pages;
        uint32_t chunk;
    };
    // The first row needs five 1024-byte pages for 5000 bytes but has four. The second has pages
    // enough, but 1024 / 384 leaves a remainder of 256, so a page cannot be sent in whole chunks.
    for (const Row& row : {Row{"five pages on a four-page hub", 4, 256},
                           Row{"chunk that does not divide the page", 120, 384}}) {
        SCOPED_TRACE(row.name);
        FlasherRig f(HubSession::PRODUCT_LINK);
        const FakeHub::Preset before = f.fillPreset(3);
        // These replace values the rig's constructor may have set, so they must come after it and
        // before flash.
        f.hub.setValue(15, row.pages);
        f.hub.setValue(41, row.chunk);
        f.flasher.flash();
        EXPECT_EQ(f.flasher.getLastError(), TolvaneFlasher::ERROR_FLASH);
        // Stage 0 with error -1 marks a refusal ahead of the flashing commands; neither the start
        // request nor the erase goes out.
        EXPECT_EQ(f.flasher.getLastErrorText(), "Failed flashing the firmware (stage 0, error -1)");
        EXPECT_EQ(f.hub.erases(), 0);
        EXPECT_EQ(f.requestsOf(HubCom::CMD_ERASE_FIRMWARE, 0), 0);
        EXPECT_EQ(f.requestsOf(HubCom::CMD_START_FIRMWARE_UPGRADE, 0), 0);
        EXPECT_EQ(f.hub.preset(3).pipes, before.pipes);
        EXPECT_TRUE(f.hub.preset(3).stored);
        // The backup is made before the restart into update mode, so it already exists when the
        // image is refused.
        EXPECT_EQ(f.backups().size(), 1);
        EXPECT_EQ(f.finished, 1);
    }
}

// A hub that falls silent during the backup: the record holds only part of
// its memory, so it is not kept as a backup and the hub is not restarted.
TEST_F(FlasherOnProductLink, HubFallingSilentDuringTheBackupIsNeitherBackedUpNorRestarted)
{
    const FakeHub::Preset before = fillPreset(2);
    hub.addFault({FakeHub::Fault::Drop, HubCom::CMD_GET_PIPE, -1, 0, 30});
    flasher.flash();
    EXPECT_EQ(flasher.getLastError(), TolvaneFlasher::ERROR_BACKUP_WRITE);
    EXPECT_EQ(flasher.getLastErrorText(), QString("Failed exporting backup to %1!")
                                              .arg(QDir::toNativeSeparators(flasher.backupPath())));
    EXPECT_TRUE(backups().isEmpty());
    // MemoryHandler records any valid dump while failWrite is off, so an empty list shows that no
    // valid dump was ever handed to it.
    EXPECT_TRUE(handler.records.empty());
    EXPECT_EQ(requestsOf(HubCom::CMD_REBOOT, 0), 0);
    EXPECT_EQ(hub.erases(), 0);
    EXPECT_EQ(hub.preset(2).pipes, before.pipes);
    // The lost connection is reported once, not again for each request that goes unanswered.
    EXPECT_EQ(errors, std::vector<int>({-1}));
    EXPECT_EQ(finished, 1);
}

// A hub that still answers in its old mode for a while after each restart
// request is waited for until it shows up in the mode asked for; the upgrade
// then ends with the new firmware and the memory restored.
TEST_F(FlasherOnProductLink, SlowRestartsAreWaitedForAndTheMemoryIsRestored)
{
    const FakeHub::Preset before = fillPreset(4);
    hub.setName("Slow hub");
    // These are the full run's knobs plus a sixth value, 200, which keeps the hub answering in its
    // old mode for a time. Taking such an answer for the restarted hub would send the next step to
    // the wrong mode.
    hub.setRebootKnobs({0, false, -1, -1, true, 200});
    flasher.flash();
    EXPECT_EQ(flasher.getLastError(), TolvaneFlasher::SUCCESS)
        << flasher.getLastErrorText().toStdString();
    EXPECT_EQ(hub.reboots(), 2);
    EXPECT_EQ(hub.erases(), 1);
    Bytes flashed = image;
    flashed.resize(5120, 0xFF);
    EXPECT_EQ(hub.firmwareImage(), flashed);
    EXPECT_TRUE(hub.preset(4).stored);
    EXPECT_EQ(hub.preset(4).pipes, before.pipes);
    EXPECT_EQ(hub.preset(4).mappings, before.mappings);
    // The memory was emptied by the new firmware, so the parameter table has to be restored too,
    // along with pipes and mappings.
    EXPECT_EQ(hub.preset(4).table, before.table);
    EXPECT_EQ(hub.preset(4).description, before.description);
    EXPECT_EQ(sync->getTolvaneName(), "Slow hub");
    EXPECT_TRUE(errors.empty());
}
