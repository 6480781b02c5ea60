// MIDI event packets: a USB-MIDI 1.0 event packet with the hub port in the
// cable nibble, plus the engine's internal notes-off packets.
#pragma once

#include <cstdint>
#include <cstring>

namespace midilib {

// Byte 0: port (cable) in bits 4-7, code index number (CIN) in bits 0-3.
// Bytes 1-3: the MIDI bytes, status first; unused bytes are 0.
// The packet is one word, byte 0 in bits 0-7 and byte i + 1 in bits
// 8(i + 1) to 8(i + 1) + 7, read and changed through shifts: the engine
// hands it from pipe to pipe in a register. With the bytes as members GCC
// gave every by-value copy its own stack slot to read single bytes from
// (Input -> 8 modifiers -> Output: 1176 instructions per event, 1048 as a
// word).
struct midi_event_t
{
    uint32_t m_word = 0;

    static midi_event_t fromUint(unsigned int value)
    {
        midi_event_t e;
        e.m_word = value;
        return e;
    }
    unsigned int toUint() const { return m_word; }

    // Byte 0: port and CIN.
    unsigned char header() const { return static_cast<unsigned char>(m_word); }
    // The MIDI bytes, i 0-2.
    unsigned char data(unsigned i) const { return static_cast<unsigned char>(m_word >> 8 * (i + 1)); }
    unsigned char cin() const { return m_word & 0x0F; }

    void setHeader(uint8_t value) { m_word = (m_word & ~0xFFu) | value; }
    void setData(unsigned i, uint8_t value)
    {
        const unsigned shift = 8 * (i + 1);
        m_word = (m_word & ~(0xFFu << shift)) | unsigned(value) << shift;
    }
    // Copies with one byte changed: the header, or data byte i (0-2).
    midi_event_t withEventByte(uint8_t value) const
    {
        midi_event_t e = *this;
        e.setHeader(value);
        return e;
    }
    midi_event_t withData(unsigned i, uint8_t value) const
    {
        midi_event_t e = *this;
        e.setData(i, value);
        return e;
    }
    // The four bytes in packet order (serial and USB writers).
    void toBytes(uint8_t out[4]) const
    {
        for (unsigned i = 0; i < 4; ++i)
            out[i] = static_cast<uint8_t>(m_word >> 8 * i);
    }

    friend bool operator==(midi_event_t a, midi_event_t b) { return a.m_word == b.m_word; }
    friend bool operator!=(midi_event_t a, midi_event_t b) { return !(a == b); }
};
static_assert(sizeof(midi_event_t) == 4, "midi_event_t is a 4-byte packet");

inline midi_event_t midi_make_event(unsigned char port, unsigned char cin, unsigned char b1,
                                    unsigned char b2 = 0, unsigned char b3 = 0)
{
    return midi_event_t::fromUint(unsigned((port & 0x0F) << 4 | (cin & 0x0F)) | unsigned(b1) << 8
                                  | unsigned(b2) << 16 | unsigned(b3) << 24);
}

// Ports 8-15 join pipelines: what an Output sends there comes back as input.
inline bool midi_is_virtual_port(unsigned port) { return port >= 8 && port <= 15; }

// Internal packets of the engine (CIN 0, never sent to a port; a virtual
// port's pipelines take them as the pipes of one pipeline do).
inline midi_event_t midi_make_internal_all_notes_off(unsigned char port = 0)
{
    return midi_make_event(port, 0, 0x80, 0, 1);
}
inline midi_event_t midi_make_internal_notes_off(unsigned char channel)
{
    return midi_make_event(0, 0, uint8_t(0x80 | (channel & 0x0F)), 0, 0);
}

// Classes of midi_classify (the Filter pipe's mask bits).
enum MidiEventClass : int {
    MIDI_CLASS_NONE = -1,
    MIDI_CLASS_NOTE_ON = 0,
    MIDI_CLASS_NOTE_OFF = 1,
    MIDI_CLASS_CHANNEL_PRESSURE = 2,
    MIDI_CLASS_CONTROL_CHANGE = 3,
    MIDI_CLASS_PROGRAM_CHANGE = 4,
    MIDI_CLASS_PITCH_BEND = 5,
    MIDI_CLASS_POLY_PRESSURE = 6,
    MIDI_CLASS_SYSEX = 7,
    MIDI_CLASS_MTC_QUARTER_FRAME = 8,
    MIDI_CLASS_SONG_POSITION = 9,
    MIDI_CLASS_SONG_SELECT = 10,
    MIDI_CLASS_TUNE_REQUEST = 11,
    MIDI_CLASS_CLOCK = 12,
    MIDI_CLASS_START = 13,
    MIDI_CLASS_CONTINUE = 14,
    MIDI_CLASS_STOP = 15,
    MIDI_CLASS_ACTIVE_SENSING = 16,
    MIDI_CLASS_SYSTEM_RESET = 17,
    MIDI_CLASS_SYSEX_END = 100,
};

// The engine asks these of every event at every pipe: inline, so a step
// costs no calls for them.
inline unsigned char midi_get_port(midi_event_t event) { return event.header() >> 4; }
// channel (optional) receives 255 for all channels, else the channel.
inline bool midi_is_internal_notes_off(midi_event_t event, unsigned char* channel = nullptr)
{
    if (event.cin() != 0 || (event.data(0) & 0xF0) != 0x80)
        return false;
    if (channel)
        *channel = event.data(2) == 1 ? 255 : (event.data(0) & 0x0F);
    return true;
}
// channel receives the channel of an all-notes-off (255: all channels).
inline bool midi_is_all_notes_off(midi_event_t event, unsigned char* channel)
{
    if ((event.data(0) & 0xF0) == 0xB0 && event.data(1) == 123) {
        if (channel)
            *channel = event.data(0) & 0x0F;
        return true;
    }
    return midi_is_internal_notes_off(event, channel);
}
inline bool midi_is_channel_message(midi_event_t event)
{
    return event.cin() >= 8 && event.cin() <= 14;
}
inline int midi_get_channel(midi_event_t event)
{
    return midi_is_channel_message(event) ? (event.data(0) & 0x0F) : -1;
}

unsigned char midi_get_data_length(midi_event_t event);
unsigned char midi_get_data_length_from_status(unsigned int status);
bool midi_is_real_time_event(midi_event_t event);
bool midi_byte_is_real_time(unsigned char byte);
bool midi_is_sysex_event(midi_event_t event);
bool midi_is_sysex_end_event(midi_event_t event);
bool midi_byte_can_end_sysex(unsigned char byte);
bool midi_is_high_priority_event(midi_event_t event);
void midi_set_rt_event_priority(midi_event_t& event, bool high);
bool midi_is_order_important(midi_event_t event);
bool midi_is_channel_type(int eventClass);

// Inline: the Filter classifies every event.
inline int midi_classify(midi_event_t event)
{
    const unsigned char status = event.data(0);
    switch (event.cin()) {
    case 4: return MIDI_CLASS_SYSEX;
    case 6:
    case 7: return MIDI_CLASS_SYSEX_END;
    case 8: return MIDI_CLASS_NOTE_OFF;
    case 9: return event.data(2) != 0 ? MIDI_CLASS_NOTE_ON : MIDI_CLASS_NOTE_OFF;
    case 10: return MIDI_CLASS_POLY_PRESSURE;
    case 11: return MIDI_CLASS_CONTROL_CHANGE;
    case 12: return MIDI_CLASS_PROGRAM_CHANGE;
    case 13: return MIDI_CLASS_CHANNEL_PRESSURE;
    case 14: return MIDI_CLASS_PITCH_BEND;
    case 15:
        switch (status) {
        case 0xF8: return MIDI_CLASS_CLOCK;
        case 0xFA: return MIDI_CLASS_START;
        case 0xFB: return MIDI_CLASS_CONTINUE;
        case 0xFC: return MIDI_CLASS_STOP;
        case 0xFE: return MIDI_CLASS_ACTIVE_SENSING;
        case 0xFF: return MIDI_CLASS_SYSTEM_RESET;
        default: return MIDI_CLASS_NONE;
        }
    default: break;
    }
    if (event.cin() != 2 && event.cin() != 3 && event.cin() != 5)
        return MIDI_CLASS_NONE; // CIN 0 and 1
    switch (status) {
    case 0xF1: return MIDI_CLASS_MTC_QUARTER_FRAME;
    case 0xF2: return MIDI_CLASS_SONG_POSITION;
    case 0xF3: return MIDI_CLASS_SONG_SELECT;
    case 0xF6: return MIDI_CLASS_TUNE_REQUEST;
    case 0xF7: return MIDI_CLASS_SYSEX_END;
    default: return MIDI_CLASS_NONE;
    }
}

// The same functions on the packet's unsigned int form.
inline unsigned char midi_get_port(unsigned int e)
{
    return midi_get_port(midi_event_t::fromUint(e));
}
inline unsigned char midi_get_data_length(unsigned int e)
{
    return midi_get_data_length(midi_event_t::fromUint(e));
}
inline bool midi_is_real_time_event(unsigned int e)
{
    return midi_is_real_time_event(midi_event_t::fromUint(e));
}
inline bool midi_is_sysex_event(unsigned int e)
{
    return midi_is_sysex_event(midi_event_t::fromUint(e));
}
inline bool midi_is_sysex_end_event(unsigned int e)
{
    return midi_is_sysex_end_event(midi_event_t::fromUint(e));
}
inline bool midi_is_internal_notes_off(unsigned int e, unsigned char* channel = nullptr)
{
    return midi_is_internal_notes_off(midi_event_t::fromUint(e), channel);
}
inline bool midi_is_all_notes_off(unsigned int e, unsigned char* channel)
{
    return midi_is_all_notes_off(midi_event_t::fromUint(e), channel);
}
inline bool midi_is_high_priority_event(unsigned int e)
{
    return midi_is_high_priority_event(midi_event_t::fromUint(e));
}
inline bool midi_is_order_important(unsigned int e)
{
    return midi_is_order_important(midi_event_t::fromUint(e));
}
inline int midi_classify(unsigned int e) { return midi_classify(midi_event_t::fromUint(e)); }
inline bool midi_is_channel_message(unsigned int e)
{
    return midi_is_channel_message(midi_event_t::fromUint(e));
}
inline int midi_get_channel(unsigned int e) { return midi_get_channel(midi_event_t::fromUint(e)); }

} // namespace midilib
