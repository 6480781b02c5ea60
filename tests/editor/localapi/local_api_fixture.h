#pragma once

// An offscreen main window whose local API serves 127.0.0.1, with its
// discovery file in a temporary MCP state folder, and an HTTP client that
// runs on a thread of its own while this thread keeps serving hand-offs.

#include "app/EditorStartup.h"
#include "app/tolvane_editor.h"
#include "foundation/EditorApp.h"
#include "localapi/TolvaneLocalApiServer.h"
#include "mcp_shared/tolvane_mcp_current_editor.h"

#include <httplib.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>

// One answer as the client saw it; status -1 when the request failed.
struct LocalApiAnswer
{
    int status = -1;
    std::string body;
    httplib::Headers headers;

    QJsonObject json() const
    {
        return QJsonDocument::fromJson(QByteArray::fromStdString(body)).object();
    }
    std::string header(const char* name) const
    {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

using ClientCall = std::function<httplib::Result(httplib::Client&)>;

// Runs `call` against `baseUrl` on another thread; this thread processes
// its events meanwhile, as the window's thread does.
inline std::future<LocalApiAnswer> sendAsync(const std::string& baseUrl, ClientCall call)
{
    return std::async(std::launch::async, [baseUrl, call] {
        httplib::Client client(baseUrl);
        client.set_connection_timeout(2);
        client.set_read_timeout(70);
        LocalApiAnswer answer;
        if (httplib::Result result = call(client)) {
            answer.status = result->status;
            answer.body = result->body;
            answer.headers = result->headers;
        }
        return answer;
    });
}

template <class T> bool pumpUntilReady(std::future<T>& future, int timeoutMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (future.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (timer.elapsed() > timeoutMs)
            return false;
    }
    return true;
}

inline bool pumpUntil(const std::function<bool()>& condition, int timeoutMs = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (timer.elapsed() > timeoutMs)
            return false;
    }
    return true;
}

class LocalApiFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(stateDir.isValid());
        qputenv("TOLVANE_MCP_STATE_DIR", stateDir.path().toUtf8());
        auto settings = EditorApp::getSettings();
        settings->clear();
        settings->setValue(QStringLiteral("aiToolsEnabled"), true);
        initEditorResources();
        qApp->setProperty("editorUiTestMode", true);
        tolvane_editor::setConfigUtilityLocator([] { return QString(); });
        window = std::make_unique<tolvane_editor>();
        static_cast<EditorApp*>(qApp)->setEditorWnd(window.get());
        ASSERT_TRUE(server().isRunning());
    }

    void TearDown() override
    {
        static_cast<EditorApp*>(qApp)->setEditorWnd(nullptr);
        window.reset();
        tolvane_editor::setConfigUtilityLocator(nullptr);
        EditorApp::getSettings()->clear();
        qunsetenv("TOLVANE_MCP_STATE_DIR");
    }

    TolvaneLocalApiServer& server() { return *window->localApiServer(); }
    std::string base() { return server().baseUrl().toStdString(); }
    httplib::Headers auth() { return {{"X-Tolvane-Auth", server().authToken().toStdString()}}; }

    LocalApiAnswer send(ClientCall call)
    {
        auto future = sendAsync(base(), std::move(call));
        EXPECT_TRUE(pumpUntilReady(future, 75000));
        return future.get();
    }
    LocalApiAnswer get(const std::string& target, bool withToken = true)
    {
        const httplib::Headers headers = withToken ? auth() : httplib::Headers();
        return send([=](httplib::Client& c) { return c.Get(target.c_str(), headers); });
    }
    LocalApiAnswer post(const std::string& target, const std::string& body, bool withToken = true)
    {
        const httplib::Headers headers = withToken ? auth() : httplib::Headers();
        return send([=](httplib::Client& c) {
            return c.Post(target.c_str(), headers, body, "application/json");
        });
    }

    // Restarts the server with a clock the test moves.
    void useFakeClock()
    {
        server().stop();
        server().setClock([this] { return fakeNowMs.load(); });
        ASSERT_TRUE(server().start());
    }

    QTemporaryDir stateDir;
    std::unique_ptr<tolvane_editor> window;
    std::atomic<qint64> fakeNowMs{1700000000000};
};

// A host without a window: counts the operations that reach it, so a test
// can tell that a released hand-off never ran.
class CountingHost : public QObject, public ILocalApiHost
{
public:
    mutable std::atomic<int> operations{0};

    QObject* localApiContext() override { return this; }
    QJsonObject buildLocalApiResourceChanges(quint64 sinceSeq) const override
    {
        ++operations;
        return QJsonObject{{"ok", true},
                           {"sinceSeq", QString::number(sinceSeq)},
                           {"latestSeq", "0"},
                           {"changedResources", QJsonArray()}};
    }
    QJsonObject buildLocalApiStatus() const override { return count(); }
    QJsonObject buildLocalApiProbeSlots(QString&) override { return count(); }
    QJsonObject buildLocalApiProbeEvents(int, quint64, quint64, QString&) override
    {
        return count();
    }
    QJsonObject buildLocalApiCurrentPreset(QString&) override { return count(); }
    QJsonObject buildLocalApiPortNames(QString&) override { return count(); }
    QJsonObject buildLocalApiAvailableDevices() override { return count(); }
    QJsonObject buildLocalApiDocumentSnapshot(QString&, bool) override { return count(); }
    QJsonObject buildLocalApiPipePortOptionsResource(int, int, QString&) override
    {
        return count();
    }
    QJsonObject buildLocalApiPipeMappingsResource(int, int, QString&) override { return count(); }
    QJsonObject applyLocalApiProbeSlots(const QJsonObject&, int&) override { return count(); }
    QJsonObject applyLocalApiApplyPresetPatch(const QJsonObject&, int&) override { return count(); }
    QJsonObject buildLocalApiConnectAssessment(const QJsonObject&, int&) override
    {
        return count();
    }
    QJsonObject applyLocalApiConnect(const QJsonObject&, int&) override { return count(); }
    QJsonObject applyLocalApiSetPortNames(const QJsonObject&, int&) override { return count(); }

private:
    QJsonObject count() const
    {
        ++operations;
        return QJsonObject{{"ok", true}};
    }
};
