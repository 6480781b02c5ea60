// Small portable utilities shared with the hub's code: base64url, ISO 8601
// time texts, the wall clock, random identifiers and version numbers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zubrik {

// Length of the padded text of n bytes.
unsigned long base64_encoded_length(unsigned long n);
// RFC 4648 base64url text of the bytes; pad adds "=" to a final short group.
std::string base64_encode(const void* data, unsigned long n, bool pad);
// Room reserved for decoding n characters.
unsigned long base64_decoded_length(unsigned long n);
// Decodes groups of four characters; out holds the bytes decoded so far,
// also after a failure. Padding ends only its own group.
bool base64_decode(std::vector<unsigned char>& out, const char* text, unsigned long length);

// "YYYY-MM-DDTHH:MM:SSZ" of a time in milliseconds since the epoch (the
// seconds truncated toward zero); out has 21 bytes of room.
bool timestampToISO8601UTC(char* out, long long milliseconds);
// "YYYY-MM-DDTHH:MM:SS.mmmZ"; out has 25 bytes of room. False for a time
// before the epoch with a millisecond part (it has no three-digit form).
bool timestampToISO8601WithMsUTC(char* out, long long milliseconds);

struct Time
{
    // The real-time clock in milliseconds since the epoch.
    static long long now();
};

struct uuid_t
{
    enum Format { BASE64URL = 0 };

    uint8_t bytes[16] = {};

    // A random (version 4) identifier from the system's generator.
    static uuid_t gen();
    // Format 0: 22 characters of unpadded base64url; other formats: empty.
    std::string toString(int format = BASE64URL) const;
};

struct version_t
{
    uint16_t major = 0;
    uint16_t minor = 0;
    uint16_t patch = 0;
    std::string label; // pre-release label, empty when none

    // "major.minor.patch", then "-label" when there is a label.
    std::string toString() const;
    // Parses "major.minor.patch[-label]"; out is changed only on success.
    static bool fromString(version_t& out, const char* text);
};

} // namespace zubrik
