// The document life cycle against the fake hub: the live preset downloaded
// into a new document, a loaded file committed and uploaded, upload failures,
// the hub's modified flag across saves, and the unsaved-changes prompt.

#include "DocumentTestSupport.h"
#include "HubTestSupport.h"

#include "tests/support/device/fake_comm_api.h"
#include "tests/support/device/fake_hub.h"

#include <QBuffer>
#include <QPlainTextEdit>
#include <QDir>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Drives a real editor window against an in-memory hub and checks both ends: what the window,
// document and dialogs show, and what the hub holds. HubEditor ties a window to a fake hub, and
// connectInSync must run before a test edits or opens a file, so that changes have a live preset
// to reach. DocumentHub adds a temporary directory and preset files written by a detached
// document. Dialogs are scripted, so an answer has to be queued before the call that asks for it.
// The last test builds its own window, because it replaces the store call with a recorder.
struct HubEditor : ScriptedEditor
{
    HubEditor() { hub.attach(api); }
    // The hub and the comm API are members here while the window belongs to the base, so they are
    // destroyed before it. Disconnecting first keeps the session from outliving the device it
    // talks to.
    ~HubEditor() { window->session().disconnect(); }
    void connect()
    {
        ASSERT_EQ(connectStraightTo(window->session(), hub), TolvaneSync::CONNECT_OK);
    }
    // Connected and in sync with the live preset, as the connect flow leaves it.
    void connectInSync()
    {
        connect();
        window->download();
        ASSERT_EQ(window->session().getStatus(), TolvaneSync::STATUS_IN_SYNC);
    }
    // Writes of preset port names (bytes at an offset of value 52).
    int portNameWrites(size_t from) const
    {
        int n = 0;
        for (size_t i = from; i < hub.requests().size(); ++i) {
            // The size check comes first because the bytes up to index 3 are read after it. Bytes
            // 2 and 3 form a big-endian offset: 0 and 52 give 52 and count, while 1 and 52 give
            // 308 and do not. The comparison adds 0 or 1 to the sum.
            const FakeHub::Bytes& m = hub.requests()[i];
            n += m.size() > 4 && m[0] == 27 && (m[2] << 8 | m[3]) == 52;
        }
        return n;
    }
    QString livePortName(int dir, int port)
    {
        // The direction sits above the four port bits, so output port index 3 is slot 1 << 4 | 3 =
        // 19. The length is passed along because the stored bytes need not end in a zero.
        const FakeHub::Bytes& bytes = hub.live().portNames[size_t(dir << 4 | port)];
        return QString::fromUtf8(reinterpret_cast<const char*>(bytes.data()), int(bytes.size()));
    }

    FakeCommAPI api{IDeviceClock::system()};
    FakeHub hub{"TV-0000001"};
};

class DocumentHub : public ::testing::Test
{
protected:
    void SetUp() override
    {
        clearEditorSettings();
        ASSERT_TRUE(dir.isValid());
    }
    tolvane_editor& window() { return *editor.window; }

    // A preset file of `pipelines` pipelines, with a preset name on output
    // port index 3, written by a document that never saw the window.
    QString presetFile(int pipelines, bool fileDefault = true)
    {
        // The stack is declared ahead of the document that uses it, so it is destroyed after it.
        QUndoStack stack;
        std::unique_ptr<PipelineModel> doc(window().createDetachedPipelineModel(&stack));
        doc->setAnnotationSizeLimit(1024);
        for (int i = 0; i < pipelines; ++i)
            doc->addNewPipe(midilib::MidiPipeFactory::createInput(uint8_t(i)), QModelIndex(), true);
        // The first index is the direction, 0 for inputs and 1 for outputs, and the second is the
        // port counted from zero. Names left unset stay empty.
        QString names[2][16];
        names[1][3] = QStringLiteral("Synth");
        doc->setPortNames(false, names, false);
        QString defaults[2][16];
        // A default name that the hub does not share makes a second port name differ on loading.
        // Tests that need exactly one differing name pass false.
        if (fileDefault)
            defaults[0][1] = QStringLiteral("File In 2");
        doc->setPortNames(true, defaults, false);
        doc->addInitialAnnotation(QStringLiteral("Note"));
        doc->setDescription(QStringLiteral("From a file"), false);
        QByteArray bytes;
        {
            // The stream lives in its own block, so writing has ended before the bytes go to disk.
            QDataStream out(&bytes, QIODevice::WriteOnly);
            EXPECT_TRUE(doc->save(out));
        }
        // The name depends on the pipeline count alone, so a second call with the same count in
        // one test writes to the same path.
        const QString path = dir.filePath(QStringLiteral("preset%1.tvp").arg(pipelines));
        writeAll(path, bytes);
        return path;
    }

    // Declared before the editor, so the directory is removed after the window that may have files
    // from it open.
    QTemporaryDir dir;
    HubEditor editor;
};

} // namespace

TEST_F(DocumentHub, DownloadPutsTheLivePresetIntoANewUntitledDocument)
{
    const char description[] = "Live **preset**";
    // The terminating zero is left out: sizeof gives 16 and 15 characters are stored.
    editor.hub.live().description.assign(description, description + sizeof description - 1);
    editor.connectInSync();
    // Two pipelines made in the editor reach the hub's live preset.
    editor.addPipeline(0);
    editor.addPipeline(1);
    const int pipes = editor.doc().getUsedPipeCount();
    ASSERT_EQ(pipes, 3);

    // A QPointer turns null when its object is destroyed, which shows that the download replaces
    // the document instead of refilling it. References taken from doc() earlier are therefore dead
    // after a download.
    QPointer<PipelineModel> old = &editor.doc();
    window().download();
    EXPECT_TRUE(old.isNull());
    EXPECT_EQ(editor.doc().getUsedPipeCount(), pipes);
    EXPECT_TRUE(window().isUntitled());
    // The name differs from run to run, so its shape is matched and not its value. The anchors
    // rule out a directory in front or a suffix behind.
    EXPECT_TRUE(QRegularExpression(
                    QStringLiteral("^Tolvane \\d{4}\\.\\d\\d\\.\\d\\d \\d\\d\\.\\d\\d\\.\\d\\d$"))
                    .match(window().fileName())
                    .hasMatch())
        << window().fileName().toStdString();
    EXPECT_EQ(editor.doc().getDescription(), QStringLiteral("Live **preset**"));
    EXPECT_EQ(window().ui().edit->toPlainText(), QStringLiteral("Live **preset**"));
    EXPECT_TRUE(editor.dialogs->shown.empty());
    // The download must not be a step the user can undo, or undo would take the document away from
    // what the hub holds.
    EXPECT_EQ(editor.doc().getUndoStack()->count(), 0);
}

TEST_F(DocumentHub, ALoadedFileIsCommittedAndUploaded)
{
    editor.connectInSync();
    const QString file = presetFile(3);
    // Taken after connecting and just before the open, so port names written earlier are not
    // counted.
    const size_t from = editor.hub.requests().size();
    ASSERT_TRUE(window().openDocumentFromFile(file));
    EXPECT_TRUE(editor.dialogs->shown.empty());
    EXPECT_EQ(window().fileName(), file);
    EXPECT_FALSE(window().isWindowModified());
    EXPECT_FALSE(window().session().isModified());
    EXPECT_EQ(window().session().getStatus(), TolvaneSync::STATUS_IN_SYNC);
    // The pipeline, the one changed port name and the description are on the hub.
    int livePipelines = 0;
    // Each pipeline has a nonzero head entry, so counting those gives the number of pipelines on
    // the hub.
    for (uint8_t head : editor.hub.live().heads)
        livePipelines += head != 0;
    EXPECT_EQ(livePipelines, 3);
    EXPECT_EQ(editor.livePortName(1, 3), QStringLiteral("Synth"));
    // The two are "Synth" on output index 3 and "File In 2" on input index 1. The second was a
    // default in the file and is sent as a preset name because the hub's default is different.
    EXPECT_EQ(editor.portNameWrites(from), 2) << "only the two differing port names are sent";
    EXPECT_EQ(editor.doc().getDescription(), QStringLiteral("From a file"));
    EXPECT_EQ(window().ui().edit->toPlainText(), QStringLiteral("From a file"));
    EXPECT_EQ(editor.doc().getAnnotationCount(), 1);
    const FakeHub::Bytes& comments = editor.hub.live().comments;
    // The annotation is searched for inside the comment bytes, so the test does not depend on how
    // they are framed. indexOf gives -1 when the text is absent.
    EXPECT_NE(QByteArray(reinterpret_cast<const char*>(comments.data()), int(comments.size()))
                  .indexOf("Note"),
              -1)
        << "the comments reach the hub";
    // The hub's default names replace the file's; the port whose file default
    // differed keeps showing it as its preset name.
    QString preset[2][16], defaults[2][16], hub[2][16];
    editor.doc().getPortNames(preset, false);
    editor.doc().getPortNames(defaults, true);
    // The session is the reference for the defaults, so the loop below compares all 32 ports
    // without spelling out the hub's names.
    window().session().getDefaultPortNames(hub);
    EXPECT_EQ(preset[0][1], QStringLiteral("File In 2"));
    for (int d = 0; d < 2; ++d)
        for (int p = 0; p < 16; ++p)
            EXPECT_EQ(defaults[d][p], hub[d][p]) << d << "/" << p;
}

TEST_F(DocumentHub, APortNameUploadFailureDisconnectsAndKeepsTheDocument)
{
    editor.connectInSync();
    // Without the differing default, "Synth" is the one name to upload, so the port in the message
    // is certain: index 3, shown as output port 4.
    const QString file = presetFile(2, false);
    // Set after the connect and the download, so the refusal falls into the opening of the file.
    editor.hub.refuseValue(52); // preset port names, also when retried
    // Opening still succeeds, because the file was read; the failed upload is reported in a dialog
    // and costs the connection, not the document.
    ASSERT_TRUE(window().openDocumentFromFile(file));
    ASSERT_EQ(editor.dialogs->shown.size(), 1u);
    EXPECT_EQ(editor.dialogs->shown[0].title, QStringLiteral("Error!"));
    EXPECT_EQ(editor.dialogs->shown[0].text,
              QStringLiteral("Uploading loaded preset port names to Tolvane failed on output port "
                             "4. The device has been disconnected, but the loaded preset remains "
                             "open in the editor."));
    EXPECT_EQ(window().session().getStatus(), TolvaneSync::STATUS_NOT_CONNECTED);
    EXPECT_EQ(window().fileName(), file);
    // Two pipelines and entry 0, which the count includes.
    EXPECT_EQ(editor.doc().getUsedPipeCount(), 3);
    EXPECT_FALSE(window().isWindowModified());
}

TEST_F(DocumentHub, SaveKeepsTheHubsModifiedFlagAndSaveAsClearsIt)
{
    // Two flags are followed from here: the window's, for changes not in a file, and the
    // session's, for changes the hub has not stored. One edit sets both.
    editor.connectInSync();
    editor.addPipeline(0);
    ASSERT_TRUE(window().isWindowModified());
    EXPECT_TRUE(window().session().isModified()) << "the mark reaches the hub";

    editor.dialogs->saveAnswers.push_back({dir.filePath(QStringLiteral("a.tvp")), {}});
    window().saveDocument(); // untitled: asks for the name
    EXPECT_FALSE(window().isWindowModified());
    EXPECT_TRUE(window().session().isModified()) << "the hub still differs from its stored preset";

    // A fresh edit sets the window's flag again; otherwise the check after the second save would
    // pass on the strength of the first.
    editor.addPipeline(1);
    editor.dialogs->saveAnswers.push_back({dir.filePath(QStringLiteral("b.tvp")), {}});
    // The document has a name by now, yet this call asks for another one and takes the second
    // queued answer.
    window().saveAsDocument();
    EXPECT_FALSE(window().isWindowModified());
    EXPECT_FALSE(window().session().isModified());
}

TEST_F(DocumentHub, StorePromptOffersTheButtonsOfTheScenario)
{
    // The value counts from zero, so 2 shows up as preset 3 in the button and the questions below.
    editor.hub.setValue(27, 2); // the hub runs preset 3
    editor.connectInSync();
    editor.addPipeline(0);
    ASSERT_TRUE(window().isWindowModified());
    ASSERT_TRUE(window().session().isModified());

    // The ampersands mark the shortcut letters and are part of the text compared. The cases pick
    // from this list by index: 0 hub, 1 file, 2 both, 3 discard, 4 cancel.
    const QStringList all = {QStringLiteral("&Save to Current Preset 3"),
                             QStringLiteral("Save to &File"), QStringLiteral("Save to &Both"),
                             QStringLiteral("&Discard"), QStringLiteral("&Cancel")};
    // Where the hub button is offered it is the default; where it is left out, the file button is.
    const struct
    {
        const char* name;
        StoreScenario scenario;
        QString text;
        QStringList buttons;
        QString defaultButton;
    } cases[] = {
        {"close, both modified", STORE_CLOSE, QStringLiteral("Do you want to save the pipeline?"),
         all, all[0]},
        {"new or open: no hub question",
         STORE_NEW_OR_OPEN,
         QStringLiteral("Do you want to save the pipeline?"),
         {all[1], all[3], all[4]},
         all[1]},
        {"disconnect: no file question",
         STORE_DISCONNECT,
         QStringLiteral("Do you want to store the pipeline to the current preset (3) on Tolvane?"),
         {all[0], all[3], all[4]},
         all[0]},
        {"preset changed on the hub",
         STORE_PRESET_CHANGED_ON_HUB,
         QStringLiteral("Preset got changed externally and there are unsaved changes in the "
                        "pipeline, do you want to save it?"),
         {all[1], all[3], all[4]},
         all[1]},
        {"another preset", STORE_LOAD_OTHER_PRESET,
         QStringLiteral("Do you want to save the pipeline?"), all, all[0]},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        editor.dialogs->asked.clear();
        // Cancel saves nothing, so both modified flags stay set and the next case starts from the
        // same state.
        editor.dialogs->promptAnswers.push_back(QStringLiteral("&Cancel"));
        EXPECT_FALSE(window().handleStoreScenario(c.scenario));
        ASSERT_EQ(editor.dialogs->asked.size(), 1u);
        EXPECT_EQ(editor.dialogs->asked[0].title, QStringLiteral("Unsaved Changes"));
        EXPECT_EQ(editor.dialogs->asked[0].text, c.text);
        EXPECT_EQ(editor.dialogs->asked[0].buttons, c.buttons);
        EXPECT_EQ(editor.dialogs->asked[0].defaultButton, c.defaultButton);
    }
    // Out of range: nothing to ask.
    editor.dialogs->asked.clear();
    // Both flags are still set here, so the true result comes from the unknown scenario and not
    // from a lack of changes.
    EXPECT_TRUE(window().handleStoreScenario(StoreScenario(7)));
    EXPECT_TRUE(editor.dialogs->asked.empty());

    // Saved to a file, only the hub is left to store.
    editor.dialogs->saveAnswers.push_back({dir.filePath(QStringLiteral("saved.tvp")), {}});
    editor.dialogs->promptAnswers.push_back(QStringLiteral("Save to &File"));
    // Two answers are used up: the button, then the file name, since the document is still
    // untitled. Afterwards the window is unmodified while the hub's flag stays set.
    EXPECT_TRUE(window().handleStoreScenario(STORE_NEW_OR_OPEN));
    editor.dialogs->asked.clear();
    editor.dialogs->promptAnswers.push_back(QStringLiteral("&Discard"));
    // The same scenario offered all five buttons above. With the file up to date, the question
    // changes its wording and both buttons that write a file go.
    EXPECT_TRUE(window().handleStoreScenario(STORE_CLOSE));
    ASSERT_EQ(editor.dialogs->asked.size(), 1u);
    EXPECT_EQ(
        editor.dialogs->asked[0].text,
        QStringLiteral("Pipeline is not stored on current preset (3), do you want to store it?"));
    // The parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(editor.dialogs->asked[0].buttons, (QStringList{all[0], all[3], all[4]}));
}

namespace {

// A window that records hub stores instead of making them.
class StoreRecordingEditor : public tolvane_editor
{
public:
    QList<int> stored;
    // The base is not called, so nothing reaches the hub and its modified flag stays set. That is
    // why later prompts in the test still have something to ask about.
    void deviceSave(uint8_t preset) override { stored << preset; }
};

} // namespace

TEST(StorePrompt, BothWithACancelledSaveStoresNothingAndAClosedBoxCancels)
{
    clearEditorSettings();
    initEditorResources();
    qApp->setProperty("editorUiTestMode", true);
    tolvane_editor::setConfigUtilityLocator([] { return QString(); });
    StoreRecordingEditor window;
    auto scripted = std::make_unique<ScriptedDialogs>();
    // Taken before the move, since the window owns the dialogs afterwards. It must not be used
    // once the window is given other dialogs.
    ScriptedDialogs& dialogs = *scripted;
    window.setDialogs(std::move(scripted));
    FakeCommAPI api{IDeviceClock::system()};
    FakeHub hub{"TV-0000001"};
    hub.attach(api);
    ASSERT_EQ(connectStraightTo(window.session(), hub), TolvaneSync::CONNECT_OK);
    window.download();
    window.document()->addNewPipe(midilib::MidiPipeFactory::createInput(0), QModelIndex(), true);
    ASSERT_TRUE(window.isWindowModified());
    ASSERT_TRUE(window.session().isModified());

    // Both, with the untitled document's save dialog cancelled.
    dialogs.promptAnswers.push_back(QStringLiteral("Save to &Both"));
    // No save answer is queued, so the file dialog counts as cancelled. The hub half must then be
    // skipped too, or the user would end up with half of what was asked for.
    EXPECT_FALSE(window.handleStoreScenario(STORE_CLOSE));
    EXPECT_TRUE(window.stored.isEmpty());
    // The hub button stores and goes on, whatever the store reports.
    dialogs.promptAnswers.push_back(QStringLiteral("&Save to Current Preset 1"));
    EXPECT_TRUE(window.handleStoreScenario(STORE_CLOSE));
    // The button counts presets from one and deviceSave from zero, so preset 1 is recorded as 0.
    EXPECT_EQ(window.stored, QList<int>{0});
    // A box closed without a button keeps the work.
    dialogs.promptAnswers.push_back(QString());
    EXPECT_FALSE(window.handleStoreScenario(STORE_CLOSE));

    // The real box: the title bar's close button answers as Cancel.
    window.setDialogs(std::make_unique<EditorDialogs>());
    QString shownText;
    // Queued before the call, because the box blocks in its own event loop and the timer fires
    // from there. Started afterwards, it would never get to run.
    QTimer::singleShot(0, [&] {
        if (QWidget* box = QApplication::activeModalWidget()) {
            // The text is read before closing, while the box still exists.
            shownText = static_cast<QMessageBox*>(box)->text();
            box->close();
        }
    });
    EXPECT_FALSE(window.handleStoreScenario(STORE_CLOSE));
    // Also proves that the timer found the box; otherwise the text would still be empty.
    EXPECT_EQ(shownText, QStringLiteral("Do you want to save the pipeline?"));
    EXPECT_EQ(window.stored, QList<int>{0});
    // The hub and the API were declared after the window and are destroyed before it, so the
    // session has to let go of them here.
    window.session().disconnect();
    // The locator is static and would carry over into later tests.
    tolvane_editor::setConfigUtilityLocator(nullptr);
}
