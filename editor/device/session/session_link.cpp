/*
 * Sends request packets to an output port and takes replies from an input port, in a way fixed at
 * construction. With a reader thread, sending and receiving pass to the transport; in direct mode
 * they use the port handles themselves. Without a usable port a direct send fails, and a direct
 * receive waits out its time and returns 0.
 */
#include "device/session/session_link.h"

#include <algorithm>

SessionLink::SessionLink(Mode mode, IDeviceClock& clock)
    : m_mode(mode), m_clock(clock), m_transport(CommHandle(), CommHandle())
{}

SessionLink::~SessionLink() { clearPorts(); }

void SessionLink::setPorts(CommHandle input, CommHandle output)
{
    m_output = output;
    if (m_mode == READER_THREAD) {
        m_transport.setOutput(output);
        // An unchanged input keeps its reader; only what was received for earlier requests is
        // dropped.
        if (input != m_input)
            m_transport.setInput(input);
        else
            m_transport.clearRecvBuffer();
    }
    m_input = input;
}

void SessionLink::clearPorts()
{
    if (m_mode == READER_THREAD) {
        m_transport.setInput(CommHandle()); // joins the reader before the ports go
        m_transport.setOutput(CommHandle());
    }
    m_input = CommHandle();
    m_output = CommHandle();
}

bool SessionLink::send(const uint8_t* data, uint8_t length)
{
    if (m_mode == READER_THREAD)
        return m_transport.send(data, length);
    return m_output.isUsable() && m_output.api->send(m_output.handle, data, length) == int(length);
}

bool SessionLink::send16(const uint8_t* data, uint16_t length)
{
    if (m_mode == READER_THREAD)
        return m_transport.send16(data, length);
    return m_output.isUsable() && m_output.api->send(m_output.handle, data, length) == int(length);
}

uint16_t SessionLink::waitAndRecv(uint8_t* buffer, size_t capacity, unsigned milliseconds)
{
    if (m_mode == READER_THREAD)
        return m_transport.waitAndRecv(buffer, capacity, milliseconds);

    const uint64_t deadline = m_clock.nowMs() + milliseconds;
    for (;;) {
        // The port is read before the clock is checked, so a wait of 0 ms still takes a packet
        // that is already there.
        if (m_input.isUsable()) {
            const int n = m_input.api->recv(m_input.handle, buffer, capacity);
            if (n > 0)
                return uint16_t(n);
        }
        const uint64_t now = m_clock.nowMs();
        if (now >= deadline)
            return 0;
        const unsigned left = unsigned(deadline - now);
        if (!m_input.isUsable() || !m_input.api->waitForRead(m_input.handle, left))
            m_clock.sleepMs(std::min(left, 10u)); // closed or gone: don't spin
    }
}
