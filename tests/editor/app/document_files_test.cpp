// New, Open, Save and Save As in the main window: the document state, the
// suffix rules of the save dialog, files that cannot be read, and saves that
// fail without touching the file on disk.

#include "DocumentTestSupport.h"

#include "app/HelpPages.h"
#include "foundation/HelpBrowser.h"
#include "views/PipelineView.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QPointer>
#include <QSignalSpy>
#include <QToolBar>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Drives one editor window through scripted dialogs and real files in a temporary folder. A test
// queues the answers first, then calls the window or triggers an action, and afterwards reads what
// was recorded: the questions asked, the boxes shown and the file dialogs opened. The editor's
// preset file layer can be told to fail at a chosen step, so failed reads and writes are
// repeatable. Queued answers and records last for a whole test, so loops clear the shown boxes and
// reset the fault for each case.
class DocumentFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        clearEditorSettings();
        ASSERT_TRUE(dir.isValid());
    }
    QString path(const QString& name) const { return dir.filePath(name); }
    tolvane_editor& window() { return *editor.window; }
    // A saved preset of two pipelines, written by the window itself.
    QString writeFixture(const QString& name)
    {
        // The pipelines are added to whatever the document already holds. Afterwards the window is
        // still on this document, titled with the new file and unmodified, and one save dialog
        // call is on record, which later counts have to include.
        editor.addPipeline(0);
        editor.addPipeline(1);
        editor.dialogs->saveAnswers.push_back({path(name), {}});
        window().saveAsDocument();
        EXPECT_TRUE(QFileInfo(path(name)).isFile());
        return path(name);
    }
    QStringList shownTexts() const
    {
        QStringList texts;
        for (const ShownBox& box : editor.dialogs->shown)
            texts << box.text;
        return texts;
    }

    // Declared before the editor, so it is created first and destroyed last: the folder outlives
    // the window that has files in it.
    QTemporaryDir dir;
    ScriptedEditor editor;
};

} // namespace

// New on an untouched document asks nothing and leaves it clean, while New on a changed one asks
// first. After Discard the replacement document counts as modified, although its title is again
// that of an untitled one.
TEST_F(DocumentFiles, NewOnAnEmptyDocumentIsCleanAndOnAFilledOneModified)
{
    // The [*] is Qt's placeholder for the modified mark. windowTitle() returns it unreplaced, so
    // the title text is the same for clean and modified documents and the state has to be checked
    // separately.
    EXPECT_EQ(window().windowTitle(), QStringLiteral("Tolvane Editor - New Pipeline[*]"));
    EXPECT_TRUE(window().isUntitled());
    EXPECT_FALSE(window().isWindowModified());

    window().newDocument();
    EXPECT_FALSE(window().isWindowModified()) << "an empty document replaced by an empty one";
    EXPECT_TRUE(editor.dialogs->asked.empty()) << "nothing to ask about";

    editor.addPipeline(0);
    EXPECT_TRUE(window().isWindowModified());
    // QPointer turns null when its object is destroyed. That shows below that New really deleted
    // the old model, which a comparison of addresses could not, since a new model may reuse the
    // same address.
    QPointer<PipelineModel> old = &editor.doc();
    editor.dialogs->promptAnswers.push_back(QStringLiteral("&Discard"));
    window().newDocument();
    ASSERT_EQ(editor.dialogs->asked.size(), 1u);
    EXPECT_TRUE(old.isNull());
    EXPECT_EQ(editor.doc().getUsedPipeCount(), 1);
    EXPECT_TRUE(window().isWindowModified()) << "the filled document was never saved";
    // No version has been saved for this document, so the saved marker is -1 and the window stays
    // modified.
    EXPECT_EQ(window().savedVersion(), -1);
    EXPECT_EQ(window().windowTitle(), QStringLiteral("Tolvane Editor - New Pipeline[*]"));
    EXPECT_TRUE(window().isUntitled());

    // Cancel keeps the document.
    editor.addPipeline(2);
    // After Cancel the same model object must still be in place. The pointer has to be non-null
    // and also equal to the current document, which rules out a replacement that leaves the old
    // model alive.
    QPointer<PipelineModel> kept = &editor.doc();
    editor.dialogs->promptAnswers.push_back(QStringLiteral("&Cancel"));
    window().newDocument();
    EXPECT_FALSE(kept.isNull());
    EXPECT_EQ(&editor.doc(), kept.data());
}

// The file name decides the format, and the filter only matters when the name does not already end
// in .json. Suffixes are compared without regard to case and kept as typed. With the JSON filter
// x.tvp becomes x.tvp.json, as the suffix is appended and not exchanged, while x.JSON under the
// default filter stays x.JSON and is written as JSON.
TEST_F(DocumentFiles, SaveAsChoosesTheSuffixFromTheFilterAndTheName)
{
    const struct
    {
        const char* name;
        const char* typed;
        const char* filter; // empty: the proposed filter
        const char* written;
        // Whether the content must parse as a JSON object, checked on the bytes and not on the
        // name.
        bool json;
    } cases[] = {
        {"no suffix", "a", "", "a.tvp", false},
        {"tvp suffix", "b.tvp", "", "b.tvp", false},
        {"upper-case tvp", "c.TVP", "", "c.TVP", false},
        {"tvp name with the JSON filter", "x.tvp", "JSON Presets (*.json)", "x.tvp.json", true},
        {"upper-case JSON with the default filter", "x.JSON", "", "x.JSON", true},
        {"no suffix with the JSON filter", "d", "JSON Presets (*.json)", "d.json", true},
    };
    editor.addPipeline(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Boxes from an earlier case would otherwise fail the check that this save showed none.
        editor.dialogs->shown.clear();
        editor.dialogs->saveAnswers.push_back(
            {path(QString::fromLatin1(c.typed)), QString::fromLatin1(c.filter)});
        window().saveAsDocument();
        const QString written = path(QString::fromLatin1(c.written));
        EXPECT_EQ(window().fileName(), written);
        EXPECT_EQ(window().windowTitle(),
                  QStringLiteral("Tolvane Editor - %1[*]").arg(QString::fromLatin1(c.written)));
        EXPECT_TRUE(editor.dialogs->shown.empty());
        ASSERT_TRUE(QFileInfo(written).isFile());
        EXPECT_FALSE(window().isWindowModified());
        // A JSON name gets a JSON preset, any other name the binary file.
        QFile file(written);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // fromJson() gives a null document for the binary format, and isObject() is false for
        // that, so one comparison covers both formats.
        EXPECT_EQ(QJsonDocument::fromJson(file.readAll()).isObject(), c.json);
        // Without a new change the next case would start clean, and its check that saving clears
        // the modified state would prove nothing.
        editor.addPipeline(1); // modified again for the next case
    }
    ASSERT_FALSE(editor.dialogs->saveCalls.empty());
    EXPECT_EQ(editor.dialogs->saveCalls[0].caption, QStringLiteral("Save As"));
    EXPECT_EQ(editor.dialogs->saveCalls[0].filter,
              QStringLiteral("Tolvane Pipelines (*.tvp);;JSON Presets (*.json)"));
}

// No save answer is queued, and the scripted dialog then behaves as if the user had cancelled.
// Both commands must open the dialog, hence two calls, and neither may get as far as opening a
// file for writing.
TEST_F(DocumentFiles, ACancelledDialogWritesNothing)
{
    editor.addPipeline(0);
    window().saveDocument(); // untitled: asks, the dialog is cancelled
    window().saveAsDocument();
    EXPECT_EQ(editor.dialogs->saveCalls.size(), 2u);
    EXPECT_EQ(editor.files->writesOpened, 0);
    EXPECT_TRUE(window().isUntitled());
    EXPECT_TRUE(window().isWindowModified());
    EXPECT_EQ(window().fileName(), QStringLiteral("New Pipeline"));
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

TEST_F(DocumentFiles, SaveOfATitledDocumentAsksNothingAndRewritesTheFile)
{
    const QString file = writeFixture(QStringLiteral("kept.tvp"));
    const QByteArray first = readAll(file);
    ASSERT_FALSE(first.isEmpty());
    // Read and write for the owner plus read for the group, a mode that differs from the
    // owner-only one of a typical temporary file. A save that replaces the file without carrying
    // the mode over would show.
    ASSERT_TRUE(QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                | QFileDevice::ReadGroup));
    // Read back instead of reusing the flags passed above, because QFile::permissions() also
    // reports the flags of the current user and would not compare equal to them.
    const QFileDevice::Permissions mode = QFile::permissions(file);
    editor.addPipeline(2);
    ASSERT_TRUE(window().isWindowModified());
    window().saveDocument();
    // The one call comes from writeFixture(), so Save on a titled document added none.
    EXPECT_EQ(editor.dialogs->saveCalls.size(), 1u) << "only the first Save As asked";
    EXPECT_FALSE(window().isWindowModified());
    EXPECT_NE(readAll(file), first);
    EXPECT_EQ(QFile::permissions(file), mode) << "the save keeps the file's mode";
}

// A save that fails at any step leaves the old file as it was, byte for byte
// and with its mode, the window modified and the chosen name kept.
TEST_F(DocumentFiles, AFailedSaveKeepsTheOldFile)
{
    const QString file = writeFixture(QStringLiteral("old.tvp"));
    ASSERT_TRUE(QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                | QFileDevice::ReadGroup));
    const QByteArray before = readAll(file);
    const QFileDevice::Permissions mode = QFile::permissions(file);
    const QString native = QDir::toNativeSeparators(file);
    // Save with a failing open is absent from the table because it does not end in an error box:
    // it goes on to Save As, which the next test covers. A failed write and a failed commit give
    // the same message.
    const struct
    {
        const char* name;
        FaultyPresetFiles::Fault fault;
        bool saveAs;
        QString message;
    } cases[] = {
        {"Save As: open fails", FaultyPresetFiles::OPEN_WRITE, true,
         QStringLiteral("File %1 couldn't be opened for writing!").arg(native)},
        {"Save: a write fails", FaultyPresetFiles::WRITE, false,
         QStringLiteral("Error when saving to %1!\n\nError when saving preset data.").arg(native)},
        {"Save As: a write fails", FaultyPresetFiles::WRITE, true,
         QStringLiteral("Error when saving to %1!\n\nError when saving preset data.").arg(native)},
        {"Save: the commit fails", FaultyPresetFiles::COMMIT, false,
         QStringLiteral("Error when saving to %1!\n\nError when saving preset data.").arg(native)},
        {"Save As: the commit fails", FaultyPresetFiles::COMMIT, true,
         QStringLiteral("Error when saving to %1!\n\nError when saving preset data.").arg(native)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Makes the document differ from the file, so a save that did get through would change the
        // bytes compared below. Since no save succeeds, the pipelines pile up from case to case.
        editor.addPipeline(3);
        editor.dialogs->shown.clear();
        editor.files->fault = c.fault;
        if (c.saveAs) {
            // Save As is pointed at the existing file, so it has old content to lose just as Save
            // does.
            editor.dialogs->saveAnswers.push_back({file, {}});
            window().saveAsDocument();
        } else {
            window().saveDocument();
        }
        // The fault is active only during the save, so the next case starts from a working file
        // layer.
        editor.files->fault = FaultyPresetFiles::NONE;
        ASSERT_EQ(editor.dialogs->shown.size(), 1u);
        EXPECT_EQ(editor.dialogs->shown[0].title, QStringLiteral("Error"));
        EXPECT_EQ(editor.dialogs->shown[0].icon, QMessageBox::Critical);
        EXPECT_EQ(editor.dialogs->shown[0].text, c.message);
        EXPECT_EQ(readAll(file), before);
        EXPECT_EQ(QFile::permissions(file), mode);
        EXPECT_TRUE(window().isWindowModified());
        EXPECT_EQ(window().fileName(), file);
        EXPECT_FALSE(window().isUntitled());
        // No temporary file is left beside it.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                  QStringList{QStringLiteral("old.tvp")});
    }
}

// Save on a file that cannot be opened asks for another name instead.
TEST_F(DocumentFiles, SaveThatCannotOpenItsFileRunsSaveAs)
{
    const QString file = writeFixture(QStringLiteral("first.tvp"));
    editor.addPipeline(3);
    editor.files->fault = FaultyPresetFiles::OPEN_WRITE;
    // An empty answer stands for Cancel in the dialog that Save falls back to.
    editor.dialogs->saveAnswers.push_back({}); // the user cancels Save As
    window().saveDocument();
    // One call from writeFixture() and one from the fallback. The cancelled fallback leaves the
    // old name and the modified state in place.
    EXPECT_EQ(editor.dialogs->saveCalls.size(), 2u);
    EXPECT_TRUE(editor.dialogs->shown.empty()) << "Save itself says nothing";
    EXPECT_TRUE(window().isWindowModified());
    EXPECT_EQ(window().fileName(), file);
}

// Each bad file must give its own message and leave the open document untouched, even though the
// user has agreed to discard it. Files that cannot be opened, files that open but do not load, and
// JSON that parses but cannot be imported are all covered.
TEST_F(DocumentFiles, OpeningABadFileKeepsTheOpenDocument)
{
    const QString good = writeFixture(QStringLiteral("good.tvp"));
    const QByteArray bytes = readAll(good);
    // Guards the byte edits below. With more than 16 bytes, half the file is at least 8 bytes long
    // and still includes the version at offset 4.
    ASSERT_GT(bytes.size(), 16);
    QByteArray future = bytes;
    // The version is two bytes, high byte first. The format in use, 278, is 0x0116; putting 0x7F
    // in the high byte gives 0x7F16, which is the 32534 in the expected message.
    future[4] = char(0x7F); // the version after the magic
    writeAll(path(QStringLiteral("truncated.tvp")), bytes.left(bytes.size() / 2));
    writeAll(path(QStringLiteral("future.tvp")), future);
    writeAll(path(QStringLiteral("garbage.tvp")), QByteArray(300, char(0xA5)));
    writeAll(path(QStringLiteral("empty.tvp")), QByteArray());
    {
        // Starts with the first 8 bytes of a real preset, so only the size of 64 MiB sets it apart
        // at the start. The inner block closes the file before the window reads it.
        QFile huge(path(QStringLiteral("huge.tvp")));
        ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
        huge.write(bytes.left(8));
        ASSERT_TRUE(huge.resize(64 * 1024 * 1024)); // sparse
    }
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.tvp")));
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here. The
    // window therefore has to turn it down without waiting, or the test would hang.
    ASSERT_EQ(::mkfifo(path(QStringLiteral("fifo.tvp")).toLocal8Bit().constData(), 0600), 0);
    // Well-formed JSON that fails only on import, because a comment row needs a pipeline row to
    // belong to.
    writeAll(path(QStringLiteral("preset.json")),
             QByteArray(R"({"version":1,"rows":[{"rowType":"comment","comment":"x"}]})"));

    // The message has two forms: with a reason on a second line, or a bare one ending in an
    // exclamation mark when none is given, as for the huge file.
    const auto loadError = [](const QString& p, const QString& reason = QString()) {
        if (!reason.isEmpty())
            return QStringLiteral("File %1 couldn't be loaded:\n%2")
                .arg(QDir::toNativeSeparators(p), reason);
        return QStringLiteral("File %1 couldn't be loaded!").arg(QDir::toNativeSeparators(p));
    };
    const auto openError = [](const QString& p) {
        return QStringLiteral("File %1 couldn't be opened for reading!")
            .arg(QDir::toNativeSeparators(p));
    };
    // Most entries rely on the file itself with no fault set. The unreadable case takes the good
    // file and has the file layer fail the open, so it does not depend on permissions, which would
    // not stop a root user.
    const struct
    {
        const char* name;
        QString file;
        FaultyPresetFiles::Fault fault;
        QString message;
    } cases[] = {
        {"truncated", path(QStringLiteral("truncated.tvp")), FaultyPresetFiles::NONE,
         loadError(path(QStringLiteral("truncated.tvp")), QStringLiteral("the file is truncated"))},
        {"future version", path(QStringLiteral("future.tvp")), FaultyPresetFiles::NONE,
         loadError(path(QStringLiteral("future.tvp")),
                   QStringLiteral(
                       "it was saved in a newer format (32534; this version reads up to 278)"))},
        {"garbage", path(QStringLiteral("garbage.tvp")), FaultyPresetFiles::NONE,
         loadError(path(QStringLiteral("garbage.tvp")), QStringLiteral("it is not a preset file"))},
        {"empty", path(QStringLiteral("empty.tvp")), FaultyPresetFiles::NONE,
         loadError(path(QStringLiteral("empty.tvp")), QStringLiteral("the file is truncated"))},
        {"huge", path(QStringLiteral("huge.tvp")), FaultyPresetFiles::NONE,
         loadError(path(QStringLiteral("huge.tvp")))},
        {"folder", path(QStringLiteral("folder.tvp")), FaultyPresetFiles::NONE,
         openError(path(QStringLiteral("folder.tvp")))},
        {"FIFO", path(QStringLiteral("fifo.tvp")), FaultyPresetFiles::NONE,
         openError(path(QStringLiteral("fifo.tvp")))},
        {"missing", path(QStringLiteral("missing.tvp")), FaultyPresetFiles::NONE,
         openError(path(QStringLiteral("missing.tvp")))},
        {"unreadable", good, FaultyPresetFiles::OPEN_READ, openError(good)},
        {"JSON", path(QStringLiteral("preset.json")), FaultyPresetFiles::NONE,
         QStringLiteral("File %1 couldn't be loaded:\nCannot import comment rows without at "
                        "least one pipeline row.")
             .arg(QDir::toNativeSeparators(path(QStringLiteral("preset.json"))))},
    };
    // The document now differs from good.tvp. Its address, version and pipe count are noted so
    // that both a replaced document and a partly loaded one would be caught.
    editor.addPipeline(5);
    QPointer<PipelineModel> open = &editor.doc();
    const size_t version = editor.doc().version();
    const int pipes = editor.doc().getUsedPipeCount();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        editor.dialogs->shown.clear();
        // Queued for the question about the modified document. Discard permits the replacement, so
        // the document survives because the load failed and not because the user kept it.
        editor.dialogs->promptAnswers.push_back(QStringLiteral("&Discard"));
        editor.files->fault = c.fault;
        EXPECT_FALSE(window().openDocumentFromFile(c.file));
        editor.files->fault = FaultyPresetFiles::NONE;
        ASSERT_EQ(editor.dialogs->shown.size(), 1u);
        EXPECT_EQ(editor.dialogs->shown[0].title, QStringLiteral("Error"));
        EXPECT_EQ(editor.dialogs->shown[0].text, c.message);
        ASSERT_FALSE(open.isNull());
        EXPECT_EQ(&editor.doc(), open.data());
        EXPECT_EQ(editor.doc().version(), version);
        EXPECT_EQ(editor.doc().getUsedPipeCount(), pipes);
        EXPECT_EQ(window().fileName(), good);
        EXPECT_TRUE(window().isWindowModified());
    }
}

TEST_F(DocumentFiles, OpenLoadsTheFileAsACleanDocument)
{
    const QString file = writeFixture(QStringLiteral("two.tvp"));
    // Taken while the saved document is still open, so it is the count the file has to bring back.
    const int pipes = editor.doc().getUsedPipeCount();
    editor.dialogs->promptAnswers.push_back(QStringLiteral("&Discard"));
    window().newDocument();
    editor.addPipeline(7);
    editor.dialogs->promptAnswers.push_back(QStringLiteral("&Discard"));
    editor.dialogs->openAnswers.push_back(file);
    // Goes through the menu action and not the method, so the action's connection to the window is
    // tested too.
    window().findChild<QAction*>(QStringLiteral("actionOpen"))->trigger();
    EXPECT_EQ(editor.doc().getUsedPipeCount(), pipes);
    EXPECT_EQ(window().fileName(), file);
    EXPECT_FALSE(window().isUntitled());
    EXPECT_FALSE(window().isWindowModified());
    EXPECT_EQ(window().windowTitle(), QStringLiteral("Tolvane Editor - two.tvp[*]"));
    EXPECT_EQ(editor.doc().getUndoStack()->count(), 0) << "loading cannot be undone";
    ASSERT_EQ(editor.dialogs->openCalls.size(), 1u);
    EXPECT_EQ(editor.dialogs->openCalls[0].caption, QStringLiteral("Open"));
    EXPECT_EQ(editor.dialogs->openCalls[0].filter,
              QStringLiteral("Tolvane Presets (*.tvp *.json)"));
    // A change after the load marks the window again, its undo clears it.
    editor.addPipeline(8);
    EXPECT_TRUE(window().isWindowModified());
    // Undo brings the document back to the version that was loaded, and the window compares
    // versions, so it is clean again.
    editor.doc().getUndoStack()->undo();
    EXPECT_FALSE(window().isWindowModified());
}

// Import problems that do not stop the load are reported in a warning box while the document still
// opens, clean and with an empty undo stack.
TEST_F(DocumentFiles, OpenReadsAJsonPresetWithoutHistoryAndShowsItsWarnings)
{
    const QString file = path(QStringLiteral("mapped.json"));
    // A controller of a product no catalog knows: opened as custom, with a
    // warning; the mapping is content, not a step to undo.
    writeAll(file, QByteArray(R"({"version":1,"description":"from JSON","rows":[
        {"rowType":"comment","comment":"above"},
        {"rowType":"pipeline","pipes":[{"type":"Input"},
          {"type":"CC","product":{"manufacturer":"Nobody","name":"Nothing"}},
          {"type":"Transpose","mappings":[{"slot":9,"parameter":"bypass","port":"MIDI A",
            "channel":1,"range":[0,127],"mode":"Toggle","source":"CC"}]}]}]})"));
    editor.dialogs->promptAnswers.push_back(QStringLiteral("&Discard"));
    EXPECT_TRUE(window().openDocumentFromFile(file));
    EXPECT_EQ(editor.doc().getDescription(), QStringLiteral("from JSON"));
    // Row 1 counted from zero is the pipeline under the comment row, with its Input, CC and
    // Transpose pipes.
    EXPECT_EQ(editor.doc().getTableModel().getColumns(1), 3);
    EXPECT_EQ(editor.doc().getTableModel().getRowCount(), 2);
    EXPECT_EQ(editor.doc().getUndoStack()->count(), 0) << "loading cannot be undone";
    EXPECT_FALSE(window().isWindowModified());
    ASSERT_EQ(editor.dialogs->shown.size(), 1u);
    EXPECT_EQ(editor.dialogs->shown[0].title, QStringLiteral("Warning"));
    // The warning counts from one and includes comment rows: the pipeline at index 1 is row 2, and
    // the CC pipe with the unknown product is pipe 2.
    EXPECT_TRUE(editor.dialogs->shown[0].text.startsWith(
        QStringLiteral("Row 2 pipe 2: unknown or ambiguous product Nobody / Nothing; imported as "
                       "custom.")))
        << editor.dialogs->shown[0].text.toStdString();
}

// Examples have a start folder of their own. Opening one must not move the default folder that
// Open uses, whereas Save As and Open do move it to the folder of the chosen file.
TEST_F(DocumentFiles, OpenExampleStartsInTheExamplesFolderAndKeepsTheDefaultFolder)
{
    const QString file = writeFixture(QStringLiteral("mine.tvp"));
    const QString defaultDir = window().fileDialogs().defaultDir();
    EXPECT_EQ(defaultDir, QDir(dir.path()).absolutePath()) << "Save As moved it";
    EXPECT_EQ(window().fileDialogs().getExampleDir(),
              QDir::cleanPath(HelpPages::docPath() + QStringLiteral("/../examples")));

    window().openExample(); // cancelled
    ASSERT_EQ(editor.dialogs->openCalls.size(), 1u);
    EXPECT_EQ(editor.dialogs->openCalls[0].dir, window().fileDialogs().getExampleDir());

    // A second folder is needed because an example lying in the default folder could not show
    // whether that folder had moved.
    QTemporaryDir elsewhere;
    const QString copy = elsewhere.filePath(QStringLiteral("example.tvp"));
    ASSERT_TRUE(QFile::copy(file, copy));
    editor.dialogs->openAnswers.push_back(copy);
    window().openExample();
    EXPECT_EQ(window().fileName(), copy);
    EXPECT_EQ(editor.dialogs->openCalls.back().dir, window().fileDialogs().getExampleDir());
    EXPECT_EQ(window().fileDialogs().defaultDir(), defaultDir);
    // Cancelled on purpose: the call is only there to see which folder Open proposes after an
    // example was opened.
    editor.dialogs->openAnswers.push_back({});
    window().openDocument();
    EXPECT_EQ(editor.dialogs->openCalls.back().dir, defaultDir);

    // Open moves the default folder to the chosen file's folder.
    editor.dialogs->openAnswers.push_back(copy);
    window().openDocument();
    EXPECT_EQ(window().fileDialogs().defaultDir(), QDir(elsewhere.path()).absolutePath());
}

// The modified state is a comparison with the saved version and not a flag that stays set: one
// version further is modified, and the return to the saved one is clean. The slot is called
// directly, so the document itself does not change.
TEST_F(DocumentFiles, VersionBookkeepingFollowsTheSavedMarker)
{
    editor.addPipeline(0);
    // Taken before the save, so the last check also relies on saving not advancing the version.
    const size_t saved = editor.doc().version();
    editor.dialogs->saveAnswers.push_back({path(QStringLiteral("v.tvp")), {}});
    window().saveAsDocument();
    EXPECT_FALSE(window().isPipelineModified());
    window().onVersionChanged(saved + 1);
    EXPECT_TRUE(window().isPipelineModified());
    window().onVersionChanged(saved);
    EXPECT_FALSE(window().isPipelineModified());
}

// The whole round: a file opened through the dialog, a pipe added in the
// window, saved, and opened again in a second window with the same store.
TEST_F(DocumentFiles, OpenEditSaveAndReopenGiveTheSameStore)
{
    const QString file = writeFixture(QStringLiteral("round.tvp"));
    editor.dialogs->promptAnswers.push_back(QStringLiteral("&Discard"));
    window().newDocument();
    editor.dialogs->openAnswers.push_back(file);
    window().findChild<QAction*>(QStringLiteral("actionOpen"))->trigger();
    ASSERT_EQ(window().fileName(), file);
    editor.addPipeline(9);
    ASSERT_TRUE(window().isWindowModified());
    window().findChild<QAction*>(QStringLiteral("actionSave"))->trigger();
    ASSERT_FALSE(window().isWindowModified());

    // The second window has its own model, so whatever matches below must have come through the
    // file.
    ScriptedEditor second;
    ASSERT_TRUE(second.window->openDocumentFromFile(file));
    const PipelineModel& a = editor.doc();
    const PipelineModel& b = second.doc();
    ASSERT_EQ(a.getUsedPipeCount(), b.getUsedPipeCount());
    // The counter is wider than the id on purpose: a uint8_t would wrap from 255 to 0 and never
    // reach 256, so the loop would not end. Id 0 is left out.
    for (unsigned id = 1; id < 256; ++id)
        EXPECT_EQ(a.getPipe(uint8_t(id)), b.getPipe(uint8_t(id))) << id;
    // The head is cast to int in the message because a uint8_t would be streamed as a character.
    for (uint8_t head = 0; head < 17; ++head)
        EXPECT_EQ(a.getPipes().getPipeline(head), b.getPipes().getPipeline(head)) << int(head);
    EXPECT_EQ(a.rowCount(), b.rowCount());
}

// After Open the Context Help follows the grid: with nothing selected it
// leaves the page of the pipe selected before.
TEST_F(DocumentFiles, AfterOpenTheContextHelpFollowsTheSelection)
{
    const QString file = writeFixture(QStringLiteral("two.tvp"));
    editor.dialogs->promptAnswers.push_back(QStringLiteral("&Discard"));
    window().newDocument();
    for (uint8_t port : {3, 4, 5})
        editor.addPipeline(port);
    // The third row's pipe is chosen because the two-pipeline file has no pipe with its id, which
    // is checked after the load.
    const QModelIndex last = editor.doc().index(2, 0);
    const uint8_t lastId = editor.doc().getAt(last);
    ASSERT_NE(lastId, 0);
    auto* help = window().findChild<HelpBrowser*>();
    ASSERT_NE(help, nullptr);
    // The page before the test selects anything. It is the reference for the page expected after
    // Open.
    const QUrl nothingSelected = help->source();
    window().getPipelineView()->selectSingle(last);
    // Several rounds, since handling one event may post another and the help page may change only
    // after such a chain.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    // Without a visible change of page here, the final comparison would hold even if the help
    // never followed the selection.
    ASSERT_NE(help->source(), nothingSelected);

    editor.dialogs->openAnswers.push_back(file);
    editor.dialogs->promptAnswers.push_back(QStringLiteral("&Discard"));
    window().findChild<QAction*>(QStringLiteral("actionOpen"))->trigger();
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    ASSERT_EQ(window().fileName(), file);
    ASSERT_FALSE(editor.doc().getIndex(lastId).isValid()) << "the opened file has no such pipe";
    EXPECT_FALSE(window().getPipelineView()->selectionModel()->hasSelection());
    EXPECT_EQ(help->source().toString(), nothingSelected.toString());
}

// The screen's scale is not touched by opening or editing a document: the
// palette, the monitor and the sharing panel would redraw every icon and lay
// themselves out again after a delay. The toolbar keeps the size of the
// session's status.
TEST_F(DocumentFiles, OpenAndEditsLeaveTheScaleFollowersAlone)
{
    // The same document is saved in both formats, so the two open steps below load equal content
    // by different readers.
    const QString tvp = writeFixture(QStringLiteral("two.tvp"));
    const QString json = path(QStringLiteral("two.json"));
    editor.dialogs->saveAnswers.push_back({json, {}});
    window().saveAsDocument();
    ASSERT_TRUE(QFileInfo(json).isFile());
    const QSize icons = window().ui().toolBar->iconSize();

    // Created after the setup, as a spy counts signals only from its construction on. Whatever the
    // saves above emitted is left out.
    QSignalSpy scale(&window(), &tolvane_editor::dpiChanged);
    // The order matters: the undo step takes back the edit just before it, so both run on the
    // document opened from JSON. The steps are only stored here and run in the loop below.
    const std::vector<std::pair<const char*, std::function<void()>>> steps = {
        {"open .tvp",
         [&] {
             editor.dialogs->promptAnswers.push_back(QStringLiteral("&Discard"));
             editor.dialogs->openAnswers.push_back(tvp);
             window().findChild<QAction*>(QStringLiteral("actionOpen"))->trigger();
         }},
        {"open .json",
         [&] {
             editor.dialogs->promptAnswers.push_back(QStringLiteral("&Discard"));
             editor.dialogs->openAnswers.push_back(json);
             window().findChild<QAction*>(QStringLiteral("actionOpen"))->trigger();
         }},
        {"an edit", [&] { editor.addPipeline(9); }},
        {"its undo", [&] { editor.doc().getUndoStack()->undo(); }},
        {"new",
         [&] {
             editor.dialogs->promptAnswers.push_back(QStringLiteral("&Discard"));
             window().newDocument();
         }},
    };
    for (const auto& [name, step] : steps) {
        step();
        EXPECT_EQ(scale.count(), 0) << name;
        EXPECT_EQ(window().ui().toolBar->iconSize(), icons) << name;
        // Resets the count so that a signal is blamed on the step that sent it and not on the
        // following ones too.
        scale.clear();
    }
}
