#include "views/PipelineView.h"

#include "views/IPipelineUIActions.h"

#include <QDrag>

PipelineView::PipelineView(QWidget *parent)
    : QTableView(parent)
{
}

void PipelineView::dropped(QDrag *drag, Qt::KeyboardModifiers modifiers, bool overView)
{
    if (m_uiActions && drag)
        m_uiActions->dropped(drag->mimeData(), modifiers, overView);
}
