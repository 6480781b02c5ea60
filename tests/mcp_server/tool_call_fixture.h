/*
 * Sends tool calls through the server's JSON-RPC handler while a fake editor stands behind it, and
 * reads back both ends: the lines written to the client and the HTTP requests the editor got.
 * call() builds a request, runs it on the shared session and then finds the answer by its id.
 * Tests that look at the editor's requests step by step clear them in between, since the helpers
 * search the whole record.
 */
#pragma once

#include "editor_fixture.h"

#include "mcp_server/json_rpc.h"
#include "tests/support/mcp/scripted_client.h"

#include <QJsonArray>

#include <memory>
#include <unistd.h>

// The editor fixture with the client's input as a pipe, so that a prompt's
// wait reads the answers the test wrote beforehand, and helpers for tool calls.
class ToolCallFixture : public EditorFixture, public ScriptedClient
{
protected:
    void SetUp() override
    {
        // The base comes first so that the pipe is put on the session as the base leaves it.
        EditorFixture::SetUp();
        session.input = clientInput();
    }

    void TearDown() override
    {
        clientEnds();
        EditorFixture::TearDown();
    }

    // initialize with or without the form elicitation capability.
    void initialize(bool withElicitation)
    {
        QJsonObject capabilities;
        // Presence of the key is the signal: an empty object announces elicitation, and without it
        // "capabilities" is sent as {}.
        if (withElicitation)
            capabilities.insert("elicitation", QJsonObject());
        send(compact(QJsonObject{{"jsonrpc", "2.0"},
                                 {"id", "init"},
                                 {"method", "initialize"},
                                 {"params", QJsonObject{{"protocolVersion", "2025-11-25"},
                                                        {"capabilities", capabilities}}}}));
    }

    static QByteArray toolCallLine(const QJsonValue& id, const QString& tool,
                                   const QJsonObject& arguments)
    {
        return compact(
            QJsonObject{{"jsonrpc", "2.0"},
                        {"id", id},
                        {"method", "tools/call"},
                        {"params", QJsonObject{{"name", tool}, {"arguments", arguments}}}});
    }

    // Runs one tool and returns its result (the answer's "result").
    QJsonObject call(const QString& tool, const QJsonObject& arguments = QJsonObject(),
                     const QJsonValue& id = 100)
    {
        // Going through text and back gives the handler values as the JSON parser yields them. The
        // answer is looked up right after, so the handler must have written it before it returns.
        handleJsonRpcRequest(QJsonDocument::fromJson(toolCallLine(id, tool, arguments)).object(),
                             session);
        return responseTo(id).value("result").toObject();
    }

    // The last answer written for this id.
    QJsonObject responseTo(const QJsonValue& id)
    {
        // The last match wins because call() reuses id 100 by default. Lines with a "method" are
        // the server's own requests, whose ids could coincide. Ids compare by type too, so 100
        // does not match "100"; no match gives an empty object.
        QJsonObject found;
        for (const QJsonObject& line : capturedMessages()) {
            if (line.value("id") == id && !line.contains("method"))
                found = line;
        }
        return found;
    }

    QList<QJsonObject> prompts()
    {
        QList<QJsonObject> out;
        for (const QJsonObject& line : capturedMessages()) {
            if (line.value("method") == QLatin1String("elicitation/create"))
                out.append(line);
        }
        return out;
    }

    // The editor requests other than the health checks, as "GET <target>" or "POST <path>".
    QStringList editorCalls()
    {
        QStringList out;
        for (const FakeEditor::Request& request : editor.requests()) {
            if (request.path != QLatin1String("/healthz"))
                out.append(request.method + ' ' + request.target);
        }
        return out;
    }

    QJsonObject lastBody(const QString& path)
    {
        // Stays empty both when nothing was sent to this path and when the last body was not a
        // JSON object.
        QJsonObject body;
        for (const FakeEditor::Request& request : editor.requests()) {
            if (request.path == path)
                body = QJsonDocument::fromJson(request.body).object();
        }
        return body;
    }

    static QByteArray compact(const QJsonObject& object)
    {
        return QJsonDocument(object).toJson(QJsonDocument::Compact);
    }
    // For failure messages.
    static std::string text(const QJsonObject& object) { return compact(object).toStdString(); }

    static QJsonObject hub(const QString& name, const QString& serial)
    {
        return QJsonObject{{"name", name},
                           {"serial", serial},
                           {"hardwareVersion", "1.0"},
                           {"firmwareVersion", "2.3.4"},
                           {"mode", "firmware"},
                           {"deviceType", "tolvane"}};
    }
};
