#include "tests/support/editor/offscreen_editor_app.h"

#include "pipe_library/midi_pipe_impl.h"
#include "pipes/ValueKinds.h"

#include <QSettings>
#include <QStandardPaths>

OffscreenEditorApp::Environment::Environment()
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
}

OffscreenEditorApp::OffscreenEditorApp(int& argc, char** argv, const QString& applicationName)
    : m_app(argc, argv)
{
    QSettings::setDefaultFormat(QSettings::NativeFormat);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settings.path());
    m_app.setOrganizationName(QStringLiteral("Zubrik"));
    m_app.setApplicationName(applicationName);
    midilib::midilib_init();
    registerValueKinds();
}
