/*
 * Relays JSON-RPC messages between a line stream and an upstream: the calling thread reads and
 * sorts them, and worker threads take them from two queues, forward them and write what comes
 * back. A table keyed by request id links a later cancel notification to the token of the request
 * it names, and lets a second request with an id still in use be refused. One mutex guards the
 * queues and that table, another the output. At the end of input the stop flag is set, the workers
 * empty their queues, and they are joined before the exit code is returned.
 */
#include "assistant_proxy/run_proxy.h"

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "assistant_proxy/fd_stream_buffer.h"
#include "assistant_proxy/http_bridge.h"
#include "assistant_proxy/message_framing.h"

namespace mcp_stdio_http {

namespace {

using nlohmann::json;

constexpr const char* LOCAL_CANCEL_VERSION = "2026-07-28";

// The in-flight table holds this type too, with an empty payload. Both copies share one token, and
// release() tells requests with equal ids apart by that pointer.
struct Work
{
    std::string payload;
    RequestMetadata metadata;
    std::shared_ptr<Cancellation> cancellation;
    bool local_cancel = false;
};

// A request whose "_meta" declares the version that has the upstream end
// an exchange when its connection goes, so a cancel stays local.
bool declares_local_cancel(const json& message)
{
    // Each level is checked before the next is opened, since the client may leave it out or send
    // another type. A mismatch, or any other version string, gives false, and the cancel is then
    // forwarded.
    const auto params = message.find("params");
    if (params == message.end() || !params->is_object())
        return false;
    const auto meta = params->find("_meta");
    if (meta == params->end() || !meta->is_object())
        return false;
    const auto version = meta->find("io.modelcontextprotocol/protocolVersion");
    return version != meta->end() && version->is_string() && *version == LOCAL_CANCEL_VERSION;
}

class Dispatcher
{
public:
    Dispatcher(std::ostream& out, ProxyOptions options)
        : m_out(out), m_options(std::move(options)), m_bridge(m_options.transport)
    {
        // The default captures this, so the dispatcher must stay in place until the workers are
        // joined.
        if (m_options.forward) {
            m_forward = m_options.forward;
        } else {
            m_forward = [this](const std::string& message, const ForwardOptions& forward) {
                return m_bridge.forward(message, forward);
            };
        }
    }

    int run(std::istream& in)
    {
        std::vector<std::thread> workers;
        for (int i = 0; i < REQUEST_WORKERS; ++i)
            workers.emplace_back([this] { serve(m_requests, m_request_wake); });
        workers.emplace_back([this] { serve(m_cancels, m_cancel_wake); });
        read_loop(in);
        shut_down();
        // Joined only after shut_down(): serve() returns once its queue is empty and the stop flag
        // is set, so an earlier join would never end. It also lets the result below include
        // failures of the last writes.
        for (std::thread& worker : workers)
            worker.join();
        return m_write_failed.load() ? 1 : m_exit_code;
    }

private:
    void write(const std::string& text)
    {
        // The lock covers both the test and the write, so texts from two threads cannot mix. After
        // the first failure later texts are dropped.
        std::lock_guard<std::mutex> lock(m_write_mutex);
        if (!m_write_failed.load() && !write_message(m_out, text))
            m_write_failed.store(true);
    }

    void read_loop(std::istream& in)
    {
        for (;;) {
            ReadResult line = read_message(in);
            if (line.status == ReadStatus::end_of_input)
                return;
            if (line.status == ReadStatus::error) {
                // A plain int is enough, because run() reads it on this same thread.
                m_exit_code = 1;
                return;
            }
            if (line.status == ReadStatus::oversized) {
                write(make_parse_error_response());
                continue;
            }
            const RequestMetadata metadata = inspect_request_payload(line.message);
            if (metadata.kind == RequestMetadata::parse_error) {
                write(make_parse_error_response());
                continue;
            }
            if (metadata.kind == RequestMetadata::invalid_request) {
                write(make_invalid_request_response("Invalid Request"));
                continue;
            }
            const json message = json::parse(line.message);
            // Handled here rather than queued with the requests: with all eight workers busy, a
            // cancel would otherwise wait behind the very work it is meant to stop.
            if (message["method"] == "notifications/cancelled") {
                handle_cancellation(line.message, message, metadata);
                continue;
            }
            accept(std::move(line.message), message, metadata);
        }
    }

    void accept(std::string payload, const json& message, const RequestMetadata& metadata)
    {
        // The id is registered and the work queued under one lock. If a worker could take the work
        // first, its release() might run before the id was entered, and the id would stay busy.
        // While id 7 is in flight another 7 is refused, but "7" is a different key and is
        // accepted.
        std::lock_guard<std::mutex> lock(m_queue_mutex);
        if (m_requests.size() >= MAX_WAITING
            || (metadata.has_id && m_in_flight.count(metadata.id))) {
            // A refused notification has no id to answer, so it is dropped without a reply.
            if (metadata.has_id)
                write(busy_reply(metadata));
            return;
        }
        Work work{std::move(payload), metadata, std::make_shared<Cancellation>(),
                  declares_local_cancel(message)};
        if (metadata
                .has_id) // the table needs the token, not a second copy of a line of up to 64 MiB
            m_in_flight[metadata.id] =
                Work{std::string(), work.metadata, work.cancellation, work.local_cancel};
        m_requests.push_back(std::move(work));
        m_request_wake.notify_one();
    }

    static std::string busy_reply(const RequestMetadata& metadata)
    {
        return make_transport_error_response(metadata, "request cannot be accepted",
                                             "request_busy");
    }

    void handle_cancellation(const std::string& text, const json& message,
                             const RequestMetadata& metadata)
    {
        // The token is copied out under the lock and used after it is dropped, so neither the hook
        // nor cancel() runs with m_queue_mutex held. It stays null when the named request is not
        // in flight; the hook is still called then, while the default path does nothing.
        std::shared_ptr<Cancellation> token;
        bool local_cancel = false;
        const std::string key = cancelled_request_key(message);
        if (!key.empty()) {
            std::lock_guard<std::mutex> lock(m_queue_mutex);
            const auto entry = m_in_flight.find(key);
            if (entry != m_in_flight.end()) {
                token = entry->second.cancellation;
                local_cancel = entry->second.local_cancel;
            }
        }
        if (m_options.cancel) {
            m_options.cancel(text, token);
            return;
        }
        if (!token)
            return;
        if (local_cancel) {
            token->cancel();
            return;
        }
        std::lock_guard<std::mutex> lock(m_queue_mutex);
        if (m_cancels.size() < MAX_WAITING) {
            // The notification gets a token of its own. The target's token is left alone, so its
            // exchange goes on here while the upstream is told.
            m_cancels.push_back(Work{text, metadata, std::make_shared<Cancellation>(), false});
            m_cancel_wake.notify_one();
        }
    }

    // Removes the in-flight entry of the id unless it already belongs to a
    // newer request with the same id.
    void release(const Work& work)
    {
        std::lock_guard<std::mutex> lock(m_queue_mutex);
        const auto entry = m_in_flight.find(work.metadata.id);
        // run_work() may release twice, at the reply and at the end. If the client reused id 7 in
        // between, that entry has a different token and stays.
        if (entry != m_in_flight.end() && entry->second.cancellation == work.cancellation)
            m_in_flight.erase(entry);
    }

    void serve(std::deque<Work>& queue, std::condition_variable& wake)
    {
        for (;;) {
            Work work;
            {
                std::unique_lock<std::mutex> lock(m_queue_mutex);
                wake.wait(lock, [&] { return !queue.empty() || m_stopping; });
                // The stop flag alone does not end a worker: work accepted before the end of input
                // is still taken, and the worker leaves only when nothing waits.
                if (queue.empty())
                    return;
                work = std::move(queue.front());
                queue.pop_front();
            }
            run_work(work);
        }
    }

    void run_work(const Work& work)
    {
        // Messages arrive through on_message during the exchange or in result.messages after it,
        // and both go through reply_writer. This flag keeps a failure that follows the answer from
        // adding a second one.
        bool replied = false;
        const auto reply_writer = [&](const std::string& text) {
            // Parsed without exceptions: text that is not JSON fails the is_object() test and is
            // still passed on.
            const json parsed = json::parse(text, nullptr, false);
            if (work.metadata.has_id && parsed.is_object() && parsed.contains("id")
                && (parsed.contains("result") || parsed.contains("error"))
                && parsed["id"].dump() == work.metadata.id) {
                replied = true;
                // Released before the write, so a client that reuses the id on reading the reply
                // is not refused as busy. It must also precede the write lock: accept() writes its
                // busy reply while holding m_queue_mutex, and the opposite order here could
                // deadlock.
                release(work);
            }
            std::lock_guard<std::mutex> lock(m_write_mutex);
            if (m_write_failed.load())
                return false;
            if (!write_message(m_out, text)) {
                m_write_failed.store(true);
                return false;
            }
            return true;
        };
        ForwardOptions options;
        options.on_message = reply_writer;
        options.cancellation = work.cancellation;

        UpstreamResponse result;
        try {
            result = m_forward(work.payload, options);
        } catch (...) {
            // An exception leaving a worker thread would end the process, so it becomes a failed
            // result and is answered like any other.
            result = HttpBridge::make_result_from_transport_error("upstream request failed",
                                                                  "transport_error");
        }
        for (const std::string& message : result.messages)
            reply_writer(message);
        if (!result.ok && work.metadata.has_id && !replied)
            write(make_transport_error_response(work.metadata, result.error, result.category,
                                                result.http_status));
        // Covers an exchange that ended without a matching reply, whose id would otherwise stay
        // busy.
        if (work.metadata.has_id)
            release(work);
    }

    void shut_down()
    {
        std::vector<std::shared_ptr<Cancellation>> tokens;
        {
            std::lock_guard<std::mutex> lock(m_queue_mutex);
            // Set under the lock, so a worker between its test and its wait cannot miss it.
            // Without cancel_on_shutdown, running and waiting work is left to finish.
            m_stopping = true;
            if (m_options.cancel_on_shutdown) {
                for (const auto& entry : m_in_flight)
                    tokens.push_back(entry.second.cancellation);
                // The table has only requests with an id; waiting notifications and forwarded
                // cancels are found through the queues.
                for (const std::deque<Work>* queue : {&m_requests, &m_cancels})
                    for (const Work& work : *queue)
                        tokens.push_back(work.cancellation);
            }
        }
        for (const auto& token : tokens)
            token->cancel();
        std::lock_guard<std::mutex> lock(m_queue_mutex);
        m_request_wake.notify_all();
        m_cancel_wake.notify_all();
    }

    std::ostream& m_out;
    ProxyOptions m_options;
    HttpBridge m_bridge;
    std::function<UpstreamResponse(const std::string&, const ForwardOptions&)> m_forward;

    std::mutex m_queue_mutex; // the queues, the in-flight table and m_stopping
    // One per queue, so a push wakes one worker that serves it rather than
    // all nine.
    std::condition_variable m_request_wake;
    std::condition_variable m_cancel_wake;
    std::deque<Work> m_requests;
    std::deque<Work> m_cancels;
    std::map<std::string, Work> m_in_flight;
    bool m_stopping = false;

    std::mutex m_write_mutex; // may be taken under m_queue_mutex, never the reverse
    std::atomic<bool> m_write_failed{false};
    int m_exit_code = 0;
};

} // namespace

int run_proxy(std::istream& in, std::ostream& out, ProxyOptions options)
{
    Dispatcher dispatcher(out, std::move(options));
    return dispatcher.run(in);
}

int run_proxy(std::istream& in, std::ostream& out) { return run_proxy(in, out, ProxyOptions()); }

int run_proxy(ProxyOptions options)
{
    std::signal(SIGPIPE, SIG_IGN);
    // The buffers are declared before the streams that point to them, so they are destroyed after
    // them.
    FdStreamBuffer input_buffer(0);
    FdStreamBuffer output_buffer(1);
    std::istream in(&input_buffer);
    std::ostream out(&output_buffer);
    return run_proxy(in, out, std::move(options));
}

int run_proxy()
{
    ProxyOptions options;
    options.cancel_on_shutdown = true;
    return run_proxy(std::move(options));
}

} // namespace mcp_stdio_http
