// The real tolvane-mcp-config, run in a temporary home, read back through the
// parsers the editor and the MCP servers use.
#include "mcp_shared/tolvane_mcp_config_utility.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "tests/support/qtcore/qt_print.h"

namespace {

#ifdef TOLVANE_MCP_CONFIG_BINARY
// The build has to define the macro as a string literal, since QStringLiteral takes nothing else.
const QString UTILITY = QStringLiteral(TOLVANE_MCP_CONFIG_BINARY);
#else
// An empty path makes SetUp skip the tests of the fixture.
const QString UTILITY;
#endif

struct UtilityRun
{
    // Stays -1 when the process does not start, runs out of time or crashes, so it matches neither
    // exit code the tests expect, 0 or 1.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Does not follow symbolic links: for a link this is the folder of the link, not of its target.
QString utilityDir(const QString& utility) { return QFileInfo(utility).absolutePath(); }

// The keys the tools parser reads, besides the state key.
const QStringList TOOL_KEYS = {"id",           "name",  "website",         "config_path",
                               "config_paths", "error", "restart_to_apply"};

// A missing value reads as an empty array and so gives an empty list, which lets an entry without
// the key be compared with the parser's default.
QStringList stringList(const QJsonValue& value)
{
    QStringList out;
    for (const QJsonValue& item : value.toArray())
        out.append(item.toString());
    return out;
}

// Reads the report as plain JSON and checks that the shared parser takes
// every entry with what the utility wrote. Returns the parsed tools by id.
QMap<QString, TolvaneMcpToolInfo> parseReport(const QByteArray& out, const QString& operation,
                                              const QString& stateKey)
{
    QMap<QString, TolvaneMcpToolInfo> byId;
    // Output that is not JSON gives an empty object here, and the check of the operation name then
    // fails.
    const QJsonObject report = QJsonDocument::fromJson(out).object();
    EXPECT_EQ(report.value("operation").toString(), operation);
    const QJsonArray entries = report.value("tools").toArray();

    TolvaneMcpToolParseResult result;
    QString error;
    // EXPECT is used throughout because an ASSERT returns without a value, which a function with a
    // result does not allow.
    EXPECT_TRUE(parseTolvaneMcpToolsPayload(out, stateKey, result, &error)) << error.toStdString();
    EXPECT_EQ(result.invalidCount, 0);
    EXPECT_EQ(result.tools.size(), entries.size());
    for (const TolvaneMcpToolInfo& tool : result.tools)
        byId.insert(tool.id, tool);
    // Inserting an id again overwrites the first tool, so a repeated id shows as a map smaller
    // than the list.
    EXPECT_EQ(byId.size(), result.tools.size()) << "ids repeat";

    for (const QJsonValue& value : entries) {
        const QJsonObject entry = value.toObject();
        const QString id = entry.value("id").toString();
        SCOPED_TRACE(id.toStdString());
        // A new key in the utility's report fails here until it is added to TOOL_KEYS, which
        // should go together with teaching the parser to read it.
        for (const QString& key : entry.keys())
            EXPECT_TRUE(TOOL_KEYS.contains(key) || key == stateKey)
                << "key the parser does not read: " << key.toStdString();
        // Tested before the lookup, since operator[] on this map would insert an empty tool for a
        // lost id and bury the cause under field mismatches.
        if (!byId.contains(id)) {
            ADD_FAILURE() << "entry lost by the parser";
            continue;
        }
        const TolvaneMcpToolInfo& tool = byId[id];
        EXPECT_EQ(tool.name, entry.value("name").toString());
        EXPECT_EQ(tool.website, entry.value("website").toString());
        // The state sits under a different key for each kind of operation: mcp_state for check,
        // status for install and uninstall.
        EXPECT_EQ(tool.state, entry.value(stateKey).toString());
        EXPECT_EQ(tool.configPath, entry.value("config_path").toString());
        EXPECT_EQ(tool.configPaths, stringList(entry.value("config_paths")));
        EXPECT_EQ(tool.error, entry.value("error").toString());
        EXPECT_EQ(tool.restartToApply, entry.value("restart_to_apply").toBool());
    }

    // A reply parsed with the other operation's state key loses every entry.
    const QString otherKey = stateKey == "mcp_state" ? "status" : "mcp_state";
    TolvaneMcpToolParseResult wrongKey;
    // The payload as a whole still parses, so a caller that mixes up the keys sees success with no
    // tools, not an error.
    EXPECT_TRUE(parseTolvaneMcpToolsPayload(out, otherKey, wrongKey, nullptr));
    EXPECT_TRUE(wrongKey.tools.isEmpty());
    return byId;
}

QMap<QString, QString> states(const QMap<QString, TolvaneMcpToolInfo>& tools)
{
    QMap<QString, QString> out;
    for (const TolvaneMcpToolInfo& tool : tools)
        out.insert(tool.id, tool.state);
    return out;
}

QSet<QString> restartTools(const QMap<QString, TolvaneMcpToolInfo>& tools)
{
    QSet<QString> out;
    for (const TolvaneMcpToolInfo& tool : tools) {
        if (tool.restartToApply)
            out.insert(tool.id);
    }
    return out;
}

// A home with Cursor, Gemini CLI, Codex and Claude Desktop installed; VS Code
// and Claude Code CLI absent.
class ConfigUtilityInHome : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Skipping in SetUp also keeps the test body from running, so no test starts an empty
        // program name.
        if (UTILITY.isEmpty())
            GTEST_SKIP() << "tolvane-mcp-config is not part of this build";
        ASSERT_TRUE(home.isValid());
        // Just folders are made, no config files. That is why the first check reports these tools
        // as unconfigured and not as not_detected.
        for (const char* dir : {".cursor", ".gemini", ".codex", ".config/Claude", ".local/share"})
            ASSERT_TRUE(QDir(home.path()).mkpath(dir));
    }

    // Runs the program to its end with the temporary home as its environment. A failure to run is
    // recorded here, and the caller gets a result with exit code -1 and no output.
    UtilityRun run(const QStringList& arguments, const QString& program = UTILITY) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // These variables can move a tool's config folder elsewhere. Left in place, they could
        // lead the utility out of the temporary home into the user's own settings.
        for (const char* name : {"CODEX_HOME", "COPILOT_HOME", "CLAUDE_CONFIG_DIR"})
            env.remove(name);
        env.insert("HOME", home.path());
        env.insert("XDG_CONFIG_HOME", home.filePath(".config"));
        env.insert("XDG_DATA_HOME", home.filePath(".local/share"));
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(program, tolvaneMcpConfigUtilityArguments(arguments));
        UtilityRun result;
        // The wait for the end is tried only after a successful start. On failure the process is
        // killed and waited for without limit, so that it is gone before QProcess is destroyed.
        if (!process.waitForStarted(10000) || !process.waitForFinished(30000)) {
            process.kill();
            process.waitForFinished(-1);
            ADD_FAILURE() << "tolvane-mcp-config did not run: "
                          << arguments.join(' ').toStdString();
            return result;
        }
        result.out = process.readAllStandardOutput();
        result.err = process.readAllStandardError();
        // The exit code means nothing after a crash, so a crash is turned into -1.
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        return result;
    }

    // The first argument is the operation, which the report must repeat, so the list may not be
    // empty. Exit code 0 is expected even when single tools report an error: their trouble belongs
    // in the entries, not in the exit code or on stderr.
    QMap<QString, TolvaneMcpToolInfo> runReport(const QStringList& arguments,
                                                const QString& stateKey)
    {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        const UtilityRun r = run(arguments);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
        return parseReport(r.out, arguments.first(), stateKey);
    }

    // The folder must exist already, as opening a file does not create it. The text is flushed
    // when the file object goes out of scope, before the utility is next run.
    void writeFile(const QString& relative, const QByteArray& text) const
    {
        QFile file(home.filePath(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }

    // Belongs to the fixture object, which is new for each test, so no test sees the config files
    // of another.
    QTemporaryDir home;
};

TEST_F(ConfigUtilityInHome, CheckInstallUninstallRoundTrip)
{
    using States = QMap<QString, QString>;
    const States none = {{"claude_desktop", "unconfigured"}, {"vscode", "not_detected"},
                         {"cursor", "unconfigured"},         {"gemini_cli", "unconfigured"},
                         {"codex", "unconfigured"},          {"claude_cli", "not_detected"}};
    const States linked = {{"claude_desktop", "configured"}, {"vscode", "not_detected"},
                           {"cursor", "configured"},         {"gemini_cli", "configured"},
                           {"codex", "configured"},          {"claude_cli", "not_detected"}};
    // Gemini CLI is linked as well but asks for no restart, so this set is smaller than the set of
    // configured tools.
    const QSet<QString> restart = {"claude_desktop", "cursor", "codex"};

    auto check = runReport({"check"}, "mcp_state");
    EXPECT_EQ(states(check), none);
    EXPECT_TRUE(restartTools(check).isEmpty());
    EXPECT_EQ(check["cursor"].configPath, home.filePath(".cursor/mcp.json"));
    EXPECT_EQ(check["cursor"].configPaths, QStringList({home.filePath(".cursor/mcp.json")}));
    EXPECT_EQ(check["claude_desktop"].configPath,
              home.filePath(".config/Claude/claude_desktop_config.json"));
    // A tool that is not detected has no config path but keeps its name and website.
    EXPECT_EQ(check["vscode"].configPath, QString());
    EXPECT_EQ(check["vscode"].name, "VS Code / Copilot");
    EXPECT_TRUE(check["vscode"].website.startsWith("https://"));

    auto install = runReport({"install"}, "status");
    EXPECT_EQ(states(install), linked);
    EXPECT_EQ(restartTools(install), restart);

    auto one = runReport({"check", "--tool", "cursor"}, "mcp_state");
    EXPECT_EQ(states(one), States({{"cursor", "configured"}}));
    // Each run is a new process, so this shows that the install reached the files and that asking
    // for one tool left the others linked.
    EXPECT_EQ(states(runReport({"check"}, "mcp_state")), linked);

    // The dialog links one tool at a time and wants exactly one valid entry back.
    auto relink = runReport({"install", "--tool", "cursor"}, "status");
    EXPECT_EQ(states(relink), States({{"cursor", "configured"}}));
    // Linking a tool that is linked already still reports configured and still asks for a restart.
    EXPECT_TRUE(relink["cursor"].restartToApply);

    auto uninstall = runReport({"uninstall"}, "status");
    // The tools' folders outlive the uninstall, so the states return to unconfigured, not to
    // not_detected.
    EXPECT_EQ(states(uninstall), none);
    EXPECT_EQ(restartTools(uninstall), restart);
    EXPECT_EQ(states(runReport({"check"}, "mcp_state")), none);
}

TEST_F(ConfigUtilityInHome, OutdatedAndBrokenConfigurationsReachTheParser)
{
    // Three ways to be wrong: a well-formed entry with another command path, JSON with a trailing
    // comma, and a TOML table header that is never closed. The first is outdated, the other two
    // are errors.
    writeFile(
        ".cursor/mcp.json",
        "{\n  \"mcpServers\": {\n    \"tolvane-mcp\": {\"command\": \"/old/tolvane-mcp\", \"args\": []}\n  }\n}\n");
    writeFile(".gemini/settings.json", "{ \"mcpServers\": {}, }\n");
    writeFile(".codex/config.toml", "[mcp_servers\n");

    auto check = runReport({"check"}, "mcp_state");
    EXPECT_EQ(check["cursor"].state, "outdated");
    EXPECT_EQ(check["gemini_cli"].state, "error");
    EXPECT_FALSE(check["gemini_cli"].error.isEmpty());
    EXPECT_EQ(check["codex"].state, "error");
    EXPECT_FALSE(check["codex"].error.isEmpty());

    auto install = runReport({"install"}, "status");
    // Install brings the outdated entry up to date but does not repair files it cannot parse. One
    // bad file does not stop the other tools from being linked.
    EXPECT_EQ(install["cursor"].state, "configured");
    EXPECT_EQ(install["gemini_cli"].state, "error");
    EXPECT_TRUE(install["gemini_cli"].error.startsWith("config file is malformed: "))
        << install["gemini_cli"].error.toStdString();
    EXPECT_EQ(install["codex"].state, "error");
    // The restart flag is set beside an error too, so it does not by itself mean that the tool was
    // linked.
    EXPECT_TRUE(install["codex"].restartToApply);
    EXPECT_EQ(runReport({"check", "--tool", "cursor"}, "mcp_state")["cursor"].state, "configured");
}

TEST_F(ConfigUtilityInHome, ManualInstructionsNameTheServersInstalled)
{
    // Uses run and not runReport, because the manual reply is a different payload without a list
    // of tools.
    const UtilityRun manual = run({"manual"});
    ASSERT_EQ(manual.exitCode, 0) << manual.err.toStdString();
    TolvaneMcpManualInstructions instructions;
    QString error;
    ASSERT_TRUE(parseTolvaneMcpManualInstructionsPayload(manual.out, instructions, &error))
        << error.toStdString();
    EXPECT_TRUE(instructions.isValid());
    const QString dir = utilityDir(UTILITY);
    EXPECT_EQ(instructions.mcpCommand, dir + "/tolvane-mcp");
    EXPECT_EQ(instructions.dorezoCommand, dir + "/tolvane-dorezo");
    EXPECT_TRUE(instructions.mcpArgs.isEmpty());
    EXPECT_TRUE(instructions.dorezoArgs.isEmpty());
    EXPECT_TRUE(instructions.help.startsWith("Select stdio")) << instructions.help.toStdString();

    // The synchronous fetch reads the same reply.
    TolvaneMcpManualInstructions fetched;
    ASSERT_TRUE(fetchTolvaneMcpManualInstructionsFrom(UTILITY, fetched, &error, 10000))
        << error.toStdString();
    EXPECT_EQ(fetched.mcpCommand, instructions.mcpCommand);
    EXPECT_EQ(fetched.dorezoCommand, instructions.dorezoCommand);
    EXPECT_EQ(fetched.help, instructions.help);

    // What the user is told to enter is what the utility links.
    ASSERT_EQ(run({"install", "--tool", "cursor"}).exitCode, 0);
    QFile linked(home.filePath(".cursor/mcp.json"));
    ASSERT_TRUE(linked.open(QIODevice::ReadOnly));
    const QJsonObject servers =
        QJsonDocument::fromJson(linked.readAll()).object().value("mcpServers").toObject();
    EXPECT_EQ(servers.value("tolvane-mcp").toObject().value("command").toString(),
              instructions.mcpCommand);
    // The entry is named tolvane-oracle while its command ends in tolvane-dorezo; the lookup needs
    // the entry's name.
    EXPECT_EQ(servers.value("tolvane-oracle").toObject().value("command").toString(),
              instructions.dorezoCommand);
}

TEST_F(ConfigUtilityInHome, ManualForOneToolIsRefused)
{
    const UtilityRun manual = run({"manual", "--tool", "cursor"});
    // The id is valid for check and install, yet manual refuses it, with the message on stderr and
    // nothing on stdout.
    EXPECT_EQ(manual.exitCode, 1);
    EXPECT_EQ(manual.err, "Unknown tool id: cursor\n");
    EXPECT_TRUE(manual.out.isEmpty());
    TolvaneMcpManualInstructions instructions;
    QString error;
    // Empty output has to count as invalid JSON, with the error text filled in, and not as
    // instructions without content.
    EXPECT_FALSE(parseTolvaneMcpManualInstructionsPayload(manual.out, instructions, &error));
    EXPECT_TRUE(error.startsWith("tolvane-mcp-config returned invalid JSON: "))
        << error.toStdString();
}

// An installed layout: the utility in <prefix>/bin, the editor either beside it
// or in a sibling folder of bin. The servers the utility links are looked for
// in the utility's own folder.
TEST_F(ConfigUtilityInHome, InstalledLayoutFindsTheUtilityAndItsServers)
{
    QTemporaryDir prefix;
    ASSERT_TRUE(QDir(prefix.path()).mkpath("bin"));
    ASSERT_TRUE(QDir(prefix.path()).mkpath("libexec"));
    const QString installed = prefix.filePath("bin/tolvane-mcp-config");
    ASSERT_TRUE(QFile::copy(UTILITY, installed));
    // The copy is started below, so it must carry the execute permission of the original.
    ASSERT_TRUE(QFile::setPermissions(installed, QFile::permissions(UTILITY)));

    EXPECT_EQ(tolvaneMcpConfigUtilityPathIn(prefix.filePath("bin")), installed);
    // Paths are compared as text, so the one found from libexec must come back without a
    // parent-folder step in it.
    EXPECT_EQ(tolvaneMcpConfigUtilityPathIn(prefix.filePath("libexec")), installed);

    TolvaneMcpManualInstructions instructions;
    QString error;
    ASSERT_TRUE(fetchTolvaneMcpManualInstructionsFrom(installed, instructions, &error, 10000))
        << error.toStdString();
    // Only the utility was copied to bin. The commands therefore follow from its folder, whether
    // or not the servers are there.
    EXPECT_EQ(instructions.mcpCommand, prefix.filePath("bin/tolvane-mcp"));
    EXPECT_EQ(instructions.dorezoCommand, prefix.filePath("bin/tolvane-dorezo"));

    // A link to the utility is found, but the utility names the servers
    // beside the file it resolves to.
    QTemporaryDir linkDir;
    const QString link = linkDir.filePath("tolvane-mcp-config");
    ASSERT_TRUE(QFile::link(installed, link));
    // The search returns the link's own path. Resolving it is left to the utility, as the command
    // checked below shows.
    EXPECT_EQ(tolvaneMcpConfigUtilityPathIn(linkDir.path()), link);
    ASSERT_TRUE(fetchTolvaneMcpManualInstructionsFrom(link, instructions, &error, 10000))
        << error.toStdString();
    EXPECT_EQ(instructions.mcpCommand, prefix.filePath("bin/tolvane-mcp"));
}

} // namespace
