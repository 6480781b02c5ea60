#pragma once
// The producing twin of ProbeDecoder: writes what probed pipes of a running
// engine did into a ring buffer in the probe stream format. The hub runs it;
// the fake hub of the tests does too.

#include "device/ProbeDecoder.h"

#include "pipe_library/midi_pipeline.h"
#include "pipe_library/midi_resources.h"
#include "pipe_library/midi_usb.h"

#include <cstddef>
#include <cstdint>

class ProbeEncoder : public midilib::IPipeProbeListener
{
public:
    static constexpr unsigned SLOTS = 4;
    static constexpr uint16_t TIME_MARK_TICKS =
        3124; // a time mark after this many ticks without a time

    // The ring holds at most length - 1 bytes.
    void init(midilib::IMidiResourceManager* resources, void* buffer, size_t length);
    void setReportOutputEventCount(bool report) { m_reportCounts = report; }

    void setActiveSlot(unsigned char slot) override { m_activeSlot = slot; }
    uint8_t getActiveSlot() const { return m_activeSlot; }
    void setSlotFilter(uint8_t slot, const pipe_probe_filter_t& filter);
    pipe_probe_filter_t getSlotFilter(uint8_t slot) const
    {
        return slot < SLOTS ? m_filters[slot] : pipe_probe_filter_t();
    }
    void setSlotFilters(const pipe_probe_filter_t filters[SLOTS]);
    void clear();
    void updateTicks();
    uint16_t getTicks() const { return m_resources ? m_resources->getTime320us() : 0; }
    uint16_t consume(uint8_t* destination, uint16_t maximum);
    size_t pending() const { return m_used; }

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

    // Whether the filter leaves an event out.
    static bool filteredOut(midilib::midi_event_t event, uint32_t typeMask, uint16_t channelMask);

private:
    struct Step
    {
        int source;
        bool hasEvent; // the argument is an event (sources 0, 1, 3)
        midilib::midi_event_t event;
        bool hasParam; // the argument is a parameter change (source 4)
        uint8_t param;
        uint32_t value;
        const midilib::midi_event_t* spans[2];
        unsigned long counts[2];
    };
    void step(const Step& s);
    void drop(const Step& s, uint32_t events);
    size_t freeBytes() const { return m_size ? m_size - 1 - m_used : 0; }
    void put(uint8_t byte);
    void putTime(uint16_t time);
    // The bytes of one event (escaped, or as a raw packet) through `converter`; answers their count.
    static size_t eventBytes(midilib::midi_event_t event, midilib::UsbToMidi& converter,
                             uint8_t* out);
    bool passesOut(midilib::midi_event_t event) const;

    midilib::IMidiResourceManager* m_resources = nullptr;
    uint8_t* m_ring = nullptr;
    size_t m_size = 0;
    size_t m_head = 0; // next byte written
    size_t m_used = 0;
    bool m_reportCounts = false;
    uint8_t m_activeSlot = 0;
    int m_announcedSlot = -1;
    pipe_probe_filter_t m_filters[SLOTS];
    int m_lastSource = -1;
    uint16_t m_lastTime = 0;
    bool m_lastHasArgument = false;
    uint32_t m_lastArgument[2] = {0, 0};
    uint16_t m_lastWrittenTime = 0;
    bool m_overflowPending = false;
    uint32_t m_droppedUpdates = 0;
    uint32_t m_droppedEvents = 0;
    midilib::UsbToMidi m_argumentConverter;
    midilib::UsbToMidi m_outputConverter;
};
