// Which menu entries are enabled: by the session's status and the document's
// content, so that no entry or shortcut can be chosen that does nothing.
#include "app/tolvane_editor.h"

#include "views/PipelineView.h"

#include <QAction>
#include <QMenu>

namespace {

// The test is a range, so it rests on the order of the enum's values: a status declared between
// STATUS_CONNECTED and STATUS_IN_SYNC counts as linked, while STATUS_BOOTLOADER must stay outside
// it.
bool isLinked(TolvaneSync::Status status)
{
    return status >= TolvaneSync::STATUS_CONNECTED && status <= TolvaneSync::STATUS_IN_SYNC;
}

} // namespace

void tolvane_editor::setEntryEnabled(QAction* action, bool byState) { action->setEnabled(byState); }

// Besides the status passed in, this reads the preset mask and count from m_sync, so it has to run
// again when those change, even if the status does not. onSyncStatusChanged does this with the
// current status after a save or load.
void tolvane_editor::updateDeviceActionStates(TolvaneSync::Status status)
{
    // A status above the bootloader's changes none of these.
    if (status > TolvaneSync::STATUS_BOOTLOADER)
        return;
    const bool linked = isLinked(status);
    const bool bootloader = status == TolvaneSync::STATUS_BOOTLOADER;
    for (QAction* action : {m_ui.actionDownload, m_ui.actionUpload, m_ui.actionManageMicrotunings,
                            m_ui.actionImportEverything, m_ui.actionExportEverything,
                            m_ui.actionEditDefaultPortNames, m_ui.actionDeviceImportPortNames,
                            m_ui.actionTheButton, m_ui.actionDeviceStore, m_ui.actionDeviceLoad})
        setEntryEnabled(action, linked);
    // Store and Load are shown while a hub runs its firmware, not in its
    // update mode.
    m_ui.actionDeviceStore->setVisible(linked);
    m_ui.actionDeviceLoad->setVisible(linked);
    setEntryEnabled(m_ui.actionFlashFirmware, linked || bootloader);
    m_ui.pipelineView->setEnabled(!bootloader);
    for (QMenu* menu : {m_ui.menu_Store, m_ui.menu_Load, m_ui.menuAppendFromPreset})
        menu->menuAction()->setEnabled(linked);

    const uint32_t used = m_sync.getUsedPresetsMask();
    const unsigned presetCount = m_sync.getMaxPresets();
    const bool inSession =
        status == TolvaneSync::STATUS_SYNCING || status == TolvaneSync::STATUS_IN_SYNC;
    for (unsigned i = 0; i < 8; ++i) {
        // Bit i of the mask stands for slot i. In session with used = 0b101 and four presets,
        // Preset 1 and Preset 3 can be appended. Store and Load below ignore the mask and go by
        // the count alone, since an empty slot can be stored to; their menus are already disabled
        // while no hub is linked.
        setEntryEnabled(m_ui.actionAppendFromPreset[i],
                        inSession && (used >> i & 1u) && i < presetCount);
        setEntryEnabled(m_ui.actionStorePreset[i], i < presetCount);
        setEntryEnabled(m_ui.actionLoadPreset[i], i < presetCount);
    }
    for (QAction* current : {m_ui.actionAppendFromCurrentPreset, m_ui.actionStoreCurrentPreset,
                             m_ui.actionLoadCurrentPreset, m_ui.actionConnect})
        setEntryEnabled(current, true);
}

// Without a document all three entries are disabled, and the && keeps the null pointer from being
// followed.
void tolvane_editor::updateDocumentActionStates()
{
    const bool hasDocument = m_document != nullptr;
    setEntryEnabled(m_ui.actionClearAllMappings,
                    hasDocument && !m_document->getMappings().isEmpty());
    setEntryEnabled(m_ui.actionDeleteAllComments,
                    hasDocument && m_document->getAnnotationCount() != 0);
    setEntryEnabled(m_ui.actionAppendFromFile,
                    hasDocument && m_document->isActionAllowed(8, true, QModelIndex()));
}

void tolvane_editor::clearAllMappings()
{
    // A call without a document does nothing.
    if (m_document)
        m_document->clearAllMappings();
}
