// The fake editor as a program. It starts in the MCP state folder of its
// environment, prints "ready <base URL>" and then carries out one command a
// line, answering "done" after each:
//   status <JSON object>   the status members change (journal marked)
//   edit                   one document edit (journal marked)
//   hubs <JSON array>      the hubs a scan finds (device objects)
//   differs 0|1            whether a hub's preset differs from the document
//   restart | expire | gone | quit
#include "tests/support/mcp/fake_editor.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    FakeEditor editor;
    if (!editor.start()) {
        std::fprintf(stderr, "fake editor: cannot start\n");
        return 1;
    }
    std::printf("ready %s\n", editor.baseUrl().toUtf8().constData());
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
        const QByteArray text = QByteArray::fromStdString(line).trimmed();
        if (text.startsWith("status "))
            editor.changeStatus(QJsonDocument::fromJson(text.mid(7)).object());
        else if (text.startsWith("hubs "))
            editor.setHubs(QJsonDocument::fromJson(text.mid(5)).array());
        else if (text.startsWith("differs "))
            editor.setHubPresetDiffers(text.mid(8) == "1");
        else if (text == "edit")
            editor.markDocumentEdit();
        else if (text == "restart")
            editor.restart();
        else if (text == "expire")
            editor.expireSessions();
        else if (text == "gone")
            editor.stop(false);
        else if (text == "quit")
            break;
        std::printf("done\n");
        std::fflush(stdout);
    }
    editor.stop(true);
    return 0;
}
