// The main window's form as a user sees it: actions, menus, toolbar, docks
// and the pipe palette of an empty preset.

#include "AppTestSupport.h"

#include "pipe_library/midi_pipe_factory.h"
#include "pipes/ValueKinds.h"
#include "views/PipelineView.h"
#include "views/PipesList.h"

#include <QAction>
#include <QDockWidget>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>

#include <gtest/gtest.h>

#include <cstring>

using midilib::MidiPipeFactory;
using midilib::pipe_t;

namespace {

// Compares the main window of a new document with tables of expected values, so that a change to
// the form shows up as a differing name, text or order. Actions are looked up by object name,
// while menus and the toolbar are flattened into one string of names. Palette items are compared
// byte for byte with records made by the pipe factory. The zoom test changes the window through
// its own methods and reads the effect back from actions, sizes and process-wide values. Each test
// gets its own window, because the fixture holds one as a member.
QString names(const QList<QAction*>& actions)
{
    QStringList out;
    // A separator is written as two dashes and a submenu under its menu's name, so the File menu
    // ends in "actionSaveAs -- actionExit".
    for (QAction* action : actions)
        out << (action->isSeparator() ? QStringLiteral("--")
                : action->menu()      ? action->menu()->objectName()
                                      : action->objectName());
    return out.join(' ');
}

class MainWindowFormTest : public ::testing::Test
{
protected:
    void SetUp() override { clearEditorSettings(); }
    EditorUnderTest editor;
    tolvane_editor& window() { return *editor.window; }
    // Searches all descendants of the window. An unknown name gives null, which the table test
    // checks for and the other tests do not.
    QAction* action(const char* name)
    {
        return window().findChild<QAction*>(QString::fromLatin1(name));
    }
};

} // namespace

TEST_F(MainWindowFormTest, EveryActionHasItsTextShortcutAndCheckState)
{
    // Texts are compared with their & mnemonics, so moving an access key fails the test as well.
    // Empty braces stand for an action without a shortcut.
    const struct
    {
        const char* name;
        const char* text;
        QKeySequence shortcut;
        bool checkable;
    } rows[] = {
        {"actionNew", "&New", QKeySequence(QStringLiteral("Ctrl+N")), false},
        {"actionOpen", "&Open", QKeySequence(QStringLiteral("Ctrl+O")), false},
        {"actionShareOnLoopcellar", "Share on &Loopcellar...",
         QKeySequence(QStringLiteral("Ctrl+Shift+P")), false},
        {"actionAppendFromFile", "Appen&d from File...",
         QKeySequence(QStringLiteral("Ctrl+Shift+A")), false},
        {"actionAppendFromCurrentPreset", "&Current Preset (1)", {}, false},
        {"actionAppendFromPreset1", "Preset &1", {}, false},
        {"actionAppendFromPreset8", "Preset &8", {}, false},
        {"actionOpenExample", "Open &Example...", QKeySequence(QStringLiteral("Ctrl+E")), false},
        {"actionSave", "&Save", QKeySequence(QStringLiteral("Ctrl+S")), false},
        {"actionSaveAs", "Save &As...", QKeySequence(QStringLiteral("Ctrl+Shift+S")), false},
        {"actionExit", "E&xit", QKeySequence(QStringLiteral("Ctrl+Q")), false},
        {"actionUndo", "&Undo", QKeySequence::Undo, false},
        {"actionRedo", "&Redo", QKeySequence::Redo, false},
        {"actionDelete", "&Delete", QKeySequence::Delete, false},
        {"actionClearAllMappings", "&Clear All Mappings", {}, false},
        {"actionAddComment", "&Add Comment...", {}, false},
        {"actionCopyComment", "Co&py Comment Text", QKeySequence::Copy, false},
        {"actionDeleteAllComments", "Delete All Co&mments", {}, false},
        {"action50", "50%", {}, true},
        {"action75", "75%", {}, true},
        {"action100", "100%", {}, true},
        {"action125", "125%", {}, true},
        {"action150", "150%", {}, true},
        {"action175", "175%", {}, true},
        {"action200", "200%", {}, true},
        {"actionNoteNumber", "&Note Number", {}, true},
        {"actionMiddleC_C3", "Middle C (60) - C&3", {}, true},
        {"actionMiddleC_C4", "Middle C (60) - C&4", {}, true},
        {"actionMiddleC_C5", "Middle C (60) - C&5", {}, true},
        {"actionShowTooltips", "Show Too&ltips", {}, true},
        {"actionEditPortNames", "Edit Port &Names...", {}, false},
        {"actionPresetImportPortNames", "Import &Port Names...", {}, false},
        {"actionConnect", "&Connect", {}, false},
        {"actionDownload", "&Download", {}, false},
        {"actionUpload", "&Upload", {}, false},
        {"actionDeviceStore", "&Store", {}, false},
        {"actionDeviceLoad", "&Load", {}, false},
        {"actionStoreCurrentPreset", "&Current Preset (1)", {}, false},
        {"actionStorePreset_1", "Preset &1 (empty)", {}, false},
        {"actionLoadCurrentPreset", "&Current Preset (1)", {}, false},
        {"actionLoadPreset_8", "Preset &8 (empty)", {}, false},
        {"actionManageMicrotunings", "Manage &Microtunings...", {}, false},
        {"actionEditDefaultPortNames", "Edit &Default Port Names...", {}, false},
        {"actionDeviceImportPortNames", "Import Default &Port Names...", {}, false},
        {"actionTheButton", "Se&ttings...", QKeySequence(QStringLiteral("Ctrl+,")), false},
        {"actionImportEverything", "&Import Everything...", {}, false},
        {"actionExportEverything", "&Export Everything...", {}, false},
        {"actionFlashFirmware", "&Flash Firmware", {}, false},
        {"actionSendFeedback", "&Send Feedback", {}, false},
        {"actionDocumentation", "&Documentation", {}, false},
        {"actionConfigureAiTools", "Configure &AI Tools...", {}, false},
        {"actionAITools", "AI Tools", {}, false},
        {"actionWhatsNew", "&What's New?", {}, false},
        {"actionLatestMessage", "Latest &Message...", {}, false},
        {"actionUpdateParameterDatabase", "Update CC NRPN Database...", {}, false},
        {"actionCheckForUpdates", "&Check for Updates Now...", {}, false},
        {"actionAutomaticUpdateCheck", "Check for Updates Au&tomatically", {}, true},
        {"actionSendAnonymousTelemetry", "Se&nd Anonymous Telemetry", {}, true},
        {"actionAbout", "&About Tolvane Editor", {}, false},
        {"actionAboutQt", "About &Qt", {}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QAction* found = action(row.name);
        // Fatal, since the lines below dereference the action; the first missing one ends the test
        // and the trace names it.
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->text().toStdString(), row.text);
        // The standard keys in the table, such as Undo, are resolved by Qt for the running
        // platform, so no key is spelled out for them.
        EXPECT_EQ(found->shortcut(), row.shortcut);
        EXPECT_EQ(found->isCheckable(), row.checkable);
    }
    // shortcut() gives just the first key of an action, so Backspace as the second one has to be
    // checked through the full list.
    EXPECT_EQ(action("actionDelete")->shortcuts(),
              (QList<QKeySequence>{QKeySequence::Delete, QKeySequence(Qt::Key_Backspace)}));
    // With the application context the shortcut works while another window of the editor is
    // active, not just the main one.
    EXPECT_EQ(action("actionTheButton")->shortcutContext(), Qt::ApplicationShortcut);
    EXPECT_EQ(action("actionDeviceStore")->toolTip(), QStringLiteral("Store"));
    // This is the action's own flag. It says nothing about the window, which the test has not
    // shown.
    EXPECT_FALSE(action("actionLatestMessage")->isVisible());
}

TEST_F(MainWindowFormTest, MenusToolbarAndDocksAreInTheirOrder)
{
    const Ui_tolvane_editorClass& ui = window().ui();
    EXPECT_EQ(names(ui.menuBar->actions()),
              "menu_File menu_Edit menu_view menuPreset menuConnect menuAccount menu_Help");
    EXPECT_EQ(
        names(ui.menu_File->actions()),
        "actionNew actionOpen actionShareOnLoopcellar actionAppendFromFile menuAppendFromPreset "
        "actionOpenExample actionSave actionSaveAs -- actionExit");
    EXPECT_EQ(
        names(ui.menuAppendFromPreset->actions()),
        "actionAppendFromCurrentPreset -- actionAppendFromPreset1 actionAppendFromPreset2 "
        "actionAppendFromPreset3 actionAppendFromPreset4 actionAppendFromPreset5 actionAppendFromPreset6 "
        "actionAppendFromPreset7 actionAppendFromPreset8");
    EXPECT_EQ(names(ui.menu_Edit->actions()),
              "actionUndo actionRedo actionDelete actionClearAllMappings "
              "actionAddComment actionCopyComment actionDeleteAllComments");
    QStringList viewTexts;
    // An entry that is not a submenu is written as text, slash and shortcut, so one without a key
    // ends in a bare slash, as "Show &Toolbar/" does.
    for (QAction* entry : ui.menu_view->actions())
        viewTexts << (entry->menu() ? entry->menu()->objectName()
                                    : entry->text() + '/' + entry->shortcut().toString());
    EXPECT_EQ(viewTexts.join(' '),
              "menu_Zoom menuNoteValueDisplay Show Too&ltips/ &Context Help/F1 &Description/F2 "
              "&Properties/F3 P&ipes/F4 &Loopcellar/F5 MIDI &Monitor/F6 Show &Toolbar/");
    EXPECT_EQ(names(ui.menu_Zoom->actions()),
              "action50 action75 action100 action125 action150 action175 action200");
    EXPECT_EQ(names(ui.menuNoteValueDisplay->actions()),
              "actionNoteNumber actionMiddleC_C3 actionMiddleC_C4 actionMiddleC_C5");
    EXPECT_EQ(names(ui.menuPreset->actions()), "actionEditPortNames actionPresetImportPortNames");
    EXPECT_EQ(
        names(ui.menuConnect->actions()),
        "actionConnect -- menu_Store menu_Load actionManageMicrotunings actionEditDefaultPortNames "
        "actionDeviceImportPortNames -- actionTheButton -- actionImportEverything actionExportEverything -- "
        "actionFlashFirmware");
    EXPECT_EQ(
        names(ui.menu_Help->actions()),
        "actionSendFeedback -- actionDocumentation actionConfigureAiTools -- actionWhatsNew "
        "actionLatestMessage actionUpdateParameterDatabase actionCheckForUpdates actionAutomaticUpdateCheck -- "
        "actionSendAnonymousTelemetry actionAbout actionAboutQt");

    // Toolbar: Connect, Store, Load, the account button, AI Tools, spacer,
    // preset label, spacer, spacer, Send Feedback.
    QStringList bar;
    // The label is tested first and named after its widget. Any other entry goes by its action's
    // name, and one without a name counts as a spacer, so a new unnamed toolbar entry would appear
    // here as an extra "spacer".
    for (QAction* entry : ui.toolBar->actions()) {
        QWidget* widget = ui.toolBar->widgetForAction(entry);
        if (qobject_cast<QLabel*>(widget))
            bar << widget->objectName();
        else if (!entry->objectName().isEmpty())
            bar << entry->objectName();
        else
            bar << QStringLiteral("spacer");
    }
    EXPECT_EQ(bar.join(' '),
              "actionConnect actionDeviceStore actionDeviceLoad actionAccountSignIn actionAITools "
              "spacer currentPresetLabel spacer spacer actionSendFeedback");
    // The spacers expand horizontally; the two around the label vertically too.
    QStringList spacers;
    // Picks the spacers by the same rule as the loop above and writes their policies as
    // "horizontal/vertical" numbers.
    for (QAction* entry : ui.toolBar->actions()) {
        QWidget* widget = ui.toolBar->widgetForAction(entry);
        if (widget && !qobject_cast<QLabel*>(widget) && entry->objectName().isEmpty())
            spacers << QStringLiteral("%1/%2")
                           .arg(widget->sizePolicy().horizontalPolicy())
                           .arg(widget->sizePolicy().verticalPolicy());
    }
    // arg() replaces both markers at once. Expanding is 7 (grow 1, expand 2, shrink 4) and
    // Preferred is 5, so the two strings are "7/7" and "7/5".
    const QString both = QStringLiteral("%1/%1").arg(QSizePolicy::Expanding);
    const QString across =
        QStringLiteral("%1/%2").arg(QSizePolicy::Expanding).arg(QSizePolicy::Preferred);
    // In toolbar order: the two on either side of the preset label, then the one before Send
    // Feedback.
    EXPECT_EQ(spacers, QStringList({both, both, across}));

    const struct
    {
        QDockWidget* dock;
        Qt::DockWidgetArea area;
        const char* title;
    } docks[] = {
        {ui.pipesDockWidget, Qt::LeftDockWidgetArea, "Pipes"},
        {ui.descriptionDockWidget, Qt::RightDockWidgetArea, "Description"},
        {ui.propertiesDockWidget, Qt::RightDockWidgetArea, "Properties"},
        {ui.contextHelpDockWidget, Qt::RightDockWidgetArea, "Context Help"},
        {ui.loopcellarBrowserWidget, Qt::BottomDockWidgetArea, "Loopcellar"},
        {ui.eventMonitorWidget, Qt::RightDockWidgetArea, "MIDI Monitor"},
    };
    // Only the area and title are compared; the order of docks that share an area is not covered.
    for (const auto& d : docks) {
        SCOPED_TRACE(d.title);
        EXPECT_EQ(window().dockWidgetArea(d.dock), d.area);
        EXPECT_EQ(d.dock->windowTitle().toStdString(), d.title);
    }
    // The call is virtual, so going through the base class still runs the editor's own version.
    // Null means that a right click on the toolbar or a dock title brings up no list of panels.
    EXPECT_EQ(static_cast<QMainWindow&>(window()).createPopupMenu(), nullptr);
    EXPECT_EQ(ui.pipelineView->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(ui.pipelineView->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
}

TEST_F(MainWindowFormTest, PaletteHoldsTheFactoryRecordsAndAnEmptyPresetEnablesOnlyEventSources)
{
    using F = MidiPipeFactory;
    // The outer order is that of the palette's lists and the inner one that of their items. The
    // arguments are the values a pipe has when it is dragged from the palette, so a changed
    // default fails the byte comparison below.
    const std::vector<std::vector<pipe_t>> groups = {
        {F::createInput(0), F::createOutput(0), F::createInput(4), F::createOutput(4),
         F::createInput(8), F::createOutput(8)},
        {F::createLFO(), F::createBPM(false), F::createCCBank(false), F::createCC(false),
         F::createCCNRPN(false, false), F::createCCNRPN(true, false)},
        {F::createFilterType(0), F::createFilterChannels(0), F::createFilterChannelsRange(0),
         F::createFilterRangeCC(), F::createFilterRangeNote()},
        {F::createNoteLength(),
         F::createNoteRepeater(),
         F::createArpeggiator(),
         F::createDelay(),
         F::createTranspose(0),
         F::createHarmonizer(nullptr, 0),
         F::createDispatcher(),
         F::createNoteRemap(0, 127, 0, 127),
         F::createChannelRemap(0, 15, 0, 15),
         F::createCCRemap(0, 127, 0, 127),
         F::createScaleRemap(0, nullptr),
         F::createNoteToDegree(),
         F::createMicroScale(0, 2, 65535),
         F::createVelocityAmp(384),
         F::createEqualizer(),
         F::createSustain(),
         F::createLimiter(),
         F::createRescale(),
         F::createTransform(),
         F::createChance(),
         F::createRandomizer()},
        {F::createTempoDivider(1), F::createTempoDelay(0), F::createSyncShiftMs()},
    };
    const char* labels[] = {"Inputs and Outputs", "Generators", "Filters", "Modifiers", "Tempo"};
    const auto& lists = window().paletteLists();
    // Fatal, because the loop indexes the lists by group and would read past the end.
    ASSERT_EQ(lists.size(), 5u);
    QStringList labelTexts;
    // Direct children only, so that labels nested deeper in the palette do not shift the five
    // headings.
    for (QLabel* label : window().ui().scrollAreaWidgetContents->findChildren<QLabel*>(
             QString(), Qt::FindDirectChildrenOnly))
        labelTexts << label->text();
    const double scale = EditorApp::getScaleFactor();
    // The cell follows the scale factor and is rounded: 64 by 80 at 1.0, 96 by 120 at 1.5.
    const QSize cell(qRound(64 * scale), qRound(80 * scale));
    int total = 0;
    for (size_t g = 0; g < groups.size(); ++g) {
        SCOPED_TRACE(labels[g]);
        // value() gives an empty string past the end, so a missing heading fails the comparison
        // instead of stopping the run.
        EXPECT_EQ(labelTexts.value(int(g)).toStdString(), labels[g]);
        // Fatal, because the inner loop runs to the list's count and uses it to index the expected
        // group.
        ASSERT_EQ(lists[g]->count(), int(groups[g].size()));
        for (int i = 0; i < lists[g]->count(); ++i) {
            SCOPED_TRACE(i);
            const QByteArray bytes = lists[g]->item(i)->data(Qt::UserRole).toByteArray();
            // Must come before memcmp, which reads 12 bytes from the item's data whatever its
            // length.
            ASSERT_EQ(bytes.size(), 12);
            // A plain byte comparison, so every byte of the record counts, including those that
            // the palette does not show.
            EXPECT_EQ(std::memcmp(bytes.constData(), &groups[g][size_t(i)], 12), 0);
            const bool enabled = lists[g]->item(i)->flags() & Qt::ItemIsEnabled;
            // The expectation comes from the record itself, so a pipe added to a group needs no
            // second table of enabled items.
            EXPECT_EQ(enabled, groups[g][size_t(i)].isEventSource());
            EXPECT_EQ(lists[g]->item(i)->sizeHint(), cell);
            // Laid out with the list's spacing and inside the list's size.
            EXPECT_TRUE(lists[g]->rect().contains(lists[g]->visualItemRect(lists[g]->item(i))));
            ++total;
        }
        // Cut off rather than rounded, unlike the cell: a scale of 1.5 gives 7, not 8.
        EXPECT_EQ(lists[g]->spacing(), int(5 * scale));
    }
    // 6 + 6 + 5 + 21 + 3 items. Each list was already matched with its group, so this fixes the
    // size of the table as well.
    EXPECT_EQ(total, 41);
}

TEST_F(MainWindowFormTest, ZoomNoteDisplayAndToolbarIconRules)
{
    // 110 is none of the seven zoom entries. The window settles on 100 and reports that, not the
    // number it was given.
    window().zoom(110);
    EXPECT_TRUE(action("action100")->isChecked());
    EXPECT_EQ(window().zoomPercent(), 100u);
    window().zoom(150);
    // The zoom entries exclude each other: checking 150 has to clear 100.
    EXPECT_TRUE(action("action150")->isChecked());
    EXPECT_FALSE(action("action100")->isChecked());
    // The scale factor is zoom x DPI / 96; the offscreen screen's DPI is its own.
    const double dpi = window().getDpi();
    // At 96 DPI this is 1.5, at 192 DPI it is 3. The DPI is read from the window, so the test does
    // not depend on the screen it runs on.
    EXPECT_DOUBLE_EQ(EditorApp::getScaleFactor(), 1.5 * dpi / 96);
    const double scale = EditorApp::getScaleFactor();
    // The existing palette items must take the new size, without the window being built again.
    EXPECT_EQ(window().paletteLists()[0]->item(0)->sizeHint(),
              QSize(qRound(64 * scale), qRound(80 * scale)));
    window().zoom(100);
    // Read again after the zoom changed; the factor kept above still belongs to 150 percent.
    const double one = EditorApp::getScaleFactor();
    // Both sides are cut off to whole pixels: 103 by 32 at a factor of 1, 128 by 40 at 1.25.
    EXPECT_EQ(window().ui().toolBar->iconSize(), QSize(int(103 * one), int(32 * one)));

    // The value 7 has no entry of its own: the C4 entry is checked, yet the global style keeps the
    // 7. The checked entry alone therefore does not tell which value is stored.
    window().setNoteValueDisplay(7);
    EXPECT_TRUE(action("actionMiddleC_C4")->isChecked());
    EXPECT_EQ(NoteValue::s_globalDisplayStyle, 7);
    window().setNoteValueDisplay(0);
    EXPECT_TRUE(action("actionNoteNumber")->isChecked());
    EXPECT_FALSE(action("actionMiddleC_C4")->isChecked());
    // The style is a static member shared by the whole process, so the test ends on 2 instead of
    // leaving the 0 behind.
    window().setNoteValueDisplay(2);
}

TEST_F(MainWindowFormTest, EmptyPresetTitleAndStatus)
{
    // windowTitle() returns the raw text. Qt replaces the [*] marker on screen with a modified
    // sign, or with nothing while the document is unmodified.
    EXPECT_EQ(window().windowTitle(), QStringLiteral("Tolvane Editor - New Pipeline[*]"));
    EXPECT_FALSE(window().isWindowModified());
    // The empty document's used pipes and slots, both without slot 0.
    EXPECT_EQ(window().deviceStatusLabel()->text(),
              QStringLiteral("Tolvane is not connected. (0 / 255 pipes)"));
    // Hidden, not removed: the toolbar test above still finds this action in its place, because
    // actions() lists invisible ones too.
    EXPECT_FALSE(action("actionDeviceStore")->isVisible());
}
