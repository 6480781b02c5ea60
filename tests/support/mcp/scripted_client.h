#pragma once
// The client's side of an MCP session's input, as a pipe: the lines a test
// writes beforehand are what the server reads when it next waits for the
// client (a prompt's answer, a cancellation).

#include "mcp_server/json_rpc.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <memory>
#include <unistd.h>

class ScriptedClient
{
public:
    ScriptedClient()
    {
        EXPECT_EQ(::pipe(m_pipe), 0);
        m_reader = std::make_unique<LineReader>(m_pipe[0]);
    }
    ~ScriptedClient()
    {
        clientEnds();
        m_reader.reset();
        if (m_pipe[0] >= 0)
            ::close(m_pipe[0]);
    }
    ScriptedClient(const ScriptedClient&) = delete;
    ScriptedClient& operator=(const ScriptedClient&) = delete;

    // The reader for the session's input.
    LineReader* clientInput() { return m_reader.get(); }

    // One line the client will have sent when the server next reads.
    void clientSays(const QByteArray& line)
    {
        const QByteArray bytes = line + '\n';
        ASSERT_EQ(::write(m_pipe[1], bytes.constData(), size_t(bytes.size())), bytes.size());
    }
    // The client's answer to the prompt with this id.
    void clientAnswers(int id, const QJsonObject& result)
    {
        clientSays(QJsonDocument(QJsonObject{{"jsonrpc", "2.0"}, {"id", id}, {"result", result}})
                       .toJson(QJsonDocument::Compact));
    }
    void clientAccepts(int id, const QString& selection)
    {
        clientAnswers(id, QJsonObject{{"action", "accept"},
                                      {"content", QJsonObject{{"selection", selection}}}});
    }
    // The end of the client's input.
    void clientEnds()
    {
        if (m_pipe[1] >= 0)
            ::close(m_pipe[1]);
        m_pipe[1] = -1;
    }

private:
    int m_pipe[2] = {-1, -1};
    std::unique_ptr<LineReader> m_reader;
};
