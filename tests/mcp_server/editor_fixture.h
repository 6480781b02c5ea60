/*
 * Gives each test a running FakeEditor, a state folder of its own and a session whose output is
 * recorded line by line. send() runs a message through the handler and then looks for the reply
 * among the recorded lines, which the other helpers count, filter or join. The helpers lock
 * linesMutex themselves, so a caller must not already hold it.
 */
#pragma once

#include "mcp_server/json_rpc.h"
#include "mcp_server/mcp_protocol.h"
#include "mcp_server/resource_subscriptions.h"
#include "mcp_server/session_state.h"
#include "tests/support/mcp/fake_editor.h"

#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

// A fake editor in a temporary MCP state folder, and the server's session
// with its output lines captured (from every thread).
class EditorFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(stateDir.isValid());
        // Set before the editor starts, so that its files land in the temporary folder. The
        // variable is process-wide, hence the unset in TearDown.
        qputenv("TOLVANE_MCP_STATE_DIR", stateDir.path().toUtf8());
        setMessageSink([this](const QByteArray& line) {
            std::lock_guard<std::mutex> lock(linesMutex);
            lines.append(line);
            linesChanged.notify_all();
        });
        ASSERT_TRUE(editor.start());
    }

    void TearDown() override
    {
        // The watcher goes first, while editor and sink still exist. The sink captures this, so it
        // must be replaced before the fixture is destroyed.
        shutDownResourceWatcher(session);
        editor.stop(true);
        setMessageSink(MessageSink());
        qunsetenv("TOLVANE_MCP_STATE_DIR");
    }

    // Sends one request and returns its answer (the line with its id).
    QJsonObject send(const QByteArray& message)
    {
        const QJsonObject request = QJsonDocument::fromJson(message).object();
        handleJsonRpcRequest(request, session);
        for (const QJsonObject& line : capturedMessages()) {
            if (line.value(QStringLiteral("id")) == request.value(QStringLiteral("id"))
                && !line.contains("method"))
                answer = line;
        }
        return answer;
    }

    // Returns a parsed copy, so callers can walk it unlocked while other threads append.
    QList<QJsonObject> capturedMessages()
    {
        std::lock_guard<std::mutex> lock(linesMutex);
        QList<QJsonObject> out;
        for (const QByteArray& line : lines)
            out.append(QJsonDocument::fromJson(line).object());
        return out;
    }

    // The URIs of the notifications/resources/updated lines so far, in order.
    QStringList updatedUris()
    {
        QStringList uris;
        for (const QJsonObject& line : capturedMessages()) {
            if (line.value(QStringLiteral("method"))
                == QLatin1String("notifications/resources/updated"))
                uris.append(line.value(QStringLiteral("params"))
                                .toObject()
                                .value(QStringLiteral("uri"))
                                .toString());
        }
        return uris;
    }

    // The count covers the whole test, not just new updates: after two, waiting for the next one
    // takes 3. The deadline is fixed once, so unrelated lines don't extend it.
    bool waitForUpdates(int count, int timeoutMs)
    {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (updatedUris().size() < count) {
            std::unique_lock<std::mutex> lock(linesMutex);
            if (linesChanged.wait_until(lock, deadline) == std::cv_status::timeout)
                return false;
        }
        return true;
    }

    QByteArray allOutput()
    {
        std::lock_guard<std::mutex> lock(linesMutex);
        QByteArray out;
        for (const QByteArray& line : lines)
            out += line;
        return out;
    }

    // Members are destroyed in reverse order, so the folder outlives the editor and session.
    QTemporaryDir stateDir;
    FakeEditor editor;
    SessionState session;
    QJsonObject answer;

    std::mutex linesMutex;
    std::condition_variable linesChanged;
    QList<QByteArray> lines;
};
