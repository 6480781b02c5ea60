// The real main window offscreen as a program, in place of the fake editor
// for tests written in other languages. It starts with AI tools on, its
// settings and standard folders in test locations and the MCP state folder
// of its environment, opens the preset file given as its argument, prints
// "ready <base URL>" and then carries out one command a line:
//   description     answers "done <the document's description>"
//   revision        answers "done <the document's revision>"
//   quit            ends the program
#include "tests/support/editor/editor_host.h"
#include "tests/support/editor/offscreen_editor_app.h"

#include "app/tolvane_editor.h"

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

int main(int argc, char** argv)
{
    OffscreenEditorApp offscreen(argc, argv, QStringLiteral("tolvane-editor-host-tests"));
    EditorApp& app = offscreen.app();
    prepareEditorHost(app);

    auto window = std::make_unique<tolvane_editor>();
    app.setEditorWnd(window.get());
    if (argc > 1 && !window->openDocumentFromFile(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "editor host: cannot open %s\n", argv[1]);
        return 1;
    }
    if (!announceEditorHost(*window, "editor host"))
        return 1;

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
