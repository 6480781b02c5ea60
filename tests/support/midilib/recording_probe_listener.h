#pragma once
// A probe listener that keeps every call as a line of text, in order, with
// the output spans as packets ("slot 0", "event 3 in 2990 out 2990 | -",
// ...). A second span is written after " | ", "-" when there is none.

#include "pipe_library/midi_pipeline.h"

#include <string>
#include <vector>

struct RecordingProbeListener : midilib::IPipeProbeListener
{
    std::vector<std::string> calls;

    void setActiveSlot(unsigned char slot) override;
    void onEventProcessedByPipe(unsigned char pipe, midilib::midi_event_t input,
                                const midilib::midi_event_t* first, unsigned long firstCount,
                                const midilib::midi_event_t* second,
                                unsigned long secondCount) override;
    void onTicksProcessedByPipe(unsigned char pipe, const midilib::midi_event_t* first,
                                unsigned long firstCount, const midilib::midi_event_t* second,
                                unsigned long secondCount) override;
    void onMappingProcessedByPipe(unsigned char pipe, midilib::midi_event_t event,
                                  const midilib::midi_event_t* first, unsigned long firstCount,
                                  const midilib::midi_event_t* second,
                                  unsigned long secondCount) override;
    void onParamChangeProcessedByPipe(unsigned char pipe, midilib::ParamIndex param,
                                      unsigned int value, const midilib::midi_event_t* first,
                                      unsigned long firstCount, const midilib::midi_event_t* second,
                                      unsigned long secondCount) override;
    void onMappedEventDiscarded(unsigned char pipe, midilib::midi_event_t event) override;
};
