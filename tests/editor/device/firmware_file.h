/*
 * Builds firmware files in memory for the tests, with little-endian header fields and repeatable
 * filler for signature and image; zfw joins the parts and toQt copies the result into the
 * QByteArray that the editor's code takes.
 */
#pragma once
// Firmware files (.zfw) written by hand: header, signature block, image.
#include "tests/support/device/fake_wire.h"

#include <QByteArray>

#include <cstdint>

namespace firmwaretest {

using fakewire::Bytes;

inline void putLe32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}

inline Bytes pattern(size_t n, uint8_t seed)
{
    Bytes b(n);
    // Steps of 7 alone repeat after 256 bytes. The i / 251 term shifts them, so byte 256 is seed +
    // 1 instead of seed again.
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(seed + i * 7 + i / 251);
    return b;
}

// Version 2 header unless `headerVersion` is 1 (no minimum editor version).
inline Bytes zfw(const Bytes& signature, const Bytes& image, uint32_t deviceType = 1,
                 uint32_t minEditor = 0x011100, uint32_t headerVersion = 2)
{
    Bytes f;
    putLe32(f, 0x0057465A);
    putLe32(f, headerVersion);
    putLe32(f, deviceType);
    putLe32(f, uint32_t(signature.size()));
    if (headerVersion == 2)
        putLe32(f, minEditor);
    f.insert(f.end(), signature.begin(), signature.end());
    f.insert(f.end(), image.begin(), image.end());
    return f;
}

inline QByteArray toQt(const Bytes& b)
{
    return QByteArray(reinterpret_cast<const char*>(b.data()), int(b.size()));
}

} // namespace firmwaretest
