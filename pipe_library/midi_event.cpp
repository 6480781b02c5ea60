/*
 * Answers questions about single event packets and raw status bytes, without keeping state. Packet
 * tests start from the code index number and look at the first MIDI byte where that number alone
 * is ambiguous.
 */
#include "pipe_library/midi_event.h"

namespace midilib {

namespace {

// Valid MIDI bytes per code index number.
constexpr unsigned char CIN_DATA_LENGTH[16] = {0, 0, 2, 3, 3, 1, 2, 3, 3, 3, 3, 3, 2, 2, 3, 1};

} // namespace

unsigned char midi_get_data_length(midi_event_t event) { return CIN_DATA_LENGTH[event.cin()]; }

unsigned char midi_get_data_length_from_status(unsigned int status)
{
    if (status < 0x80 || status > 0xFF)
        return 0;
    if (status < 0xC0 || (status >= 0xE0 && status < 0xF0))
        return 3;
    if (status < 0xE0)
        return 2;
    switch (status) {
    // A sysex message has no fixed length, so its start gives 0, like a byte that is no status.
    case 0xF0: return 0;
    case 0xF1: return 2;
    case 0xF2: return 3;
    case 0xF3: return 2;
    default: return 1;
    }
}

bool midi_is_real_time_event(midi_event_t event)
{
    return event.cin() == 15 && event.data(0) > 0xF7;
}

bool midi_byte_is_real_time(unsigned char byte) { return byte > 0xF7; }

bool midi_is_sysex_event(midi_event_t event)
{
    const unsigned char cin = event.cin();
    // CIN 5 also carries one-byte system common messages such as 0xF6, hence the look at the byte
    // itself.
    return cin == 4 || cin == 6 || cin == 7 || (cin == 5 && event.data(0) == 0xF7);
}

bool midi_is_sysex_end_event(midi_event_t event)
{
    const unsigned char cin = event.cin();
    return cin == 6 || cin == 7 || (cin == 5 && event.data(0) == 0xF7);
}

bool midi_byte_can_end_sysex(unsigned char byte)
{
    return byte == 0xF7 || (byte >= 0x80 && byte <= 0xF6 && byte != 0xF0);
}

bool midi_is_high_priority_event(midi_event_t event)
{
    // Bit 7 of the second data byte, unused by one-byte real-time messages, marks low priority;
    // clear means high.
    return midi_is_real_time_event(event) && (event.data(1) & 0x80) == 0;
}

void midi_set_rt_event_priority(midi_event_t& event, bool high)
{
    event.setData(1, high ? (event.data(1) & 0x7F) : (event.data(1) | 0x80));
}

bool midi_is_order_important(midi_event_t event)
{
    return !(event.cin() == 15 && (event.data(0) == 0xF8 || event.data(0) == 0xFE));
}

// Classes 0-6; MIDI_CLASS_NONE is not a channel class.
bool midi_is_channel_type(int eventClass) { return eventClass >= 0 && eventClass < 7; }

} // namespace midilib
