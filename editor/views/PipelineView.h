#pragma once

#include <QTableView>

class IPipelineUIActions;
class QDrag;

// The pipeline grid view.
class PipelineView : public QTableView
{
    Q_OBJECT
public:
    explicit PipelineView(QWidget *parent = nullptr);

    void setPipelineUIActions(IPipelineUIActions *actions) { m_uiActions = actions; }
    IPipelineUIActions *pipelineUIActions() const { return m_uiActions; }

    // A drag ended without a drop target; overView tells whether the cursor
    // was over this view.
    virtual void dropped(QDrag *drag, Qt::KeyboardModifiers modifiers, bool overView);

private:
    IPipelineUIActions *m_uiActions = nullptr;
};
