#pragma once

#include "mcp_shared/tolvane_mcp_current_editor.h"

#include <QJsonObject>
#include <QString>

#include <memory>

// The editor's real local API server on 127.0.0.1 for tests of tolvane-mcp,
// run on a thread of its own with a stand-in for the main window: the
// window's change journal, and a status object the test sets. It offers the
// part of FakeEditor's interface that needs no scripted route, fault or
// request log, so session tests written for the fake run against it too.
class RealEditor
{
public:
    RealEditor();
    ~RealEditor();
    RealEditor(const RealEditor&) = delete;
    RealEditor& operator=(const RealEditor&) = delete;

    // Starts the server: a new port, owner id and token, the discovery file.
    bool start();
    void stop();
    bool restart();

    TolvaneMcpCurrentEditor record() const;
    QString baseUrl() const;

    // The status object's members change and the five journal URIs are
    // marked, as the window's status refresh does.
    void changeStatus(const QJsonObject& members);
    // One document edit: the five URIs, then the status refresh's five.
    void markDocumentEdit();
    void markResourceChanged(const QString& uri);

    int sessionCount() const;
    // Waits until `count` long polls wait at the server; false on time-out.
    bool waitForWaitingPolls(int count, int timeoutMs) const;

private:
    class Host;
    std::unique_ptr<Host> m_host;
};
