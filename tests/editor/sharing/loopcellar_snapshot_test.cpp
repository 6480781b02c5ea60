// The model's UI test mode: a fixed snapshot from files, no network.
#include "loopcellar_model_support.h"
#include "sharing/LoopcellarFileMimeData.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace lctest;
using Model = LoopcellarModel;
using nlohmann::json;

namespace {

// Builds a snapshot in a temporary directory and has a LoopcellarModel load it through
// loadUiSnapshot. The fixture turns the UI test mode on through an application property,
// writeSnapshot writes the page, the manifest and three asset files per preset, and the tests use
// the loaded rows or damage one part before loading. The properties sit on the application object
// that the tests share, so they are cleared after each test of the fixture. The last test stays
// outside the fixture because it needs the mode off.
class LoopcellarSnapshot : public ::testing::Test
{
protected:
    void SetUp() override { qApp->setProperty("editorUiTestMode", true); }
    void TearDown() override
    {
        // An invalid QVariant removes a dynamic property. If the mode stayed set,
        // LoopcellarSnapshotMode would run with it on and its load would not be refused for the
        // expected reason.
        qApp->setProperty("editorUiTestMode", QVariant());
        qApp->setProperty("editorUiFixtureNow", QVariant());
        qApp->setProperty("editorUiSnapshot", QVariant());
    }
    void write(const QString& name, const QByteArray& bytes)
    {
        QFile file(QDir(dir.path()).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // `count` presets; the manifest can be altered before it is written.
    void writeSnapshot(int count, const std::function<void(json&)>& alter = {})
    {
        json page = json::array();
        json entries = json::array();
        for (int id = 1; id <= count; ++id) {
            page.push_back(patchJson(id));
            const std::string n = std::to_string(id);
            write(QString::fromStdString("d" + n + ".json"),
                  QByteArray::fromStdString(detailJson().dump()));
            write(QString::fromStdString("a" + n + ".png"), pngBytes(40, 20));
            write(QString::fromStdString("p" + n + ".tvp"),
                  QByteArray::fromStdString("PRESET" + n));
            entries.push_back({{"id", id},
                               {"detail", "d" + n + ".json"},
                               {"artwork", "a" + n + ".png"},
                               {"preset", "p" + n + ".tvp"}});
        }
        // totalItems does not depend on `count`, so a test can tell the manifest's total of 40
        // from the number of rows loaded.
        json manifest = {{"version", 1},
                         {"capturedAt", "2026-06-01T00:00:00Z"},
                         {"totalItems", 40},
                         {"patches", entries}};
        // Only the manifest is altered; page.json keeps its `count` presets. An entry pushed here
        // for a count of 2 therefore gives three entries against a page of two.
        if (alter)
            alter(manifest);
        write("page.json", QByteArray::fromStdString(page.dump()));
        write("snapshot.json", QByteArray::fromStdString(manifest.dump()));
    }

    QTemporaryDir dir;
};

TEST_F(LoopcellarSnapshot, LoadsPresetsThatDownloadAndDragAtOnce)
{
    writeSnapshot(2);
    Model model;
    QString error;
    ASSERT_TRUE(model.loadUiSnapshot(dir.path(), error)) << error.toStdString();
    EXPECT_EQ(model.getState(), Model::STATE_IDLING);
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.data({}, Model::ROLE_TOTAL_ITEMS).toUInt(), 40u);
    EXPECT_EQ(model.index(0, 0).data(Model::ROLE_DESCRIPTION).toString(), "Long text");
    EXPECT_TRUE(qApp->property("editorUiFixtureNow").toDateTime().isValid());
    // Two rows of a total of 40 would normally leave more to fetch, but a snapshot is complete
    // once loaded.
    EXPECT_FALSE(model.canFetchMore({}));

    QSignalSpy spy(&model, &Model::fileDownloaded);
    model.downloadPatch(QPersistentModelIndex(model.index(1, 0)));
    // The count is checked without running the event loop, so the signal must come during the call
    // itself.
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy[0][1].toInt(), 0);
    // Row 1 holds id 2, whose preset file p2.tvp contains PRESET2.
    EXPECT_EQ(spy[0][3].toByteArray(), QByteArray("PRESET2"));
    std::unique_ptr<LoopcellarFileMimeData> mime(
        model.downloadPatchAsMimeData(QPersistentModelIndex(model.index(0, 0))));
    ASSERT_TRUE(mime);
    EXPECT_TRUE(mime->isCompleted());
    EXPECT_EQ(mime->data(MIME_LOOPCELLAR_PRESET), QByteArray("PRESET1"));
}

TEST_F(LoopcellarSnapshot, BadSnapshotsAreRefusedWithTheirTexts)
{
    const QString invalid = QStringLiteral("Invalid Loopcellar snapshot manifest/page.");
    struct Case
    {
        const char* name;
        std::function<void(json&)> alter;
    };
    const Case cases[] = {
        {"version 2", [](json& m) { m["version"] = 2; }},
        {"one entry more than the page", [](json& m) { m["patches"].push_back(m["patches"][0]); }},
        {"no capture time", [](json& m) { m["capturedAt"] = "later"; }},
    };
    for (const Case& c : cases) {
        // Each pass overwrites the same files and loads them into a new model, so neither an
        // earlier alteration nor earlier rows can affect the result.
        writeSnapshot(2, c.alter);
        Model model;
        QString error;
        EXPECT_FALSE(model.loadUiSnapshot(dir.path(), error)) << c.name;
        EXPECT_EQ(error, invalid) << c.name;
        EXPECT_EQ(model.rowCount(), 0) << c.name;
    }
}

TEST_F(LoopcellarSnapshot, AMissingArtworkStopsAtItsEntryAndKeepsTheOnesBefore)
{
    writeSnapshot(3);
    // Entries load in order: 1 and 2 are complete and stay as rows, and the load fails at entry 3.
    // This differs from a bad manifest, which leaves no rows.
    QFile::remove(QDir(dir.path()).filePath("a3.png"));
    Model model;
    QString error;
    EXPECT_FALSE(model.loadUiSnapshot(dir.path(), error));
    EXPECT_EQ(error, "Cannot read snapshot asset: " + QDir(dir.path()).filePath("a3.png"));
    EXPECT_EQ(model.rowCount(), 2);
}

TEST(LoopcellarSnapshotMode, OutsideTheUiTestModeNothingLoadsAndUiModeSendsNothing)
{
    Model model;
    QString error;
    // The directory exists, but the refusal is about the mode and not about what the directory
    // contains.
    EXPECT_FALSE(model.loadUiSnapshot(QDir::tempPath(), error));
    EXPECT_EQ(error, "Snapshot loading requires UI test mode.");
}

} // namespace
