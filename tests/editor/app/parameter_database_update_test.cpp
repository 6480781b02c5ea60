// The parameter database update without a main window, against a fake
// release on 127.0.0.1: what it tells, when it says it runs, and when the
// catalog that shows names has changed.

#include "AppTestSupport.h"
#include "RecordingUpdatesHost.h"

#include "tests/support/catalog/catalog_fixture.h"
#include "tests/support/http/fake_http_service.h"

#include "app/ParameterDatabaseUpdate.h"
#include "foundation/catalog/ParameterCatalog.h"
#include "online/EditorTelemetry.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using tvtest::FakeHttpService;
using tvtest::FakeResponse;

namespace {

// Lets the updater fetch from a local HTTP server and compares the boxes, signals and catalog path
// that result. SetUp() moves HOME to a temporary folder, builds a database, keeps its bytes as a
// server reply and gives the updater the server's address. The tests then call run(), which has
// finished its work when it returns, so the results are read straight after it. HOME, the settings
// and the catalog's path outlast a single test, so TearDown() resets them for the next one.
class ParameterDatabaseUpdateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        clearEditorSettings();
        savedHome = qgetenv("HOME");
        qputenv("HOME", home.path().toUtf8());
        // TearDown() also runs when an ASSERT in SetUp() fails, so what it restores is recorded
        // before the first one.
        originalPath = ParameterCatalog::defaultDatabasePath();
        QString error;
        const QString built = home.filePath(QStringLiteral("new.db"));
        ASSERT_TRUE(catalogfixture::buildLarge(built, 3, 12, &error)) << error.toStdString();
        QFile file(built);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        database = file.readAll().toStdString();
        ASSERT_TRUE(web.start());
        update.setSource({QString::fromStdString(web.url("/tolvane/catalog"))});
    }
    void TearDown() override
    {
        ParameterCatalog::configureDatabase(originalPath, nullptr);
        qputenv("HOME", savedHome);
        clearEditorSettings();
    }
    QString box() const
    {
        return host.boxes.shown.empty()
                   ? QString()
                   : host.boxes.shown.back().title + " / " + host.boxes.shown.back().text;
    }

    QTemporaryDir home;
    QByteArray savedHome;
    QString originalPath;
    std::string database;
    FakeHttpService web;
    RecordingUpdatesHost host;
    EditorTelemetry telemetry;
    // Declared last, so it is destroyed before the host and the telemetry it was given.
    ParameterDatabaseUpdate update{host, telemetry};
};

// The cases depend on their order: the fourth sends the third's reply again and is up to date only
// because the third installed it. The box texts are compared as prefixes, since the first one
// stops at "(error".
TEST_F(ParameterDatabaseUpdateTest, TellsEachOutcomeAndReportsOnlyANewCatalogAsInstalled)
{
    FakeResponse good = FakeResponse::text(200, database);
    good.headers = {{"Last-Modified", "Tue, 03 Jun 2025 10:20:30 GMT"}};
    const struct
    {
        const char* name;
        FakeResponse reply;
        QString box;
        bool installed;
    } cases[] = {
        {"not found", FakeResponse::empty(404),
         "Update CC NRPN Database / The database download failed (error", false},
        {"not a catalog", FakeResponse::text(200, "SQLite format 3 but not really"),
         "Update CC NRPN Database / The database update could not be installed.", false},
        {"a new release", good, "Update CC NRPN Database / CC NRPN definitions have been updated.",
         true},
        {"the same release again", good,
         "Update CC NRPN Database / Your CC NRPN definitions are already up to date.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        web.route("GET", "/tolvane/catalog/releases/latest/download/ccnrpn.db", c.reply);
        host.boxes.shown.clear();
        QSignalSpy running(&update, &ParameterDatabaseUpdate::runningChanged);
        QString pathWhenInstalled;
        // The lambda writes to variables of this loop pass, so the connection is cut again after
        // run(); left in place, it would write to a dead variable on a later pass.
        const QMetaObject::Connection watch =
            QObject::connect(&update, &ParameterDatabaseUpdate::catalogInstalled, [&] {
                pathWhenInstalled = ParameterCatalog::defaultDatabasePath();
                EXPECT_TRUE(host.boxes.shown.empty()) << "installed before it is told";
            });
        const QString before = ParameterCatalog::defaultDatabasePath();
        update.run();
        QObject::disconnect(watch);
        ASSERT_EQ(host.boxes.shown.size(), 1u);
        EXPECT_TRUE(box().startsWith(c.box)) << box().toStdString();
        ASSERT_EQ(running.count(), 2);
        EXPECT_TRUE(running[0][0].toBool());
        EXPECT_FALSE(running[1][0].toBool());
        // An empty path means that the signal never came, which must match the expected outcome.
        EXPECT_EQ(!pathWhenInstalled.isEmpty(), c.installed);
        EXPECT_EQ(ParameterCatalog::defaultDatabasePath() != before, c.installed);
        if (c.installed) {
            EXPECT_EQ(pathWhenInstalled, ParameterCatalog::defaultDatabasePath());
            EXPECT_FALSE(ParameterCatalog::defaultCatalog()->pickerCache.isNull());
        }
    }
}

TEST_F(ParameterDatabaseUpdateTest, WithoutASourceNothingRunsOrIsSent)
{
    update.setSource({});
    QSignalSpy running(&update, &ParameterDatabaseUpdate::runningChanged);
    QSignalSpy installed(&update, &ParameterDatabaseUpdate::catalogInstalled);
    update.run();
    EXPECT_EQ(web.hits(), 0);
    EXPECT_TRUE(box().startsWith(
        QStringLiteral("Update CC NRPN Database / No source of CC NRPN definitions is set")))
        << box().toStdString();
    // run() gives up before it reports itself as running, so there is not even a true and false
    // pair.
    EXPECT_EQ(running.count(), 0);
    EXPECT_EQ(installed.count(), 0);
}

} // namespace
