// Conversion between a MIDI 1.0 byte stream and midi_event_t packets.
#pragma once

#include "pipe_library/midi_event.h"

namespace midilib {

// Bytes to packets, with running status and SysEx packing.
class MidiToUsb
{
public:
    MidiToUsb() = default;
    explicit MidiToUsb(int cable) { setCable(cable); }

    void reset()
    {
        m_status = 0;
        m_counter = 0;
    }
    void setCable(int cable) { m_cable = uint8_t((cable & 0x0F) << 4); }
    int getCable() const { return m_cable >> 4; }
    bool isInSysEx() const { return m_status == 0xF0; }

    // Feeds one byte; writes 0, 1 or 2 packets to out (room for 2) and
    // returns their number.
    int process(unsigned char byte, midi_event_t* out);

private:
    midi_event_t packet(unsigned char cin, unsigned char b1, unsigned char b2 = 0,
                        unsigned char b3 = 0) const;

    uint8_t m_cable = 0;  // cable number in bits 4-7
    uint8_t m_status = 0; // running status; 0xF0 while a SysEx is open; 0 none
    uint8_t m_buffer[3] = {0, 0, 0};
    uint8_t m_counter = 0; // bytes in m_buffer, 0-2 between calls
};

// Packets to bytes, optionally with running status.
class UsbToMidi
{
public:
    UsbToMidi() = default;
    void reset() { m_runningStatus = 0; }

    // Writes the packet's valid MIDI bytes (at most 3) and returns their count.
    static int process(midi_event_t event, unsigned char* out);
    // The same, leaving out a status byte equal to the running status.
    int processEx(midi_event_t event, unsigned char* out);

private:
    uint8_t m_runningStatus = 0;
};

int usb_to_midi(midi_event_t event, unsigned char* out);

} // namespace midilib
