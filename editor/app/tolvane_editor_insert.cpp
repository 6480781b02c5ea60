// The main window's side of inserting and appending presets: preset files
// dropped on the window or the grid go to DocumentInsertFlows, which reaches
// the window's menus and readers through IDocumentInsertHost.
#include "app/tolvane_editor.h"

#include "foundation/EditorApp.h"
#include "views/PipelineView.h"

#include <QAction>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>

QList<QAction*> tolvane_editor::previewZoomActions() const
{
    return {m_ui.action50,  m_ui.action75,  m_ui.action100, m_ui.action125,
            m_ui.action150, m_ui.action175, m_ui.action200};
}

QList<QAction*> tolvane_editor::previewNoteValueActions() const
{
    return {m_ui.actionNoteNumber, m_ui.actionMiddleC_C3, m_ui.actionMiddleC_C4,
            m_ui.actionMiddleC_C5};
}

void tolvane_editor::refreshShowTooltipsAction()
{
    m_ui.actionShowTooltips->setChecked(EditorApp::shouldShowPipeTooltips());
}

void tolvane_editor::updateDefaultDirFromFile(const QString& path)
{
    m_fileDialogs.updateDefaultDirFromFile(path);
}

void tolvane_editor::dragEnterEvent(QDragEnterEvent* event)
{
    QString path;
    if (!DocumentInsertFlows::tryGetSupportedDroppedFile(event->mimeData(), path)) {
        QMainWindow::dragEnterEvent(event);
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void tolvane_editor::dragMoveEvent(QDragMoveEvent* event)
{
    QString path;
    if (!DocumentInsertFlows::tryGetSupportedDroppedFile(event->mimeData(), path)) {
        QMainWindow::dragMoveEvent(event);
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void tolvane_editor::dropEvent(QDropEvent* event)
{
    QString path;
    if (!DocumentInsertFlows::tryGetSupportedDroppedFile(event->mimeData(), path)) {
        QMainWindow::dropEvent(event);
        return;
    }
    m_insertFlows.handleDroppedPresetFile(QModelIndex(), path, event->keyboardModifiers());
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

// The drop rule for preset files (DocumentInsertFlows::shouldInsertDroppedPreset)
// serves the grid's drop preview as it serves the drop itself.
void tolvane_editor::setUpGrid()
{
    m_ui.pipelineView->setInsertModifierRule(&DocumentInsertFlows::shouldInsertDroppedPreset);
}
