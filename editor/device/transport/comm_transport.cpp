/*
 * Moves whole packets between ports and the code that uses them. A reader thread takes packets
 * from the input port and queues them in a growing byte ring, each behind a two-byte length; the
 * receive calls take them out one at a time, waiting if asked. One mutex guards the ring and its
 * positions, and the stop flag ends both the reader and a waiting receiver. Sending goes straight
 * to the output port. The two smaller classes at the end use no thread or ring.
 */
#include "device/transport/comm_transport.h"

#include <chrono>
#include <cstring>

namespace {

bool sendTo(const CommHandle& out, const uint8_t* data, size_t length)
{
    if (!out.isUsable())
        return false;
    return out.api->send(out.handle, data, length) == int(length);
}

} // namespace

CommTransport::CommTransport(CommHandle input, CommHandle output)
    : m_input(input), m_output(output), m_ring(INITIAL_CAPACITY, 0)
{
    if (m_input.isUsable())
        m_reader = std::thread(&CommTransport::readerLoop, this);
}

CommTransport::~CommTransport() { stopAndJoin(); }

void CommTransport::startReaderThread()
{
    if (!m_input.isUsable())
        return;
    // Must be false before the thread starts, or readerLoop would leave at its first test.
    m_stop = false;
    m_reader = std::thread(&CommTransport::readerLoop, this);
}

// The flag is set under the mutex so that a receiver between testing it and going to sleep cannot
// miss the wake-up. It stays true afterwards, so dequeuePacket doesn't wait until a reader is
// started again. The join may have to sit out the reader's current waitForRead.
void CommTransport::stopAndJoin()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_cv.notify_all();
    m_stopCv.notify_all();
    if (m_reader.joinable())
        m_reader.join();
}

void CommTransport::stopReaderThread() { stopAndJoin(); }

// Joining first means that no packet from the old port can arrive after the ring is emptied, and
// that m_input, which the reader uses without the lock, changes while no reader runs.
void CommTransport::setInput(CommHandle input)
{
    stopAndJoin();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        emptyRing();
    }
    m_input = input;
    if (m_input.isUsable()) {
        m_stop = false;
        m_reader = std::thread(&CommTransport::readerLoop, this);
    }
}

void CommTransport::setOutput(CommHandle output) { m_output = output; }

void CommTransport::clearRecvBuffer()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    emptyRing();
}

bool CommTransport::send(const uint8_t* data, uint8_t length)
{
    return sendTo(m_output, data, length);
}
bool CommTransport::send16(const uint8_t* data, uint16_t length)
{
    return sendTo(m_output, data, length);
}

uint16_t CommTransport::recv(uint8_t* buffer, size_t capacity)
{
    return dequeuePacket(buffer, capacity, false, 0);
}

uint16_t CommTransport::waitAndRecv(uint8_t* buffer, size_t capacity, unsigned milliseconds)
{
    return dequeuePacket(buffer, capacity, true, milliseconds);
}

size_t CommTransport::queuedBytes()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return size_t(m_count);
}

size_t CommTransport::ringCapacity()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ring.size();
}

void CommTransport::backOff()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Waiting on m_stopCv lets stopAndJoin cut the pause short.
    m_stopCv.wait_for(lock, std::chrono::milliseconds(FAILED_WAIT_BACKOFF_MS),
                      [this] { return m_stop.load(); });
}

void CommTransport::readerLoop()
{
    uint8_t local[READ_CAPACITY];
    while (!m_stop) {
        int n = 0;
        if (m_input.isUsable()) {
            if (!m_input.api->waitForRead(m_input.handle, READ_WAIT_MS)) {
                // The port cannot be waited on (closed or gone): don't spin.
                backOff();
                continue;
            }
            if (m_input.isUsable())
                n = m_input.api->recv(m_input.handle, local, sizeof local);
            if (n < 0) {
                // A device that went away while open reads as ready and then
                // fails every read; a bad packet costs no more than this pause.
                backOff();
                continue;
            }
        }
        if (n > 0) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                // Tested again under the lock, so a packet received while stopping is dropped and
                // not queued.
                if (m_stop)
                    return;
                enqueuePacket(local, uint16_t(n));
            }
            m_cv.notify_one();
        }
    }
}

// The caller holds m_mutex. The length goes high byte first: 300 is stored as 01 2C, and the
// packet takes 302 bytes. Room is made before writing because growing moves the write position.
void CommTransport::enqueuePacket(const uint8_t* data, uint16_t length)
{
    ensureRecvCapacity(size_t(length) + 2);
    const uint8_t header[2] = {uint8_t(length >> 8), uint8_t(length)};
    writeToRecvBuffer(0, header, 2);
    writeToRecvBuffer(2, data, length);
    m_writePos = (m_writePos + length + 2) % m_ring.size();
    m_count += length + 2;
}

void CommTransport::ensureRecvCapacity(size_t extra)
{
    if (m_count + extra <= m_ring.size())
        return;
    size_t capacity = m_ring.empty() ? INITIAL_CAPACITY : m_ring.size();
    while (m_count + extra > capacity)
        capacity *= 2;
    // Queued bytes are copied in order to the start of the new ring, which undoes a wrap; hence
    // the new positions 0 and m_count.
    std::vector<uint8_t> grown(capacity, 0);
    copyFromRecvBuffer(0, grown.data(), m_count);
    m_ring.swap(grown);
    m_readPos = 0;
    m_writePos = m_count;
}

uint16_t CommTransport::peekRecvPacketSize() const
{
    uint8_t header[2];
    copyFromRecvBuffer(0, header, 2);
    return uint16_t(header[0] << 8 | header[1]);
}

// Leaves m_readPos alone, so a peek consumes nothing. With capacity 16, position 14 and n 5, two
// bytes come from the end and three from the start.
void CommTransport::copyFromRecvBuffer(size_t offset, uint8_t* destination, size_t n) const
{
    const size_t cap = m_ring.size();
    size_t pos = (m_readPos + offset) % cap;
    while (n) {
        const size_t run = std::min(n, cap - pos);
        std::memcpy(destination, m_ring.data() + pos, run);
        destination += run;
        n -= run;
        pos = 0;
    }
}

void CommTransport::writeToRecvBuffer(size_t offset, const uint8_t* source, size_t n)
{
    const size_t cap = m_ring.size();
    size_t pos = (m_writePos + offset) % cap;
    while (n) {
        const size_t run = std::min(n, cap - pos);
        std::memcpy(m_ring.data() + pos, source, run);
        source += run;
        n -= run;
        pos = 0;
    }
}

void CommTransport::emptyRing() { m_readPos = m_writePos = m_count = 0; }

// A packet too large for the buffer is removed all the same and answers 0, just like no packet, so
// it cannot block those behind it. Packets already queued can still be taken after a stop.
uint16_t CommTransport::dequeuePacket(uint8_t* buffer, size_t capacity, bool wait,
                                      unsigned milliseconds)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (wait && m_count == 0 && !m_stop) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        m_cv.wait_until(lock, deadline, [this] { return m_count > 0 || m_stop; });
    }
    if (m_count < 2)
        return 0;
    const uint16_t length = peekRecvPacketSize();
    if (m_count < uint64_t(length) + 2)
        return 0;
    const bool fits = length <= capacity;
    if (fits && length)
        copyFromRecvBuffer(2, buffer, length);
    m_readPos = (m_readPos + length + 2) % m_ring.size();
    m_count -= length + 2;
    if (m_count == 0)
        m_readPos = m_writePos = 0;
    return fits ? length : 0;
}

bool OutTransport::send(const uint8_t* data, uint8_t length)
{
    return sendTo(m_output, data, length);
}
bool OutTransport::send16(const uint8_t* data, uint16_t length)
{
    return sendTo(m_output, data, length);
}

// Reads the port in the caller's own thread. An error and a packet not yet complete both answer 0.
int InTransport::recv(uint8_t* buffer, size_t capacity)
{
    if (!m_input.isUsable())
        return 0;
    const int n = m_input.api->recv(m_input.handle, buffer, capacity);
    return n < 0 ? 0 : n;
}
