// The AI-tools dialog with the real tolvane-mcp-config in a temporary
// program folder and a temporary HOME, and with fake utilities for the
// ways a utility can fail.
#include "account_ui/McpConfigDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// A HOME where Cursor, Gemini CLI and Codex are installed (their folders
// exist) and nothing is configured, with the other tools' variables unset.
class ToolHome
{
public:
    ToolHome()
    {
        // mkpath creates only the folders, with no configuration file in them, which is enough for
        // a tool to count as installed but unlinked.
        for (const char* tool : {".cursor", ".gemini", ".codex"})
            QDir(m_home.path()).mkpath(QString::fromLatin1(tool));
        // Has to be read before the next line overwrites it. A process started later inherits the
        // changed HOME, so this object must exist before a dialog runs the utility.
        m_saved = qgetenv("HOME");
        qputenv("HOME", m_home.path().toUtf8());
        // A value inherited from the shell, such as XDG_CONFIG_HOME, could lead the utility to a
        // folder outside the temporary HOME.
        for (const char* name :
             {"XDG_CONFIG_HOME", "CODEX_HOME", "COPILOT_HOME", "CLAUDE_CONFIG_DIR"})
            qunsetenv(name);
    }
    // The destructor body runs before the members are destroyed, so HOME points away from the
    // temporary folder before that folder is removed.
    ~ToolHome() { qputenv("HOME", m_saved); }
    QString path(const QString& relative) const { return m_home.filePath(relative); }

private:
    QTemporaryDir m_home;
    QByteArray m_saved;
};

// A program folder holding a tolvane-mcp-config: the real one, or a script.
class ProgramFolder
{
public:
    // Makes a symbolic link under the name the locator looks for. QFile::link does not replace an
    // existing file, so this needs a folder without a utility in it.
    void linkRealUtility() { QFile::link(QStringLiteral(TV_MCP_CONFIG_PROGRAM), utility()); }
    // Writes a shell script in place of the utility, replacing an earlier one because WriteOnly
    // truncates. The shebang is added here, so the body holds only commands. With executable false
    // the file exists but cannot be started, which is a different failure from a missing file.
    void writeScript(const QByteArray& body, bool executable = true)
    {
        QFile file(utility());
        file.open(QIODevice::WriteOnly);
        file.write("#!/bin/sh\n" + body);
        // Closed before anyone runs it: the content must be flushed, and Linux refuses to execute
        // a file that is still open for writing.
        file.close();
        file.setPermissions(executable ? QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                       : QFile::ReadOwner | QFile::WriteOwner);
    }
    QString dir() const { return m_dir.path(); }
    QString utility() const { return m_dir.filePath(QStringLiteral("tolvane-mcp-config")); }
    // One line per recorded call, in call order. The file appears with the first call, so empty
    // bytes mean that nothing was recorded.
    QByteArray calls() const
    {
        QFile file(m_dir.filePath(QStringLiteral("calls")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // A shell line that records the call's arguments.
    QByteArray recordCall() const
    {
        // "$*" joins the arguments with spaces and >> appends, so a call gives a line such as
        // "install --tool codex". The line must come first in a script, before a branch can exit.
        return "echo \"$*\" >> '" + m_dir.filePath("calls").toUtf8() + "'\n";
    }

private:
    QTemporaryDir m_dir;
};

// Runs the event loop until the dialog has been idle for six passes in a row, or returns false
// after the timeout. Callers assert the result, because the states and texts they read next are
// final only when the run has ended.
bool waitUntilIdle(const McpConfigDialog& dialog, int timeoutMs = 15000)
{
    QElapsedTimer timer;
    timer.start();
    // A run may be chained to the next one from its finish handler: idle must hold a moment.
    int idleFor = 0;
    while (timer.elapsed() < timeoutMs) {
        // The 20 ms is an upper limit for handling events, not a wait; the call returns early when
        // nothing is pending.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // One busy pass starts the count again: idle, idle, busy gives 1, 2, 0, and six more idle
        // passes are then needed.
        idleFor = dialog.isBusy() ? 0 : idleFor + 1;
        if (idleFor > 5)
            return true;
    }
    return false;
}

QString status(const McpConfigDialog& dialog)
{
    return dialog.findChild<QLabel*>(QStringLiteral("statusLabel"))->text();
}

QTableWidget* table(const McpConfigDialog& dialog)
{
    return dialog.findChild<QTableWidget*>(QStringLiteral("toolsTable"));
}

QPushButton* button(const McpConfigDialog& dialog, const char* name)
{
    return dialog.findChild<QPushButton*>(QString::fromLatin1(name));
}

// The row of a tool by its display name, or -1.
int rowOf(const McpConfigDialog& dialog, const char* name)
{
    // Column 0 holds the display name, column 1 the state text and column 2 the action button, if
    // the row has one.
    for (int row = 0; row < table(dialog)->rowCount(); ++row) {
        if (table(dialog)->item(row, 0)->text() == QString::fromUtf8(name))
            return row;
    }
    return -1;
}

// Answers the next message box with `answer` once it is shown.
void answerNextMessageBox(QMessageBox::StandardButton answer)
{
    // Must be called before the action that opens the box. The box blocks that action in its own
    // event loop, and the zero timer fires inside that loop. When no message box is active by
    // then, the callback does nothing.
    QTimer::singleShot(0, [answer] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            box->button(answer)->click();
    });
}

// A check report of the three tools, as the utility writes it.
const QByteArray THREE_TOOLS_CHECK = R"(cat <<'EOF'
{"operation": "check", "tools": [
 {"id": "cursor", "name": "Cursor", "mcp_state": "unconfigured"},
 {"id": "gemini_cli", "name": "Gemini CLI", "mcp_state": "unconfigured"},
 {"id": "codex", "name": "ChatGPT / Codex", "mcp_state": "unconfigured"}]}
EOF
)";

class McpConfigDialogTest : public ::testing::Test
{
protected:
    // The locator has to be replaced before the dialog is shown, since showing it with AI tools
    // enabled starts the first check. The folder is captured by value, so the callback does not
    // refer to a local variable that is gone.
    std::unique_ptr<McpConfigDialog> makeDialog(bool enabled)
    {
        auto dialog = std::make_unique<McpConfigDialog>(enabled, nullptr);
        const QString dir = m_programs.dir();
        dialog->setUtilityLocator([dir] { return tolvaneMcpConfigUtilityPathIn(dir); });
        return dialog;
    }

    // GoogleTest builds a new fixture for each test, so every test starts with its own HOME and
    // program folder. The dialogs are locals of the test bodies and are gone before these members
    // are destroyed.
    ToolHome m_home;
    ProgramFolder m_programs;
};

TEST_F(McpConfigDialogTest, LinksEveryFoundToolThroughTheUtility)
{
    m_programs.linkRealUtility();
    auto dialog = makeDialog(true);
    // Connected before anything runs, so that no signal is missed.
    QSignalSpy telemetry(dialog.get(), &McpConfigDialog::telemetryActionRequested);
    dialog->show();
    ASSERT_TRUE(waitUntilIdle(*dialog));

    // Only the start is compared because more text may follow the counts.
    EXPECT_TRUE(status(*dialog).startsWith(QStringLiteral("Found 3 tools, 0 linked.")));
    EXPECT_EQ(dialog->toolStates().value(QStringLiteral("cursor")).toString(),
              QStringLiteral("unconfigured"));
    for (const char* name : {"Cursor", "Gemini CLI", "ChatGPT / Codex"}) {
        SCOPED_TRACE(name);
        const int row = rowOf(*dialog, name);
        ASSERT_GE(row, 0);
        EXPECT_EQ(table(*dialog)->item(row, 1)->text(), QStringLiteral("Unlinked"));
        auto* link = qobject_cast<QPushButton*>(table(*dialog)->cellWidget(row, 2));
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(link->text(), QStringLiteral("Link"));
    }
    // A tool that is not installed still has its row, but no button, as there is nothing to link.
    const int absent = rowOf(*dialog, "Claude Desktop");
    ASSERT_GE(absent, 0);
    EXPECT_EQ(table(*dialog)->item(absent, 1)->text(), QStringLiteral("Not detected"));
    EXPECT_EQ(table(*dialog)->cellWidget(absent, 2), nullptr);

    button(*dialog, "btnLinkAll")->click();
    ASSERT_TRUE(waitUntilIdle(*dialog));
    // The whole batch gives one telemetry signal, not one for each of the three tools.
    ASSERT_EQ(telemetry.count(), 1);
    EXPECT_EQ(telemetry.first().at(0).toString(), QStringLiteral("install_all"));
    // Gemini CLI was linked in the same batch but is not in the list of tools to restart.
    EXPECT_EQ(
        status(*dialog),
        QStringLiteral("Linking... Done!\n\nRestart recommended for: ChatGPT / Codex, Cursor"));
    const int cursor = rowOf(*dialog, "Cursor");
    EXPECT_EQ(table(*dialog)->item(cursor, 1)->text(), QStringLiteral("Linked"));
    EXPECT_EQ(table(*dialog)->item(cursor, 1)->toolTip(),
              m_home.path(QStringLiteral(".cursor/mcp.json")));
    EXPECT_EQ(qobject_cast<QPushButton*>(table(*dialog)->cellWidget(cursor, 2))->text(),
              QStringLiteral("Unlink"));
    // With every found tool linked, only the opposite action is left to offer.
    EXPECT_FALSE(button(*dialog, "btnLinkAll")->isEnabled());
    EXPECT_TRUE(button(*dialog, "btnUnlinkAll")->isEnabled());

    // The files hold our entries, as a JSON parser and the utility's own check read them.
    QFile cursorConfig(m_home.path(QStringLiteral(".cursor/mcp.json")));
    ASSERT_TRUE(cursorConfig.open(QIODevice::ReadOnly));
    const QJsonObject servers = QJsonDocument::fromJson(cursorConfig.readAll())
                                    .object()
                                    .value(QStringLiteral("mcpServers"))
                                    .toObject();
    EXPECT_TRUE(servers.contains(QStringLiteral("tolvane-mcp")));
    QFile codexConfig(m_home.path(QStringLiteral(".codex/config.toml")));
    ASSERT_TRUE(codexConfig.open(QIODevice::ReadOnly));
    // Qt has no TOML parser, so the Codex file is searched for the table header as plain text.
    EXPECT_TRUE(codexConfig.readAll().contains("[mcp_servers.tolvane-mcp]"));
    // The states so far came from the results of the install runs. Refresh runs a new check, which
    // reads them back from the files just written.
    button(*dialog, "btnRefresh")->click();
    ASSERT_TRUE(waitUntilIdle(*dialog));
    EXPECT_TRUE(status(*dialog).startsWith(QStringLiteral("Found 3 tools, 3 linked.")));
    EXPECT_EQ(dialog->toolStates().value(QStringLiteral("gemini_cli")).toString(),
              QStringLiteral("configured"));

    // Switching off asks first: No keeps everything, Yes unlinks them all.
    auto* enabled = dialog->findChild<QCheckBox*>(QStringLiteral("aiToolsEnabled"));
    // The answer is queued first because setChecked() does not return until the box has been
    // answered.
    answerNextMessageBox(QMessageBox::No);
    enabled->setChecked(false);
    // After No the box is checked again by the time setChecked() returns, and no run has been
    // started.
    EXPECT_TRUE(enabled->isChecked());
    EXPECT_TRUE(dialog->aiToolsEnabled());
    EXPECT_FALSE(dialog->isBusy());

    // Drops the install_all signal, so that the count of 1 and first() below refer to the
    // unlinking alone.
    telemetry.clear();
    answerNextMessageBox(QMessageBox::Yes);
    enabled->setChecked(false);
    // The setting changes as soon as Yes is given, before the unlink runs have finished.
    EXPECT_FALSE(dialog->aiToolsEnabled());
    ASSERT_TRUE(waitUntilIdle(*dialog));
    ASSERT_EQ(telemetry.count(), 1);
    EXPECT_EQ(telemetry.first().at(0).toString(), QStringLiteral("uninstall_all"));
    // Tested as "not configured" because the map may also hold tools that were never detected,
    // whose state differs from that of an unlinked tool.
    for (const QVariant& state : dialog->toolStates())
        EXPECT_NE(state.toString(), QStringLiteral("configured"));
    EXPECT_EQ(status(*dialog),
              QStringLiteral(
                  "AI Tools are disabled.\n\nRestart recommended for: ChatGPT / Codex, Cursor"));
}

struct FailureCase
{
    const char* name;
    QByteArray script; // empty: no utility at all
    bool executable;
    QString status; // the start of the status text
};

TEST_F(McpConfigDialogTest, EveryWayTheUtilityFailsIsReported)
{
    // The stderr case has blanks around its text: the expected "it broke\n" matches only if the
    // trailing ones are trimmed before the line break is added.
    const FailureCase cases[] = {
        {"missing", QByteArray(), true,
         QStringLiteral("tolvane-mcp-config was not found next to Tolvane Editor.")},
        {"not executable", "exit 0\n", false, QStringLiteral("Permission denied")},
        {"exit code with stderr", "echo '  it broke  ' >&2; exit 3\n", true,
         QStringLiteral("it broke\n")},
        {"exit code without output", "exit 3\n", true, QStringLiteral("tolvane-mcp-config failed")},
        {"invalid JSON", "echo '{nope'\n", true,
         QStringLiteral("tolvane-mcp-config returned invalid JSON: ")},
        {"no tools array", "echo '{\"tools\": 3}'\n", true,
         QStringLiteral("tolvane-mcp-config response did not contain a tools array.")},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts without a utility; the one with an empty script stays that way.
        QFile::remove(m_programs.utility());
        if (!c.script.isEmpty())
            m_programs.writeScript(c.script, c.executable);
        // A new dialog for each case, so a status text left by the previous failure cannot satisfy
        // this one.
        auto dialog = makeDialog(true);
        dialog->show();
        ASSERT_TRUE(waitUntilIdle(*dialog));
        // Looks for the text anywhere in the status, since a system message such as "Permission
        // denied" can stand inside a longer sentence.
        EXPECT_TRUE(status(*dialog).contains(c.status)) << status(*dialog).toStdString();
        // A failure must leave the user able to try again.
        EXPECT_TRUE(button(*dialog, "btnRefresh")->isEnabled());
    }
}

TEST_F(McpConfigDialogTest, AFailureInABulkRunDropsTheRestAndKeepsWhatWasDone)
{
    // The dialog calls "install --tool cursor", so $1 is the operation and $3 the tool id. Only
    // cursor is refused; other ids are echoed back as configured. The manual call falls into the
    // last branch and fails, which does not spoil the check result.
    m_programs.writeScript(m_programs.recordCall() + R"(case "$1" in
check) )" + THREE_TOOLS_CHECK
                           + R"(;;
install)
  if [ "$3" = cursor ]; then echo "cursor refused" >&2; exit 1; fi
  echo "{\"tools\": [{\"id\": \"$3\", \"name\": \"$3\", \"status\": \"configured\"}]}" ;;
*) exit 1 ;;
esac
)");
    auto dialog = makeDialog(true);
    dialog->show();
    ASSERT_TRUE(waitUntilIdle(*dialog));
    button(*dialog, "btnLinkAll")->click();
    ASSERT_TRUE(waitUntilIdle(*dialog));
    // Rows run in the table's order (by name): Codex, Cursor, then Gemini CLI.
    EXPECT_TRUE(status(*dialog).startsWith(QStringLiteral("cursor refused")));
    // One tool before the failure, the failing one and one after it: codex keeps its new state,
    // while cursor and gemini_cli keep the state from the check.
    EXPECT_EQ(dialog->toolStates().value(QStringLiteral("codex")).toString(),
              QStringLiteral("configured"));
    EXPECT_EQ(dialog->toolStates().value(QStringLiteral("cursor")).toString(),
              QStringLiteral("unconfigured"));
    EXPECT_EQ(dialog->toolStates().value(QStringLiteral("gemini_cli")).toString(),
              QStringLiteral("unconfigured"));
    // The exact call list shows that the run for gemini_cli was never started, and that no second
    // check followed the failure.
    EXPECT_EQ(m_programs.calls(),
              QByteArray("check\nmanual\ninstall --tool codex\ninstall --tool cursor\n"));
}

TEST_F(McpConfigDialogTest, AnOperationMustReportExactlyItsOneTool)
{
    // The install branch exits with 0 and valid JSON but reports two tools, so only the count of
    // results can make the operation fail.
    m_programs.writeScript(R"(case "$1" in
check) )" + THREE_TOOLS_CHECK
                           + R"(;;
install) echo '{"tools": [{"id": "a", "name": "A", "status": "configured"}, {"id": "b", "name": "B", "status": "configured"}]}' ;;
*) exit 1 ;;
esac
)");
    auto dialog = makeDialog(true);
    dialog->show();
    ASSERT_TRUE(waitUntilIdle(*dialog));
    // Starts the operation directly instead of through the row's button; it needs the first check
    // to have finished.
    dialog->startSingleToolOperation(McpConfigDialog::Install, QStringLiteral("cursor"));
    ASSERT_TRUE(waitUntilIdle(*dialog));
    EXPECT_TRUE(status(*dialog).startsWith(
        QStringLiteral("tolvane-mcp-config returned an unexpected number of valid tool results.")));
    // The rejected report must not change the state known from the check.
    EXPECT_EQ(dialog->toolStates().value(QStringLiteral("cursor")).toString(),
              QStringLiteral("unconfigured"));
}

TEST_F(McpConfigDialogTest, AHungUtilityIsStoppedAndTheDialogCannotBeClosedMeanwhile)
{
    // exec replaces the shell with sleep, so stopping the process stops the sleeper itself and
    // leaves no child running for the rest of the 30 seconds.
    m_programs.writeScript("exec sleep 30\n");
    auto dialog = makeDialog(true);
    // Set before show() so that it applies to the first check. 600 ms appears as "0.6 seconds" in
    // the message and is far below the 15 seconds of waitUntilIdle().
    dialog->setProcessTimeout(600);
    dialog->show();
    QCoreApplication::processEvents();
    // The attempts to close below prove something only while a run is in progress.
    ASSERT_TRUE(dialog->isBusy());
    // Escape and close() reach a dialog by different routes, reject() and the close event, and
    // both must be refused.
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    dialog->close();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(button(*dialog, "btnOk")->isEnabled());

    ASSERT_TRUE(waitUntilIdle(*dialog));
    EXPECT_TRUE(status(*dialog).startsWith(
        QStringLiteral("tolvane-mcp-config did not finish within 0.6 seconds")))
        << status(*dialog).toStdString();
    // The same call that was refused during the run works once the utility has been stopped.
    dialog->close();
    EXPECT_FALSE(dialog->isVisible());
}

TEST_F(McpConfigDialogTest, WithAiToolsOffNothingRunsUntilTheyAreSwitchedOn)
{
    m_programs.writeScript(m_programs.recordCall() + THREE_TOOLS_CHECK);
    auto dialog = makeDialog(false);
    dialog->show();
    QCoreApplication::processEvents();
    EXPECT_FALSE(dialog->isBusy());
    // The text ends with the blank line after which a restart recommendation would stand; here
    // there is none.
    EXPECT_EQ(status(*dialog), QStringLiteral("AI Tools are disabled.\n\n"));
    EXPECT_TRUE(dialog->toolStates().isEmpty());

    auto* enabled = dialog->findChild<QCheckBox*>(QStringLiteral("aiToolsEnabled"));
    // The first switch-on does what show() does for an enabled dialog: it runs check and then
    // manual.
    enabled->setChecked(true);
    ASSERT_TRUE(waitUntilIdle(*dialog));
    // No answer is queued for a message box, as none of the three tools is linked and there is
    // nothing to unlink.
    enabled->setChecked(false);
    enabled->setChecked(true); // no second check
    ASSERT_TRUE(waitUntilIdle(*dialog));
    EXPECT_EQ(m_programs.calls(), QByteArray("check\nmanual\n"));
}

TEST_F(McpConfigDialogTest, Screenshot)
{
    // The five tools cover five different states, one each, so every state text and its button can
    // be checked in one table.
    m_programs.writeScript(R"(case "$1" in
check) cat <<'EOF'
{"tools": [
 {"id": "cursor", "name": "Cursor", "website": "https://cursor.com/", "mcp_state": "configured", "config_path": "/home/u/.cursor/mcp.json"},
 {"id": "gemini_cli", "name": "Gemini CLI", "website": "https://geminicli.com/", "mcp_state": "unconfigured"},
 {"id": "codex", "name": "ChatGPT / Codex", "mcp_state": "outdated", "config_path": "/home/u/.codex/config.toml"},
 {"id": "vscode", "name": "VS Code / Copilot", "mcp_state": "error", "error": "bad file"},
 {"id": "claude_desktop", "name": "Claude Desktop", "mcp_state": "not_detected"}]}
EOF
;;
manual) echo '{"tolvane_mcp": "m", "tolvane_dorezo_mcp": "d", "help": "h"}' ;;
esac
)");
    auto dialog = makeDialog(true);
    dialog->resize(900, 500);
    dialog->show();
    ASSERT_TRUE(waitUntilIdle(*dialog));
    QTableWidget* tools = table(*dialog);
    ASSERT_EQ(tools->rowCount(), 5);
    EXPECT_EQ(tools->item(rowOf(*dialog, "ChatGPT / Codex"), 1)->text(),
              QStringLiteral("Outdated"));
    EXPECT_EQ(tools->item(rowOf(*dialog, "ChatGPT / Codex"), 1)->toolTip(),
              QStringLiteral("/home/u/.codex/config.toml"));
    EXPECT_EQ(tools->item(rowOf(*dialog, "VS Code / Copilot"), 1)->text(), QStringLiteral("Error"));
    // This tool's report has no config_path, and its tooltip stays empty; the "bad file" text is
    // not put there.
    EXPECT_EQ(tools->item(rowOf(*dialog, "VS Code / Copilot"), 1)->toolTip(), QString());
    EXPECT_EQ(tools->cellWidget(rowOf(*dialog, "VS Code / Copilot"), 2), nullptr);
    // Found is 4 because the not_detected tool of the five is left out, while the one in error
    // counts. Linked is 2 because outdated counts as well as configured.
    EXPECT_TRUE(status(*dialog).startsWith(QStringLiteral("Found 4 tools, 2 linked.")));

    const QImage shot = dialog->grab().toImage();
    ASSERT_TRUE(shot.save(QStringLiteral(TV_SCREENSHOT_DIR "/mcp_config_dialog.png")));
    // The image is measured in device pixels: 900 by 500 at a ratio of 2 gives 1800 by 1000.
    EXPECT_EQ(shot.size(), dialog->size() * shot.devicePixelRatio());
    // The table fills the width and the action buttons sit in its last column.
    auto* unlink = qobject_cast<QPushButton*>(tools->cellWidget(rowOf(*dialog, "Cursor"), 2));
    ASSERT_NE(unlink, nullptr);
    EXPECT_EQ(unlink->text(), QStringLiteral("Unlink"));
    // At a width of 900 the button must start right of 450, and the table must be wider than 810.
    EXPECT_GT(unlink->mapTo(dialog.get(), QPoint()).x(), dialog->width() / 2);
    EXPECT_GT(tools->width(), dialog->width() * 9 / 10);
}

} // namespace
