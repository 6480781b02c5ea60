// The proxy's costs: added latency of one call through run_proxy against a
// direct POST, eight slow calls at once, memory under a flood of lines, and
// event-stream parsing speed.
#include "assistant_proxy/http_bridge.h"
#include "assistant_proxy/run_proxy.h"
#include "assistant_proxy/sse_parser.h"

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <sys/resource.h>

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "proxy_streams.h"
#include "tests/support/http/mcp_upstream.h"

using namespace mcp_stdio_http;

namespace {

// Only the id varies between requests, so they differ in length by no more than its digits.
std::string request(int id)
{
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id)
           + R"(,"method":"tools/call","params":{"name":"x"}})";
}

// run_proxy on its own thread for the whole benchmark.
struct RunningProxy
{
    // The options are copied into the task, because the caller's object may be gone while the
    // proxy still runs. Starting the task in the constructor body ensures that the input and
    // output it uses through this already exist.
    explicit RunningProxy(ProxyOptions options)
    {
        done = std::async(std::launch::async, [this, options] {
            return run_proxy(input.stream(), output.stream(), options);
        });
    }
    // The lambda runs at once, within this constructor's call, so capturing the url by reference
    // is sound.
    explicit RunningProxy(const std::string& url)
        : RunningProxy([&url] {
              ProxyOptions options;
              options.transport.upstream_url = url;
              return options;
          }())
    {}
    // One request in, its reply out.
    bool call(int id)
    {
        // The wait is for a running total, not for one line: the third call waits until three
        // lines have come out. This suits one caller with one request outstanding at a time.
        input.feed_line(request(id));
        return output.wait_for_lines(++replies);
    }
    // Reply lines expected since the start. Code that feeds the input directly, without call(),
    // must add its own requests here before it waits.
    std::size_t replies = 0;
    ~RunningProxy()
    {
        // The end of the input lets run_proxy return, so the close has to come before the wait.
        // The wait then keeps both streams alive until the thread has finished with them.
        input.close();
        done.wait();
    }
    proxytest::FedInput input;
    proxytest::CapturedOutput output;
    std::future<int> done;
};

// A fresh connection per call, as the bridge makes.
void BM_DirectPost(benchmark::State& state)
{
    tvtest::McpUpstream upstream;
    upstream.start();
    const std::string body = request(1);
    for (auto _ : state) {
        httplib::Client client("127.0.0.1", upstream.service().port());
        auto result = client.Post(upstream.path().c_str(), body, "application/json");
        // The result is empty when the connection itself fails, so it is tested before the status
        // is read.
        if (!result || result->status != 200)
            state.SkipWithError("POST failed");
    }
}
BENCHMARK(BM_DirectPost)->Unit(benchmark::kMicrosecond);

// Sends the same body as BM_DirectPost, but through the bridge and without run_proxy's thread and
// streams. Its time lies between the two others, and the differences show what each layer adds.
void BM_BridgeForward(benchmark::State& state)
{
    tvtest::McpUpstream upstream;
    upstream.start();
    const HttpBridge bridge(upstream.url());
    const std::string body = request(1);
    for (auto _ : state)
        if (!bridge.forward(body, {}).ok)
            state.SkipWithError("forward failed");
}
BENCHMARK(BM_BridgeForward)->Unit(benchmark::kMicrosecond);

void BM_CallThroughRunProxy(benchmark::State& state)
{
    tvtest::McpUpstream upstream;
    upstream.start();
    // Declared after the upstream, so it is destroyed first and the proxy has stopped before its
    // upstream goes away.
    RunningProxy proxy(upstream.url());
    int id = 0;
    for (auto _ : state)
        if (!proxy.call(++id))
            state.SkipWithError("no reply");
}
BENCHMARK(BM_CallThroughRunProxy)->Unit(benchmark::kMicrosecond);

// The dispatcher's own share: a forward that answers at once.
void BM_DispatchOnly(benchmark::State& state)
{
    ProxyOptions options;
    // Takes the place of the HTTP call. The reply line reaches the output through on_message; the
    // returned value reports only success.
    options.forward = [](const std::string& message, const ForwardOptions& forward) {
        forward.on_message(R"({"jsonrpc":"2.0","id":1,"result":{}})");
        UpstreamResponse result;
        result.ok = true;
        return result;
    };
    RunningProxy proxy(options);
    // The canned reply carries id 1, so every request must use that id too.
    for (auto _ : state)
        if (!proxy.call(1))
            state.SkipWithError("no reply");
}
BENCHMARK(BM_DispatchOnly)->Unit(benchmark::kMicrosecond);

// Eight calls to an upstream that takes 50 ms each: with eight workers the
// batch takes about one latency.
void BM_EightSlowCallsAtOnce(benchmark::State& state)
{
    tvtest::McpUpstream upstream;
    upstream.start();
    tvtest::McpScript slow;
    slow.headerDelay = std::chrono::milliseconds(50);
    upstream.script(slow);
    RunningProxy proxy(upstream.url());
    int id = 0;
    for (auto _ : state) {
        // All requests go in before any wait, so they can overlap. One after another, eight would
        // take about 400 ms instead of about 50.
        for (int i = 0; i < state.range(0); ++i)
            proxy.input.feed_line(request(++id));
        proxy.replies += std::size_t(state.range(0));
        if (!proxy.output.wait_for_lines(proxy.replies))
            state.SkipWithError("no reply");
    }
}
// The single call is the baseline: with enough workers, both arguments give about the same time.
BENCHMARK(BM_EightSlowCallsAtOnce)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(10);

// The peak resident size of the process, which Linux reports in KiB. It never falls, so a
// difference of two readings shows only a rise above the earlier peak.
long max_rss_kib()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Input lines made on demand, so the input itself takes no memory.
class GeneratedLines : public std::streambuf
{
public:
    GeneratedLines(int count, std::size_t pad) : m_count(count), m_pad(pad, 'p') {}

protected:
    // Called when the reader has used up the current line. It builds the next one over it, so
    // memory holds one line whatever the count, and reports the end after m_count lines.
    int_type underflow() override
    {
        if (m_next > m_count)
            return traits_type::eof();
        m_line = R"({"jsonrpc":"2.0","id":)" + std::to_string(m_next++)
                 + R"(,"method":"m","params":{"pad":")" + m_pad + "\"}}\n";
        // The stream reads straight from m_line, which must not change until this range is used
        // up.
        setg(m_line.data(), m_line.data(), m_line.data() + m_line.size());
        return traits_type::to_int_type(m_line[0]);
    }

private:
    int m_count;
    int m_next = 1;
    std::string m_pad;
    std::string m_line;
};

// 10,000 lines of 4 KiB against a forward that takes 1 ms: the queues stay
// bounded, the rest are busy replies, and memory does not grow with input.
void BM_FloodOfLines(benchmark::State& state)
{
    ProxyOptions options;
    options.forward = [](const std::string&, const ForwardOptions&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        UpstreamResponse result;
        result.ok = true;
        return result;
    };
    const long before = max_rss_kib();
    for (auto _ : state) {
        GeneratedLines lines(10000, 4096);
        std::istream in(&lines);
        // Discards the replies, so they do not add to the memory being measured.
        std::ofstream out("/dev/null");
        run_proxy(in, out, options);
    }
    // 4140 approximates one line, the 4096 bytes of padding plus the JSON around them, giving
    // about 39.5 MiB per iteration.
    state.counters["input_MiB"] = 10000.0 * 4140 / (1 << 20);
    state.counters["max_rss_growth_MiB"] = double(max_rss_kib() - before) / 1024;
}
BENCHMARK(BM_FloodOfLines)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SseParser(benchmark::State& state)
{
    std::string stream;
    const std::string event = "event: message\ndata: " + std::string(state.range(0), 'd') + "\n\n";
    // Adds whole events only and ends below 16 MiB. With 1 MiB of data per event, 15 fit.
    while (stream.size() < (16u << 20) - event.size())
        stream += event;
    for (auto _ : state) {
        std::size_t seen = 0;
        SseParser parser([&](const std::string& data) {
            seen += data.size();
            return true;
        });
        // Feeds 16 KiB pieces, so events are cut at arbitrary places and the parser must join them
        // again; the minimum trims the last piece.
        for (std::size_t at = 0; at < stream.size(); at += 16384)
            parser.feed(stream.data() + at, std::min<std::size_t>(16384, stream.size() - at));
        parser.finish();
        benchmark::DoNotOptimize(seen);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
}
BENCHMARK(BM_SseParser)->Arg(100)->Arg(10000)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
