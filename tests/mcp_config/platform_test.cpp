/*
 * Checks path lookup, folder creation, whole-file reads and writes, and backup naming against real
 * files in a temporary folder. The write tests go through ToolBase::writeFile and use AtomicFile's
 * before-rename hook to force a failure. The backup tests call BackupManager::backup with a frozen
 * clock, so whole paths can be compared as text. Hook and clock are set through static calls and
 * would outlast a test, so the two fixtures clear them in TearDown.
 */
#include "mcp_config/AtomicFile.h"
#include "mcp_config/BackupManager.h"
#include "mcp_config/Platform.h"
#include "TestSupport.h"
#include "mcp_config/ToolBase.h"

#include <gtest/gtest.h>

using namespace mcpconfig;
using namespace testsupport;

namespace {

TEST(Platform, XdgRootsFallBackToTheHomeFolder)
{
    EnvGuard env;
    env.set("HOME", "/home/u");
    env.unset("XDG_CONFIG_HOME");
    // An empty variable must count as unset, or the data root would become an empty path.
    env.set("XDG_DATA_HOME", "");
    EXPECT_EQ(Platform::homeDir(), "/home/u");
    EXPECT_EQ(Platform::configRootDir(), "/home/u/.config");
    EXPECT_EQ(Platform::localAppDataDir(), "/home/u/.local/share");
    env.set("XDG_CONFIG_HOME", "/x/cfg");
    // The XDG rules accept absolute paths only, so a relative value must fall back to the home
    // folder as well.
    env.set("XDG_DATA_HOME", "relative/ignored");
    EXPECT_EQ(Platform::configRootDir(), "/x/cfg");
    EXPECT_EQ(Platform::localAppDataDir(), "/home/u/.local/share");
    // XDG_DATA_HOME is still relative here, so no absolute base is left for any root. The answer
    // must be an empty string, not "/.config" at the top of the disk.
    env.unset("HOME");
    env.unset("XDG_CONFIG_HOME");
    EXPECT_EQ(Platform::homeDir(), "");
    EXPECT_EQ(Platform::configRootDir(), "");
    EXPECT_EQ(Platform::localAppDataDir(), "");
}

TEST(Platform, ExecutableDirIsThisTestsFolder)
{
    std::string dir = Platform::executableDir();
    ASSERT_FALSE(dir.empty());
    EXPECT_TRUE(Platform::dirExists(dir));
    EXPECT_TRUE(Platform::fileExists(Platform::executablePath()));
    // The folder comes without a trailing slash: for "/b/t" (4 characters) the first 5 characters
    // of the executable path must be "/b/t/".
    EXPECT_EQ(Platform::executablePath().substr(0, dir.size() + 1), dir + "/");
}

TEST(Platform, MkdirsAndEnsureParentDir)
{
    TempDir tmp;
    EXPECT_TRUE(Platform::mkdirs(tmp / "a/b/c"));
    EXPECT_TRUE(Platform::dirExists(tmp / "a/b/c"));
    // Folders that are already there count as success, and a trailing slash changes nothing.
    EXPECT_TRUE(Platform::mkdirs(tmp / "a/b/c/"));
    EXPECT_FALSE(Platform::mkdirs(""));
    // A bare name has no folder part, so there is nothing to create; an empty path is an error
    // instead.
    EXPECT_TRUE(Platform::ensureParentDir("bare-name.json"));
    EXPECT_FALSE(Platform::ensureParentDir(""));
    EXPECT_TRUE(Platform::ensureParentDir(tmp / "x/y/file.json"));
    EXPECT_TRUE(Platform::dirExists(tmp / "x/y"));
    // A regular file used as a folder in the path must make the call fail and must itself survive.
    writeAll(tmp / "plain", "f");
    EXPECT_FALSE(Platform::ensureParentDir(tmp / "plain/sub/file.json"));
    EXPECT_FALSE(Platform::dirExists(tmp / "plain"));
    EXPECT_TRUE(Platform::fileExists(tmp / "plain"));
    EXPECT_FALSE(Platform::fileExists(tmp / "x"));
    EXPECT_FALSE(Platform::dirExists(""));
    // Where a new folder's name goes: the deepest folder already there.
    EXPECT_EQ(Platform::existingAncestor(tmp / "a/b/c"), tmp / "a/b/c");
    EXPECT_EQ(Platform::existingAncestor(tmp / "a/new/newer"), tmp / "a");
    // "plain" exists but is a file, so the search has to go on up to the temporary root.
    EXPECT_EQ(Platform::existingAncestor(tmp / "plain/sub"), tmp.path());
    EXPECT_TRUE(Platform::syncDir(tmp / "a"));
    EXPECT_FALSE(Platform::syncDir(tmp / "plain"));
}

TEST(ToolBaseFiles, ReadFileAndJsonEscape)
{
    TempDir tmp;
    std::string content = "untouched";
    // A failed read must leave the caller's string as it was.
    EXPECT_FALSE(ToolBase::readFile(tmp / "missing", content));
    EXPECT_EQ(content, "untouched");
    EXPECT_FALSE(ToolBase::readFile(tmp.path(), content));
    // Success with empty content is what tells an empty file from a missing one.
    writeAll(tmp / "empty", "");
    EXPECT_TRUE(ToolBase::readFile(tmp / "empty", content));
    EXPECT_EQ(content, "");
    // The length 7 covers a, CR, LF, b, NUL, c and the literal's own closing NUL. Without it the
    // string would end at the first NUL, and the test would not show that binary content survives.
    writeAll(tmp / "crlf", std::string("a\r\nb\0c", 7));
    EXPECT_TRUE(ToolBase::readFile(tmp / "crlf", content));
    EXPECT_EQ(content, std::string("a\r\nb\0c", 7));

    EXPECT_EQ(ToolBase::jsonEscape("a\tb\nc\rd\"e\\f\fg/ü"), "a\\tb\\nc\\rd\\\"e\\\\f\fg/ü");
}

class AtomicWrite : public ::testing::Test
{
protected:
    // One test installs a hook that returns false; left in place, it would make later writes in
    // the same process fail.
    void TearDown() override { AtomicFile::setBeforeRenameHook(nullptr); }
    TempDir tmp;
};

TEST_F(AtomicWrite, ReplacesKeepingModeAndLeavesNoTemporaryFile)
{
    const std::string path = tmp / "config.json";
    // Replacing by rename brings in a new file with its own mode, so the old 0600 has to be
    // carried over on purpose.
    writeAll(path, "old");
    ::chmod(path.c_str(), 0600);
    ASSERT_TRUE(ToolBase::writeFile(path, "new text"));
    EXPECT_EQ(readAll(path), "new text");
    EXPECT_EQ(modeOf(path), 0600u);
    // Counted before fresh.json is written, so one entry means that no temporary file stayed
    // behind.
    const size_t entries = entryCount(tmp.path());
    EXPECT_EQ(entries, 1u);

    ASSERT_TRUE(ToolBase::writeFile(tmp / "fresh.json", "x"));
    EXPECT_EQ(readAll(tmp / "fresh.json"), "x");
}

TEST_F(AtomicWrite, FollowsSymlinkAndKeepsTheLink)
{
    fs::create_directories(tmp / "real");
    writeAll(tmp / "real/target.json", "old");
    ::chmod((tmp / "real/target.json").c_str(), 0640);
    // The link target is relative to the link's own folder. A rename onto link.json itself would
    // turn the link into a regular file and leave the target old.
    fs::create_symlink("real/target.json", tmp / "link.json");
    ASSERT_TRUE(ToolBase::writeFile(tmp / "link.json", "new"));
    EXPECT_TRUE(fs::is_symlink(tmp / "link.json"));
    EXPECT_EQ(readAll(tmp / "real/target.json"), "new");
    EXPECT_EQ(modeOf(tmp / "real/target.json"), 0640u);
}

TEST_F(AtomicWrite, FailureBeforeRenameLeavesTheOriginal)
{
    const std::string path = tmp / "config.json";
    writeAll(path, "original");
    // Returning false stops the write just before the rename. The old text must still be there,
    // and the entry count of 1 shows that the temporary file was removed.
    AtomicFile::setBeforeRenameHook([] { return false; });
    EXPECT_FALSE(ToolBase::writeFile(path, "half"));
    EXPECT_EQ(readAll(path), "original");
    const size_t entries = entryCount(tmp.path());
    EXPECT_EQ(entries, 1u);
}

TEST_F(AtomicWrite, RefusesDirectoriesAndMissingFolders)
{
    fs::create_directories(tmp / "dir.json");
    EXPECT_FALSE(ToolBase::writeFile(tmp / "dir.json", "x"));
    EXPECT_TRUE(fs::is_directory(tmp / "dir.json"));
    // writeFile does not create missing parents; ensureParentDir is the call for that.
    EXPECT_FALSE(ToolBase::writeFile(tmp / "no/such/file.json", "x"));
    EXPECT_FALSE(ToolBase::writeFile("", "x"));
}

class Backups : public ::testing::Test
{
protected:
    void SetUp() override
    {
        env.set("HOME", tmp.path());
        env.unset("XDG_DATA_HOME");
        // 2025-03-04T15:07:09 local time.
        std::tm t{};
        // tm_year counts from 1900 and tm_mon from 0, so 125 and 2 mean March 2025.
        t.tm_year = 125;
        t.tm_mon = 2;
        t.tm_mday = 4;
        t.tm_hour = 15;
        t.tm_min = 7;
        t.tm_sec = 9;
        // -1 lets mktime work out daylight saving, so the local time reads 15:07:09 in whatever
        // zone the test runs.
        t.tm_isdst = -1;
        std::time_t when = std::mktime(&t);
        // The clock captures the value by copy, because the local variable is gone once SetUp
        // returns.
        BackupManager::setClock([when] { return when; });
    }
    void TearDown() override { BackupManager::setClock(nullptr); }
    std::string dirFor(const std::string& id)
    {
        return tmp / (".local/share/Zubrik/Tolvane Editor/mcp-backups/" + id);
    }

    TempDir tmp;
    EnvGuard env;
};

TEST_F(Backups, NamesFollowStampIndexAndExtension)
{
    writeAll(tmp / ".cursor/mcp.json", "{}");
    writeAll(tmp / ".codex/config.toml", "");
    writeAll(tmp / "dir.d/noext", "n");
    writeAll(tmp / ".claude.json", "c");

    // The index is zero-based but the suffix is one-based with at least two digits: 0 gives 01, 8
    // gives 09 and 9 gives 10. Without an index there is no suffix.
    EXPECT_EQ(BackupManager::backup("cursor", tmp / ".cursor/mcp.json", 0),
              dirFor("cursor") + "/2025-03-04T15-07-09-01.json");
    EXPECT_EQ(BackupManager::backup("cursor", tmp / ".cursor/mcp.json", 8),
              dirFor("cursor") + "/2025-03-04T15-07-09-09.json");
    EXPECT_EQ(BackupManager::backup("cursor", tmp / ".cursor/mcp.json", 9),
              dirFor("cursor") + "/2025-03-04T15-07-09-10.json");
    EXPECT_EQ(BackupManager::backup("codex", tmp / ".codex/config.toml"),
              dirFor("codex") + "/2025-03-04T15-07-09.toml");
    // The dot in "dir.d" belongs to the folder and must not be taken for the start of an
    // extension.
    EXPECT_EQ(BackupManager::backup("x", tmp / "dir.d/noext"),
              dirFor("x") + "/2025-03-04T15-07-09");
    EXPECT_EQ(BackupManager::backup("claude_cli", tmp / ".claude.json", 0),
              dirFor("claude_cli") + "/2025-03-04T15-07-09-01.json");
    EXPECT_EQ(readAll(dirFor("claude_cli") + "/2025-03-04T15-07-09-01.json"), "c");
    EXPECT_EQ(readAll(dirFor("codex") + "/2025-03-04T15-07-09.toml"), "");
}

TEST_F(Backups, SecondBackupInOneSecondKeepsTheFirst)
{
    const std::string path = tmp / ".cursor/mcp.json";
    writeAll(path, "first");
    const std::string a = BackupManager::backup("cursor", path, 0);
    writeAll(path, "second");
    // The clock stands still, so the plain name is already taken. A counter starting at 2 goes
    // before the extension, giving 01.2 and then 01.3, and the first copy keeps its content.
    const std::string b = BackupManager::backup("cursor", path, 0);
    const std::string c = BackupManager::backup("cursor", path, 0);
    EXPECT_EQ(a, dirFor("cursor") + "/2025-03-04T15-07-09-01.json");
    EXPECT_EQ(b, dirFor("cursor") + "/2025-03-04T15-07-09-01.2.json");
    EXPECT_EQ(c, dirFor("cursor") + "/2025-03-04T15-07-09-01.3.json");
    EXPECT_EQ(readAll(a), "first");
    EXPECT_EQ(readAll(b), "second");
}

TEST_F(Backups, CopyIsNoMoreReadableThanItsSource)
{
    const std::string path = tmp / ".claude.json";
    writeAll(path, "{\"token\": \"secret\"}");
    ::chmod(path.c_str(), 0600);
    const std::string copy = BackupManager::backup("claude_cli", path, 0);
    ASSERT_FALSE(copy.empty());
    EXPECT_EQ(modeOf(copy), 0600u);
    ::chmod(path.c_str(), 0640);
    // The mode is taken from the source at each backup, so the second copy follows the change to
    // 0640.
    EXPECT_EQ(modeOf(BackupManager::backup("claude_cli", path, 0)), 0640u);
}

TEST_F(Backups, FailuresGiveAnEmptyPath)
{
    EXPECT_EQ(BackupManager::backup("cursor", tmp / "missing.json", 0), "");
    // The folder is made before the source is read, so it exists even though the copy failed.
    EXPECT_TRUE(Platform::dirExists(dirFor("cursor")));
    EXPECT_EQ(BackupManager::backup("", tmp / "missing.json", 0), "");
    EXPECT_EQ(BackupManager::backup("cursor", "", 0), "");
    writeAll(tmp / "a.json", "{}");
    EXPECT_EQ(BackupManager::backup("cursor", tmp.path(), 0), "");

    // A regular file where the backup folder should be.
    fs::remove_all(tmp / ".local");
    // The earlier calls created real folders here, so they are removed first; now the backup
    // folder cannot be made.
    writeAll(tmp / ".local/share/Zubrik/Tolvane Editor/mcp-backups", "in the way");
    EXPECT_EQ(BackupManager::backup("cursor", tmp / "a.json", 0), "");

    env.unset("HOME");
    EXPECT_EQ(BackupManager::backup("cursor", tmp / "a.json", 0), "");
}

} // namespace
