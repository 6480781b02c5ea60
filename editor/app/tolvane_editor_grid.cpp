// The main window's wiring of the pipeline grid: the drop rule for preset
// files (DocumentInsertFlows::shouldInsertDroppedPreset) serves the grid's drop
// preview as it serves the drop itself.
#include "app/tolvane_editor.h"
#include "views/PipelineView.h"

void tolvane_editor::setUpGrid()
{
    m_ui.pipelineView->setInsertModifierRule(&DocumentInsertFlows::shouldInsertDroppedPreset);
}
