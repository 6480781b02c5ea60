// The start-up update check against an update service on 127.0.0.1 that
// takes the connection and never answers, cancelled by the user after
// 100 ms: how long the user-interface thread is blocked while the check
// runs. A 1 ms timer ticks on the thread throughout; every gap between two
// ticks (and from the call to the first tick, and from the last tick to the
// return) beyond 1 ms counts as blocked. The yardstick runs the same timer
// in a bare event loop for the same 100 ms.
//
// Counters: blocked_ms (the sum, per call), max_gap_ms (the longest gap),
// entry_max_ms and exit_max_ms (the longest gap before the first tick and
// after the last) and cpu_ms (the thread's CPU time per call).

#include "../../tests/editor/app/AppTestSupport.h"

#include "bench/support/editor_bench_main.h"

#include <QEventLoop>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>
#include <memory>
#include <vector>

namespace {

constexpr int kCancelAfterMs = 100;

// A listening socket on 127.0.0.1 that nobody reads: the kernel completes
// each connection, the request is sent and no answer ever comes.
class SilentListener
{
public:
    SilentListener()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_fd, 64);
        socklen_t length = sizeof address;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~SilentListener() { ::close(m_fd); }
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

long long threadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

// Ticks every millisecond and sums the gaps beyond one.
struct StallMeter
{
    StallMeter()
    {
        ticker.setInterval(1);
        ticker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticker, &QTimer::timeout,
                         [this] { stamps.push_back(clock.nsecsElapsed()); });
    }
    void start()
    {
        stamps.clear();
        clock.start();
        stamps.push_back(0);
        ticker.start();
    }
    void stop()
    {
        stamps.push_back(clock.nsecsElapsed());
        ticker.stop();
        blockedNs = maxGapNs = 0;
        entryNs = stamps.size() > 1 ? stamps[1] - stamps[0] : 0;
        exitNs = stamps.size() > 1 ? stamps.back() - stamps[stamps.size() - 2] : 0;
        for (size_t i = 1; i < stamps.size(); ++i) {
            const qint64 gap = stamps[i] - stamps[i - 1];
            maxGapNs = std::max(maxGapNs, gap);
            if (gap > 1000000)
                blockedNs += gap - 1000000;
        }
    }
    QTimer ticker;
    QElapsedTimer clock;
    std::vector<qint64> stamps;
    qint64 blockedNs = 0;
    qint64 maxGapNs = 0;
    qint64 entryNs = 0; // the call to its first tick: building and showing the dialog
    qint64 exitNs = 0;  // the last tick to the return: cancel, discard, clean-up
};

struct Fixture
{
    Fixture()
    {
        editor.window->show();
        editor.window->setOnlineServices(
            {QStringLiteral("http://127.0.0.1:%1").arg(listener.port())}, {});
    }
    SilentListener listener;
    EditorUnderTest editor;
};

std::unique_ptr<Fixture> g_fixture;

Fixture& fixture()
{
    if (!g_fixture)
        g_fixture = std::make_unique<Fixture>();
    return *g_fixture;
}

struct Totals
{
    double blocked = 0, maxGap = 0, cpu = 0, entry = 0, exit = 0;
    void add(const StallMeter& meter, long long cpuNs)
    {
        cpu += double(cpuNs);
        blocked += double(meter.blockedNs);
        maxGap = std::max(maxGap, double(meter.maxGapNs));
        entry = std::max(entry, double(meter.entryNs));
        exit = std::max(exit, double(meter.exitNs));
    }
};

void report(benchmark::State& state, const Totals& t)
{
    const double n = double(state.iterations());
    state.counters["entry_max_ms"] = t.entry / 1e6;
    state.counters["exit_max_ms"] = t.exit / 1e6;
    const double blocked = t.blocked, maxGap = t.maxGap, cpu = t.cpu;
    state.counters["blocked_ms"] = blocked / n / 1e6;
    state.counters["max_gap_ms"] = maxGap / 1e6;
    state.counters["cpu_ms"] = cpu / n / 1e6;
}

void StartupCheckAgainstASilentService(benchmark::State& state)
{
    Fixture& f = fixture();
    tolvane_editor& window = *f.editor.window;
    StallMeter meter;
    Totals totals;
    for (auto _ : state) {
        // The user gives up on the busy dialog.
        QTimer::singleShot(kCancelAfterMs, &window, [&window] {
            for (QProgressDialog* busy : window.findChildren<QProgressDialog*>())
                if (busy->isVisible())
                    if (QPushButton* cancel = busy->findChild<QPushButton*>())
                        cancel->click();
        });
        const long long cpu0 = threadCpuNs();
        meter.start();
        benchmark::DoNotOptimize(window.updates().internalCheckForUpdates(true));
        meter.stop();
        totals.add(meter, threadCpuNs() - cpu0);
    }
    report(state, totals);
}
BENCHMARK(StartupCheckAgainstASilentService)->Unit(benchmark::kMillisecond)->Iterations(10);

void YardstickBareEventLoop(benchmark::State& state)
{
    fixture();
    StallMeter meter;
    Totals totals;
    for (auto _ : state) {
        QEventLoop loop;
        QTimer::singleShot(kCancelAfterMs, &loop, &QEventLoop::quit);
        const long long cpu0 = threadCpuNs();
        meter.start();
        loop.exec();
        meter.stop();
        totals.add(meter, threadCpuNs() - cpu0);
    }
    report(state, totals);
}
BENCHMARK(YardstickBareEventLoop)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char** argv)
{
    return runEditorBenchmarks(argc, argv, [] { g_fixture.reset(); });
}
