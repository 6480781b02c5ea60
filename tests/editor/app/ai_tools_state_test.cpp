// The AI-tools switch and the start-up check against fake configuration
// utilities found in a program folder, and once against the real one.

#include "AppTestSupport.h"

#include "account_ui/McpConfigDialog.h"
#include "foundation/HelpBrowser.h"
#include "localapi/TolvaneLocalApiServer.h"
#include "mcp_shared/tolvane_mcp_config_utility.h"
#include "online/EditorTelemetry.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>

namespace {

// A program folder holding a tolvane-mcp-config that runs `body`.
struct FakeUtilityFolder
{
    QTemporaryDir dir;
    explicit FakeUtilityFolder(const QByteArray& body)
    {
        QFile script(dir.filePath(QStringLiteral("tolvane-mcp-config")));
        script.open(QIODevice::WriteOnly);
        script.write("#!/bin/sh\n" + body + "\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QString utility() const { return tolvaneMcpConfigUtilityPathIn(dir.path()); }
};

QByteArray reply(const QList<QPair<const char*, const char*>>& tools)
{
    QByteArray json = "{\"tools\":[";
    for (int i = 0; i < tools.size(); ++i) {
        if (i)
            json += ',';
        json += QByteArray("{\"id\":\"") + tools[i].first + "\",\"name\":\"" + tools[i].first
                + "\",\"mcp_state\":\"" + tools[i].second + "\"}";
    }
    return "cat <<'EOF'\n" + json + "]}\nEOF";
}

struct InitializedCount
{
    int count = 0;
    InitializedCount()
    {
        EditorTelemetry::setObserver([this](const EditorEvent& event) {
            if (event.getName() == QLatin1String("on_initialized"))
                ++count;
        });
    }
    ~InitializedCount() { EditorTelemetry::setObserver(nullptr); }
};

bool waitFor(const std::function<bool()>& done, int ms = 10000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

} // namespace

TEST(AiToolsStateTest, ToolbarActionFollowsTheUtilityReply)
{
    const struct
    {
        const char* name;
        QByteArray body;
        bool visible;
        const char* text;
    } cases[] = {
        {"all unconfigured or not detected",
         reply({{"claude", "unconfigured"}, {"codex", "not_detected"}}), true, "AI Tools"},
        {"one configured, one outdated", reply({{"claude", "configured"}, {"codex", "outdated"}}),
         true, "AI Tools (Update)"},
        {"all linked tools configured",
         reply({{"claude", "configured"}, {"codex", "not_detected"}}), false, "AI Tools"},
        {"exits non-zero", reply({{"claude", "unconfigured"}}) + "\nexit 3", false, "AI Tools"},
        {"prints garbage", "echo 'not json {'", false, "AI Tools"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clearEditorSettings();
        FakeUtilityFolder folder(c.body);
        InitializedCount initialized;
        EditorUnderTest editor(folder.utility());
        QAction* action = editor.window->ui().actionAITools;
        EXPECT_FALSE(action->isVisible()) << "hidden until the reply";
        EXPECT_TRUE(editor.window->localApiServer()->isRunning());
        ASSERT_TRUE(waitFor([&] { return initialized.count > 0; }));
        EXPECT_EQ(action->isVisible(), c.visible);
        EXPECT_EQ(action->text().toStdString(), c.text);
    }
}

TEST(AiToolsStateTest, MissingUtilityAndSwitchedOffTrackInitializedAtOnce)
{
    {
        clearEditorSettings();
        InitializedCount initialized;
        EditorUnderTest editor{QString()};
        EXPECT_EQ(initialized.count, 1);
        EXPECT_FALSE(editor.window->ui().actionAITools->isVisible());
        EXPECT_TRUE(editor.window->localApiServer()->isRunning());
        EXPECT_EQ(editor.window->startupCheckProcess().state(), QProcess::NotRunning);
    }
    {
        clearEditorSettings();
        EditorApp::getSettings()->setValue(QStringLiteral("aiToolsEnabled"), false);
        FakeUtilityFolder folder(reply({{"claude", "unconfigured"}}));
        InitializedCount initialized;
        EditorUnderTest editor(folder.utility());
        EXPECT_EQ(initialized.count, 1);
        EXPECT_FALSE(editor.window->localApiServer()->isRunning());
        EXPECT_EQ(editor.window->startupCheckProcess().state(), QProcess::NotRunning);
        EXPECT_FALSE(editor.window->ui().actionAITools->isVisible());
    }
}

TEST(AiToolsStateTest, SwitchingOffHidesTheActionAndStopsTheServer)
{
    clearEditorSettings();
    FakeUtilityFolder folder(reply({{"claude", "unconfigured"}}));
    InitializedCount initialized;
    EditorUnderTest editor(folder.utility());
    ASSERT_TRUE(waitFor([&] { return initialized.count > 0; }));
    ASSERT_TRUE(editor.window->ui().actionAITools->isVisible());
    editor.window->setAiToolsEnabled(false);
    EXPECT_FALSE(editor.window->ui().actionAITools->isVisible());
    EXPECT_FALSE(editor.window->localApiServer()->isRunning());
    EXPECT_FALSE(EditorApp::getSettings()->value(QStringLiteral("aiToolsEnabled")).toBool());
    editor.window->setAiToolsEnabled(true);
    EXPECT_TRUE(editor.window->localApiServer()->isRunning());
    EXPECT_FALSE(editor.window->ui().actionAITools->isVisible())
        << "states unknown until the next start";
}

TEST(AiToolsStateTest, HungUtilityNeverBlocksAndIsKilledWithTheWindow)
{
    clearEditorSettings();
    QTemporaryDir marks;
    const QString pidFile = marks.filePath(QStringLiteral("pid"));
    FakeUtilityFolder folder("echo $$ > '" + pidFile.toUtf8() + "'\nexec sleep 60");
    QElapsedTimer clock;
    clock.start();
    qint64 pid = 0;
    {
        EditorUnderTest editor(folder.utility());
        EXPECT_LT(clock.elapsed(), 5000);
        ASSERT_TRUE(waitFor([&] {
            return QFile(pidFile).size() > 0
                   && editor.window->startupCheckProcess().state() == QProcess::Running;
        }));
        EXPECT_FALSE(editor.window->ui().actionAITools->isVisible());
        pid = editor.window->startupCheckProcess().processId();
        ASSERT_GT(pid, 0);
    }
    EXPECT_NE(::kill(pid_t(pid), 0), 0) << "the utility outlived the window";
}

TEST(AiToolsStateTest, RealUtilityInAnEmptyHomeOffersAiTools)
{
    QTemporaryDir home;
    const QByteArray oldHome = qgetenv("HOME");
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    clearEditorSettings();
    {
        InitializedCount initialized;
        EditorUnderTest editor(QStringLiteral(TV_MCP_CONFIG_PROGRAM));
        ASSERT_TRUE(waitFor([&] { return initialized.count > 0; }, 20000));
        EXPECT_TRUE(editor.window->aiToolStatesKnown());
        EXPECT_TRUE(editor.window->ui().actionAITools->isVisible());
        EXPECT_EQ(editor.window->ui().actionAITools->text(), QStringLiteral("AI Tools"));
    }
    qputenv("HOME", oldHome);
    if (oldConfig.isEmpty())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", oldConfig);
}

// Opening the AI-tools dialog turns the context help to the AI-tools page.
TEST(AiToolsStateTest, TheDialogShowsTheAiToolsHelpPage)
{
    clearEditorSettings();
    EditorUnderTest editor;
    QString pageWhileOpen;
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<McpConfigDialog*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            pageWhileOpen = editor.window->findChild<HelpBrowser*>()->source().toString();
            static_cast<QDialog*>(dialog)->reject();
        }
    });
    timer->start();
    editor.window->ui().actionConfigureAiTools->trigger();
    EXPECT_TRUE(pageWhileOpen.endsWith(QLatin1String("/ai-tools.html")))
        << pageWhileOpen.toStdString();
}
