#pragma once
// An event transport that keeps every event written to it, as the packet's
// unsigned int form (byte 0 in bits 0-7).

#include "pipe_library/midi_queue.h"

#include <vector>

struct RecordingTransport : midilib::IMidiEventTransport
{
    std::vector<unsigned int> events;
    void writeEvent(midilib::midi_event_t event) override { events.push_back(event.toUint()); }
};
