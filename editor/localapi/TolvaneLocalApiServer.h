#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

// The editor's local API server. For now it only keeps its running state;
// listening and the discovery file come with the local API itself.
class TolvaneLocalApiServer : public QObject
{
    Q_OBJECT
public:
    explicit TolvaneLocalApiServer(QObject* window);
    ~TolvaneLocalApiServer() override;

    void start();
    void stop();
    bool isRunning() const { return m_running; }
    void setTelemetryEnabled(bool enabled) { m_telemetryEnabled = enabled; }
    bool isTelemetryEnabled() const { return m_telemetryEnabled; }

signals:
    void requestHandled(const QString& method, const QString& path, int status);
    void requestSummary(qint64 periodMs, QList<QVariant> rows);

private:
    bool m_running = false;
    bool m_telemetryEnabled = false;
};
