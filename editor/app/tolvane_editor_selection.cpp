// Around the selected pipe: the grid follows the selection (also after the
// document was reset) and the comment byte budget while a comment is edited.
#include "app/tolvane_editor.h"

#include "pipes/properties/PipeModel.h"

#include "views/PipelineView.h"

#include <QItemSelectionModel>
#include <QLabel>
#include <QLayout>
#include <QSizeGrip>
#include <QStatusBar>

bool tolvane_editor::selectPipeInGrid(const QModelIndex& index, pipe_id_t pipeId)
{
    PipelineView* view = m_ui.pipelineView;
    QItemSelectionModel* selection = view->selectionModel();
    if (!selection)
        return true;
    if (m_mappingIndex.isValid() && view->isSelected(m_mappingIndex))
        return false;
    // A comment row keeps the selection the user made.
    if (index.isValid() && index.data(PipelineModel::RowTypeRole).toInt() == 1)
        return true;
    const QModelIndex cell =
        pipeId != 0 && m_document ? m_document->getIndex(pipeId) : QModelIndex();
    if (cell.isValid()) {
        if (!view->isSelected(cell))
            view->selectSingle(cell);
    } else if (selection->hasSelection()) {
        selection->clearSelection();
    }
    return true;
}

void tolvane_editor::reselectAfterDocumentReset()
{
    if (!m_document)
        return;
    // A reset forgets the grid's selection without a word; the selected pipe,
    // where it still exists, is selected again at its new cell.
    const pipe_id_t pipeId = m_monitorPipeId;
    const QModelIndex cell = pipeId != 0 ? m_document->getIndex(pipeId) : QModelIndex();
    if (!cell.isValid()) {
        onSelectedPipeChanged(QModelIndex(), midilib::pipe_t{}, 0);
        return;
    }
    // The same id may now name another record: the pane reads it again.
    if (m_pipeModel && m_pipeModel->getPipeId() == pipeId)
        m_pipeModel->setModelData(pipeId, m_document, &m_liveInfo,
                                  m_document->getMappings().getMappableCount());
    m_ui.pipelineView->selectSingle(cell);
}

void tolvane_editor::wireSelectionFlows()
{
    connect(m_ui.pipelineView, &PipelineView::commentEditingStarted, this,
            &tolvane_editor::onCommentEditingStarted);
    connect(m_ui.pipelineView, &PipelineView::commentEdited, this,
            &tolvane_editor::onCommentEdited);
    connect(m_ui.pipelineView, &PipelineView::commentEditingEnded, this,
            &tolvane_editor::onCommentEditingEnded);
}

namespace {

// The status bar's widgets in its layout's order, nested layouts included.
void collectLayoutWidgets(const QLayout& layout, QList<QWidget*>& out)
{
    for (int i = 0; i < layout.count(); ++i) {
        QLayoutItem* item = layout.itemAt(i);
        if (item->widget())
            out << item->widget();
        else if (item->layout())
            collectLayoutWidgets(*item->layout(), out);
    }
}

} // namespace

void tolvane_editor::onCommentEditingStarted()
{
    m_commentLabel->setText(QString());
    m_ui.statusBar->removeWidget(m_commentLabel);
    // First among the permanent widgets: Qt counts the normal ones (the
    // account status) in the index, and they all come before the hub's
    // status, the only other permanent widget.
    QList<QWidget*> widgets;
    if (m_ui.statusBar->layout())
        collectLayoutWidgets(*m_ui.statusBar->layout(), widgets);
    int normal = 0;
    for (QWidget* widget : widgets) {
        if (widget == m_statusLabel)
            break;
        if (!qobject_cast<QSizeGrip*>(widget))
            ++normal;
    }
    m_ui.statusBar->insertPermanentWidget(normal, m_commentLabel, 0);
    m_commentLabel->show();
}

void tolvane_editor::onCommentEdited(size_t used, size_t limit)
{
    m_commentLabel->setText(QStringLiteral("%1 comment bytes remaining.")
                                .arg(qulonglong(limit > used ? limit - used : 0)));
}

void tolvane_editor::onCommentEditingEnded() { m_ui.statusBar->removeWidget(m_commentLabel); }
