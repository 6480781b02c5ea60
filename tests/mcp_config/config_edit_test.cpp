// How the six tools' install and uninstall edit a file: another program
// writing it meanwhile, and a failure at each step leaving everything as it was.
#include "mcp_config/AtomicFile.h"
#include "mcp_config/BackupManager.h"
#include "mcp_config/Codex.h"
#include "mcp_config/FileFaults.h"
#include "mcp_config/Tools.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <memory>

using namespace mcpconfig;
using namespace testsupport;

namespace {

class EditingAConfigFile : public ::testing::Test
{
protected:
    // The tools run inside the test process, so the home has to be redirected before any of them
    // is asked for a path. All six folders are created, so that each tool has a place for its
    // file.
    void SetUp() override
    {
        env.isolateHome(home.path());
        for (const char* dir :
             {".config/Claude", ".copilot", ".cursor", ".gemini", ".codex", ".claude"})
            fs::create_directories(home / dir);
    }
    // Both hooks outlive a single test and hold lambdas that refer to a test's local variables. A
    // failed ASSERT leaves the test before its own reset, and without this the next test would
    // call a lambda whose variables are gone.
    void TearDown() override
    {
        AtomicFile::setBeforeRenameHook(nullptr);
        setFileFaults(nullptr);
    }
    // Called from the test bodies, so the tools are built after SetUp has moved the home.
    std::vector<std::unique_ptr<ToolBase>> sixTools() const
    {
        const McpCommand mcp("/opt/tolvane-mcp");
        const McpCommand dorezo("/opt/tolvane-dorezo");
        std::vector<std::unique_ptr<ToolBase>> tools;
        tools.push_back(std::make_unique<ClaudeDesktop>(mcp, dorezo));
        tools.push_back(std::make_unique<VSCode>(mcp, dorezo));
        tools.push_back(std::make_unique<Cursor>(mcp, dorezo));
        tools.push_back(std::make_unique<GeminiCLI>(mcp, dorezo));
        tools.push_back(std::make_unique<Codex>(mcp, dorezo));
        tools.push_back(std::make_unique<ClaudeCLI>(mcp, dorezo));
        return tools;
    }
    // Codex keeps its settings in TOML and the other five in JSON, so each test picks its sample
    // text by this.
    static bool isToml(const ToolBase& tool) { return tool.id() == "codex"; }
    // Everything in the file's folder and in the tool's backup folder.
    std::map<std::string, std::string> snapshot(const ToolBase& tool) const
    {
        // Maps each full path to its content, so comparing two snapshots shows changed, added and
        // removed files alike, including a temporary file left beside the config file.
        std::map<std::string, std::string> files;
        for (const std::string& dir : {fs::path(tool.configPath()).parent_path().string(),
                                       BackupManager::backupDir(tool.id())}) {
            // The backup folder may not exist yet, and directory_iterator throws on a missing
            // folder.
            if (!fs::exists(dir))
                continue;
            for (const auto& e : fs::directory_iterator(dir))
                if (e.is_regular_file())
                    files[e.path().string()] = readAll(e.path().string());
        }
        return files;
    }

    TempDir home;
    EnvGuard env;
};

// The hook runs after the tool has read the file but before its new text is renamed into place.
// The other program's write in that gap must make the tool start again from the new text, so the
// result holds both that text and the tool's entries.
TEST_F(EditingAConfigFile, AnotherProgramsWriteBetweenReadAndRenameIsKept)
{
    for (const auto& tool : sixTools()) {
        SCOPED_TRACE(tool->id());
        const std::string path = tool->configPath();
        const std::string theirs =
            isToml(*tool) ? "theirs = 1\n" : "{\"theirs\": 1, \"mcpServers\": {}}\n";
        writeAll(path, isToml(*tool) ? "mine = 1\n" : "{}\n");
        int writes = 0;
        AtomicFile::setBeforeRenameHook([&] {
            // Only the first call interferes. The second attempt finds the count at 1, writes
            // nothing and goes through. Returning true lets the rename proceed, while false makes
            // it fail.
            if (writes++ == 0)
                writeAll(path, theirs);
            return true;
        });
        ToolResult r = tool->install();
        ASSERT_TRUE(r.success) << r.message;
        const std::string text = readAll(path);
        EXPECT_NE(text.find("theirs"), std::string::npos) << text;
        EXPECT_EQ(text.find("mine"), std::string::npos) << text;
        EXPECT_EQ(tool->checkState(), STATE_CONFIGURED);
        // Only the backup of the text the edit was made from is kept.
        ASSERT_EQ(entryCount(BackupManager::backupDir(tool->id())), 1u);
        // Reading the first directory entry is valid only because the assertion before it has
        // shown that there is one.
        const auto backup =
            fs::directory_iterator(BackupManager::backupDir(tool->id()))->path().string();
        EXPECT_EQ(readAll(backup), theirs);
        // The lambda refers to variables of this iteration, so it must be removed before they go
        // out of scope.
        AtomicFile::setBeforeRenameHook(nullptr);
    }
}

// The file changes before each rename, so no attempt can succeed. The tool has to give up after
// some number of attempts, keep the other program's last text and drop the backups it made.
TEST_F(EditingAConfigFile, AFileThatKeepsChangingIsLeftToTheOtherProgram)
{
    for (const auto& tool : sixTools()) {
        SCOPED_TRACE(tool->id());
        const std::string path = tool->configPath();
        writeAll(path, isToml(*tool) ? "n = 0\n" : "{\"n\": 0}\n");
        int writes = 0;
        AtomicFile::setBeforeRenameHook([&] {
            ++writes;
            // The number grows with each call, so the text differs every time and a comparison by
            // content also sees a change.
            writeAll(path, isToml(*tool) ? "n = " + std::to_string(writes) + "\n"
                                         : "{\"n\": " + std::to_string(writes) + "}\n");
            return true;
        });
        ToolResult r = tool->install();
        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.message,
                  "config file keeps being changed by another program; nothing was changed");
        // At least two calls prove that the tool tried again. The upper limit is left open, so it
        // can be tuned without touching this test.
        EXPECT_GE(writes, 2);
        EXPECT_EQ(readAll(path).find("tolvane"), std::string::npos);
        EXPECT_EQ(entryCount(BackupManager::backupDir(tool->id())), 0u);
        AtomicFile::setBeforeRenameHook(nullptr);
    }
}

// Runs 14 rows for each of the six tools, 84 cases in all. Each case makes one step fail and then
// compares the config folder and the backup folder with their state just before the edit.
TEST_F(EditingAConfigFile, AFailureAtAnyStepLeavesTheFileAndTheBackupsAsTheyWere)
{
    // Missing removes only the file, and its folder stays in place. Configured is reached through
    // a real install, so that uninstall has entries to remove.
    enum class Start { Unconfigured, Configured, Missing };
    const struct
    {
        const char* step;
        bool install;
        Start start;
        // The rename and validate rows hold FileStep::Read merely to fill the field. Their failure
        // comes from failRename or malformed, and inject is false.
        FileStep fault; // with `inject`
        bool inject;
        bool failRename;
        bool malformed;
        // Some messages go on with details of the failure, so only their beginning is compared.
        const char* message; // a prefix
    } rows[] = {
        {"read", true, Start::Unconfigured, FileStep::Read, true, false, false,
         "could not read config file"},
        {"read", false, Start::Configured, FileStep::Read, true, false, false,
         "could not read config file"},
        {"validate", true, Start::Unconfigured, FileStep::Read, false, false, true,
         "config file is malformed: "},
        {"validate", false, Start::Configured, FileStep::Read, false, false, true,
         "config file is malformed: "},
        {"backup", true, Start::Unconfigured, FileStep::Backup, true, false, false,
         "backup failed"},
        {"backup", false, Start::Configured, FileStep::Backup, true, false, false, "backup failed"},
        // The copy's name is synced before the file is replaced: a failure there stops the edit.
        {"backup folder sync", true, Start::Unconfigured, FileStep::SyncBackupFolder, true, false,
         false, "backup failed"},
        {"backup folder sync", false, Start::Configured, FileStep::SyncBackupFolder, true, false,
         false, "backup failed"},
        {"write", true, Start::Unconfigured, FileStep::Write, true, false, false,
         "could not write config file"},
        {"write", true, Start::Missing, FileStep::Write, true, false, false,
         "could not write config file"},
        {"write", false, Start::Configured, FileStep::Write, true, false, false,
         "could not write config file"},
        {"rename", true, Start::Unconfigured, FileStep::Read, false, true, false,
         "could not write config file"},
        {"rename", false, Start::Configured, FileStep::Read, false, true, false,
         "could not write config file"},
        {"mkdir", true, Start::Missing, FileStep::Mkdir, true, false, false,
         "could not create config directory"},
    };
    for (const auto& tool : sixTools()) {
        for (const auto& row : rows) {
            SCOPED_TRACE(tool->id() + " " + row.step + (row.install ? " install" : " uninstall"));
            const std::string path = tool->configPath();
            // The rows share one home, so the file and the backups of the row before are cleared
            // first. fs::remove does not fail when the file is already missing.
            fs::remove(path);
            fs::remove_all(BackupManager::backupDir(tool->id()));
            if (row.start != Start::Missing)
                writeAll(path, isToml(*tool) ? "k = 1\n" : "{\"k\": 1}\n");
            if (row.start == Start::Configured) {
                ASSERT_TRUE(tool->install().success);
            }
            if (row.malformed) {
                // Still holding an entry, so uninstall has something to do.
                // A trailing comma: refused by every JSON tool, Gemini CLI included.
                std::string text = readAll(path);
                // An unclosed table header breaks the TOML. For JSON the comma goes before the
                // last closing brace, so {"k": 1} becomes {"k": 1,}.
                if (isToml(*tool))
                    text += "[broken\n";
                else
                    text.insert(text.rfind('}'), ",");
                writeAll(path, text);
            }
            // Taken after the setup and the deliberate damage, so a backup left by the preparing
            // install belongs to the state that must survive.
            const auto before = snapshot(*tool);
            // Returning true makes the named step fail. The faults are armed only now, because the
            // preparing install has to succeed.
            setFileFaults([&](FileStep step) { return row.inject && step == row.fault; });
            AtomicFile::setBeforeRenameHook([&] { return !row.failRename; });
            ToolResult r = row.install ? tool->install() : tool->uninstall();
            // Both hooks are cleared at once, since the next row's setup may run a real install
            // and the lambdas refer to this row.
            setFileFaults(nullptr);
            AtomicFile::setBeforeRenameHook(nullptr);
            EXPECT_FALSE(r.success);
            EXPECT_EQ(r.message.rfind(row.message, 0), 0u) << r.message;
            EXPECT_EQ(snapshot(*tool), before);
            EXPECT_EQ(fs::exists(path), row.start != Start::Missing);
        }
    }
}

} // namespace
