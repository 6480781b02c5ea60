/*
 * Converts between raw values and their text forms: bytes and base64url, clock times and ISO 8601,
 * versions and dotted numbers. The functions keep no state between calls, so they can be used in
 * any order. Decoding, time formatting and version parsing report refused input by returning
 * false. Identifiers become text through the same base64 encoder as other bytes.
 */
#include "pipe_library/zubrik_utils.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <uuid/uuid.h>

namespace zubrik {

namespace {

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Value of a base64url character, -1 for anything else ("=" included).
int decodeChar(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '-')
        return 62;
    if (c == '_')
        return 63;
    return -1;
}

bool formatUtc(char* out, unsigned long room, long long milliseconds, const char* format)
{
    const time_t seconds = static_cast<time_t>(milliseconds / 1000);
    struct tm tm;
    if (!gmtime_r(&seconds, &tm))
        return false;
    return std::strftime(out, room, format, &tm) > 0;
}

} // namespace

// The inner division rounds 4n/3 up to whole characters, the outer one rounds that up to a group
// of four: 4 bytes need 6 characters, so 8 with padding.
unsigned long base64_encoded_length(unsigned long n) { return ((4 * n + 2) / 3 + 3) / 4 * 4; }

std::string base64_encode(const void* data, unsigned long n, bool pad)
{
    std::string text;
    text.reserve(base64_encoded_length(n));
    const unsigned char* p = static_cast<const unsigned char*>(data);
    unsigned long i = 0;
    for (; i + 3 <= n; i += 3) {
        const uint32_t v = uint32_t(p[i]) << 16 | uint32_t(p[i + 1]) << 8 | p[i + 2];
        text += ALPHABET[v >> 18];
        text += ALPHABET[(v >> 12) & 0x3F];
        text += ALPHABET[(v >> 6) & 0x3F];
        text += ALPHABET[v & 0x3F];
    }
    // One byte left makes two characters, its last two bits moved to the top of the second: 0xFF
    // gives the values 63 and 48, "_w".
    if (n - i == 1) {
        text += ALPHABET[p[i] >> 2];
        text += ALPHABET[(p[i] & 0x03) << 4];
        if (pad)
            text += "==";
    } else if (n - i == 2) {
        const uint32_t v = uint32_t(p[i]) << 8 | p[i + 1];
        text += ALPHABET[v >> 10];
        text += ALPHABET[(v >> 4) & 0x3F];
        text += ALPHABET[(v & 0x0F) << 2];
        if (pad)
            text += '=';
    }
    return text;
}

unsigned long base64_decoded_length(unsigned long n) { return 3 * n / 4; }

bool base64_decode(std::vector<unsigned char>& out, const char* text, unsigned long length)
{
    out.clear();
    if (length == 0)
        return true;
    if (!text)
        return false;
    out.reserve(base64_decoded_length(length));
    for (unsigned long pos = 0; pos < length; pos += 4) {
        const int a = decodeChar(text[pos]);
        // A group needs two characters for its first byte; a lone one carries only six bits and
        // fails.
        if (a < 0 || pos + 1 >= length)
            return false;
        const int b = decodeChar(text[pos + 1]);
        if (b < 0)
            return false;
        out.push_back(static_cast<unsigned char>(a << 2 | b >> 4));
        if (pos + 2 >= length || text[pos + 2] == '=')
            continue;
        const int c = decodeChar(text[pos + 2]);
        if (c < 0)
            return false;
        // A missing fourth character reads as 0 to pass the check below, while an invalid one
        // stays negative. That check comes before the second byte is stored, so a bad fourth
        // character leaves just the group's first byte in out.
        const bool fourthMissing = pos + 3 >= length || text[pos + 3] == '=';
        const int d = fourthMissing ? 0 : decodeChar(text[pos + 3]);
        if (d < 0)
            return false;
        out.push_back(static_cast<unsigned char>((b & 0x0F) << 4 | c >> 2));
        if (!fourthMissing)
            out.push_back(static_cast<unsigned char>((c & 0x03) << 6 | d));
    }
    return true;
}

// Both format into a buffer of their own and copy only a text of the exact
// length: strftime leaves its buffer undefined when the text does not fit,
// and a year outside 1000-9999 has another length.
bool timestampToISO8601UTC(char* out, long long milliseconds)
{
    char text[32];
    const bool ok =
        formatUtc(text, sizeof text, milliseconds, "%Y-%m-%dT%H:%M:%SZ") && std::strlen(text) == 20;
    // A failure leaves an empty string in out; a success copies the 20 characters with their
    // terminator.
    std::memcpy(out, ok ? text : "", ok ? 21 : 1);
    return ok;
}

bool timestampToISO8601WithMsUTC(char* out, long long milliseconds)
{
    const long long ms = milliseconds % 1000;
    char text[32];
    // The sign test runs first: -1 ms has the remainder -1 and is refused, but -1000 ms passes and
    // ends in 23:59:59.000Z. snprintf then writes over the terminator at 19, which is why the
    // length is checked before it.
    const bool ok = ms >= 0 && formatUtc(text, sizeof text, milliseconds, "%Y-%m-%dT%H:%M:%S")
                    && std::strlen(text) == 19 && std::snprintf(text + 19, 6, ".%03lldZ", ms) == 5;
    std::memcpy(out, ok ? text : "", ok ? 25 : 1);
    return ok;
}

long long Time::now()
{
    struct timespec ts;
    // This clock follows changes to the system time, so a later call can return a smaller value.
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

uuid_t uuid_t::gen()
{
    uuid_t id;
    ::uuid_generate_random(id.bytes);
    return id;
}

std::string uuid_t::toString(int format) const
{
    if (format != BASE64URL)
        return std::string();
    return base64_encode(bytes, sizeof bytes, false);
}

std::string version_t::toString() const
{
    char text[24]; // "65535.65535.65535-" and the terminator
    std::snprintf(text, sizeof text, "%u.%u.%u%s", unsigned(major), unsigned(minor),
                  unsigned(patch), label.empty() ? "" : "-");
    return text + label;
}

bool version_t::fromString(version_t& out, const char* text)
{
    // strtoul would skip leading spaces and accept a sign, so the text must begin with a digit.
    if (!text || *text < '0' || *text > '9')
        return false;
    char* end = nullptr;
    const unsigned long major = std::strtoul(text, &end, 10);
    // A number too big for unsigned long comes back as ULONG_MAX, so this test catches that
    // overflow too.
    if (major > 0xFFFF || *end != '.')
        return false;
    const unsigned long minor = std::strtoul(end + 1, &end, 10);
    if (minor > 0xFFFF || *end != '.')
        return false;
    const unsigned long patch = std::strtoul(end + 1, &end, 10);
    if (patch > 0xFFFF)
        return false;
    out.major = static_cast<uint16_t>(major);
    out.minor = static_cast<uint16_t>(minor);
    out.patch = static_cast<uint16_t>(patch);
    out.label = *end == '-' ? std::string(end + 1) : std::string();
    return true;
}

} // namespace zubrik
