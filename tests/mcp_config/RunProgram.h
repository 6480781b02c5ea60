/*
 * Runs a program as a child process and returns its exit code and everything it printed. The child
 * writes to two files in a temporary directory, so large output cannot fill a pipe and block it.
 * The parent polls until the child ends or the limit passes, then reads both files.
 */
#pragma once

#include "TestSupport.h"

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

struct ProgramResult
{
    // Stays -1 if the child died from a signal or ran out of time; 127 can mean that execve
    // failed.
    int exitCode = -1;
    bool timedOut = false; // killed after the time limit
    std::string out;
    std::string err;
};

// Runs `program` with exactly `env` as its environment; argv[0] is `argv0`.
// A child still running after `limitMs` is killed, so a hang fails the test.
inline ProgramResult runProgram(const std::string& program, const std::string& argv0,
                                const std::vector<std::string>& args,
                                const std::map<std::string, std::string>& env, int limitMs = 20000)
{
    TempDir io;
    const std::string outPath = io / "out";
    const std::string errPath = io / "err";
    std::vector<std::string> argStore{argv0};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<std::string> envStore;
    for (const auto& [k, v] : env)
        envStore.push_back(k + "=" + v);
    // These arrays point into argStore and envStore, which must not change from here on. execve
    // needs the closing null pointers.
    std::vector<char*> argvp, envp;
    for (auto& a : argStore)
        argvp.push_back(a.data());
    argvp.push_back(nullptr);
    for (auto& e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = ::fork();
    if (pid == 0) {
        int o = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(o, 1);
        ::dup2(e, 2);
        ::execve(program.c_str(), argvp.data(), envp.data());
        ::_exit(127);
    }
    ProgramResult result;
    int status = 0;
    // Each pass counts 5 ms, so the default limit allows about 4000 polls. A failed fork skips the
    // loop.
    for (int waited = 0; pid > 0; waited += 5) {
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            if (WIFEXITED(status))
                result.exitCode = WEXITSTATUS(status);
            break;
        }
        if (done < 0)
            break;
        if (waited >= limitMs) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            result.timedOut = true;
            break;
        }
        ::usleep(5000);
    }
    result.out = readAll(outPath);
    result.err = readAll(errPath);
    return result;
}

} // namespace testsupport
