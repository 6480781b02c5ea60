// The account status read behind the menu: a background poll from its start
// on the GUI thread, through the worker's status read, to the result
// published into the state model and the menu, beside the bare status read
// of the account client (the yardstick). Also reports how much of the flow
// ran on the GUI thread.
#include "account/AccountClock.h"
#include "account/Client.h"
#include "account/FileSecrets.h"
#include "account_ui/AccountUi.h"
#include "account_ui/StateModel.h"
#include "foundation/EditorApp.h"
#include "tests/support/account/SignedInAccount.h"

#include <QAction>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QToolBar>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>

namespace {

std::atomic<qint64> s_wallMs{0};
qint64 wall() { return s_wallMs.load(); }

struct SignedInFolder
{
    QTemporaryDir dir;
    tvaccount::Config config = tvaccount::testing::testConfig(dir.path() + "/account");
    QString keychain = dir.path() + "/keychain";
    SignedInFolder()
    {
        tvaccount::FileSecrets secrets(keychain);
        tvaccount::testing::SignedInAccount account;
        QString error;
        if (!tvaccount::testing::seedSignedInAccount(config, secrets, account, error))
            std::abort();
        const tvaccount::Config copy = config;
        const QString folder = keychain;
        AccountUi::setEnvironmentForTesting(
            {[copy] { return copy; },
             [folder] { return std::make_unique<tvaccount::FileSecrets>(folder); }});
    }
    ~SignedInFolder() { AccountUi::setEnvironmentForTesting({}); }
};

SignedInFolder& folder()
{
    static SignedInFolder f;
    return f;
}

// Runs events until no operation runs; returns the length of the event turn
// that handled the result (the GUI thread's share of the work).
qint64 drain(AccountUi& ui)
{
    qint64 turnNs = 0;
    QElapsedTimer clock;
    while (ui.operationRunning()) {
        clock.start();
        QCoreApplication::processEvents();
        turnNs = clock.nsecsElapsed();
    }
    QCoreApplication::processEvents();
    return turnNs;
}

// Fifty polls a second apart: none of them is forced, since the one
// forced poll of a new menu ran before the timing.
void BM_MenuPollToPublishedStatus(benchmark::State& state)
{
    folder();
    QMainWindow window;
    QToolBar* toolBar = window.addToolBar(QStringLiteral("Main"));
    QAction* aiTools = toolBar->addAction(QStringLiteral("AI Tools"));
    AccountUi ui(&window, toolBar, aiTools);
    s_wallMs = QDateTime::currentMSecsSinceEpoch();
    tvaccount::setWallClockForTesting(&wall);
    ui.start(QStringLiteral("poll"));
    drain(ui);
    drain(ui); // its dorezo follow-up
    if (!ui.stateModel()->signedIn())
        state.SkipWithError("the seeded account does not read as signed in");

    qint64 startNs = 0;
    qint64 resultNs = 0;
    QElapsedTimer clock;
    for (auto _ : state) {
        s_wallMs += 1000;
        clock.start();
        ui.start(QStringLiteral("poll"));
        startNs += clock.nsecsElapsed();
        resultNs += drain(ui);
    }
    tvaccount::setWallClockForTesting(nullptr);
    const double n = double(state.iterations());
    state.counters["gui_start_us"] = double(startNs) / n / 1000.0;
    state.counters["gui_result_us"] = double(resultNs) / n / 1000.0;
}
BENCHMARK(BM_MenuPollToPublishedStatus)
    ->Iterations(50)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// What the worker does for a poll, on the calling thread: its own secret
// store and client, then the status.
void BM_BareStatusRead(benchmark::State& state)
{
    SignedInFolder& f = folder();
    for (auto _ : state) {
        tvaccount::FileSecrets secrets(f.keychain);
        tvaccount::Client client(f.config, secrets);
        QJsonObject json;
        tvaccount::Failure failure;
        benchmark::DoNotOptimize(client.status(json, failure));
    }
}
BENCHMARK(BM_BareStatusRead)
    ->Iterations(50)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    EditorApp app(argc, argv);
    app.setProperty("editorUiTestMode", true);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
