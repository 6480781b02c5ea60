/*
 * Runs the stdio proxy with a single Client behind it: each message the proxy hands over goes to
 * the client's forward or cancel, and the proxy's result becomes the exit code. With `--version`
 * it prints the editor version and ends before any client exists.
 */
#include "assistant_proxy/oracle/oracle_program.h"

#include "assistant_proxy/oracle/oracle_client.h"
#include "assistant_proxy/run_proxy.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>

namespace tvoracle {

namespace {

// Standard output carries JSON-RPC lines only; Qt's messages go to stderr.
void messageToStderr(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    const QByteArray line = qFormatLogMessage(type, context, text).toLocal8Bit();
    std::fprintf(stderr, "%s\n", line.constData());
    std::fflush(stderr);
    if (type == QtFatalMsg)
        std::abort();
}

} // namespace

int runProgram(int argc, char** argv, const std::function<tvaccount::Config()>& config,
               Client::SecretsFactory secrets)
{
    // Installed before the application object, so that messages from its construction stay off
    // standard output too.
    qInstallMessageHandler(messageToStderr);
    QCoreApplication app(argc, argv);
    // Handled before config() is called and the client is made, so asking for the version opens no
    // account state.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            const QByteArray version = tvaccount::Config::current().editorVersion.toUtf8();
            std::fprintf(stdout, "%s\n", version.constData());
            std::fflush(stdout);
            return 0;
        }
    }
    Client client(config(), std::move(secrets));
    mcp_stdio_http::ProxyOptions options;
    options.cancel_on_shutdown = true;
    // Capturing by reference works because `client` is a local that outlives run_proxy.
    options.forward = [&client](const std::string& message,
                                const mcp_stdio_http::ForwardOptions& forward) {
        return client.forward(message, forward);
    };
    options.cancel = [&client](const std::string& message,
                               std::shared_ptr<mcp_stdio_http::Cancellation> cancellation) {
        client.cancel(message, cancellation);
    };
    return mcp_stdio_http::run_proxy(std::move(options));
}

} // namespace tvoracle
