/*
 * Reads and handles messages one after another until the input ends, then stops the watcher while
 * the session and reader it may use still exist.
 */
#include "mcp_server/mcp_server.h"

#include "mcp_server/mcp_protocol.h"
#include "mcp_server/session_state.h"
#include "mcp_server/resource_subscriptions.h"

int runMcpServer(int inputFd, qsizetype maxLineBytes)
{
    SessionState session;
    LineReader reader(inputFd, maxLineBytes);
    session.input = &reader;
    QJsonObject message;
    while (readClientMessage(reader, message))
        handleJsonRpcRequest(message, session);
    shutDownResourceWatcher(session);
    return 0;
}
