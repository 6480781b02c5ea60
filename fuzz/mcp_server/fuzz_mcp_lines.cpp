// Standard input of tolvane-mcp: framing, parsing and dispatch of any bytes.
// Every answer must be one line holding a JSON-RPC object.
#include "mcp_server/json_rpc.h"
#include "mcp_server/mcp_server.h"

#include <QJsonDocument>

#include <cstdint>
#include <cstdlib>
#include <unistd.h>

namespace {

void checkLine(const QByteArray& line)
{
    if (!line.endsWith('\n') || line.count('\n') != 1)
        std::abort();
    const QJsonDocument document = QJsonDocument::fromJson(line);
    if (!document.isObject()
        || document.object().value(QStringLiteral("jsonrpc")).toString() != QLatin1String("2.0"))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 60000)
        return 0; // what a pipe holds without a reader
    static const bool sinkSet = [] {
        setMessageSink(checkLine);
        return true;
    }();
    (void)sinkSet;

    int fds[2];
    if (::pipe(fds) != 0)
        return 0;
    if (size > 0 && ::write(fds[1], data, size) != ssize_t(size))
        std::abort();
    ::close(fds[1]);

    runMcpServer(fds[0], 4096);
    ::close(fds[0]);
    return 0;
}
