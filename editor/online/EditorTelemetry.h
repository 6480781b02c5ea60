#pragma once

#include "online/EditorEvent.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>

// The editor's usage telemetry. For now it keeps its switch and hands
// tracked events to an observer; storing and uploading come later.
class EditorTelemetry : public QObject
{
    Q_OBJECT
public:
    explicit EditorTelemetry(QObject* parent = nullptr);
    ~EditorTelemetry() override;

    void init(bool enabled, const std::string& databasePath, const QUuid& installationId,
              const QUuid& runId);
    bool isInitialized() const { return m_initialized; }
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    void track(const EditorEvent& event);

    // Sees every event handed over, whether or not it would be sent.
    static void setObserver(std::function<void(const EditorEvent&)> observer);

private:
    bool m_initialized = false;
    bool m_enabled = false;
};
