#pragma once
// Instruction counts for the benchmarks, where the shared machine makes wall
// times too noisy to compare. A benchmark names a scenario and the function
// to count; the count runs this executable again under callgrind with
// `--count=<scenario>:<events>`, and main() hands that run to the scenario
// instead of the benchmarks. Without valgrind on the PATH there is no count.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace benchcount {

// A scenario runs its work `events` times; its set-up is not counted as long
// as it stays outside the counted function.
using Scenario = std::function<void(unsigned events)>;

inline std::map<std::string, Scenario>& scenarios()
{
    static std::map<std::string, Scenario> all;
    return all;
}

inline bool registerScenario(const std::string& name, Scenario run)
{
    scenarios()[name] = std::move(run);
    return true;
}

// Call first in main(): true when this run is a count, after running it.
inline bool runRequestedCount(int argc, char** argv)
{
    static const char flag[] = "--count=";
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], flag, sizeof flag - 1) != 0)
            continue;
        const std::string arg = argv[i] + sizeof flag - 1;
        const std::size_t colon = arg.rfind(':');
        const auto found = scenarios().find(arg.substr(0, colon));
        if (colon == std::string::npos || found == scenarios().end()) {
            std::fprintf(stderr, "unknown count %s\n", arg.c_str());
            std::exit(2);
        }
        found->second(static_cast<unsigned>(std::strtoul(arg.c_str() + colon + 1, nullptr, 10)));
        return true;
    }
    return false;
}

namespace detail {
inline std::string selfPath()
{
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

// The "totals:" (or "summary:") line of a callgrind output file.
inline double readTotal(const std::string& file)
{
    FILE* in = std::fopen(file.c_str(), "r");
    if (!in)
        return -1;
    char line[512];
    double total = -1;
    while (std::fgets(line, sizeof line, in)) {
        if (std::strncmp(line, "totals:", 7) == 0)
            total = std::strtod(line + 7, nullptr);
        else if (total < 0 && std::strncmp(line, "summary:", 8) == 0)
            total = std::strtod(line + 8, nullptr);
    }
    std::fclose(in);
    return total;
}
} // namespace detail

// Instructions per event inside the functions matching `counted` (a
// callgrind --toggle-collect pattern such as "ns::Class::method(*", or
// several joined by '|', on any thread), counted over `events` runs of
// `scenario`; -1 when valgrind is missing or the run fails. Cached per
// scenario: one callgrind run per benchmark process.
inline double instructionsPerEvent(const std::string& scenario, const std::string& counted,
                                   unsigned events)
{
    static std::map<std::string, double> cache;
    const std::string key = scenario + '\n' + counted + '\n' + std::to_string(events);
    const auto hit = cache.find(key);
    if (hit != cache.end())
        return hit->second;

    const char* tmp = std::getenv("TMPDIR");
    std::string out = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench-callgrind-XXXXXX";
    const int fd = mkstemp(&out[0]);
    if (fd < 0)
        return cache[key] = -1;
    close(fd);

    const std::string self = detail::selfPath();
    const std::string outArg = "--callgrind-out-file=" + out;
    std::vector<std::string> toggles;
    for (std::size_t from = 0;;) {
        const std::size_t bar = counted.find('|', from);
        toggles.push_back("--toggle-collect=" + counted.substr(from, bar - from));
        if (bar == std::string::npos)
            break;
        from = bar + 1;
    }
    const std::string countArg = "--count=" + scenario + ':' + std::to_string(events);
    std::vector<const char*> args = {"valgrind", "--tool=callgrind", outArg.c_str()};
    for (const std::string& toggle : toggles)
        args.push_back(toggle.c_str());
    args.push_back(self.c_str());
    args.push_back(countArg.c_str());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "valgrind", &actions, nullptr,
                                     const_cast<char* const*>(args.data()), environ);
    posix_spawn_file_actions_destroy(&actions);
    double result = -1;
    int status = 0;
    if (spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)
        && WEXITSTATUS(status) == 0 && events != 0) {
        const double total = detail::readTotal(out);
        if (total >= 0)
            result = total / events;
    }
    std::remove(out.c_str());
    return cache[key] = result;
}

} // namespace benchcount
