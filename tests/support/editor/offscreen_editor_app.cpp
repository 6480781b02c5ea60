/*
 * Starts the application in an order set by the class's member declarations: environment, settings
 * folder, application object. The constructor body then directs settings to that folder and fills
 * the library tables.
 */
#include "tests/support/editor/offscreen_editor_app.h"

#include "pipe_library/midi_pipe_impl.h"
#include "pipes/ValueKinds.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

namespace {
// The settings folder of the test program that started this one.
const char kParentSettingsVariable[] = "TV_TEST_PARENT_SETTINGS";
} // namespace

OffscreenEditorApp::Environment::Environment()
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
}

OffscreenEditorApp::OffscreenEditorApp(int& argc, char** argv, const QString& applicationName)
    : m_settings(settingsTemplate(applicationName))
    , m_app(argc, argv)
{
    // Set after settingsTemplate has read the value inherited from a parent, so it now names this
    // run's folder for child processes.
    qputenv(kParentSettingsVariable, QFile::encodeName(m_settings.path()));
    QSettings::setDefaultFormat(QSettings::NativeFormat);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settings.path());
    m_app.setOrganizationName(QStringLiteral("Zubrik"));
    m_app.setApplicationName(applicationName);
    midilib::midilib_init();
    registerValueKinds();
}

QString OffscreenEditorApp::settingsTemplate(const QString& applicationName)
{
    const QString parent = qEnvironmentVariable(kParentSettingsVariable);
    // Falls back to the system's temporary folder when no parent is named or its folder is gone.
    const QDir folder(!parent.isEmpty() && QDir(parent).exists() ? parent : QDir::tempPath());
    // QTemporaryDir replaces the six X's with random characters, keeping parallel runs apart.
    return folder.filePath(applicationName + QStringLiteral("-XXXXXX"));
}
