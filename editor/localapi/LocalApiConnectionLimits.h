#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

// How the local API's HTTP server treats its connections (see
// LocalApiHttpServer). Tests shorten the deadlines.
struct LocalApiConnectionLimits
{
    int workers = 48;
    // The request line and headers must have arrived this long after accept
    // (for a kept-alive connection: keepAliveIdle, if shorter, after the
    // next request's first byte).
    std::chrono::milliseconds headDeadline{5000};
    // The body must have arrived this long after its request head, so that
    // a body sent slowly holds a worker no longer than this.
    std::chrono::milliseconds bodyDeadline{10000};
    // And it must keep up with a floor rate: t after its head, at least
    // (t - bodyGrace) * minBodyBytesPerSecond of it must be in. A body
    // trickled slower holds its worker about bodyGrace, not bodyDeadline.
    std::chrono::milliseconds bodyGrace{1000};
    std::uint64_t minBodyBytesPerSecond = 64 * 1024;
    // How long a kept-alive connection may sit idle before its next request.
    std::chrono::milliseconds keepAliveIdle{1000};
    // Beyond this many open connections the oldest one that has not sent
    // its request head is closed for a new one.
    int maxConnections = 512;
    // Request line and headers together.
    size_t maxHeadBytes = 64 * 1024;
};
