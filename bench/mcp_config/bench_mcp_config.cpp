// Install and check on large ~/.claude.json-like files; time should grow
// linearly with the size (arguments are megabytes).
#include "bench/support/median.h"
#include "mcp_config/McpServersToolBase.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <vector>

using namespace mcpconfig;

namespace {

class BenchTool : public McpServersToolBase
{
public:
    explicit BenchTool(std::string path)
        : McpServersToolBase(McpCommand("/opt/tv/tolvane-mcp"),
                             McpCommand("/opt/tv/tolvane-dorezo")),
          m_path(std::move(path))
    {}
    std::string id() const override { return "claude_cli"; }
    std::string displayName() const override { return "Bench"; }
    std::string website() const override { return "https://example.invalid/"; }
    bool requiresRestartAfterConfig() const override { return false; }
    bool isInstalled() const override { return true; }
    std::string configPath() const override { return m_path; }
    JsonParseOptions parseOptions() const override { return {}; }

private:
    std::string m_path;
};

// Shaped like Claude Code's ~/.claude.json: top-level settings, then
// "projects" with long prompt histories (escaped text, pasted contents),
// then the user's "mcpServers" near the end.
std::string makeConfig(size_t megabytes)
{
    std::string text = "{\n  \"numStartups\": 412,\n  \"installMethod\": \"native\",\n"
                       "  \"tipsHistory\": {\"new-user-warmup\": 1, \"memory-command\": 3},\n"
                       "  \"projects\": {\n";
    const std::string prompt =
        "fix the failing test in src/parser.cpp:\\n  \\\"expected 3, got 4\\\"\\n"
        "and keep the öäü ✓ output; see https://example.invalid/issue?id=42&x=1 ";
    const size_t target = megabytes * 1024 * 1024;
    for (size_t p = 0; text.size() < target; ++p) {
        text += "    \"/home/u/src/project-" + std::to_string(p)
                + "\": {\n      \"allowedTools\": [],\n      \"history\": [\n";
        for (int h = 0; h < 120; ++h) {
            text += std::string(h ? ",\n" : "") + "        {\n          \"display\": \"" + prompt
                    + std::to_string(h) + "\",\n          \"pastedContents\": {"
                    + (h % 7 == 0 ? "\"1\": {\"id\": 1, \"type\": \"text\", \"content\": \""
                                        + prompt + prompt + "\"}"
                                  : "")
                    + "}\n        }";
        }
        text += "\n      ],\n      \"mcpContextUris\": [],\n      \"mcpServers\": {},\n"
                "      \"hasTrustDialogAccepted\": true,\n      \"lastCost\": 0.125,\n"
                "      \"lastTotalInputTokens\": 18211\n    },\n";
    }
    text += "    \"/home/u\": {}\n  },\n  \"mcpServers\": {\n    \"other\": {\n      "
            "\"type\": \"stdio\",\n      \"command\": \"o\",\n      \"args\": []\n    }\n  },\n"
            "  \"userID\": \"0f3c\"\n}\n";
    return text;
}

struct Scratch
{
    Scratch()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "mcpbench-XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
        ::setenv("HOME", dir.c_str(), 1);
        ::unsetenv("XDG_DATA_HOME");
    }
    ~Scratch() { std::filesystem::remove_all(dir); }
    std::string dir;
};

void write(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Writes the file and waits until it is on the disk: a user's configuration
// is at rest when a tool is installed, and the write-back of a file just
// written would otherwise run into the measured fsyncs.
void writeAtRest(const std::string& path, const std::string& text)
{
    write(path, text);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

void BM_Install(benchmark::State& state)
{
    Scratch scratch;
    const std::string path = scratch.dir + "/.claude.json";
    const std::string text = makeConfig(static_cast<size_t>(state.range(0)));
    BenchTool tool(path);
    for (auto _ : state) {
        state.PauseTiming();
        writeAtRest(path, text);
        std::filesystem::remove_all(scratch.dir + "/.local");
        state.ResumeTiming();
        ToolResult r = tool.install();
        if (!r.success)
            state.SkipWithError(r.message.c_str());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Check(benchmark::State& state)
{
    Scratch scratch;
    const std::string path = scratch.dir + "/.claude.json";
    write(path, makeConfig(static_cast<size_t>(state.range(0))));
    BenchTool tool(path);
    tool.install();
    const auto size = std::filesystem::file_size(path);
    for (auto _ : state)
        benchmark::DoNotOptimize(tool.checkState());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

} // namespace

BENCHMARK(BM_Check)->Arg(2)->Arg(5)->Arg(10)->Arg(20)->Unit(benchmark::kMillisecond);

// One whole "check" run as the editor starts it, with all six tools present
// and configured (in process; the program adds only its start-up).
#include "mcp_config/Orchestrator.h"

#include <rapidjson/document.h>
#include <spawn.h>
#include <sys/wait.h>

#include <sstream>

extern char** environ;

namespace {

void makeSixToolHome(const std::string& home)
{
    for (const char* dir :
         {"/.config/Claude", "/.config/Code/User", "/.copilot", "/.cursor", "/.gemini", "/.codex"})
        std::filesystem::create_directories(home + dir);
    write(home + "/.claude.json", makeConfig(1));
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("COPILOT_HOME");
    ::unsetenv("CODEX_HOME");
    ::unsetenv("CLAUDE_CONFIG_DIR");
    const char* install[] = {"tolvane-mcp-config", "install"};
    std::ostringstream sink;
    runMcpConfig(2, install, sink, sink);
}

void BM_CheckSixTools(benchmark::State& state)
{
    Scratch scratch;
    makeSixToolHome(scratch.dir);
    const char* check[] = {"tolvane-mcp-config", "check"};
    for (auto _ : state) {
        std::ostringstream out, err;
        benchmark::DoNotOptimize(runMcpConfig(2, check, out, err));
    }
}

// Runs a program to its end with standard output and error discarded.
bool runQuietly(const char* program, const std::vector<const char*>& args)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program));
    for (const char* a : args)
        argv.push_back(const_cast<char*>(a));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = posix_spawn(&pid, program, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    return rc == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)
           && WEXITSTATUS(status) == 0;
}

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The editor's start-up check: the built program against six configured tools
// and a 1 MB ~/.claude.json.
void BM_CheckProgram(benchmark::State& state)
{
    Scratch scratch;
    makeSixToolHome(scratch.dir);
    for (auto _ : state) {
        if (!runQuietly(MCP_CONFIG_BINARY, {"check"}))
            state.SkipWithError("check failed");
    }
}

// Baseline for it: a trivial program's start plus one bare RapidJSON parse of
// each of the same files, read once.
void BM_CheckBaselineStartAndBareParse(benchmark::State& state)
{
    Scratch scratch;
    makeSixToolHome(scratch.dir);
    const std::string home = scratch.dir;
    const std::vector<std::string> files{
        home + "/.config/Claude/claude_desktop_config.json", home + "/.copilot/mcp-config.json",
        home + "/.cursor/mcp.json", home + "/.gemini/settings.json", home + "/.claude.json"};
    for (auto _ : state) {
        if (!runQuietly("/bin/true", {}))
            state.SkipWithError("/bin/true failed");
        for (const std::string& file : files) {
            const std::string text = slurp(file);
            rapidjson::Document document;
            document.Parse(text.data(), text.size());
            benchmark::DoNotOptimize(document.HasParseError());
        }
    }
}

// Baseline for BM_Install: what any safe rewrite must at least do, done the
// way `cp` does it (copy_file_range, large blocks where that is refused) and
// made durable: copy the file to its backup and to a temporary file, fsync
// both, rename the temporary file over the file and fsync the folder.
bool copyWithFsync(const std::string& from, const std::string& to)
{
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    for (;;) {
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t(1) << 30, 0);
        if (n > 0)
            continue;
        if (n == 0)
            break;
        // Another file system or no kernel support: read and write in 1 MiB blocks.
        std::vector<char> block(size_t(1) << 20);
        for (;;) {
            const ssize_t r = ::read(in, block.data(), block.size());
            if (r <= 0) {
                ok = r == 0;
                break;
            }
            if (::write(out, block.data(), size_t(r)) != r) {
                ok = false;
                break;
            }
        }
        break;
    }
    ok = ::fsync(out) == 0 && ok;
    ok = ::close(out) == 0 && ok;
    ::close(in);
    return ok;
}

bool durableCopyAndReplace(const std::string& dir, const std::string& path)
{
    if (!copyWithFsync(path, dir + "/backup.json")
        || !copyWithFsync(path, dir + "/.claude.json.tmp")
        || ::rename((dir + "/.claude.json.tmp").c_str(), path.c_str()) != 0)
        return false;
    const int folder = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool ok = folder >= 0 && ::fsync(folder) == 0;
    if (folder >= 0)
        ::close(folder);
    return ok;
}

void BM_InstallBaselineCopyAndFsync(benchmark::State& state)
{
    Scratch scratch;
    const std::string path = scratch.dir + "/.claude.json";
    const std::string text = makeConfig(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        writeAtRest(path, text);
        std::filesystem::remove(scratch.dir + "/backup.json"); // as the install's backup is new
        state.ResumeTiming();
        if (!durableCopyAndReplace(scratch.dir, path))
            state.SkipWithError("copy failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// BM_Install beside its baseline in one run, the two taking turns on the
// same file at rest. The time is the install's; "ratio" is its total over
// the baseline's.
void BM_InstallBesideDurableCopy(benchmark::State& state)
{
    Scratch scratch;
    const std::string path = scratch.dir + "/.claude.json";
    const std::string text = makeConfig(static_cast<size_t>(state.range(0)));
    BenchTool tool(path);
    double install = 0, copy = 0;
    auto since = [](std::chrono::steady_clock::time_point start) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    for (auto _ : state) {
        writeAtRest(path, text);
        std::filesystem::remove(scratch.dir + "/backup.json");
        auto start = std::chrono::steady_clock::now();
        if (!durableCopyAndReplace(scratch.dir, path)) {
            state.SkipWithError("copy failed");
            break;
        }
        copy += since(start);
        writeAtRest(path, text);
        std::filesystem::remove_all(scratch.dir + "/.local");
        start = std::chrono::steady_clock::now();
        const ToolResult r = tool.install();
        const double took = since(start);
        install += took;
        state.SetIterationTime(took);
        if (!r.success) {
            state.SkipWithError(r.message.c_str());
            break;
        }
    }
    const double n = double(state.iterations());
    if (n > 0) {
        state.counters["install_ms"] = 1000 * install / n;
        state.counters["copy_ms"] = 1000 * copy / n;
        state.counters["ratio"] = copy > 0 ? install / copy : 0;
    }
}

// `tolvane-mcp-config install` into two tools (Claude Code's ~/.claude.json
// and Cursor's ~/.cursor/mcp.json, both small and at rest, their backup
// folders there from an earlier install), taking turns with its yardstick: a
// trivial program's start plus the same bytes written durably, for each tool
// the backup (the file's old text, fsynced, its folder fsynced) and the new
// text (a temporary file, fsynced, renamed over the file, the folder
// fsynced). Counters: medians of the rounds in ms, "ratio" the median of the
// per-round install / yardstick.
struct TwoToolFile
{
    std::string path;
    std::string backupDir;
    std::string before;
    std::string after;
};

bool writeDurably(const std::string& path, const std::string& text)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    ok = ::fsync(fd) == 0 && ok;
    return ::close(fd) == 0 && ok;
}

bool syncFolder(const std::string& dir)
{
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool ok = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok;
}

bool durableTwoToolWrites(const std::vector<TwoToolFile>& files)
{
    if (!runQuietly("/bin/true", {}))
        return false;
    for (const TwoToolFile& file : files) {
        const std::string dir = std::filesystem::path(file.path).parent_path().string();
        const std::string temp = dir + "/.yardstick.tmp";
        if (!writeDurably(file.backupDir + "/yardstick.json", file.before)
            || !syncFolder(file.backupDir) || !writeDurably(temp, file.after)
            || ::rename(temp.c_str(), file.path.c_str()) != 0 || !syncFolder(dir))
            return false;
    }
    return true;
}

void BM_InstallTwoToolsBesideDurableWrites(benchmark::State& state)
{
    Scratch scratch;
    const std::string home = scratch.dir;
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("COPILOT_HOME");
    ::unsetenv("CODEX_HOME");
    ::unsetenv("CLAUDE_CONFIG_DIR");
    std::filesystem::create_directories(home + "/.cursor");
    std::vector<TwoToolFile> files{
        {home + "/.claude.json", home + "/.local/share/Zubrik/Tolvane Editor/mcp-backups/claude_cli",
         "{\n  \"numStartups\": 12,\n  \"installMethod\": \"native\",\n"
         "  \"projects\": {\n    \"/home/u\": {\"allowedTools\": []}\n  },\n"
         "  \"userID\": \"0f3c\"\n}\n",
         {}},
        {home + "/.cursor/mcp.json", home + "/.local/share/Zubrik/Tolvane Editor/mcp-backups/cursor",
         "{\n  \"mcpServers\": {}\n}\n", {}}};
    auto atRest = [&] {
        for (const TwoToolFile& file : files) {
            writeAtRest(file.path, file.before);
            std::error_code error;
            for (const auto& entry : std::filesystem::directory_iterator(file.backupDir, error))
                std::filesystem::remove(entry.path(), error);
        }
    };
    // One install first: the backup folders and the new texts.
    for (const TwoToolFile& file : files)
        writeAtRest(file.path, file.before);
    if (!runQuietly(MCP_CONFIG_BINARY, {"install"})) {
        state.SkipWithError("install failed");
        return;
    }
    for (TwoToolFile& file : files) {
        file.after = slurp(file.path);
        if (file.after == file.before || !std::filesystem::is_directory(file.backupDir)) {
            state.SkipWithError("install did not write both tools");
            return;
        }
    }
    auto msSince = [](std::chrono::steady_clock::time_point start) {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count();
    };
    std::vector<double> install, yardstick, ratio;
    for (auto _ : state) {
        atRest();
        auto start = std::chrono::steady_clock::now();
        if (!runQuietly(MCP_CONFIG_BINARY, {"install"})) {
            state.SkipWithError("install failed");
            break;
        }
        install.push_back(msSince(start));
        state.SetIterationTime(install.back() / 1000);
        atRest();
        start = std::chrono::steady_clock::now();
        if (!durableTwoToolWrites(files)) {
            state.SkipWithError("durable writes failed");
            break;
        }
        yardstick.push_back(msSince(start));
        ratio.push_back(install.back() / yardstick.back());
    }
    state.counters["install_ms"] = median(install);
    state.counters["yardstick_ms"] = median(yardstick);
    state.counters["ratio"] = median(ratio);
}

} // namespace

BENCHMARK(BM_InstallTwoToolsBesideDurableWrites)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(15);
BENCHMARK(BM_CheckSixTools)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckProgram)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CheckBaselineStartAndBareParse)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Install)
    ->Arg(2)
    ->Arg(5)
    ->Arg(10)
    ->Arg(20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_InstallBaselineCopyAndFsync)
    ->Arg(2)
    ->Arg(5)
    ->Arg(10)
    ->Arg(20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_InstallBesideDurableCopy)
    ->Arg(20)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(3);
BENCHMARK_MAIN();
