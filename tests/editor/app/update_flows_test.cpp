// The main window's update flows against a fake web service on 127.0.0.1
// signing its news with a key made for the run, and against the fake hub:
// the update check and what it stores, the offers by hub status, the news
// dialog's gates and results, the firmware download and flash, and the
// parameter database download.

#include "DocumentTestSupport.h"

#include "../device/firmware_file.h"
#include "../online/news_signing.h"
#include "tests/support/catalog/catalog_fixture.h"
#include "tests/support/device/fake_comm_api.h"
#include "tests/support/device/fake_hub.h"
#include "tests/support/http/fake_http_service.h"

#include "dialogs/WhatsNewDialog.h"
#include "foundation/catalog/ParameterCatalog.h"
#include "foundation/catalog/ParameterCatalogStorage.h"
#include "foundation/tvbrowser.h"
#include "online/EditorTelemetry.h"

#include <tolvane_version.h>

#include <QCheckBox>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using firmwaretest::pattern;
using firmwaretest::toQt;
using firmwaretest::zfw;
using tvtest::FakeHttpService;
using tvtest::FakeResponse;

namespace {

// What a news document served by the fake holds.
struct News
{
    // One above the 42 that UpdateRig gives the built-in news, so a News served with its defaults
    // counts as the newer document. A test that wants the built-in one to win lowers this, for
    // example to 41.
    int wversion = 43;
    std::string editor = "1.17.0";
    // An important editor release is offered even when its version is lower than the running one;
    // the offers table covers this with 1.16.0.
    bool editorImportant = false;
    std::string firmware = "1.17.0";
    // A test that goes through with a download has to replace both this address and the digest
    // below; FirmwareFlows takes them from its offer.
    std::string firmwareUrl = "http://127.0.0.1:1/fw.zfw";
    std::string firmwareSha = "00";
    int messageVersion = 0; // 0: no message
    // The version on the changelog entry's tag, separate from the latest editor version above. A
    // test that offers a newer editor and wants an entry for it raises both.
    std::string entryEditor = "1.17.0";

    // Puts the JSON together by hand. The text starts at the first member without an opening brace
    // but does end with the closing one, so it becomes a whole document only through
    // NewsKey::sign(). Values go in unescaped: a quote or backslash in a field would break the
    // JSON.
    std::string members() const
    {
        const std::string platform = R"({"url": "https://dl/other", "sha256": "00"})";
        std::string m = "\"version\": 1, \"wversion\": " + std::to_string(wversion) + ", ";
        m +=
            R"("entries": {"2024.05.01": {"messages": [{"text": "Changes", "discussion_url": "https://forum/t", "tags": [{"name": "editor", "version": ")"
            + entryEditor + R"("}]}]}}, )";
        // The raw literals stop right after an opening quote and resume with the closing one, so
        // strings land inside quotes while the boolean goes in bare.
        m +=
            R"("latest": {"editor": {"version": ")" + editor + R"(", "important": )"
            + (editorImportant ? "true" : "false") + R"(, "platforms": {"Windows": )" + platform
            + R"(, "macOS": )" + platform
            + R"(, "Linux x64": {"url": "https://dl/linux", "sha256": "11"}, "Linux ARM": {"url": "https://dl/arm", "sha256": "22"}}}, )";
        m += R"("firmware": {"version": ")" + firmware + R"(", "important": false, "url": ")"
             + firmwareUrl + R"(", "sha256": ")" + firmwareSha + R"("}})";
        // With version 0 the member is left out altogether rather than sent empty. The span from
        // 2020 to 2099 keeps the message current whenever the tests run, and the number in the
        // title tells from a dialog's caption which message it showed.
        if (messageVersion > 0)
            m +=
                R"(, "message": {"version": )" + std::to_string(messageVersion)
                + R"(, "start": "2020-01-01T00:00:00Z", "end": "2099-01-01T00:00:00Z", "title": "Notice )"
                + std::to_string(messageVersion) + R"(", "contents": "<p>Hello</p>"})";
        return m + "}";
    }
};

// What a news dialog looked like at the moment it was run, copied out so that tests can check it
// after the dialog has gone.
struct ExecRecord
{
    QString title;
    QString page;
    bool message; // the message viewer, not the changelog
};

// Scripted answers for the news dialog (by result) and every other dialog
// run modally (rejected).
class UpdateDialogs : public ScriptedDialogs
{
public:
    // Used up from the front, one for each news dialog run. When the queue is empty the dialog
    // ends with 0, the same value as QDialog::Rejected, so a test that scripts nothing gets a user
    // who closes the dialog.
    std::deque<int> whatsNewResults;
    std::vector<ExecRecord> execs;

    int exec(QDialog& dialog) override
    {
        if (auto* news = qobject_cast<WhatsNewDialog*>(&dialog)) {
            // The dialog is not shown here, so isVisible() would be false for each of its
            // children. isHidden() still tells whether the check box itself was hidden, and that
            // is what separates the message viewer from the changelog.
            execs.push_back({news->windowTitle(), news->page(), news->ui().cbEditor->isHidden()});
            int result = 0;
            if (!whatsNewResults.empty()) {
                result = whatsNewResults.front();
                whatsNewResults.pop_front();
            }
            // Ends the dialog through done() without running an event loop, so its state is the
            // same as after a real choice, and returns the same value to the caller that ran it.
            news->done(result);
            return result;
        }
        dialog.reject();
        return dialog.result();
    }
};

// Stands in for the desktop so that no browser starts during the tests. It reports success for
// each address, so callers go on as if the page had opened.
class RecordingPlatform : public tvbrowser::DesktopPlatform
{
public:
    bool openUrl(const QUrl& url) override
    {
        opened << url.toString();
        return true;
    }
    // Grows for the whole life of the rig and is not cleared between the cases of a loop, so a
    // case expecting an empty list has to come before one that opens something.
    QStringList opened;
};

// Surrounds the editor window with fakes and moves process-wide state (settings, HOME, the news
// key, the telemetry observer, the desktop platform) to values of its own. The window belongs to
// the base class and so outlives the fields here. Whatever in the window or the process points
// into the rig must therefore be taken back in the destructor.
struct UpdateRig : EditorUnderTest
{
    UpdateRig()
    {
        // The settings hold the stored news, the last message shown and the versions seen. Values
        // left by an earlier test would change which dialogs this one gets.
        auto settings = EditorApp::getSettings();
        settings->clear();
        home.reset(new QTemporaryDir);
        savedHome = qgetenv("HOME");
        // On Linux QStandardPaths derives its folders from HOME unless XDG variables override
        // them, so backups and installed databases land in a directory that is removed with the
        // rig. The old value is kept first, for the destructor.
        qputenv("HOME", home->path().toUtf8());
        savedKey = newsVerificationKey();
        // The verification key belongs to the process, not to the window. With the public half of
        // this run's key in place, news signed by key.sign() passes the check; the former key goes
        // back in the destructor.
        setNewsVerificationKey(key.publicDer());
        // The lambda holds this and appends to events, so the observer must be cleared before the
        // rig's fields are destroyed.
        EditorTelemetry::setObserver([this](const EditorEvent& e) { events.push_back(e); });
        platform = std::make_shared<RecordingPlatform>();
        tvbrowser::configure(platform);

        auto d = std::make_unique<UpdateDialogs>();
        // The window takes ownership; the raw pointer stays only for scripting answers and reading
        // records. It dangles once the destructor has given the window other dialogs.
        dialogs = d.get();
        window->setDialogs(std::move(d));
        auto f = std::make_unique<FaultyPresetFiles>();
        files = f.get();
        window->setPresetFiles(std::move(f));
        // The service has to be running before the next call asks for its address, since the base
        // URL is built into the window's configuration there.
        EXPECT_TRUE(web.start());
        window->setOnlineServices({QString::fromStdString(web.baseUrl())},
                                  {QString::fromStdString(web.url("/tolvane/catalog"))});
        // The firmware version 1.16.0 differs from the 1.17.0 that News serves by default, so a
        // test can tell from the version reported which of the two documents was used.
        News builtIn;
        builtIn.wversion = 42;
        builtIn.firmware = "1.16.0";
        setBuiltIn(builtIn);
    }
    ~UpdateRig()
    {
        // The session ends first, while the fake hub and its API still exist. After that each
        // borrowed pointer or callback is replaced before the field behind it goes away, and the
        // process-wide values return to what they were before the test.
        window->session().disconnect();
        window->hubConnection().resetCommApi(); // before the fake hub's API goes
        window->setDialogs(std::make_unique<QuietDialogs>());
        tvbrowser::configure(nullptr);
        EditorTelemetry::setObserver(nullptr);
        setNewsVerificationKey(savedKey);
        qputenv("HOME", savedHome);
    }

    // Signs with the same key as the served news and has the controller load its news settings
    // again, so a test can also swap the built-in document after the window is up.
    void setBuiltIn(const News& news)
    {
        window->updates().setBuiltInNews(QByteArray::fromStdString(key.sign(news.members())));
        window->updates().loadNewsSettings();
    }
    // Replaces whatever the version route answered before. The signed text is returned so that a
    // test can compare it byte for byte with what the settings hold after a check.
    std::string serve(const News& news)
    {
        const std::string body = key.sign(news.members());
        web.route("GET", "/tolvane/version/v4/", FakeResponse::text(200, body));
        return body;
    }
    // The hub gets its profile and values and is attached to the API before connectDevice() runs,
    // because connecting talks to it at once. The session's status is settled on return, and
    // callers assert on it directly. To connect a second hub, first disconnect the session and
    // detach the hub, as the tests with several profiles do.
    void connectHub(const FakeHub::Profile& profile = FakeHub::Profile::current())
    {
        hub.setProfile(profile);
        hub.setValue(14, 1024);
        hub.setValue(41, 256);
        window->hubConnection().setCommApi(api);
        hub.attach(api);
        window->connectDevice();
    }
    // The scenarios of the news dialogs shown, in order.
    std::vector<int> shownScenarios() const
    {
        // Read from the telemetry, where the field s of a wn_shown event carries the scenario: 4
        // shows up for an editor offer and 5 for a firmware offer. It covers everything since
        // events was last cleared.
        std::vector<int> out;
        for (const EditorEvent& e : events)
            if (e.getName() == QLatin1String("wn_shown"))
                out.push_back(e["s"].toInt());
        return out;
    }
    // Counts from the start of the test or from the last events.clear(), so a loop that checks
    // counts for each case has to clear the list first.
    int count(const char* name) const
    {
        return int(std::count_if(events.begin(), events.end(), [name](const EditorEvent& e) {
            return e.getName() == QLatin1String(name);
        }));
    }
    // Joins the boxes as "title / text", with " | " between them. An empty string means that no
    // box was shown, and comparing with a single expected text also proves that no second box
    // followed.
    QString boxes() const
    {
        QStringList all;
        for (const ShownBox& box : dialogs->shown)
            all << box.title + QStringLiteral(" / ") + box.text;
        return all.join(QStringLiteral(" | "));
    }
    // A key that was never written reads as an empty string, the same as one stored empty.
    QString setting(const char* key) const
    {
        return EditorApp::getSettings()->value(QLatin1String(key)).toString();
    }

    std::unique_ptr<QTemporaryDir> home;
    QByteArray savedHome;
    QByteArray savedKey;
    newstest::NewsKey key;
    FakeHttpService web;
    std::vector<EditorEvent> events;
    std::shared_ptr<RecordingPlatform> platform;
    UpdateDialogs* dialogs = nullptr;
    FaultyPresetFiles* files = nullptr;
    // Declared before the hub, so that the hub attached to it is destroyed first.
    FakeCommAPI api{IDeviceClock::system()};
    FakeHub hub{"TV-0000001"};
};

// The rig is a base class, so it is fully built before a derived fixture's SetUp() runs and is
// torn down after that fixture's own fields are gone.
class UpdateFlows : public ::testing::Test, public UpdateRig
{
protected:
    tolvane_editor& w() { return *window; }
};

const QString kAppVersion = QStringLiteral(TOLVANE_VERSION);

} // namespace

TEST_F(UpdateFlows, FailedChecksStoreNothingAndSpeakOnlyWhenNotSilent)
{
    // Starting a service and stopping it again yields an address with a valid port on which
    // nothing listens any more, so the request fails in the network layer and not with an HTTP
    // status.
    FakeHttpService closed;
    ASSERT_TRUE(closed.start());
    const std::string closedBase = closed.baseUrl();
    closed.stop();
    News tampered;
    std::string badSignature = key.sign(tampered.members());
    // Swaps one character of the signed text. An A becomes B and any other character becomes A, so
    // the text differs from the signed one whatever stood there, and it stays printable.
    badSignature[20] = badSignature[20] == 'A' ? 'B' : 'A';

    struct Case
    {
        const char* name;
        std::string base; // empty: no update service
        FakeResponse reply;
        QString message; // start of the box when not silent
    } cases[] = {
        {"no update service", "", FakeResponse::empty(200),
         "No update source is set in this build"},
        {"closed port", closedBase, FakeResponse::empty(200),
         "The network request failed with error "},
        {"server error", web.baseUrl(), FakeResponse::text(500, "oops"),
         "The network request failed with error 500! Please double-check"},
        {"bad signature", web.baseUrl(), FakeResponse::text(200, badSignature),
         "Checking for updates failed, please check manually at <a href="},
        {"not a news document", web.baseUrl(), FakeResponse::text(200, "{}"),
         "Checking for updates failed, please check manually at "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The route is set for each case, even those whose base does not lead to the fake; their
        // count of zero hits below then means that the request really went elsewhere or was not
        // made.
        web.route("GET", "/tolvane/version/v4/", c.reply);
        web.clearRequests();
        w().setOnlineServices({QString::fromStdString(c.base)}, {});
        for (bool silent : {true, false}) {
            SCOPED_TRACE(silent ? "silent" : "asked");
            dialogs->shown.clear();
            EXPECT_FALSE(w().updates().internalCheckForUpdates(silent));
            if (silent) {
                EXPECT_TRUE(dialogs->shown.empty()) << boxes().toStdString();
            } else {
                ASSERT_EQ(dialogs->shown.size(), 1u);
                EXPECT_EQ(dialogs->shown[0].title, QStringLiteral("Update Check"));
                EXPECT_TRUE(dialogs->shown[0].text.startsWith(c.message))
                    << dialogs->shown[0].text.toStdString();
            }
        }
        // Two requests, one for the silent check and one for the asked one, and only where the
        // base address is the fake's. Without a service, or with the closed port, the fake must
        // see none.
        EXPECT_EQ(web.hits(), c.base == web.baseUrl() ? 2 : 0);
        // A refused document must not reach the settings. Stored news is used again later, when a
        // hub connects, so a bad one would have effects beyond this check.
        EXPECT_TRUE(setting("version3/whatsNew").isEmpty());
        EXPECT_FALSE(w().updates().isStoredNewsValid());
        EXPECT_TRUE(dialogs->execs.empty());
    }
}

TEST_F(UpdateFlows, ACheckThatGetsNoAnswerCanBeCancelledAndTheWindowKeepsRunning)
{
    FakeResponse never = FakeResponse::text(200, "{}");
    // Far longer than the test may take, so only the Cancel press can end the check.
    never.delay = std::chrono::minutes(5); // woken when the service stops
    web.route("GET", "/tolvane/version/v4/", never);
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(1);
    QString label;
    // internalCheckForUpdates() does not return until the check is over, so the user's part has to
    // be queued beforehand. The zero timer fires once the check runs its event loop. The click is
    // put off by another 20 ms, which lets the loop turn while the request is pending, and it is
    // tied to the button, so it is dropped if the button goes first.
    QTimer::singleShot(0, [&] {
        // Once the request is waiting, the user cancels the busy dialog.
        ASSERT_TRUE(web.waitForHits(1, std::chrono::seconds(10)));
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* busy = qobject_cast<QProgressDialog*>(top))
                if (busy->isVisible()) {
                    // Stays empty unless a visible busy dialog is found, so comparing the label
                    // afterwards also proves that the dialog was up during the wait.
                    label = busy->labelText();
                    if (auto* cancel = busy->findChild<QPushButton*>())
                        QTimer::singleShot(20, cancel, &QPushButton::click);
                }
    });
    EXPECT_TRUE(w().updates().internalCheckForUpdates(true)) << "a cancelled check counts as done";
    EXPECT_EQ(label, QStringLiteral("Checking for Updates..."));
    EXPECT_GT(ticks, 0) << "the event loop ran while the check waited";
    EXPECT_TRUE(dialogs->shown.empty()) << boxes().toStdString();
    EXPECT_FALSE(w().updates().isStoredNewsValid());
}

// A server that trickles a byte now and then never trips the read time-out.
// The automatic check at start-up gives up at its deadline, silently, as on
// a network error; a check the user started waits for Cancel. A guard
// presses Cancel should the deadline not come.
TEST_F(UpdateFlows, TheStartUpCheckEndsAtItsDeadlineAgainstATricklingServer)
{
    // Checks the deadline a default configuration carries, since the rest of the test replaces it
    // with a much shorter one.
    EXPECT_EQ(UpdateServiceConfig{}.startupCheckDeadline, std::chrono::seconds(60));
    FakeResponse trickle = FakeResponse::text(200, "");
    // 3000 chunks at 100 ms make a reply of about 300 seconds, so the body cannot finish before
    // either the deadline or the guard comes.
    trickle.chunks.assign(3000, std::string(" "));
    trickle.chunkDelay = std::chrono::milliseconds(100);
    web.route("GET", "/tolvane/version/v4/", trickle);
    UpdateServiceConfig config{QString::fromStdString(web.baseUrl())};
    // The start-up check should end after 0.3 s, well ahead of the guard at 1.5 s. The gap between
    // the two tells a check that stopped by itself from one that had to be cancelled.
    config.startupCheckDeadline = std::chrono::milliseconds(300);
    w().setOnlineServices(config, {});

    for (bool silent : {true, false}) {
        SCOPED_TRACE(silent ? "start-up check" : "asked by the user");
        web.clearRequests();
        bool guardPressed = false;
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [&] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* busy = qobject_cast<QProgressDialog*>(top))
                    if (busy->isVisible())
                        if (auto* cancel = busy->findChild<QPushButton*>()) {
                            guardPressed = true;
                            cancel->click();
                        }
        });
        guard.start(1500);
        const bool done = w().updates().internalCheckForUpdates(silent);
        // Only the check asked for by the user should still be waiting when the guard fires. It
        // then counts as done because it was cancelled, while the silent one returns false without
        // the guard's help.
        EXPECT_EQ(guardPressed, !silent);
        EXPECT_EQ(done, !silent) << "a check given up at its deadline has failed";
        EXPECT_TRUE(dialogs->shown.empty()) << boxes().toStdString();
        EXPECT_EQ(web.hits(), 1);
        EXPECT_FALSE(w().updates().isStoredNewsValid());
        // A busy dialog may still exist as an object after the check, but it must no longer be on
        // screen.
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* busy = qobject_cast<QProgressDialog*>(top)) {
                EXPECT_FALSE(busy->isVisible());
            }
    }
}

TEST_F(UpdateFlows, ASuccessfulCheckStoresTheNewsAndShowsEachNewMessageOnce)
{
    News served;
    served.messageVersion = 3;
    const std::string body = serve(served);

    EXPECT_TRUE(w().updates().internalCheckForUpdates(false));
    // The news is stored exactly as served, signature included, which allows it to be verified
    // again when it is read back.
    EXPECT_EQ(EditorApp::getSettings()->value(QStringLiteral("version3/whatsNew")).toByteArray(),
              QByteArray::fromStdString(body));
    EXPECT_TRUE(w().updates().isStoredNewsValid());
    // For a QAction, isVisible() is a flag of its own, so this holds without the main window being
    // shown.
    EXPECT_TRUE(w().ui().actionLatestMessage->isVisible());
    ASSERT_EQ(dialogs->execs.size(), 1u);
    EXPECT_TRUE(dialogs->execs[0].message);
    EXPECT_EQ(dialogs->execs[0].title, QStringLiteral("Notice 3"));
    EXPECT_EQ(setting("version3/lastMessageVersion"), QStringLiteral("3"));
    EXPECT_EQ(boxes(), QStringLiteral("Already Up To Date! / The Editor version %1 is the latest "
                                      "available!")
                           .arg(kAppVersion));

    // The same message again: not shown; a newer one is.
    EXPECT_TRUE(w().updates().internalCheckForUpdates(false));
    // Still one, because the served message is version 3 and lastMessageVersion already holds 3. A
    // message has to carry a higher number to open again.
    EXPECT_EQ(dialogs->execs.size(), 1u);
    served.messageVersion = 4;
    serve(served);
    // The result speaks of updates, not of messages: the dialog for message 4 opens during this
    // call and the check still returns false.
    EXPECT_FALSE(w().updates().internalCheckForUpdates(true)) << "silent, nothing newer";
    ASSERT_EQ(dialogs->execs.size(), 2u);
    EXPECT_EQ(dialogs->execs[1].title, QStringLiteral("Notice 4"));
    EXPECT_EQ(count("msg_shown"), 2);
}

TEST_F(UpdateFlows, TheNewerOfServedAndBuiltInNewsGivesTheLatestVersions)
{
    News served;
    served.firmware = "1.19.0";
    served.firmwareSha = "abc";
    served.messageVersion = 5;
    // The built-in document has wversion 42. Against 43 the served firmware 1.19.0 wins; against
    // 41 the built-in 1.16.0 does. The served news is stored in both cases, and its message is
    // used even when its versions lose.
    struct Case
    {
        const char* name;
        int servedWversion;
        QString firmware;
    } cases[] = {{"served newer", 43, "1.19.0"}, {"built-in newer", 41, "1.16.0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        served.wversion = c.servedWversion;
        const std::string body = serve(served);
        w().updates().internalCheckForUpdates(true);
        EXPECT_EQ(w().updates().latestVersion(UpdatesController::VT_FIRMWARE).version, c.firmware);
        EXPECT_EQ(w().updates().latestVersion(UpdatesController::VT_EDITOR).url,
                  QStringLiteral("https://dl/linux"));
        EXPECT_EQ(w().updates().latestMessage().version, 5)
            << "the message is always the served one";
        EXPECT_EQ(
            EditorApp::getSettings()->value(QStringLiteral("version3/whatsNew")).toByteArray(),
            QByteArray::fromStdString(body));
    }
}

TEST_F(UpdateFlows, OffersFollowTheHubStatus)
{
    // The result is true when an offer or a box was shown and false when a silent check finds
    // nothing. Firmware 1.18.0 without a hub brings no offer, as there is no device to put it on.
    struct Case
    {
        const char* name;
        int hub; // -1 none, 0 application, 1 update mode
        std::string editor;
        bool important;
        std::string firmware;
        bool silent;
        bool result;
        std::vector<int> scenarios; // news dialogs shown
        QString box;
    } cases[] = {
        {"no hub, newer editor", -1, "1.18.0", false, "1.18.0", true, true, {4}, ""},
        {"no hub, nothing newer, silent", -1, "1.17.0", false, "1.18.0", true, false, {}, ""},
        {"no hub, nothing newer",
         -1,
         "1.17.0",
         false,
         "1.18.0",
         false,
         true,
         {},
         "Already Up To Date! / The Editor version " + kAppVersion + " is the latest available!"},
        {"an important older editor is offered", -1, "1.16.0", true, "1.17.0", true, true, {4}, ""},
        {"hub in sync, newer firmware", 0, "1.17.0", false, "1.18.0", true, true, {5}, ""},
        {"hub in sync, both newer: the editor first",
         0,
         "1.18.0",
         false,
         "1.18.0",
         true,
         true,
         {4},
         ""},
        {"hub in update mode: no bootloader release",
         1,
         "1.17.0",
         false,
         "1.18.0",
         false,
         true,
         {},
         "Already Up To Date! / The Editor version " + kAppVersion + " is the latest available!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.hub >= 0) {
            // The hub connects before this case's news is served, so connecting still sees the
            // news stored by the case before.
            connectHub(c.hub == 0 ? FakeHub::Profile::current()
                                  : FakeHub::Profile::bootloaderMode());
            ASSERT_EQ(w().session().getStatus(),
                      c.hub == 0 ? TolvaneSync::STATUS_IN_SYNC : TolvaneSync::STATUS_BOOTLOADER);
        }
        News served;
        served.editor = c.editor;
        served.editorImportant = c.important;
        served.firmware = c.firmware;
        serve(served);
        // Connecting can make an offer of its own from stored news. Its events and boxes are
        // dropped here, so the expectations below cover the check alone.
        events.clear();
        dialogs->shown.clear();
        EXPECT_EQ(w().updates().internalCheckForUpdates(c.silent), c.result);
        EXPECT_EQ(shownScenarios(), c.scenarios);
        EXPECT_EQ(boxes(), c.box);
        w().session().disconnect();
        hub.detach();
    }
}

TEST_F(UpdateFlows, ConnectingOffersNewerFirmwareAndARefusedHubItsRequiredUpdate)
{
    News served;
    served.firmware = "1.18.0";
    serve(served);
    // Without a hub the newer firmware is not offered, hence false, but the check stores the news.
    // The connect below makes its offer from that stored copy.
    ASSERT_FALSE(w().updates().internalCheckForUpdates(true));

    // A connect with the automatic check on offers the newer firmware once.
    connectHub();
    ASSERT_EQ(w().session().getStatus(), TolvaneSync::STATUS_IN_SYNC);
    EXPECT_EQ(shownScenarios(), std::vector<int>{5});
    // The version recorded is not the offered 1.18.0; seeing an offer does not count as having
    // installed it.
    EXPECT_EQ(setting("version3/firmwareVersion"), QStringLiteral("1.17.0"));
    w().session().disconnect();
    hub.detach();

    // A hub whose firmware this editor cannot talk to gets the update
    // offered as required, no warning.
    FakeHub::Profile old = FakeHub::Profile::firmwareVersion(1, 9, 0);
    old.apiLevel = 1;
    events.clear();
    dialogs->shown.clear();
    connectHub(old);
    EXPECT_EQ(shownScenarios(), std::vector<int>{5});
    // Keeps the loop below from passing just because there is nothing to go through.
    ASSERT_FALSE(events.empty());
    EXPECT_TRUE(boxes().isEmpty()) << boxes().toStdString();
    for (const EditorEvent& e : events)
        if (e.getName() == QLatin1String("wn_shown")) {
            EXPECT_TRUE(e["fr"].toBool()) << "offered as a required update";
        }
}

TEST_F(UpdateFlows, WhatsNewGatesByScenario)
{
    // The automatic scenario opens only when the stored editor version differs from the running
    // one, and an empty value on a first run differs too. The menu and an editor offer open
    // whatever is stored.
    struct Case
    {
        const char* name;
        WhatsNewScenario scenario;
        QString storedEditor;
        bool opens;
    } cases[] = {
        {"start-up, same editor", WHATS_NEW_AUTOMATIC, kAppVersion, false},
        {"start-up, new editor", WHATS_NEW_AUTOMATIC, "1.16.0", true},
        {"start-up, first run", WHATS_NEW_AUTOMATIC, "", true},
        {"menu", WHATS_NEW_MENU, kAppVersion, true},
        {"editor offer", WHATS_NEW_EDITOR_UPDATE, kAppVersion, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs->execs.clear();
        EditorApp::getSettings()->setValue(QStringLiteral("version3/editorVersion"),
                                           c.storedEditor);
        w().showWhatsNew(c.scenario, false);
        EXPECT_EQ(dialogs->execs.size(), c.opens ? 1u : 0u);
        // Opening the dialog records the running version, which is what stops the automatic one at
        // the next start. A dialog held back leaves the stored value as it was.
        EXPECT_EQ(setting("version3/editorVersion"), c.opens ? kAppVersion : c.storedEditor);
        if (c.opens) {
            // No news is served in this test, so the changelog text comes from the built-in
            // document.
            EXPECT_TRUE(dialogs->execs[0].page.contains(QStringLiteral("Changes")));
        }
    }
}

TEST_F(UpdateFlows, TheEditorDownloadLeavesOnlyWhenTheUnsavedWorkMayGo)
{
    News served;
    // Both are raised, so the changelog has an entry for the very version on offer.
    served.editor = served.entryEditor = "1.18.0";
    serve(served);
    // The test tells by isVisible() whether the window closed, so it has to be on screen to begin
    // with.
    w().show();
    // The declined case must come first: it leaves the window open and the list of opened
    // addresses empty, whereas the discarded one closes the window.
    struct Case
    {
        const char* name;
        QString answer;
        bool leaves;
    } cases[] = {{"declined", "&Cancel", false}, {"discarded", "&Discard", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Marks unsaved work, without which there would be no question for promptAnswers to reply
        // to.
        w().setPipelineModified(true);
        dialogs->whatsNewResults = {WhatsNewDialog::RESULT_EDITOR};
        dialogs->promptAnswers = {c.answer};
        events.clear();
        EXPECT_TRUE(w().updates().internalCheckForUpdates(true));
        ASSERT_EQ(dialogs->execs.back().title, QStringLiteral("Editor Update Available"));
        // The request runs on the event loop; the window closes after it.
        for (int i = 0; i < 50; ++i)
            QCoreApplication::processEvents();
        EXPECT_EQ(platform->opened, c.leaves ? QStringList{"https://dl/linux"} : QStringList());
        // For the editor, wn_started is recorded only once the unsaved work may go. A firmware
        // update records it for each choice, even a declined one.
        EXPECT_EQ(count("wn_started"), c.leaves ? 1 : 0);
        EXPECT_EQ(w().isVisible(), !c.leaves);
    }
}

namespace {

// Starts each test with a hub in sync, one stored preset worth saving, and an offer whose image
// the fake service really delivers with a matching digest.
class FirmwareFlows : public UpdateFlows
{
protected:
    void SetUp() override
    {
        // The second pattern, of 5000 bytes, is what the hub's firmware image is compared with
        // after a flash.
        image = toQt(zfw(pattern(300, 3), pattern(5000, 4)));
        connectHub();
        ASSERT_EQ(w().session().getStatus(), TolvaneSync::STATUS_IN_SYNC);
        hub.preset(2).stored = true;
        hub.preset(2).description = {'P', '2'};
        // Copied after the preset has been filled in, as the reference for whether the backup
        // brought it back.
        before = hub.preset(2);
        web.route("GET", "/fw.zfw", FakeResponse::text(200, image.toStdString()));
        offer.version = QStringLiteral("1.18.0");
        offer.url = QString::fromStdString(web.url("/fw.zfw"));
        // toHex() writes lower-case digits, and that form is the one accepted; the same digest in
        // upper case is refused further down.
        offer.sha256 = QString::fromLatin1(
            QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex());
        // Notes at each status change whether the window calls itself busy. It is connected after
        // the first connect, so only changes made by the test itself are recorded.
        watch = QObject::connect(&w().session(), &TolvaneSync::statusChanged, &w(), [this] {
            flagsDuringStatusChanges << w().isFirmwareOperationRunning();
        });
    }
    // The rig's destructor disconnects the session when this fixture's fields are already
    // destroyed. A watch still connected then could append to a list that no longer exists.
    void TearDown() override { QObject::disconnect(watch); }
    QMetaObject::Connection watch;
    QByteArray image;
    FakeHub::Preset before;
    tolvane_editor::online_version_t offer;
    QList<bool> flagsDuringStatusChanges;
};

} // namespace

TEST_F(FirmwareFlows, AGoodDownloadIsFlashedWithBackupAndRestore)
{
    hub.setRebootKnobs({0, false, -1, -1, true}); // the new firmware starts with an empty memory
    w().firmwareFlows().performAutomaticFirmwareUpdate(w().targetDevice(), offer);
    EXPECT_TRUE(dialogs->shown.empty()) << boxes().toStdString();
    FakeHub::Bytes flashed = pattern(5000, 4);
    // The image is 5000 bytes long but the hub ends up with 5120; the last 120 bytes are filled
    // with 0xFF.
    flashed.resize(5120, 0xFF);
    EXPECT_EQ(hub.firmwareImage(), flashed);
    EXPECT_EQ(hub.erases(), 1);
    // The restarted hub came up with an empty memory, so the preset can match its earlier copy
    // only if the update wrote it back.
    EXPECT_EQ(hub.preset(2).pipes, before.pipes) << "the backup was written back";
    EXPECT_EQ(hub.preset(2).description, before.description);
    EXPECT_EQ(count("fw_up_start"), 1);
    EXPECT_EQ(count("fw_up_done"), 1);
    // An empty list would pass the next check without proving anything, so at least one change
    // must have been seen.
    ASSERT_FALSE(flagsDuringStatusChanges.isEmpty());
    EXPECT_FALSE(flagsDuringStatusChanges.contains(false))
        << "the window says it is busy while the hub restarts";
    EXPECT_FALSE(w().isFirmwareOperationRunning());
}

TEST_F(FirmwareFlows, DeviceRoutesAnswerBusyWhileTheUpdateRunsAndLeaveTheSessionAlone)
{
    // Names the hub in use and already confirms the replacement, so a refusal cannot be put down
    // to a missing confirmation.
    const QJsonObject target{{"serial", QString::fromLatin1(w().session().getSerialNum().c_str())},
                             {"confirmReplace", true}};
    const QJsonObject probe{{"slot", 1}, {"address", QJsonValue::Null}};
    struct Answer
    {
        QString route;
        int status;
        QJsonObject body;
    };
    QList<Answer> answers;
    bool asked = false;
    size_t trafficBefore = 0;
    size_t trafficAfter = 0;
    int sessionBefore = -1;
    int sessionAfter = -1;
    // The first status change of the update stands for a request that the
    // update's waits let through.
    const QMetaObject::Connection during =
        QObject::connect(&w().session(), &TolvaneSync::statusChanged, &w(), [&] {
            // Acts once, at the first change that comes while the update is running. Later
            // changes, and any outside the update, are let through untouched.
            if (asked || !w().isFirmwareOperationRunning())
                return;
            asked = true;
            // The fake hub's request count and the session's status are taken on both sides of the
            // three calls. With no other work in between, a difference could only come from the
            // calls themselves.
            trafficBefore = hub.requests().size();
            sessionBefore = int(w().session().getStatus());
            int status = 0;
            QJsonObject body =
                w().localApiOperations().buildLocalApiConnectAssessment(target, status);
            answers.append({QStringLiteral("assessment"), status, body});
            body = w().localApiOperations().applyLocalApiConnect(target, status);
            answers.append({QStringLiteral("connect"), status, body});
            body = w().localApiOperations().applyLocalApiProbeSlots(probe, status);
            answers.append({QStringLiteral("probe slots"), status, body});
            trafficAfter = hub.requests().size();
            sessionAfter = int(w().session().getStatus());
        });
    hub.setRebootKnobs({0, false, -1, -1, true});
    w().firmwareFlows().performAutomaticFirmwareUpdate(w().targetDevice(), offer);
    // The lambda refers to local variables of this test, while the session goes on changing status
    // when the rig is torn down.
    QObject::disconnect(during);

    ASSERT_TRUE(asked);
    ASSERT_EQ(answers.size(), 3);
    for (const Answer& a : answers) {
        SCOPED_TRACE(a.route.toStdString());
        EXPECT_EQ(a.status, 409);
        // The default of true makes a missing or non-boolean field fail as well, not just an ok
        // that is true.
        EXPECT_FALSE(a.body.value("ok").toBool(true));
        if (a.route != QLatin1String("probe slots")) {
            EXPECT_EQ(a.body.value("state").toString(), QStringLiteral("busy"));
            EXPECT_EQ(a.body.value("errorCode").toString(), QStringLiteral("busy"));
        }
    }
    EXPECT_EQ(trafficAfter, trafficBefore) << "no scan, no probe set";
    EXPECT_EQ(sessionAfter, sessionBefore);
    // The update went on as if nobody had asked.
    EXPECT_TRUE(dialogs->shown.empty()) << boxes().toStdString();
    FakeHub::Bytes flashed = pattern(5000, 4);
    flashed.resize(5120, 0xFF);
    EXPECT_EQ(hub.firmwareImage(), flashed);
    EXPECT_EQ(hub.preset(2).pipes, before.pipes);
    EXPECT_FALSE(w().isFirmwareOperationRunning());
}

TEST_F(FirmwareFlows, RefusedDownloadsAndImagesEraseNothing)
{
    const QByteArray incompatible = toQt(zfw(pattern(300, 3), pattern(5000, 4), 7));
    // Past the firmware file's 16 MiB: announced, streamed without a length,
    // and a small compressed body that inflates beyond it.
    const std::string oversized(16 * 1024 * 1024 + 1, 'z');
    // One byte more than 16 MiB, so the length in the header alone is enough for a refusal.
    FakeResponse announced = FakeResponse::text(200, oversized);
    announced.contentType = "application/octet-stream";
    FakeResponse streamed = FakeResponse::text(200, "");
    streamed.contentType = "application/octet-stream";
    // 17 chunks of 1 MiB each. The limit can be noticed only while the data is coming in, since no
    // total is known beforehand.
    for (int i = 0; i < 17; ++i)
        streamed.chunks.push_back(std::string(1024 * 1024, 's'));
    // qCompress() puts a length of four bytes in front of the zlib stream. mid(4) removes it,
    // leaving what the HTTP content coding deflate stands for. The 64 MiB of zeros shrink to a
    // small body, so a check of the transferred size alone would let it pass.
    FakeResponse bomb = FakeResponse::text(
        200, qCompress(QByteArray(64 * 1024 * 1024, '\0'), 9).mid(4).toStdString());
    bomb.contentType = "application/octet-stream";
    bomb.headers = {{"Content-Encoding", "deflate"}};
    struct Case
    {
        const char* name;
        FakeResponse reply;
        QString sha; // empty: the digest of the served body
        QString box;
    } cases[] = {
        {"upper-case digest", FakeResponse::text(200, image.toStdString()), offer.sha256.toUpper(),
         "Error! / Firmware validity check failed with error 1!"},
        {"download failure", FakeResponse::text(404, "gone"), "",
         "Error! / Firmware download failed with error 404!"},
        {"announced past 16 MiB", announced, "", "Error! / Firmware download failed with error 7!"},
        {"streamed past 16 MiB", streamed, "", "Error! / Firmware download failed with error 7!"},
        {"inflating past 16 MiB", bomb, "", "Error! / Firmware download failed with error 7!"},
        {"image for another device", FakeResponse::text(200, incompatible.toStdString()),
         QString::fromLatin1(
             QCryptographicHash::hash(incompatible, QCryptographicHash::Sha256).toHex()),
         "Error! / "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs->shown.clear();
        web.route("GET", "/fw.zfw", c.reply);
        // A case without a digest of its own keeps the one in the offer, which belongs to the good
        // image. Those cases end with a download error, so the digest does not decide them.
        tolvane_editor::online_version_t version = offer;
        if (!c.sha.isEmpty())
            version.sha256 = c.sha;
        w().firmwareFlows().performAutomaticFirmwareUpdate(w().targetDevice(), version);
        EXPECT_TRUE(boxes().startsWith(c.box)) << boxes().toStdString();
        EXPECT_EQ(hub.erases(), 0);
        EXPECT_TRUE(hub.firmwareImage().empty());
        // A case that gets as far as the hub can leave the session closed. The next one needs a
        // connected device again.
        if (w().session().getStatus() == TolvaneSync::STATUS_NOT_CONNECTED)
            w().connectDevice();
    }
    // The boxes are cleared for each case, so this looks at the last one, the image for another
    // device: its download and digest pass, and the refusal comes from the flashing step.
    EXPECT_TRUE(boxes().contains(QStringLiteral("Error code: "))) << "the flasher's code";
}

TEST_F(FirmwareFlows, ACancelledDownloadClosesAtOnceAndTouchesNothing)
{
    FakeResponse never = FakeResponse::text(200, image.toStdString());
    never.delay = std::chrono::minutes(5); // woken when the service stops
    web.route("GET", "/fw.zfw", never);
    // Queued before the update starts, because performAutomaticFirmwareUpdate() returns only when
    // the update is over; the timer fires from within its wait for the download.
    QTimer::singleShot(0, [this] {
        ASSERT_TRUE(web.waitForHits(1, std::chrono::seconds(10)));
        for (QProgressDialog* busy : w().findChildren<QProgressDialog*>())
            if (busy->isVisible())
                if (auto* cancel = busy->findChild<QPushButton*>())
                    QTimer::singleShot(20, cancel, &QPushButton::click);
    });
    w().firmwareFlows().performAutomaticFirmwareUpdate(w().targetDevice(), offer);
    EXPECT_TRUE(dialogs->shown.empty()) << boxes().toStdString();
    EXPECT_EQ(hub.erases(), 0);
    EXPECT_EQ(w().session().getStatus(), TolvaneSync::STATUS_IN_SYNC);
    ASSERT_EQ(count("fw_up_done"), 1);
    // The end of the update must also be the last event recorded. A cancelled download reports 0
    // for both st and er, whereas the hub that vanishes in the next test gives 2 for st.
    const EditorEvent& done = events.back();
    EXPECT_EQ(done["st"].toInt(), 0);
    EXPECT_EQ(done["er"].toInt(), 0);
    EXPECT_FALSE(w().isFirmwareOperationRunning());
}

TEST_F(FirmwareFlows, AHubUnpluggedWhileFlashingKeepsItsBackup)
{
    hub.addFault({FakeHub::Fault::Vanish, 16, 1, 0, 1});
    w().firmwareFlows().performAutomaticFirmwareUpdate(w().targetDevice(), offer);
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_TRUE(dialogs->shown[0].text.contains(QStringLiteral("<br/><br/>Error code: ")))
        << boxes().toStdString();
    // HOME points to the rig's fresh directory, so the one backup counted here is the one this
    // update made.
    const QDir data(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation));
    EXPECT_EQ(data.entryList({QStringLiteral("Tolvane Backup *.tvd")}, QDir::Files).size(), 1)
        << "the memory's backup stays for a later restore";
    ASSERT_EQ(count("fw_up_done"), 1);
    EXPECT_EQ(events.back()["st"].toInt(), 2);
    EXPECT_NE(events.back()["lc"].toInt(), 0);
}

TEST_F(FirmwareFlows, AnUnansweredPageIsWrittenAgain)
{
    // Page 1's write goes unanswered three times: the session reconnects and
    // sends the whole page again.
    hub.addFault({FakeHub::Fault::Drop, 16, 3, 0, 1});
    w().firmwareFlows().performAutomaticFirmwareUpdate(w().targetDevice(), offer);
    EXPECT_TRUE(dialogs->shown.empty()) << boxes().toStdString();
    FakeHub::Bytes flashed = pattern(5000, 4);
    flashed.resize(5120, 0xFF);
    // The sizes are compared first because the loop indexes both images; going byte by byte then
    // reports the position of the first difference.
    ASSERT_EQ(hub.firmwareImage().size(), flashed.size());
    for (size_t i = 0; i < flashed.size(); ++i)
        ASSERT_EQ(hub.firmwareImage()[i], flashed[i]) << "at " << i;
}

TEST_F(FirmwareFlows, TheUpdateChosenInTheNewsDialogAsksForUnsavedWorkFirst)
{
    News served;
    served.firmware = "1.18.0";
    // Address and digest come from the fixture's offer, so the update chosen in the dialog can go
    // all the way to the flash.
    served.firmwareUrl = offer.url.toStdString();
    served.firmwareSha = offer.sha256.toStdString();
    serve(served);
    w().setPipelineModified(true);
    dialogs->whatsNewResults = {WhatsNewDialog::RESULT_FIRMWARE};
    dialogs->promptAnswers = {QStringLiteral("&Cancel")};
    // Declining to give up the unsaved work still returns true, because the update was offered and
    // answered.
    EXPECT_TRUE(w().updates().internalCheckForUpdates(true));
    EXPECT_EQ(web.hits("GET", "/fw.zfw"), 0) << "declined: nothing downloaded";
    EXPECT_EQ(count("fw_up_start"), 0);

    // The first check used up both scripted answers, so they are filled again for the second.
    dialogs->whatsNewResults = {WhatsNewDialog::RESULT_FIRMWARE};
    dialogs->promptAnswers = {QStringLiteral("&Discard")};
    EXPECT_TRUE(w().updates().internalCheckForUpdates(true));
    EXPECT_EQ(web.hits("GET", "/fw.zfw"), 1);
    EXPECT_EQ(hub.erases(), 1);
    EXPECT_EQ(count("wn_started"), 2) << "recorded for each choice of the update";
}

TEST_F(FirmwareFlows, AFileFlashedInUpdateModeRecordsItsEndEvenWhenTheEraseFails)
{
    // SetUp() connected a hub in normal operation. It has to be let go before the same fake can
    // come back in update mode.
    w().session().disconnect();
    hub.detach();
    connectHub(FakeHub::Profile::bootloaderMode());
    ASSERT_EQ(w().session().getStatus(), TolvaneSync::STATUS_BOOTLOADER);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("new.zfw"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(image);
    // Closing writes out what QFile still buffers, so the flasher reads the whole image.
    file.close();

    // No: nothing happens. Yes with a failing erase: no write, but the end is recorded.
    dialogs->promptAnswers = {QStringLiteral("&No")};
    w().firmwareFlows().flashFirmwareEx();
    // The question comes before the choice of a file, so after No the file dialog must not have
    // been opened.
    EXPECT_TRUE(dialogs->openCalls.empty());
    // An erase the hub never confirms; cancelled after its first round
    // rather than waiting all twenty.
    hub.addFault({FakeHub::Fault::Drop, 15, -1});
    // Connected after the declined attempt. The first progress report of the erase then cancels
    // the session from within the flashing call.
    QObject::connect(&w().session(), &TolvaneSync::progressChanged, &w(),
                     [this] { w().session().cancel(); });
    dialogs->promptAnswers = {QStringLiteral("&Yes")};
    dialogs->openAnswers = {path};
    w().firmwareFlows().flashFirmwareEx();
    ASSERT_EQ(dialogs->openCalls.size(), 1u);
    EXPECT_EQ(dialogs->openCalls[0].filter, QStringLiteral("Tolvane Firmware (*.zfw)"));
    EXPECT_EQ(boxes(), QStringLiteral("Error / Unexpected error occured while erasing the flash!"));
    EXPECT_TRUE(hub.firmwareImage().empty());
    // Just one start for two calls: the declined attempt records nothing, and the failed one
    // records both its start and its end.
    EXPECT_EQ(count("fw_up_start"), 1);
    EXPECT_EQ(count("fw_up_done"), 1);
}

namespace {

// Builds a real parameter database in the rig's home and keeps its bytes in memory, to be served
// as a release download.
class CatalogDownload : public UpdateFlows
{
protected:
    void SetUp() override
    {
        // The path of the active database is shared by the whole process. TearDown() sets it back
        // before the rig removes the temporary home, where a downloaded database would be
        // installed.
        originalPath = ParameterCatalog::defaultDatabasePath();
        QString error;
        const QString built = QDir(home->path()).filePath(QStringLiteral("new.db"));
        ASSERT_TRUE(catalogfixture::buildLarge(built, 3, 12, &error)) << error.toStdString();
        QFile file(built);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        database = file.readAll().toStdString();
    }
    void TearDown() override { ParameterCatalog::configureDatabase(originalPath, nullptr); }
    void serveDatabase(FakeResponse reply)
    {
        web.route("GET", "/tolvane/catalog/releases/latest/download/ccnrpn.db", reply);
    }
    QString originalPath;
    std::string database;
};

} // namespace

TEST_F(CatalogDownload, OutcomesTable)
{
    FakeResponse good = FakeResponse::text(200, database);
    good.headers = {{"Last-Modified", "Tue, 03 Jun 2025 10:20:30 GMT"}};
    // 64 MiB plus one byte, the smallest body past the limit.
    FakeResponse huge = FakeResponse::text(200, std::string(size_t(64 << 20) + 1, 'x'));
    const QString unchanged = QStringLiteral(" Your current definitions have not changed.");
    // The order of the cases matters: the last one finds the definitions up to date because the
    // case before it installed that very release.
    struct Case
    {
        const char* name;
        FakeResponse reply;
        QString box;
        bool changes; // the active database is another one after it
    } cases[] = {
        {"over 64 MiB", huge,
         "Update CC NRPN Database / The database download failed (error 7)." + unchanged, false},
        {"not a catalog", FakeResponse::text(200, "SQLite format 3 but not really"),
         "Update CC NRPN Database / The database update could not be installed." + unchanged
             + "\n\n",
         false},
        {"a new release", good, "Update CC NRPN Database / CC NRPN definitions have been updated.",
         true},
        {"the same release again", good,
         "Update CC NRPN Database / Your CC NRPN definitions are already up to date.", false},
    };
    int propertyResets = 0;
    // Counts how often the properties model is rebuilt. The connection is made once, and the
    // counter goes back to zero for each case.
    QObject::connect(w().ui().properties->model(), &QAbstractItemModel::modelReset, &w(),
                     [&] { ++propertyResets; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs->shown.clear();
        propertyResets = 0;
        serveDatabase(c.reply);
        const QString before = ParameterCatalog::defaultDatabasePath();
        w().updateParameterDatabase();
        ASSERT_EQ(dialogs->shown.size(), 1u);
        EXPECT_TRUE((dialogs->shown[0].title + " / " + dialogs->shown[0].text).startsWith(c.box))
            << boxes().toStdString();
        // A new release becomes active under another path, so comparing paths is enough to see
        // whether the database was switched.
        EXPECT_EQ(ParameterCatalog::defaultDatabasePath() != before, c.changes);
        // A new catalog: its picker rows are prepared and the properties
        // pane reads its names again.
        EXPECT_EQ(propertyResets > 0, c.changes);
        if (c.changes) {
            EXPECT_FALSE(ParameterCatalog::defaultCatalog()->pickerCache.isNull());
        }
        // Holds after failures as well as successes, so the user can try again in either case.
        EXPECT_TRUE(w().ui().actionUpdateParameterDatabase->isEnabled());
        const tvtest::FakeRequest request =
            web.lastRequest("GET", "/tolvane/catalog/releases/latest/download/ccnrpn.db");
        // Asks caches along the way to check with the server first, so that an outdated release is
        // not served in place of the latest one.
        EXPECT_EQ(request.header("Cache-Control"), "no-cache");
    }
    EXPECT_TRUE(ParameterCatalog::defaultDatabasePath().startsWith(
        ParameterCatalogStorage::userDirectory()));
    // The release date follows the Last-Modified header of the good reply, read as UTC.
    EXPECT_EQ(ParameterCatalogStorage::releaseDate(ParameterCatalog::defaultDatabasePath()),
              QDateTime(QDate(2025, 6, 3), QTime(10, 20, 30), Qt::UTC));
}

TEST_F(CatalogDownload, WithoutASourceNothingIsSent)
{
    // Both services are emptied, so any request the fake counts afterwards would have been sent
    // without a configured source.
    w().setOnlineServices({}, {});
    w().updateParameterDatabase();
    EXPECT_EQ(web.hits(), 0);
    EXPECT_TRUE(boxes().startsWith(
        QStringLiteral("Update CC NRPN Database / No source of CC NRPN definitions is set")));
}
