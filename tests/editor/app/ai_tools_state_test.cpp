// The AI-tools switch and the start-up check against fake configuration
// utilities found in a program folder, and once against the real one.

#include "AppTestSupport.h"

#include "account_ui/McpConfigDialog.h"
#include "app/AiToolsState.h"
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
    // The script is closed before anything starts it, which flushes the text and leaves no write
    // handle on a file about to be executed. The folder is deleted with this object, so a test
    // declares it before the editor that runs the script: locals go in reverse order, and the
    // editor is gone first.
    explicit FakeUtilityFolder(const QByteArray& body)
    {
        QFile script(dir.filePath(QStringLiteral("tolvane-mcp-config")));
        script.open(QIODevice::WriteOnly);
        script.write("#!/bin/sh\n" + body + "\n");
        script.close();
        // A newly written file has no execute bit; without ExeOwner the process could not start
        // and every case would look like a failed utility.
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // The path comes from the program's own lookup and is not joined here, so the tests also
    // depend on that lookup finding the script.
    QString utility() const { return tolvaneMcpConfigUtilityPathIn(dir.path()); }
};

// Builds a shell body that prints the tools as JSON: {{"claude", "configured"}} prints
// {"tools":[{"id":"claude","name":"claude","mcp_state":"configured"}]}. The quoted 'EOF' keeps the
// shell from expanding the text, and the closing EOF must stand alone on its line, so callers
// append further commands after a newline. Nothing is escaped, so ids and states must be free of
// quotes.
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

// Counts on_initialized events through the telemetry observer. The observer holds a pointer to
// this object, so the destructor has to take it away. Create it before the editor: without a check
// to wait for, the event is sent while the editor is still being constructed.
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

// Runs the event loop until the condition holds or the time is up. The condition is called on
// every pass and once more at the end, so a change made by the last pass still counts, and it must
// be free of side effects.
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
    // The action shows when no tool is linked or when one is outdated, and the outdated one adds
    // "(Update)". It stays hidden when the linked tools are all up to date and when the check
    // fails. The non-zero exit prints a valid reply first, so the exit code alone must discard it.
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
        // The local server does not wait for the utility; it already runs while the reply is
        // outstanding.
        EXPECT_TRUE(editor.window->localApiServer()->isRunning());
        // The event marks the end of the check, not its success: it is also expected after a
        // non-zero exit and after garbage.
        ASSERT_TRUE(waitFor([&] { return initialized.count > 0; }));
        EXPECT_EQ(action->isVisible(), c.visible);
        EXPECT_EQ(action->text().toStdString(), c.text);
    }
}

// With no utility, or with the switch off, there is nothing to wait for, so the event must have
// been counted once when the constructor returns, before the test runs the event loop.
TEST(AiToolsStateTest, MissingUtilityAndSwitchedOffTrackInitializedAtOnce)
{
    {
        clearEditorSettings();
        InitializedCount initialized;
        EditorUnderTest editor{QString()};
        EXPECT_EQ(initialized.count, 1);
        EXPECT_FALSE(editor.window->ui().actionAITools->isVisible());
        EXPECT_TRUE(editor.window->localApiServer()->isRunning());
        EXPECT_EQ(editor.window->aiTools().checkProcess().state(), QProcess::NotRunning);
    }
    {
        clearEditorSettings();
        // Stored before the editor is constructed, because the switch is read at start-up.
        EditorApp::getSettings()->setValue(QStringLiteral("aiToolsEnabled"), false);
        // This reply would show the action if it were asked for, so a hidden action here is the
        // work of the switch.
        FakeUtilityFolder folder(reply({{"claude", "unconfigured"}}));
        InitializedCount initialized;
        EditorUnderTest editor(folder.utility());
        EXPECT_EQ(initialized.count, 1);
        EXPECT_FALSE(editor.window->localApiServer()->isRunning());
        EXPECT_EQ(editor.window->aiTools().checkProcess().state(), QProcess::NotRunning);
        EXPECT_FALSE(editor.window->ui().actionAITools->isVisible());
    }
}

TEST(AiToolsStateTest, SwitchingOffHidesTheActionAndStopsTheServer)
{
    clearEditorSettings();
    FakeUtilityFolder folder(reply({{"claude", "unconfigured"}}));
    InitializedCount initialized;
    EditorUnderTest editor(folder.utility());
    // The action has to be visible first; otherwise finding it hidden after switching off would
    // prove nothing.
    ASSERT_TRUE(waitFor([&] { return initialized.count > 0; }));
    ASSERT_TRUE(editor.window->ui().actionAITools->isVisible());
    editor.window->setAiToolsEnabled(false);
    EXPECT_FALSE(editor.window->ui().actionAITools->isVisible());
    EXPECT_FALSE(editor.window->localApiServer()->isRunning());
    EXPECT_FALSE(EditorApp::getSettings()->value(QStringLiteral("aiToolsEnabled")).toBool());
    // Switching off dropped the tools' states, and switching on again does not bring them back.
    // Only the server returns at once, while the action stays hidden.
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
    // The shell writes its own process id, then exec replaces it with sleep under the same id.
    // Without exec, sleep would be a child that could outlive the killed shell. Its 60 seconds are
    // longer than the 5 and 10 second limits below, so a constructor that waited for the utility
    // would fail the test.
    FakeUtilityFolder folder("echo $$ > '" + pidFile.toUtf8() + "'\nexec sleep 60");
    QElapsedTimer clock;
    clock.start();
    qint64 pid = 0;
    {
        EditorUnderTest editor(folder.utility());
        EXPECT_LT(clock.elapsed(), 5000);
        // A non-empty file shows that the script itself has begun to run, not just that a process
        // was started.
        ASSERT_TRUE(waitFor([&] {
            return QFile(pidFile).size() > 0
                   && editor.window->aiTools().checkProcess().state() == QProcess::Running;
        }));
        EXPECT_FALSE(editor.window->ui().actionAITools->isVisible());
        pid = editor.window->aiTools().checkProcess().processId();
        // The id must be positive, since kill with 0 addresses the test's own process group. It is
        // kept outside the block because the process object goes with the window.
        ASSERT_GT(pid, 0);
    }
    // Signal 0 is not delivered and only asks whether the process exists. A killed process that
    // nobody has waited for still counts as existing, so the window must also have reaped it.
    EXPECT_NE(::kill(pid_t(pid), 0), 0) << "the utility outlived the window";
}

TEST(AiToolsStateTest, RealUtilityInAnEmptyHomeOffersAiTools)
{
    QTemporaryDir home;
    const QByteArray oldHome = qgetenv("HOME");
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    // Set before the editor starts the utility, because a child process inherits the environment
    // of that moment. The empty folder keeps the user's own tool configuration out of the result.
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    clearEditorSettings();
    {
        InitializedCount initialized;
        EditorUnderTest editor(QStringLiteral(TV_MCP_CONFIG_PROGRAM));
        ASSERT_TRUE(waitFor([&] { return initialized.count > 0; }, 20000));
        EXPECT_TRUE(editor.window->aiTools().statesKnown());
        EXPECT_TRUE(editor.window->ui().actionAITools->isVisible());
        EXPECT_EQ(editor.window->ui().actionAITools->text(), QStringLiteral("AI Tools"));
    }
    qputenv("HOME", oldHome);
    // qgetenv gives an empty array both for an unset variable and for an empty one. Both are
    // restored as unset, which means the same for XDG_CONFIG_HOME.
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
    // The dialog is modal and holds up trigger() until it closes, so the timer must already be
    // running to look at the help page and close the dialog from inside.
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [&] {
        // The cast gives null while no modal widget is open or a different one is, and the timer
        // then tries again 5 ms later.
        if (auto* dialog = qobject_cast<McpConfigDialog*>(QApplication::activeModalWidget())) {
            timer->stop();
            // Deleted later because this code runs inside the timer's own signal.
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

// The state alone, without a window: the switch's setting, the tools'
// states and the utility's check.

TEST(AiToolsStateAlone, TheSwitchReadsABoolOrTheTextFalseAndIsWrittenOnEverySet)
{
    // Only a stored false or the text "false" in any case switches off. The text "0" leaves the
    // switch on, although QVariant::toBool would turn it into false, so the text is not simply
    // converted.
    const struct
    {
        const char* name;
        QVariant stored; // invalid: absent
        bool loaded;
    } cases[] = {
        {"absent", QVariant(), true},
        {"false", QVariant(false), false},
        {"true", QVariant(true), true},
        {"the text false", QVariant(QStringLiteral("FALSE")), false},
        {"the text true", QVariant(QStringLiteral("true")), true},
        {"zero as text", QVariant(QStringLiteral("0")), true},
        {"garbage", QVariant(QStringLiteral("sometimes")), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clearEditorSettings();
        if (c.stored.isValid())
            EditorApp::getSettings()->setValue(QStringLiteral("aiToolsEnabled"), c.stored);
        AiToolsState state;
        // Gives the state something to forget, so that load() is seen to drop it. The spy is
        // attached afterwards and counts only what load() and setEnabled() emit.
        state.updateStates({{QStringLiteral("claude"), QStringLiteral("configured")}}, 0);
        QSignalSpy changed(&state, &AiToolsState::changed);
        state.load();
        EXPECT_EQ(state.enabled(), c.loaded);
        EXPECT_FALSE(state.statesKnown()) << "unknown until a check";
        EXPECT_EQ(changed.count(), 1);

        // With the key removed, the value found below can only have been written by setEnabled,
        // even though it reports no change and emits nothing.
        EditorApp::getSettings()->remove(QStringLiteral("aiToolsEnabled"));
        EXPECT_FALSE(state.setEnabled(c.loaded)) << "no change";
        EXPECT_EQ(changed.count(), 1);
        EXPECT_EQ(EditorApp::getSettings()->value(QStringLiteral("aiToolsEnabled")), c.loaded)
            << "written all the same";
        EXPECT_TRUE(state.setEnabled(!c.loaded));
        EXPECT_EQ(changed.count(), 2);
        EXPECT_EQ(EditorApp::getSettings()->value(QStringLiteral("aiToolsEnabled")), !c.loaded);
    }
    clearEditorSettings();
}

TEST(AiToolsStateAlone, AToolIsOutdatedOnlyWhileSwitchedOnAndSwitchingOffForgetsTheStates)
{
    // Both "configured" and "outdated" count as linked. The match is exact: "Outdated " with its
    // capital and trailing space is neither linked nor outdated.
    const struct
    {
        const char* name;
        QMap<QString, QVariant> states;
        bool linked;
        bool outdatedWhenOn;
    } cases[] = {
        {"none", {}, false, false},
        {"unconfigured and not detected",
         {{QStringLiteral("a"), QStringLiteral("unconfigured")},
          {QStringLiteral("b"), QStringLiteral("not_detected")}},
         false,
         false},
        {"configured", {{QStringLiteral("a"), QStringLiteral("configured")}}, true, false},
        {"outdated", {{QStringLiteral("a"), QStringLiteral("outdated")}}, true, true},
        {"a state that only looks like one",
         {{QStringLiteral("a"), QStringLiteral("Outdated ")}},
         false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AiToolsState state;
        state.updateStates(c.states, 3);
        EXPECT_TRUE(state.statesKnown());
        EXPECT_EQ(state.rejectedEntries(), 3);
        // An entry with an unrecognised state is still kept and counted here.
        EXPECT_EQ(state.toolStates().size(), size_t(c.states.size()));
        EXPECT_EQ(state.someToolLinked(), c.linked);
        EXPECT_EQ(state.someToolOutdated(), c.outdatedWhenOn);

        state.setEnabled(false);
        EXPECT_FALSE(state.statesKnown());
        EXPECT_FALSE(state.someToolOutdated());
        // New states are accepted while switched off. Linked tools are then reported as usual, but
        // an outdated one is not.
        state.updateStates(c.states, 0);
        EXPECT_FALSE(state.someToolOutdated()) << "switched off";
        EXPECT_EQ(state.someToolLinked(), c.linked);
    }
    clearEditorSettings();
}

TEST(AiToolsStateAlone, TheCheckTakesTheUtilityReplyAndEndsOnceWhateverItDoes)
{
    const struct
    {
        const char* name;
        QByteArray body; // empty: no utility
        bool started;
        bool known;
        size_t tools;
    } cases[] = {
        {"a reply", reply({{"claude", "outdated"}, {"codex", "configured"}}), true, true, 2},
        {"exits non-zero", reply({{"claude", "outdated"}}) + "\nexit 3", true, false, 0},
        {"prints garbage", "echo 'not json {'", true, false, 0},
        {"no utility", QByteArray(), false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeUtilityFolder folder(c.body);
        // The locator is shared by all states and refers to this round's locals, so the next round
        // replaces it and it is cleared after the loop.
        AiToolsState::setUtilityLocator(
            [&] { return c.body.isEmpty() ? QString() : folder.utility(); });
        AiToolsState state;
        QSignalSpy ended(&state, &AiToolsState::checkEnded);
        EXPECT_EQ(state.startCheck(), c.started);
        if (c.started) {
            EXPECT_TRUE(waitFor([&] { return ended.count() > 0; }));
        }
        // One more pass gives a second checkEnded the chance to show up before the count is
        // compared. A check that never started must not emit it at all.
        QCoreApplication::processEvents();
        EXPECT_EQ(ended.count(), c.started ? 1 : 0);
        EXPECT_EQ(state.statesKnown(), c.known);
        EXPECT_EQ(state.toolStates().size(), c.tools);
        if (c.known) {
            EXPECT_TRUE(state.someToolOutdated());
        }
        EXPECT_EQ(state.checkProcess().state(), QProcess::NotRunning);
    }
    AiToolsState::setUtilityLocator(nullptr);

    AiToolsState off;
    off.setEnabled(false);
    // The locator names a program, so the refusal comes from the switch and not from a missing
    // utility.
    AiToolsState::setUtilityLocator([] { return QStringLiteral("/bin/true"); });
    EXPECT_FALSE(off.startCheck()) << "switched off: no check";
    AiToolsState::setUtilityLocator(nullptr);
    clearEditorSettings();
}
