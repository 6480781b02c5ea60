/*
 * Formats each probe callback as one line of text and appends it to calls, so a test can check
 * both the order of the callbacks and the events they carried. Callbacks with output pass their
 * two spans through spans(), which writes each event with hex(). The events are turned into text
 * during the call, so no span pointer is kept after it returns.
 */
#include "tests/support/midilib/recording_probe_listener.h"

#include <cstdio>

using midilib::midi_event_t;

namespace {

std::string hex(midi_event_t e)
{
    // Eight digits and the terminator take 9 of the 16 bytes. Zero padding gives packets a fixed
    // width: 0x2990 becomes "00002990".
    char text[16];
    std::snprintf(text, sizeof text, "%08X", e.toUint());
    return text;
}

std::string spans(const midi_event_t* first, unsigned long n1, const midi_event_t* second,
                  unsigned long n2)
{
    std::string out = "out";
    for (unsigned long i = 0; i < n1; ++i)
        out += " " + hex(first[i]);
    out += " |";
    // A null second span ends the line with "| -" and n2 is not looked at, while a non-null one
    // with n2 of 0 ends it with a bare "|", so the two cases stay distinct.
    if (!second)
        return out + " -";
    for (unsigned long i = 0; i < n2; ++i)
        out += " " + hex(second[i]);
    return out;
}

} // namespace

void RecordingProbeListener::setActiveSlot(unsigned char slot)
{
    calls.push_back("slot " + std::to_string(slot));
}

void RecordingProbeListener::onEventProcessedByPipe(unsigned char pipe, midi_event_t input,
                                                    const midi_event_t* first, unsigned long n1,
                                                    const midi_event_t* second, unsigned long n2)
{
    calls.push_back("event " + std::to_string(pipe) + " in " + hex(input) + " "
                    + spans(first, n1, second, n2));
}

void RecordingProbeListener::onTicksProcessedByPipe(unsigned char pipe, const midi_event_t* first,
                                                    unsigned long n1, const midi_event_t* second,
                                                    unsigned long n2)
{
    calls.push_back("ticks " + std::to_string(pipe) + " " + spans(first, n1, second, n2));
}

void RecordingProbeListener::onMappingProcessedByPipe(unsigned char pipe, midi_event_t event,
                                                      const midi_event_t* first, unsigned long n1,
                                                      const midi_event_t* second, unsigned long n2)
{
    calls.push_back("mapping " + std::to_string(pipe) + " in " + hex(event) + " "
                    + spans(first, n1, second, n2));
}

void RecordingProbeListener::onParamChangeProcessedByPipe(
    unsigned char pipe, midilib::ParamIndex param, unsigned int value, const midi_event_t* first,
    unsigned long n1, const midi_event_t* second, unsigned long n2)
{
    calls.push_back("param " + std::to_string(pipe) + " " + std::to_string(unsigned(param)) + "="
                    + std::to_string(value) + " " + spans(first, n1, second, n2));
}

void RecordingProbeListener::onMappedEventDiscarded(unsigned char pipe, midi_event_t event)
{
    calls.push_back("discarded " + std::to_string(pipe) + " " + hex(event));
}
