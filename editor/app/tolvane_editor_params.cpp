// The main window's side of the properties pane's parameters: the previews
// under the table, and the mapping operations the Map column starts.

#include "app/tolvane_editor.h"

#include "pipes/properties/PipeModel.h"
#include "pipes/properties/PipePreviewFactory.h"

#include <QTreeView>

void tolvane_editor::setUpPropertiesParams()
{
    installPipePreviews();
    // Learn, add and edit need the window (a learned event, the mapping
    // dialog); an unmap is finished by the model itself.
    connect(m_pipeModel, &PipeModel::mappingStarted, this,
            [this](pipe_id_t pipeId, const QModelIndex& index, MappingOp op) {
                if (op != MAPPING_OP_UNMAP)
                    handleMappingStarted(*m_pipeModel, pipeId, m_ui.properties, index, op);
            });
}
