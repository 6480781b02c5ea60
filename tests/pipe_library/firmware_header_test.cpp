#include "pipe_library/firmware.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace midilib;

namespace {

void put32(std::vector<unsigned char>& v, size_t at, uint32_t x)
{
    for (int i = 0; i < 4; ++i)
        v[at + i] = static_cast<unsigned char>(x >> (8 * i));
}

std::vector<unsigned char> image(uint32_t version, uint32_t deviceType, uint32_t blockLength,
                                 size_t length, uint32_t minEditor = 0x011100)
{
    std::vector<unsigned char> v(length, 0xAB);
    v[0] = 'Z';
    v[1] = 'F';
    v[2] = 'W';
    v[3] = 0;
    put32(v, 4, version);
    put32(v, 8, deviceType);
    put32(v, 12, blockLength);
    if (length >= 20)
        put32(v, 16, minEditor);
    return v;
}

struct Parsed
{
    bool ok;
    unsigned long size;
    fw_header_v2_t header;
};

Parsed parse(const std::vector<unsigned char>& data, unsigned long room = sizeof(fw_header_v2_t))
{
    Parsed p;
    std::memset(&p.header, 0xEE, sizeof p.header);
    p.size = room;
    p.ok = parseFirmware(p.header, &p.size, data.data(), data.size());
    return p;
}

bool isZero(const fw_header_v2_t& h)
{
    return h.magic == 0 && h.version == 0 && h.deviceType == 0 && h.blockLength == 0
           && h.minEditorVersion == 0;
}

} // namespace

TEST(ParseFirmware, VersionTwoHeader)
{
    const Parsed p = parse(image(2, 1, 4, 100, 0x011100));
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.size, 20u);
    EXPECT_EQ(p.header.magic, FW_MAGIC);
    EXPECT_EQ(p.header.version, 2u);
    EXPECT_EQ(p.header.deviceType, 1u);
    EXPECT_EQ(p.header.blockLength, 4u);
    EXPECT_EQ(p.header.minEditorVersion, 0x011100u);
}

TEST(ParseFirmware, BlockLengthMustLeaveAnImage)
{
    // The block must be smaller than length - header size: at least one
    // byte of image follows it.
    Parsed p = parse(image(1, 1, 83, 100));
    EXPECT_TRUE(p.ok); // 83 < 100 - 16
    EXPECT_EQ(p.size, 16u);
    EXPECT_EQ(p.header.minEditorVersion, 0u); // version 1 has no fifth field

    p = parse(image(1, 1, 84, 100));
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.size, 16u);
    EXPECT_TRUE(isZero(p.header));

    p = parse(image(1, 1, 83, 101));
    EXPECT_TRUE(p.ok);
    EXPECT_EQ(p.size, 16u);
    EXPECT_EQ(p.header.blockLength, 83u);
    EXPECT_EQ(p.header.minEditorVersion, 0u);

    EXPECT_TRUE(parse(image(2, 1, 0, 21)).ok);
    EXPECT_FALSE(parse(image(2, 1, 1, 21)).ok);
    EXPECT_FALSE(parse(image(2, 1, 0xFFFFFFFFu, 64)).ok);
}

TEST(ParseFirmware, RefusedHeaders)
{
    // The room is not smaller than the length.
    Parsed p = parse(image(2, 1, 0, 20));
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.size, 20u);
    EXPECT_TRUE(isZero(p.header));

    // Unknown version: the size is left as given.
    p = parse(image(3, 1, 0, 100));
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.size, 20u);
    p = parse(image(0, 1, 0, 100), 50);
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.size, 50u);

    // Device type above 6: the header size is already known.
    p = parse(image(2, 7, 0, 100), 32);
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.size, 20u);
    EXPECT_TRUE(isZero(p.header));
    EXPECT_TRUE(parse(image(2, 6, 0, 100)).ok);
    EXPECT_TRUE(parse(image(2, 0, 0, 100)).ok);

    // The magic is compared byte for byte.
    std::vector<unsigned char> lower = image(2, 1, 0, 100);
    lower[0] = 'z';
    EXPECT_FALSE(parse(lower).ok);
    lower = image(2, 1, 0, 100);
    lower[3] = ' ';
    EXPECT_FALSE(parse(lower).ok);
}

TEST(ParseFirmware, GuardsTheRoomAndTheInput)
{
    // A version-2 header does not fit a 16-byte room: nothing is copied.
    fw_header_v2_t header;
    std::memset(&header, 0xEE, sizeof header);
    const std::vector<unsigned char> data = image(2, 1, 0, 100);
    unsigned long size = 16;
    EXPECT_FALSE(parseFirmware(header, &size, data.data(), data.size()));
    EXPECT_EQ(size, 20u);
    EXPECT_EQ(header.magic, 0u);
    EXPECT_EQ(header.minEditorVersion, 0xEEEEEEEEu); // outside the room, untouched

    // A version-1 header fits a 16-byte room.
    const std::vector<unsigned char> v1 = image(1, 1, 0, 100);
    size = 16;
    EXPECT_TRUE(parseFirmware(header, &size, v1.data(), v1.size()));
    EXPECT_EQ(header.version, 1u);

    // Inputs shorter than their header, or than the first fields.
    const std::vector<unsigned char> tiny = image(1, 1, 0, 20);
    for (unsigned long length = 0; length <= 16; ++length) {
        size = 4;
        EXPECT_FALSE(parseFirmware(header, &size, tiny.data(), length)) << length;
    }
    size = 20;
    EXPECT_FALSE(parseFirmware(header, &size, nullptr, 100));
    EXPECT_FALSE(parseFirmware(header, nullptr, data.data(), data.size()));
}
