// The properties pane's parameters as the window wires them: the previews
// under the table, and a mapping started in the Map column (MIDI learn from
// the window's session, or the mapping dialog).
#include "app/tolvane_editor.h"

#include "app/HelpPages.h"
#include "dialogs/MappingDialog.h"
#include "dialogs/MidiLearn.h"
#include "pipes/properties/PipeModel.h"
#include "pipes/properties/PipePreviewFactory.h"

#include <QDockWidget>
#include <QTreeView>

void tolvane_editor::onMappingStarted(pipe_id_t pipeId, const QModelIndex& index, MappingOp op)
{
    if (pipeId != 0 && m_document)
        m_mappingIndex = m_document->getIndex(pipeId);
    // Learn, add and edit need the window (a learned event, the mapping
    // dialog); an unmap is finished by the model itself.
    if (op != MAPPING_OP_UNMAP)
        handleMappingStarted(*m_pipeModel, pipeId, m_ui.properties, index, op);
}

void tolvane_editor::onMappingFinished() { m_mappingIndex = QPersistentModelIndex(); }

void tolvane_editor::onLatestMapping(uint8_t number, midilib::ParamMapping mapping)
{
    m_latestMapping.mapping = mapping;
    m_latestMapping.number = number;
}

void tolvane_editor::handleMappingStarted(PipeModel& model, uint8_t, QWidget* parent,
                                          const QModelIndex& index, MappingOp op)
{
    using midilib::MidiMappings;
    setHelpPath(HelpPages::getHelpPath(HelpPages::HELP_MIDI_MAPPINGS));
    if (op == MAPPING_OP_LEARN) {
        midilib::midi_event_t event;
        if (MidiLearn::learnFrom(m_sync, parent, event))
            model.finishMapping(op, &event, nullptr);
        else
            model.stopMapping();
        return;
    }
    if (op != MAPPING_OP_ADD && op != MAPPING_OP_EDIT)
        return;
    MidiMappings::param_info_t info = m_latestMapping;
    if (op == MAPPING_OP_EDIT) {
        const QVariant edited = index.data(PipeModel::MappingInfoRole);
        if (!edited.canConvert<MidiMappings::param_info_t>())
            return;
        info = edited.value<MidiMappings::param_info_t>();
    } else {
        info.index = 0;
    }
    MappingDialog dialog(m_ui.propertiesDockWidget->widget(), info, m_liveInfo, model);
    dialog.setModal(true);
    const bool accepted = dialog.exec() == QDialog::Accepted;
    // What was entered is remembered also when cancelled: the next new
    // mapping starts from it.
    m_latestMapping = dialog.editedInfo();
    if (accepted) {
        const MidiMappings::param_info_t result = dialog.info();
        model.finishMapping(op, nullptr, &result);
    } else {
        model.stopMapping();
    }
}

void tolvane_editor::setUpPropertiesParams()
{
    installPipePreviews();
    connect(m_pipeModel, &PipeModel::mappingStarted, this, &tolvane_editor::onMappingStarted);
    connect(m_pipeModel, &PipeModel::mappingFinished, this, &tolvane_editor::onMappingFinished);
}
