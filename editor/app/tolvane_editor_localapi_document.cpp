// The window's side of the local API's document routes, which run in
// LocalApiDocumentOperations with the window as their host.
#include "app/tolvane_editor.h"

#include "views/PipelineView.h"

QModelIndex tolvane_editor::localApiSelection() const
{
    return m_ui.pipelineView ? m_ui.pipelineView->getLastSelection() : QModelIndex();
}
