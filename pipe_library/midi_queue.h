#pragma once
// Event transport of the engine: pipe operations write the events they emit
// to an IMidiEventTransport. The queue that carries events between pipes
// comes with the event engine.

#include "pipe_library/midi_event.h"

namespace midilib {

class IMidiEventTransport {
public:
    virtual void writeEvent(midi_event_t event) = 0;

protected:
    ~IMidiEventTransport() = default;
};

} // namespace midilib
