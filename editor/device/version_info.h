#pragma once
#include <cstdint>

// A firmware or hardware version as the hub reports it.
struct version_info_t
{
    uint8_t major = 0;
    uint8_t minor = 0;
    uint8_t patch = 0;
    uint8_t flag = 0;

    // The hub sends one 32-bit value: major in bits 16-23, minor in bits 0-7,
    // patch in bits 8-15 and the flag in bit 31.
    static version_info_t fromValue(uint32_t v)
    {
        return {uint8_t(v >> 16), uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 31)};
    }

    uint32_t toValue() const
    {
        return uint32_t(flag & 1) << 31 | uint32_t(major) << 16 | uint32_t(patch) << 8 | minor;
    }

    // Compares (major, minor, patch); the flag takes no part.
    int compare(const version_info_t& o) const
    {
        const uint32_t a = uint32_t(major) << 16 | uint32_t(minor) << 8 | patch;
        const uint32_t b = uint32_t(o.major) << 16 | uint32_t(o.minor) << 8 | o.patch;
        return a < b ? -1 : a > b ? 1 : 0;
    }
};
