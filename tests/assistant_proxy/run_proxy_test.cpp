/*
 * Drives run_proxy with a stub `forward` callback in place of the HTTP upstream and checks the
 * exact lines it writes and the code it returns. Tests that depend on timing use ProxyRun, which
 * runs the proxy on its own thread while the test feeds lines; Counter tells the test that a stub
 * call has arrived, and Gate or a cancellation token holds that call in place. Tests that need no
 * such control pass a complete string stream and call run_proxy directly. Held stub calls have to
 * be released before finish(), because the proxy waits for its workers before it returns. The last
 * test forks a child so that the real standard streams are used.
 */
#include "assistant_proxy/http_bridge.h"
#include "assistant_proxy/message_framing.h"
#include "assistant_proxy/run_proxy.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <future>
#include <sstream>
#include <thread>

#include "proxy_streams.h"

using namespace mcp_stdio_http;
using nlohmann::json;
using proxytest::CapturedOutput;
using proxytest::FedInput;

namespace {

// `id` is pasted in as raw JSON, so a string id must bring its own quotes: "1" gives the number 1,
// while "\"remote\"" gives a string.
std::string request(const std::string& id, const std::string& params = "{}")
{
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"tools/call","params":)" + params + "}";
}

// Tests compare written lines with this text byte for byte, so the member order and the spacing
// matter here.
std::string response(const std::string& id)
{
    return R"({"id":)" + id + R"(,"jsonrpc":"2.0","result":{}})";
}

// `request_id` is raw JSON as well, which lets tests send values such as 1.0, [1] or null that are
// not the id of a request in flight.
std::string cancellation(const std::string& request_id)
{
    return R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":)"
           + request_id + "}}";
}

// A request with these params is one the proxy cancels by itself when no cancel callback is set;
// without them the cancellation is forwarded upstream.
const std::string LOCAL_META =
    R"({"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28"}})";

// A door the stub forward waits at until the test opens it.
class Gate
{
public:
    // The gate stays open for good, so calls that reach it later pass straight through. All
    // waiters are woken because several workers can be held at once.
    void open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    void wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate covers a gate opened before the wait began, when no further notification
        // would come, as well as spurious wake-ups.
        m_changed.wait(lock, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

// Counts arrivals and lets the test wait for a number of them.
class Counter
{
public:
    void add()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_count;
        m_changed.notify_all();
    }
    // Gives up after ten seconds and returns false, so a proxy that never makes the call fails an
    // assertion instead of hanging the test. More arrivals than asked for also count as success.
    bool wait_for(int count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_count >= count; });
    }
    int count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_count;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_count = 0;
};

// Waits until the token is cancelled, through its hook as the bridge would.
void wait_for_cancel(const std::shared_ptr<Cancellation>& token)
{
    std::promise<void> cancelled;
    // A second set_value on a promise throws, so the flag lets the hook run more than once without
    // harm.
    std::once_flag once;
    token->attach([&] { std::call_once(once, [&] { cancelled.set_value(); }); });
    cancelled.get_future().wait();
    // The hook holds references to the promise and the flag on this stack frame, so it must be
    // removed before the function returns.
    token->detach();
}

// run_proxy on its own thread, fed and watched by the test.
class ProxyRun
{
public:
    // The thread is started in the body, after both streams are constructed, because it uses them
    // at once.
    explicit ProxyRun(ProxyOptions options, std::size_t fail_after = SIZE_MAX) : output(fail_after)
    {
        // The async policy is needed: a deferred task would not start until finish(), and a test
        // waiting for output before that would time out.
        m_result = std::async(std::launch::async, [this, options = std::move(options)] {
            return run_proxy(input.stream(), output.stream(), options);
        });
    }
    // Covers a test that left early through an ASSERT. The future is then still valid, so the
    // input is closed to let the proxy end, and the thread is joined before the streams it uses
    // are destroyed. After finish() the future is no longer valid and nothing is left to do.
    ~ProxyRun()
    {
        if (m_result.valid()) {
            input.close();
            m_result.wait();
        }
    }
    // May be called once, since get() consumes the future. Closing first is what makes the proxy
    // see the end of its input; an exception from run_proxy is rethrown here.
    int finish()
    {
        input.close();
        return m_result.get();
    }

    FedInput input;
    CapturedOutput output;

private:
    std::future<int> m_result;
};

// json::parse throws on text that is not JSON, so a damaged or interleaved output line fails the
// test that calls this.
std::vector<json> parsed(const std::vector<std::string>& lines)
{
    std::vector<json> out;
    for (const std::string& line : lines)
        out.push_back(json::parse(line));
    return out;
}

// Success with no messages: enough for a notification, or for a request whose response has already
// gone through on_message.
UpstreamResponse accepted()
{
    UpstreamResponse result;
    result.ok = true;
    return result;
}

// Passes the response on through the callback while the forward is still running, and leaves
// `messages` empty so that it is not delivered a second time.
UpstreamResponse answer_with(const ForwardOptions& options, const std::string& id)
{
    options.on_message(response(id));
    UpstreamResponse result;
    result.ok = true;
    return result;
}

TEST(RunProxy, MalformedLinesAreAnsweredByTheReaderAndAnEmptyLineEndsWithOne)
{
    std::atomic<int> forwarded{0};
    ProxyOptions options;
    options.forward = [&](const std::string& message, const ForwardOptions& forward) {
        ++forwarded;
        // The id in the metadata is JSON text, quotes included for a string, so it can be pasted
        // straight into response().
        return answer_with(forward, inspect_request_payload(message).id);
    };
    // In order: text that is not JSON, JSON that is not an object, a line one byte over the limit,
    // a good request, an empty line, and a request that must not be read.
    std::istringstream in("not json\n"
                          "[1]\n"
                          + std::string(MAX_LINE_BYTES + 1, ' ') + "\n" + request("1") + "\n\n"
                          + request("2") + "\n");
    CapturedOutput output;
    // The empty line ends the run with 1, whereas a plain end of input gives 0 in the other tests.
    EXPECT_EQ(run_proxy(in, output.stream(), options), 1);
    const std::vector<std::string> lines = output.lines();
    // The order is fixed although workers are involved: the reader answers the three bad lines
    // itself before it gets to request 1.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], make_parse_error_response());
    EXPECT_EQ(lines[1], make_invalid_request_response("Invalid Request"));
    EXPECT_EQ(lines[2], make_parse_error_response())
        << "an over-long line is a parse error, not held";
    EXPECT_EQ(lines[3], response("1"));
    EXPECT_EQ(forwarded.load(), 1) << "nothing after the empty line is read";
}

TEST(RunProxy, SeventyThreeRequestsOnEightSlowWorkersGiveOneBusyReply)
{
    Gate gate;
    Counter started;
    std::atomic<int> notifications{0};
    ProxyOptions options;
    options.forward = [&](const std::string& message, const ForwardOptions& forward) {
        const RequestMetadata metadata = inspect_request_payload(message);
        if (!metadata.has_id) {
            ++notifications;
            return accepted();
        }
        started.add();
        gate.wait();
        return answer_with(forward, metadata.id);
    };
    ProxyRun run(options);
    for (int id = 1; id <= REQUEST_WORKERS; ++id)
        run.input.feed_line(request(std::to_string(id)));
    // All eight workers must hold a request before more are fed. Then the 64 requests 9 to 72 fill
    // the queue exactly; fed earlier, some could find it full while workers were still picking up
    // their first.
    ASSERT_TRUE(started.wait_for(REQUEST_WORKERS));
    for (int id = REQUEST_WORKERS + 1; id <= 72; ++id)
        run.input.feed_line(request(std::to_string(id)));
    // Read before the 73rd request, whose busy reply the test waits for.
    run.input.feed_line(R"({"jsonrpc":"2.0","method":"notifications/progress"})");
    run.input.feed_line(request("73"));
    // Every worker is held at the gate, so the first line written can only be the refusal of
    // request 73.
    ASSERT_TRUE(run.output.wait_for_lines(1));
    EXPECT_EQ(run.output.lines()[0],
              make_transport_error_response(inspect_request_payload(request("73")),
                                            "request cannot be accepted", "request_busy"));
    gate.open();
    // 72 responses and one busy reply.
    ASSERT_TRUE(run.output.wait_for_lines(73));
    EXPECT_EQ(run.finish(), 0);

    int busy = 0;
    // A set, so that a request answered twice cannot make up for one that was never answered.
    std::set<json> answered;
    for (const json& line : parsed(run.output.lines())) {
        if (line.contains("error"))
            ++busy;
        else
            answered.insert(line["id"]);
    }
    EXPECT_EQ(busy, 1);
    EXPECT_EQ(answered.size(), 72u);
    EXPECT_EQ(notifications.load(), 0) << "a notification finding the queue full is dropped";
}

TEST(RunProxy, AnIdInFlightIsBusyAndFreeAgainOnceItsResponseIsWritten)
{
    Gate respond;
    Gate finish_first;
    Counter calls;
    ProxyOptions options;
    options.forward = [&](const std::string&, const ForwardOptions& forward) {
        calls.add();
        // The duplicate sent while the first call is held is refused before it reaches the
        // forward, so the second call seen here is the request accepted later. It answers at once.
        if (calls.count() > 1)
            return answer_with(forward, "1");
        respond.wait();
        forward.on_message(response("1"));
        finish_first.wait(); // the worker is still busy after the response
        return accepted();
    };
    ProxyRun run(options);
    run.input.feed_line(request("1"));
    ASSERT_TRUE(calls.wait_for(1));
    run.input.feed_line(request("1"));
    ASSERT_TRUE(run.output.wait_for_lines(1));
    EXPECT_EQ(json::parse(run.output.lines()[0])["error"]["data"]["category"], "request_busy");
    EXPECT_EQ(json::parse(run.output.lines()[0])["id"], 1);

    respond.open();
    ASSERT_TRUE(run.output.wait_for_lines(2));
    // The first worker is still held at finish_first. Acceptance at this point shows that writing
    // the response frees the id, not the return of the forward.
    run.input.feed_line(request("1"));
    ASSERT_TRUE(calls.wait_for(2)) << "the id is accepted again after its response";
    ASSERT_TRUE(run.output.wait_for_lines(3));
    // Has to come before finish(), which would otherwise wait for the held worker.
    finish_first.open();
    EXPECT_EQ(run.finish(), 0);
    EXPECT_EQ(run.output.lines(),
              (std::vector<std::string>{run.output.lines()[0], response("1"), response("1")}));
}

TEST(RunProxy, TheCancelCallbackReceivesEveryCancellation)
{
    Counter started;
    // Set on a worker thread and read by the test, so both sides hold the mutex, which also guards
    // `seen`.
    std::shared_ptr<Cancellation> request_token;
    std::mutex mutex;
    std::vector<std::pair<std::string, std::shared_ptr<Cancellation>>> seen;
    Counter cancels;
    ProxyOptions options;
    options.forward = [&](const std::string&, const ForwardOptions& forward) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            request_token = forward.cancellation;
        }
        started.add();
        wait_for_cancel(forward.cancellation);
        return HttpBridge::make_result_from_transport_error("upstream transport failed",
                                                            "transport_error");
    };
    // The token belongs to the request named in the notification, or is null if no such request is
    // in flight.
    options.cancel = [&](const std::string& text, std::shared_ptr<Cancellation> token) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            seen.emplace_back(text, token);
        }
        cancels.add();
    };
    ProxyRun run(options);
    run.input.feed_line(request("1"));
    ASSERT_TRUE(started.wait_for(1));
    // The first three name no request in flight, the third because it has no params at all; only
    // the last one matches.
    const std::vector<std::string> notes = {
        cancellation("1.0"), // 1.0 is not the key of id 1
        cancellation("2"),
        R"({"jsonrpc":"2.0","method":"notifications/cancelled"})",
        cancellation("1"),
    };
    for (const std::string& note : notes)
        run.input.feed_line(note);
    ASSERT_TRUE(cancels.wait_for(4));
    {
        std::lock_guard<std::mutex> lock(mutex);
        ASSERT_EQ(seen.size(), 4u);
        for (std::size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(notes[i]);
            EXPECT_EQ(seen[i].first, notes[i]);
            EXPECT_EQ(seen[i].second, nullptr);
        }
        // Compares pointers: the callback gets the very token that the forward waits on, not a
        // copy of its state.
        EXPECT_EQ(seen[3].second, request_token);
        EXPECT_FALSE(request_token->is_cancelled())
            << "the callback decides; the dispatcher does nothing";
        // Releases the stub, without which finish() would block. Doing it under the mutex cannot
        // deadlock, since the stub takes no lock once it wakes.
        seen[3].second->cancel();
    }
    ASSERT_TRUE(run.output.wait_for_lines(1));
    EXPECT_EQ(run.finish(), 0);
}

// Only a string or a number can be an id in flight; any other request id is
// not found without being looked at, and a line nested deeper than any real
// message is a parse error before anything walks it.
TEST(RunProxy, CancellationsWithNestedRequestIdsFindNothingAndTheProxyGoesOn)
{
    Counter started;
    std::shared_ptr<Cancellation> request_token;
    std::mutex mutex;
    std::vector<std::pair<std::string, std::shared_ptr<Cancellation>>> seen;
    Counter cancels;
    ProxyOptions options;
    options.forward = [&](const std::string&, const ForwardOptions& forward) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            request_token = forward.cancellation;
        }
        started.add();
        wait_for_cancel(forward.cancellation);
        return HttpBridge::make_result_from_transport_error("upstream transport failed",
                                                            "transport_error");
    };
    options.cancel = [&](const std::string& text, std::shared_ptr<Cancellation> token) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            seen.emplace_back(text, token);
        }
        cancels.add();
    };
    ProxyRun run(options);
    run.input.feed_line(request("1"));
    ASSERT_TRUE(started.wait_for(1));

    // 200 KB: far deeper than a recursive walk of the reader's stack survives.
    const std::size_t depth = 100000;
    // With depth 100000 the id is 200001 bytes long: the opening brackets, the 1 and the closing
    // brackets. The line is refused for its nesting and answered with a parse error.
    run.input.feed_line(cancellation(std::string(depth, '[') + "1" + std::string(depth, ']')));
    // The last entry names the request in flight and the four before it do not; the checks below
    // rely on that order.
    const std::vector<std::string> shallow = {
        cancellation("[1]"),  cancellation(R"({"id":1})"), cancellation("true"),
        cancellation("null"), cancellation("1"),
    };
    for (const std::string& note : shallow)
        run.input.feed_line(note);
    ASSERT_TRUE(cancels.wait_for(int(shallow.size())));
    ASSERT_TRUE(run.output.wait_for_lines(1));
    EXPECT_EQ(run.output.lines()[0], make_parse_error_response());
    {
        std::lock_guard<std::mutex> lock(mutex);
        ASSERT_EQ(seen.size(), shallow.size()) << "the deep line never reaches the callback";
        // Stops before the last entry, which is the one that does find a token.
        for (std::size_t i = 0; i + 1 < shallow.size(); ++i) {
            SCOPED_TRACE(shallow[i]);
            EXPECT_EQ(seen[i].first, shallow[i]);
            EXPECT_EQ(seen[i].second, nullptr);
        }
        EXPECT_EQ(seen.back().second, request_token) << "the request is still in flight";
        seen.back().second->cancel();
    }
    // The parse error was the first line; the second is the error reply of request 1 after its
    // cancellation.
    ASSERT_TRUE(run.output.wait_for_lines(2));
    EXPECT_EQ(run.finish(), 0);
}

TEST(RunProxy, WithoutACallbackCancellationIsLocalOrForwarded)
{
    Counter started;
    std::mutex mutex;
    std::vector<std::string> forwarded;
    // Keyed by the JSON text of the id, so a string id is looked up with its quotes.
    std::map<std::string, std::shared_ptr<Cancellation>> tokens;
    Counter notifications;
    ProxyOptions options;
    options.forward = [&](const std::string& message, const ForwardOptions& forward) {
        const RequestMetadata metadata = inspect_request_payload(message);
        // Without an id the message is a notification, here a cancellation that the proxy sends
        // upstream by the same callback as requests.
        if (!metadata.has_id) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                forwarded.push_back(message);
            }
            notifications.add();
            return accepted();
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            tokens[metadata.id] = forward.cancellation;
        }
        started.add();
        wait_for_cancel(forward.cancellation);
        return HttpBridge::make_result_from_transport_error("upstream transport failed",
                                                            "transport_error");
    };
    ProxyRun run(options);
    run.input.feed_line(request("\"local\"", LOCAL_META));
    run.input.feed_line(request("\"remote\""));
    // Both requests must be in flight before a cancellation is fed, or it would find nothing.
    ASSERT_TRUE(started.wait_for(2));

    run.input.feed_line(cancellation("\"local\""));
    // This reply can only come after the proxy has cancelled the local token itself, because
    // nothing in the test does so.
    ASSERT_TRUE(run.output.wait_for_lines(1));
    EXPECT_EQ(json::parse(run.output.lines()[0])["id"], "local");

    // Fed before the remote one, so the unknown id has already been read when the first forwarded
    // notification is awaited.
    run.input.feed_line(cancellation("\"nobody\""));
    run.input.feed_line(cancellation("\"remote\""));
    ASSERT_TRUE(notifications.wait_for(1));
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(forwarded, std::vector<std::string>{cancellation("\"remote\"")})
            << "only the cancellation of the request without local cancel goes upstream";
        EXPECT_FALSE(tokens["\"remote\""]->is_cancelled())
            << "the request runs until the upstream ends it";
        // Stands in for the upstream ending the request; the stub then returns its transport
        // error, which becomes the second line.
        tokens["\"remote\""]->cancel();
    }
    ASSERT_TRUE(run.output.wait_for_lines(2));
    EXPECT_EQ(run.finish(), 0);
    EXPECT_EQ(run.output.lines()[1],
              make_transport_error_response(inspect_request_payload(request("\"remote\"")),
                                            "upstream transport failed", "transport_error"));
}

TEST(RunProxy, ShutDownCancelsAndAnswersEveryQueuedRequest)
{
    ProxyOptions options;
    options.cancel_on_shutdown = true;
    options.forward = [](const std::string&, const ForwardOptions& forward) {
        // A request still queued at shutdown can reach the forward with its token already
        // cancelled, so that is tested before waiting on the hook.
        if (!forward.cancellation->is_cancelled())
            wait_for_cancel(forward.cancellation);
        return HttpBridge::make_result_from_transport_error("request cancelled", "cancelled");
    };
    std::string lines;
    for (int id = 1; id <= 20; ++id)
        lines += request(std::to_string(id)) + "\n";
    // The input ends right after the 20 requests. The stub holds each worker until cancellation,
    // so at most eight can be running and the others are still queued when shutdown begins.
    std::istringstream in(lines);
    CapturedOutput output;
    // Cancelled requests do not count as a failure of the run: the code is 0 although every reply
    // is an error.
    EXPECT_EQ(run_proxy(in, output.stream(), options), 0);
    std::set<int> ids;
    for (const json& line : parsed(output.lines())) {
        EXPECT_EQ(line["error"]["data"]["category"], "cancelled");
        ids.insert(line["id"].get<int>());
    }
    EXPECT_EQ(ids.size(), 20u);
}

TEST(RunProxy, WorkerResultsBecomeRepliesInStreamOrder)
{
    ProxyOptions options;
    options.forward = [](const std::string& message,
                         const ForwardOptions& forward) -> UpstreamResponse {
        const std::string id = inspect_request_payload(message).id;
        // An exception from the forward must not end the proxy. It becomes a general transport
        // error, and the text "boom" does not appear in the reply.
        if (id == "1")
            throw std::runtime_error("boom");
        if (id == "2") { // collected messages, a server notification first
            UpstreamResponse result = accepted();
            result.messages = {R"({"jsonrpc":"2.0","method":"notifications/progress"})",
                               response("2")};
            return result;
        }
        if (id == "3") { // a response already written suppresses the error
            forward.on_message(response("3"));
            return HttpBridge::make_result_from_transport_error("upstream transport failed",
                                                                "transport_error");
        }
        // The status 401 is carried into the error reply, while the body text "denied" is not.
        return HttpBridge::make_result_from_http_error(401, "denied");
    };
    std::istringstream in(request("1") + "\n" + request("2") + "\n" + request("3") + "\n"
                          + request("4") + "\n");
    CapturedOutput output;
    EXPECT_EQ(run_proxy(in, output.stream(), options), 0);
    std::vector<std::string> lines = output.lines();
    // The four requests may run on different workers, so their lines can mix in any order; both
    // sides are sorted before they are compared.
    std::sort(lines.begin(), lines.end());
    std::vector<std::string> expected = {
        make_transport_error_response(inspect_request_payload(request("1")),
                                      "upstream request failed", "transport_error"),
        R"({"jsonrpc":"2.0","method":"notifications/progress"})",
        response("2"),
        response("3"),
        make_transport_error_response(inspect_request_payload(request("4")),
                                      "upstream server returned an HTTP error", "http_error", 401L),
    };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);
}

TEST(RunProxy, AFailedWriteStopsAllWritingButReadingGoesOn)
{
    std::atomic<int> forwarded{0};
    std::atomic<int> refused{0};
    ProxyOptions options;
    options.forward = [&](const std::string& message, const ForwardOptions& forward) {
        ++forwarded;
        // on_message returns false once the line cannot be written, which is how a forward learns
        // that its result is no longer wanted.
        if (!forward.on_message(response(inspect_request_payload(message).id)))
            ++refused;
        return accepted();
    };
    std::string lines;
    for (int id = 1; id <= 5; ++id)
        lines += request(std::to_string(id)) + "\n";
    std::istringstream in(lines);
    // Takes one line and fails every write after it, so of the five responses one is written and
    // four are refused.
    CapturedOutput output(1);
    EXPECT_EQ(run_proxy(in, output.stream(), options), 1);
    EXPECT_EQ(output.lines().size(), 1u);
    EXPECT_EQ(forwarded.load(), 5) << "the proxy reads to the end of input";
    EXPECT_EQ(refused.load(), 4) << "the reply writer tells the forward to stop";
}

// The process-level mends: a non-blocking standard input is waited on, and
// a closed standard output fails the write instead of killing the process.
TEST(RunProxy, StandardStreamsNonBlockingInputAndClosedOutput)
{
    int input[2];
    int output[2];
    ASSERT_EQ(pipe(input), 0);
    ASSERT_EQ(pipe(output), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child also closes its copies of the ends the parent uses. With its own write end
        // open it would never see the end of input, and with its own read end open the output pipe
        // would not count as closed.
        dup2(input[0], 0);
        dup2(output[1], 1);
        ::close(input[1]);
        ::close(output[0]);
        fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK);
        // The default upstream (port 1) refuses, so the request gets an
        // error reply, whose write then fails on the closed pipe.
        _exit(run_proxy());
    }
    ::close(input[0]);
    ::close(output[1]);
    ::close(output[0]);
    // Gives the child time to read while the pipe is still empty, so that it meets the "would
    // block" result before any data arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string line = request("1") + "\n";
    ASSERT_EQ(::write(input[1], line.data(), line.size()), ssize_t(line.size()));
    ::close(input[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Death by SIGPIPE would show up here as a signal instead of an exit code.
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1) << "0 would mean the non-blocking input was read as its end";
}

} // namespace
