#pragma once
#include "foundation/EditorApp.h"

#include <QString>
#include <QTemporaryDir>

// The editor's application object as the test, benchmark and host programs
// start it: on the offscreen platform, standard folders in test locations,
// settings in a folder of the run's own (removed with the object), the pipe
// implementation table filled and the value kinds registered.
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

    Environment m_environment;
    EditorApp m_app;
    QTemporaryDir m_settings;
};
