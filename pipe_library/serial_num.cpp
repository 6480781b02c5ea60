/*
 * Converts device serials between text and three numbers: a device type, a sub of 0 to 7 and a
 * 32-bit seed. Decoding strips the prefix, reads base-32 digits into one integer and splits that
 * into sub and seed; encoding runs the same path backwards. Parsing a text goes through both, so
 * the serial stores the canonical spelling and not the caller's. Comparison and length use the
 * numbers, not the stored text. Generated seeds come from one random engine shared by all callers.
 */
#include "pipe_library/serial_num.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <random>

namespace midilib {

namespace {

struct DeviceTypeInfo
{
    const char* prefix;
    unsigned long prefixLength;
};

// Indexed by DeviceType; the text is the prefix and seven digits.
const DeviceTypeInfo DEVICE_TYPES[7] = {
    {"", 0}, {"TV-", 3}, {"QD-", 3}, {"QDM-", 4}, {"RK-", 3}, {"TV2-", 4}, {"WN-", 3},
};
constexpr unsigned long DIGITS = 7;
constexpr char ALPHABET[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

// Digit values by char2value index: 0-9, a-z, A-Z. I and L read as 1, O as
// 0; U never reaches the table.
constexpr unsigned char LETTER_VALUES[26] = {
    10, 11, 12, 13, 14, 15, 16, 17, 1,  18, 19, 1,  20, // A-M
    21, 0,  22, 23, 24, 25, 26, 0,  27, 28, 29, 30, 31, // N-Z (U unused)
};

// Turns a char2value index into a digit value. Lower and upper case lie 26 apart, so the remainder
// folds both onto one table: 'h' has index 17 and 'H' 43, and both reach entry 7, value 17.
unsigned char digitValue(unsigned char index)
{
    if (index < 10)
        return index;
    return LETTER_VALUES[(index - 10) % 26];
}

char upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

constexpr unsigned long long TOP_DIGIT_BITS = 0x1FULL << 30; // bits 30-34
constexpr unsigned long long OVERFLOW_BITS = 0x1FULL << 35;  // bits 35-39

// Accumulates up to 8 digits of text[0..length) until a NUL.
bool readDigits(const char* text, unsigned long length, unsigned long long& value)
{
    value = 0;
    for (unsigned long i = 0; i < 8 && i < length && text[i] != '\0'; ++i) {
        // One more digit would push bits 30-34 out of the 35-bit range, so they must still be
        // zero. Only an eighth digit can fail here: "00000001" reads as 1, while "10000000" is
        // refused.
        if (value & TOP_DIGIT_BITS)
            return false;
        unsigned char index;
        if (!SerialNum::char2value(index, text[i]))
            return false;
        value = value * 32 + digitValue(index);
    }
    return true;
}

} // namespace

SerialNum::SerialNum(DeviceType type, unsigned char sub, unsigned int seed, const char* text,
                     unsigned long length)
    : m_type(type), m_sub(sub), m_seed(seed)
{
    if (text) {
        // Stopping at 11 characters leaves the last byte at its zero initialiser, so m_text ends
        // in a terminator even when text has none.
        for (unsigned long i = 0; i < TEXT_SIZE - 1 && i < length && text[i] != '\0'; ++i)
            m_text[i] = text[i];
    }
}

SerialNum::SerialNum(const SerialNum& other) { *this = other; }

SerialNum& SerialNum::operator=(const SerialNum& other)
{
    std::memcpy(m_text, other.m_text, TEXT_SIZE);
    m_text[TEXT_SIZE - 1] = '\0';
    m_type = other.m_type;
    m_sub = other.m_sub;
    m_seed = other.m_seed;
    return *this;
}

unsigned long SerialNum::size() const
{
    if (m_type == DEVICE_NONE || m_type > DEVICE_WN)
        return 0;
    return DEVICE_TYPES[m_type].prefixLength + DIGITS;
}

int SerialNum::compare(const SerialNum& o) const
{
    if (m_type != o.m_type)
        return m_type < o.m_type ? -1 : 1;
    if (m_sub != o.m_sub)
        return m_sub < o.m_sub ? -1 : 1;
    if (m_seed != o.m_seed)
        return m_seed < o.m_seed ? -1 : 1;
    return 0;
}

bool SerialNum::char2value(unsigned char& out, char ch)
{
    // U has to be tested first, since the letter ranges below would accept it. out stays untouched
    // whenever the result is false.
    if (ch == 'U' || ch == 'u')
        return false;
    if (ch >= '0' && ch <= '9')
        out = static_cast<unsigned char>(ch - '0');
    else if (ch >= 'a' && ch <= 'z')
        out = static_cast<unsigned char>(10 + ch - 'a');
    else if (ch >= 'A' && ch <= 'Z')
        out = static_cast<unsigned char>(36 + ch - 'A');
    else
        return false;
    return true;
}

bool SerialNum::base32enc(unsigned long long value, char* out)
{
    if (!out)
        return false;
    // Digits go out from the highest five bits down and leading zeros are kept; bits above 34 are
    // dropped. 33 becomes "0000011".
    out[0] = ALPHABET[(value >> 30) & 0x1F];
    for (unsigned long i = 1; i < DIGITS; ++i)
        out[i] = ALPHABET[(value >> (30 - 5 * i)) & 0x1F];
    out[DIGITS] = '\0';
    return true;
}

bool SerialNum::base32dec(unsigned long long& value, const char* text)
{
    return text && readDigits(text, ~0UL, value);
}

bool SerialNum::decode(const char* text, unsigned long length, DeviceType& type, unsigned char& sub,
                       unsigned int& seed)
{
    type = DEVICE_NONE;
    sub = 0;
    seed = 0;
    // The prefix test below compares up to four bytes, so four real characters must be there.
    if (!text || length < 4 || std::memchr(text, '\0', 4))
        return false;
    char head[4];
    for (int i = 0; i < 4; ++i)
        head[i] = upper(text[i]);

    DeviceType found = DEVICE_NONE;
    // Starts after DEVICE_NONE, whose empty prefix would match everything. The closing dash keeps
    // one prefix from beginning another, so the order of the table doesn't matter.
    for (unsigned char t = DEVICE_TV; t <= DEVICE_WN; ++t) {
        const DeviceTypeInfo& info = DEVICE_TYPES[t];
        if (std::memcmp(head, info.prefix, info.prefixLength) == 0) {
            found = static_cast<DeviceType>(t);
            break;
        }
    }
    if (found == DEVICE_NONE)
        return false;
    const unsigned long prefixLength = DEVICE_TYPES[found].prefixLength;
    if (length < prefixLength + DIGITS)
        return false;

    unsigned long long value;
    if (!readDigits(text + prefixLength, length - prefixLength, value) || (value & OVERFLOW_BITS))
        return false;
    type = found;
    // The sub sits above the 32-bit seed: sub 1 with seed 0 is 1 << 32, spelled "4000000" because
    // the top digit starts at bit 30.
    sub = static_cast<unsigned char>((value >> 32) & 0x07);
    seed = static_cast<unsigned int>(value & 0xFFFFFFFFu);
    return true;
}

unsigned long SerialNum::encode(char* out, DeviceType type, unsigned char sub, unsigned int seed)
{
    if (!out || type == DEVICE_NONE || type > DEVICE_WN || sub > MAX_SUB)
        return 0;
    const DeviceTypeInfo& info = DEVICE_TYPES[type];
    std::memcpy(out, info.prefix, info.prefixLength);
    // The sub is widened before the shift, which a 32-bit type could not hold. With a
    // four-character prefix, the digits and terminator fill the 12 bytes exactly.
    base32enc(static_cast<unsigned long long>(sub) << 32 | seed, out + info.prefixLength);
    return info.prefixLength + DIGITS;
}

SerialNum SerialNum::fromString(const char* text)
{
    if (!text)
        return SerialNum();
    const unsigned long length = static_cast<unsigned long>(strnlen(text, TEXT_SIZE));
    DeviceType type;
    unsigned char sub;
    unsigned int seed;
    if (length >= TEXT_SIZE || !decode(text, length, type, sub, seed))
        return SerialNum();
    // Encoding the numbers again settles case, look-alike letters and an extra leading zero:
    // "tv-0000000l" is stored as "TV-0000001".
    char canonical[TEXT_SIZE];
    const unsigned long n = encode(canonical, type, sub, seed);
    return SerialNum(type, sub, seed, canonical, n);
}

SerialNum SerialNum::fromVector(const std::vector<unsigned char>& bytes)
{
    if (bytes.empty() || bytes.size() > TEXT_SIZE
        || (bytes.size() == TEXT_SIZE && bytes.back() != 0))
        return SerialNum();
    // The zero filling terminates input shorter than 12 bytes; a full 12 bytes had to end in NUL
    // to get here.
    char text[TEXT_SIZE] = {};
    std::memcpy(text, bytes.data(), bytes.size());
    return fromString(text);
}

SerialNum SerialNum::generate(DeviceType type, unsigned char sub)
{
    if (type == DEVICE_NONE || type > DEVICE_WN || sub > MAX_SUB)
        return SerialNum();
    static std::mutex mutex;
    static std::mt19937 engine(
        static_cast<uint32_t>(std::chrono::system_clock::now().time_since_epoch().count()));
    unsigned int seed = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // isValid rejects a zero seed, so zero is drawn again. Each draw changes the engine's
        // state, hence the lock.
        while (seed == 0)
            seed = static_cast<unsigned int>(engine());
    }
    char text[TEXT_SIZE];
    const unsigned long n = encode(text, type, sub, seed);
    return SerialNum(type, sub, seed, text, n);
}

} // namespace midilib
