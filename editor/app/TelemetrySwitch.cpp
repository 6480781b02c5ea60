/*
 * Keeps the stored setting, the telemetry object and the local API server's reporting in step. The
 * value from loadSetting is handed to init or initAfterFirstPaint, and later changes arrive
 * through switchChanged. Server reports become events only while tracking() holds, so connecting
 * the server before telemetry is initialised is allowed.
 */
#include "app/TelemetrySwitch.h"

#include "app/EditorStartup.h"
#include "app/SettingsReaders.h"
#include "foundation/EditorApp.h"
#include "localapi/TolvaneLocalApiServer.h"
#include "online/EditorEventFactory.h"
#include "online/EditorTelemetry.h"

#include <QAction>
#include <QDir>
#include <QSettings>
#include <QSignalBlocker>
#include <QStandardPaths>
#include <QUuid>

namespace {
const char* const kSettingKey = "sendAnonymousTelemetry";
}

TelemetrySwitch::TelemetrySwitch(EditorTelemetry& telemetry, QObject* parent)
    : QObject(parent), m_telemetry(telemetry)
{}

bool TelemetrySwitch::loadSetting(QAction& menuSwitch)
{
    const bool enabled = readBool(*EditorApp::getSettings(), QLatin1String(kSettingKey), true);
    // The telemetry object is set up only after this: the switch's change
    // handler would take the stored value for a change by the user.
    const QSignalBlocker loading(&menuSwitch);
    menuSwitch.setChecked(enabled);
    return enabled;
}

void TelemetrySwitch::writeSetting()
{
    EditorApp::getSettings()->setValue(QLatin1String(kSettingKey), m_telemetry.isEnabled());
}

void TelemetrySwitch::init(bool enabled)
{
    auto settings = EditorApp::getSettings();
    QUuid installation = QUuid::fromString(settings->value(QStringLiteral("guid")).toString());
    // A missing or malformed id parses as null; the new one is stored at once so that the next
    // start finds it.
    if (installation.isNull()) {
        installation = QUuid::createUuid();
        settings->setValue(QStringLiteral("guid"), installation.toString());
    }
    const QUuid run = QUuid::createUuid();
    const QString dataDir = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    // The folder has to exist before the database is opened in it.
    QDir().mkpath(dataDir);
    const QString database = QDir(dataDir).absoluteFilePath(QStringLiteral("EditorTelemetry.db"));
    m_telemetry.init(enabled, database.toUtf8().constData(), installation, run);
}

void TelemetrySwitch::initAfterFirstPaint(QWidget& window, bool enabled)
{
    // Set ahead of init so that switchChanged compares with the real value in the meantime.
    m_telemetry.setEnabled(enabled);
    m_telemetry.holdEventsUntilInit();
    runAfterFirstPaint(window, [this] {
        // Asks for the current state instead of using the earlier argument, since the user may
        // have flipped the switch before the first paint.
        init(m_telemetry.isEnabled());
        if (m_server)
            connectServer(m_server);
    });
}

void TelemetrySwitch::connectServer(TolvaneLocalApiServer* server)
{
    m_server = server;
    // The unique connections let this method run twice for one server without each request being
    // reported twice.
    connect(server, &TolvaneLocalApiServer::requestHandled, this,
            &TelemetrySwitch::onRequestHandled, Qt::UniqueConnection);
    connect(server, &TolvaneLocalApiServer::requestSummary, this,
            &TelemetrySwitch::onRequestSummary, Qt::UniqueConnection);
    server->setTelemetryEnabled(tracking());
}

void TelemetrySwitch::switchChanged(bool checked)
{
    // Setting the switch to the value already in force ends here, with no event and no write.
    if (checked == m_telemetry.isEnabled())
        return;
    // Tracked while the old value holds, so a switch-off is still sent.
    m_telemetry.track(EditorEventFactory::makeTelemetrySetEnabled(checked));
    // The server stops reporting before telemetry goes off, and below it starts only after
    // telemetry is on.
    if (!checked && m_server)
        m_server->setTelemetryEnabled(false);
    m_telemetry.setEnabled(checked);
    // Before init this passes false; connectServer turns the server on once the late start is
    // done.
    if (checked && m_server)
        m_server->setTelemetryEnabled(m_telemetry.isInitialized());
    writeSetting();
}

bool TelemetrySwitch::tracking() const
{
    return m_telemetry.isInitialized() && m_telemetry.isEnabled();
}

void TelemetrySwitch::onRequestHandled(const QString& method, const QString& endpoint, int status)
{
    if (tracking())
        m_telemetry.track(EditorEventFactory::makeLocalApiRequest(method, endpoint, status));
}

void TelemetrySwitch::onRequestSummary(qint64 periodMs, const QList<QVariant>& rows)
{
    if (tracking())
        m_telemetry.track(EditorEventFactory::makeLocalApiRequestSummary(periodMs, rows));
}
