#pragma once

// The 32-bit keys of the catalog's lookup tables:
//   bits 0-6 LSB, 7-13 MSB, 14-15 resolution (CC only), 16-17 protocol,
//   18-28 product id, 29-30 resolution again (enumeration keys only).
// A 7-bit CC keeps only the number that carries its controller.

#include <QString>

#include <cstdint>

namespace catalogkey {

enum Protocol : uint32_t { CC = 0, NRPN = 1, RPN = 2 };
enum Resolution : uint32_t { MSB_7 = 0, LSB_7 = 1, BITS_14 = 2 };

constexpr uint32_t PRODUCT_MASK = 0x7FF;
constexpr uint32_t WITHOUT_PRODUCT = 0x3FFFF;

inline uint32_t nameKey(uint32_t productId, uint32_t protocol, uint32_t msb, uint32_t lsb,
                        uint32_t resolution)
{
    uint32_t key = (productId & PRODUCT_MASK) << 18 | (protocol & 3) << 16;
    if (protocol == CC) {
        key |= (resolution & 3) << 14;
        if (resolution == LSB_7)
            msb = 0;
        if (resolution == MSB_7)
            lsb = 0;
    }
    return key | (msb & 0x7F) << 7 | (lsb & 0x7F);
}

inline uint32_t enumKey(uint32_t nameKey, uint32_t resolution)
{
    return nameKey | (resolution & 3) << 29;
}

inline uint32_t resolutionCode(const QString& resolution)
{
    if (resolution == QLatin1String("7_msb"))
        return MSB_7;
    if (resolution == QLatin1String("7_lsb"))
        return LSB_7;
    return BITS_14;
}

// Any text but "CC" and "NRPN" counts as RPN.
inline uint32_t protocolCode(const QString& type)
{
    if (type == QLatin1String("CC"))
        return CC;
    if (type == QLatin1String("NRPN"))
        return NRPN;
    return RPN;
}

} // namespace catalogkey
