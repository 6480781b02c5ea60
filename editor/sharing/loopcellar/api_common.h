#pragma once
#include "sharing/loopcellar/Records.h"

#include <sstream>
#include <string>

namespace loopcellar {

// Builds "path?name=value&name=value"; appends alternate between a name and
// its value. Values are written as given: callers encode them first.
class QueryStringBuilder
{
public:
    explicit QueryStringBuilder(const std::string& path);

    QueryStringBuilder& operator<<(const char* text);
    QueryStringBuilder& operator<<(const std::string& text);
    QueryStringBuilder& operator<<(unsigned long long number);
    QueryStringBuilder& operator<<(unsigned long number)
    {
        return *this << (unsigned long long)number;
    }
    QueryStringBuilder& operator<<(unsigned number) { return *this << (unsigned long long)number; }

    // Only once every name has its value.
    std::string str() const;

private:
    enum State { STATE_PATH, STATE_ARG_DONE, STATE_ARG_VALUE };
    void append(const std::string& text);

    std::ostringstream m_stream;
    State m_state = STATE_PATH;
};

// UTC seconds from "YYYY-MM-DDTHH:MM:SS" followed by "±HH:MM", "Z" or
// fractional seconds (whose offset is ignored). The target is -1 on failure.
result_t ISO8601ToTimestamp(int64_t& target, const char* text, std::size_t length);
// "YYYY-MM-DDTHH:MM:SSZ" into a buffer of 21 characters; FOREVER gives
// "9999-12-31T23:59:59Z". RESULT_UNEXPECTED when the time has no such text.
result_t timestampToISO8601(char (&buffer)[21], int64_t time);

// A header value: the text as it is, or the leading decimal digits (true
// only when there was at least one).
bool convertHeaderValue(std::string& target, const std::string& value);
bool convertHeaderValue(unsigned long& target, const std::string& value);

} // namespace loopcellar
