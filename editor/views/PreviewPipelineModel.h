#pragma once

#include <QIdentityProxyModel>

class PipelineModel;

// The insert preview's grid model over the incoming document. It marks
// virtual-port Input and Output pipes whose port the main preset already
// uses (they would share that port once merged) and offers values for
// editing only where the incoming document allows edits.
class PreviewPipelineModel : public QIdentityProxyModel
{
    Q_OBJECT
public:
    // The main preset's port use is taken once, here: the main document
    // cannot change while the window-modal preview is open.
    PreviewPipelineModel(PipelineModel& previewed, const PipelineModel& main);

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

signals:
    void pipeChanged(const QModelIndex& index);
    void pipeSelectionChanged(const QModelIndex& index);

public slots:
    void onPipeChanged(const QModelIndex& sourceIndex);
    void onPipeSelectionChanged(const QModelIndex& sourceIndex);

private:
    PipelineModel& m_previewed;
    bool m_mainPortUsed[16] = {};
};
