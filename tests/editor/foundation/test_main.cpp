// Runs the foundation tests inside the editor's application object.

#include "EditorApp.h"

#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    EditorApp app(argc, argv);
    // Settings of the tests go to a folder of their own.
    QTemporaryDir settings;
    QSettings::setDefaultFormat(QSettings::NativeFormat);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    app.setOrganizationName(QStringLiteral("Zubrik"));
    app.setApplicationName(QStringLiteral("tolvane-editor-tests"));
    return RUN_ALL_TESTS();
}
