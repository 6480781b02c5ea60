// Merging presets into the document: which drops the window takes, the
// modifier that chooses merge over open, the insert preview's run and the
// merge result messages.

#include "DocumentTestSupport.h"

#include "app/InsertPreview.h"
#include "pipe_library/midi_pipe_fields.h"

#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// Merges preset files into the open document through a scripted editor. A test writes its preset
// with the document class itself into a temporary directory, sets the onPresentWindow callback to
// act as the user in front of the preview, and then calls the flow, which runs the preview inside
// that call. So the callback has to be set before the flow starts. The results are read from the
// document's rows and pipes, its undo stack and the recorded message boxes. The DroppedFiles tests
// need no window, because they call functions that decide from their arguments alone.
class DocumentInsert : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The members are constructed before SetUp() runs, so the ScriptedEditor object already
        // exists when the settings are cleared.
        clearEditorSettings();
        // A fatal failure here keeps the test body from running, so no test writes presets to a
        // directory that doesn't exist.
        ASSERT_TRUE(dir.isValid());
    }
    tolvane_editor& window() { return *editor.window; }
    // Saves a detached model in the binary preset format and returns the file's path. With two
    // pipelines the file holds Input 0 and Input 1, each in a pipeline of its own.
    QString presetFile(const QString& name, int pipelines)
    {
        // Declared before the model, which gets a pointer to it, so the stack outlives the model.
        // Being separate, it also keeps these edits out of the main document's undo history.
        QUndoStack stack;
        std::unique_ptr<PipelineModel> doc(window().createDetachedPipelineModel(&stack));
        for (int i = 0; i < pipelines; ++i)
            doc->addNewPipe(midilib::MidiPipeFactory::createInput(uint8_t(i)), QModelIndex(), true);
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        // EXPECT and not ASSERT, because a fatal assertion can't be used in a function that
        // returns a value.
        EXPECT_TRUE(doc->save(out));
        writeAll(dir.filePath(name), bytes);
        return dir.filePath(name);
    }

    // Declared before the editor, so the files are removed only after the editor is destroyed.
    QTemporaryDir dir;
    ScriptedEditor editor;
};

} // namespace

// Each case states whether the drop is accepted, and the loop also checks what happens to the path
// passed by reference.
TEST(DroppedFiles, OnlyOneLocalPresetFileIsTaken)
{
    const struct
    {
        const char* name;
        QList<QUrl> urls;
        bool taken;
    } cases[] = {
        {"one tvp file", {QUrl::fromLocalFile(QStringLiteral("/tmp/a.tvp"))}, true},
        {"upper-case suffix", {QUrl::fromLocalFile(QStringLiteral("/tmp/a.TVP"))}, true},
        {"one json file", {QUrl::fromLocalFile(QStringLiteral("/tmp/a.json"))}, true},
        {"two files",
         {QUrl::fromLocalFile(QStringLiteral("/tmp/a.tvp")),
          QUrl::fromLocalFile(QStringLiteral("/tmp/b.tvp"))},
         false},
        {"a folder", {QUrl::fromLocalFile(QStringLiteral("/tmp/"))}, false},
        {"a remote file", {QUrl(QStringLiteral("https://example.com/a.tvp"))}, false},
        {"another suffix", {QUrl::fromLocalFile(QStringLiteral("/tmp/a.tvd"))}, false},
        {"no urls", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QMimeData mime;
        // Without URLs the mime data is left with no URL entry at all, instead of an empty list.
        if (!c.urls.isEmpty())
            mime.setUrls(c.urls);
        QString path = QStringLiteral("untouched");
        EXPECT_EQ(DocumentInsertFlows::tryGetSupportedDroppedFile(&mime, path), c.taken);
        // A refused drop must leave the caller's string as it was, hence the marker text. An
        // accepted one yields the local path with its case kept, as in /tmp/a.TVP.
        EXPECT_EQ(path, c.taken ? c.urls.first().toLocalFile() : QStringLiteral("untouched"));
    }
    QString none;
    // Null mime data is answered with a refusal.
    EXPECT_FALSE(DocumentInsertFlows::tryGetSupportedDroppedFile(nullptr, none));
}

// Meta decides by itself, so Shift held beside it changes nothing, while Control and Alt count
// only as a pair.
TEST(DroppedFiles, MetaOrCtrlAltMerges)
{
    EXPECT_TRUE(DocumentInsertFlows::shouldInsertDroppedPreset(Qt::MetaModifier));
    EXPECT_TRUE(
        DocumentInsertFlows::shouldInsertDroppedPreset(Qt::MetaModifier | Qt::ShiftModifier));
    EXPECT_TRUE(
        DocumentInsertFlows::shouldInsertDroppedPreset(Qt::ControlModifier | Qt::AltModifier));
    EXPECT_FALSE(DocumentInsertFlows::shouldInsertDroppedPreset(Qt::ControlModifier));
    EXPECT_FALSE(DocumentInsertFlows::shouldInsertDroppedPreset(Qt::AltModifier));
    EXPECT_FALSE(DocumentInsertFlows::shouldInsertDroppedPreset(Qt::NoModifier));
}

TEST_F(DocumentInsert, ADropWithoutTheModifierOpensWithMetaItPreviews)
{
    const QString file = presetFile(QStringLiteral("drop.tvp"), 2);
    std::vector<QString> titles;
    // Closing the preview without pressing OK plays a user who cancels the merge.
    editor.dialogs->onPresentWindow = [&](QWidget& preview) {
        titles.push_back(preview.windowTitle());
        preview.close();
    };
    window().insertFlows().handleDroppedPresetFile(QModelIndex(), file, Qt::MetaModifier);
    ASSERT_EQ(titles.size(), 1u);
    // The title takes the file's name without its suffix: drop.tvp becomes "drop".
    EXPECT_EQ(titles[0], QStringLiteral("Append drop...")) << "outside the grid: append";
    EXPECT_EQ(window().fileName(), QStringLiteral("New Pipeline")) << "nothing opened";
    // The dropped file's folder becomes the default for file dialogs even though the preview was
    // cancelled.
    EXPECT_EQ(window().fileDialogs().defaultDir(), QDir(dir.path()).absolutePath());

    window().insertFlows().handleDroppedPresetFile(QModelIndex(), file, Qt::NoModifier);
    // Still one title: opening a file shows no preview.
    EXPECT_EQ(titles.size(), 1u);
    EXPECT_EQ(window().fileName(), file);
    // getUsedPipeCount() gives one more than the pipes put in, so two single-pipe pipelines make
    // 3.
    EXPECT_EQ(editor.doc().getUsedPipeCount(), 3);

    window().insertFlows().handleDroppedPresetFile(QModelIndex(), QString(),
                                                   Qt::NoModifier); // nothing
    EXPECT_EQ(window().fileName(), file);
}

TEST_F(DocumentInsert, ThePreviewShowsItsReasonAndTheRoomLeft)
{
    const QString file = presetFile(QStringLiteral("incoming.tvp"), 3);
    editor.addPipeline(0);
    editor.addPipeline(1);
    editor.addPipeline(2);
    QString title, button;
    bool enabled = false;
    editor.dialogs->onPresentWindow = [&](QWidget& window) {
        // The cast is unchecked, so this callback may be set only while the window being presented
        // is an InsertPreview.
        auto& preview = static_cast<InsertPreview&>(window);
        // Copied out here because the preview doesn't live on after the flow returns.
        title = preview.windowTitle();
        button = preview.mainButton()->text();
        enabled = preview.mainButton()->isEnabled();
        EXPECT_EQ(preview.windowModality(), Qt::WindowModal);
        // Confirms directly from the callback. The later tests post OK with a timer instead, so
        // that it arrives in the preview's own event loop.
        preview.okPressed();
    };
    // Dropped on the first of three rows: inserted there.
    const int rowsBefore = editor.doc().rowCount();
    const auto pipesBefore = editor.doc().getUsedPipeCount();
    EXPECT_TRUE(window().insertFlows().insertDocumentFromFile(file, editor.doc().index(0, 0)));
    EXPECT_GT(editor.doc().rowCount(), rowsBefore);
    EXPECT_GT(editor.doc().getUsedPipeCount(), pipesBefore);
    EXPECT_EQ(title, QStringLiteral("Insert incoming..."));
    EXPECT_EQ(button, QStringLiteral("Insert"));
    EXPECT_TRUE(enabled);
    // On the last row: appended.
    window().insertFlows().insertDocumentFromFile(
        file, editor.doc().index(editor.doc().rowCount() - 1, 0));
    // The last row was looked up again after the first insert had made the grid longer. The
    // changed title and button text also show that a second preview ran and overwrote the captured
    // strings.
    EXPECT_EQ(title, QStringLiteral("Append incoming..."));
    EXPECT_EQ(button, QStringLiteral("Append"));
}

TEST_F(DocumentInsert, APreviewIsVoidWhenTheDocumentIsReplacedMeanwhile)
{
    const QString file = presetFile(QStringLiteral("late.tvp"), 1);
    // Becomes null by itself once the widget is deleted, which is how the end of the test can tell
    // that the preview is gone.
    QPointer<QWidget> shown;
    bool closedByReplacement = false;
    editor.dialogs->onPresentWindow = [&](QWidget& window) {
        auto& preview = static_cast<InsertPreview&>(window);
        shown = &preview;
        // While the preview waits in its own loop, the hub switches presets
        // and the document is replaced; the preview closes itself, and an OK
        // that still arrives reads nothing of the old document.
        QTimer::singleShot(0, &preview, [this, &preview, &closedByReplacement] {
            // this-> is needed: a plain "window" would find the outer lambda's parameter, not the
            // fixture's method.
            this->window().newDocument();
            // Read straight after newDocument() returns, so the preview must have closed itself
            // during that call and not at some later event.
            closedByReplacement = preview.isFinished();
            preview.okPressed();
            preview.versionChanged(0);
            // After the replacement the comparison has to answer false.
            EXPECT_FALSE(preview.arePortNamesIdentical());
        });
    };
    // Returns only when the preview is over, so the local variables captured by reference are
    // still alive when the timer fires.
    QSharedPointer<PipelineModel> result = window().insertFlows().createInsertPreviewModelFromFile(
        file, IModelDataProvider::SCENARIO_MAIN_WINDOW, IModelDataProvider::REASON_APPEND,
        QStringLiteral("late"));
    EXPECT_TRUE(result.isNull());
    EXPECT_TRUE(closedByReplacement);
    EXPECT_TRUE(shown.isNull()) << "the preview is destroyed";

    // Confirmed without interference, the previewed document comes back.
    editor.dialogs->onPresentWindow = [](QWidget& window) {
        auto& preview = static_cast<InsertPreview&>(window);
        // The preview is the timer's context object, so the call is dropped if the preview is
        // deleted first.
        QTimer::singleShot(0, &preview, [&preview] { preview.okPressed(); });
    };
    result = window().insertFlows().createInsertPreviewModelFromFile(
        file, IModelDataProvider::SCENARIO_MAIN_WINDOW, IModelDataProvider::REASON_APPEND,
        QStringLiteral("late"));
    ASSERT_FALSE(result.isNull());
    EXPECT_EQ(result->getUsedPipeCount(), 2);
    // The caller gets a model of its own; confirming the preview has not yet merged anything into
    // the main document.
    EXPECT_NE(result.data(), window().document());
}

TEST_F(DocumentInsert, AppendFromFileReadsByTheSuffixAndReportsBadFiles)
{
    // Forty equal bytes that don't form a binary preset, so the file opens but fails to load.
    writeAll(dir.filePath(QStringLiteral("bad.tvp")), QByteArray(40, 'x'));
    // Well-formed JSON whose only row is a comment. The expected message speaks of comment rows,
    // which shows that the suffix led to the JSON reader.
    writeAll(dir.filePath(QStringLiteral("p.json")),
             QByteArray(R"({"version":1,"rows":[{"rowType":"comment","comment":"x"}]})"));
    const struct
    {
        const char* name;
        QString file;
        QString message;
    } cases[] = {
        {"binary not readable", dir.filePath(QStringLiteral("bad.tvp")),
         QStringLiteral("Preset couldn't be loaded!")},
        {"missing", dir.filePath(QStringLiteral("none.tvp")),
         QStringLiteral("File %1 couldn't be opened for reading!")
             .arg(QDir::toNativeSeparators(dir.filePath(QStringLiteral("none.tvp"))))},
        {"JSON read as JSON", dir.filePath(QStringLiteral("p.json")),
         QStringLiteral("File %1 couldn't be loaded:\nCannot import comment rows without at "
                        "least one pipeline row.")
             .arg(QDir::toNativeSeparators(dir.filePath(QStringLiteral("p.json"))))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        editor.dialogs->shown.clear();
        // Queues one answer for the open-file prompt; each pass of appendFromFile() needs its own.
        editor.dialogs->openAnswers.push_back(c.file);
        window().insertFlows().appendFromFile();
        ASSERT_EQ(editor.dialogs->shown.size(), 1u);
        EXPECT_EQ(editor.dialogs->shown[0].text, c.message);
        // All three cases fail, so the document must keep the name it had before.
        EXPECT_EQ(window().fileName(), QStringLiteral("New Pipeline"));
    }
}

TEST_F(DocumentInsert, MergeResultsHaveTheirMessages)
{
    const struct
    {
        const char* name;
        PipelineModel::InsertResult result;
        QMessageBox::Icon icon;
        QString title;
        QString text;
    } cases[] = {
        {"no pipe room", PipelineModel::INSERT_NO_PIPE_CAPACITY, QMessageBox::Warning,
         QStringLiteral("Warning"),
         QStringLiteral("The pipelines couldn't be inserted as the number of pipes in a preset "
                        "can't go beyond 255.")},
        {"mappings lost, no hub", PipelineModel::INSERT_MAPPINGS_LOST, QMessageBox::Warning,
         QStringLiteral("Warning"),
         QStringLiteral("The pipelines were inserted, but not all mapped parameters could be "
                        "imported, as their count reached the limit of 511 in a preset.")},
        {"not allowed", PipelineModel::INSERT_NOT_ALLOWED, QMessageBox::Critical,
         QStringLiteral("Error"), QStringLiteral("Inserting pipelines is not allowed by policy.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        editor.dialogs->shown.clear();
        // The result code is passed in directly, so no document has to be filled to 255 pipes or
        // 511 mappings to see the text.
        window().insertFlows().showInsertMessageIfNeeded(c.result);
        ASSERT_EQ(editor.dialogs->shown.size(), 1u);
        EXPECT_EQ(editor.dialogs->shown[0].icon, c.icon);
        EXPECT_EQ(editor.dialogs->shown[0].title, c.title);
        EXPECT_EQ(editor.dialogs->shown[0].text, c.text);
    }
    // A full success and an empty merge both stay silent.
    editor.dialogs->shown.clear();
    window().insertFlows().showInsertMessageIfNeeded(PipelineModel::INSERT_OK);
    window().insertFlows().showInsertMessageIfNeeded(PipelineModel::INSERT_NOTHING);
    EXPECT_TRUE(editor.dialogs->shown.empty());
}

TEST_F(DocumentInsert, InsertBetweenPipelinesAndAppendAreOneUndoStepEach)
{
    const QString file = presetFile(QStringLiteral("middle.tvp"), 1);
    editor.addPipeline(0);
    editor.addPipeline(1);
    int presented = 0;
    editor.dialogs->onPresentWindow = [&](QWidget& window) {
        ++presented;
        QTimer::singleShot(0, &window,
                           [&window] { static_cast<InsertPreview&>(window).okPressed(); });
    };
    // Goes from a grid row to the pipe in its first column by way of the pipe id stored in the
    // model.
    const auto inputOf = [this](int row) {
        return editor.doc().getPipe(
            editor.doc().index(row, 0).data(PipelineModel::PipeIdRole).toInt());
    };
    QUndoStack& undo = *editor.doc().getUndoStack();
    const int rowsBefore = editor.doc().rowCount();
    const int pipesBefore = editor.doc().getUsedPipeCount();
    // The baselines are taken after the two pipelines are added, so the later differences count
    // the merges alone.
    const int stepsBefore = undo.count();

    // Between the two pipelines: the incoming Input 0 lands on row 1.
    ASSERT_TRUE(window().insertFlows().insertDocumentFromFile(file, editor.doc().index(1, 0)));
    EXPECT_EQ(presented, 1);
    EXPECT_EQ(editor.doc().rowCount(), rowsBefore + 1);
    EXPECT_EQ(midilib::pipeInputGetSource(inputOf(1)), 0);
    // The rows held Input 0 and Input 1. Inserting at row 1 gives 0, 0, 1, so the old second
    // pipeline has moved down to row 2.
    EXPECT_EQ(midilib::pipeInputGetSource(inputOf(2)), 1);
    EXPECT_EQ(undo.count(), stepsBefore + 1);

    // Append takes its file from the prompt but passes through the same preview, hence the second
    // count in "presented".
    editor.dialogs->openAnswers.push_back(file);
    window().insertFlows().appendFromFile();
    EXPECT_EQ(presented, 2);
    EXPECT_EQ(editor.doc().rowCount(), rowsBefore + 2);
    EXPECT_EQ(undo.count(), stepsBefore + 2);

    // One undo must take back one whole merge: the rows go from two extra to one, then to none.
    undo.undo();
    EXPECT_EQ(editor.doc().rowCount(), rowsBefore + 1);
    undo.undo();
    EXPECT_EQ(editor.doc().rowCount(), rowsBefore);
    // The pipe count must return as well, so undo gives back the pipes and not just the rows.
    EXPECT_EQ(editor.doc().getUsedPipeCount(), pipesBefore);
}
