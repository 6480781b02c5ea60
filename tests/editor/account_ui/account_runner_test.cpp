// The account operations of the menu with the real account library on a
// temporary state folder, against the fake account service on 127.0.0.1,
// with a settable wall clock and a fake system browser.
#include "account/AccountClock.h"
#include "account/Client.h"
#include "account/DorezoStore.h"
#include "account/FileSecrets.h"
#include "account/MemorySecrets.h"
#include "account/Store.h"
#include "foundation/ProgressDialogs.h"
#include "foundation/tvbrowser.h"
#include "tests/support/account/FakeAccountService.h"
#include "tests/support/account/FakeBrowser.h"

#include "account_ui_fixture.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLockFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

#include <atomic>

using namespace accounttest;
using tvaccount::testing::FakeAccountService;
using tvaccount::testing::FakeBrowser;

namespace {

// An upper limit in real milliseconds, not a delay: qWaitFor returns as soon as its condition
// holds, so only a failing test waits this long.
constexpr int WaitMs = 30000;

// The time is static because the account library gets the clock as a bare function, which can
// carry no state of its own. It is atomic so that a worker thread can read it while the test moves
// it.
std::atomic<qint64>& wallMs()
{
    static std::atomic<qint64> ms{0};
    return ms;
}
qint64 wall() { return wallMs().load(); }

// The system browser: hands the address to a callback, or fails to open.
class BrowserPlatform : public tvbrowser::Platform
{
public:
    // Runs after the address has been recorded. Left empty, the page counts as opened but nobody
    // signs in, which keeps a sign-in waiting.
    std::function<void(QString)> open;
    bool opens = true;
    std::vector<QUrl> opened;

    std::shared_ptr<tvbrowser::ActivationCapture> captureActivation(QWindow*, int) override
    {
        // No capture here, a refused token and a failing launchWithToken below leave openUrl as
        // the one route by which a page can open.
        return nullptr;
    }
    void requestActivationToken(const std::shared_ptr<tvbrowser::ActivationCapture>&,
                                std::function<void(bool, const QString&)> done) override
    {
        done(false, QString());
    }
    void launchWithToken(const QUrl&, const QString&,
                         std::function<void(tvbrowser::Result)> done) override
    {
        done(tvbrowser::Failed);
    }
    bool openUrl(const QUrl& url) override
    {
        // Recorded before the outcome is decided, so a browser that fails to open still leaves one
        // entry.
        opened.push_back(url);
        if (opens && open)
            open(url.toString(QUrl::FullyEncoded));
        return opens;
    }
};

// SetUp makes the service, the environment and the window but not the menu. Each test calls makeUi
// itself, after it has seeded an account or replaced the environment the menu is to find.
class AccountRunnerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Integer division drops the milliseconds: 5123 becomes 5000. The clock then stands still
        // on a full second until advanceMs moves it, so the tests' intervals are exact.
        wallMs() = QDateTime::currentMSecsSinceEpoch() / 1000 * 1000;
        tvaccount::setWallClockForTesting(&wall);
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(service.start());
        config = service.config(folder.filePath("account"));
        // The factories capture copies of the configuration and the path, not the fixture. Each
        // call opens a new FileSecrets on the same folder, so what the instances share is on disk.
        const tvaccount::Config copy = config;
        const QString keychain = folder.filePath("keychain");
        AccountUi::setEnvironmentForTesting(
            {[copy] { return copy; },
             [keychain] { return std::make_unique<tvaccount::FileSecrets>(keychain); }});
        tvbrowser::configure(platform);
        w.window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w.window));
    }
    void TearDown() override
    {
        // The menu goes first, while the browser platform, the environment and the test clock are
        // still in place, because its destructor waits for a running sign-in that may use them.
        // Only then is the fake browser joined and each hook taken back.
        ui.reset();
        browser.join();
        tvbrowser::configure(nullptr);
        AccountUi::setEnvironmentForTesting({});
        tvaccount::setWallClockForTesting(nullptr);
    }

    static void advanceMs(qint64 ms) { wallMs() += ms; }

    // Opens the same keychain folder that SetUp gave to the menu, so secrets written through this
    // object are the ones the menu reads.
    std::unique_ptr<tvaccount::SecretStore> secrets() const
    {
        return std::make_unique<tvaccount::FileSecrets>(folder.filePath("keychain"));
    }
    // Call this before makeUi or before the first operation, so that the menu finds the account. A
    // failing ASSERT leaves only this helper: the test is marked as failed but goes on.
    void seedSignedIn()
    {
        auto store = secrets();
        tvaccount::testing::SignedInAccount account;
        QString error;
        ASSERT_TRUE(service.signIn(config, *store, account, error)) << error.toStdString();
    }
    // Reads the stored generation through a Store of its own instead of asking the menu's model,
    // so a test can see a change before the menu has published anything.
    qint64 generation() const
    {
        tvaccount::Store store(config);
        qint64 g = -1, r = -1;
        QString error;
        EXPECT_TRUE(store.version(g, r, error)) << error.toStdString();
        return g;
    }
    // Asks a separate Client on the same state folder, which shows what was recorded there
    // independently of the menu's model.
    QJsonObject accountStatus() const
    {
        auto keys = secrets();
        tvaccount::Client client(config, *keys);
        QJsonObject status;
        tvaccount::Failure failure;
        EXPECT_TRUE(client.status(status, failure)) << failure.message.toStdString();
        return status;
    }
    // Sets model anew together with ui, so that it does not keep pointing at the model of an
    // earlier menu. After ui.reset() use neither until this has run again.
    void makeUi()
    {
        ui = w.makeUi();
        model = ui->stateModel();
    }
    // One wait is not enough, since an operation can queue another. After a startup, round one
    // waits for the startup, processEvents lets the dorezo step start, and round two waits for
    // that. The final check catches an operation started by the last processEvents.
    bool waitIdle()
    {
        // Idle, and the 0 ms follow-up (if any) has had its turn.
        for (int round = 0; round < 3; ++round) {
            if (!QTest::qWaitFor([this] { return !ui->operationRunning(); }, WaitMs))
                return false;
            QCoreApplication::processEvents();
        }
        return !ui->operationRunning();
    }
    // Starts and finishes one operation from idle.
    bool run(const QString& operation)
    {
        // The result says only that the menu came to rest within the limit. Whether the operation
        // ran or succeeded must be read from the recorded starts, the boxes or the model.
        ui->start(operation);
        return waitIdle();
    }

    // Members are destroyed in reverse order, so the folder outlives the service, the window and
    // the menu that work in it.
    QTemporaryDir folder;
    FakeAccountService service;
    tvaccount::Config config;
    std::shared_ptr<BrowserPlatform> platform = std::make_shared<BrowserPlatform>();
    FakeBrowser browser;
    // Set before a menu is made, so that operations start only when a test asks for them.
    UiTestMode testMode;
    AccountWindow w;
    std::unique_ptr<ScriptedAccountUi> ui;
    tvaccount::StateModel* model = nullptr;
};

} // namespace

TEST_F(AccountRunnerTest, StartupWithoutAnAccountPublishesSignedOut)
{
    // Switches the property to false for this test, so the menu starts its startup by itself;
    // nothing here calls start().
    UiTestMode automatic(false);
    makeUi();
    ASSERT_TRUE(QTest::qWaitFor([this] { return model->signedOut(); }, WaitMs));
    ASSERT_TRUE(waitIdle());
    // The watcher sees the new database: a poll may take the follow-up's
    // turn, and then brings the dorezo step itself (its first poll is forced).
    EXPECT_EQ(ui->operations().value(0), "startup");
    EXPECT_TRUE(ui->operations().contains("dorezo"));
    EXPECT_TRUE(ui->signInButtonAction()->isVisible());
    EXPECT_EQ(ui->statusLabel()->text(), "Signed out");
    EXPECT_TRUE(ui->boxes.empty());
    EXPECT_TRUE(QFileInfo(config.stateDir).isDir()) << "the watched folder is made";
}

TEST_F(AccountRunnerTest, FreshSignInRunsLoginStartupAndDorezo)
{
    platform->open = browser.opener();
    makeUi();
    ASSERT_TRUE(run("startup"));
    ASSERT_TRUE(model->signedOut());
    // Forgets the startup above, so the list compared below holds only what the click set off.
    ui->started.clear();

    ui->signInButton()->click();
    // Checked before the event loop runs again: the click itself must have put up the dialog.
    ASSERT_NE(ui->progressDialog(), nullptr);
    EXPECT_EQ(ui->progressDialog()->windowTitle(), "Zubrik Account");
    EXPECT_TRUE(ui->progressDialog()->isVisible());
    EXPECT_FALSE(ui->accountMenu()->actions().value(1)->isEnabled()) << "no rename meanwhile";
    ASSERT_TRUE(waitIdle());
    // The fake browser's work has to be over before the service's counters are read.
    browser.join();

    EXPECT_EQ(ui->operations(), (QStringList{"login", "startup", "dorezo"}));
    EXPECT_TRUE(ui->boxes.empty());
    EXPECT_EQ(service.authorizationsCompleted(), 1);
    EXPECT_TRUE(model->signedIn());
    EXPECT_EQ(visibleItems(ui->accountMenu()).value(0), "Signed in as: Ada Example");
    EXPECT_EQ(ui->progressDialog(), nullptr);
    EXPECT_FALSE(ui->signInButtonAction()->isVisible());
    EXPECT_TRUE(ui->accountMenu()->actions().value(1)->isEnabled());
    // Stops the test here if no page was opened, since the next line reads the first entry.
    ASSERT_EQ(platform->opened.size(), 1u);
    EXPECT_TRUE(platform->opened[0].toString().startsWith(service.hubOrigin()));
}

TEST_F(AccountRunnerTest, FailedSignInsShowTheirBoxes)
{
    // The expected link is built from the running service's origin, as the box must point to the
    // service the configuration names.
    const QString installations = service.hubOrigin() + "/account/tolvane/";
    const struct
    {
        const char* name;
        tvtest::FakeResponse complete;
        QString title;
        Qt::TextFormat format;
        QString text;
    } rows[] = {
        {"installation limit", tvtest::FakeResponse::json(403, R"({"error":"installation_limit"})"),
         "Installation limit reached", Qt::RichText,
         "All installation slots are in use. <a href=\"" + installations
             + "\">Manage installations</a> to free a slot, then sign in again in Tolvane "
               "Editor."},
        {"garbage answer", tvtest::FakeResponse::json(200, "not json"), "Zubrik Account",
         Qt::PlainText, QString()},
    };
    platform->open = browser.opener();
    makeUi();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Replaces the service's answer to the "complete" step, so the browser part still succeeds
        // and the sign-in fails only at its end.
        service.reply("complete", row.complete);
        ui->boxes.clear();
        ui->menu();
        ASSERT_TRUE(waitIdle());
        browser.join();
        ASSERT_EQ(ui->boxes.size(), 1u);
        EXPECT_EQ(ui->boxes[0].title, row.title);
        EXPECT_EQ(ui->boxes[0].format, row.format);
        // An empty text in a row leaves the wording unchecked; the title, the format and the
        // number of boxes still count.
        if (!row.text.isEmpty()) {
            EXPECT_EQ(ui->boxes[0].text, row.text);
        }
        EXPECT_FALSE(ui->boxes[0].text.contains("lc_")) << "no credential in a box";
        EXPECT_FALSE(model->signedIn());
        EXPECT_EQ(visibleItems(ui->accountMenu()), QStringList{"&Sign In"});
    }
}

TEST_F(AccountRunnerTest, CancelDuringSignInMovesTheGenerationAndShowsNoBox)
{
    platform->opens = true; // the page "opens" but nobody signs in
    makeUi();
    ASSERT_TRUE(run("startup"));
    // Taken after the startup, so that only the sign-in and its cancellation can account for a
    // higher value.
    const qint64 before = generation();
    ui->menu();
    // Waits until the page has been opened, so the cancellation hits a sign-in that is already
    // waiting for the browser.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !platform->opened.empty(); }, WaitMs));
    SizedProgressDialog* dialog = ui->progressDialog();
    ASSERT_NE(dialog, nullptr);
    ui->menu(); // a second sign-in only brings the dialog forward
    EXPECT_EQ(ui->operations().count("login"), 1);

    dialog->findChild<QPushButton*>()->click();
    EXPECT_EQ(dialog->labelText(), "Cancelling sign-in…");
    EXPECT_TRUE(dialog->isVisible()) << "kept up until the sign-in has ended";
    // Read before the event loop runs again: the click itself must already have moved the stored
    // generation, without waiting for the worker to end.
    EXPECT_GT(generation(), before);
    ASSERT_TRUE(waitIdle());
    EXPECT_TRUE(ui->boxes.empty());
    EXPECT_EQ(ui->progressDialog(), nullptr);
    // Exactly one cancellation reaches the service, although menu() was called twice.
    EXPECT_EQ(service.cancelledAuthorizations().size(), 1);
    EXPECT_FALSE(model->signedIn());
}

// Two ways to end without a page. In the first row openUrl returns false, so one address is
// recorded. In the second the dialog is hidden before the browser is asked, so none is. Both must
// end silently and move the generation.
TEST_F(AccountRunnerTest, BrowserThatCannotOpenCancelsTheSignIn)
{
    const struct
    {
        const char* name;
        bool opens;
        bool hideDialog;
    } rows[] = {
        {"no browser (result 1)", false, false},
        {"launch given up (result 3)", true, true},
    };
    makeUi();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        platform->opens = row.opens;
        platform->opened.clear();
        const qint64 before = generation();
        ui->menu();
        ASSERT_NE(ui->progressDialog(), nullptr);
        // Has to happen before waitIdle, because the event loop running there would let the launch
        // go ahead.
        if (row.hideDialog)
            ui->progressDialog()->hide();
        ASSERT_TRUE(waitIdle());
        EXPECT_TRUE(ui->boxes.empty());
        EXPECT_GT(generation(), before);
        EXPECT_EQ(platform->opened.size(), row.hideDialog ? 0u : 1u);
    }
}

TEST_F(AccountRunnerTest, DestroyedDuringSignInJoinsTheWorker)
{
    makeUi();
    ASSERT_TRUE(run("startup"));
    const qint64 before = generation();
    ui->menu();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !platform->opened.empty(); }, WaitMs));
    // Destroys the menu while its sign-in still waits for the browser, as closing the editor at
    // that moment would.
    ui.reset();
    // The sign-in has ended before the destructor returned: its cancel
    // reached the service, and the generation moved on.
    EXPECT_EQ(service.cancelledAuthorizations().size(), 1);
    EXPECT_GT(generation(), before);
    QCoreApplication::processEvents(); // the posted result is dropped
}

TEST_F(AccountRunnerTest, RenameReachesTheService)
{
    seedSignedIn();
    makeUi();
    ASSERT_TRUE(run("startup"));
    ASSERT_TRUE(model->signedIn());
    EXPECT_EQ(model->installationName(), "Studio Mac");
    ui->renameAnswer = [](QInputDialog& dialog) {
        // The blanks around the name must be gone when it reaches the service. The ampersand stays
        // single there and in the model, and is doubled only in the menu text, where a single one
        // would mark a mnemonic.
        dialog.setTextValue(" Lab & Co ");
        return int(QDialog::Accepted);
    };
    ui->activateAction(itemWithData(ui->accountMenu(), "rename"));
    ASSERT_TRUE(waitIdle());
    EXPECT_TRUE(ui->boxes.empty());
    EXPECT_EQ(service.installationName(), "Lab & Co");
    EXPECT_EQ(model->installationName(), "Lab & Co");
    EXPECT_EQ(visibleItems(ui->accountMenu()).value(1), "This computer: Lab && Co");
}

TEST_F(AccountRunnerTest, SignOutIsImmediateAlsoOffline)
{
    for (const bool offline : {false, true}) {
        SCOPED_TRACE(offline ? "offline" : "online");
        if (offline) {
            ASSERT_TRUE(service.start());
        }
        seedSignedIn();
        makeUi();
        ASSERT_TRUE(run("startup"));
        ASSERT_TRUE(model->signedIn());
        // Stopped only now, because seeding the account and the startup need a service that
        // answers.
        if (offline)
            service.stop();
        // Answers the "Sign Out" question, the one box expected; an unreachable service must not
        // add a second.
        ui->boxAnswer = QMessageBox::Yes;
        ui->activateAction(itemWithData(ui->accountMenu(), "logout"));
        ASSERT_TRUE(waitIdle());
        EXPECT_TRUE(model->signedOut());
        EXPECT_TRUE(ui->signInButtonAction()->isVisible());
        ASSERT_EQ(ui->boxes.size(), 1u) << "only the question";
        EXPECT_EQ(ui->boxes[0].title, "Sign Out");
        // Offline, the local sign-out is complete at once and the service's part is kept as
        // pending; online nothing is left over.
        EXPECT_EQ(model->serverLogoutPending(), offline);
        // Removes this round's menu before the next round seeds its account and puts a new menu
        // into the same window.
        ui.reset();
    }
}

// The advances add up to polls at 0, 999, 1000, 59000, 60000 and 60500 ms. A dropped poll does not
// restart the one-second spacing, or the one at 1000 would be dropped too. Unforced polls do not
// restart the minute, or the one at 60000 would not be forced.
TEST_F(AccountRunnerTest, PollsAreSpacedAndForcedOnlyOnceAMinute)
{
    makeUi();
    ASSERT_TRUE(run("startup"));
    ui->started.clear();
    const struct
    {
        const char* name;
        qint64 advanceMs;
        QStringList operations; // started by the poll, with its follow-up
        bool forced;
    } steps[] = {
        {"first poll: forced, then dorezo", 0, {"poll", "dorezo"}, true},
        {"999 ms later: dropped", 999, {}, false},
        {"1000 ms after the first: runs, not forced", 1, {"poll"}, false},
        {"59 s after the forced one: not forced", 58000, {"poll"}, false},
        {"60 s after the forced one: forced", 1000, {"poll", "dorezo"}, true},
        {"500 ms later: dropped", 500, {}, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        advanceMs(step.advanceMs);
        ui->started.clear();
        ASSERT_TRUE(run("poll"));
        EXPECT_EQ(ui->operations(), step.operations);
        // A dropped poll records no start, so there is no forced flag to compare.
        if (!ui->started.empty()) {
            EXPECT_EQ(ui->started[0].forced, step.forced);
        }
    }
}

// The first poll of a menu brings a dorezo step of its own, as the spacing test shows. Here the
// owed startup goes ahead of it and dorezo runs once, at the end.
TEST_F(AccountRunnerTest, AStartupAskedForMeanwhileIsOwedAndRunsNext)
{
    makeUi();
    ui->start("poll");
    ui->start("startup"); // an operation runs: owed, not dropped
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(ui->operations(), (QStringList{"poll", "startup", "dorezo"}));
}

TEST_F(AccountRunnerTest, AssistantNoticeIsShownOnce)
{
    seedSignedIn();
    {
        const auto keys = secrets();
        tvaccount::DorezoStore store(config, *keys);
        tvaccount::DorezoState state;
        QString error;
        ASSERT_TRUE(store.read(state, error)) << error.toStdString();
        // Leaves a retired state behind before the menu exists, so the notice must come from what
        // is stored and not from anything this menu did.
        ASSERT_TRUE(store.retire(state, true, error)) << error.toStdString();
    }
    makeUi();
    for (int tick = 0; tick < 3; ++tick) {
        // A full second per tick, since polls closer together are dropped and the later ticks
        // would then prove nothing.
        advanceMs(1000);
        ui->pollTick();
        ASSERT_TRUE(waitIdle());
    }
    ASSERT_EQ(ui->boxes.size(), 1u);
    EXPECT_EQ(ui->boxes[0].title, "Account sign-out");
    EXPECT_EQ(ui->boxes[0].icon, QMessageBox::Warning);
    EXPECT_EQ(ui->boxes[0].text,
              "MCP Sync error occurred. Please sign in again in Tolvane Editor.");
}

TEST_F(AccountRunnerTest, BusyAccountCheckIsKeptForTheNextPoll)
{
    seedSignedIn();
    makeUi();
    ASSERT_TRUE(run("startup"));
    // Another editor holds the account lock while the check is scheduled.
    QLockFile held(config.stateDir + "/login.lock");
    // A timeout of 0 makes tryLock return at once instead of waiting, so the test fails right here
    // if something else still holds the lock.
    ASSERT_TRUE(held.tryLock(0));
    ui->openAccount();
    ASSERT_TRUE(waitIdle());
    // The page opens although the lock is taken: only the check that goes with it is put off, and
    // without a box.
    ASSERT_EQ(platform->opened.size(), 1u);
    EXPECT_EQ(platform->opened[0].toString(), service.hubOrigin() + "/account/auth/login");
    EXPECT_TRUE(ui->boxes.empty());
    held.unlock();

    // Confirms that the check was not recorded while the lock was held, so the entry found at the
    // end can only come from the later poll.
    EXPECT_FALSE(accountStatus().contains("accountFollowupDue"));

    // The next poll takes the check along again, and now it is recorded.
    advanceMs(1000);
    ASSERT_TRUE(run("poll"));
    EXPECT_TRUE(ui->boxes.empty());
    EXPECT_TRUE(accountStatus().contains("accountFollowupDue"));
}

TEST_F(AccountRunnerTest, UnreadableSecretStoreShowsAsTheButtonsTooltip)
{
    seedSignedIn();
    // The account itself is seeded through the working keychain, so one does exist; the menu just
    // cannot read its secrets.
    auto broken = std::make_shared<tvaccount::MemorySecrets>();
    tvaccount::MemorySecrets::Faults faults;
    faults.unavailable = true;
    broken->setFaults(faults);
    // A store whose every call fails, shared by the worker's instances.
    class Shared : public tvaccount::SecretStore
    {
    public:
        explicit Shared(std::shared_ptr<tvaccount::MemorySecrets> inner) : m_inner(std::move(inner))
        {}
        // Forwards each call with its result and error unchanged. The wrapper is needed because
        // the environment hands out a unique_ptr per call, while the faults sit in a single shared
        // MemorySecrets.
        bool get(const QString& k, QByteArray& v, QString& e, bool* nf) override
        {
            return m_inner->get(k, v, e, nf);
        }
        bool put(const QString& k, const QByteArray& v, QString& e) override
        {
            return m_inner->put(k, v, e);
        }
        bool remove(const QString& k, QString& e) override { return m_inner->remove(k, e); }

    private:
        std::shared_ptr<tvaccount::MemorySecrets> m_inner;
    };
    const tvaccount::Config copy = config;
    // Replaces the environment from SetUp and therefore has to come before makeUi.
    AccountUi::setEnvironmentForTesting(
        {[copy] { return copy; }, [broken] { return std::make_unique<Shared>(broken); }});
    makeUi();
    ASSERT_TRUE(run("startup"));
    // Neither signed in nor signed out: a failed read leaves the state unknown. The toolbar button
    // stays hidden for that reason, while the menu still offers to sign in.
    EXPECT_FALSE(model->signedIn());
    EXPECT_FALSE(model->signedOut());
    EXPECT_FALSE(model->error().isEmpty());
    EXPECT_EQ(ui->signInButton()->toolTip(), model->error());
    EXPECT_FALSE(ui->signInButtonAction()->isVisible());
    EXPECT_EQ(visibleItems(ui->accountMenu()), QStringList{"&Sign In"});
    EXPECT_TRUE(ui->boxes.empty()) << "a failed startup shows no box";
}

TEST_F(AccountRunnerTest, ADueFollowUpForcesPollsUntilTheStatusMovesIt)
{
    seedSignedIn();
    makeUi();
    // Uses up the poll that is forced once a minute. The three below follow within 3 seconds, so
    // one that is forced can only owe it to the follow-up.
    ASSERT_TRUE(run("poll")); // forced: the first of this menu
    // A follow-up of the account's series came due ten seconds ago.
    {
        auto keys = secrets();
        tvaccount::Store store(config);
        tvaccount::Snapshot snapshot;
        QString error;
        ASSERT_TRUE(store.read(snapshot, *keys, error)) << error.toStdString();
        // The state holds whole seconds, so the milliseconds are divided away before ten seconds
        // are taken off; JSON numbers are doubles.
        const double past = double(wall() / 1000 - 10);
        for (const char* key : {"accountFollowupAt", "nextAttempt", "profileNextAttempt"})
            snapshot.state.insert(key, past);
        snapshot.state.insert("accountFollowupRemaining", 3);
        ASSERT_TRUE(store.save(snapshot, *keys, error)) << error.toStdString();
    }
    const struct
    {
        const char* name;
        bool forced;
    } polls[] = {
        {"reads the due follow-up; not forced yet", false},
        {"the follow-up is due: forced", true},
        {"its upkeep moved the follow-up on: not forced", false},
    };
    for (const auto& poll : polls) {
        SCOPED_TRACE(poll.name);
        advanceMs(1000);
        ui->started.clear();
        ASSERT_TRUE(run("poll"));
        ASSERT_FALSE(ui->started.empty());
        // Whether a poll is forced is settled at its start, from the status known then. So the
        // first poll only learns of the due time, the second acts on it, and the third sees the
        // time moved on.
        EXPECT_EQ(ui->started[0].forced, poll.forced);
    }
}
