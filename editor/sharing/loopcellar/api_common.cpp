/*
 * Converts between plain values and the text used in requests and replies: query strings, ISO 8601
 * times, header values and three-part version numbers. The query builder remembers between appends
 * whether a name or a value comes next, so the order of its calls matters; the other functions
 * keep no state. Bad input is reported through the return value, but the target differs: the time
 * parser leaves -1, the time writer an empty string, and the version parser does not touch its
 * target.
 */
#include "sharing/loopcellar/api_common.h"

#include <cassert>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iomanip>
#include <locale>

namespace loopcellar {

QueryStringBuilder::QueryStringBuilder(const std::string& path) { m_stream << path; }

// The state alone decides the role of the text: from the path "/a", appending "x", "1", "y", "2"
// gives "/a?x=1&y=2".
void QueryStringBuilder::append(const std::string& text)
{
    if (m_state == STATE_ARG_VALUE) {
        m_stream << text;
        m_state = STATE_ARG_DONE;
        return;
    }
    m_stream << (m_state == STATE_PATH ? '?' : '&') << text << '=';
    m_state = STATE_ARG_VALUE;
}

QueryStringBuilder& QueryStringBuilder::operator<<(const char* text)
{
    // A null still counts as one append, so names and values stay in step.
    append(text ? text : "");
    return *this;
}

QueryStringBuilder& QueryStringBuilder::operator<<(const std::string& text)
{
    append(text);
    return *this;
}

QueryStringBuilder& QueryStringBuilder::operator<<(unsigned long long number)
{
    append(std::to_string(number));
    return *this;
}

std::string QueryStringBuilder::str() const
{
    assert(m_state != STATE_ARG_VALUE && "a query parameter has no value");
    return m_stream.str();
}

namespace {

// The shortest text taken: a date and time with a numeric offset.
constexpr std::size_t MIN_TIME_LENGTH = 22;
constexpr std::size_t DATE_TIME_LENGTH = 19;

// Such a text has 20 characters, below MIN_TIME_LENGTH, so it needs this test of its own. Leading
// blanks are not counted, as the parser skips them too.
bool endsInZoneLetter(const char* text, std::size_t length)
{
    // "YYYY-MM-DDTHH:MM:SSZ", as most services write UTC.
    std::size_t start = 0;
    while (start < length && std::isspace((unsigned char)text[start]))
        ++start;
    return length - start == DATE_TIME_LENGTH + 1 && text[length - 1] == 'Z';
}

} // namespace

result_t ISO8601ToTimestamp(int64_t& target, const char* text, std::size_t length)
{
    target = -1;
    if (!text || (length < MIN_TIME_LENGTH && !endsInZoneLetter(text, length)))
        return RESULT_UNEXPECTED;

    std::istringstream in(std::string(text, length));
    in.imbue(std::locale::classic());
    std::tm fields{};
    in >> std::ws >> std::get_time(&fields, "%Y-%m-%dT%H:%M:%S");
    if (in.fail())
        return RESULT_UNEXPECTED;
    // timegm reads the fields as UTC; mktime would apply the machine's own zone.
    const time_t utc = timegm(&fields);
    if (utc == -1)
        return RESULT_UNEXPECTED;
    target = utc;

    char sign = 0;
    if (!(in >> sign) || (sign != '+' && sign != '-'))
        return 0; // no zone, "Z", or fractional seconds: taken as UTC
    std::tm offset{};
    in >> std::get_time(&offset, "%H:%M");
    if (in.fail())
        return 0;
    const int64_t seconds = offset.tm_hour * 3600 + offset.tm_min * 60;
    // The offset is taken back out of the local time: 12:00:00+02:00 loses 7200 seconds and
    // becomes 10:00:00 UTC.
    target += sign == '+' ? -seconds : seconds;
    return 0;
}

result_t timestampToISO8601(char (&buffer)[21], int64_t time)
{
    if (time == FOREVER) {
        std::snprintf(buffer, sizeof buffer, "%s", "9999-12-31T23:59:59Z");
        return 0;
    }
    buffer[0] = 0;
    const time_t t = time_t(time);
    std::tm fields{};
    // The comparison catches a time_t too narrow for the value.
    if (int64_t(t) != time || !gmtime_r(&t, &fields))
        return RESULT_UNEXPECTED;
    // Twenty characters and the terminator fill the buffer exactly, so a five-digit year does not
    // fit and strftime returns 0.
    if (std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &fields) == 20)
        return 0;
    buffer[0] = 0; // what strftime left of a text that did not fit
    return RESULT_UNEXPECTED;
}

bool convertHeaderValue(std::string& target, const std::string& value)
{
    target = value;
    return true;
}

bool convertHeaderValue(unsigned long& target, const std::string& value)
{
    const char* begin = value.c_str();
    char* end = nullptr;
    // "512 bytes" stores 512; a text with no number stores 0 and returns false.
    target = std::strtoul(begin, &end, 10);
    return end != begin;
}

std::string version_t::toString() const
{
    std::string text =
        std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
    if (!suffix.empty())
        text += '-' + suffix;
    return text;
}

result_t version_t::fromString(version_t& target, const char* text)
{
    if (!text || !std::isdigit((unsigned char)*text))
        return RESULT_UNEXPECTED;
    uint16_t numbers[3];
    const char* p = text;
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            if (*p != '.')
                return RESULT_UNEXPECTED;
            ++p;
        }
        if (!std::isdigit((unsigned char)*p))
            return RESULT_UNEXPECTED;
        unsigned long value = 0;
        while (std::isdigit((unsigned char)*p)) {
            value = value * 10 + unsigned(*p++ - '0');
            // Tested after each digit, so the value never passes 655359 and cannot wrap round into
            // the valid range.
            if (value > 65535)
                return RESULT_UNEXPECTED;
        }
        numbers[i] = uint16_t(value);
    }
    // Written only once all three numbers have been read, so a failure leaves the target as it
    // was.
    target.major = numbers[0];
    target.minor = numbers[1];
    target.patch = numbers[2];
    target.suffix = *p == '-' ? std::string(p + 1) : std::string();
    return 0;
}

} // namespace loopcellar
