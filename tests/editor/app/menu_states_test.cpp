// Which menu entries and shortcuts a user can reach: those whose flow exists,
// by the session's status and the document's content. An entry that would
// do nothing is disabled.

#include "AppTestSupport.h"

#include "pipe_library/midi_pipe_factory.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QSet>
#include <QToolBar>
#include <QUndoStack>

#include <gtest/gtest.h>

using midilib::MidiPipeFactory;
using midilib::ParamMapping;

namespace {

// Gathers the menu entries a user can reach and compares them with a fixed list, first for an
// empty unconnected document and then for five session statuses. The walk starts at the menu bar
// and enters a submenu only if its action is enabled and visible, so a disabled submenu takes its
// whole content out of the result. Entries without an object name are listed by their text. Two
// further tests change the document and follow one Edit entry each, which must turn on with the
// first mapping or comment, off once triggered and on again after undo.
QString nameOf(const QAction* action)
{
    return action->objectName().isEmpty() ? action->text() : action->objectName();
}

// Every enabled entry under the menu bar, through enabled submenus only.
void collectEnabled(const QList<QAction*>& actions, QStringList& out)
{
    for (QAction* action : actions) {
        if (action->isSeparator() || !action->isEnabled() || !action->isVisible())
            continue;
        // A submenu is not listed itself, only what can be reached inside it, so "menu_Zoom" never
        // appears but "action50" does.
        if (action->menu())
            collectEnabled(action->menu()->actions(), out);
        else
            out << nameOf(action);
    }
}

// Takes a copy, so the caller's list keeps its order. Expected and collected names both pass
// through here, which makes the comparison independent of the menu order.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

class MenuStates : public ::testing::Test
{
protected:
    void SetUp() override { clearEditorSettings(); }
    EditorUnderTest editor;
    tolvane_editor& window() { return *editor.window; }
    QAction* action(const char* name)
    {
        return window().findChild<QAction*>(QString::fromLatin1(name));
    }
    QMenu* menu(const char* name) { return window().findChild<QMenu*>(QString::fromLatin1(name)); }
    QStringList enabledEntries()
    {
        QStringList out;
        collectEnabled(window().menuBar()->actions(), out);
        return sorted(out);
    }
};

// The entries of an empty, unconnected document that do something today.
const QStringList kWorkingEntries = sorted({
    "actionNew",
    "actionOpen",
    "actionOpenExample",
    "actionAppendFromFile",
    "actionShareOnLoopcellar",
    "actionSave",
    "actionSaveAs",
    "actionExit",
    "actionConnect",
    "actionDelete",
    "actionAddComment",
    "actionCopyComment",
    "actionEditPortNames",
    "actionPresetImportPortNames",
    "action50",
    "action75",
    "action100",
    "action125",
    "action150",
    "action175",
    "action200",
    "actionNoteNumber",
    "actionMiddleC_C3",
    "actionMiddleC_C4",
    "actionMiddleC_C5",
    "actionShowTooltips",
    "&Context Help",
    "&Description",
    "&Properties",
    "P&ipes",
    "&Loopcellar",
    "MIDI &Monitor",
    "Show &Toolbar",
    "actionSendFeedback",
    "actionDocumentation",
    "actionConfigureAiTools",
    "actionWhatsNew",
    "actionUpdateParameterDatabase",
    "actionCheckForUpdates",
    "actionAutomaticUpdateCheck",
    "actionSendAnonymousTelemetry",
    "actionAbout",
    "actionAboutQt",
    "&Sign In", // the account menu's, which says when no service is configured
});

TEST_F(MenuStates, AnEmptyUnconnectedDocumentEnablesOnlyEntriesThatWork)
{
    // Compared as one string, so a failure prints both complete lists.
    EXPECT_EQ(enabledEntries().join(' ').toStdString(), kWorkingEntries.join(' ').toStdString());
    // Shortcuts of disabled entries do nothing; no other action of the
    // window holds a shortcut that would.
    for (QAction* each : window().findChildren<QAction*>()) {
        if (each->shortcut().isEmpty() || !each->isEnabled())
            continue;
        SCOPED_TRACE(nameOf(each).toStdString());
        // Undo and Redo are accepted here although they are missing from the list of working
        // entries.
        const bool known = kWorkingEntries.contains(nameOf(each))
                           || each->objectName() == QLatin1String("actionUndo")
                           || each->objectName() == QLatin1String("actionRedo");
        EXPECT_TRUE(known) << each->shortcut().toString().toStdString();
    }
    for (const char* name : {"menuAppendFromPreset", "menu_Store", "menu_Load"}) {
        SCOPED_TRACE(name);
        // Whether a submenu opens is decided by its menu action, which is also what the walk above
        // looks at.
        EXPECT_FALSE(menu(name)->menuAction()->isEnabled());
    }
}

// The device entries follow the session's status: their submenus open when
// linked, the default port-name, current-preset, settings and microtuning
// entries work while linked.
TEST_F(MenuStates, DeviceSubmenusOpenOnlyWhileLinked)
{
    // The two flags differ in the bootloader row alone: there, firmware can be written but no
    // submenu opens.
    const struct
    {
        const char* name;
        TolvaneSync::Status status;
        bool submenus;
        bool flash; // a firmware can be written: linked or in update mode
    } cases[] = {
        {"not connected", TolvaneSync::STATUS_NOT_CONNECTED, false, false},
        {"connected", TolvaneSync::STATUS_CONNECTED, true, true},
        {"syncing", TolvaneSync::STATUS_SYNCING, true, true},
        {"in sync", TolvaneSync::STATUS_IN_SYNC, true, true},
        {"bootloader", TolvaneSync::STATUS_BOOTLOADER, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Calls the window's handler directly, so no device is involved. All rows use the same
        // window, so each one also tests the change from the row before; going from in sync to
        // bootloader must close the submenus again.
        window().onSyncStatusChanged(c.status);
        for (const char* name : {"menuAppendFromPreset", "menu_Store", "menu_Load"}) {
            SCOPED_TRACE(name);
            EXPECT_EQ(menu(name)->menuAction()->isEnabled(), c.submenus);
        }
        EXPECT_EQ(action("actionDeviceStore")->isVisible(), c.submenus);
        // A copy, so additions for one status do not leak into the next row.
        QStringList expected = kWorkingEntries;
        // The whole-hub backup, the default port names and the current-preset
        // entries work while linked (without a hub's slot count, no slot entry).
        if (c.submenus)
            expected = sorted(expected << "actionEditDefaultPortNames"
                                       << "actionDeviceImportPortNames"
                                       << "actionExportEverything"
                                       << "actionImportEverything"
                                       << "actionStoreCurrentPreset"
                                       << "actionLoadCurrentPreset"
                                       << "actionAppendFromCurrentPreset"
                                       << "actionTheButton"
                                       << "actionManageMicrotunings");
        // Sorted once more, because the new name was appended at the end.
        if (c.flash)
            expected = sorted(expected << "actionFlashFirmware");
        EXPECT_EQ(enabledEntries().join(' ').toStdString(), expected.join(' ').toStdString());
    }
    window().onSyncStatusChanged(TolvaneSync::STATUS_NOT_CONNECTED);
}

TEST_F(MenuStates, ClearAllMappingsIsEnabledWhileTheDocumentHasMappings)
{
    QAction* clear = action("actionClearAllMappings");
    EXPECT_FALSE(clear->isEnabled());

    PipelineModel& doc = *window().document();
    const QModelIndex input = doc.addNewPipe(MidiPipeFactory::createInput(0), QModelIndex(), true);
    // The returned row is looked up in the table model, and getIndex finds the place of what is
    // stored there, so the test does not assume that both models number their rows alike.
    const int row = doc.getIndex(doc.getTableModel().getAt(uint16_t(input.row()), 0)).row();
    doc.addNewPipe(MidiPipeFactory::createTranspose(1), doc.index(row, 1), true);
    // map() below takes the pipe's id, not its index.
    const uint8_t transpose = doc.getAt(doc.index(row, 1));
    EXPECT_FALSE(clear->isEnabled()) << "pipes without mappings";

    // Starts from the unmapped value and overwrites bytes 0, 3 and 5. The first becomes 16, a 1 in
    // its upper four bits.
    ParamMapping mapping = ParamMapping::fromU64(midilib::PARAM_MAPPING_UNMAPPED);
    mapping.data[0] = uint8_t(1 << 4);
    mapping.data[3] = 127;
    mapping.data[5] = 1;
    // Fatal, because without a mapping the rest would have nothing to clear. A return of 0 counts
    // as failure.
    ASSERT_NE(doc.map(transpose, 7, mapping), 0);
    EXPECT_TRUE(clear->isEnabled());

    clear->trigger();
    EXPECT_TRUE(doc.getMappings().isEmpty());
    EXPECT_FALSE(clear->isEnabled());
    // Undo brings the mapping and the entry back.
    window().findChild<QUndoStack*>()->undo();
    // A single undo is enough, so clearing must be one step on the stack however many mappings it
    // removes.
    EXPECT_FALSE(doc.getMappings().isEmpty());
    EXPECT_TRUE(clear->isEnabled());
}

TEST_F(MenuStates, DeleteAllCommentsIsEnabledWhileTheDocumentHasComments)
{
    QAction* remove = action("actionDeleteAllComments");
    EXPECT_FALSE(remove->isEnabled());

    PipelineModel& doc = *window().document();
    const QModelIndex input = doc.addNewPipe(MidiPipeFactory::createInput(0), QModelIndex(), true);
    EXPECT_FALSE(remove->isEnabled()) << "a pipe without comments";
    // Finds the input pipe through the table model, in the same way as the mapping test does.
    doc.addAnnotation(doc.getIndex(doc.getTableModel().getAt(uint16_t(input.row()), 0)),
                      QStringLiteral("Keys"), true);
    // Fatal, so that the later change to 0 really shows a deletion.
    ASSERT_EQ(doc.getAnnotationCount(), 1u);
    EXPECT_TRUE(remove->isEnabled());

    remove->trigger();
    EXPECT_EQ(doc.getAnnotationCount(), 0u);
    EXPECT_FALSE(remove->isEnabled());
    // The stack is found as a child of the window; one step has to bring back both the comment and
    // the entry.
    window().findChild<QUndoStack*>()->undo();
    EXPECT_EQ(doc.getAnnotationCount(), 1u);
    EXPECT_TRUE(remove->isEnabled());
}

} // namespace
