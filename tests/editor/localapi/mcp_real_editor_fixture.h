#pragma once

// tolvane-mcp's tool dispatcher in process against the offscreen main
// window's real local API. A tool runs on another thread while the test's
// thread serves the window's hand-offs; the client's answers to prompts are
// written beforehand into the pipe that the prompts' waits read. A fake hub
// sits on the window's ports for the tests that connect.

#include "local_api_fixture.h"

#include "tests/support/device/fake_comm_api.h"
#include "tests/support/device/fake_hub.h"

#include "mcp_server/json_rpc.h"
#include "mcp_server/mcp_protocol.h"
#include "mcp_server/resource_subscriptions.h"
#include "mcp_server/session_state.h"

#include "tests/support/mcp/scripted_client.h"

#include <QAbstractButton>
#include <QDialog>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <utility>
#include <unistd.h>

// The window's boxes and dialogs, recorded by title and closed at once (the
// unsaved-changes prompt answers Discard): a tool call must never wait in one.
class RecordingDialogs : public EditorDialogs
{
public:
    void showMessage(QWidget*, QMessageBox::Icon, const QString& title, const QString&) override
    {
        record(title);
    }
    QAbstractButton* run(QMessageBox& box) override
    {
        record(box.windowTitle());
        for (QAbstractButton* button : box.buttons())
            if (button->text() == QLatin1String("&Discard"))
                return button;
        return nullptr;
    }
    void present(QDialog& dialog) override
    {
        record(dialog.windowTitle());
        dialog.reject();
    }
    void presentWindow(QWidget& window) override
    {
        record(window.windowTitle());
        window.close();
    }
    int exec(QDialog& dialog) override
    {
        record(dialog.windowTitle());
        return QDialog::Rejected;
    }
    QStringList titles()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return opened;
    }

private:
    void record(const QString& title)
    {
        std::lock_guard<std::mutex> lock(mutex);
        opened << title;
    }
    std::mutex mutex;
    QStringList opened;
};

class McpRealEditorFixture : public LocalApiFixture, public ScriptedClient
{
protected:
    void SetUp() override
    {
        LocalApiFixture::SetUp();
        setMessageSink([this](const QByteArray& line) {
            std::lock_guard<std::mutex> lock(linesMutex);
            lines.append(line);
            if (promptAction && line.contains("\"elicitation/create\"")
                && QJsonDocument::fromJson(line).object().value("id") == QJsonValue(promptActionId))
                QMetaObject::invokeMethod(qApp, std::exchange(promptAction, nullptr),
                                          Qt::QueuedConnection);
        });
        session.input = clientInput();
        window->hubConnection().setCommApi(api);
        auto recording = std::make_unique<RecordingDialogs>();
        dialogs = recording.get();
        window->setDialogs(std::move(recording));
    }
    void TearDown() override
    {
        // The watcher's last poll and its session's removal are answered
        // through this thread's hand-offs.
        auto stopped = std::async(std::launch::async, [this] { shutDownResourceWatcher(session); });
        EXPECT_TRUE(pumpUntilReady(stopped, 75000));
        setMessageSink(MessageSink());
        clientEnds();
        session.input = nullptr;
        window->session().disconnect();
        window->hubConnection().resetCommApi();
        LocalApiFixture::TearDown();
    }

    // Opens a preset written as JSON text: the window's document then
    // differs from the fake hub's.
    void openPreset(const char* json)
    {
        const QString path = stateDir.filePath(QStringLiteral("fixture.json"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(json);
        file.close();
        ASSERT_TRUE(window->openDocumentFromFile(path));
    }

    // Handles one request on another thread while this one serves the
    // window's hand-offs.
    void run(const QJsonObject& request)
    {
        auto done = std::async(std::launch::async,
                               [this, request] { handleJsonRpcRequest(request, session); });
        EXPECT_TRUE(pumpUntilReady(done, 75000));
    }
    // The last answer written for this id; empty when there is none.
    QJsonObject responseTo(const QJsonValue& id)
    {
        std::lock_guard<std::mutex> lock(linesMutex);
        QJsonObject found;
        for (const QByteArray& line : lines) {
            const QJsonObject message = QJsonDocument::fromJson(line).object();
            if (message.value("id") == id && !message.contains("method"))
                found = message;
        }
        return found;
    }
    // Sends one request; the answer with its id.
    QJsonObject send(const QJsonObject& request)
    {
        run(request);
        const QJsonObject answer = responseTo(request.value("id"));
        if (answer.isEmpty())
            ADD_FAILURE() << "no answer to " << compact(request).toStdString();
        return answer;
    }
    QJsonObject send(const QByteArray& line)
    {
        return send(QJsonDocument::fromJson(line).object());
    }
    // Runs a tool under this id; its result, empty when it was not answered.
    QJsonObject call(const QString& tool, const QJsonObject& arguments, const QJsonValue& id)
    {
        run(QJsonObject{{"jsonrpc", "2.0"},
                        {"id", id},
                        {"method", "tools/call"},
                        {"params", QJsonObject{{"name", tool}, {"arguments", arguments}}}});
        return responseTo(id).value("result").toObject();
    }
    // Runs a tool; its result.
    QJsonObject call(const QString& tool, const QJsonObject& arguments = QJsonObject())
    {
        return send(QJsonObject{{"jsonrpc", "2.0"},
                                {"id", ++nextId},
                                {"method", "tools/call"},
                                {"params", QJsonObject{{"name", tool}, {"arguments", arguments}}}})
            .value("result")
            .toObject();
    }
    static QJsonObject structured(const QJsonObject& result)
    {
        return result.value("structuredContent").toObject();
    }
    QJsonObject readResource(const QString& uri)
    {
        const QJsonArray contents =
            structured(call("tolvane_resources_read", QJsonObject{{"uri", uri}}))
                .value("contents")
                .toArray();
        EXPECT_EQ(contents.size(), 1);
        return QJsonDocument::fromJson(contents.at(0).toObject().value("text").toString().toUtf8())
            .object();
    }
    int revision() { return int(window->document()->version()); }

    // initialize with or without the form elicitation capability.
    void initialize(bool withElicitation)
    {
        QJsonObject capabilities;
        if (withElicitation)
            capabilities.insert("elicitation", QJsonObject());
        send(QJsonObject{{"jsonrpc", "2.0"},
                         {"id", "init"},
                         {"method", "initialize"},
                         {"params", QJsonObject{{"protocolVersion", "2025-11-25"},
                                                {"capabilities", capabilities}}}});
    }
    // Another client on the same input: prompt ids from 1, no offline
    // choice, no lines captured yet.
    void newClientSession()
    {
        session.stayOffline = false;
        session.nextRequestId = 1;
        std::lock_guard<std::mutex> lock(linesMutex);
        lines.clear();
    }
    // Runs on this thread once the prompt with this id is out, before the
    // client answers it (the action writes the answer).
    void onPrompt(int id, std::function<void()> action)
    {
        std::lock_guard<std::mutex> lock(linesMutex);
        promptActionId = id;
        promptAction = std::move(action);
    }
    QList<QJsonObject> prompts()
    {
        std::lock_guard<std::mutex> lock(linesMutex);
        QList<QJsonObject> out;
        for (const QByteArray& line : lines) {
            const QJsonObject message = QJsonDocument::fromJson(line).object();
            if (message.value("method") == QLatin1String("elicitation/create"))
                out.append(message);
        }
        return out;
    }

    static QByteArray compact(const QJsonObject& object)
    {
        return QJsonDocument(object).toJson(QJsonDocument::Compact);
    }
    static std::string text(const QJsonObject& object) { return compact(object).toStdString(); }

    FakeCommAPI api{IDeviceClock::system()};
    FakeHub hub{"TV-0000001"};
    SessionState session;
    RecordingDialogs* dialogs = nullptr; // owned by the window
    int nextId = 0;
    std::mutex linesMutex;
    QList<QByteArray> lines;
    std::function<void()> promptAction; // guarded by linesMutex
    int promptActionId = 0;
};
