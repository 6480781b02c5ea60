// The main window's side of the hub session (connect and disconnect run in
// HubConnectFlows): the texts and states every session status gives the
// window, the session's error boxes, the commands that upload, store and
// load presets, the menu entries that append them (run by
// DocumentInsertFlows), and File -> Export/Import Everything (run by
// BackupFlows).
#include "app/tolvane_editor.h"

#include "device/HubSettings.h"
#include "device/session/FirmwareCheck.h"
#include "dialogs/MicrotuningsDialog.h"
#include "dialogs/TheButtonConfigDialog.h"
#include "foundation/EditorApp.h"
#include "foundation/UiHelpers.h"
#include "localapi/LocalApiHandOff.h"
#include "monitor/EventMonitor.h"
#include "online/EditorEventFactory.h"
#include "pipes/PipeNameProvider.h"
#include "pipes/properties/PipeModel.h"
#include "views/PipelineView.h"

#include <QAction>
#include <QCursor>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>

namespace {

// A used count of 1 is still an empty document: deviceStatusText takes one off the same count and
// shows it as 0 pipes. No document counts as empty too. deviceSave passes the answer to the hub
// with the slot.
bool documentIsEmpty(const PipelineModel* document)
{
    return !document || document->getUsedPipeCount() <= 1;
}

// The microtunings dialog with the window's file dialogs and message boxes.
class WindowMicrotuningsDialog : public MicrotuningsDialog
{
public:
    // The base class calls the overrides below for its file prompts and errors, which sends them
    // through the window's EditorDialogs, with this dialog as their parent.
    WindowMicrotuningsDialog(QWidget* parent, TolvaneSync& sync, EditorDialogs& dialogs)
        : MicrotuningsDialog(parent, sync), m_dialogs(dialogs)
    {}

protected:
    QString askOpenFileName(const QString& caption, const QString& filter) override
    {
        return m_dialogs.getOpenFileName(this, caption, QString(), filter, nullptr);
    }
    QString askSaveFileName(const QString& caption, const QString& filter) override
    {
        return m_dialogs.getSaveFileName(this, caption, QString(), filter, nullptr);
    }
    void showError(const QString& title, const QString& text) override
    {
        m_dialogs.showMessage(this, QMessageBox::Critical, title, text);
    }

private:
    // Held by reference and not owned: it must outlive the dialog. manageMicrotunings keeps the
    // dialog on its stack, so the window's object does.
    EditorDialogs& m_dialogs;
};

} // namespace

void tolvane_editor::wireDeviceActions()
{
    connect(&m_sync, &TolvaneSync::errorOccured, this, &tolvane_editor::onSyncErrorOccured);
    connect(m_ui.actionConnect, &QAction::triggered, this, &tolvane_editor::connectDevice);
    connect(m_ui.actionUpload, &QAction::triggered, this, &tolvane_editor::upload);
    // 255 is no slot but a request to ask: deviceSave and deviceLoad then open the menu of
    // pickPresetSlot and go on with the slot chosen there.
    connect(m_ui.actionDeviceStore, &QAction::triggered, this, [this] { deviceSave(255); });
    connect(m_ui.actionDeviceLoad, &QAction::triggered, this, [this] { deviceLoad(255); });
    // The current preset is read when the entry is chosen, not when it is connected, so the entry
    // follows later preset changes.
    connect(m_ui.actionStoreCurrentPreset, &QAction::triggered, this,
            [this] { deviceSave(m_sync.getCurrentPreset()); });
    connect(m_ui.actionLoadCurrentPreset, &QAction::triggered, this,
            [this] { deviceLoad(m_sync.getCurrentPreset()); });
    connect(m_ui.actionAppendFromCurrentPreset, &QAction::triggered, &m_insertFlows,
            &DocumentInsertFlows::appendFromCurrentPreset);
    for (quint8 slot = 0; slot < 8; ++slot) {
        // Slots count from 0 while the menu texts count from 1. The slot is captured by value,
        // because the loop variable is gone by the time an entry is chosen.
        connect(m_ui.actionStorePreset[slot], &QAction::triggered, this,
                [this, slot] { deviceSave(slot); });
        connect(m_ui.actionLoadPreset[slot], &QAction::triggered, this,
                [this, slot] { deviceLoad(slot); });
        connect(m_ui.actionAppendFromPreset[slot], &QAction::triggered, &m_insertFlows,
                [this, slot] { m_insertFlows.appendFromPreset(slot); });
    }
    connect(m_ui.actionManageMicrotunings, &QAction::triggered, this,
            &tolvane_editor::manageMicrotunings);
    connect(m_ui.actionTheButton, &QAction::triggered, this, &tolvane_editor::configureTheButton);
    // Gives the append entries their texts before the first status arrives; onSyncStatusChanged
    // renews them afterwards.
    for (uint8_t slot = 0; slot < 8; ++slot)
        updateAppendPresetText(slot);
}

// Status -----------------------------------------------------------------------

void tolvane_editor::onSyncStatusChanged(TolvaneSync::Status status)
{
    if (status == TolvaneSync::STATUS_NOT_CONNECTED) {
        m_probeSlotLeases.clear();
        // A lost session frees its hub for the next scan.
        m_hub.finder().clearConnectedHub();
    }
    m_statusLabel->setText(deviceStatusText(status));

    // The preset texts are rebuilt on every call, whatever the status. Other methods rely on this
    // and call here with an unchanged status to show a new mask, current preset or hub name.
    const uint32_t used = m_sync.getUsedPresetsMask();
    for (uint8_t i = 0; i < 8; ++i) {
        // With bit 2 of the mask clear, slot 2 becomes "Preset &3 (empty)"; the ampersand makes
        // the digit the entry's keyboard mnemonic.
        const QString text = QStringLiteral("Preset %1%2")
                                 .arg(QStringLiteral("&%1").arg(i + 1))
                                 .arg((used >> i & 1u) ? QString() : QStringLiteral(" (empty)"));
        m_ui.actionStorePreset[i]->setText(text);
        m_ui.actionLoadPreset[i]->setText(text);
        updateAppendPresetText(i);
    }
    const unsigned current = unsigned(m_sync.getCurrentPreset()) + 1;
    // On a lost session the label keeps its last text, as its action is hidden further down.
    if (status != TolvaneSync::STATUS_NOT_CONNECTED)
        m_currentPresetLabel->setText(QStringLiteral("Current Preset: %1").arg(current));
    const QString currentText = QStringLiteral("&Current Preset (%1)").arg(current);
    for (QAction* action : {m_ui.actionLoadCurrentPreset, m_ui.actionStoreCurrentPreset,
                            m_ui.actionAppendFromCurrentPreset})
        action->setText(currentText);

    // Only the toolbar's icon size follows the status: the rest of the scale
    // set-up, and what follows the scale, stays as it is.
    updateToolbarIconSize();
    updateDeviceActionStates(status);
    if (status == TolvaneSync::STATUS_NOT_CONNECTED) {
        m_ui.actionConnect->setText(QStringLiteral("&Connect"));
        setConnectBtnIcon(ICON_CONNECT);
        m_currentPresetLabelAction->setVisible(false);
    } else if (status <= TolvaneSync::STATUS_BOOTLOADER) {
        // The same entry connects and disconnects, so text and icon change together. A status
        // above STATUS_BOOTLOADER leaves both alone, just as updateDeviceActionStates leaves the
        // entries.
        m_ui.actionConnect->setText(QStringLiteral("Dis&connect"));
        setConnectBtnIcon(ICON_DISCONNECT);
    }
    m_localApiOperations.markResourcesUnlessQuiet();
}

QString tolvane_editor::deviceStatusText(TolvaneSync::Status status) const
{
    const QString firmware = verToStr(m_sync.getSoftwareVersion());
    const QString name = m_sync.getTolvaneName();
    // The hub's own name is preferred, and the serial number stands in when the name is empty. The
    // name "Stage" gives "Stage" and the firmware version, otherwise the text is "Tolvane", the
    // serial number and the version.
    const QString device =
        !name.isEmpty() ? QStringLiteral("%1 %2").arg(name, firmware)
                        : QStringLiteral("Tolvane %1 %2")
                              .arg(QString::fromLatin1(m_sync.getSerialNum().c_str()), firmware);
    const unsigned preset = unsigned(m_sync.getCurrentPreset()) + 1;
    QString text;
    switch (status) {
    case TolvaneSync::STATUS_NOT_CONNECTED:
        text = QStringLiteral("Tolvane is not connected.");
        break;
    case TolvaneSync::STATUS_CONNECTED:
        text = QStringLiteral("%1 is connected, not in sync.").arg(device);
        break;
    case TolvaneSync::STATUS_SYNCING:
        text = QStringLiteral("%1 is syncing preset %2...").arg(device).arg(preset);
        break;
    case TolvaneSync::STATUS_IN_SYNC:
        text = QStringLiteral("%1 is in sync, active preset %2.").arg(device).arg(preset);
        break;
    case TolvaneSync::STATUS_BOOTLOADER:
        text = QStringLiteral("%1 is in firmware upgrade mode.").arg(device);
        break;
    default: break;
    }
    // Both counts include one pipe that is not shown to the user, so one is taken off each: 5 used
    // of 33 reads " (4 / 32 pipes)". In firmware upgrade mode the counts are left out.
    if (m_document && status != TolvaneSync::STATUS_BOOTLOADER)
        text += QStringLiteral(" (%1 / %2 pipes)")
                    .arg(uint16_t(m_document->getUsedPipeCount() - 1))
                    .arg(uint16_t(m_document->getBuilder().getPipeCount() - 1));
    return text;
}

void tolvane_editor::setConnectBtnIcon(Icon icon)
{
    const char* path = icon == ICON_CONNECT      ? ":/tolvane_editor/Resources/connect.svg"
                       : icon == ICON_DISCONNECT ? ":/tolvane_editor/Resources/disconnect.svg"
                                                 : nullptr;
    // Any other icon value has no picture here and leaves the button as it is.
    if (!path)
        return;
    QIcon image;
    image.addFile(QLatin1String(path), QSize(), QIcon::Normal, QIcon::Off);
    m_ui.actionConnect->setIcon(image);
}

void tolvane_editor::onSyncErrorOccured(int error, bool upgrading, int stage)
{
    // The connect flows are told of every error before it is decided whether to show a box, so
    // they learn of those that stay silent here.
    m_hubFlows.noteSyncError(error);
    QString title;
    QString message;
    QMessageBox::Icon icon = QMessageBox::Information;
    // A local API call's answer waits for its operation: a box there would
    // hold it until someone closes it. The caller reads the lost session
    // from the status instead.
    if (!m_hub.isConnectInProgress() && m_deviceFlows == 0 && !LocalApiHandOff::inOperation()) {
        // The advice to save is given when there are changes to lose, and not during a firmware
        // upgrade.
        const QString save = !upgrading && m_sync.isModified()
                                 ? QStringLiteral(" Save your pipeline before reconnecting!")
                                 : QString();
        // Error -1 is the timeout and keeps the milder Information icon. Other errors are shown as
        // critical with their number, and with the stage if an upgrade was running.
        if (error == -1) {
            title = QStringLiteral("Sync Timeout");
            message = QStringLiteral("The connection to Tolvane device timed out!%1").arg(save);
        } else {
            title = QStringLiteral("Sync Error");
            message = QStringLiteral("Lost connection to Tolvane! Sync error %1.").arg(error);
            if (upgrading)
                message += QStringLiteral(" Upgrade stage %1.").arg(stage);
            message += save;
            icon = QMessageBox::Critical;
        }
    }
    // Tracked before the box opens, so that the event does not wait for someone to close it. When
    // the box is suppressed the event is still sent, with an empty message.
    if (m_telemetry.isInitialized() && m_telemetry.isEnabled())
        m_telemetry.track(EditorEventFactory::makeSyncError(m_sync.getSerialNum().c_str(), error,
                                                            upgrading, stage != 0,
                                                            message.toUtf8().constData()));
    if (!title.isEmpty() && !message.isEmpty())
        m_dialogs->showMessage(this, icon, title, message);
}

// Presets ----------------------------------------------------------------------

void tolvane_editor::updateAppendPresetText(uint8_t slot)
{
    // The slot indexes an array of eight actions and is used as a shift count, so larger values
    // are turned away first.
    if (slot >= 8)
        return;
    // The mark goes to the current slot if its bit is set. With current preset 2 and mask 0b101,
    // slot 2 reads "Preset &3 (stored)", while slot 0 stays "Preset &1" although it is in use.
    const bool stored =
        slot == m_sync.getCurrentPreset() && (m_sync.getUsedPresetsMask() >> slot & 1u);
    m_ui.actionAppendFromPreset[slot]->setText(
        (stored ? QStringLiteral("Preset &%1 (stored)") : QStringLiteral("Preset &%1"))
            .arg(slot + 1));
}

// Returns false when the menu is closed without a choice. The slot has been overwritten with the
// current preset by then, so callers must go by the result and not by the slot.
bool tolvane_editor::pickPresetSlot(uint8_t& slot, bool store)
{
    const uint8_t current = m_sync.getCurrentPreset();
    const unsigned count = m_sync.getMaxPresets();
    slot = current;
    QMenu menu(this);
    const QString verb = store ? QStringLiteral("Store to") : QStringLiteral("Load");
    QAction* currentEntry =
        menu.addAction(QStringLiteral("%1 &Current Preset (%2)").arg(verb).arg(current + 1));
    menu.addSeparator();
    // The menu owns these actions and is destroyed on return, so the choice is turned into a slot
    // number before that.
    QAction* entries[8];
    for (unsigned i = 0; i < 8; ++i) {
        entries[i] = menu.addAction(QStringLiteral("%1 Preset &%2").arg(verb).arg(i + 1));
        // All eight slots are listed, but those beyond the hub's preset count cannot be chosen.
        entries[i]->setEnabled(i < count);
    }
    QAction* chosen = m_dialogs->popup(menu, QCursor::pos());
    if (!chosen)
        return false;
    for (uint8_t i = 0; i < 8; ++i)
        if (chosen == entries[i])
            slot = i;
    if (chosen == currentEntry)
        slot = current;
    return true;
}

void tolvane_editor::upload()
{
    DeviceFlowScope flow(*this);
    if (!m_document)
        return;
    int error = 0;
    // The outcome comes back through error, where 0 means success; it starts at 0 so that an
    // untouched value reads as success.
    m_sync.upload(m_document->getPipes(), m_document->getMappings(), error);
    if (error != 0)
        m_dialogs->showMessage(this, QMessageBox::Critical, QStringLiteral("Error!"),
                               QStringLiteral("Upload failed with error %1!").arg(error));
}

// Stores to a slot, asks first if that is not the current one, and then writes the description as
// a second step. Slot numbers are one higher in the texts than in the code.
void tolvane_editor::deviceSave(uint8_t slot)
{
    DeviceFlowScope flow(*this);
    if (slot == 255 && !pickPresetSlot(slot, true))
        return;
    const uint8_t current = m_sync.getCurrentPreset();
    // With current preset 1, choosing Preset 4 gives slot 3 and the question names slot 4 and
    // current preset 2. Storing to the current preset goes ahead without asking.
    if (slot != current) {
        if (!m_dialogs->confirm(this, QMessageBox::Question, QStringLiteral("Overwrite?"),
                                QStringLiteral("Do you want to overwrite the preset in slot %1? "
                                               "(Current preset is %2)")
                                    .arg(slot + 1)
                                    .arg(current + 1)))
            return;
    }
    // The monitor stays paused for the whole exchange with the hub. There is no return between
    // here and resumeMonitor, and an early one added later would have to resume it first.
    m_sync.pauseMonitor();
    const bool saved = m_sync.saveDevice(slot, documentIsEmpty(m_document));
    if (!saved)
        m_dialogs->showMessage(this, QMessageBox::Critical, QStringLiteral("Error!"),
                               QStringLiteral("Saving failed!"));
    // A hub that went away takes no description: one failure, one message.
    if (saved || m_sync.isFwConnected())
        saveDeviceInfo();
    m_sync.setModified(false);
    m_sync.requestValue(HCV_CURRENT_PRESET);
    m_sync.resumeMonitor(0);
    // Called by hand although the status may be the same: the save can have filled or emptied a
    // slot, and this brings the menu texts and enabled entries in line with the new mask.
    onSyncStatusChanged(m_sync.getStatus());
    setPipelineModified(false);
    setDescriptionModified(false);
}

// Description, name, USB ids and default port names are written in one call. Only the description
// comes from the window; the rest is read from m_sync and passed back, so that it is kept.
void tolvane_editor::saveDeviceInfo()
{
    // The first index is the port direction, cast to PortDir, and the second the port number from
    // 0 to 15.
    QString defaults[2][16];
    for (int dir = 0; dir < 2; ++dir)
        for (uint8_t port = 0; port < 16; ++port)
            defaults[dir][port] = m_sync.getDefaultPortName(PortDir(dir), port);
    if (!m_sync.saveExtendedInfo(m_ui.edit->toPlainText(), m_sync.getTolvaneName(),
                                 m_sync.getTolvaneVidPid(), defaults))
        m_dialogs->showMessage(this, QMessageBox::Critical, QStringLiteral("Error!"),
                               QStringLiteral("Saving description failed!"));
}

void tolvane_editor::deviceLoad(quint8 slot)
{
    DeviceFlowScope flow(*this);
    if (slot == 255 && !pickPresetSlot(slot, false))
        return;
    // Asked before the hub or the document is touched, so a refusal leaves both as they were.
    // Reloading the current preset and loading another one are passed on as different cases.
    if (!handleStoreScenario(slot == m_sync.getCurrentPreset() ? STORE_RELOAD_CURRENT_PRESET
                                                               : STORE_LOAD_OTHER_PRESET))
        return;
    m_sync.pauseMonitor();
    const bool loaded = m_sync.loadDevice(slot);
    // The guard is up before download replaces the document and comes down after the modified
    // flags are reset. The steps between have no return, which would leave it set.
    m_updateGuard = true;
    if (loaded)
        download();
    else
        m_dialogs->showMessage(this, QMessageBox::Critical, QStringLiteral("Error!"),
                               QStringLiteral("Loading failed!"));
    m_sync.setProbedPipeId(0, 0);
    // Timestamps, probe history and listed events were gathered under the earlier preset, so they
    // are dropped before the monitor resumes and new events arrive.
    m_ui.eventMonitor->clearTimestampBaseTicks();
    clearStoredProbeHistory();
    m_probeFeed.eventModel().clear();
    m_sync.setModified(false);
    setPipelineModified(false);
    // Both values are asked for again because loading can change the current preset, and the
    // requests go out before the monitor resumes.
    m_sync.requestValue(HCV_CURRENT_PRESET);
    m_sync.requestValue(HCV_PRESET_CHANGE_CHANNEL);
    m_sync.resumeMonitor(0);
    setDescriptionModified(false);
    m_updateGuard = false;
    setWindowModified(false);
    onSyncStatusChanged(m_sync.getStatus());
    m_ui.pipelineView->clearSelection();
}

void tolvane_editor::manageMicrotunings()
{
    WindowMicrotuningsDialog dialog(this, m_sync, *m_dialogs);
    m_dialogs->exec(dialog);
    // Pipes name their microtuning slots: their texts follow the dialog's imports.
    if (m_pipeModel)
        emit m_pipeModel->layoutChanged();
}

void tolvane_editor::configureTheButton()
{
    // These values are read once before the dialog opens. They fill its fields and are what the
    // answers are compared with afterwards, so they must stay unchanged until the end.
    const uint32_t mode = m_sync.getButtonMode();
    const uint8_t mask = m_sync.getButtonMask();
    const std::vector<uint8_t> message = m_sync.getCustomButtonMessage();
    const uint8_t portAndChannel = m_sync.getPresetChangePortAndChannel();
    const uint8_t flags = m_sync.getFlags0();
    const QString name = m_sync.getTolvaneName();
    // Capability bit 2: the firmware takes USB ids of its own.
    const bool usbOverrides = m_sync.hasCapability(4);
    uint16_t vendor = HubSettings::DEFAULT_USB_VENDOR_ID;
    uint16_t product = HubSettings::DEFAULT_USB_PRODUCT_ID;
    if (usbOverrides) {
        // The vendor id is the upper half of the 32-bit value and the product id the lower:
        // 0x12345678 splits into 0x1234 and 0x5678. Without the capability the defaults set above
        // stay and go to the dialog.
        vendor = uint16_t(m_sync.getTolvaneVidPid() >> 16);
        product = uint16_t(m_sync.getTolvaneVidPid());
    }
    TheButtonConfigDialog dialog(
        this, HubComButtonMode(mode), mask, message, m_sync.getMaxButtonMessageSize(),
        portAndChannel, flags, name,
        QStringLiteral("Tolvane %1").arg(QString::fromLatin1(m_sync.getSerialNum().c_str())),
        vendor, product, usbOverrides);
    if (m_dialogs->exec(dialog) != QDialog::Accepted)
        return;

    // Only what changed goes to the hub.
    bool changed = false;
    if (dialog.getMode() != mode) {
        m_sync.setButtonMode(dialog.getMode());
        changed = true;
    }
    if (dialog.getMask() != mask) {
        m_sync.setButtonMask(dialog.getMask());
        changed = true;
    }
    const std::vector<uint8_t> newMessage = dialog.getCustomMessage();
    // Vectors compare by length and content, so an edit that ends in the same bytes sends nothing.
    if (newMessage != message) {
        m_sync.setCustomButtonMessage(newMessage);
        changed = true;
    }
    if (dialog.getPortAndChannel() != portAndChannel) {
        m_sync.setPresetChangePortAndChannel(dialog.getPortAndChannel());
        changed = true;
    }
    if (dialog.getFlags0() != flags) {
        m_sync.setFlags0(dialog.getFlags0());
        changed = true;
    }
    // Name and ids share one record with the description and the port names, so a change to any of
    // them rewrites it all.
    if (dialog.getName() != name || dialog.getVid() != vendor || dialog.getPid() != product) {
        QString defaults[2][16];
        for (int dir = 0; dir < 2; ++dir)
            for (uint8_t port = 0; port < 16; ++port)
                defaults[dir][port] = m_sync.getDefaultPortName(PortDir(dir), port);
        // The description is fetched from the hub, unlike in saveDeviceInfo, which takes it from
        // the edit pane. Renaming the hub therefore does not store description edits that have not
        // been saved yet.
        const QString description = m_sync.downloadDescription(m_sync.getLatestPresetId());
        // The ids are joined again in the order they were split: vendor 0x1234 and product 0x5678
        // become 0x12345678.
        m_sync.saveExtendedInfo(description, dialog.getName(),
                                uint32_t(dialog.getVid()) << 16 | dialog.getPid(), defaults);
        changed = true;
    }
    // The settings are saved once, after all the setters, and not at all if nothing differs. The
    // refresh then puts a new name into the status text.
    if (changed) {
        m_sync.saveSettings();
        onSyncStatusChanged(m_sync.getStatus());
    }
}

// Backup -----------------------------------------------------------------------

// The window's side of File -> Export/Import Everything (the flows are
// BackupFlows'): the menu entries, the backup file prompt, and the document
// after an import into the window's own hub.
void tolvane_editor::wireBackupActions()
{
    connect(m_ui.actionExportEverything, &QAction::triggered, this,
            [this] { m_backupFlows.exportAll(); });
    connect(m_ui.actionImportEverything, &QAction::triggered, this,
            [this] { m_backupFlows.importAll(); });
}

bool tolvane_editor::promptBackupFileName(bool save, QString& path)
{
    // Both directions use the same FILE_BACKUP type, and the caller gets the prompt's own answer.
    return m_fileDialogs.promptFileName(save, true, path, PresetFileDialogs::FILE_BACKUP, false);
}

void tolvane_editor::liveHubImported()
{
    // The document is fetched first and the flags are cleared after it, as in deviceLoad, so that
    // changes made by the download itself do not leave the window marked as modified.
    download();
    setPipelineModified(false);
    setDescriptionModified(false);
}
