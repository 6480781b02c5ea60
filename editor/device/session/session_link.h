#pragma once
// Where the live session sends its requests and takes its replies from.
// READER_THREAD is the product's way: a CommTransport whose reader thread
// fills a packet ring. DIRECT reads the input port on the waiting thread and
// times the waits on the given clock, so a test clock makes time-outs instant.

#include "device/transport/comm_api.h"
#include "device/transport/comm_transport.h"
#include "device/transport/device_clock.h"
#include "device/transport/hub_transport.h"

#include <memory>

class SessionLink final : public HubComTransport
{
public:
    enum Mode { READER_THREAD, DIRECT };

    SessionLink(Mode mode, IDeviceClock& clock);
    ~SessionLink();
    SessionLink(const SessionLink&) = delete;
    SessionLink& operator=(const SessionLink&) = delete;

    Mode mode() const { return m_mode; }
    void setPorts(CommHandle input, CommHandle output);
    // Stops reading (the reader thread is joined) and forgets both ports.
    void clearPorts();
    CommHandle input() const { return m_input; }
    CommHandle output() const { return m_output; }

    bool send(const uint8_t* data, uint8_t length) override;
    bool send16(const uint8_t* data, uint16_t length) override;
    // One received packet's length, 0 when none came within `milliseconds`.
    uint16_t waitAndRecv(uint8_t* buffer, size_t capacity, unsigned milliseconds);

private:
    Mode m_mode;
    IDeviceClock& m_clock;
    CommHandle m_input;
    CommHandle m_output;
    CommTransport m_transport; // READER_THREAD only
};
