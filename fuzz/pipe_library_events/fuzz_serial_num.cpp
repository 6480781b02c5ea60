// Serial-number parsing of arbitrary texts and device bytes: a parsed
// serial is canonical and parses back to itself.
#include "pipe_library/serial_num.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace midilib;

// A serial without a device type must have empty text. Any other must survive two round trips: its
// text parses back to an equal serial, and encoding its separate fields gives the same text and
// length.
static void checkCanonical(const SerialNum& s)
{
    if (s.getDeviceType() == SerialNum::DEVICE_NONE) {
        if (s.c_str()[0] != '\0')
            std::abort();
        return;
    }
    if (std::strlen(s.c_str()) != s.size())
        std::abort();
    if (SerialNum::fromString(s.c_str()) != s)
        std::abort();
    char text[SerialNum::TEXT_SIZE];
    if (SerialNum::encode(text, s.getDeviceType(), s.getSub(), s.getSeed()) != s.size()
        || std::strcmp(text, s.c_str()) != 0)
        std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // decode on the raw, unterminated bytes.
    SerialNum::DeviceType type;
    unsigned char sub;
    unsigned int seed;
    // The sub number is tested only after decode succeeds, as the outputs are not initialised
    // here.
    if (SerialNum::decode(reinterpret_cast<const char*>(data), size, type, sub, seed) && sub > 7)
        std::abort();

    // The copy supplies the terminator that the raw bytes lack; c_str() readers stop at an inner
    // NUL, while fromVector gets all the bytes.
    const std::string text(reinterpret_cast<const char*>(data), size);
    checkCanonical(SerialNum::fromString(text.c_str()));
    checkCanonical(SerialNum::fromVector(std::vector<unsigned char>(data, data + size)));

    unsigned long long value;
    (void)SerialNum::base32dec(value, text.c_str());
    return 0;
}
