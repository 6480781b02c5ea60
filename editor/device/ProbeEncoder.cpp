/*
 * Writes what pipes receive and send as a compact escaped byte stream into a ring buffer, which
 * consume empties. Each pipe callback becomes a Step; step filters it, works out its size and then
 * writes the whole update or drops it. It leaves out what the reader can carry over from the
 * previous update, so the remembered slot, source, time, argument and converter states must stay
 * in line with the bytes written. Dropped updates are counted and reported in a summary once there
 * is room. init has to supply the ring first.
 */
#include "device/ProbeEncoder.h"

#include "pipe_library/midi_assert.h"
#include "pipe_library/midi_event.h"

#include <algorithm>
#include <cstring>

using midilib::midi_event_t;

namespace {

constexpr size_t OVERFLOW_SUMMARY = 12;
constexpr uint16_t CIN_NOT_CHANNEL = 0x802C; // code index numbers 2, 3, 5 and 15
constexpr size_t MAX_EVENT_BYTES = 6;

size_t vlqSize(uint32_t v)
{
    size_t n = 1;
    while (v >>= 7)
        ++n;
    return n;
}

} // namespace

void ProbeEncoder::init(midilib::IMidiResourceManager* resources, void* buffer, size_t length)
{
    MIDILIB_ASSERT("ProbeEncoder", length <= UINT32_MAX);
    m_resources = resources;
    m_ring = static_cast<uint8_t*>(buffer);
    m_size = length;
    clear();
}

void ProbeEncoder::setSlotFilter(uint8_t slot, const pipe_probe_filter_t& filter)
{
    if (slot < SLOTS)
        m_filters[slot] = filter;
}

void ProbeEncoder::setSlotFilters(const pipe_probe_filter_t filters[SLOTS])
{
    for (unsigned i = 0; i < SLOTS; ++i)
        m_filters[i] = filters[i];
}

// With slot and source at -1 the next update carries a full header, which a reader starting afresh
// needs. The filters and the active slot stay as they are.
void ProbeEncoder::clear()
{
    m_head = m_used = 0;
    m_announcedSlot = -1;
    m_lastSource = -1;
    m_lastHasArgument = false;
    m_overflowPending = false;
    m_droppedUpdates = m_droppedEvents = 0;
    m_argumentConverter.reset();
    m_outputConverter.reset();
}

void ProbeEncoder::put(uint8_t byte)
{
    if (freeBytes() == 0)
        return; // a full ring drops the byte
    m_ring[m_head] = byte;
    m_head = (m_head + 1) % m_size;
    ++m_used;
}

void ProbeEncoder::putTime(uint16_t time)
{
    // The top bit stays clear, so after 0xFF a time differs from a command byte: 0x1234 goes out
    // as 12 34, while commands start at 0x80.
    put(uint8_t(time >> 8 & 0x7F));
    put(uint8_t(time));
    m_lastWrittenTime = time;
}

uint16_t ProbeEncoder::consume(uint8_t* destination, uint16_t maximum)
{
    const size_t n = std::min<size_t>(maximum, m_used);
    // The oldest byte lies m_used behind the head: with size 16, head 3 and 5 used, (3 + 16 - 5) %
    // 16 = 14, so reading runs 14, 15, 0, 1, 2. The 1 avoids a division by zero when the ring has
    // no size.
    const size_t tail = (m_head + m_size - m_used) % (m_size ? m_size : 1);
    for (size_t i = 0; i < n; ++i)
        destination[i] = m_ring[(tail + i) % m_size];
    m_used -= n;
    return uint16_t(n);
}

void ProbeEncoder::updateTicks()
{
    const uint16_t now = uint16_t(getTicks() & 0x7FFF);
    // Times are 15 bits and wrap, so a reader loses count when 32768 ticks pass without one. The
    // mark bridges quiet stretches, provided this is called often enough.
    if (uint16_t((now - m_lastWrittenTime) & 0x7FFF) > TIME_MARK_TICKS && freeBytes() > 8) {
        put(0xFF);
        put(0x86);
        putTime(now);
        // The reader now has this time, so an update in the same tick may leave it out.
        m_lastTime = now;
    }
}

bool ProbeEncoder::filteredOut(midi_event_t event, uint32_t typeMask, uint16_t channelMask)
{
    int cls = midilib::midi_classify(event);
    if (cls == midilib::MIDI_CLASS_SYSEX_END)
        cls = midilib::MIDI_CLASS_SYSEX;
    if (cls >= 0 && cls < 32 && (typeMask >> cls & 1))
        return true;
    const unsigned cin = event.cin();
    // Code index numbers 4, 6 and 7 have no channel either. A status byte of 0x93 has channel 3
    // and is filtered when bit 3 of the mask is set.
    const bool channelMessage = !(CIN_NOT_CHANNEL >> cin & 1) && cin != 4 && cin != 6 && cin != 7;
    return channelMessage && (channelMask >> (event.data(0) & 0x0F) & 1);
}

bool ProbeEncoder::passesOut(midi_event_t event) const
{
    const pipe_probe_filter_t& f = m_filters[m_activeSlot < SLOTS ? m_activeSlot : 0];
    return !filteredOut(event, f.outgoingTypeMask, f.outgoingChannelMask);
}

// Writes at most 6 bytes: three MIDI bytes all escaped, or a raw packet. It advances the converter
// passed in, so a trial run needs a copy.
size_t ProbeEncoder::eventBytes(midi_event_t event, midilib::UsbToMidi& converter, uint8_t* out)
{
    unsigned char midi[3];
    const int n = midilib::midi_is_internal_notes_off(event) ? 0 : converter.processEx(event, midi);
    if (n <= 0) {
        // Packets without MIDI bytes of their own travel whole.
        const uint32_t v = event.toUint();
        out[0] = 0xFF;
        out[1] = 0x87;
        for (int i = 0; i < 4; ++i)
            out[2 + i] = uint8_t(v >> (8 * i));
        return 6;
    }
    size_t k = 0;
    for (int i = 0; i < n; ++i) {
        if (midi[i] == 0xFF)
            out[k++] = 0xFF; // the system reset byte is escaped
        out[k++] = midi[i];
    }
    return k;
}

void ProbeEncoder::drop(const Step& s, uint32_t events)
{
    // Timed output has no input event, so only its output events are counted.
    if (s.source != 2)
        ++m_droppedUpdates;
    m_droppedEvents += events;
    m_overflowPending = true;
}

void ProbeEncoder::step(const Step& s)
{
    if (!m_ring)
        return;
    const uint8_t slot = m_activeSlot < SLOTS ? m_activeSlot : 0;
    const pipe_probe_filter_t& f = m_filters[slot];
    // An input the filter rejects takes its output events with it and is not counted as dropped.
    if (s.hasEvent && filteredOut(s.event, f.incomingTypeMask, f.incomingChannelMask))
        return;
    uint32_t count = 0;
    for (int k = 0; k < 2; ++k)
        for (unsigned long i = 0; i < s.counts[k]; ++i)
            count += passesOut(s.spans[k][i]);

    const uint16_t now = uint16_t(getTicks() & 0x7FFF);
    // Four bytes are needed for the overflow marker below; with a summary due it is 12 + 4, so the
    // marker still fits after the summary.
    if (freeBytes() < 4 || (m_overflowPending && freeBytes() < OVERFLOW_SUMMARY + 4)) {
        drop(s, count);
        return;
    }
    if (m_overflowPending) {
        put(0xFF);
        put(0x8E);
        putTime(now);
        for (uint32_t v : {m_droppedUpdates, m_droppedEvents})
            for (int i = 3; i >= 0; --i)
                put(uint8_t(v >> (8 * i)));
        m_overflowPending = false;
        m_droppedUpdates = m_droppedEvents = 0;
        m_lastSource = -1; // the summary ends the update
        m_lastHasArgument = false;
    }

    const bool announce = m_announcedSlot != slot;
    const uint32_t argument[2] = {s.hasEvent   ? s.event.toUint()
                                  : s.hasParam ? s.param
                                               : 0u,
                                  s.hasParam ? s.value : 0u};
    const bool hasArgument = s.hasEvent || s.hasParam;
    const bool sameArgument = m_lastHasArgument == hasArgument && argument[0] == m_lastArgument[0]
                              && argument[1] == m_lastArgument[1];
    // Picks the shortest header the reader can resolve: 4 bytes for source and time, 3 for a time,
    // 2 for a new argument, none when all of them match. In the last case the argument is left out
    // as well.
    enum { NEW_SOURCE, NEW_TIME, NEW_ARGUMENT, CONTINUE } header;
    if (announce || s.source != m_lastSource)
        header = NEW_SOURCE;
    else if (now != m_lastTime)
        header = NEW_TIME;
    else if (hasArgument && !sameArgument)
        header = NEW_ARGUMENT;
    else
        header = CONTINUE;
    static const size_t HEADER_SIZE[4] = {4, 3, 2, 0};

    // The argument and the events, through copies of the converters until they fit.
    uint8_t argumentBytes[MAX_EVENT_BYTES];
    size_t argumentSize = 0;
    midilib::UsbToMidi argumentConverter = m_argumentConverter;
    if (header != CONTINUE && s.hasEvent)
        argumentSize = eventBytes(s.event, argumentConverter, argumentBytes);
    else if (header != CONTINUE && s.hasParam)
        argumentSize = 5;
    // With counts on, a newly announced slot, a 3-byte argument and one 3-byte output event: 4 + 1
    // + 3 + 3 = 11, plus 3 for the event and 4 in reserve, so 18 free bytes are needed.
    const size_t size = HEADER_SIZE[header] + (m_reportCounts ? vlqSize(count) : 0)
                        + (announce ? 3 : 0) + argumentSize;
    midilib::UsbToMidi outputConverter = m_outputConverter;
    size_t eventsSize = 0;
    for (int k = 0; k < 2; ++k)
        for (unsigned long i = 0; i < s.counts[k]; ++i)
            if (passesOut(s.spans[k][i])) {
                uint8_t b[MAX_EVENT_BYTES];
                eventsSize += eventBytes(s.spans[k][i], outputConverter, b);
            }
    // The first test also keeps the subtraction in the second from wrapping below zero.
    if (size + 4 >= freeBytes() || eventsSize > freeBytes() - size - 4) {
        drop(s, count);
        put(0xFF);
        put(0x8F);
        putTime(now);
        m_lastSource = -1;
        m_lastHasArgument = false;
        m_argumentConverter.reset();
        m_outputConverter.reset();
        return;
    }

    // The slot goes first because reading it closes the open update; for the same reason a new
    // slot forces a full source header.
    if (announce) {
        put(0xFF);
        put(0x88);
        put(slot);
        m_announcedSlot = slot;
    }
    switch (header) {
    case NEW_SOURCE:
        put(0xFF);
        put(uint8_t(0x80 + s.source));
        putTime(now);
        break;
    case NEW_TIME:
        put(0xFF);
        putTime(now);
        break;
    case NEW_ARGUMENT:
        put(0xFF);
        put(0x85);
        break;
    case CONTINUE: break;
    }
    if (header != CONTINUE && s.hasEvent) {
        m_argumentConverter = argumentConverter;
        for (size_t i = 0; i < argumentSize; ++i)
            put(argumentBytes[i]);
    } else if (header != CONTINUE && s.hasParam) {
        // Five raw bytes, value first and unescaped, since the reader takes them as one unit.
        for (int i = 3; i >= 0; --i)
            put(uint8_t(s.value >> (8 * i)));
        put(s.param);
    }
    if (m_reportCounts) {
        // Seven bits a byte, high part first: 200 goes out as 0x81 0x48.
        for (int shift = int(vlqSize(count) - 1) * 7; shift > 0; shift -= 7)
            put(uint8_t(0x80 | (count >> shift & 0x7F)));
        put(uint8_t(count & 0x7F));
    }
    for (int k = 0; k < 2; ++k)
        for (unsigned long i = 0; i < s.counts[k]; ++i)
            if (passesOut(s.spans[k][i])) {
                uint8_t b[MAX_EVENT_BYTES];
                // Starts from the same converter state as the sizing loop, so it yields the bytes
                // measured there.
                const size_t n = eventBytes(s.spans[k][i], m_outputConverter, b);
                for (size_t j = 0; j < n; ++j)
                    put(b[j]);
            }
    m_lastSource = s.source;
    m_lastTime = now;
    m_lastHasArgument = hasArgument;
    m_lastArgument[0] = argument[0];
    m_lastArgument[1] = argument[1];
}

// A null second span is taken as empty, whatever count comes with it.
void ProbeEncoder::onEventProcessedByPipe(unsigned char, midi_event_t input,
                                          const midi_event_t* first, unsigned long firstCount,
                                          const midi_event_t* second, unsigned long secondCount)
{
    step({1, true, input, false, 0, 0, {first, second}, {firstCount, second ? secondCount : 0}});
}

void ProbeEncoder::onTicksProcessedByPipe(unsigned char, const midi_event_t* first,
                                          unsigned long firstCount, const midi_event_t* second,
                                          unsigned long secondCount)
{
    step({2,
          false,
          midi_event_t(),
          false,
          0,
          0,
          {first, second},
          {firstCount, second ? secondCount : 0}});
}

void ProbeEncoder::onMappingProcessedByPipe(unsigned char, midi_event_t event,
                                            const midi_event_t* first, unsigned long firstCount,
                                            const midi_event_t* second, unsigned long secondCount)
{
    step({3, true, event, false, 0, 0, {first, second}, {firstCount, second ? secondCount : 0}});
}

void ProbeEncoder::onParamChangeProcessedByPipe(unsigned char, midilib::ParamIndex param,
                                                unsigned int value, const midi_event_t* first,
                                                unsigned long firstCount,
                                                const midi_event_t* second,
                                                unsigned long secondCount)
{
    step({4,
          false,
          midi_event_t(),
          true,
          uint8_t(param),
          value,
          {first, second},
          {firstCount, second ? secondCount : 0}});
}

// Source 0 has an argument but no output, so its count is zero.
void ProbeEncoder::onMappedEventDiscarded(unsigned char, midi_event_t event)
{
    step({0, true, event, false, 0, 0, {nullptr, nullptr}, {0, 0}});
}
