/*
 * Turns MIDI bytes into USB packets one byte at a time, and packets back into bytes. On the way
 * in, a status byte is remembered and data bytes gather in a small buffer until the message is
 * complete; the status then stays, so further data bytes form more messages under it. An open
 * SysEx uses the same buffer and goes out in groups of three. On the way out, the plain conversion
 * keeps no state, while the extended one drops repeated status bytes.
 */
#include "pipe_library/midi_usb.h"

#include "pipe_library/midi_assert.h"

#define MIDI_USB_CHECK(expr) MIDILIB_ASSERT("midi_usb", expr)

namespace midilib {

midi_event_t MidiToUsb::packet(unsigned char cin, unsigned char b1, unsigned char b2,
                               unsigned char b3) const
{
    return midi_make_event(static_cast<unsigned char>(m_cable >> 4), cin, b1, b2, b3);
}

int MidiToUsb::process(unsigned char byte, midi_event_t* out)
{
    // Real-time bytes may fall inside any message, so they leave status and buffer untouched.
    if (midi_byte_is_real_time(byte)) {
        out[0] = packet(15, byte);
        return 1;
    }
    if (byte >= 0xF4 && byte <= 0xF6) {
        out[0] = packet(5, byte);
        m_status = 0;
        m_counter = 0;
        return 1;
    }
    if (byte == 0xF0) {
        m_status = 0xF0;
        m_buffer[0] = 0xF0;
        m_counter = 1;
        return 0;
    }
    if (byte == 0xF7) {
        if (m_status == 0xF0) {
            MIDI_USB_CHECK(m_counter <= 2);
            // The count including F7 picks the code: F0 01 F7 ends with 3 bytes and code 7, while
            // F7 alone after a full group gives code 5.
            m_buffer[m_counter++] = 0xF7;
            const unsigned char n = m_counter;
            out[0] = packet(uint8_t(4 + n), m_buffer[0], n > 1 ? m_buffer[1] : 0,
                            n > 2 ? m_buffer[2] : 0);
        } else {
            out[0] = packet(5, 0xF7);
        }
        m_status = 0;
        m_counter = 0;
        return 1;
    }
    if (byte & 0x80) {
        // A new status flushes what is still buffered as loose bytes.
        MIDI_USB_CHECK(m_counter <= 2);
        // At most 2 bytes wait here, which is why out needs room for 2 packets.
        const int flushed = m_counter;
        for (int i = 0; i < flushed; ++i)
            out[i] = packet(15, m_buffer[i]);
        m_status = byte;
        m_counter = 0;
        return flushed;
    }

    // Data byte.
    MIDI_USB_CHECK(m_counter <= 2);
    m_buffer[m_counter++] = byte;
    const unsigned char status = m_status;
    if (status == 0xF0) {
        if (m_counter < 3)
            return 0;
        out[0] = packet(4, m_buffer[0], m_buffer[1], m_buffer[2]);
        m_counter = 0;
        return 1;
    }
    // Data without a status has no message to join and is dropped.
    if (status == 0) {
        m_counter = 0;
        return 0;
    }
    if (status < 0xC0 || (status >= 0xE0 && status < 0xF0)) {
        if (m_counter < 2)
            return 0;
        out[0] = packet(uint8_t(status >> 4), status, m_buffer[0], m_buffer[1]);
        m_counter = 0;
        return 1;
    }
    if (status < 0xE0) {
        out[0] = packet(uint8_t(status >> 4), status, m_buffer[0]);
        m_counter = 0;
        return 1;
    }
    if (status == 0xF1 || status == 0xF3) {
        out[0] = packet(2, status, m_buffer[0]);
        m_counter = 0;
        return 1;
    }
    // 0xF2, song position.
    if (m_counter < 2)
        return 0;
    out[0] = packet(3, status, m_buffer[0], m_buffer[1]);
    m_counter = 0;
    return 1;
}

int UsbToMidi::process(midi_event_t event, unsigned char* out)
{
    const int n = midi_get_data_length(event);
    for (int i = 0; i < n; ++i)
        out[i] = event.data(i);
    return n;
}

int usb_to_midi(midi_event_t event, unsigned char* out) { return UsbToMidi::process(event, out); }

int UsbToMidi::processEx(midi_event_t event, unsigned char* out)
{
    const unsigned char cin = event.cin();
    const int length = midi_get_data_length(event);
    const unsigned char status = event.data(0);
    if (length == 1) {
        out[0] = status;
        // Real-time bytes, F8 and up, keep the running status; other single bytes end it.
        if (status < 0xF8)
            m_runningStatus = 0;
        return 1;
    }
    if (length == 0)
        return 0;

    int n = 0;
    // A running status of 0 means none: a data byte 0 is always written.
    if (!(status & 0x80) || status != m_runningStatus)
        out[n++] = status;
    for (int i = 1; i < length; ++i)
        out[n++] = event.data(i);
    // These packets end a SysEx, so the next message must carry its status again.
    if (cin == 6 || cin == 7)
        m_runningStatus = 0;
    else if (status & 0x80)
        m_runningStatus = status;
    return n;
}

} // namespace midilib
