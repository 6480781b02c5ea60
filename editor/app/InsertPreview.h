#pragma once

// The window in which an incoming preset is looked at before it is merged.
// This stand-in shows the incoming preset's name and pipe count and offers
// the merge or Cancel; the full window (its own grid, properties and name
// merge) replaces it with the same members.

#include "device/session/Synchronization.h"
#include "online/TelemetryStats.h"

#include <QDialog>

class PipelineModel;
class QLabel;
class QPushButton;

class InsertPreview : public QDialog
{
    Q_OBJECT
public:
    InsertPreview(PipelineModel& previewed, uint16_t freePipes, uint16_t freeMappings,
                  bool deviceConnected, QWidget* parent);

    // Below 0 while the user decides; 1 merges, anything else does not.
    int result() const { return m_result; }
    const insert_preview_stats_t& stats() const { return m_stats; }
    void setMainButtonText(const QString& text);
    void disableInsert();
    QPushButton* mainButton() const { return m_main; }

    void done(int result) override;

public slots:
    void onSyncStatusChanged(TolvaneSync::Status status);
    void onDocumentVersionChanged(size_t version);
    void onDpiChanged(qreal dpi);

private:
    PipelineModel& m_previewed;
    uint16_t m_freePipes;
    QLabel* m_summary = nullptr;
    QPushButton* m_main = nullptr;
    int m_result = -1;
    bool m_insertDisabled = false;
    insert_preview_stats_t m_stats;
};
