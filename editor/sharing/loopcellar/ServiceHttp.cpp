/*
 * Fetches documents from one configured origin over HTTP or HTTPS, with limits on time, size and
 * redirects. A connection copies the host and time-outs when it is built, so later changes to the
 * settings reach only new connections. get() sets up one deadline for the whole redirect chain and
 * calls getOnce() for each hop, whose callbacks check size, deadline and the stop flag while data
 * arrives. The deadline can be ended by the watchdog or by stopAllRequests(), both from other
 * threads, which is why the running requests are kept in a shared set.
 */
#include "sharing/loopcellar/ServiceHttp.h"
#include "sharing/loopcellar/ServiceSettings.h"

#include "assistant_proxy/watchdog.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>
#include <set>

namespace loopcellar {

namespace {

// Guards s_host and s_timeouts. The accessors return copies, so no caller holds a reference into
// them after the lock is released.
std::mutex s_settingsMutex;
std::string s_host = TOLVANE_LOOPCELLAR_ORIGIN;
Timeouts s_timeouts;

// A request under way, which stopAllRequests() ends as its deadline would.
class StoppableRequest
{
public:
    // Called with s_runningMutex held, so an implementation must not take that mutex.
    virtual void expire() = 0;

protected:
    // Protected and not virtual: the set of running requests only points at them and can't delete
    // one through this interface.
    ~StoppableRequest() = default;
};

// Guards s_running. Where both are held, it is taken before a deadline's own mutex; taking them
// the other way round could deadlock with stopAllRequests().
std::mutex s_runningMutex;
std::set<StoppableRequest*> s_running;
// Atomic because the requests read it without the mutex. Nothing clears it: once set, later
// requests are refused for the life of the process.
std::atomic<bool> s_stopped{false};

// The unsigned char parameter matters: std::tolower() is undefined for negative values, which a
// plain char may hold.
std::string lowerCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// Printable ASCII without the space. A space or line break would end the request target early and
// corrupt the request line.
bool isRequestLineByte(unsigned char c) { return c > 0x20 && c < 0x7F; }

// The origin of the service itself: the address must be nothing but an origin.
bool parseOrigin(const std::string& text, Origin& origin)
{
    std::string path;
    // parseAddress() gives "/" for an address without a path as well as for one with a lone slash;
    // the search for a slash after the "//" tells them apart and refuses the second.
    return parseAddress(text, origin, path) && path == "/"
           && text.find('/', text.find("//") + 2) == std::string::npos;
}

} // namespace

// Doesn't wait for the requests to return. The flag is set under the mutex that guards the set: a
// request registered before is expired here, and one registered later finds the flag in getOnce().
void stopAllRequests()
{
    std::lock_guard<std::mutex> lock(s_runningMutex);
    s_stopped = true;
    for (StoppableRequest* request : s_running)
        request->expire();
}

std::string loopcellarHost()
{
    std::lock_guard<std::mutex> lock(s_settingsMutex);
    return s_host;
}

// Stored unchecked. The text is parsed when a connection is built, and one that is not an origin
// leaves that connection without a client.
void setLoopcellarHost(const std::string& origin)
{
    std::lock_guard<std::mutex> lock(s_settingsMutex);
    s_host = origin;
}

Timeouts timeouts()
{
    std::lock_guard<std::mutex> lock(s_settingsMutex);
    return s_timeouts;
}

void setTimeouts(const Timeouts& timeouts)
{
    std::lock_guard<std::mutex> lock(s_settingsMutex);
    s_timeouts = timeouts;
}

// Splits an absolute http or https address into an origin and the text to request. Both outputs
// are written only on success. Scheme and host are lower-cased and the default port filled in, so
// origins that differ only in those spellings compare equal.
bool parseAddress(const std::string& address, Origin& origin, std::string& pathAndQuery)
{
    if (!std::all_of(address.begin(), address.end(),
                     [](char c) { return isRequestLineByte((unsigned char)c); }))
        return false;
    const std::size_t schemeEnd = address.find("://");
    if (schemeEnd == std::string::npos)
        return false;
    Origin parsed;
    parsed.scheme = lowerCase(address.substr(0, schemeEnd));
    if (parsed.scheme != "http" && parsed.scheme != "https")
        return false;

    const std::size_t authorityStart = schemeEnd + 3;
    const std::size_t authorityEnd = address.find_first_of("/?#", authorityStart);
    const std::string authority = address.substr(authorityStart, authorityEnd - authorityStart);
    // User information is refused, since text before an "@" would otherwise be taken as part of
    // the host.
    if (authority.empty() || authority.find('@') != std::string::npos)
        return false;
    std::string host = authority;
    parsed.port = parsed.scheme == "https" ? 443 : 80;
    const std::size_t colon = authority.rfind(':');
    // A colon with a "]" after it lies inside a bracketed IPv6 host and starts no port.
    if (colon != std::string::npos && authority.find(']', colon) == std::string::npos) {
        host = authority.substr(0, colon);
        const std::string port = authority.substr(colon + 1);
        // At most five digits keeps std::stoi() from overflowing. 99999 still gets through here
        // and is refused by the range test below.
        if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), ::isdigit))
            return false;
        parsed.port = std::stoi(port);
        if (parsed.port == 0 || parsed.port > 65535)
            return false;
    }
    if (host.empty())
        return false;
    parsed.host = lowerCase(host);

    std::string rest =
        authorityEnd == std::string::npos ? std::string() : address.substr(authorityEnd);
    // The fragment is never sent to a server. A query directly after the host gets its slash here:
    // "?q=1#top" becomes "/?q=1".
    rest = rest.substr(0, rest.find('#'));
    if (rest.empty() || rest[0] != '/')
        rest.insert(0, "/");
    origin = parsed;
    pathAndQuery = rest;
    return true;
}

bool ServiceReply::header(const std::string& name, std::string& value) const
{
    // getOnce() stores the names in lower case, so lowering the asked name makes the lookup ignore
    // case.
    const auto it = headers.find(lowerCase(name));
    if (it == headers.end())
        return false;
    value = it->second;
    return true;
}

// A host setting that can't be used leaves m_client null; get() then returns a default reply
// without touching the network.
ServiceConnection::ServiceConnection(const std::string& userAgent, const std::string& caPath)
    : m_userAgent(userAgent)
{
    if (!parseOrigin(loopcellarHost(), m_origin))
        return;
    const std::string base =
        m_origin.scheme + "://" + m_origin.host + ':' + std::to_string(m_origin.port);
    m_client = std::make_unique<httplib::Client>(base);
    if (!m_client->is_valid()) {
        m_client.reset();
        return;
    }
    m_limits = timeouts();
    const Timeouts& limits = m_limits;
    // The library takes whole seconds and the remaining microseconds separately: 2500 ms becomes 2
    // s and 500000 µs.
    const auto seconds = [](std::chrono::milliseconds ms) { return time_t(ms.count() / 1000); };
    const auto micros = [](std::chrono::milliseconds ms) {
        return time_t(ms.count() % 1000 * 1000);
    };
    m_client->set_connection_timeout(seconds(limits.connect), micros(limits.connect));
    m_client->set_read_timeout(seconds(limits.read), micros(limits.read));
    m_client->set_write_timeout(seconds(limits.read), micros(limits.read));
    m_client->set_default_headers(
        {{"User-Agent", m_userAgent}, {"Accept-Encoding", "gzip, deflate"}});
    m_client->set_decompress(true);
    // Redirects are followed here, and only while they stay on the service.
    m_client->set_follow_location(false);
    setCaPath(caPath);
}

ServiceConnection::~ServiceConnection() = default;

// The end of one request. The library's time-outs bound each wait for the
// socket, so a server that sends a byte now and then keeps a request going
// for ever; at the deadline the process's watchdog shuts the connection
// (the library's stop() may be called while a request runs). It does so
// again every 20 ms until the request has returned: a stop before the
// request holds its socket has nothing to shut.
class ServiceConnection::Deadline : public StoppableRequest
{
public:
    using Watchdog = mcp_stdio_http::Watchdog;

    Deadline(httplib::Client& client, std::chrono::milliseconds budget)
        : m_client(client), m_start(Watchdog::Clock::now()), m_budget(budget)
    {
        {
            // Held across add(), so that an expire() firing at once waits until m_watch is set;
            // otherwise its newer id would be overwritten by this one.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_watch = Watchdog::instance().add(m_start + budget, [this] { expire(); });
        }
        std::lock_guard<std::mutex> lock(s_runningMutex);
        s_running.insert(this);
    }
    ~Deadline()
    {
        {
            // Leaving the set comes first. If stopAllRequests() is walking it, this waits for it
            // to finish, and afterwards it can no longer reach this object.
            std::lock_guard<std::mutex> lock(s_runningMutex);
            s_running.erase(this);
        }
        Watchdog::Id watch = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
            watch = m_watch;
        }
        Watchdog::instance().remove(watch);
    }

    bool passed() const { return m_passed.load(); }
    // The budget and `extra` from the start, for a file whose length is now
    // known; nothing changes once the deadline has passed.
    void allow(std::chrono::milliseconds extra)
    {
        // The mutex keeps expire() from running between the test and the move. The time counts
        // from the start, so a second call replaces the first extension instead of adding to it.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_passed.load())
            Watchdog::instance().move(m_watch, m_start + m_budget + extra);
    }

    // Shuts the connection now and every 20 ms until the request returns.
    void expire() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_done)
            return;
        m_passed = true;
        m_client.stop();
        m_watch = Watchdog::instance().add(Watchdog::Clock::now() + std::chrono::milliseconds(20),
                                           [this] { expire(); });
    }

private:
    // Not owned; the client must outlive the deadline. get() ensures this by keeping the deadline
    // on its own stack.
    httplib::Client& m_client;
    const Watchdog::Clock::time_point m_start;
    const std::chrono::milliseconds m_budget;
    // Guards m_watch and m_done, which the requesting thread shares with whichever thread calls
    // expire().
    std::mutex m_mutex;
    Watchdog::Id m_watch = 0;
    bool m_done = false;
    // Atomic because passed() reads it without the mutex, from inside the transfer callbacks.
    std::atomic<bool> m_passed{false};
};

void ServiceConnection::setCaPath(const std::string& caPath)
{
    if (!m_client)
        return;
    // An empty path means the system's default trust locations.
    m_client->set_ca_cert_path(caPath.c_str());
    m_client->enable_server_certificate_verification(true);
}

// Follows redirects itself, making at most MAX_REDIRECTS + 1 requests under a single deadline, so
// a long chain gets no extra time. A 304, or a 3xx without a Location, is returned as the answer.
ServiceReply ServiceConnection::get(const std::string& pathAndQuery, std::size_t maxBody,
                                    RequestKind kind)
{
    if (!m_client)
        return ServiceReply{};
    const auto budget = kind == RequestKind::Artwork ? m_limits.artwork : m_limits.page;
    Deadline deadline(*m_client, budget);
    std::string target = pathAndQuery;
    for (int hop = 0; hop <= MAX_REDIRECTS; ++hop) {
        ServiceReply reply = getOnce(target, maxBody, kind, deadline);
        if (reply.outcome != ServiceReply::Answered || reply.status < 300 || reply.status > 399
            || reply.status == 304)
            return reply;
        std::string location;
        if (!reply.header("location", location))
            return reply;
        // A path on the same host can be requested directly. Two leading slashes would name
        // another host, so such a location falls through to parseAddress(), which refuses it for
        // lack of a scheme.
        if (location.size() > 1 && location[0] == '/' && location[1] != '/'
            && std::all_of(location.begin(), location.end(),
                           [](char c) { return isRequestLineByte((unsigned char)c); })) {
            target = location.substr(0, location.find('#'));
            continue;
        }
        Origin next;
        // Scheme, host and port are compared, so even a move from http to https on the same host
        // ends as OffOrigin.
        if (!parseAddress(location, next, target) || !(next == m_origin)) {
            reply.outcome = ServiceReply::OffOrigin;
            return reply;
        }
    }
    // Reached when the last permitted hop was itself a redirect.
    return ServiceReply{};
}

// One request without redirect handling. The callbacks return false to abort the transfer; the
// library then reports just a failed result, so the cause is worked out afterwards from the flags.
ServiceReply ServiceConnection::getOnce(const std::string& pathAndQuery, std::size_t maxBody,
                                        RequestKind kind, Deadline& deadline)
{
    ServiceReply reply;
    if (deadline.passed()) {
        reply.outcome = ServiceReply::TimedOut;
        return reply;
    }
    // Comes after the deadline has joined s_running. A stop that arrives after this test therefore
    // finds the request in the set and expires it.
    if (s_stopped)
        return reply;
    bool tooLarge = false;
    const auto onResponse = [&](const httplib::Response& response) {
        if (s_stopped)
            return false;
        reply.status = response.status;
        for (const auto& [name, value] : response.headers)
            reply.headers.emplace(lowerCase(name), value);
        std::string length;
        if (reply.header("content-length", length)) {
            // Text that is no number gives 0, which reserves nothing; onContent still enforces the
            // limit.
            const unsigned long long announced = std::strtoull(length.c_str(), nullptr, 10);
            if (announced > maxBody) {
                tooLarge = true;
                return false;
            }
            reply.body.reserve(std::size_t(announced));
            // At least 1, to avoid dividing by zero. A file of 5000000 bytes at 100000 bytes per
            // second gets 50000 ms on top of the page budget.
            const uint64_t rate = std::max<uint64_t>(m_limits.fileBytesPerSecond, 1);
            if (kind == RequestKind::File)
                deadline.allow(std::chrono::milliseconds(announced * 1000 / rate));
        }
        return !deadline.passed();
    };
    const auto onContent = [&](const char* data, std::size_t length) {
        if (s_stopped || deadline.passed())
            return false;
        // The body never exceeds maxBody, so the subtraction can't wrap, whereas adding the
        // lengths could. Content-Length counts encoded bytes, so a compressed body that passed the
        // earlier test can still outgrow the limit here.
        if (length > maxBody - reply.body.size()) {
            tooLarge = true;
            return false;
        }
        reply.body.append(data, length);
        return true;
    };
    const httplib::Result result = m_client->Get(pathAndQuery.c_str(), onResponse, onContent);
    // The order decides the outcome. A stop overrides everything and drops even a finished reply;
    // tooLarge comes before the result because its abort would otherwise read as Failed.
    if (s_stopped) {
        reply = ServiceReply{};
    } else if (tooLarge) {
        reply.outcome = ServiceReply::TooLarge;
        reply.body.clear();
    } else if (result) {
        reply.outcome = ServiceReply::Answered;
    } else {
        reply.outcome = deadline.passed() ? ServiceReply::TimedOut : ServiceReply::Failed;
    }
    // A partial body is not handed out, though status and headers received before a failure
    // remain.
    if (reply.outcome != ServiceReply::Answered)
        reply.body.clear();
    return reply;
}

} // namespace loopcellar
