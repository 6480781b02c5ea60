// Inserting and appending over a host that is not the window: the file
// prompt, the format check, the readers, the files, the boxes, the preview's
// parent and the document all come through the host.

#include "DocumentTestSupport.h"
#include "FakeDocumentHost.h"

#include "app/DocumentInsertFlows.h"
#include "app/ICommonEditorActions.h"
#include "app/IDocumentInsertHost.h"
#include "app/InsertPreview.h"
#include "device/DummySync.h"
#include "document/PipelineModel.h"
#include "online/EditorTelemetry.h"
#include "tests/support/document/document_fakes.h"

#include <QAction>
#include <QDataStream>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QUndoStack>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// Runs the insert and append flows with a host made of recorders, so a test can tell which step
// went through the host and how often. An append goes from the prompt to the format check, the
// opened file, a detached document filled by a reader, the preview and finally the merge into the
// host's document. The fixture stands in for the user: its hook notes each preview and accepts or
// closes it, as acceptPreviews says. Call records add up over a whole test, so later checks count
// the earlier calls too.
class FakeHost : public FakeDocumentHost<IDocumentInsertHost>
{
public:
    // Counts the opens; a path in `unreadable` does not open.
    struct CountingFiles : PresetFiles
    {
        std::unique_ptr<QIODevice> openForReading(const QString& path) override
        {
            // Noted before the check, so a refused path counts as an open as well. A null device
            // is how the caller learns of the failure.
            opened << path;
            return unreadable.contains(path) ? nullptr : PresetFiles::openForReading(path);
        }
        QStringList opened;
        QStringList unreadable;
    };

    FakeHost()
    {
        // The window is the parent of the actions and deletes them.
        for (int i = 0; i < 7; ++i)
            zoom << new QAction(&window);
        for (int i = 0; i < 4; ++i)
            notes << new QAction(&window);
    }

    PresetFiles& presetFiles() override { return files; }
    QList<QAction*> previewZoomActions() const override { return zoom; }
    QList<QAction*> previewNoteValueActions() const override { return notes; }
    void refreshShowTooltipsAction() override { ++tooltipRefreshes; }
    PipelineModel* createDetachedPipelineModel(QUndoStack* undoStack) override
    {
        ++detached;
        // The model takes its sync by reference, so something has to keep that sync alive. Binding
        // the shared pointer to the document does this; without it the sync would be deleted on
        // return and the document left with a dangling reference.
        QSharedPointer<ISync> own(new DummySync);
        auto* document =
            new PipelineModel(nullptr, undoStack, 256, 512, nullptr, nullptr, *own, nullptr);
        document->bindOwnedSync(own);
        return document;
    }
    bool loadPresetIntoModel(PipelineModel& document, QIODevice& in, bool json,
                             QString* error) override
    {
        // Recorded before the branch, so failed reads are listed too. A JSON read fails here with
        // a fixed text, which lets a test follow the error to showPresetLoadError.
        readAsJson << json;
        if (json) {
            *error = QStringLiteral("no JSON here");
            return false;
        }
        QDataStream stream(&in);
        return document.load(stream);
    }
    void showPresetLoadError(const QString& path, const QString& error) override
    {
        // Path and error are joined with a bar, so one comparison checks both.
        loadErrors << path + QLatin1Char('|') + error;
    }
    void updateDefaultDirFromFile(const QString& path) override { defaultDirs << path; }
    bool openDocumentFromFile(const QString& path) override
    {
        // Claims success without touching the host's document, which keeps opening a file apart
        // from merging one.
        openedAsDocument << path;
        return true;
    }

    CountingFiles files;
    QList<QAction*> zoom;
    QList<QAction*> notes;
    int tooltipRefreshes = 0;
    int detached = 0;
    QList<bool> readAsJson;
    QStringList loadErrors;
    QStringList defaultDirs;
    QStringList openedAsDocument;
};

// Satisfies the reference the flows are built with. Mapping does nothing, and name merging and
// port name editing answer false.
struct NoEditorActions : ICommonEditorActions
{
    void handleMappingStarted(PipeModel&, uint8_t, QWidget*, const QModelIndex&, MappingOp) override
    {}
    bool handleNameMerge(MergeScenario, QWidget*, const QString&, QString (*)[2][16],
                         const PipelineModel&, const PipelineModel&, MergeShow, bool, bool,
                         unsigned long long*, bool, bool) override
    {
        return false;
    }
    bool handlePortNameEdit(PortNameEditScenario, QString (*)[16], QWidget*, IPipeNameProvider&,
                            bool, bool, unsigned short) override
    {
        return false;
    }
};

class DocumentInsertFlowsOverAHost : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The observer is static, so TearDown has to clear it again for the tests that follow.
        EditorTelemetry::setObserver([](const EditorEvent&) {});
        ASSERT_TRUE(dir.isValid());
        // Input 9 is not among the inputs 0 and 1 that the written presets use, so the incoming
        // pipes start from other ports.
        document.addNewPipe(midilib::MidiPipeFactory::createInput(9), QModelIndex(), true);
        host.doc = &document;
        // The preview's parent and title; OK once it runs.
        host.boxes.onPresentWindow = [this](QWidget& window) {
            parents << window.parentWidget();
            titles << window.windowTitle();
            // The cast holds because the windows presented in these tests are previews; a flow
            // that presents another kind would need a check here.
            auto& preview = static_cast<InsertPreview&>(window);
            // Read on each call, so a test can switch it midway. OK is queued with the preview as
            // context: it runs once the preview's event loop does, and is dropped if the preview
            // is gone by then.
            if (acceptPreviews)
                QTimer::singleShot(0, &preview, [&preview] { preview.okPressed(); });
            else
                preview.close();
        };
    }
    void TearDown() override { EditorTelemetry::setObserver(nullptr); }

    // A binary preset of `pipelines` input pipes.
    QString writePreset(const QString& name, int pipelines)
    {
        // A separate document with its own stack and sync, so writing a file leaves the fixture's
        // document and undo history alone.
        QUndoStack stack;
        DummySync offline;
        PipelineModel written(nullptr, &stack, 256, 512, nullptr, nullptr, offline, nullptr);
        for (int i = 0; i < pipelines; ++i)
            written.addNewPipe(midilib::MidiPipeFactory::createInput(uint8_t(i)), QModelIndex(),
                               true);
        const QString path = dir.filePath(name);
        // File and stream are locals, so the file is flushed and closed by the time the caller
        // gets the path.
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        QDataStream out(&file);
        EXPECT_TRUE(written.save(out));
        // Holds the count of the last preset written, entry 0 included: 3 for two pipelines.
        writtenPipes = written.getUsedPipeCount();
        return path;
    }

    QTemporaryDir dir;
    // Order matters from here on: the document needs the stack and the sync, and the flows hold
    // the host and the three objects after it. Each is declared before its user and destroyed
    // after it.
    QUndoStack undo;
    DummySync offline;
    PipelineModel document{nullptr, &undo, 256, 512, nullptr, nullptr, offline, nullptr};
    FakeHost host;
    EditorTelemetry telemetry;
    FakeLiveDeviceInfo info;
    NoEditorActions actions;
    DocumentInsertFlows flows{host, telemetry, info, actions};
    bool acceptPreviews = true;
    int writtenPipes = 0;
    QList<QWidget*> parents;
    QStringList titles;
};

} // namespace

TEST_F(DocumentInsertFlowsOverAHost, AppendReadsThroughTheHostAndMergesIntoItsDocument)
{
    const QString binary = writePreset(QStringLiteral("incoming.tvp"), 2);
    // Both counts hold entry 0.
    const int pipes = document.getUsedPipeCount() + writtenPipes - 1;
    host.promptAnswer = binary;
    flows.appendFromFile();
    EXPECT_EQ(host.prompts, 1);
    EXPECT_EQ(host.jsonChecks, QStringList{binary});
    EXPECT_EQ(host.files.opened, QStringList{binary});
    EXPECT_EQ(host.detached, 1);
    // The host's reader is for JSON; a binary file is loaded without it, although the host
    // supplies the empty document in both cases.
    EXPECT_TRUE(host.readAsJson.isEmpty()) << "a binary preset is read by the document";
    ASSERT_EQ(parents.size(), 1);
    EXPECT_EQ(parents[0], &host.window);
    // The title carries the file name without directory or extension.
    EXPECT_EQ(titles[0], QStringLiteral("Append incoming..."));
    EXPECT_EQ(host.tooltipRefreshes, 1);
    // The fixture's pipe with entry 0 makes 2 and the file holds 3; entry 0 is shared, so the
    // merge gives 2 + 3 - 1 = 4.
    EXPECT_EQ(document.getUsedPipeCount(), pipes);
    EXPECT_TRUE(host.boxes.shown.empty());

    // A JSON preset goes to the host's reader, whose failure the host shows.
    const QString json = dir.filePath(QStringLiteral("incoming.json"));
    // The copy has the same bytes under another name, so it is the host's check of the path that
    // sends it to the JSON reader.
    QFile(binary).copy(json);
    host.promptAnswer = json;
    flows.appendFromFile();
    EXPECT_EQ(host.readAsJson, QList<bool>{true});
    EXPECT_EQ(host.loadErrors, QStringList{json + QStringLiteral("|no JSON here")});
    EXPECT_EQ(parents.size(), 1) << "no preview of a preset that did not load";
    EXPECT_EQ(document.getUsedPipeCount(), pipes);

    // A file the host's files cannot open is reported in the host's box.
    host.files.unreadable << binary;
    host.promptAnswer = binary;
    flows.appendFromFile();
    // This is the first box: the failed JSON read went to showPresetLoadError instead.
    ASSERT_EQ(host.boxes.shown.size(), 1u);
    EXPECT_EQ(host.boxes.shown[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(host.boxes.shown[0].text.startsWith(QStringLiteral("File ")));

    // A cancelled prompt opens nothing.
    const int opens = host.files.opened.size();
    host.promptAnswer.clear();
    flows.appendFromFile();
    // One prompt for each append above: binary, JSON, unreadable and cancelled.
    EXPECT_EQ(host.prompts, 4);
    EXPECT_EQ(host.files.opened.size(), opens);
}

TEST_F(DocumentInsertFlowsOverAHost, ADropOpensThroughTheHostOrPreviewsWithTheModifier)
{
    const QString file = writePreset(QStringLiteral("drop.tvp"), 1);
    // Without the modifier the drop replaces the document through the host, so no preview appears.
    // The default directory is updated either way.
    flows.handleDroppedPresetFile(QModelIndex(), file, Qt::NoModifier);
    EXPECT_EQ(host.defaultDirs, QStringList{file});
    EXPECT_EQ(host.openedAsDocument, QStringList{file});
    EXPECT_TRUE(parents.isEmpty());

    // Before the first row: an insert; a closed preview merges nothing.
    acceptPreviews = false;
    const int pipes = document.getUsedPipeCount();
    // The valid index makes this an insert, as the title shows, where the append above had none to
    // work with.
    flows.handleDroppedPresetFile(document.index(0, 0), file, Qt::MetaModifier);
    EXPECT_EQ(host.defaultDirs, (QStringList{file, file}));
    EXPECT_EQ(host.openedAsDocument, QStringList{file});
    ASSERT_EQ(parents.size(), 1);
    EXPECT_EQ(parents[0], &host.window);
    EXPECT_EQ(titles, QStringList{QStringLiteral("Insert drop...")});
    // Refreshed although the preview was closed without OK, so the refresh does not depend on a
    // merge.
    EXPECT_EQ(host.tooltipRefreshes, 1);
    EXPECT_EQ(document.getUsedPipeCount(), pipes);

    // An empty path is dropped even with the modifier: neither the directory nor a preview is
    // recorded, so both sizes stay as they were.
    flows.handleDroppedPresetFile(QModelIndex(), QString(), Qt::MetaModifier);
    EXPECT_EQ(host.defaultDirs.size(), 2);
    EXPECT_EQ(titles.size(), 1);
}

TEST_F(DocumentInsertFlowsOverAHost, TheMessagesAndTheDuplicateQuestionUseTheHostsBoxes)
{
    flows.showInsertMessageIfNeeded(PipelineModel::INSERT_MAPPINGS_LOST);
    ASSERT_EQ(host.boxes.shown.size(), 1u);
    EXPECT_TRUE(host.boxes.shown[0].text.contains(QStringLiteral("limit of 511")))
        << "the host's session is offline";
    // A result without a problem stays silent, so the count is still 1.
    flows.showInsertMessageIfNeeded(PipelineModel::INSERT_OK);
    EXPECT_EQ(host.boxes.shown.size(), 1u);

    // The answer has to match the button's text, which is built from the first argument: 2 gives
    // "first 2 pipes", while 1 below gives "first pipe" without a number.
    host.boxes.promptAnswers.push_back(QStringLiteral("&Duplicate first 2 pipes"));
    EXPECT_TRUE(flows.askForDuplicateResolution(2, 3));
    host.boxes.promptAnswers.push_back(QStringLiteral("&Cancel"));
    EXPECT_FALSE(flows.askForDuplicateResolution(1, 3));
    ASSERT_EQ(host.boxes.asked.size(), 2u);
    EXPECT_EQ(host.boxes.asked[0].title, QStringLiteral("Not Enough Space"));
    EXPECT_TRUE(host.boxes.asked[1].buttons.contains(QStringLiteral("&Duplicate first pipe")));
    // Boxes opened on behalf of the flows hang on the host's window, just as the previews do.
    EXPECT_EQ(flows.getParentWidget(), &host.window);
}
