// GoogleTest main of the editor's tests: the editor's application object on
// the offscreen platform, the pipe implementation table filled, the value
// kinds registered, and settings in a folder of the run's own.

#include "foundation/EditorApp.h"
#include "pipe_library/midi_pipe_impl.h"
#include "pipes/ValueKinds.h"

#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    EditorApp app(argc, argv);
    QTemporaryDir settings;
    QSettings::setDefaultFormat(QSettings::NativeFormat);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    app.setOrganizationName(QStringLiteral("Zubrik"));
    app.setApplicationName(QStringLiteral("tolvane-editor-tests"));
    midilib::midilib_init();
    registerValueKinds();
    return RUN_ALL_TESTS();
}
