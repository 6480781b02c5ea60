// The main window's side of the properties pane's parameters: the previews
// under the table, and the mapping operations the Map column starts.

#include "app/tolvane_editor.h"

#include "pipes/properties/PipeModel.h"
#include "pipes/properties/PipePreviewFactory.h"

#include <QTreeView>

void tolvane_editor::setUpPropertiesParams()
{
    installPipePreviews();
    connect(m_pipeModel, &PipeModel::mappingStarted, this, &tolvane_editor::onMappingStarted);
    connect(m_pipeModel, &PipeModel::mappingFinished, this, &tolvane_editor::onMappingFinished);
}
