/*
 * Gives each test a newly built editor window with its server already running, plus helpers that
 * talk to it over HTTP. SetUp puts the state folder and settings in place before it constructs the
 * window, and TearDown takes things apart in the opposite order. A request goes from get or post
 * to send, which starts it with sendAsync and pumps until the future is ready. base and auth ask
 * the server anew for each request, so a restart in between needs no extra step.
 */
#pragma once

// An offscreen main window whose local API serves 127.0.0.1, with its
// discovery file in a temporary MCP state folder.

#include "local_api_client.h"

#include "app/EditorStartup.h"
#include "app/tolvane_editor.h"
#include "foundation/EditorApp.h"
#include "mcp_shared/tolvane_mcp_current_editor.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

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
        // The application drops its pointer before the window is destroyed, so it doesn't hold a
        // dangling one meanwhile.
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
        // Captures by copy, because the call outlives this expression once sendAsync has it.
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
        // The clock is exchanged while the server is stopped.
        server().stop();
        server().setClock([this] { return fakeNowMs.load(); });
        ASSERT_TRUE(server().start());
    }

    QTemporaryDir stateDir;
    std::unique_ptr<tolvane_editor> window;
    std::atomic<qint64> fakeNowMs{1700000000000};
};
