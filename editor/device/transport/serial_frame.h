#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// Fletcher-16 (sums mod 255): s2 << 8 | s1; 0 for no bytes.
uint16_t fletcher16(const uint8_t* data, uint16_t length);
uint16_t fletcher16(const uint8_t* data, uint32_t length);

// Serial frame: big-endian length N, N payload bytes, check bytes c0 c1 that
// make the Fletcher-16 of payload + c0 + c1 zero.
constexpr size_t SERIAL_FRAME_MAX_PAYLOAD = 1023;
constexpr size_t SERIAL_FRAME_OVERHEAD = 4;

void frameCheckBytes(const uint8_t* payload, size_t n, uint8_t& c0, uint8_t& c1);
// Appends the frame of `n` payload bytes to `out`; false (nothing appended) when n is too large.
bool appendSerialFrame(std::vector<uint8_t>& out, const uint8_t* payload, size_t n);

// Takes one frame from the front of `buffer`: the payload length when a valid
// frame was copied to `out`, 0 when no whole frame is there, -1 for a bad
// check (the frame is consumed) or a frame larger than `capacity` (the whole
// buffer is discarded).
int takeSerialFrame(std::vector<uint8_t>& buffer, void* out, size_t capacity);

// 7-bit system-exclusive frame: F0, payload + c0 c1 as 7-bit groups (MSB first), F7.
uint16_t bytesNeededInSysEx(uint16_t n);
uint8_t encodeToSysEx(const uint8_t* src, uint8_t n, uint8_t* dst, uint8_t capacity);
bool decodeFromSysEx(const uint8_t* src, uint8_t length, uint8_t* count, uint8_t* dst,
                     uint8_t capacity);
