/*
 * Turns the hub's escaped byte stream into probe events with a state machine that runs through
 * process, pass and dataByte. A 0xFF byte opens a command that sets slot, source or time; after it
 * come the input event, an optional output count and the output events. Events gather in one list,
 * grouped by slot, and appear in getDecodedBatches once committed. Bytes of an unfinished unit are
 * left for the caller to offer again, while partial MIDI messages stay in the parsers. Events
 * remain in the list until they are consumed.
 */
#include "device/ProbeDecoder.h"

#include "pipe_library/midi_assert.h"

#include <algorithm>

#define PROBE_ASSERT(expr) MIDILIB_ASSERT("ProbeDecoder", expr)

namespace {

constexpr uint16_t COMMAND_BASE = 0xFF80;
constexpr uint16_t COMMAND_PARAM_CHANGE = 0xFF84;
constexpr uint16_t UNTYPED = ProbeDecoder::Untyped;

// Most significant byte first, the order of the summary counts and parameter values; raw packets
// use the opposite order.
uint32_t be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
// A raw packet's bytes in packet order, as midi_event_t::toUint packs them.
uint32_t packetOf(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace

// The output count setting is kept; everything else, undelivered events included, goes back to the
// start.
void ProbeDecoder::reset()
{
    m_state = WAIT_COMMAND;
    m_source = -1;
    m_command = 0;
    m_time = 0;
    m_slot = 0;
    m_argumentParser.reset();
    m_outputParser.reset();
    m_events.clear();
    m_batches.clear();
    m_committed = 0;
    m_expected = m_received = 0;
    m_savedData0 = m_savedData1 = 0;
    m_hasSaved = false;
    m_repeat = false;
}

size_t ProbeDecoder::process(const uint8_t* data, size_t length)
{
    size_t total = 0;
    while (total < length) {
        const size_t remaining = length - total;
        const size_t n = pass(data + total, remaining);
        PROBE_ASSERT(remaining >= n);
        total += n;
        // A longer pass may have stopped only because a time ended it, so another follows; after a
        // short one the rest is left to the caller.
        if (n <= 3)
            break;
    }
    return total;
}

void ProbeDecoder::toCommandWait()
{
    m_state = WAIT_COMMAND;
    m_source = -1;
    m_command = 0;
    m_expected = m_received = 0;
}

size_t ProbeDecoder::pass(const uint8_t* p, size_t length)
{
    size_t i = 0;
    while (i < length) {
        // 0xFF is plain data inside a time or a parameter value, so it opens a command only in the
        // states where one may begin. There, a data byte of 0xFF has to arrive doubled.
        const bool command = p[i] == 0xFF
                             && (m_state == WAIT_COMMAND || m_state == EVENTS || m_state == COUNT
                                 || (m_state == ARGUMENT && m_command != COMMAND_PARAM_CHANGE));
        bool endPass = false;
        if (!command) {
            const size_t n = dataByte(p, i, length, endPass);
            if (n == 0)
                return i;
            i += n;
            if (endPass)
                return i;
            continue;
        }
        if (length - i < 2)
            return i;
        const uint8_t x = p[i + 1];
        // The first time byte has its top bit clear, which tells it from a command byte; only the
        // 0xFF is taken here.
        if (x < 0x80) { // same source, new time: x is the first time byte
            m_state = hasArgument() ? TIME_THEN_ARGUMENT : TIME_THEN_EVENTS;
            i += 1;
            continue;
        }
        // 0x80 to 0x84 stand for sources 0 to 4. Source 2, the pipe's own timing, has no input
        // event, so its output follows the time directly.
        if (x <= 0x84) {
            m_command = uint16_t(0xFF00 | x);
            m_source = x - 0x80;
            m_state = x == 0x82 ? TIME_THEN_EVENTS : TIME_THEN_ARGUMENT;
            i += 2;
            continue;
        }
        switch (x) {
        case 0x85:
            m_state = hasArgument() ? ARGUMENT : m_outputCounts ? COUNT : EVENTS;
            m_expected = m_received = 0;
            i += 2;
            continue;
        // A bare time mark: an open update's source stays in force after it.
        case 0x86:
            m_state = TIME_THEN_EVENTS;
            i += 2;
            continue;
        case 0x87:
            // A raw packet is taken as six bytes at once, so a 0xFF inside it needs no escape.
            if (length - i < 6)
                return i;
            if (m_state == ARGUMENT || m_state == EVENTS) {
                const uint32_t packet = packetOf(p + i + 2);
                if (m_state == EVENTS)
                    outputPackets(&packet, 1);
                else if (m_source == 0 || m_source == 1 || m_source == 3)
                    argumentPacket(packet);
                i += 6;
                continue;
            }
            if (m_state == COUNT) {
                i += 2;
                continue;
            }
            return i + 6;
        case 0x88:
            if (length - i < 3)
                return i;
            m_slot = p[i + 2];
            toCommandWait();
            i += 3;
            continue;
        case 0x8E:
            if (length - i < 12)
                return i;
            advanceTime(uint32_t(p[i + 2]) << 8 | p[i + 3]);
            append(MonitorCaughtUp, None, be32(p + i + 4), be32(p + i + 8));
            commit();
            toCommandWait();
            i += 12;
            continue;
        case 0x8F:
            // Its time follows; taken here, since a low time byte of 0xFF
            // would otherwise start a command.
            if (length - i < 4)
                return i;
            append(MonitorBehind, None, 0, 0);
            commit();
            toCommandWait();
            i += 4;
            continue;
        // A doubled 0xFF is one data byte 0xFF, such as a system reset; the second byte is decoded
        // and the escape is counted with it.
        case 0xFF: {
            const size_t n = dataByte(p, i + 1, length, endPass);
            if (n == 0)
                return i;
            i += 1 + n;
            if (endPass)
                return i;
            continue;
        }
        default:
            // After an unknown command only the 0xFF is taken; the next pass skips bytes until
            // another command begins.
            m_state = WAIT_COMMAND;
            m_command = 0;
            return i + 1;
        }
    }
    return i;
}

size_t ProbeDecoder::dataByte(const uint8_t* p, size_t i, size_t length, bool& endPass)
{
    switch (m_state) {
    case TIME_THEN_ARGUMENT:
    case TIME_THEN_EVENTS:
        if (length - i < 2)
            return 0;
        // Times carry 15 bits, and advanceTime adds the forward distance: from 32760, a received 5
        // gives (5 - 32760) & 0x7FFF = 13 and so 32773. A gap of 32768 ticks or more cannot be
        // recognized.
        advanceTime(uint32_t(p[i]) << 8 | p[i + 1]);
        if (m_state == TIME_THEN_ARGUMENT) {
            m_state = ARGUMENT;
            return 2;
        }
        if (m_command == 0) {
            m_state = WAIT_COMMAND;
        } else {
            m_expected = m_received = 0;
            m_state = m_outputCounts ? COUNT : EVENTS;
        }
        endPass = true;
        return 2;
    case ARGUMENT:
        if (m_command == COMMAND_PARAM_CHANGE) {
            if (length - i < 5)
                return 0;
            // The value comes first on the wire and the index last, the reverse of their order in
            // the event.
            inputEvent(ParamChange, p[i + 4], be32(p + i));
            return 5;
        }
        if (m_source == 0 || m_source == 1 || m_source == 3) {
            midilib::midi_event_t out[2];
            if (m_argumentParser.process(p[i], out) > 0)
                argumentPacket(out[0].toUint());
        }
        return 1;
    case EVENTS: {
        midilib::midi_event_t out[2];
        const int n = m_outputParser.process(p[i], out);
        uint32_t packets[2] = {out[0].toUint(), out[1].toUint()};
        outputPackets(packets, n);
        return 1;
    }
    case COUNT: {
        if (m_command == 0) {
            m_state = WAIT_COMMAND;
            return 1;
        }
        uint32_t value = 0;
        size_t n = 0;
        if (!tryReadVlq(p + i, p + length, value, n))
            return 0;
        // A count right after a finished update, with no new input event between, means the same
        // input occurred again, so the saved one is reported once more. Source 2 has no input to
        // repeat.
        if (m_outputCounts && m_repeat && m_hasSaved && m_source != 2) {
            append(typeBySource(), Incoming, m_savedData0, m_savedData1);
            m_repeat = false;
        }
        m_expected = value;
        m_received = 0;
        if (value > 0) {
            m_state = EVENTS;
        } else {
            commit();
            m_repeat = true;
        }
        return n;
    }
    default: return 1;
    }
}

void ProbeDecoder::argumentPacket(uint32_t packet) { inputEvent(typeBySource(), packet, 0); }

// The event is saved for later repeats. With output counts it stays uncommitted until the
// announced outputs have arrived; without them the end of an update is unknown, so it is committed
// at once.
void ProbeDecoder::inputEvent(uint16_t type, uint32_t data0, uint32_t data1)
{
    append(type, Incoming, data0, data1);
    m_savedData0 = data0;
    m_savedData1 = data1;
    m_hasSaved = true;
    m_repeat = false;
    if (m_outputCounts) {
        m_state = COUNT;
    } else {
        commit();
        m_state = EVENTS;
    }
}

void ProbeDecoder::outputPackets(const uint32_t* packets, int n)
{
    const size_t before = m_events.size();
    for (int k = 0; k < n; ++k) {
        append(typeByCommand(), Outgoing, packets[k], 0);
        ++m_received;
    }
    if (m_outputCounts && m_expected > 0) {
        if (m_received > m_expected) {
            // More than announced: the surplus goes, and the update with it.
            truncateDecodedEvents(before);
            m_state = WAIT_COMMAND;
            m_command = 0;
            m_expected = m_received = 0;
            commit();
        } else if (m_received == m_expected) {
            // With 3 announced, the third packet commits the input and its outputs together, and
            // the next count is awaited.
            commit();
            m_state = COUNT;
            m_repeat = true;
        }
    } else if (n > 0) {
        commit();
    }
}

void ProbeDecoder::append(uint16_t type, uint16_t direction, uint32_t data0, uint32_t data1)
{
    event_t e;
    e.ticks = m_time;
    e.type = type;
    e.direction = direction;
    e.data0 = data0;
    e.data1 = data1;
    const size_t index = m_events.size();
    m_events.push_back(e);
    // A batch grows while the slot stays the same and the events are adjacent; otherwise a new one
    // starts.
    if (!m_batches.empty() && m_batches.back().slot == m_slot && m_batches.back().end == index)
        ++m_batches.back().end;
    else
        m_batches.push_back({m_slot, index, index + 1});
}

uint16_t ProbeDecoder::typeBySource() const
{
    static const uint16_t TYPES[5] = {MappedEventDrop, Event, Timed, Mapping, ParamChange};
    return m_source >= 0 && m_source < 5 ? TYPES[m_source] : UNTYPED;
}

uint16_t ProbeDecoder::typeByCommand() const
{
    static const uint16_t TYPES[16] = {MappedEventDrop, Event,   Timed,           Mapping,
                                       ParamChange,     UNTYPED, UNTYPED,         UNTYPED,
                                       UNTYPED,         UNTYPED, UNTYPED,         UNTYPED,
                                       UNTYPED,         UNTYPED, MonitorCaughtUp, MonitorBehind};
    return m_command >= COMMAND_BASE && m_command < COMMAND_BASE + 16
               ? TYPES[m_command - COMMAND_BASE]
               : UNTYPED;
}

// The views point into m_events, so they hold only until the next call that adds or removes
// events. With 3 events committed and batches 0 to 2 and 2 to 5, the second shows just one event.
std::vector<ProbeDecoder::DecodedBatch> ProbeDecoder::getDecodedBatches() const
{
    std::vector<DecodedBatch> out;
    for (const Batch& b : m_batches) {
        if (b.begin >= m_committed)
            break;
        DecodedBatch d;
        d.slot = b.slot;
        d.begin = m_events.data() + b.begin;
        d.end = m_events.data() + std::min(b.end, m_committed);
        out.push_back(d);
    }
    return out;
}

void ProbeDecoder::consumeDecodedBatches(size_t n)
{
    if (n == 0 || m_batches.empty())
        return;
    if (n >= m_batches.size()) {
        consumeEvents(m_committed);
        return;
    }
    consumeEvents(std::min(m_batches[n - 1].end, m_committed));
}

void ProbeDecoder::consumeEvents(size_t n)
{
    n = std::min(n, m_committed);
    if (n == 0)
        return;
    m_events.erase(m_events.begin(), m_events.begin() + long(n));
    m_committed -= n;
    std::vector<Batch> kept;
    // Bounds shift down by n: after consuming 3, a batch from 2 to 5 runs from 0 to 2, and one
    // from 0 to 2 disappears.
    for (Batch b : m_batches) {
        b.begin = b.begin > n ? b.begin - n : 0;
        b.end = b.end > n ? b.end - n : 0;
        if (b.begin == b.end)
            continue;
        if (!kept.empty() && kept.back().slot == b.slot && kept.back().end == b.begin)
            kept.back().end = b.end;
        else
            kept.push_back(b);
    }
    m_batches.swap(kept);
}

void ProbeDecoder::truncateDecodedEvents(size_t n)
{
    if (n >= m_events.size())
        return;
    m_events.resize(n);
    // Batches that start at or past the cut go; one that crosses it is shortened.
    while (!m_batches.empty() && m_batches.back().begin >= n)
        m_batches.pop_back();
    if (!m_batches.empty())
        m_batches.back().end = std::min(m_batches.back().end, n);
    m_committed = std::min(m_committed, n);
}

bool ProbeDecoder::tryReadVlq(const uint8_t* begin, const uint8_t* end, uint32_t& value,
                              size_t& length)
{
    uint32_t v = 0;
    for (size_t i = 0; i < 5; ++i) {
        if (begin + i >= end)
            return false;
        // The bytes 0x81 0x00 give 1 << 7 | 0 = 128 with a length of 2.
        v = v << 7 | (begin[i] & 0x7F);
        if (!(begin[i] & 0x80)) {
            value = v;
            length = i + 1;
            return true;
        }
    }
    return false;
}
