#pragma once

// Streams for driving run_proxy from a test: input that the test feeds line
// by line while the proxy runs, and output that the test can wait on.

#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

namespace proxytest {

// An input stream whose reads block until the test feeds bytes or closes it.
class FedInput : public std::streambuf
{
public:
    void feed(const std::string& bytes);
    void feed_line(const std::string& line) { feed(line + "\n"); }
    void close();
    std::istream& stream() { return m_stream; }

protected:
    int_type underflow() override;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_pending;
    std::string m_current;
    bool m_closed = false;
    std::istream m_stream{this};
};

// An output stream that collects whole lines; writes may come from any
// thread. `fail_after` lines, further writes fail.
class CapturedOutput : public std::streambuf
{
public:
    explicit CapturedOutput(std::size_t fail_after = SIZE_MAX) : m_fail_after(fail_after) {}

    std::ostream& stream() { return m_stream; }
    std::vector<std::string> lines() const;
    // True once at least `count` lines were written.
    bool wait_for_lines(std::size_t count,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::string m_partial;
    std::vector<std::string> m_lines;
    std::size_t m_fail_after;
    std::ostream m_stream{this};
};

} // namespace proxytest
