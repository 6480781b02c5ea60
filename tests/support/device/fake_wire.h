#pragma once
// The hub's wire formats written out a second time, by hand, for the fakes.
// Nothing here uses the product's codec, so a fake cannot share its bugs.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace fakewire {

using Bytes = std::vector<uint8_t>;

// Serial frame: big-endian length, payload, c0, c1 (Fletcher-16 mod 255 check).
Bytes frame(const Bytes& payload);

// Splits a byte stream into frames.
class Deframer
{
public:
    void feed(const uint8_t* data, size_t n) { m_buffer.insert(m_buffer.end(), data, data + n); }
    // The next whole frame; `good` tells whether its check bytes were right.
    bool next(Bytes& payload, bool& good);
    size_t pending() const { return m_buffer.size(); }
    void clear() { m_buffer.clear(); }

private:
    Bytes m_buffer;
};

// Pipe record <-> wire order (b10 b11 b3 b2 b1 b0 b7 b6 b5 b4 b9 b8).
void pipeRecordToWire(const uint8_t record[12], uint8_t wire[12]);
void pipeWireToRecord(const uint8_t wire[12], uint8_t record[12]);

void put16(Bytes& out, uint16_t v);
void put32(Bytes& out, uint32_t v);
void put64(Bytes& out, uint64_t v);
uint16_t get16(const uint8_t* p);
uint32_t get32(const uint8_t* p);
uint64_t get64(const uint8_t* p);

// A version value: major in bits 16-23, minor in 0-7, patch in 8-15, flag in 31.
constexpr uint32_t version(uint8_t major, uint8_t minor, uint8_t patch, bool flag = false)
{
    return uint32_t(major) << 16 | uint32_t(patch) << 8 | minor | (flag ? 0x80000000u : 0u);
}

} // namespace fakewire
