/*
 * Backs a std::streambuf with two fixed 64 KiB areas, one filled by read and one drained by write.
 * The stream layer uses them directly and calls in here only when the input is used up, the output
 * is full or a flush is asked for.
 */
#include "assistant_proxy/fd_stream_buffer.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace mcp_stdio_http {

namespace {
constexpr std::size_t BUFFER_BYTES = 64 * 1024;
}

FdStreamBuffer::FdStreamBuffer(int fd) : m_fd(fd), m_in(BUFFER_BYTES), m_out(BUFFER_BYTES)
{
    // Three equal pointers mark the input as empty, so the first read goes to underflow().
    setg(m_in.data(), m_in.data(), m_in.data());
    setp(m_out.data(), m_out.data() + m_out.size());
}

FdStreamBuffer::~FdStreamBuffer() { sync(); }

bool FdStreamBuffer::wait(short events)
{
    pollfd descriptor{m_fd, events, 0};
    // An interrupted poll counts as ready: the caller's loop just tries its read or write again.
    return ::poll(&descriptor, 1, -1) >= 0 || errno == EINTR;
}

FdStreamBuffer::int_type FdStreamBuffer::underflow()
{
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    for (;;) {
        const ssize_t n = ::read(m_fd, m_in.data(), m_in.size());
        if (n > 0) {
            setg(m_in.data(), m_in.data(), m_in.data() + n);
            return traits_type::to_int_type(*gptr());
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait(POLLIN))
            continue;
        return traits_type::eof();
    }
}

bool FdStreamBuffer::write_all(const char* data, std::size_t length)
{
    while (length > 0) {
        const ssize_t n = ::write(m_fd, data, length);
        if (n > 0) {
            data += n;
            length -= std::size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait(POLLOUT))
            continue;
        return false;
    }
    return true;
}

FdStreamBuffer::int_type FdStreamBuffer::overflow(int_type c)
{
    if (sync() != 0)
        return traits_type::eof();
    // The flush has made room for `c`; an eof argument asks for the flush alone.
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

int FdStreamBuffer::sync()
{
    // Taken before setp(), which moves pptr() back to the start.
    const std::size_t pending = std::size_t(pptr() - pbase());
    setp(m_out.data(), m_out.data() + m_out.size());
    return write_all(m_out.data(), pending) ? 0 : -1;
}

} // namespace mcp_stdio_http
