// The main window's wiring of the pipeline grid: the drop rule for preset
// files, shared by the grid's drop preview and the drop itself.
#include "app/tolvane_editor_grid.h"

#include "app/tolvane_editor.h"
#include "views/PipelineView.h"

#include <QGuiApplication>

namespace {

bool asksForInsert(Qt::KeyboardModifiers modifiers)
{
    if (modifiers & Qt::MetaModifier)
        return true;
#ifdef Q_OS_LINUX
    if ((modifiers & Qt::ControlModifier) && (modifiers & Qt::AltModifier))
        return true;
#endif
    return false;
}

} // namespace

bool shouldInsertDroppedPreset(Qt::KeyboardModifiers modifiers)
{
    return asksForInsert(modifiers) || asksForInsert(QGuiApplication::queryKeyboardModifiers());
}

void tolvane_editor::setUpGrid()
{
    m_ui.pipelineView->setInsertModifierRule(&shouldInsertDroppedPreset);
}
