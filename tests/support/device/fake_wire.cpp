/*
 * Turns payloads and numbers into wire bytes and back: integers travel high byte first, pipe
 * records are reordered through one shared table, and frames carry check bytes that bring both
 * running sums to zero on receipt.
 */
#include "tests/support/device/fake_wire.h"

namespace fakewire {

Bytes frame(const Bytes& payload)
{
    unsigned a = 0, b = 0;
    for (uint8_t byte : payload) {
        a = (a + byte) % 255;
        b = (b + a) % 255;
    }
    // Payload 1, 2 leaves a = 3 and b = 4, so c0 = 248 and c1 = 4; summing these in returns both
    // to 0.
    const uint8_t c0 = uint8_t(255 - (a + b) % 255);
    const uint8_t c1 = uint8_t(255 - (a + c0) % 255);
    Bytes out;
    out.push_back(uint8_t(payload.size() >> 8));
    out.push_back(uint8_t(payload.size() & 0xFF));
    out.insert(out.end(), payload.begin(), payload.end());
    out.push_back(c0);
    out.push_back(c1);
    return out;
}

// False leaves the buffer untouched until more bytes arrive. A frame failing its check is still
// consumed and returns true, so test `good` too.
bool Deframer::next(Bytes& payload, bool& good)
{
    if (m_buffer.size() < 2)
        return false;
    const size_t n = size_t(m_buffer[0]) * 256 + m_buffer[1];
    if (m_buffer.size() < n + 4)
        return false;
    payload.assign(m_buffer.begin() + 2, m_buffer.begin() + 2 + long(n));
    unsigned a = 0, b = 0;
    // Starts past the length, which the check does not cover.
    for (size_t i = 2; i < n + 4; ++i) {
        a = (a + m_buffer[i]) % 255;
        b = (b + a) % 255;
    }
    good = a == 0 && b == 0;
    m_buffer.erase(m_buffer.begin(), m_buffer.begin() + long(n + 4));
    return true;
}

// Entry i is the record byte at wire position i.
static const int WIRE[12] = {10, 11, 3, 2, 1, 0, 7, 6, 5, 4, 9, 8};

void pipeRecordToWire(const uint8_t record[12], uint8_t wire[12])
{
    for (int i = 0; i < 12; ++i)
        wire[i] = record[WIRE[i]];
}

void pipeWireToRecord(const uint8_t wire[12], uint8_t record[12])
{
    for (int i = 0; i < 12; ++i)
        record[WIRE[i]] = wire[i];
}

void put16(Bytes& out, uint16_t v)
{
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

void put32(Bytes& out, uint32_t v)
{
    put16(out, uint16_t(v >> 16));
    put16(out, uint16_t(v));
}

void put64(Bytes& out, uint64_t v)
{
    put32(out, uint32_t(v >> 32));
    put32(out, uint32_t(v));
}

uint16_t get16(const uint8_t* p) { return uint16_t(p[0] * 256 + p[1]); }
uint32_t get32(const uint8_t* p) { return uint32_t(get16(p)) << 16 | get16(p + 2); }
// Widening must precede the shift by 32.
uint64_t get64(const uint8_t* p) { return uint64_t(get32(p)) << 32 | get32(p + 4); }

} // namespace fakewire
