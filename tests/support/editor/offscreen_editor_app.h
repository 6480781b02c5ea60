#pragma once
#include "foundation/EditorApp.h"

#include <QString>
#include <QTemporaryDir>

// The editor's application object as the test, benchmark and host programs
// start it: on the offscreen platform, standard folders in test locations,
// settings in a folder of the run's own (removed with the object, after the
// application object), the pipe implementation table filled and the value
// kinds registered.
class OffscreenEditorApp
{
public:
    OffscreenEditorApp(int& argc, char** argv, const QString& applicationName);

    EditorApp& app() { return m_app; }

private:
    // Set before the application object exists: it reads the platform once.
    struct Environment
    {
        Environment();
    };

    // A child of a test program (a death test run again, which ends without
    // destructors) makes its folder inside its parent's, which the parent
    // removes.
    static QString settingsTemplate(const QString& applicationName);

    Environment m_environment;
    // Before the application object: what it writes as it ends lands in the
    // folder before the folder goes.
    QTemporaryDir m_settings;
    EditorApp m_app;
};
