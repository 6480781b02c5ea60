#pragma once
// A plain-http client whose socket is read in large blocks. The library's
// own stream asks the system for at most 4 KiB at a time, a poll and a
// receive for each, which is most of what a fast download costs; this one
// behaves the same (time-outs, writes, the liveness check before a write)
// but fills a block with each receive and hands out reads from it.

#include <httplib.h>

#include <cstddef>
#include <memory>
#include <string>

class BufferedHttpClient : public httplib::ClientImpl
{
public:
    static constexpr std::size_t READ_BLOCK = std::size_t(128) << 10;

    BufferedHttpClient(const std::string& host, int port);

private:
    bool process_socket(const Socket& socket,
                        std::function<bool(httplib::Stream& strm)> callback) override;
};

// The client that httplib::Client makes of "scheme://host[:port]" (https,
// or an address it cannot read, as it does), with plain http read in
// blocks. Throws std::invalid_argument for a scheme other than http(s), as
// httplib::Client does.
std::unique_ptr<httplib::ClientImpl> makeHttpClient(const std::string& schemeHostPort);
