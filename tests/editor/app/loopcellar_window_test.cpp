// Shared presets in the main window: the browser (on a snapshot, as in the
// UI test mode every window test runs in) hands a downloaded preset to the
// insert preview; presets that are not presets are refused; sharing says
// when no service is configured.

#include "DocumentTestSupport.h"

#include "app/InsertPreview.h"
#include "online/EditorTelemetry.h"
#include "sharing/LoopcellarBrowser.h"
#include "sharing/loopcellar/ServiceSettings.h"

#include <QBuffer>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListView>
#include <QTabWidget>

#include <gtest/gtest.h>

namespace {

// Drives the browser of shared presets inside a main window from a snapshot written to a temporary
// directory. The fixture saves a small document to bytes, surrounds them with the JSON and image
// files of a snapshot, loads that into the browser's model and activates its first row. The tests
// follow the activation through scripted dialogs, where the preview is accepted, closed or never
// presented. Telemetry event names gathered by the fixture tell how far the import went. The last
// test needs no snapshot and goes straight to sharing.
QJsonObject taxonomy(int id, const char* slug, const char* name)
{
    return {{"id", id}, {"slug", slug}, {"name", name}};
}

// The excerpt carries HTML tags so that a test can check the plain text the model makes of it: "An
// excerpt".
QJsonObject patchRecord(int id, const QString& title)
{
    return {{"id", id},
            {"self", QString("https://svc/api/alpha/patches/%1").arg(id)},
            {"link", "https://svc/patch"},
            {"created_at", "2026-05-01T09:08:07+00:00"},
            {"updated_at", "2026-05-02T10:00:00+00:00"},
            {"slug", "p"},
            {"title", title},
            {"excerpt", "<p>An <b>excerpt</b></p>"},
            {"comment_count", 1},
            {"view_count", 2},
            {"like_count", 3},
            {"download_count", 4},
            {"categories", QJsonArray{taxonomy(5, "arp", "Arpeggios")}},
            {"tags", QJsonArray{}},
            {"platform", taxonomy(7, "tolvane", "Tolvane")},
            {"state", taxonomy(2, "published", "Published")},
            {"artwork", QJsonObject{{"url", "https://svc/a.png"}}},
            {"author", taxonomy(9, "ann", "Ann")}};
}

void writeFile(const QDir& dir, const QString& name, const QByteArray& bytes)
{
    QFile file(dir.filePath(name));
    // A fatal assertion leaves just this helper, which is also why it must return void; the
    // calling test goes on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

class LoopcellarWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        clearEditorSettings();
        // The observer captures the fixture, so it must not stay registered longer than the
        // fixture lives.
        EditorTelemetry::setObserver([this](const EditorEvent& e) { events << e.getName(); });
        browser = editor.window->findChild<LoopcellarBrowser*>();
        // A fatal failure in SetUp keeps the test body from running, so the tests can use the
        // pointer unchecked.
        ASSERT_NE(browser, nullptr);
    }
    // Has to happen before the members go: the event list is destroyed ahead of the editor, and an
    // event sent while the window closes would be appended to a dead list.
    void TearDown() override { EditorTelemetry::setObserver(nullptr); }

    // Saves a detached document, so the editor's own one is not filled by preparing the file. The
    // stack is declared first and therefore outlives the model that was given its address.
    QByteArray presetBytes(int pipelines)
    {
        QUndoStack stack;
        std::unique_ptr<PipelineModel> doc(editor.window->createDetachedPipelineModel(&stack));
        for (int i = 0; i < pipelines; ++i)
            doc->addNewPipe(midilib::MidiPipeFactory::createInput(uint8_t(i)), QModelIndex(), true);
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        // Not an ASSERT, because those cannot be used in a function that returns a value.
        EXPECT_TRUE(doc->save(out));
        return bytes;
    }
    // A snapshot of one shared preset whose file holds `preset`.
    void loadSnapshot(const QByteArray& preset)
    {
        const QDir d(dir.path());
        QJsonObject detail{{"content", "<p>Long text</p>"},
                           {"code", "c"},
                           {"files", QJsonArray{QJsonObject{{"id", 1},
                                                            {"url", "https://svc/f.tvp"},
                                                            {"filesize", preset.size()},
                                                            {"filename", "f.tvp"}}}},
                           {"preview_url", ""},
                           {"source_code_url", ""},
                           {"revision", "1"},
                           {"license", taxonomy(4, "cc-by", "CC BY")}};
        writeFile(d, "page.json", QJsonDocument(QJsonArray{patchRecord(1, "My Patch")}).toJson());
        writeFile(d, "d1.json", QJsonDocument(detail).toJson());
        QImage art(64, 48, QImage::Format_RGB32);
        art.fill(Qt::darkCyan);
        QByteArray png;
        QBuffer buffer(&png);
        // The buffer must be open for writing before the image can be encoded into it.
        buffer.open(QIODevice::WriteOnly);
        art.save(&buffer, "PNG");
        writeFile(d, "a1.png", png);
        writeFile(d, "p1.tvp", preset);
        // Ties id 1 of the list page to its files; the names must match those passed to writeFile
        // above.
        QJsonObject manifest{
            {"version", 1},
            {"capturedAt", "2026-06-01T00:00:00Z"},
            {"totalItems", 1},
            {"patches",
             QJsonArray{QJsonObject{
                 {"id", 1}, {"detail", "d1.json"}, {"artwork", "a1.png"}, {"preset", "p1.tvp"}}}}};
        writeFile(d, "snapshot.json", QJsonDocument(manifest).toJson());
        QString error;
        ASSERT_TRUE(browser->model().loadUiSnapshot(dir.path(), error)) << error.toStdString();
    }
    // Emits the view's signal directly, so no mouse events or visible rows are needed.
    void activateFirst() { emit browser->ui().lcview->activated(browser->model().index(0, 0)); }

    // Declared before the editor, so the directory is removed only after the window that read from
    // it has gone.
    QTemporaryDir dir;
    ScriptedEditor editor;
    LoopcellarBrowser* browser = nullptr;
    QStringList events;
};

} // namespace

TEST_F(LoopcellarWindow, ADownloadedSharedPresetOpensInTheInsertPreview)
{
    loadSnapshot(presetBytes(2));
    EXPECT_EQ(browser->model().index(0, 0).data(LoopcellarModel::ROLE_EXCERPT).toString(),
              "An excerpt");
    QString title;
    int tabs = 0;
    // Set before the activation, which presents the window. Title and tab count are copied out
    // here, so the test does not touch the preview after it was accepted.
    editor.dialogs->onPresentWindow = [&](QWidget& window) {
        title = window.windowTitle();
        auto* preview = dynamic_cast<InsertPreview*>(&window);
        ASSERT_NE(preview, nullptr);
        tabs = preview->ui().tabWidget->count();
        preview->okPressed();
    };
    const auto pipesBefore = editor.doc().getUsedPipeCount();
    activateFirst();
    // The record's title is "My Patch"; the preview shows it in capitals.
    EXPECT_EQ(title, QStringLiteral("Append MY PATCH..."));
    EXPECT_EQ(tabs, 2) << "the shared preset's page and its own description";
    EXPECT_GT(editor.doc().getUsedPipeCount(), pipesBefore);
    EXPECT_TRUE(browser->isEnabled());
    EXPECT_TRUE(events.contains("lc_patch_shown"));
    // The accepted preview is merged, and the merge counts as an import.
    EXPECT_TRUE(events.contains("lc_patch_imported"));
}

TEST_F(LoopcellarWindow, CancellingThePreviewImportsNothing)
{
    loadSnapshot(presetBytes(2));
    // Closing without okPressed is the cancel path: the shown event is still sent, the import
    // event is not.
    editor.dialogs->onPresentWindow = [&](QWidget& window) { window.close(); };
    activateFirst();
    EXPECT_TRUE(events.contains("lc_patch_shown"));
    EXPECT_FALSE(events.contains("lc_patch_imported"));
}

TEST_F(LoopcellarWindow, AFileThatIsNoPresetIsRefusedByTheReader)
{
    // The snapshot around it is well formed and only the preset's bytes are wrong, so loading
    // succeeds and the refusal comes on activation.
    loadSnapshot("<html>not a preset</html>");
    bool presented = false;
    editor.dialogs->onPresentWindow = [&](QWidget&) { presented = true; };
    activateFirst();
    EXPECT_FALSE(presented);
    // Fatal, because back() on an empty container is undefined.
    ASSERT_FALSE(editor.dialogs->shown.empty());
    EXPECT_EQ(editor.dialogs->shown.back().text, QStringLiteral("Preset couldn't be loaded!"));
    EXPECT_FALSE(events.contains("lc_patch_imported"));
}

TEST_F(LoopcellarWindow, SharingWithoutAConfiguredServiceSaysSo)
{
    loopcellar::setLoopcellarHost("");
    editor.window->shareOnLoopcellar();
    ASSERT_FALSE(editor.dialogs->shown.empty());
    EXPECT_EQ(editor.dialogs->shown.back().text, LoopcellarBrowser::notConfiguredText());
}
