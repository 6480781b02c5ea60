#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

// Where the client library finds the service and how long and how much it
// waits for. Set these before the first client is made; every connection
// reads them when it is created.
namespace loopcellar {

// The service's origin, "https://host[:port]" with no path and no trailing
// slash (the build setting by default). Empty when this build knows no
// service: every request then fails as a transport error without a
// connection. Tests point it at a fake service ("http://127.0.0.1:<port>").
std::string loopcellarHost();
void setLoopcellarHost(const std::string& origin);

// connect and read bound each step of a request; the deadlines bound the
// whole of it (redirects included), however slowly the answer trickles in.
struct Timeouts
{
    std::chrono::milliseconds connect{10000};
    std::chrono::milliseconds read{20000};
    // A JSON page (taxonomy page, query page, detail record).
    std::chrono::milliseconds page{30000};
    // One artwork image.
    std::chrono::milliseconds artwork{30000};
    // A file gets the page deadline and, once its length is announced, the
    // time that length takes at this rate in bytes a second on top; a file
    // sent without a length keeps the page deadline.
    uint64_t fileBytesPerSecond = 64 * 1024;
};
Timeouts timeouts();
void setTimeouts(const Timeouts& timeouts);

// Which deadline of Timeouts a request has.
enum class RequestKind { Page, Artwork, File };

// Limits on what a server can make the client hold. A page of 100 patches
// is about 200 KB and the browser asks for 5 at a time; a preset file is a
// few KB and artwork a few hundred KB.
inline constexpr std::size_t MAX_JSON_BODY = 8u << 20;
inline constexpr std::size_t MAX_DOWNLOAD_SIZE = 32u << 20;
// Paging totals beyond these are refused as unexpected content rather than
// trusted for allocation or for the number of requests made.
inline constexpr uint64_t MAX_TAXONOMY_ITEMS = 10000;
inline constexpr uint64_t MAX_QUERY_ITEMS = 10000000;
inline constexpr uint64_t MAX_QUERY_PAGES = 10000000;
// Same-origin redirects followed for one request.
inline constexpr int MAX_REDIRECTS = 5;

} // namespace loopcellar
