// A 64 MiB download through WebGetTask beside curl fetching the same URL
// from the same server, and the news document's checks on a 50 KB document.
//
// The server is bare: it sends the body from memory with plain send()
// calls, so both clients' figures are their own work and the loopback's.
// BM_Download64MiBInterleaved runs, round after round, the download in this
// process as the editor's flows run it, `curl -s -o <file>`, and
// bench_webget_once (a process downloading once and writing the file, as an
// outside harness would time it). Counters: medians of the rounds in ms and
// the medians of the per-round ratios to curl.
//
// Both programs write a new file: the last round's output is removed before
// the clock starts. Truncating a 64 MiB file on open (O_TRUNC), as an
// output left in place would be, frees its blocks and, on ext4, starts the
// write-back of the new data at close: that added 60-100 ms to each line.
#include "bench/support/median.h"
#include "news_signing.h"
#include "online/NewsDocument.h"
#include "online/WebGetTask.h"
#include "webget_run.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr int64_t BODY_SIZE = int64_t(64) << 20;
constexpr int ROUNDS = 9;

// Answers every request on 127.0.0.1 with one body, one connection at a
// time: reads the request head, sends a fixed head and the body, closes.
class BareBodyServer
{
public:
    explicit BareBodyServer(std::string body) : m_body(std::move(body))
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_listen, reinterpret_cast<sockaddr*>(&address), length) != 0
            || ::listen(m_listen, 16) != 0
            || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: "
                 + std::to_string(m_body.size()) + "\r\nConnection: close\r\n\r\n";
        m_thread = std::thread([this] { serve(); });
    }
    ~BareBodyServer()
    {
        m_stop = true;
        ::shutdown(m_listen, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_listen);
    }
    std::string url(const std::string& target) const
    {
        return "http://127.0.0.1:" + std::to_string(m_port) + target;
    }

private:
    static bool sendAll(int fd, const char* data, size_t size)
    {
        while (size > 0) {
            const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            data += n;
            size -= size_t(n);
        }
        return true;
    }
    void serve()
    {
        while (!m_stop) {
            const int fd = ::accept(m_listen, nullptr, nullptr);
            if (fd < 0)
                continue;
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                request.append(buffer, size_t(n));
            }
            if (sendAll(fd, m_head.data(), m_head.size()))
                sendAll(fd, m_body.data(), m_body.size());
            ::shutdown(fd, SHUT_WR);
            while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
            }
            ::close(fd);
        }
    }

    const std::string m_body;
    std::string m_head;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

BareBodyServer& server()
{
    static BareBodyServer* s = new BareBodyServer(std::string(size_t(BODY_SIZE), 'x'));
    return *s;
}

std::string bodyUrl() { return server().url("/firmware.zfw"); }

double msSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// The first executable of this name on the PATH, or "".
std::string onPath(const char* name)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    size_t from = 0;
    while (from <= dirs.size()) {
        const size_t to = std::min(dirs.find(':', from), dirs.size());
        const std::string candidate = dirs.substr(from, to - from) + "/" + name;
        if (to > from && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        from = to + 1;
    }
    return {};
}

// bench_webget_once, built beside this executable.
std::string onceProgram()
{
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return {};
    const std::string path =
        (std::filesystem::path(std::string(self, size_t(n))).parent_path() / "bench_webget_once")
            .string();
    return ::access(path.c_str(), X_OK) == 0 ? path : std::string();
}

// Runs a program to its end: true when it exited with 0.
bool runProgram(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string outputFile(const char* name)
{
    return (std::filesystem::temp_directory_path()
            / ("bench-download-" + std::to_string(::getpid()) + "-" + name))
        .string();
}

// The download as the editor's flows run it: an event loop waits for
// finished() while the progress signals reach receivers on this thread.
bool downloadInProcess(const QUrl& url)
{
    WebGetTask task(url, nullptr);
    task.m_maxSize = BODY_SIZE;
    const WebGetProgress progress = runWebGetTask(task);
    return task.m_error == 0 && task.m_data.size() == BODY_SIZE
           && progress.value == progress.maximum && progress.value == BODY_SIZE;
}

// The task alone: nothing is connected, the caller waits on its condition.
void BM_WebGetTask64MiB(benchmark::State& state)
{
    const QUrl url(QString::fromStdString(bodyUrl()));
    for (auto _ : state) {
        WebGetTask task(url, nullptr);
        task.m_maxSize = BODY_SIZE;
        task.start();
        QMutexLocker lock(&task.m_mutex);
        while (!task.m_done)
            task.m_doneCondition.wait(&task.m_mutex);
        if (task.m_error != 0 || task.m_data.size() != BODY_SIZE)
            state.SkipWithError("download failed");
    }
    state.SetBytesProcessed(state.iterations() * BODY_SIZE);
}
BENCHMARK(BM_WebGetTask64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Curl64MiB(benchmark::State& state)
{
    const std::string curl = onPath("curl");
    if (curl.empty()) {
        state.SkipWithError("curl is not installed: no curl line");
        return;
    }
    const std::string file = outputFile("curl");
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(file);
        state.ResumeTiming();
        if (!runProgram({curl, "-s", "-f", "-o", file, bodyUrl()}))
            state.SkipWithError("curl failed");
    }
    std::filesystem::remove(file);
    state.SetBytesProcessed(state.iterations() * BODY_SIZE);
}
BENCHMARK(BM_Curl64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Download64MiBInterleaved(benchmark::State& state)
{
    const QUrl url(QString::fromStdString(bodyUrl()));
    const std::string curl = onPath("curl");
    const std::string once = onceProgram();
    const std::string curlFile = outputFile("curl");
    const std::string onceFile = outputFile("once");
    std::vector<double> task, curlMs, onceMs, taskRatio, onceRatio;
    for (auto _ : state) {
        for (int round = 0; round < ROUNDS; ++round) {
            auto start = std::chrono::steady_clock::now();
            if (!downloadInProcess(url))
                state.SkipWithError("download failed");
            task.push_back(msSince(start));
            if (!once.empty()) {
                std::filesystem::remove(onceFile);
                start = std::chrono::steady_clock::now();
                if (!runProgram({once, bodyUrl(), onceFile, std::to_string(BODY_SIZE)}))
                    state.SkipWithError("bench_webget_once failed");
                onceMs.push_back(msSince(start));
            }
            if (!curl.empty()) {
                std::filesystem::remove(curlFile);
                start = std::chrono::steady_clock::now();
                if (!runProgram({curl, "-s", "-f", "-o", curlFile, bodyUrl()}))
                    state.SkipWithError("curl failed");
                curlMs.push_back(msSince(start));
                taskRatio.push_back(task.back() / curlMs.back());
                if (!once.empty())
                    onceRatio.push_back(onceMs.back() / curlMs.back());
            }
        }
    }
    std::filesystem::remove(curlFile);
    std::filesystem::remove(onceFile);
    state.counters["task_ms"] = median(task);
    if (!once.empty())
        state.counters["once_ms"] = median(onceMs);
    if (!curl.empty()) {
        state.counters["curl_ms"] = median(curlMs);
        state.counters["task_x_curl"] = median(taskRatio);
        if (!once.empty())
            state.counters["once_x_curl"] = median(onceRatio);
    }
    std::string label = std::to_string(ROUNDS) + " rounds";
    if (curl.empty())
        label += "; curl is not installed: no curl figures";
    if (once.empty())
        label += "; bench_webget_once not found: no process figure";
    state.SetLabel(label);
}
BENCHMARK(BM_Download64MiBInterleaved)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

struct SignedNews
{
    newstest::NewsKey key;
    std::string text;
    SignedNews()
    {
        // About the size of the shipped document: a long changelog.
        std::string extra = "\"wversion\": 43, ";
        std::string members = newstest::documentMembers(extra);
        std::string entries;
        for (int day = 1; day <= 28; ++day) {
            char date[16];
            std::snprintf(date, sizeof date, "2024.02.%02d", day);
            entries += std::string("\"") + date + "\": {\"messages\": [{\"text\": \""
                       + std::string(1700, 'm')
                       + "\", \"tags\": [{\"name\": \"editor\", \"version\": \"1.17.0\"}]}]}, ";
        }
        const std::size_t at = members.find("\"entries\": {") + 12;
        members.insert(at, entries);
        text = key.sign(members);
        setNewsVerificationKey(key.publicDer());
    }
};

void BM_NewsSignatureAndParse(benchmark::State& state)
{
    static SignedNews news;
    for (auto _ : state) {
        const NewsDocument document =
            parseAndValidateNews(news.text.data(), news.text.size(), false);
        if (!document.IsObject())
            state.SkipWithError("refused");
    }
    state.SetLabel(std::to_string(news.text.size()) + " bytes");
}
BENCHMARK(BM_NewsSignatureAndParse)->Unit(benchmark::kMicrosecond);

void BM_NewsSignatureParseAndSchema(benchmark::State& state)
{
    static SignedNews news;
    for (auto _ : state) {
        const NewsDocument document =
            parseAndValidateNews(news.text.data(), news.text.size(), true);
        if (!document.IsObject())
            state.SkipWithError("refused");
    }
    state.SetLabel(std::to_string(news.text.size()) + " bytes");
}
BENCHMARK(BM_NewsSignatureParseAndSchema)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
