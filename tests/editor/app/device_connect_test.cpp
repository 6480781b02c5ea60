// The main window's hub connection against fake hubs under the real session:
// the chooser in the connect command, the connect results, the texts and
// states of each session status, the session's error boxes, and the store,
// load and append flows on the hub's preset slots.

#include "HubTestSupport.h"

#include "app/InsertPreview.h"

#include "dialogs/MicrotuningsDialog.h"
#include "dialogs/TheButtonConfigDialog.h"
#include "pipe_library/midi_pipe_fields.h"
#include "pipes/properties/PipeModel.h"
#include "dialogs/TolvaneSelectDialog.h"
#include "views/PipelineView.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSettings>
#include <QToolBar>
#include <QDataStream>
#include <QTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Scripted answers for the chooser and the preset slot picker too.
class DeviceDialogs : public ScriptedDialogs
{
public:
    // Plays the user inside a dialog: it works the dialog's widgets and returns the result. Left
    // unset, each dialog is rejected, as if cancelled.
    std::function<int(QDialog&)> onExec;
    // Counts rejected dialogs too, so a test can prove that a dialog was shown, or that it was
    // not.
    int execs = 0;
    // The text of the picker entry to choose; empty dismisses the menu.
    std::deque<QString> menuAnswers;
    std::vector<QStringList> menus; // entry texts, a disabled one marked "-"

    // No event loop runs here: the dialog is handled within the call, and its result is returned
    // to the window as if the user had closed it.
    int exec(QDialog& dialog) override
    {
        ++execs;
        if (onExec)
            return onExec(dialog);
        dialog.reject();
        return dialog.result();
    }
    // Records the menu, then takes one queued answer and returns the enabled action with exactly
    // that text, ampersand included. An answer that names a disabled or unknown entry is used up
    // all the same, and the menu counts as dismissed. The position is ignored.
    QAction* popup(QMenu& menu, const QPoint&) override
    {
        // Separators are left out, so an index into a recorded menu counts real entries only.
        QStringList entries;
        for (QAction* action : menu.actions())
            if (!action->isSeparator())
                entries << (action->isEnabled() ? QString() : QStringLiteral("-")) + action->text();
        menus.push_back(entries);
        QString answer;
        // Each menu uses at most one answer; with an empty queue the answer stays empty and
        // nothing is chosen.
        if (!menuAnswers.empty()) {
            answer = menuAnswers.front();
            menuAnswers.pop_front();
        }
        for (QAction* action : menu.actions())
            if (!answer.isEmpty() && action->text() == answer && action->isEnabled())
                return action;
        return nullptr;
    }
};

// One editor window with its own fake hub, comm API and session. Tests that run a table of
// connection failures build a new one per case, so no state carries over.
struct HubWindow : HubScriptedEditor
{
    // The window takes ownership of the dialogs, so the raw pointers are taken before the move.
    // The inherited dialogs pointer must be redirected too, or the tests would go on reading the
    // object that is replaced here.
    HubWindow()
    {
        auto d = std::make_unique<DeviceDialogs>();
        device = d.get();
        dialogs = d.get();
        window->setDialogs(std::move(d));
    }

    QString status() const { return window->deviceStatusLabel()->text(); }
    // Connects through the Connect command; the one hub is chosen on its own.
    void connect()
    {
        // A failed assertion here leaves only this helper, not the calling test, so the status
        // text is printed with it.
        window->connectDevice();
        ASSERT_EQ(session().getStatus(), TolvaneSync::STATUS_IN_SYNC) << status().toStdString();
    }
    // Joins title and text of the boxes shown so far, for use in failure messages.
    QString boxes() const
    {
        QStringList all;
        for (const ShownBox& box : dialogs->shown)
            all << box.title + QStringLiteral(" / ") + box.text;
        return all.join(QStringLiteral(" | "));
    }

    // The same object as dialogs, under its own type, which gives access to onExec, execs and the
    // menus. The window owns it.
    DeviceDialogs* device = nullptr;
};

// Each test gets a new fixture object and with it a new hub and window. The two accessors are
// shorthand for the window inside w.
class DeviceConnect : public ::testing::Test
{
protected:
    void SetUp() override { clearEditorSettings(); }
    tolvane_editor& window() { return *w.window; }
    const Ui_tolvane_editorClass& ui() { return window().ui(); }
    HubWindow w;
};

} // namespace

TEST_F(DeviceConnect, OneHubConnectsWithoutTheChooserAndTheWindowShowsItInSync)
{
    w.connect();
    EXPECT_EQ(w.device->execs, 0) << "a single hub is chosen without showing the chooser";
    EXPECT_TRUE(w.dialogs->shown.empty()) << w.boxes().toStdString();
    // With a std::string on one side the serial is compared by content, not by address.
    EXPECT_EQ(window().targetDevice().serial.c_str(), std::string("TV-0000001"));
    // Both numbers leave out one pipe that the document counts but the status text does not: an
    // empty document reports 1 used pipe and is shown as 0.
    const int used = window().document()->getUsedPipeCount() - 1;
    const int slotCount = window().document()->getBuilder().getPipeCount() - 1;
    EXPECT_EQ(w.status(), QStringLiteral("Tolvane TV-0000001 1.17.0 is in sync, active preset 1. "
                                         "(%1 / %2 pipes)")
                              .arg(used)
                              .arg(slotCount));
    // The one action serves both directions; its text tells what the next trigger will do.
    EXPECT_EQ(ui().actionConnect->text(), QStringLiteral("Dis&connect"));
    for (QAction* action : {ui().actionUpload, ui().actionDownload, ui().actionDeviceStore,
                            ui().actionDeviceLoad, ui().actionEditDefaultPortNames})
        EXPECT_TRUE(action->isEnabled()) << action->objectName().toStdString();
    EXPECT_TRUE(ui().actionDeviceStore->isVisible());
    EXPECT_TRUE(ui().menu_Store->menuAction()->isEnabled());
    EXPECT_EQ(ui().toolBar->iconSize().width(), ui().toolBar->iconSize().height());
    // The connect also stores the hub's firmware version in the settings.
    EXPECT_EQ(
        EditorApp::getSettings()->value(QStringLiteral("version3/firmwareVersion")).toString(),
        QStringLiteral("1.17.0"));
    EXPECT_FALSE(window().isConnectInProgress());

    // Disconnect: an unmodified document goes without a question.
    window().connectDevice();
    // The same command, called while connected, has disconnected the hub.
    EXPECT_EQ(w.session().getStatus(), TolvaneSync::STATUS_NOT_CONNECTED);
    EXPECT_TRUE(window().targetDevice().name.empty());
    EXPECT_TRUE(w.status().startsWith(QStringLiteral("Tolvane is not connected.")));
    EXPECT_EQ(ui().actionConnect->text(), QStringLiteral("&Connect"));
    EXPECT_FALSE(ui().actionDeviceStore->isVisible());
    EXPECT_FALSE(ui().actionUpload->isEnabled());
    // The port itself must be closed too, not just the session's status changed.
    EXPECT_FALSE(w.api.isOpen(w.hub.handle()));
}

// Both hubs carry the same name, so the chooser's rows can be told apart only by the serial at
// their end. The status text of a named hub shows the name without the serial.
TEST_F(DeviceConnect, ANamedHubIsLabelledByItsNameAndTwoHubsAskTheChooser)
{
    w.hub.setName("Stage");
    // Attached before the connect, so the scan finds two hubs and cannot choose by itself.
    FakeHub other{"TV-0000002"};
    other.setName("Stage");
    other.attach(w.api);
    // The user picks the second hub of the same device name.
    w.device->onExec = [](QDialog& dialog) {
        // The cast relies on the connect command showing no other kind of dialog here; a new
        // dialog in that flow would need a check first.
        auto& chooser = static_cast<TolvaneSelectDialog&>(dialog);
        QListWidget* list = chooser.ui().tolvaneList;
        EXPECT_EQ(list->count(), 2);
        // The row is found by its serial, as the order of the list is not assumed.
        for (int row = 0; row < list->count(); ++row)
            if (list->item(row)->text().endsWith(QStringLiteral("TV-0000002")))
                list->setCurrentRow(row);
        chooser.ok();
        return chooser.result();
    };
    w.connect();
    EXPECT_EQ(w.device->execs, 1);
    EXPECT_EQ(window().targetDevice().serial.c_str(), std::string("TV-0000002"));
    EXPECT_TRUE(w.status().startsWith(QStringLiteral("Stage 1.17.0 is in sync, active preset 1.")))
        << w.status().toStdString();
    EXPECT_TRUE(w.api.isOpen(other.handle()));
    EXPECT_FALSE(w.api.isOpen(w.hub.handle())) << "the hub not chosen is closed";
    // The second hub is a local and is destroyed before the fixture's window, so the session has
    // to let go of it first.
    w.session().disconnect();
}

TEST_F(DeviceConnect, ACancelledChooserChangesNothing)
{
    FakeHub other{"TV-0000002"};
    other.attach(w.api);
    window().connectDevice(); // the scripted chooser is rejected
    EXPECT_EQ(w.device->execs, 1);
    EXPECT_EQ(w.session().getStatus(), TolvaneSync::STATUS_NOT_CONNECTED);
    EXPECT_TRUE(w.dialogs->shown.empty());
    // Neither hub may keep an open port after the cancel, although the scan had found both.
    EXPECT_FALSE(w.api.isOpen(w.hub.handle()));
    EXPECT_FALSE(w.api.isOpen(other.handle()));
}

TEST_F(DeviceConnect, ConnectResultsOtherThanOkShowTheirBoxAndLeaveNothingConnected)
{
    const struct
    {
        const char* name;
        // Prepares the hub before the connect starts; the comm API is passed for the case that
        // runs a scan of its own.
        std::function<void(FakeHub&, FakeCommAPI&)> setUp;
        QString title;
        // Only the start is compared, because the text goes on with a link or an error.
        QString textStart;
    } cases[] = {
        {"API level mismatch",
         [](FakeHub& hub, FakeCommAPI&) {
             // The rest of the profile keeps its defaults, so the API level alone causes the
             // refusal. The hardware case works the same way.
             FakeHub::Profile p;
             p.apiLevel = 5;
             hub.setProfile(p);
         },
         QStringLiteral("Incompatible Version"),
         QStringLiteral("The Editor is incompatible with the Firmware running on the device. "
                        "Check for updates at <a href=")},
        {"unsupported hardware",
         [](FakeHub& hub, FakeCommAPI&) {
             FakeHub::Profile p;
             p.hardware = fakewire::version(2, 0, 0);
             hub.setProfile(p);
         },
         QStringLiteral("Incompatible Hardware Version"),
         QStringLiteral("The Editor is incompatible with the Hardware version of the device. "
                        "Check <a href=")},
        {"hub vanishes during the connect",
         [](FakeHub& hub, FakeCommAPI& api) {
             // The chooser's scan asks what one scan asks; the connect's
             // third request finds the hub gone.
             size_t scan = 0;
             {
                 TolvaneFinder finder(api);
                 finder.scan(true);
                 // The hub is new, so the length of its request log is the number of requests one
                 // scan makes.
                 scan = hub.requests().size();
                 // The port is closed again so that the window's own scan starts from the same
                 // state as this one.
                 api.close(hub.handle());
             }
             // If a scan makes 4 requests, the last field is 6: the four of the chooser's scan and
             // two of the connect pass, and the next one finds the hub gone.
             hub.addFault({FakeHub::Fault::Vanish, -1, 1, 0, int(scan) + 2});
         },
         QStringLiteral("Error"), QStringLiteral("Connecting to Tolvane failed! Error: ")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HubWindow h;
        c.setUp(h.hub, h.api);
        // The file name is kept to show that a failed connect does not replace the document.
        const QString before = h.window->fileName();
        h.window->connectDevice();
        ASSERT_EQ(h.dialogs->shown.size(), 1u)
            << h.boxes().toStdString() << " status " << h.session().getStatus();
        EXPECT_EQ(h.dialogs->shown[0].title, c.title);
        EXPECT_TRUE(h.dialogs->shown[0].text.startsWith(c.textStart))
            << h.dialogs->shown[0].text.toStdString();
        EXPECT_EQ(h.session().getStatus(), TolvaneSync::STATUS_NOT_CONNECTED);
        EXPECT_TRUE(h.window->targetDevice().name.empty());
        EXPECT_EQ(h.window->fileName(), before) << "the document stays";
        // A hub that has vanished may have no handle, so the handle is tested before the API is
        // asked about it.
        EXPECT_FALSE(h.hub.handle() && h.api.isOpen(h.hub.handle())) << "no port left open";
        EXPECT_EQ(h.window->ui().actionConnect->text(), QStringLiteral("&Connect"));
    }
}

TEST_F(DeviceConnect, PresetEntriesFollowTheSlotCountAndTheUsedMask)
{
    // Slot count and stored preset are set before the connect, so that the session learns them
    // while connecting.
    w.hub.setValue(HCV_PRESET_COUNT, 4);
    w.hub.preset(1).stored = true;
    w.connect();
    EXPECT_EQ(w.session().getMaxPresets(), 4);
    const uint32_t used = w.session().getUsedPresetsMask();
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        // Bit i of the mask stands for the slot shown as i + 1, and the shift binds tighter than
        // the &. With preset(1) stored, bit 1 is set and the entry reads "Preset &2" without
        // "(empty)".
        const bool stored = used >> i & 1u;
        const QString text =
            QStringLiteral("Preset &%1%2").arg(i + 1).arg(stored ? "" : " (empty)");
        EXPECT_EQ(ui().actionStorePreset[i]->text(), text);
        EXPECT_EQ(ui().actionLoadPreset[i]->text(), text);
        // Storing and loading depend on the slot count alone, so an empty slot stays enabled for
        // both. Appending also needs a stored preset.
        EXPECT_EQ(ui().actionStorePreset[i]->isEnabled(), i < 4);
        EXPECT_EQ(ui().actionLoadPreset[i]->isEnabled(), i < 4);
        EXPECT_EQ(ui().actionAppendFromPreset[i]->isEnabled(), stored && i < 4);
    }
    EXPECT_TRUE(used >> 1 & 1u);
    EXPECT_EQ(ui().actionStoreCurrentPreset->text(), QStringLiteral("&Current Preset (1)"));
    // The handler is called by hand with a status short of in sync: the hub is still there, but no
    // slot may be offered for appending.
    window().onSyncStatusChanged(TolvaneSync::STATUS_CONNECTED);
    for (int i = 0; i < 8; ++i)
        EXPECT_FALSE(ui().actionAppendFromPreset[i]->isEnabled()) << i;
    // Puts the window back to the session's real status after the forced one.
    window().onSyncStatusChanged(w.session().getStatus());
}

// The window's error handler is called directly, so the boxes are tested without breaking the
// connection to the fake hub.
TEST_F(DeviceConnect, SessionErrorsShowTheirBoxes)
{
    w.connect();
    const struct
    {
        const char* name;
        // -1 is reported as a timeout with an information box; the other codes here give a
        // critical box with the number in its text.
        int error;
        bool upgrading;
        int stage;
        // Sets the session's modified flag, which adds the advice to save before reconnecting. The
        // upgrade case is modified as well but names the stage instead of giving that advice.
        bool modified;
        QMessageBox::Icon icon;
        QString title;
        QString text;
    } cases[] = {
        {"timeout", -1, false, 0, false, QMessageBox::Information, "Sync Timeout",
         "The connection to Tolvane device timed out!"},
        {"timeout, unsaved", -1, false, 0, true, QMessageBox::Information, "Sync Timeout",
         "The connection to Tolvane device timed out! Save your pipeline before reconnecting!"},
        {"error, unsaved", 7, false, 0, true, QMessageBox::Critical, "Sync Error",
         "Lost connection to Tolvane! Sync error 7. Save your pipeline before reconnecting!"},
        {"error while upgrading", 9, true, 3, true, QMessageBox::Critical, "Sync Error",
         "Lost connection to Tolvane! Sync error 9. Upgrade stage 3."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so the count of one below covers this case's box alone.
        w.dialogs->shown.clear();
        w.session().setModified(c.modified);
        window().onSyncErrorOccured(c.error, c.upgrading, c.stage);
        ASSERT_EQ(w.dialogs->shown.size(), 1u);
        EXPECT_EQ(w.dialogs->shown[0].icon, c.icon);
        EXPECT_EQ(w.dialogs->shown[0].title, c.title);
        EXPECT_EQ(w.dialogs->shown[0].text, c.text);
        EXPECT_EQ(window().lastSyncError(), c.error);
    }
}

TEST_F(DeviceConnect, StoreToSlot2AsksToOverwriteAndWritesTheLivePresetThere)
{
    w.connect();
    w.addPipeline(0);
    // A description is changed along with the pipes, because the store has to carry both into the
    // slot.
    window().ui().edit->setPlainText(QStringLiteral("Stored **here**"));
    ASSERT_TRUE(window().isWindowModified());

    // Refused overwrite: nothing is stored.
    w.device->menuAnswers = {QStringLiteral("Store to Preset &3")};
    // Menu choice and answer are both queued before the trigger, which runs the picker and the
    // question in one call.
    w.dialogs->promptAnswers = {QStringLiteral("&No")};
    ui().actionDeviceStore->trigger();
    ASSERT_EQ(w.device->menus.size(), 1u);
    EXPECT_EQ(w.device->menus[0].first(), QStringLiteral("Store to &Current Preset (1)"));
    // Entry 0 is the current preset, so slot n stands at index n of the picker. On the hub the
    // slots count from 0, which makes slot 3 preset(2).
    EXPECT_EQ(w.device->menus[0].at(3), QStringLiteral("Store to Preset &3"));
    ASSERT_EQ(w.dialogs->asked.size(), 1u);
    EXPECT_EQ(w.dialogs->asked[0].title, QStringLiteral("Overwrite?"));
    EXPECT_EQ(
        w.dialogs->asked[0].text,
        QStringLiteral("Do you want to overwrite the preset in slot 3? (Current preset is 1)"));
    // The harmless answer is the default, so pressing Enter does not overwrite the slot.
    EXPECT_EQ(w.dialogs->asked[0].defaultButton, QStringLiteral("&No"));
    EXPECT_FALSE(w.hub.preset(2).stored);

    w.device->menuAnswers = {QStringLiteral("Store to Preset &3")};
    w.dialogs->promptAnswers = {QStringLiteral("&Yes")};
    ui().actionDeviceStore->trigger();
    EXPECT_TRUE(w.dialogs->shown.empty()) << w.boxes().toStdString();
    EXPECT_TRUE(w.hub.preset(2).stored);
    // The slot must equal the hub's live preset after the store, pipes included.
    EXPECT_EQ(w.hub.preset(2).pipes, w.hub.live().pipes);
    const FakeHub::Bytes& description = w.hub.preset(2).description;
    // The bytes are compared with their explicit length, so a terminator or padding stored after
    // the text would fail.
    EXPECT_EQ(
        QByteArray(reinterpret_cast<const char*>(description.data()), int(description.size())),
        QByteArray("Stored **here**"));
    EXPECT_TRUE(w.session().getUsedPresetsMask() >> 2 & 1u);
    EXPECT_EQ(ui().actionLoadPreset[2]->text(), QStringLiteral("Preset &3"));
    // A store to a slot counts as saving: window, pipeline and session all lose their modified
    // mark.
    EXPECT_FALSE(window().isWindowModified());
    EXPECT_FALSE(window().isPipelineModified());
    EXPECT_FALSE(w.session().isModified());
    // Storing must leave the monitor running.
    EXPECT_TRUE(w.session().isMonitorActive());

    // The current slot is stored without a question.
    const size_t asked = w.dialogs->asked.size();
    // A slot index given directly skips the picker, and the current slot skips the overwrite
    // question too. No answer is queued here.
    window().deviceSave(w.session().getCurrentPreset());
    EXPECT_EQ(w.dialogs->asked.size(), asked);
    EXPECT_TRUE(w.hub.preset(0).stored);
}

TEST_F(DeviceConnect, PickerEntriesAtOrBeyondTheSlotCountAreDisabled)
{
    // Set before the connect, like the other facts the session reads from the hub.
    w.hub.setValue(HCV_PRESET_COUNT, 4);
    w.connect();
    window().deviceLoad(255); // dismissed: nothing happens
    ASSERT_EQ(w.device->menus.size(), 1u);
    const QStringList& entries = w.device->menus[0];
    // The current preset plus eight slots: the picker lists all eight even if the hub has fewer,
    // and disables the rest.
    ASSERT_EQ(entries.size(), 9);
    EXPECT_EQ(entries[0], QStringLiteral("Load &Current Preset (1)"));
    // The recorded "-" marks a disabled entry: with four slots, i = 3 gives "Load Preset &4" and i
    // = 4 gives "-Load Preset &5".
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(entries[i + 1],
                  QStringLiteral("%1Load Preset &%2").arg(i < 4 ? "" : "-").arg(i + 1));
    // A dismissed picker must end the load before any question about the document.
    EXPECT_TRUE(w.dialogs->asked.empty());
}

TEST_F(DeviceConnect, LoadSlot2PutsItIntoANewDocument)
{
    w.connect();
    // Slot 2 (index 1) holds two pipelines and its own description.
    w.addPipeline(0);
    w.addPipeline(1);
    window().ui().edit->setPlainText(QStringLiteral("Slot two"));
    // Slot 2 is not the current one, so the store asks for confirmation.
    w.dialogs->promptAnswers = {QStringLiteral("&Yes")};
    window().deviceSave(1);
    ASSERT_TRUE(w.hub.preset(1).stored);
    const int stored = window().document()->getUsedPipeCount();
    // Back to an empty live preset in slot 1.
    window().newDocument();
    // The empty document is sent to the hub, so the pipes found after the load can come only from
    // the slot, not from the live preset.
    window().upload();
    ASSERT_EQ(window().document()->getUsedPipeCount(), 1);

    // A QPointer turns null when its object is destroyed, which tells a replaced document from one
    // that was merely refilled.
    QPointer<PipelineModel> before = window().document();
    w.dialogs->promptAnswers = {QStringLiteral("&Discard")};
    window().deviceLoad(1);
    EXPECT_TRUE(w.dialogs->shown.empty()) << w.boxes().toStdString();
    EXPECT_TRUE(before.isNull()) << "a new document";
    EXPECT_EQ(window().document()->getUsedPipeCount(), stored);
    EXPECT_EQ(window().ui().edit->toPlainText(), QStringLiteral("Slot two"));
    // Loading makes the slot the current one: index 1, shown as preset 2.
    EXPECT_EQ(w.session().getCurrentPreset(), 1);
    EXPECT_EQ(
        w.status(),
        QStringLiteral("Tolvane TV-0000001 1.17.0 is in sync, active preset 2. (%1 / %2 pipes)")
            .arg(stored - 1)
            .arg(window().document()->getBuilder().getPipeCount() - 1));
    EXPECT_FALSE(window().isWindowModified());
    EXPECT_EQ(ui().actionAppendFromPreset[1]->text(), QStringLiteral("Preset &2 (stored)"));
    EXPECT_EQ(ui().actionStoreCurrentPreset->text(), QStringLiteral("&Current Preset (2)"));

    // Append runs the document's menu action for the slot: the slot's
    // preset goes through the insert preview and is merged as one step.
    QString previewTitle;
    w.dialogs->onPresentWindow = [&](QWidget& shown) {
        auto& preview = static_cast<InsertPreview&>(shown);
        previewTitle = preview.windowTitle();
        // Same slot, same names: OK asks for no merge.
        EXPECT_TRUE(preview.arePortNamesIdentical());
        // If the names differed, OK would lead on to a merge. Closing the preview instead ends the
        // flow, and the expectation above has already recorded the failure.
        if (preview.arePortNamesIdentical())
            preview.okPressed();
        else
            preview.close();
    };
    // The number of undo steps is taken before the append, so that a merge split into several
    // steps would show.
    const int steps = window().document()->getUndoStack()->count();
    ui().actionAppendFromPreset[1]->trigger();
    EXPECT_TRUE(w.dialogs->shown.empty()) << w.boxes().toStdString();
    EXPECT_EQ(previewTitle, QStringLiteral("Append Preset 2..."));
    // Each count includes one pipe that is not part of a pipeline, and it must not be added twice.
    // With stored = 3 there are 2 real pipes, and appending them gives 2 + 2 + 1 = 5, which is 2 *
    // 3 - 1.
    EXPECT_EQ(window().document()->getUsedPipeCount(), 2 * stored - 1);
    EXPECT_EQ(window().document()->getUndoStack()->count(), steps + 1);
    window().insertFlows().appendFromPreset(8); // no such slot: nothing
}

TEST_F(DeviceConnect, AHubLostDuringThePreviewVoidsIt)
{
    w.connect();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("incoming.tvp"));
    {
        // Declared before the document, so the undo stack outlives the model that uses it.
        QUndoStack stack;
        std::unique_ptr<PipelineModel> doc(window().createDetachedPipelineModel(&stack));
        doc->addNewPipe(midilib::MidiPipeFactory::createInput(2), QModelIndex(), true);
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        ASSERT_TRUE(doc->save(out));
        writeAll(path, bytes);
    }
    int okResult = -1;
    w.dialogs->onPresentWindow = [&](QWidget& shown) {
        auto& preview = static_cast<InsertPreview&>(shown);
        // The zero timer fires from the event loop, after this callback has returned and the
        // preview is open. With the preview as its context, it is dropped if the preview is
        // destroyed first.
        QTimer::singleShot(0, &preview, [this, &preview, &okResult] {
            w.session().disconnect();
            // If the lost hub had already finished the preview, okResult would stay -1 and the
            // check below would tell.
            if (!preview.isFinished()) {
                preview.okPressed();
                okResult = preview.result();
            }
        });
    };
    const int pipes = window().document()->getUsedPipeCount();
    // The call returns only when the preview is over, so okResult is settled by the time it is
    // checked.
    QSharedPointer<PipelineModel> result = window().insertFlows().createInsertPreviewModelFromFile(
        path, IModelDataProvider::SCENARIO_MAIN_WINDOW, IModelDataProvider::REASON_APPEND,
        QStringLiteral("incoming"));
    EXPECT_TRUE(result.isNull()) << "the hub connected at the start is gone";
    // The preview was accepted, so the null result comes from the lost connection and not from a
    // cancel.
    EXPECT_EQ(okResult, 1) << "the window itself said yes";
    EXPECT_EQ(window().document()->getUsedPipeCount(), pipes) << "nothing merged";
}

TEST_F(DeviceConnect, AStoreTheHubRefusesOrAHubThatVanishesGivesOneBox)
{
    const struct
    {
        const char* name;
        FakeHub::Fault fault;
    } cases[] = {{"refused", FakeHub::Fault::Error}, {"vanished", FakeHub::Fault::Vanish}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HubWindow h;
        h.connect();
        h.addPipeline(0);
        const int pipes = h.window->document()->getUsedPipeCount();
        // Bound to the storage command and added after the connect, so the connect itself is not
        // disturbed.
        h.hub.addFault({c.fault, HubCom::CMD_STORAGE_OP, -1});
        // Index 0 is the current slot, so no overwrite question comes up and no answer is needed.
        h.window->deviceSave(0);
        ASSERT_EQ(h.dialogs->shown.size(), 1u) << h.boxes().toStdString();
        EXPECT_EQ(h.dialogs->shown[0].text, QStringLiteral("Saving failed!"));
        EXPECT_EQ(h.window->document()->getUsedPipeCount(), pipes) << "the document stays";
        // A plain refusal ends the connection just as a vanished hub does.
        EXPECT_EQ(h.session().getStatus(), TolvaneSync::STATUS_NOT_CONNECTED);
        EXPECT_FALSE(h.hub.handle() && h.api.isOpen(h.hub.handle()));
        EXPECT_EQ(h.window->ui().actionConnect->text(), QStringLiteral("&Connect"));
    }
}

TEST_F(DeviceConnect, ALoadThatFailsGivesOneBoxAndKeepsTheDocument)
{
    w.connect();
    w.addPipeline(0);
    // Sends the new pipeline to the hub before the load, so document and live preset agree when
    // the load fails.
    window().upload();
    const int pipes = window().document()->getUsedPipeCount();
    w.hub.addFault({FakeHub::Fault::Error, HubCom::CMD_STORAGE_OP, -1});
    w.dialogs->promptAnswers = {QStringLiteral("&Discard")};
    window().deviceLoad(3);
    ASSERT_EQ(w.dialogs->shown.size(), 1u) << w.boxes().toStdString();
    EXPECT_EQ(w.dialogs->shown[0].text, QStringLiteral("Loading failed!"));
    // The document must survive the failure, so it may be replaced only once the preset has been
    // read.
    EXPECT_EQ(window().document()->getUsedPipeCount(), pipes);
    EXPECT_EQ(w.session().getStatus(), TolvaneSync::STATUS_NOT_CONNECTED);
}

TEST_F(DeviceConnect, LiveDeviceFactsOfflineAndConnected)
{
    EXPECT_EQ(window().liveInfo().getMaxMicrotunings(), 8);
    // Offline even slot 200, far past the eight tunings, gets the placeholder text and not null.
    for (uint8_t slot : {0, 7, 200}) {
        ASSERT_NE(window().liveInfo().getMicrotuning(slot), nullptr);
        EXPECT_EQ(window().liveInfo().getMicrotuning(slot)->description,
                  QStringLiteral("(Not connected, tuning name unknown)"));
    }
    EXPECT_EQ(window().liveInfo().fetchPipeParam(1, 3), 0u);
    w.connect();
    EXPECT_EQ(window().liveInfo().getMaxMicrotunings(), w.session().getMaxMicrotunings());
    // Connected, an index past the last slot gives null, so a caller must check the pointer before
    // reading the description.
    EXPECT_EQ(window().liveInfo().getMicrotuning(200), nullptr);
    EXPECT_EQ(window().liveInfo().fetchPipeParam(1, 69), 0u);

    // Port names: the preset's, else the hub's default, else the built-in one.
    QString names[2][16];
    // Port 3 alone gets a name in the preset. Port 4 stays empty there and falls through to the
    // hub's default, and the last lookup, [0][0], has neither and ends at the built-in name.
    names[1][3] = QStringLiteral("Synth");
    window().document()->setPortNames(false, names, false);
    ASSERT_TRUE(w.session().setDefaultPortNames([] {
        // Static because the lambda returns a pointer into the array, which has to outlive the
        // call.
        static QString defaults[2][16];
        defaults[1][3] = QStringLiteral("Default D");
        defaults[1][4] = QStringLiteral("Default E");
        return defaults;
    }()));
    // An out parameter: the lookup reports which level supplied the name.
    IPipeNameProvider::Source used = IPipeNameProvider::SRC_NONE;
    EXPECT_EQ(window().liveInfo().getPortName(&used, 1, 3, IPipeNameProvider::SRC_EFFECTIVE_PRESET),
              QStringLiteral("Synth"));
    EXPECT_EQ(used, IPipeNameProvider::SRC_PRESET);
    EXPECT_EQ(window().liveInfo().getPortName(&used, 1, 4, IPipeNameProvider::SRC_EFFECTIVE_PRESET),
              QStringLiteral("Default E"));
    EXPECT_EQ(used, IPipeNameProvider::SRC_DEFAULT);
    EXPECT_EQ(window().liveInfo().getPortName(&used, 0, 0, IPipeNameProvider::SRC_EFFECTIVE_PRESET),
              QStringLiteral("FROM A"));
}

TEST_F(DeviceConnect, TheButtonDialogWritesOnlyWhatChanged)
{
    w.connect();
    // Opens the dialog through its menu action, applies the edit and presses OK, all within
    // trigger(). The edit is captured by value because onExec stays installed after this helper
    // has returned.
    const auto run = [&](std::function<void(TheButtonConfigDialog&)> edit) {
        w.device->onExec = [edit](QDialog& dialog) {
            auto& settings = static_cast<TheButtonConfigDialog&>(dialog);
            edit(settings);
            // A click on the real button runs the dialog's own OK handling, which a direct
            // accept() might skip.
            settings.ui().okButton->click();
            return settings.result();
        };
        ui().actionTheButton->trigger();
    };
    ASSERT_TRUE(ui().actionTheButton->isEnabled());

    // Accepted unchanged: nothing is written, the settings are not saved.
    const size_t before = w.hub.requests().size();
    run([&](TheButtonConfigDialog& d) {
        EXPECT_EQ(d.ui().deviceName->placeholderText(), QStringLiteral("Tolvane TV-0000001"));
        const bool usb = w.session().hasCapability(4);
        // The two IDs share one 32-bit value: 0x12345678 would be shown as 0x1234 and 0x5678.
        // Without the capability the dialog falls back to the fixed pair 5840 and 3228.
        EXPECT_EQ(d.getVid(), usb ? uint16_t(w.session().getTolvaneVidPid() >> 16) : 5840);
        EXPECT_EQ(d.getPid(), usb ? uint16_t(w.session().getTolvaneVidPid()) : 3228);
    });
    EXPECT_EQ(w.device->execs, 1);
    EXPECT_EQ(w.hub.settingsSaves(), 0);
    // Not one request was sent, so neither opening the dialog nor accepting it unchanged touches
    // the hub.
    EXPECT_EQ(w.hub.requests().size(), before);

    const struct
    {
        int index;
        int channel;
        // The high four bits are the list index minus one, with index 0 wrapping to F; the low
        // four bits are the channel minus one. Index 1 with channel 16 gives 0 and 15, so 0x0F;
        // index 8 with channel 1 gives 7 and 0, so 0x70.
        uint32_t byte;
    } bytes[] = {{0, 1, 0xF0}, {1, 16, 0x0F}, {8, 1, 0x70}};
    int saves = 0;
    for (const auto& c : bytes) {
        SCOPED_TRACE(c.byte);
        run([&](TheButtonConfigDialog& d) {
            d.ui().inputPort->setCurrentIndex(c.index);
            d.ui().inputChannel->setValue(c.channel);
        });
        EXPECT_EQ(w.hub.value(HCV_PRESET_CHANGE_CHANNEL), c.byte);
        // One save per accepted dialog. The expected count grows with each round, so a second save
        // or a skipped one fails at once.
        EXPECT_EQ(w.hub.settingsSaves(), ++saves);
    }

    // Mode, mask, message and power-up preset; then the name alone.
    run([](TheButtonConfigDialog& d) {
        d.ui().modeCustomMsg->setChecked(true);
        d.ui().HexData->setText(QStringLiteral("F0 7E 7F F7"));
        // Inverted rather than set, so the mask changes whatever its state was before.
        d.ui().ports[4]->setChecked(!d.ui().ports[4]->isChecked());
        d.ui().initialPreset->setCurrentIndex(1);
    });
    EXPECT_EQ(w.session().getButtonMode(), 3u);
    EXPECT_EQ(w.session().getCustomButtonMessage(), std::vector<uint8_t>({0xF0, 0x7E, 0x7F, 0xF7}));
    EXPECT_EQ(w.session().getFlags0(), 1);
    // The four changes are made in one dialog and must cost a single save.
    EXPECT_EQ(w.hub.settingsSaves(), ++saves);
    run([](TheButtonConfigDialog& d) { d.ui().deviceName->setText(QStringLiteral("Stage")); });
    EXPECT_EQ(w.session().getTolvaneName(), QStringLiteral("Stage"));
    EXPECT_EQ(w.hub.settingsSaves(), ++saves);
    // The new name appears in the status text without a reconnect.
    EXPECT_TRUE(w.status().startsWith(QStringLiteral("Stage 1.17.0 is in sync")));

    // Cancelled: nothing.
    w.device->onExec = [](QDialog& d) {
        d.reject();
        return d.result();
    };
    ui().actionTheButton->trigger();
    EXPECT_EQ(w.hub.settingsSaves(), saves);
}

// Runs the import through all its stages in one go: file dialog, Scala file, hub slot, live info
// and the pipe model.
TEST_F(DeviceConnect, ManageMicrotuningsImportsThroughTheWindowsFileDialog)
{
    w.connect();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("just.scl"));
    // A small Scala tuning: a description line, the number of notes, then one ratio per note. Its
    // two notes become the two values expected in the hub's slot.
    writeAll(path, "Just\n2\n3/2\n2/1\n");
    int layouts = 0;
    // The window outlives this body and changes the layout as it goes.
    const QObject counting;
    QObject::connect(window().findChild<PipeModel*>(), &QAbstractItemModel::layoutChanged,
                     &counting, [&] { ++layouts; });
    // The import button asks the window's scripted dialogs for a file and gets this path.
    w.dialogs->openAnswers = {path};
    w.device->onExec = [](QDialog& dialog) {
        auto& tunings = static_cast<MicrotuningsDialog&>(dialog);
        // Slots count from 0 here and on the hub, but the list shows them from 1, so index 3 reads
        // "4: Just".
        tunings.ui().slot->setCurrentIndex(3);
        tunings.ui().btnImport->click();
        EXPECT_EQ(tunings.ui().slot->itemText(3), QStringLiteral("4: Just"));
        tunings.accept();
        return tunings.result();
    };
    ASSERT_TRUE(ui().actionManageMicrotunings->isEnabled());
    ui().actionManageMicrotunings->trigger();
    EXPECT_EQ(w.device->execs, 1);
    EXPECT_TRUE(w.dialogs->shown.empty()) << w.boxes().toStdString();
    ASSERT_EQ(w.dialogs->openCalls.size(), 1u);
    EXPECT_EQ(w.dialogs->openCalls[0].caption, QStringLiteral("Import"));
    EXPECT_EQ(w.hub.microtuning(3).values.size(), 2u);
    ASSERT_NE(window().liveInfo().getMicrotuning(3), nullptr);
    // The live info must give the new description straight away, without a reconnect.
    EXPECT_EQ(window().liveInfo().getMicrotuning(3)->description, QStringLiteral("Just"));
    // The pipe model has to announce a layout change after the import. The number of announcements
    // is left open.
    EXPECT_GE(layouts, 1);
}

TEST_F(DeviceConnect, ConnectedWindowScreenshot)
{
    w.connect();
    w.addPipeline(0);
    window().onSyncStatusChanged(w.session().getStatus());
    window().resize(1280, 800);
    window().show();
    // Lets Qt finish the layout and the show events before the picture is taken.
    QApplication::processEvents();
    const QImage image = window().grab().toImage();
    ASSERT_TRUE(
        image.save(QDir(QStringLiteral(TV_SCREENSHOT_DIR)).filePath("connected_window.png")));
    // grab() works in device pixels: a 1280 by 800 window on a display with ratio 2 gives 2560 by
    // 1600.
    EXPECT_EQ(image.size(), window().size() * window().devicePixelRatioF());
    QLabel* status = window().deviceStatusLabel();
    EXPECT_TRUE(status->isVisible());
    EXPECT_TRUE(status->text().contains(QStringLiteral("is in sync, active preset 1.")));
    // The status label sits at the right of the status bar, below the views.
    const QPoint at = status->mapTo(&window(), QPoint());
    // The label's corner in window coordinates must lie past the middle, 640 in a window 1280
    // wide, and within the last 40 pixels of the height.
    EXPECT_GT(at.x(), window().width() / 2);
    EXPECT_GT(at.y(), window().height() - 40);
    // Connected, the toolbar's icons are square.
    EXPECT_EQ(ui().toolBar->iconSize().width(), ui().toolBar->iconSize().height());
    EXPECT_TRUE(ui().actionDeviceStore->isVisible());
    QWidget* store = ui().toolBar->widgetForAction(ui().actionDeviceStore);
    // widgetForAction gives null if the action is not on the toolbar, so this is checked before
    // the button is used.
    ASSERT_NE(store, nullptr);
    EXPECT_TRUE(store->isEnabled());
    window().hide();
}

// A hub unplugged while the chooser is open: its row greys out at the next
// rescan; choosing the other hub connects it, and a chosen hub that is gone
// by the time the connect starts gives one error. No port stays open but
// the connected hub's.
TEST_F(DeviceConnect, AHubVanishingWhileTheChooserIsOpenHasOneClearOutcome)
{
    const struct
    {
        const char* name;
        const char* chosen;
        bool vanishBeforeOk; // else after OK, before the connect
        bool connects;
        size_t boxes;
    } cases[] = {
        {"the other hub is chosen", "TV-0000001", true, true, 0},
        {"the chosen hub is gone", "TV-0000002", false, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HubWindow h;
        FakeHub other{"TV-0000002"};
        other.attach(h.api);
        // Stays false in the case without a rescan, so it can be compared directly with
        // vanishBeforeOk afterwards.
        bool disabledAfterRescan = false;
        h.device->onExec = [&](QDialog& dialog) {
            auto& chooser = static_cast<TolvaneSelectDialog&>(dialog);
            QListWidget* list = chooser.ui().tolvaneList;
            EXPECT_EQ(list->count(), 2);
            if (c.vanishBeforeOk) {
                other.detach();
                // The rescan is called by hand rather than waited for. The row of the lost hub has
                // to stay in the list, disabled, for the loop below to find it.
                chooser.refresh();
                for (int row = 0; row < list->count(); ++row)
                    if (list->item(row)->text().endsWith(QStringLiteral("TV-0000002")))
                        disabledAfterRescan = !(list->item(row)->flags() & Qt::ItemIsEnabled);
            }
            for (int row = 0; row < list->count(); ++row)
                if (list->item(row)->text().endsWith(QLatin1String(c.chosen)))
                    list->setCurrentRow(row);
            // The order makes the second case: OK accepts a hub that is still there, and only then
            // is it detached, before the window begins to connect.
            chooser.ok();
            if (!c.vanishBeforeOk)
                other.detach();
            return chooser.result();
        };
        h.window->connectDevice();
        EXPECT_EQ(h.device->execs, 1);
        EXPECT_EQ(disabledAfterRescan, c.vanishBeforeOk);
        EXPECT_EQ(h.session().isConnected(), c.connects) << h.boxes().toStdString();
        EXPECT_EQ(h.dialogs->shown.size(), c.boxes) << h.boxes().toStdString();
        // In the failing case the first hub is still attached, but it was not chosen, so its port
        // must be closed as well.
        EXPECT_EQ(h.api.isOpen(h.hub.handle()), c.connects);
        EXPECT_FALSE(h.api.isOpen(other.handle()));
        if (!c.connects) {
            EXPECT_TRUE(h.window->targetDevice().name.empty());
        }
    }
}

// The grid menu's Insert from Preset: a stored slot's preset goes in above
// the row through the insert preview as one step; a slot without a preset
// is offered disabled and inserts nothing.
TEST_F(DeviceConnect, TheGridMenuInsertsAStoredPresetAndNotAnUnusedSlot)
{
    w.connect();
    w.addPipeline(0);
    w.addPipeline(1);
    w.dialogs->promptAnswers = {QStringLiteral("&Yes")};
    window().deviceSave(1);
    ASSERT_TRUE(w.hub.preset(1).stored);
    // Slot 4 has to be empty, since the test uses it as the slot that is offered disabled.
    ASSERT_FALSE(w.hub.preset(3).stored);
    const int stored = window().document()->getUsedPipeCount();
    window().newDocument();
    // The live preset is emptied as well, so what is inserted later can come only from the stored
    // slot.
    window().upload();
    // The argument becomes the source of the Input pipe. The value 5 differs from the stored
    // pipelines' 0 and 1 and marks this row for the last check.
    w.addPipeline(5);
    PipelineModel& doc = *window().document();
    ASSERT_EQ(doc.getUsedPipeCount(), 2);

    QList<IPipelineMenuHandler::MenuItem> presets;
    for (const auto& item : doc.getMenuActions(0, 0))
        if (item.text == QStringLiteral("Insert from &Preset..."))
            presets = item.children;
    // Also stops the test if no entry with that text was found, as the list would then be empty.
    ASSERT_EQ(presets.size(), 10); // current preset, separator, slots 1 to 8
    // Current preset and separator take the first two places, so presets[2 + i] belongs to slot
    // index i and carries the first stored-preset action plus i.
    EXPECT_EQ(presets[2 + 1].action, IPipelineMenuHandler::MENU_INSERT_STORED_PRESET_FIRST + 1);
    EXPECT_TRUE(presets[2 + 1].enabled);
    EXPECT_FALSE(presets[2 + 3].enabled);

    QStringList previews;
    w.dialogs->onPresentWindow = [&](QWidget& shown) {
        auto& preview = static_cast<InsertPreview&>(shown);
        previews << preview.windowTitle();
        if (preview.arePortNamesIdentical())
            preview.okPressed();
        else
            preview.close();
    };
    const int steps = doc.getUndoStack()->count();
    // The action of the disabled entry is run directly, past the menu, to show that the handler
    // itself refuses an empty slot.
    doc.executeMenuAction(window().insertFlows(), 0, 0,
                          IPipelineMenuHandler::MenuAction(
                              IPipelineMenuHandler::MENU_INSERT_STORED_PRESET_FIRST + 3));
    EXPECT_TRUE(previews.isEmpty());
    EXPECT_EQ(doc.getUsedPipeCount(), 2);
    EXPECT_EQ(doc.getUndoStack()->count(), steps);

    doc.executeMenuAction(window().insertFlows(), 0, 0,
                          IPipelineMenuHandler::MenuAction(
                              IPipelineMenuHandler::MENU_INSERT_STORED_PRESET_FIRST + 1));
    EXPECT_TRUE(w.dialogs->shown.empty()) << w.boxes().toStdString();
    EXPECT_EQ(previews, QStringList({QStringLiteral("Insert Preset 2...")}));
    // The stored count includes the one pipe that the document already has, hence the minus one:
    // with stored = 3 the result is 2 + 3 - 1 = 4.
    EXPECT_EQ(doc.getUsedPipeCount(), 2 + stored - 1);
    EXPECT_EQ(doc.getUndoStack()->count(), steps + 1);
    // The stored pipelines go in above the row: the Input added here is last.
    const int rows = doc.getTableModel().getRowCount();
    // The last row must still begin with the Input from port 5. Had the preset gone in below it, a
    // stored pipeline with source 0 or 1 would stand here.
    EXPECT_EQ(midilib::pipeInputGetSource(doc.getPipe(doc.getAt(doc.index(rows - 1, 0)))), 5);
}
