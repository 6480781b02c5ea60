#pragma once

// Stream buffers over a file descriptor for the proxy's standard input and
// output. Unlike the C library's, they wait (poll) when a non-blocking
// descriptor has no data or no room yet, instead of reporting an end of
// input or a failed write.

#include <streambuf>
#include <vector>

namespace mcp_stdio_http {

class FdStreamBuffer : public std::streambuf
{
public:
    explicit FdStreamBuffer(int fd);
    ~FdStreamBuffer() override;

protected:
    int_type underflow() override;
    int_type overflow(int_type c) override;
    int sync() override;

private:
    bool write_all(const char* data, std::size_t length);
    bool wait(short events);

    int m_fd;
    std::vector<char> m_in;
    std::vector<char> m_out;
};

} // namespace mcp_stdio_http
