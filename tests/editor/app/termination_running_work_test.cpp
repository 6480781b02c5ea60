// A termination signal while work runs that would outlast the grace time:
// a sharing download that trickles, a firmware flash. The work is stopped,
// and the process ends on its own with status 0 (the grace exit's status is
// another).

#include "AppTestSupport.h"
#include "HubTestSupport.h"

#include "../device/firmware_file.h"
#include "../sharing/loopcellar_model_support.h"

#include <QApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>

namespace {

// A shared preset whose file comes one byte a second.
class TerminationWithASharingDownloadDeathTest : public lctest::LoopcellarModelTest
{
};

TEST_F(TerminationWithASharingDownloadDeathTest, TheTricklingDownloadIsStoppedAndTheProcessEnds)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    servePresets(1);
    serveDetail(1, "unused");
    tvtest::FakeResponse trickle = tvtest::FakeResponse::typed(200, "", "application/octet-stream");
    trickle.chunks = std::vector<std::string>(600, "x");
    trickle.chunkDelay = std::chrono::milliseconds(1000);
    m_service.route("GET", "/files/1.tvp", trickle);
    EXPECT_EXIT(
        {
            {
                LoopcellarModel model;
                model.init(nullptr);
                if (!waitForState(model, LoopcellarModel::STATE_IDLING))
                    std::_Exit(3);
                model.downloadPatch(QPersistentModelIndex(model.index(0, 0)));
                // A page queued behind it neither reaches the service nor
                // holds the end.
                const int pages = m_service.hits("GET", "/api/alpha/patches/");
                model.fetchMore(QModelIndex());
                if (!lctest::waitFor([&] { return m_service.hits("GET", "/files/1.tvp") == 1; }))
                    std::_Exit(4);
                endOnTerminationSignals(*qApp, [&model] { model.stopRequests(); });
                QTimer::singleShot(0, [] { ::raise(SIGTERM); });
                QApplication::exec();
                // The model's task runner waits for the download here.
                if (m_service.hits("GET", "/api/alpha/patches/") != pages)
                    std::_Exit(5);
            }
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// A flash on the window's session against a fake hub in update mode, with a
// signal once two pages are written; 0 when it went as it should.
int flashEndedBySignal()
{
    // The ports outlive the window, whose finder lets go of them last.
    FakeCommAPI api{IDeviceClock::system()};
    FakeHub hub{"TV-0000001", FakeHub::Profile::bootloaderMode()};
    ScriptedEditor editor;
    tolvane_editor& window = *editor.window;
    window.hubConnection().setCommApi(api);
    hub.attach(api);
    TolvaneSync& session = window.session();
    if (connectStraightTo(session, hub) != TolvaneSync::CONNECT_OK
        || session.getStatus() != TolvaneSync::STATUS_BOOTLOADER)
        return 3;
    const firmwaretest::Bytes file =
        firmwaretest::zfw(firmwaretest::pattern(300, 3), firmwaretest::pattern(5000, 4));
    endOnTerminationSignals(*qApp, [&window] { window.endForTerminationSignal(); });
    size_t requestsAtSignal = 0;
    QObject::connect(&session, &TolvaneSync::progressChanged, &window, [&](int progress) {
        if (progress == 3 && session.isUpgradingFirmware()) { // pages 1 and 2 of 5 written
            requestsAtSignal = hub.requests().size();
            ::raise(SIGTERM);
        }
    });
    int outcome = 0;
    QTimer::singleShot(0, &window, [&] {
        if (!session.eraseFirmware())
            outcome = 4;
        else if (session.flashFirmware(file.data(), (unsigned long)file.size()))
            outcome = 5;
        // The request whose wait ran the signal and the rest of its step.
        else if (requestsAtSignal == 0 || hub.requests().size() > requestsAtSignal + 2)
            outcome = 6;
        else if (hub.reboots() != 0 || hub.firmwareImage().size() >= 5120)
            outcome = 7;
        // No other firmware step starts while the process ends.
        else if (session.eraseFirmware())
            outcome = 8;
    });
    const int exitCode = QApplication::exec();
    return outcome ? outcome : exitCode;
}

// A signal in the middle of a flash: it stops at its next check, the hub is
// not restarted (it stays in its update mode), standard error says so.
TEST(TerminationDuringAFlashDeathTest, TheFlashStopsAndTheHubStaysInUpdateMode)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(std::_Exit(flashEndedBySignal()), ::testing::ExitedWithCode(0),
                "The firmware upgrade was stopped: the hub stays in its update mode and needs a "
                "new firmware flash");
}

} // namespace
