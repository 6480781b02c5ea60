#include "tests/support/http/fake_http_service.h"
#include "tests/support/http/self_signed_certificate.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <fstream>

namespace tvtest {

namespace {

// The casts matter: std::tolower() is undefined for a negative char other than EOF.
bool sameName(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x))
                      == std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

// Gives the first match, or an empty string if there is none; hasHeader() tells an absent header
// from an empty one.
std::string FakeRequest::header(const std::string& name) const
{
    for (const auto& h : headers)
        if (sameName(h.first, name))
            return h.second;
    return {};
}

bool FakeRequest::hasHeader(const std::string& name) const
{
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& h) { return sameName(h.first, name); });
}

FakeResponse FakeResponse::json(int status, std::string body)
{
    FakeResponse r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

FakeResponse FakeResponse::text(int status, std::string body)
{
    FakeResponse r = json(status, std::move(body));
    r.contentType = "text/plain";
    return r;
}

FakeResponse FakeResponse::typed(int status, std::string body, std::string contentType)
{
    FakeResponse r = json(status, std::move(body));
    r.contentType = std::move(contentType);
    return r;
}

// The cleared content type makes the handler skip set_content(), so neither a body nor a
// Content-Type is set.
FakeResponse FakeResponse::empty(int status)
{
    FakeResponse r;
    r.status = status;
    r.contentType.clear();
    return r;
}

FakeHttpService::FakeHttpService(Scheme scheme) : m_scheme(scheme) {}

// Destroying a std::thread that is still joinable ends the program, so the server is stopped and
// its thread joined first.
FakeHttpService::~FakeHttpService() { stop(); }

bool FakeHttpService::start()
{
    if (m_server)
        return true;
    if (m_scheme == Scheme::Tls) {
        const SelfSignedCertificate certificate = SelfSignedCertificate::make("127.0.0.1");
        if (!certificate.valid())
            return false;
        // The server takes its own references to the certificate and key.
        auto server =
            std::make_unique<httplib::SSLServer>(certificate.certificate(), certificate.key());
        if (!server->is_valid())
            return false;
        m_certificatePem = certificate.certificatePem();
        m_server = std::move(server);
    } else {
        m_server = std::make_unique<httplib::Server>();
    }

    const httplib::Server::Handler handler = [this](const httplib::Request& in,
                                                    httplib::Response& out) {
        FakeRequest request;
        request.method = in.method;
        request.target = in.target;
        // A target of "/a?b=1" gives path "/a" and query "b=1". Without a question mark q is npos
        // and substr() takes the whole target.
        const size_t q = in.target.find('?');
        request.path = in.target.substr(0, q);
        if (q != std::string::npos)
            request.query = in.target.substr(q + 1);
        for (const auto& h : in.headers)
            request.headers.emplace_back(h.first, h.second);
        request.body = in.body;
        request.remotePort = in.remote_port;

        const FakeResponse reply = answer(request);
        if (reply.delay.count() > 0 && !waitOrStop(reply.delay)) {
            out.status = 503;
            return;
        }
        out.status = reply.status;
        for (const auto& h : reply.headers)
            out.set_header(h.first, h.second);
        if (reply.fault == FakeResponse::Fault::Drop) {
            // Announce a body, then fail the write: httplib closes the socket.
            out.set_content_provider(reply.body.size() + 1,
                                     reply.contentType.empty() ? "text/plain" : reply.contentType,
                                     [](size_t, size_t, httplib::DataSink&) { return false; });
            return;
        }
        if (!reply.chunks.empty()) {
            // The provider runs after this handler has returned and reply is gone, so it shares
            // ownership of its own copy.
            auto chunks = std::make_shared<std::vector<std::string>>(reply.chunks);
            const auto pause = reply.chunkDelay;
            const bool drop = reply.fault == FakeResponse::Fault::DropAfterChunks;
            out.set_chunked_content_provider(
                reply.contentType, [this, chunks, pause, drop,
                                    next = size_t(0)](size_t, httplib::DataSink& sink) mutable {
                    // The first chunk goes out at once. The pause comes before each later call,
                    // the closing one too: 3 chunks at 100 ms take about 300 ms.
                    if (next > 0 && pause.count() > 0 && !waitOrStop(pause))
                        return false;
                    // Failing before sink.done() leaves the chunked body without its end mark, so
                    // the client sees a cut-off reply.
                    if (next == chunks->size() && drop)
                        return false;
                    if (next == chunks->size()) {
                        sink.done();
                        return true;
                    }
                    const std::string& chunk = (*chunks)[next++];
                    return sink.write(chunk.data(), chunk.size());
                });
            return;
        }
        if (reply.trickle.count() > 0 && !reply.body.empty()) {
            auto body = std::make_shared<std::string>(reply.body);
            const auto pause = reply.trickle;
            out.set_content_provider(
                body->size(), reply.contentType.empty() ? "text/plain" : reply.contentType,
                [this, body, pause](size_t offset, size_t, httplib::DataSink& sink) {
                    // One byte is written per call, with a pause before all but the first, so 5
                    // bytes take 4 pauses.
                    if (offset > 0 && !waitOrStop(pause))
                        return false;
                    return sink.write(body->data() + offset, 1);
                });
            return;
        }
        if (!reply.body.empty() || !reply.contentType.empty())
            out.set_content(reply.body,
                            reply.contentType.empty() ? "text/plain" : reply.contentType.c_str());
    };
    // Each method accepts every path, because routing is done in answer(), which also records
    // requests that no route matches.
    m_server->Get(".*", handler);
    m_server->Post(".*", handler);
    m_server->Put(".*", handler);
    m_server->Patch(".*", handler);
    m_server->Delete(".*", handler);
    m_server->Options(".*", handler);

    // A reply's headers and body go out in two writes; as on real servers,
    // the second is not held back on a kept connection.
    m_server->set_tcp_nodelay(true);

    // httplib listens with a backlog of 5, so a burst of connects would see
    // dropped SYNs and one-second retries; listen() again widens it.
    int listening = -1;
    // This callback replaces httplib's own, so the defaults are applied by hand. It runs during
    // the bind below, while the captured local still exists.
    m_server->set_socket_options([&listening](socket_t sock) {
        httplib::default_socket_options(sock);
        listening = sock;
    });
    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0) {
        m_server.reset();
        m_port = -1;
        return false;
    }
    ::listen(listening, SOMAXCONN);
    {
        // Clears the flag a former stop() left set; otherwise delayed replies would end at once
        // after a restart.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = false;
    }
    // The thread holds a plain pointer to the server, so stop() must join it before m_server is
    // reset.
    m_thread = std::thread([server = m_server.get()] { server->listen_after_bind(); });
    // A stop() before the loop runs would be lost, so start() returns only
    // once it runs.
    while (!m_server->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

void FakeHttpService::stop()
{
    if (!m_server)
        return;
    {
        // Set under the lock, so a reply about to wait cannot miss both the flag and the wake-up.
        // The wake-up must come before the join, or stop() would sit through the delays left.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_server->stop();
    m_thread.join();
    m_server.reset();
}

std::string FakeHttpService::baseUrl() const
{
    return std::string(m_scheme == Scheme::Tls ? "https" : "http")
           + "://127.0.0.1:" + std::to_string(m_port);
}

std::string FakeHttpService::certificatePem() const { return m_certificatePem; }

bool FakeHttpService::writeCertificate(const std::string& path) const
{
    if (m_certificatePem.empty())
        return false;
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << m_certificatePem;
    return bool(file.flush());
}

void FakeHttpService::route(const std::string& method, const std::string& path,
                            FakeResponse response)
{
    route(method, path, Handler([response](const FakeRequest&) { return response; }));
}

void FakeHttpService::route(const std::string& method, const std::string& path, Handler handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_routes[{method, path}] = std::move(handler);
}

// Request n gets response n and the last one repeats: with two responses, the third request gets
// the second again. The 404 for an empty list keeps size() - 1 from wrapping round. The counter is
// atomic because requests may arrive on several threads at once.
void FakeHttpService::routeSequence(const std::string& method, const std::string& path,
                                    std::vector<FakeResponse> responses)
{
    if (responses.empty())
        responses.push_back(FakeResponse::empty(404));
    auto queue = std::make_shared<const std::vector<FakeResponse>>(std::move(responses));
    auto next = std::make_shared<std::atomic<size_t>>(0);
    route(method, path, Handler([queue, next](const FakeRequest&) {
              return (*queue)[std::min(next->fetch_add(1), queue->size() - 1)];
          }));
}

void FakeHttpService::fallback(Handler handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fallback = std::move(handler);
}

void FakeHttpService::clearRoutes()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_routes.clear();
    m_fallback = nullptr;
}

FakeResponse FakeHttpService::answer(const FakeRequest& request)
{
    Handler handler;
    {
        // The handler is copied, so clearRoutes() or a new route cannot destroy it while it runs.
        // The request is recorded first, so a hit may be seen before its answer is sent.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(request);
        const auto it = m_routes.find({request.method, request.path});
        handler = it != m_routes.end() ? it->second : m_fallback;
    }
    m_changed.notify_all();
    // Outside the lock, so that a handler may ask the service for its hits.
    return handler ? handler(request) : FakeResponse::empty(404);
}

// True if the full delay passed, false if the service is stopping. Each arriving request also
// signals m_changed; the predicate keeps those from ending the pause.
bool FakeHttpService::waitOrStop(std::chrono::milliseconds delay)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return !m_changed.wait_for(lock, delay, [this] { return m_stopping; });
}

int FakeHttpService::hits(const std::string& method, const std::string& path) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return int(std::count_if(m_requests.begin(), m_requests.end(), [&](const FakeRequest& r) {
        return r.method == method && r.path == path;
    }));
}

int FakeHttpService::hits() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return int(m_requests.size());
}

std::vector<FakeRequest> FakeHttpService::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

// Searches from the newest back. Without a match the result is a default FakeRequest, not an
// error.
FakeRequest FakeHttpService::lastRequest(const std::string& method, const std::string& path) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_requests.rbegin(); it != m_requests.rend(); ++it)
        if (it->method == method && it->path == path)
            return *it;
    return {};
}

void FakeHttpService::clearRequests()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.clear();
}

// Counts all requests held since the last clearRequests(), not just new ones, so it returns at
// once if enough have already arrived. False means the timeout passed first.
bool FakeHttpService::waitForHits(int count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return int(m_requests.size()) >= count; });
}

} // namespace tvtest
