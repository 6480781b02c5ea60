// The main window's telemetry: the local API server's reports become events
// only while telemetry is initialised and on, a build without an intake
// records nothing, and "launch" names the running platform.

#include "AppTestSupport.h"
#include "../online/fake_intake.h"

#include "app/TelemetrySwitch.h"
#include "foundation/EditorApp.h"
#include "localapi/TolvaneLocalApiServer.h"
#include "online/EditorTelemetry.h"
#include "online/TelemetryIntake.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QVariantMap>

#include <httplib.h>
#include <sqlite3.h>

#include <future>

#include <gtest/gtest.h>

namespace {

// Redirects the data folder (test mode keeps it below $HOME) and collects
// the names of events handed to the store.
class TelemetryWiringTest : public ::testing::Test
{
protected:
    // HOME is changed before a test builds a window or asks for the database path, so the store
    // lands in this test's own temporary folder. The observer is set this early to catch events
    // sent while the window is being built, "launch" among them.
    void SetUp() override
    {
        m_home = qgetenv("HOME");
        qputenv("HOME", m_dir.path().toLocal8Bit());
        clearEditorSettings();
        EditorTelemetry::setObserver([this](const EditorEvent& event) { m_events << event; });
    }
    // The observer captures this fixture and the build override applies to the whole process, so
    // both are taken back before the next test runs.
    void TearDown() override
    {
        EditorTelemetry::setObserver(nullptr);
        TelemetryIntake::overrideBuildSettings(nullptr);
        qputenv("HOME", m_home);
    }
    // The default empty prefix matches every event. Passing "la_" leaves out others, such as the
    // "setting_change" that a tick of the menu switch may record.
    QStringList names(const char* prefix = "") const
    {
        QStringList out;
        for (const EditorEvent& e : m_events)
            if (e.getName().startsWith(QLatin1String(prefix)))
                out << e.getName();
        return out;
    }
    QString databasePath() const
    {
        // Worked out on each call, so it follows the HOME set in SetUp.
        return QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation))
            .absoluteFilePath(QStringLiteral("EditorTelemetry.db"));
    }

    QTemporaryDir m_dir;
    QByteArray m_home;
    QList<EditorEvent> m_events;
};

TEST_F(TelemetryWiringTest, LocalApiReportsAreTrackedOnlyWhileTelemetryIsOn)
{
    // An intake nobody answers: uploads fail at once, events stay queued.
    TelemetryIntake intake = TelemetryIntake::fromBuild();
    intake.baseUrl = "http://127.0.0.1:9";
    TelemetryIntake::overrideBuildSettings(&intake);
    EditorUnderTest editor;
    tolvane_editor& window = *editor.window;
    window.telemetrySwitch().init(true);
    ASSERT_TRUE(window.telemetry().isInitialized());
    EXPECT_TRUE(QFileInfo(databasePath()).isFile());
    // Connecting does two things the test relies on: it turns the server's reporting on to match
    // the telemetry state, and it routes the server's signals into events.
    window.telemetrySwitch().connectServer(window.localApiServer());
    TolvaneLocalApiServer* server = window.localApiServer();
    EXPECT_TRUE(server->isTelemetryEnabled());

    m_events.clear();
    const QVariantMap row{{"mt", "GET"}, {"ep", "/api/v1/status"}, {"sc", 200}, {"n", 4ull}};
    // The signals are emitted by hand, so no HTTP server has to run. The arguments come back as
    // event fields: the path as "ep", 200 as "sc", and the summary's 300000 as "ms" with its rows
    // unchanged.
    emit server->requestHandled(QStringLiteral("POST"), QStringLiteral("/api/v1/connect"), 200);
    emit server->requestSummary(300000, QList<QVariant>{row});
    // Stops the test on a wrong count, since the next lines index the list.
    ASSERT_EQ(names(), (QStringList{"la_req", "la_req_sum"}));
    EXPECT_EQ(m_events[0]["ep"].toString(), QStringLiteral("/api/v1/connect"));
    EXPECT_EQ(m_events[0]["sc"].toInt(), 200);
    EXPECT_EQ(m_events[1]["ms"].toLongLong(), 300000);
    EXPECT_EQ(m_events[1]["rows"].toList(), QList<QVariant>{row});

    // Ticking first makes sure that the untick is a change and so signals, whatever state the
    // action started in.
    window.ui().actionSendAnonymousTelemetry->setChecked(true);
    window.ui().actionSendAnonymousTelemetry->setChecked(false);
    EXPECT_FALSE(server->isTelemetryEnabled());
    // Drops what the switch itself recorded, so the unfiltered check below proves that neither
    // report left an event.
    m_events.clear();
    emit server->requestHandled(QStringLiteral("GET"), QStringLiteral("/api/v1/status"), 500);
    emit server->requestSummary(1, QList<QVariant>{row});
    EXPECT_TRUE(names().isEmpty());

    window.ui().actionSendAnonymousTelemetry->setChecked(true);
    EXPECT_TRUE(server->isTelemetryEnabled());
    emit server->requestHandled(QStringLiteral("GET"), QStringLiteral("/api/v1/status"), 500);
    EXPECT_EQ(names("la_"), QStringList{"la_req"});
}

// Another process's write transaction on the store, given up when the
// window's first paint is seen; notes the paint and the store's init
// returning in their order.
class PaintThenRelease : public QObject
{
public:
    // The connection is borrowed: the test opens it and closes it after the window is gone.
    PaintThenRelease(sqlite3* holder, QStringList& order) : m_holder(holder), m_order(order) {}
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !m_order.contains("paint")) {
            m_order << "paint";
            // Ends the transaction and with it the write lock, so the store can be written from
            // here on. Later paints skip this because "paint" is already in the list.
            sqlite3_exec(m_holder, "ROLLBACK", nullptr, nullptr, nullptr);
        }
        return false;
    }

private:
    sqlite3* m_holder;
    QStringList& m_order;
};

TEST_F(TelemetryWiringTest, TheStoreOpensAfterTheWindowsFirstPaint)
{
    TelemetryIntake intake = TelemetryIntake::fromBuild();
    intake.baseUrl = "http://127.0.0.1:9";
    TelemetryIntake::overrideBuildSettings(&intake);
    // SQLite creates a missing database file but not a missing folder.
    QDir().mkpath(QFileInfo(databasePath()).path());
    {
        // Creates the store as an earlier run would have left it. The inner block closes it again
        // before the lock is taken below.
        EditorTelemetry earlier(intake, nullptr);
        ASSERT_TRUE(earlier.init(false, databasePath().toUtf8().constData(), QUuid::createUuid(),
                                 QUuid::createUuid()));
    }
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(databasePath().toUtf8().constData(), &holder), SQLITE_OK);
    // IMMEDIATE takes the write lock at once, where a plain BEGIN would wait for the first write.
    // An init that needs to write cannot get through until the first paint rolls this back.
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

    QStringList order;
    {
        EditorUnderTest editor(QString(), false);
        tolvane_editor& window = *editor.window;
        // Connected before the window is shown, so the signal cannot be missed.
        QObject::connect(&window.telemetry(), &EditorTelemetry::initFinished,
                         [&order](bool) { order << "init"; });
        PaintThenRelease paint(holder, order);
        window.installEventFilter(&paint);
        EXPECT_FALSE(window.telemetry().isInitialized());
        window.show();
        (void)QTest::qWaitFor([&order] { return order.size() >= 2; }, 15000);
        window.removeEventFilter(&paint);
        // A wait that timed out also ends here, and the list then shows which of the two steps is
        // missing or came early.
        EXPECT_EQ(order, (QStringList{"paint", "init"}));
        EXPECT_TRUE(window.telemetry().isInitialized());
        EXPECT_TRUE(window.localApiServer()->isTelemetryEnabled());
        // The launch, tracked before the store opened, is recorded.
        window.telemetry().flushWrites();
        sqlite3_stmt* count = nullptr;
        // Read through the second connection, which sees only committed rows; that is why the
        // pending writes are flushed first.
        ASSERT_EQ(sqlite3_prepare_v2(holder, "SELECT COUNT(*) FROM telemetry", -1, &count, nullptr),
                  SQLITE_OK);
        ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
        // A lower bound, as other start-up events may be stored beside the launch.
        EXPECT_GE(sqlite3_column_int(count, 0), 1);
        // sqlite3_close refuses to close a connection that still has an unfinished statement.
        sqlite3_finalize(count);
    }
    sqlite3_close(holder);
}

// One request from another thread while this one serves the hand-offs;
// its status, -1 when it failed.
int requestWhilePumping(const std::string& baseUrl,
                        std::function<httplib::Result(httplib::Client&)> call)
{
    // The request blocks its thread until the answer comes, while the server hands work to this
    // one. Sent from here, it would wait for an event loop that it is itself holding up.
    auto answer = std::async(std::launch::async, [baseUrl, call] {
        httplib::Client client(baseUrl);
        client.set_connection_timeout(2);
        client.set_read_timeout(10);
        const httplib::Result result = call(client);
        // A result without a response, such as a refused connection or a timeout, tests false and
        // becomes -1, which no HTTP status can equal.
        return result ? result->status : -1;
    });
    // Alternates a 1 ms look at the answer with up to 5 ms of event handling. The function returns
    // only once the request is done, so callers may capture their locals by reference.
    while (answer.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return answer.get();
}

TEST_F(TelemetryWiringTest, RequestsToTheRunningServerAreReportedAndSummedUpAtItsStop)
{
    QTemporaryDir state;
    qputenv("TOLVANE_MCP_STATE_DIR", state.path().toUtf8());
    telemetrytest::FakeIntake fake;
    const TelemetryIntake intake = fake.intake();
    TelemetryIntake::overrideBuildSettings(&intake);
    EditorUnderTest editor;
    tolvane_editor& window = *editor.window;
    window.telemetrySwitch().init(true);
    ASSERT_TRUE(window.telemetry().isInitialized());
    TolvaneLocalApiServer* server = window.localApiServer();
    ASSERT_TRUE(server->start());
    window.telemetrySwitch().connectServer(window.localApiServer());
    ASSERT_TRUE(server->isTelemetryEnabled());

    m_events.clear();
    const std::string base = server->baseUrl().toStdString();
    const httplib::Headers auth{{"X-Tolvane-Auth", server->authToken().toStdString()}};
    const int connected = requestWhilePumping(base, [&](httplib::Client& c) {
        return c.Post("/api/v1/connect", auth, "{}", "application/json");
    });
    // Any HTTP status will do here, since the event is compared with the status actually received;
    // only a failed request stops the test.
    ASSERT_GT(connected, 0);
    // No address: the same failure twice, reported once and then counted.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(
            requestWhilePumping(
                base, [&](httplib::Client& c) { return c.Get("/api/v1/pipe-mappings", auth); }),
            400);
    }
    // Delivers reports still queued for this thread after the last answer arrived.
    QCoreApplication::processEvents();
    // The name check is filtered but the index reads below are not, so they also need the list to
    // hold no other event in between. That is why it was cleared after start-up.
    ASSERT_EQ(names("la_"), (QStringList{"la_req", "la_req"}));
    EXPECT_EQ(m_events[0]["mt"].toString(), QStringLiteral("POST"));
    EXPECT_EQ(m_events[0]["ep"].toString(), QStringLiteral("/api/v1/connect"));
    EXPECT_EQ(m_events[0]["sc"].toInt(), connected);
    EXPECT_EQ(m_events[1]["ep"].toString(), QStringLiteral("/api/v1/pipe-mappings"));
    EXPECT_EQ(m_events[1]["sc"].toInt(), 400);

    // The summary is sent during the stop itself: it is checked next without any further event
    // handling.
    server->stop();
    ASSERT_EQ(names("la_"), (QStringList{"la_req", "la_req", "la_req_sum"}));
    // Of the two equal failures the first became its own "la_req", so only the second is counted
    // and "n" is 1. The connect request was reported in full and has no row.
    const QVariantMap row{{"mt", "GET"}, {"ep", "/api/v1/pipe-mappings"}, {"sc", 400}, {"n", 1ull}};
    EXPECT_EQ(m_events[2]["rows"].toList(), QList<QVariant>{row});
    // The span may round down to 0 ms in a fast run.
    EXPECT_GE(m_events[2]["ms"].toLongLong(), 0);
    qunsetenv("TOLVANE_MCP_STATE_DIR");
}

TEST_F(TelemetryWiringTest, ABuildWithoutAnIntakeRecordsNothing)
{
    TelemetryIntake none = TelemetryIntake::fromBuild();
    none.baseUrl.clear(); // what our builds ship with
    TelemetryIntake::overrideBuildSettings(&none);
    EditorUnderTest editor;
    tolvane_editor& window = *editor.window;
    window.telemetrySwitch().init(true);
    window.telemetrySwitch().connectServer(window.localApiServer());
    EXPECT_FALSE(window.telemetry().isInitialized());
    EXPECT_FALSE(window.localApiServer()->isTelemetryEnabled());
    // Not even an empty database file may appear.
    EXPECT_FALSE(QFileInfo::exists(databasePath()));

    m_events.clear();
    emit window.localApiServer()->requestHandled(QStringLiteral("GET"),
                                                 QStringLiteral("/api/v1/status"), 500);
    EXPECT_TRUE(names().isEmpty());
    window.ui().actionSendAnonymousTelemetry->setChecked(false);
    // Off and on again ends with the switch ticked, yet nothing starts: the user's consent alone
    // does not replace an intake.
    window.ui().actionSendAnonymousTelemetry->setChecked(true);
    EXPECT_FALSE(window.localApiServer()->isTelemetryEnabled());
    EXPECT_FALSE(QFileInfo::exists(databasePath()));
}

TEST_F(TelemetryWiringTest, LaunchNamesThePlatformTheProgramRunsOn)
{
    EditorUnderTest editor;
    QString platform;
    // The list is not cleared first, because the launch is recorded while the window is being
    // built. With no such event the platform stays empty and the checks fail.
    for (const EditorEvent& e : m_events)
        if (e.getName() == QLatin1String("launch"))
            platform = e["p"].toString();
    EXPECT_EQ(platform, QString::fromLatin1(telemetryPlatformName()));
    // Pins the literal name besides the function's own answer, so this test passes only on Linux.
    EXPECT_EQ(platform, QStringLiteral("Linux"));
}

// The switch outlives the server the window deletes first: a later change
// of the menu switch must not reach it.
TEST_F(TelemetryWiringTest, TheSwitchLeavesAServerThatWentAwayAlone)
{
    TelemetryIntake intake = TelemetryIntake::fromBuild();
    intake.baseUrl = "http://127.0.0.1:9";
    TelemetryIntake::overrideBuildSettings(&intake);
    EditorUnderTest editor;
    // A separate telemetry object and switch, so that the server can be deleted while both live
    // on, without touching the window's own.
    EditorTelemetry telemetry(intake, nullptr);
    TelemetrySwitch telemetrySwitch(telemetry);
    telemetrySwitch.init(true);
    ASSERT_TRUE(telemetry.isInitialized());
    auto server = std::make_unique<TolvaneLocalApiServer>(editor.window->localApiOperations());
    telemetrySwitch.connectServer(server.get());
    EXPECT_TRUE(server->isTelemetryEnabled());
    // Called directly in place of the menu action. Seeing the server follow proves the link works
    // before the server is deleted.
    telemetrySwitch.switchChanged(false);
    EXPECT_FALSE(server->isTelemetryEnabled());
    server.reset();
    // A switch still holding the old pointer would reach into freed memory here. The rest of its
    // work must still happen: telemetry goes on and the choice is stored.
    telemetrySwitch.switchChanged(true);
    EXPECT_TRUE(telemetry.isEnabled());
    EXPECT_TRUE(EditorApp::getSettings()->value(QStringLiteral("sendAnonymousTelemetry")).toBool());
}

} // namespace
