// The main window's telemetry: the store's start, the menu switch and the
// local API server's request reports.
#include "app/tolvane_editor.h"

#include "foundation/EditorApp.h"
#include "localapi/TolvaneLocalApiServer.h"
#include "online/EditorEventFactory.h"

#include <QAction>
#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QUuid>

// Opens the telemetry store under two ids, one kept in the settings across starts and one made
// anew for each call, and then decides what may be tracked. The menu switch changes the store and
// the local API server together, and the server's reports come back as signals that are tracked
// only while the store is both initialized and enabled.
void tolvane_editor::initTelemetry(bool enabled)
{
    auto settings = EditorApp::getSettings();
    // Missing and malformed text both parse to a null id, so a first start and a damaged setting
    // alike get a new id, which is stored at once.
    QUuid installation = QUuid::fromString(settings->value(QStringLiteral("guid")).toString());
    if (installation.isNull()) {
        installation = QUuid::createUuid();
        settings->setValue(QStringLiteral("guid"), installation.toString());
    }
    const QUuid run = QUuid::createUuid();
    const QString dataDir = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    QDir().mkpath(dataDir);
    const QString database = QDir(dataDir).absoluteFilePath(QStringLiteral("EditorTelemetry.db"));
    // The UTF-8 bytes are a temporary that lives until the end of this statement, so the path
    // pointer is good only during the call.
    m_telemetry.init(enabled, database.toUtf8().constData(), installation, run);
}

void tolvane_editor::onSendAnonymousTelemetryChanged()
{
    const bool checked = m_ui.actionSendAnonymousTelemetry->isChecked();
    if (checked == m_telemetry.isEnabled())
        return;
    // Tracked while the old value holds, so a switch-off is still sent.
    m_telemetry.track(EditorEventFactory::makeTelemetrySetEnabled(checked));
    // The server is switched off before the store and on only after it, so it is not left
    // reporting to a disabled store.
    if (!checked && m_localApi)
        m_localApi->setTelemetryEnabled(false);
    m_telemetry.setEnabled(checked);
    if (checked && m_localApi)
        m_localApi->setTelemetryEnabled(m_telemetry.isInitialized());
    writeTelemetrySettings();
}

// Called again after a late initTelemetry, it only updates the server's switch.
void tolvane_editor::connectLocalApiTelemetry()
{
    // This can run more than once; without UniqueConnection a second run would deliver, and track,
    // each request twice.
    connect(m_localApi, &TolvaneLocalApiServer::requestHandled, this,
            &tolvane_editor::onApiRequestHandled, Qt::UniqueConnection);
    connect(m_localApi, &TolvaneLocalApiServer::requestSummary, this,
            &tolvane_editor::onApiRequestSummary, Qt::UniqueConnection);
    m_localApi->setTelemetryEnabled(m_telemetry.isInitialized() && m_telemetry.isEnabled());
}

void tolvane_editor::onApiRequestHandled(const QString& method, const QString& endpoint, int status)
{
    if (m_telemetry.isInitialized() && m_telemetry.isEnabled())
        m_telemetry.track(EditorEventFactory::makeLocalApiRequest(method, endpoint, status));
}

void tolvane_editor::onApiRequestSummary(qint64 periodMs, const QList<QVariant>& rows)
{
    if (m_telemetry.isInitialized() && m_telemetry.isEnabled())
        m_telemetry.track(EditorEventFactory::makeLocalApiRequestSummary(periodMs, rows));
}
