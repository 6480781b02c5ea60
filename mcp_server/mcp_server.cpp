#include "mcp_server/mcp_server.h"

#include "mcp_server/mcp_protocol.h"
#include "mcp_server/session_state.h"

namespace {

void shutDown(SessionState &session)
{
    std::thread watcher;
    {
        std::lock_guard<std::mutex> lock(session.mutex);
        session.stopRequested = true;
        session.watcherSessionId.clear();
        session.watcherSyncedUris.clear();
        session.watcherLatestSeq = 0;
        watcher = std::move(session.watcherThread);
    }
    session.condition.notify_all();
    if (watcher.joinable())
        watcher.join();
}

} // namespace

int runMcpServer(int inputFd, qsizetype maxLineBytes)
{
    SessionState session;
    LineReader reader(inputFd, maxLineBytes);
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
    shutDown(session);
    return 0;
}
