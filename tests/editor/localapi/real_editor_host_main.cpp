// The real main window offscreen as a program, in place of the fake editor
// for tests written in other languages. It starts with AI tools on, its
// settings and standard folders in test locations and the MCP state folder
// of its environment, opens the preset file given as its argument, prints
// "ready <base URL>" and then carries out one command a line:
//   description     answers "done <the document's description>"
//   revision        answers "done <the document's revision>"
//   quit            ends the program
#include "app/EditorStartup.h"
#include "app/tolvane_editor.h"
#include "foundation/EditorApp.h"
#include "localapi/TolvaneLocalApiServer.h"
#include "pipe_library/midi_pipe_impl.h"
#include "pipes/ValueKinds.h"

#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    EditorApp app(argc, argv);
    QTemporaryDir settings;
    QSettings::setDefaultFormat(QSettings::NativeFormat);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    app.setOrganizationName(QStringLiteral("Zubrik"));
    app.setApplicationName(QStringLiteral("tolvane-editor-host-tests"));
    midilib::midilib_init();
    registerValueKinds();
    EditorApp::getSettings()->setValue(QStringLiteral("aiToolsEnabled"), true);
    initEditorResources();
    app.setProperty("editorUiTestMode", true);
    tolvane_editor::setConfigUtilityLocator([] { return QString(); });

    auto window = std::make_unique<tolvane_editor>();
    app.setEditorWnd(window.get());
    if (!window->localApiServer() || !window->localApiServer()->isRunning()) {
        std::fprintf(stderr, "editor host: the local API did not start\n");
        return 1;
    }
    if (argc > 1 && !window->openDocumentFromFile(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "editor host: cannot open %s\n", argv[1]);
        return 1;
    }
    std::printf("ready %s\n", window->localApiServer()->baseUrl().toUtf8().constData());
    std::fflush(stdout);

    // Standard input is read on a thread of its own; every command runs on
    // the window's thread, which keeps serving the local API meanwhile.
    std::thread reader([&] {
        std::string line;
        while (std::getline(std::cin, line) && line != "quit") {
            QString answer;
            QMetaObject::invokeMethod(
                window.get(),
                [&] {
                    if (line == "description")
                        answer = window->document()->getDescription();
                    else if (line == "revision")
                        answer = QString::number(window->document()->version());
                },
                Qt::BlockingQueuedConnection);
            std::printf("done %s\n", answer.toUtf8().constData());
            std::fflush(stdout);
        }
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    app.exec();
    reader.join();
    app.setEditorWnd(nullptr);
    window.reset();
    return 0;
}
