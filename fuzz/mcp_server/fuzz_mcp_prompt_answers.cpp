// What a client sends while prompts wait: a connect without a target has
// asked the user to pick a hub, and the input is whatever comes next
// (answers with any id, shape or action, requests that ask again, the end).
// Every line written must be one JSON-RPC object, and every wait must end.
#include "mcp_server/json_rpc.h"
#include "mcp_server/mcp_server.h"
#include "tests/support/mcp/fake_editor.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <unistd.h>

namespace {

const char PROLOGUE[] =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{"elicitation":{}}}})"
    "\n"
    R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"tolvane_connect","arguments":{}}})"
    "\n";

void checkLine(const QByteArray& line)
{
    if (!line.endsWith('\n') || line.count('\n') != 1)
        std::abort();
    const QJsonDocument document = QJsonDocument::fromJson(line);
    if (!document.isObject()
        || document.object().value(QStringLiteral("jsonrpc")).toString() != QLatin1String("2.0"))
        std::abort();
}

// Two hubs whose preset differs from the document, so that a chosen hub
// leads to the replace prompt as well.
FakeEditor& editor()
{
    static QTemporaryDir stateDir;
    static FakeEditor* fake = [] {
        qputenv("TOLVANE_MCP_STATE_DIR", stateDir.path().toUtf8());
        auto* created = new FakeEditor;
        if (!created->start())
            std::abort();
        created->setHubs(QJsonArray{QJsonObject{{"name", "Studio"}, {"serial", "S1"}},
                                    QJsonObject{{"name", "Stage"}, {"serial", "S2"}}});
        return created;
    }();
    return *fake;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 60000)
        return 0; // with the prologue, what a pipe holds without a reader
    static const bool ready = [] {
        setMessageSink(checkLine);
        return true;
    }();
    (void)ready;
    editor().setConnectedHub(QString());
    editor().setHubPresetDiffers(true);

    int fds[2];
    if (::pipe(fds) != 0)
        return 0;
    const QByteArray input =
        QByteArray(PROLOGUE) + QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
    if (::write(fds[1], input.constData(), size_t(input.size())) != ssize_t(input.size()))
        std::abort();
    ::close(fds[1]);
    runMcpServer(fds[0], 4096);
    ::close(fds[0]);
    return 0;
}
