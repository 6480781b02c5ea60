#include "mcp_server/mcp_server.h"

#include "mcp_server/mcp_protocol.h"
#include "mcp_server/session_state.h"
#include "mcp_server/resource_subscriptions.h"

int runMcpServer(int inputFd, qsizetype maxLineBytes)
{
    SessionState session;
    LineReader reader(inputFd, maxLineBytes);
    session.input = &reader;
    QByteArray line;
    bool tooLong = false;
    while (reader.readMessage(line, tooLong)) {
        QJsonObject message;
        QString error;
        if (tooLong || !parseJsonObject(line, message, error)) {
            writeErrorResponse(QJsonValue(QJsonValue::Null), JSONRPC_PARSE_ERROR,
                               QStringLiteral("Invalid JSON payload."));
            continue;
        }
        handleJsonRpcRequest(message, session);
    }
    shutDownResourceWatcher(session);
    return 0;
}
