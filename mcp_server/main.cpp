// tolvane-mcp: the Model Context Protocol server of Tolvane Editor on
// standard input and output. Standard output carries JSON-RPC lines only.
#include "mcp_server/mcp_server.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

void messageToStderr(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    const QByteArray line = qFormatLogMessage(type, context, text).toLocal8Bit();
    std::fprintf(stderr, "%s\n", line.constData());
    std::fflush(stderr);
    if (type == QtFatalMsg)
        std::abort();
}

} // namespace

int main(int argc, char** argv)
{
    qInstallMessageHandler(messageToStderr);
    std::signal(SIGPIPE, SIG_IGN); // a client gone away must not kill the shut-down
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Zubrik"));
    QCoreApplication::setApplicationName(QStringLiteral("Tolvane MCP Proxy"));
    return runMcpServer(STDIN_FILENO);
}
