#pragma once
#include "sharing/loopcellar/ServiceSettings.h"

#include <map>
#include <memory>
#include <string>

namespace httplib {
class Client;
}

// The library's one way to the service: GETs on the service's origin with
// the default headers, stated time-outs, an overall deadline, a cap on what a reply may hold and
// redirects followed only while they stay on the origin.
namespace loopcellar {

struct Origin
{
    std::string scheme; // "http" or "https"
    std::string host;   // lower case
    int port = 0;       // the scheme's default when the address names none

    bool operator==(const Origin& other) const
    {
        return scheme == other.scheme && host == other.host && port == other.port;
    }
};

// Splits an absolute http(s) address into its origin and its path with the
// query ("/" when it has none; the fragment is dropped). False for anything
// else: other schemes, user information, an empty or malformed host or
// port, bytes that do not belong in a request line.
bool parseAddress(const std::string& address, Origin& origin, std::string& pathAndQuery);

struct ServiceReply
{
    enum Outcome {
        Answered,  // a final status arrived with a body within the cap
        Failed,    // no answer: no service, connection or time-out failure, too many redirects
        TimedOut,  // the request's deadline passed before the answer was complete
        TooLarge,  // the body (announced or received) was over the cap
        OffOrigin, // a redirect led away from the service
    };
    Outcome outcome = Failed;
    int status = 0;
    std::multimap<std::string, std::string> headers; // names in lower case
    std::string body;

    bool ok() const { return outcome == Answered && status == 200; }
    // The first value of the header, if it was sent.
    bool header(const std::string& name, std::string& value) const;
};

// For the process's end: every request under way has its connection shut
// and ends as a failure at once, and every later one fails without being
// sent. Safe from any thread; there is no way back.
void stopAllRequests();

class ServiceConnection
{
public:
    // Bound to the service's origin and time-outs as set now.
    ServiceConnection(const std::string& userAgent, const std::string& caPath);
    ~ServiceConnection();
    ServiceConnection(const ServiceConnection&) = delete;
    ServiceConnection& operator=(const ServiceConnection&) = delete;

    void setCaPath(const std::string& caPath);
    const Origin& origin() const { return m_origin; }

    ServiceReply get(const std::string& pathAndQuery, std::size_t maxBody, RequestKind kind);

private:
    class Deadline;
    ServiceReply getOnce(const std::string& pathAndQuery, std::size_t maxBody, RequestKind kind,
                         Deadline& deadline);

    std::string m_userAgent;
    Origin m_origin;
    Timeouts m_limits;
    std::unique_ptr<httplib::Client> m_client; // null when the origin is unusable
};

} // namespace loopcellar
