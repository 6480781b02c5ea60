// The firmware flows over a host that is not the window: the file prompt,
// the file access, the boxes and the store prompt all come through the host,
// and the flows count themselves while they erase and write.

#include "DocumentTestSupport.h"

#include "app/FirmwareUpgradeFlows.h"
#include "app/IFirmwareFlowsHost.h"
#include "app/TolvaneMemoryHandler.h"
#include "online/EditorTelemetry.h"

#include "../device/firmware_file.h"
#include "../device/hub_session.h"

#include <QBuffer>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

using namespace sessiontest;

namespace {

// One file's bytes under one path; any other path does not open.
class OneFile : public PresetFiles
{
public:
    std::unique_ptr<QIODevice> openForReading(const QString& path) override
    {
        // Noted before the comparison, so paths that fail to open are listed too.
        opened << path;
        if (path != name)
            return nullptr;
        // Each open gets a fresh buffer over the same bytes, so the file can be read more than
        // once.
        auto buffer = std::make_unique<QBuffer>();
        buffer->setData(bytes);
        buffer->open(QIODevice::ReadOnly);
        return buffer;
    }

    QString name;
    QByteArray bytes;
    QStringList opened;
};

// Stands in for the window: it hands out scripted boxes and in-memory files, and counts how often
// the flows ask about unsaved work. The answer is no unless a test sets letGo.
class FakeHost : public IFirmwareFlowsHost
{
public:
    explicit FakeHost(ICommAPI& api) : api(api) {}
    QWidget* mainWidget() override { return &window; }
    EditorDialogs& dialogs() override { return boxes; }
    PresetFiles& presetFiles() override { return files; }
    ICommAPI& commApi() override { return api; }
    bool letUnsavedWorkGoForFirmware() override
    {
        ++storePrompts;
        return letGo;
    }

    ICommAPI& api;
    QWidget window;
    ScriptedDialogs boxes;
    OneFile files;
    int storePrompts = 0;
    bool letGo = false;
};

// Adds nothing to its base; it fills the flows' constructor argument, and the tests don't look
// into it.
struct Memory : TolvaneMemoryHandler
{
};

// A session on the fake hub, connected, and the flows over a fake host that
// serves a good image as new.zfw.
struct Rig
{
    explicit Rig(const FakeHub::Profile& profile) : session(profile)
    {
        host.files.name = QStringLiteral("new.zfw");
        host.files.bytes =
            firmwaretest::toQt(firmwaretest::zfw(firmwaretest::pattern(300, 3), image));
        // EXPECT, because a fatal assertion can't be used in a constructor.
        EXPECT_EQ(session.connect(), TolvaneSync::CONNECT_OK);
    }

    // Kept so that a test can compare it with what the hub has received.
    const Bytes image = firmwaretest::pattern(5000, 4);
    HubSession session;
    // Takes the session's API by reference, so the session has to be declared first.
    FakeHost host{session.api};
    TolvaneFinder::Tolvane target;
    EditorTelemetry telemetry;
    Memory memory;
    // Declared last because it is built from the members above, and so it is also destroyed before
    // them.
    FirmwareUpgradeFlows flows{host, *session.sync, target, telemetry, memory};
};

class FirmwareFlowsHost : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The observer is set through a static function and outlives a single test, while the
        // lambda captures this fixture. TearDown() therefore has to take it off again.
        EditorTelemetry::setObserver([this](const EditorEvent& e) { events << e.getName(); });
    }
    void TearDown() override { EditorTelemetry::setObserver(nullptr); }

    QStringList events;
};

} // namespace

TEST_F(FirmwareFlowsHost, AHubInRegularModeTakesTheFileAndTheStorePromptFromTheHost)
{
    Rig rig(profile(1, 17, 0));
    rig.host.boxes.openAnswers = {QStringLiteral("missing.zfw")};
    rig.flows.flashFirmwareEx();
    // The path from the prompt reaches the host's file access unchanged; nothing is read from the
    // disk.
    EXPECT_EQ(rig.host.files.opened, QStringList{QStringLiteral("missing.zfw")});
    ASSERT_EQ(rig.host.boxes.shown.size(), 1u);
    EXPECT_EQ(rig.host.boxes.shown[0].text,
              QStringLiteral("File missing.zfw couldn't be opened for reading!"));
    EXPECT_EQ(rig.host.storePrompts, 0) << "nothing to replace yet";

    // A good image, but the unsaved work may not go: nothing starts.
    rig.host.boxes.openAnswers = {QStringLiteral("new.zfw")};
    rig.flows.flashFirmwareEx();
    EXPECT_EQ(rig.host.storePrompts, 1);
    // Still the one box from the missing file: refusing to let the work go is the user's choice
    // and brings no message.
    EXPECT_EQ(rig.host.boxes.shown.size(), 1u);
    EXPECT_EQ(rig.session.hub.erases(), 0);
    EXPECT_TRUE(events.isEmpty()) << events.join(' ').toStdString();
    EXPECT_FALSE(rig.flows.isRunning());
}

TEST_F(FirmwareFlowsHost, AHubInUpdateModeIsErasedAndWrittenWhileTheFlowsCountThemselves)
{
    Rig rig(FakeHub::Profile::bootloaderMode());
    ASSERT_EQ(rig.session.sync->getStatus(), TolvaneSync::STATUS_BOOTLOADER);
    std::vector<bool> runningDuringProgress;
    // Samples isRunning() at each progress signal, since after flashFirmwareEx() returns the flag
    // is already down again.
    QObject::connect(rig.session.sync.get(), &TolvaneSync::progressChanged, &rig.host.window,
                     [&] { runningDuringProgress.push_back(rig.flows.isRunning()); });

    // Prompts are answered by button label, including the ampersand that marks the shortcut.
    rig.host.boxes.promptAnswers = {QStringLiteral("&Yes")};
    rig.host.boxes.openAnswers = {QStringLiteral("new.zfw")};
    rig.flows.flashFirmwareEx();

    // The streamed text is evaluated only when the check fails, and then the list has a first
    // element.
    ASSERT_TRUE(rig.host.boxes.shown.empty()) << rig.host.boxes.shown[0].text.toStdString();
    EXPECT_EQ(rig.host.storePrompts, 0) << "update mode keeps no memory to save";
    EXPECT_EQ(rig.session.hub.erases(), 1);
    Bytes flashed = rig.image;
    // The 5000 byte image is expected as 5120 bytes in the hub, with the last 120 filled with
    // 0xFF.
    flashed.resize(5120, 0xFF);
    EXPECT_EQ(rig.session.hub.firmwareImage(), flashed);
    // std::all_of is true for an empty range, so without this check a run with no progress signal
    // would pass.
    ASSERT_FALSE(runningDuringProgress.empty());
    EXPECT_TRUE(std::all_of(runningDuringProgress.begin(), runningDuringProgress.end(),
                            [](bool running) { return running; }));
    EXPECT_FALSE(rig.flows.isRunning());
    EXPECT_EQ(events, (QStringList{QStringLiteral("fw_up_start"), QStringLiteral("fw_up_done")}));
}
