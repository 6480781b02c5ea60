// Device serial numbers: a type prefix and seven Crockford base-32 digits
// of a 35-bit number (sub in the top 3 bits, seed in the low 32).
#pragma once

#include <cstdint>
#include <vector>

namespace midilib {

class SerialNum
{
public:
    enum DeviceType : unsigned char {
        DEVICE_NONE = 0,
        DEVICE_TV = 1,  // the hub, "TV-"
        DEVICE_QD = 2,  // "QD-"
        DEVICE_QDM = 3, // "QDM-"
        DEVICE_RK = 4,  // "RK-"
        DEVICE_TV2 = 5, // "TV2-"
        DEVICE_WN = 6,  // "WN-"
    };
    static constexpr unsigned long TEXT_SIZE = 12; // 11 characters and the terminator
    static constexpr unsigned char MAX_SUB = 7;

    SerialNum() = default;
    // Stores the numbers and at most the first 11 bytes of text, unchecked.
    SerialNum(DeviceType type, unsigned char sub, unsigned int seed, const char* text,
              unsigned long length);
    SerialNum(const SerialNum& other);
    SerialNum& operator=(const SerialNum& other);

    // Parses and normalises a serial text; empty serial on failure.
    static SerialNum fromString(const char* text);
    // Bytes as read from the device (at most 12, NUL-padded).
    static SerialNum fromVector(const std::vector<unsigned char>& bytes);
    static bool decode(const char* text, unsigned long length, DeviceType& type, unsigned char& sub,
                       unsigned int& seed);
    // Writes prefix, seven digits and a terminator (out: 12 bytes); returns the
    // text length, 0 (nothing written) for an unknown type or a sub above 7.
    static unsigned long encode(char* out, DeviceType type, unsigned char sub, unsigned int seed);
    static SerialNum generate(DeviceType type, unsigned char sub);

    // Seven digits of a 35-bit value and a terminator (8 bytes of out).
    static bool base32enc(unsigned long long value, char* out);
    // Up to 8 digits until a NUL; false on a refused character or overflow.
    static bool base32dec(unsigned long long& value, const char* text);
    // Index of ch in the 62-entry decoding table (0-9, a-z, A-Z); false for
    // U, u and characters outside those ranges.
    static bool char2value(unsigned char& out, char ch);

    const char* c_str() const { return m_text; }
    unsigned long size() const;
    DeviceType getDeviceType() const { return m_type; }
    unsigned char getSub() const { return m_sub; }
    unsigned int getSeed() const { return m_seed; }
    bool isValid() const { return m_type != DEVICE_NONE && m_sub <= MAX_SUB && m_seed != 0; }

    friend bool operator<(const SerialNum& a, const SerialNum& b) { return a.compare(b) < 0; }
    friend bool operator>(const SerialNum& a, const SerialNum& b) { return a.compare(b) > 0; }
    friend bool operator<=(const SerialNum& a, const SerialNum& b) { return a.compare(b) <= 0; }
    friend bool operator>=(const SerialNum& a, const SerialNum& b) { return a.compare(b) >= 0; }
    friend bool operator==(const SerialNum& a, const SerialNum& b) { return a.compare(b) == 0; }
    friend bool operator!=(const SerialNum& a, const SerialNum& b) { return a.compare(b) != 0; }

private:
    int compare(const SerialNum& other) const;

    char m_text[TEXT_SIZE] = {};
    DeviceType m_type = DEVICE_NONE;
    unsigned char m_sub = 0;
    unsigned int m_seed = 0;
};

} // namespace midilib
