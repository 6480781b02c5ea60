#pragma once

#include <QObject>
#include <QPointer>

class EditorTelemetry;
class QAction;
class QWidget;
class TolvaneLocalApiServer;

// The editor's telemetry switch: the stored "sendAnonymousTelemetry" setting
// and its menu check mark, the store's start with the installation's id, and
// the local API server's request reports, tracked while telemetry is
// initialised and on.
class TelemetrySwitch : public QObject
{
    Q_OBJECT
public:
    explicit TelemetrySwitch(EditorTelemetry& telemetry, QObject* parent = nullptr);

    // Reads the setting and checks the menu switch without it firing; true
    // when telemetry is on.
    bool loadSetting(QAction& menuSwitch);
    void writeSetting();
    // Opens the store in the data folder; the installation's id is made once.
    void init(bool enabled);
    // The same from the event loop after `window`'s first paint, so that a
    // store another process keeps busy (up to the store's busy time-out)
    // does not hold the window back; events tracked until then are kept for
    // it, and the server's switch follows.
    void initAfterFirstPaint(QWidget& window, bool enabled);
    // The server's reports become events; called again after a late start,
    // it only updates the server's switch.
    void connectServer(TolvaneLocalApiServer* server);
    // The user's change of the menu switch.
    void switchChanged(bool checked);

private:
    void onRequestHandled(const QString& method, const QString& endpoint, int status);
    void onRequestSummary(qint64 periodMs, const QList<QVariant>& rows);
    bool tracking() const;

    EditorTelemetry& m_telemetry;
    QPointer<TolvaneLocalApiServer> m_server;
};
