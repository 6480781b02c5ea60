// The unsaved-changes prompt asked before the document or the hub's live
// preset is replaced or discarded, and the reaction to the hub switching
// presets on its own.
#include "app/tolvane_editor.h"

#include <QPushButton>

bool tolvane_editor::handleStoreScenario(StoreScenario scenario)
{
    bool hubQuestion = false;
    bool fileQuestion = false;
    describeStoreScenarioRequirements(scenario, m_sync.isFwConnected(), m_sync.isModified(),
                                      isWindowModified(), hubQuestion, fileQuestion);
    if (!fileQuestion && !hubQuestion)
        return true;
    const unsigned preset = unsigned(m_sync.getCurrentPreset()) + 1;

    QString text;
    if (scenario == STORE_DISCONNECT)
        text = QStringLiteral(
                   "Do you want to store the pipeline to the current preset (%1) on Tolvane?")
                   .arg(preset);
    else if (scenario == STORE_PRESET_CHANGED_ON_HUB)
        text = QStringLiteral("Preset got changed externally and there are unsaved changes in the "
                              "pipeline, do you want to save it?");
    else if (fileQuestion)
        text = QStringLiteral("Do you want to save the pipeline?");
    else
        text = QStringLiteral(
                   "Pipeline is not stored on current preset (%1), do you want to store it?")
                   .arg(preset);

    QMessageBox box(this);
    box.setWindowTitle(QStringLiteral("Unsaved Changes"));
    box.setText(text);
    QPushButton* hub = nullptr;
    QPushButton* file = nullptr;
    QPushButton* both = nullptr;
    if (hubQuestion)
        hub = box.addButton(QStringLiteral("&Save to Current Preset %1").arg(preset),
                            QMessageBox::ActionRole);
    if (fileQuestion)
        file = box.addButton(QStringLiteral("Save to &File"), QMessageBox::ActionRole);
    if (fileQuestion && hubQuestion)
        both = box.addButton(QStringLiteral("Save to &Both"), QMessageBox::ActionRole);
    QPushButton* discard = box.addButton(QStringLiteral("&Discard"), QMessageBox::ActionRole);
    // One role for all five keeps them in this order on every desktop.
    // Cancel is the escape button: Escape and the title bar's close button
    // answer as Cancel, so closing the box never discards unsaved work.
    QPushButton* cancel = box.addButton(QStringLiteral("&Cancel"), QMessageBox::ActionRole);
    box.setEscapeButton(cancel);
    box.setDefaultButton(hub ? hub : file);

    QAbstractButton* clicked = m_dialogs->run(box);
    if (!clicked || clicked == cancel)
        return false;
    if (clicked == discard)
        return true;
    if (clicked == hub) {
        deviceSave(m_sync.getCurrentPreset());
        return true;
    }
    if (clicked == file) {
        saveDocument();
        return !isWindowModified();
    }
    if (clicked == both) {
        saveDocument();
        if (isWindowModified())
            return false;
        deviceSave(m_sync.getCurrentPreset());
        return true;
    }
    return false;
}

void tolvane_editor::onCurrentPresetChanged(uint8_t)
{
    if (!handleStoreScenario(STORE_PRESET_CHANGED_ON_HUB))
        return;
    download();
    m_document->setDescription(m_hubDescription, false);
    m_descriptionModified = false;
    if (!m_updateGuard) {
        setWindowModified(m_pipelineModified);
        m_sync.setModified(m_pipelineModified);
    }
    m_sync.setModified(false);
    onSyncStatusChanged(m_sync.getStatus());
}
