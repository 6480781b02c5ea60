#pragma once
#include "device/transport/comm_api.h"
#include "device/transport/hub_transport.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

// The live session's transport: sends to the output port; a reader thread
// of its own moves packets from the input port into a ring of records
// (big-endian length + payload) that the taking thread drains.
class CommTransport final : public HubComTransport
{
public:
    static constexpr size_t INITIAL_CAPACITY = 4096;
    static constexpr unsigned READ_WAIT_MS = 100;
    static constexpr size_t READ_CAPACITY = 1024;
    // Pause of the reader when the port cannot be waited on or read (closed or gone).
    static constexpr unsigned FAILED_WAIT_BACKOFF_MS = 10;

    CommTransport(CommHandle input, CommHandle output);
    ~CommTransport();

    CommTransport(const CommTransport&) = delete;
    CommTransport& operator=(const CommTransport&) = delete;

    void startReaderThread();
    void stopReaderThread();
    void setInput(CommHandle input);
    void setOutput(CommHandle output);
    CommHandle getInput() const { return m_input; }
    CommHandle getOutput() const { return m_output; }
    void clearRecvBuffer();

    bool send(const uint8_t* data, uint8_t length) override;
    bool send16(const uint8_t* data, uint16_t length) override;

    // One queued packet: its length, or 0 when none is queued, when it was
    // empty or when it did not fit `capacity` (it is dropped then).
    uint16_t recv(uint8_t* buffer, size_t capacity);
    // As recv, first waiting up to `milliseconds` for a packet when none is queued.
    uint16_t waitAndRecv(uint8_t* buffer, size_t capacity, unsigned milliseconds);

    // Bytes of queued records (lengths included), and the ring's size.
    size_t queuedBytes();
    size_t ringCapacity();

private:
    void readerLoop();
    void backOff();
    uint16_t dequeuePacket(uint8_t* buffer, size_t capacity, bool wait, unsigned milliseconds);
    void enqueuePacket(const uint8_t* data, uint16_t length);
    void ensureRecvCapacity(size_t extra);
    uint16_t peekRecvPacketSize() const;
    void copyFromRecvBuffer(size_t offset, uint8_t* destination, size_t n) const;
    void writeToRecvBuffer(size_t offset, const uint8_t* source, size_t n);
    void emptyRing();
    void stopAndJoin();

    CommHandle m_input;
    CommHandle m_output;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<uint8_t> m_ring;
    uint64_t m_readPos = 0;
    uint64_t m_writePos = 0;
    uint64_t m_count = 0;
    std::thread m_reader;
    std::atomic<bool> m_stop{false};
    std::condition_variable m_stopCv; // ends the reader's back-off early
};

// Writes straight to one port; no thread.
class OutTransport final : public HubComTransport
{
public:
    explicit OutTransport(CommHandle output) : m_output(output) {}
    bool send(const uint8_t* data, uint8_t length) override;
    bool send16(const uint8_t* data, uint16_t length) override;
    CommHandle getOutput() const { return m_output; }

private:
    CommHandle m_output;
};

// Reads straight from one port; no thread.
class InTransport
{
public:
    explicit InTransport(CommHandle input) : m_input(input) {}
    // One packet's length; 0 when none is there, on error, or for an unusable input.
    int recv(uint8_t* buffer, size_t capacity);
    CommHandle getInput() const { return m_input; }

private:
    CommHandle m_input;
};
