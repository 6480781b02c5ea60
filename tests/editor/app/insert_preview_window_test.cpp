// The insert preview window on the offscreen platform: OK with and without a
// port-name merge, the undoable merge state, bootloader mode, the keys, the
// description tabs, its settings, and the main document going away while it
// is open.

#include "DocumentTestSupport.h"

#include "app/ICommonEditorActions.h"
#include "app/InsertPreview.h"
#include "foundation/HelpBrowser.h"
#include "foundation/LCDescriptionBrowser.h"
#include "pipe_library/midi_pipe_factory.h"
#include "pipe_library/midi_pipe_fields.h"
#include "sharing/loopcellar/Records.h"
#include "views/PreviewPipelineModel.h"
#include "views/PipelineView.h"
#include "views/TempAnnotationProxyModel.h"

#include <QApplication>
#include <QDockWidget>
#include <QMouseEvent>
#include <QToolTip>
#include <QLabel>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>
#include <QUndoStack>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>

using midilib::MidiPipeFactory;

namespace {

// The main window's side of merges and edits, answered from a script.
struct FakeEditorActions : ICommonEditorActions
{
    // Holds the arguments that tests compare. The parent widget, the two models and the mask
    // pointer are left out, because they may be gone or changed by the time a test looks at the
    // record.
    struct MergeCall
    {
        MergeScenario scenario;
        QString title;
        MergeShow show;
        bool onlyDiffering;
        bool noNamesCheck;
        bool useMask;
        bool savesDefaultsInUndo;
    };
    std::vector<MergeCall> merges;
    // One answer per merge dialog, taken from the front. An empty queue counts as Cancel, so a
    // test that scripts nothing can't accept a merge by accident.
    std::deque<bool> mergeAnswers;
    // Written into the results on each accepted merge, even while empty. A test that leaves it
    // alone therefore sees the preset name of input 0 cleared by the merge.
    QString mergedPresetName = QString(); // the merged name of input 0
    QString mergedDefaultName;            // when set, the merged default name of input 0
    // Handed back through the mask pointer on acceptance. Tests compare mergeMask() with it, and
    // it has to differ from 0, which is what they expect once a merge is undone.
    unsigned long long maskAfter = 0x21;
    std::function<void()> duringMerge; // what happens while the dialog is open

    struct EditCall
    {
        PortNameEditScenario scenario;
        bool defaults;
        unsigned short focusId;
    };
    std::vector<EditCall> edits;
    // The answer to each name edit until a test changes it. Unlike mergeAnswers it is not used up.
    bool editAnswer = false;
    int mappings = 0;

    void handleMappingStarted(PipeModel&, uint8_t, QWidget*, const QModelIndex&, MappingOp) override
    {
        ++mappings;
    }
    // Stands in for the modal merge dialog: it records the call, fills both name tables from the
    // current model, runs the test's callback and then answers from the queue. On refusal it
    // returns false without touching the mask. On acceptance it changes only input 0 and the mask,
    // so every other name comes back as the current model had it.
    bool handleNameMerge(MergeScenario scenario, QWidget*, const QString& title,
                         QString (*results)[2][16], const PipelineModel& current,
                         const PipelineModel&, MergeShow show, bool onlyDiffering,
                         bool noNamesCheck, unsigned long long* mask, bool useMask,
                         bool savesDefaultsInUndo) override
    {
        // Recorded before the answer is known, so cancelled dialogs count in merges as well.
        merges.push_back(
            {scenario, title, show, onlyDiffering, noNamesCheck, useMask, savesDefaultsInUndo});
        // Row 0 of the results takes the preset names and row 1 the default names, the same split
        // that the false and true flags make in setPortNames. Both are read before the callback,
        // which may destroy a model; nothing below reads current again.
        current.getPortNames(results[0], false);
        current.getPortNames(results[1], true);
        if (duringMerge)
            duringMerge();
        // The emptiness test must come first, since front() on an empty deque is undefined.
        const bool accept = !mergeAnswers.empty() && mergeAnswers.front();
        if (!mergeAnswers.empty())
            mergeAnswers.pop_front();
        if (!accept)
            return false;
        results[0][0][0] = mergedPresetName;
        // The default name is replaced only on request. Otherwise the defaults go back unchanged,
        // and a merge concerns preset names alone.
        if (!mergedDefaultName.isEmpty())
            results[1][0][0] = mergedDefaultName;
        *mask = maskAfter;
        return true;
    }
    // Records the edit and, when told to accept, writes one name at row 1, column 3. That is the
    // cell NameDisplayAndNameEdits reads back with getPortName(false, 1, 3). A refused edit leaves
    // the table as it was passed in.
    bool handlePortNameEdit(PortNameEditScenario scenario, QString (*names)[16], QWidget*,
                            IPipeNameProvider&, bool defaults, bool,
                            unsigned short focusId) override
    {
        edits.push_back({scenario, defaults, focusId});
        if (editAnswer)
            names[1][3] = QStringLiteral("SYNTH");
        return editAnswer;
    }
};

class InsertPreviewWindow : public ::testing::Test
{
protected:
    // Settings are cleared before the window is built, so that geometry saved by an earlier run
    // can't decide the size of this one. The two input pipes are what the status line later counts
    // as "2 pipes".
    void SetUp() override
    {
        clearEditorSettings();
        // The incoming preset records its edits on the fixture's stack, not on the one behind
        // editor.doc(), so stack.count() measures only what happens to the previewed preset.
        incoming.reset(editor.window->createDetachedPipelineModel(&stack));
        incoming->addNewPipe(MidiPipeFactory::createInput(0), QModelIndex(), true);
        incoming->addNewPipe(MidiPipeFactory::createInput(1), QModelIndex(), true);
    }
    void TearDown() override { clearEditorSettings(); }

    // Builds the window on the fixture's current incoming model. Tests that call it in a loop get
    // a fresh window each time but the same model, with whatever the previous round left in it.
    // The fake actions and the stack are shared too, so merges and edits add up across windows.
    std::unique_ptr<InsertPreview> open(const PipelineModel& main, uint16_t freePipes = 200,
                                        bool connected = false,
                                        const loopcellar::PatchExtended* patch = nullptr)
    {
        return std::make_unique<InsertPreview>(
            QList<QAction*>(), QList<QAction*>(), &editor.window->liveInfo(), &actions, *incoming,
            main, stack, freePipes, uint16_t(100), patch, QImage(), connected, editor.window.get(),
            Qt::Window);
    }
    std::unique_ptr<InsertPreview> open() { return open(editor.doc()); }
    // Sets the preset name and the default name of input 0 and clears all the others, because the
    // rest of the array is empty strings. The one array serves both calls, so its first cell has
    // to be overwritten in between; with no fallback given, the default name becomes empty.
    void nameInput0(const QString& preset, const QString& fallback = QString())
    {
        QString names[2][16];
        names[0][0] = preset;
        incoming->setPortNames(false, names, false);
        names[0][0] = fallback;
        incoming->setPortNames(true, names, false);
    }

    // The order matters on destruction, which runs backwards: the incoming model goes before the
    // stack it was created with, and the editor that created it goes last. Windows are locals of
    // the tests and so are gone before any of these.
    ScriptedEditor editor;
    QUndoStack stack;
    std::unique_ptr<PipelineModel> incoming;
    FakeEditorActions actions;
};

} // namespace

TEST_F(InsertPreviewWindow, OkWithAgreeingNamesClosesAtOnce)
{
    auto preview = open();
    // A result of 0 is also what a cancelled window reports, so the tests check isFinished()
    // beside it to tell an open window from a closed one.
    EXPECT_EQ(preview->result(), 0);
    EXPECT_TRUE(preview->mainButton()->isEnabled());
    EXPECT_EQ(preview->ui().statusText->text(),
              QStringLiteral("2 pipes, 0 mappings, 0 comments. "));
    preview->okPressed();
    EXPECT_TRUE(actions.merges.empty()) << "no merge dialog";
    EXPECT_TRUE(preview->isFinished());
    EXPECT_EQ(preview->result(), 1);
    EXPECT_EQ(preview->stats().mergeDialogsShown, 0u);
    // No radio button was clicked, so the one count comes from opening the window, which starts
    // out showing the incoming names.
    EXPECT_EQ(preview->stats().incomingNamesShown, 1u);
}

TEST_F(InsertPreviewWindow, AnEmptyPresetKeepsInsertDisabled)
{
    // Replaces the model from SetUp with one that has no pipes. This must happen before open(),
    // which passes the model by reference.
    incoming.reset(editor.window->createDetachedPipelineModel(&stack));
    auto preview = open();
    EXPECT_FALSE(preview->mainButton()->isEnabled());
    // Calling okPressed() directly bypasses the disabled button, so the method has to refuse an
    // empty preset by itself.
    preview->okPressed();
    EXPECT_EQ(preview->result(), 0) << "nothing to insert";
}

TEST_F(InsertPreviewWindow, DifferingNamesAskForAMergeUntilOneIsAccepted)
{
    nameInput0(QStringLiteral("KEYS"));
    // The first OK meets a Cancel and the second an acceptance, so one window goes through both
    // outcomes.
    actions.mergeAnswers = {false, true};
    auto preview = open();
    preview->okPressed();
    ASSERT_EQ(actions.merges.size(), 1u);
    EXPECT_FALSE(preview->isFinished()) << "Cancel in the merge dialog keeps the window open";
    EXPECT_EQ(preview->result(), 0);
    const auto& call = actions.merges[0];
    EXPECT_EQ(call.scenario, ICommonEditorActions::MERGE_INSERT_PREVIEW);
    EXPECT_EQ(call.title, QStringLiteral("Merge Port Names..."));
    EXPECT_EQ(call.show, ICommonEditorActions::MERGE_SHOW_PRESET) << "no hub: preset names only";
    EXPECT_TRUE(call.onlyDiffering);
    EXPECT_TRUE(call.noNamesCheck);
    EXPECT_FALSE(call.useMask);
    EXPECT_FALSE(call.savesDefaultsInUndo);

    // Measured after the cancelled dialog and compared relatively, because building and naming the
    // incoming preset may already have put steps on this stack.
    const int steps = stack.count();
    preview->okPressed();
    EXPECT_EQ(actions.merges.size(), 2u);
    EXPECT_TRUE(preview->isFinished());
    EXPECT_EQ(preview->result(), 1);
    EXPECT_EQ(stack.count(), steps + 1) << "one undo step";
    // "KEYS" is replaced by the fake's empty merged name, which shows that the dialog's result and
    // not the old name reached the incoming preset.
    EXPECT_EQ(incoming->getPortName(false, 0, 0), QString());
    EXPECT_TRUE(preview->namesMerged());
    EXPECT_EQ(preview->mergeMask(), actions.maskAfter);
    // The cancelled dialog counts as shown but not as accepted, hence 2 against 1.
    EXPECT_EQ(preview->stats().mergeDialogsShown, 2u);
    EXPECT_EQ(preview->stats().mergesAccepted, 1u);

    // The merged document outlives the window; its history of the window's
    // merge state does not.
    preview.reset();
    EXPECT_EQ(stack.count(), 0);
}

TEST_F(InsertPreviewWindow, TheMainDocumentGoingAwayDuringTheMergeDialog)
{
    // The main document gets its own model and stack here, so that the test can destroy it without
    // touching the editor's document. The stack is declared first and therefore outlives the
    // model.
    QUndoStack mainStack;
    std::unique_ptr<PipelineModel> main(editor.window->createDetachedPipelineModel(&mainStack));
    nameInput0(QStringLiteral("KEYS"));
    actions.mergeAnswers = {true};
    // Runs inside handleNameMerge, while okPressed() is still on the call stack. When the fake
    // then returns true, the window has to notice that the main document is gone before it uses
    // the answer.
    actions.duringMerge = [&main] { main.reset(); };
    auto preview = open(*main);
    const int steps = stack.count();
    preview->okPressed();
    EXPECT_TRUE(preview->isFinished());
    // Finished with 0 although the dialog was accepted: losing the main document outweighs the
    // merge answer.
    EXPECT_EQ(preview->result(), 0);
    EXPECT_EQ(stack.count(), steps) << "the accepted merge is not applied";
    EXPECT_EQ(incoming->getPortName(false, 0, 0), QStringLiteral("KEYS"));
}

TEST_F(InsertPreviewWindow, UndoingAMergeForgetsIt)
{
    nameInput0(QStringLiteral("KEYS"));
    // The acceptance is for the merge button and the refusal for the OK after the undo. After
    // these two the queue is empty, so a third dialog would be cancelled and recorded.
    actions.mergeAnswers = {true, false};
    actions.mergedDefaultName = QStringLiteral("DEF"); // the hub's default names change
    auto preview = open();
    // Kept as the base text: the note about default names is appended to it while defaults are
    // changing, and undo has to bring back exactly this string.
    const QString status = preview->ui().statusText->text();
    preview->ui().btnMergeNames->click();
    ASSERT_EQ(actions.merges.size(), 1u);
    // Merging by the button passes true here, while merging on the way out through OK passes
    // false, as DifferingNamesAskForAMergeUntilOneIsAccepted checks.
    EXPECT_TRUE(actions.merges[0].savesDefaultsInUndo);
    EXPECT_TRUE(preview->namesMerged());
    EXPECT_TRUE(preview->defaultsChanging());
    EXPECT_EQ(preview->ui().statusText->text(),
              status
                  + QStringLiteral("Changes to device default port names are not stored in "
                                   "the undo history of main preset."));

    // One undo has to take back the names and the window's own merge state together: the merged
    // flag, the mask, the default-name notice and the status text. If the flag stayed set, the
    // next OK would skip the dialog although the names differ again.
    stack.undo();
    EXPECT_FALSE(preview->namesMerged());
    EXPECT_EQ(preview->mergeMask(), 0u);
    EXPECT_FALSE(preview->defaultsChanging());
    EXPECT_EQ(preview->ui().statusText->text(), status);
    EXPECT_EQ(incoming->getPortName(false, 0, 0), QStringLiteral("KEYS"));
    preview->okPressed();
    EXPECT_EQ(actions.merges.size(), 2u) << "OK asks again";
    EXPECT_FALSE(preview->isFinished());

    // Redo restores the merged state with its mask, without asking the dialog again, so the next
    // OK can close the window at once.
    stack.redo();
    EXPECT_TRUE(preview->namesMerged());
    EXPECT_EQ(preview->mergeMask(), actions.maskAfter);
    preview->okPressed();
    EXPECT_EQ(actions.merges.size(), 2u) << "merged: no second question";
    EXPECT_EQ(preview->result(), 1);
}

TEST_F(InsertPreviewWindow, WithoutAHubDefaultNamesBecomePresetNames)
{
    // The three strings are the names expected after opening. Input 0 has both names and keeps
    // "KEYS" in either case. Input 1 has only the default "PAD": without a hub it moves to the
    // preset names and leaves the default empty, with a hub it stays where it is.
    const struct
    {
        const char* name;
        bool connected;
        QString preset0, preset1, default1;
    } cases[] = {
        {"no hub", false, QStringLiteral("KEYS"), QStringLiteral("PAD"), QString()},
        {"a hub", true, QStringLiteral("KEYS"), QString(), QStringLiteral("PAD")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both tables are written anew in each round, because opening the window in the first case
        // has already moved "PAD" within the shared incoming model.
        QString names[2][16];
        names[0][0] = QStringLiteral("KEYS");
        incoming->setPortNames(false, names, false);
        names[0][0] = QStringLiteral("HIDDEN");
        names[0][1] = QStringLiteral("PAD");
        incoming->setPortNames(true, names, false);
        // The conversion happens while the window is being opened; no OK is pressed before the
        // names are checked.
        auto preview = open(editor.doc(), 200, c.connected);
        EXPECT_EQ(incoming->getPortName(false, 0, 0), c.preset0);
        EXPECT_EQ(incoming->getPortName(false, 0, 1), c.preset1);
        EXPECT_EQ(incoming->getPortName(true, 0, 1), c.default1);
    }
}

TEST_F(InsertPreviewWindow, BootloaderModeDisablesInsert)
{
    // Lambdas without captures convert to plain function pointers, so each case can carry its own
    // way into bootloader mode and share the checks below.
    const struct
    {
        const char* name;
        void (*enter)(InsertPreview&);
    } cases[] = {
        {"at the start", [](InsertPreview& p) { p.disableInsert(); }},
        {"during the preview",
         [](InsertPreview& p) { p.onSyncStatusChanged(TolvaneSync::STATUS_BOOTLOADER); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto preview = open();
        preview->show();
        c.enter(*preview);
        EXPECT_EQ(preview->ui().statusText->text(),
                  QStringLiteral("Can't be inserted while Tolvane is in Bootloader mode."));
        EXPECT_FALSE(preview->mainButton()->isEnabled());
        // Editing the preset makes the window work out its state again. The bootloader block has
        // to survive that, even though there are pipes to insert and enough room for them.
        incoming->addNewPipe(MidiPipeFactory::createInput(2), QModelIndex(), true);
        EXPECT_FALSE(preview->mainButton()->isEnabled()) << "a change does not enable it again";
        // The key must respect the disabled button; the window stays open instead of finishing.
        QTest::keyClick(preview.get(), Qt::Key_Return);
        EXPECT_FALSE(preview->isFinished());
    }
}

TEST_F(InsertPreviewWindow, KeysClickOkOnlyWhileEnabledAndCancelCloses)
{
    // The keypad row carries KeypadModifier, as a real keypad Enter does, so a check for "no
    // modifiers at all" would wrongly refuse it. Shift+Return has to be refused all the same. With
    // 0 free pipes the two incoming pipes don't fit, so Return does nothing, while Escape finishes
    // with result 0.
    const struct
    {
        const char* name;
        uint16_t freePipes;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool finished;
        int result;
    } cases[] = {
        {"Return with room", 200, Qt::Key_Return, Qt::NoModifier, true, 1},
        {"keypad Enter with room", 200, Qt::Key_Enter, Qt::KeypadModifier, true, 1},
        {"Return without room", 0, Qt::Key_Return, Qt::NoModifier, false, 0},
        {"Shift+Return", 200, Qt::Key_Return, Qt::ShiftModifier, false, 0},
        {"Escape", 200, Qt::Key_Escape, Qt::NoModifier, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto preview = open(editor.doc(), c.freePipes);
        preview->show();
        QTest::keyClick(preview.get(), c.key, c.modifiers);
        EXPECT_EQ(preview->isFinished(), c.finished);
        EXPECT_EQ(preview->result(), c.result);
    }
}

TEST_F(InsertPreviewWindow, ASharedPresetShowsTwoDescriptionTabs)
{
    incoming->setDescription(QStringLiteral("Own words"));
    // Declared outside the inner block because the window receives only a pointer to it.
    loopcellar::PatchExtended patch;
    patch.link = "https://loopcellar.example/p/1/";
    patch.content = "Shared words";
    {
        auto preview = open(editor.doc(), 200, false, &patch);
        const QTabWidget* tabs = preview->ui().tabWidget;
        EXPECT_EQ(tabs->count(), 2);
        EXPECT_TRUE(
            preview->ui().loopcellar->toPlainText().contains(QStringLiteral("Shared words")));
        // An assertion that stops the test, because the next line dereferences the pointer;
        // without a shared patch it is null.
        ASSERT_NE(preview->ui().embedded, nullptr);
        EXPECT_TRUE(preview->ui().embedded->toPlainText().contains(QStringLiteral("Own words")));
    }
    auto preview = open();
    const QTabWidget* tabs = preview->ui().tabWidget;
    // The window has to be shown first. A child of a hidden window reports isVisible() as false
    // anyway, and the tab bar check would then prove nothing.
    preview->show();
    EXPECT_EQ(tabs->count(), 1);
    EXPECT_FALSE(tabs->tabBar()->isVisible()) << "one description, no tab bar";
    EXPECT_EQ(preview->ui().embedded, nullptr);
    // With no shared patch the preset's own description moves into the browser that otherwise
    // shows the shared text, and no second browser exists.
    EXPECT_TRUE(preview->ui().loopcellar->toPlainText().contains(QStringLiteral("Own words")));
}

TEST_F(InsertPreviewWindow, TheFirstOpeningTakesMostOfTheMainWindowLaterOnesRestore)
{
    // A fixed parent size makes the first-opening size predictable: the test expects 80 percent of
    // each side, so 1000 by 800 gives 800 by 640, centred on the parent.
    editor.window->setGeometry(100, 50, 1000, 800);
    const QRect parent = editor.window->geometry();
    {
        auto preview = open();
        EXPECT_EQ(preview->size(), QSize(800, 640));
        EXPECT_EQ(preview->geometry().center(), parent.center());
        preview->ui().properties->setColumnWidth(0, 123);
        preview->resize(700, 500);
        // Closing is what has to store the layout. The column width and size set just before
        // differ from the first-opening values, so restored values can't be mistaken for defaults.
        preview->close();
    }
    auto settings = EditorApp::getSettings();
    for (const char* key :
         {"geometry", "savestate", "maximized", "pos", "size", "propertieswindow/nameWidth",
          "propertieswindow/valueWidth", "propertieswindow/mapWidth"})
        EXPECT_TRUE(settings->contains(QStringLiteral("importpreviewwindow/") + QLatin1String(key)))
            << key;
    EXPECT_EQ(
        settings->value(QStringLiteral("importpreviewwindow/propertieswindow/nameWidth")).toInt(),
        123);

    // A second window object that shares nothing with the first but the settings, so the size and
    // the column width can only have come from there.
    auto again = open();
    EXPECT_EQ(again->size(), QSize(700, 500));
    EXPECT_EQ(again->ui().properties->columnWidth(0), 123);
}

TEST_F(InsertPreviewWindow, TheMainDocumentGoingAwayClosesTheWindow)
{
    QUndoStack mainStack;
    std::unique_ptr<PipelineModel> main(editor.window->createDetachedPipelineModel(&mainStack));
    main->addNewPipe(MidiPipeFactory::createInput(9), QModelIndex(), true);
    // The names differ from the main document's, so an OK would normally open a merge dialog. That
    // gives the empty merges list at the end its meaning.
    nameInput0(QStringLiteral("KEYS"));
    auto preview = open(*main);
    preview->show();
    preview->ui().rdMain->click(); // the grid shows the main document's names
    EXPECT_EQ(preview->stats().ownNamesShown, 1u);
    // The window has to react during this call, since its state is checked right afterwards
    // without processing events.
    main.reset();
    EXPECT_TRUE(preview->isFinished());
    EXPECT_EQ(preview->result(), 0);

    // Nothing the window still does reads the old document.
    incoming->addNewPipe(MidiPipeFactory::createInput(3), QModelIndex(), true);
    // Forces a repaint while the grid was last set to show the names of the document that no
    // longer exists.
    preview->grab();
    preview->okPressed();
    EXPECT_FALSE(preview->mergePortNames(true));
    // With nothing left to compare with, the answer is false and not "identical".
    EXPECT_FALSE(preview->arePortNamesIdentical());
    EXPECT_TRUE(actions.merges.empty());
    EXPECT_EQ(preview->result(), 0);
}

TEST_F(InsertPreviewWindow, NameDisplayAndNameEdits)
{
    auto preview = open();
    // The sequence main, previewed, main gives two displays of the main names. The incoming names
    // also reach two: one from opening the window and one from the middle click.
    preview->ui().rdMain->click();
    preview->ui().rdPreviewed->click();
    preview->ui().rdMain->click();
    EXPECT_EQ(preview->stats().ownNamesShown, 2u);
    EXPECT_EQ(preview->stats().incomingNamesShown, 2u);
    EXPECT_TRUE(preview->ui().helpBrowser->source().toString().endsWith(
        QStringLiteral("/port-naming.html")));

    const int steps = stack.count();
    // The first edit is refused and the second accepted, with the step count taken before both.
    // The single extra step at the end must therefore belong to the accepted one.
    preview->editPortNames(7);
    actions.editAnswer = true;
    preview->editPortNames(32);
    ASSERT_EQ(actions.edits.size(), 2u);
    EXPECT_EQ(actions.edits[0].scenario, ICommonEditorActions::PORT_NAME_EDIT_PREVIEWED);
    EXPECT_FALSE(actions.edits[0].defaults);
    EXPECT_EQ(actions.edits[0].focusId, 7);
    EXPECT_EQ(actions.edits[1].focusId, 32);
    // The last click above chose the main names, so editing has switched the display back to the
    // incoming preset.
    EXPECT_TRUE(preview->ui().rdPreviewed->isChecked());
    EXPECT_EQ(incoming->getPortName(false, 1, 3), QStringLiteral("SYNTH"));
    EXPECT_EQ(stack.count(), steps + 1) << "only the accepted edit, undoable";
}

// The window as a user sees it, written into the build folder: the grid of
// the incoming preset, the status line with its buttons, and the docks.
TEST_F(InsertPreviewWindow, Screenshot)
{
    loopcellar::PatchExtended patch;
    patch.link = "https://loopcellar.example/p/1/";
    patch.author.name = "Jane";
    patch.download_count = 3;
    patch.content = "A shared preset.";
    // Placed to the right of input 0 in the same row, which makes the third pipe of the status
    // text.
    incoming->addNewPipe(MidiPipeFactory::createTranspose(2), incoming->index(0, 1), true);
    editor.window->setGeometry(0, 0, 1280, 900);
    auto preview = open(editor.doc(), 200, false, &patch);
    preview->setWindowTitle(QStringLiteral("Append incoming..."));
    preview->setMainButtonText(QStringLiteral("Append"));
    preview->show();
    // Waits for the window system to expose the window, so that layout and painting are done
    // before the picture is taken.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(preview.get()));
    QCoreApplication::processEvents();
    const QImage picture = preview->grab().toImage();
    ASSERT_TRUE(picture.save(QStringLiteral(TV_SCREENSHOT_DIR "/insert_preview.png")));

    // The grabbed image is measured in device pixels and the widgets in logical ones. At a ratio
    // of 2, a widget position of 10 is pixel 20, so each lookup below multiplies by the ratio.
    const qreal ratio = preview->devicePixelRatioF();
    EXPECT_EQ(picture.size(), preview->size() * ratio);
    // Widgets sit in different parents, and their own geometry is relative to those. Mapping every
    // rectangle to the window makes the comparisons below meaningful.
    const auto rectOf = [&](const QWidget* w) {
        return QRect(w->mapTo(preview.get(), QPoint(0, 0)), w->size());
    };
    const QRect ok = rectOf(preview->mainButton());
    const QRect status = rectOf(preview->ui().statusText);
    const QRect grid = rectOf(preview->ui().pipelineView);
    const QRect docks = rectOf(preview->ui().propertiesDockWidget);
    EXPECT_TRUE(preview->rect().contains(ok));
    EXPECT_LT(status.right(), ok.left()) << "the status text left of the buttons";
    EXPECT_LT(grid.bottom(), ok.top()) << "the buttons under the grid";
    EXPECT_GT(docks.left(), grid.left()) << "the docks on the right";
    EXPECT_EQ(preview->mainButton()->text(), QStringLiteral("Append"));
    EXPECT_FALSE(preview->ui().pipelineView->acceptDrops()) << "nothing is added in the preview";
    EXPECT_EQ(preview->ui().statusText->text(),
              QStringLiteral("3 pipes, 0 mappings, 0 comments. "));
    // Something is drawn inside the grid: not every pixel has the corner's colour.
    const QColor background =
        picture.pixelColor(int((grid.left() + 2) * ratio), int((grid.bottom() - 2) * ratio));
    bool inked = false;
    // Looks at every second pixel of a 300 by 120 area at the grid's top left, at most 60 times
    // 150 samples, and stops at the first one that differs from the background.
    for (int y = grid.top(); y < grid.top() + 120 && !inked; y += 2)
        for (int x = grid.left(); x < grid.left() + 300 && !inked; x += 2)
            inked = picture.pixelColor(int(x * ratio), int(y * ratio)) != background;
    EXPECT_TRUE(inked);
}

TEST_F(InsertPreviewWindow, RemovingTheSelectedPipeSelectsItsLeftNeighbour)
{
    incoming->addNewPipe(MidiPipeFactory::createTranspose(2), incoming->index(0, 1), true);
    auto preview = open();
    preview->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(preview.get()));
    PipelineView* grid = preview->ui().pipelineView;
    // The view shows a proxy, so the preview model's index has to be mapped before visualRect()
    // can find it. That rectangle is in viewport coordinates, which is why the click goes to the
    // viewport and not to the view.
    const auto click = [&](int row, int column) {
        const QModelIndex cell =
            grid->proxy()->mapFromSource(preview->previewModel()->index(row, column));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier,
                          grid->visualRect(cell).center());
        QCoreApplication::processEvents();
    };
    click(0, 0);
    click(0, 1);
    ASSERT_TRUE(grid->isSelected(preview->previewModel()->index(0, 1)));
    preview->ui().actionDelete->trigger();
    QCoreApplication::processEvents();
    // The incoming preset keeps its 3 pipes while the status line below says 2: deleting acts on
    // the preview model and not on the preset that was handed in.
    EXPECT_EQ(incoming->getUsedPipeCount(), 3);
    EXPECT_TRUE(grid->isSelected(preview->previewModel()->index(0, 0)));
    EXPECT_EQ(preview->ui().statusText->text(),
              QStringLiteral("2 pipes, 0 mappings, 0 comments. "));
}

namespace {

// A virtual port the main preset uses: the preview's model marks the cell
// and the grid's tooltip says so.
TEST_F(InsertPreviewWindow, AVirtualPortTheMainPresetUsesIsMarkedInTheTooltip)
{
    // The main document must have its pipe before the window opens. Port 8 is then in both presets
    // and port 9 only in the incoming one.
    editor.doc().addNewPipe(MidiPipeFactory::createInput(8), QModelIndex(), true);
    incoming->addNewPipe(MidiPipeFactory::createInput(8), QModelIndex(), true);
    incoming->addNewPipe(MidiPipeFactory::createInput(9), QModelIndex(), true);
    // A global setting; TearDown clears it again for the next test.
    EditorApp::setShowPipeTooltips(true);
    auto preview = open();
    preview->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(preview.get()));
    PipelineView* view = preview->ui().pipelineView;
    QAbstractItemModel* model = view->model();
    // Searches the first column for the input pipe with this port instead of relying on a row
    // number. The conversion check skips cells that hold no pipe record, and an invalid index
    // means the port wasn't found.
    const auto cellOf = [&](unsigned port) {
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex cell = model->index(row, 0);
            const QVariant record = cell.data(PipelineModel::PipeRecordRole);
            if (record.canConvert<midilib::pipe_t>()
                && record.value<midilib::pipe_t>().getType() == midilib::PIPE_INPUT
                && midilib::pipeInputGetSource(record.value<midilib::pipe_t>()) == port)
                return cell;
        }
        return QModelIndex();
    };
    const struct
    {
        const char* name;
        unsigned port;
        bool marked;
    } cases[] = {{"used by the main preset", 8, true}, {"not used there", 9, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QModelIndex cell = cellOf(c.port);
        ASSERT_TRUE(cell.isValid());
        EXPECT_EQ(bool(cell.data(PipelineModel::PipeStateRole).toUInt()
                       & PipelineModel::STATE_PORT_USED_BY_MAIN),
                  c.marked);
        // Sent straight to the viewport, without a real pointer. The delivery is synchronous, so
        // the tooltip text can be read on the next line.
        QMouseEvent move(QEvent::MouseMove, view->visualRect(cell).center(), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &move);
        // The tooltip text is global. Because the marked case runs first, the second case also
        // shows that the earlier sentence doesn't linger over an unmarked cell.
        EXPECT_EQ(QToolTip::text().contains(
                      QLatin1String("This Virtual bus appears in the main preset too.")),
                  c.marked)
            << QToolTip::text().toStdString();
    }
}

} // namespace
