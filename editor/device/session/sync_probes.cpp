// Probe slots and the decoding of the probe stream the monitor collects.
#include "device/session/Synchronization.h"

namespace {

constexpr size_t COMPACT_AFTER = 255; // read bytes kept before the buffer is compacted

// Low byte first, and p ends just past the last byte, so calls in a row pack fields without gaps:
// 0x1234 with bytes 2 gives 34 12.
void putLe(uint8_t*& p, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        *p++ = uint8_t(v >> (8 * i));
}

} // namespace

void TolvaneSync::clearProbeSlots()
{
    for (ProbeSlot& s : m_probeSlots)
        s = ProbeSlot();
}

// Decoder, unread bytes and tick mapping go back together, since a half unit or an offset left
// from the old stream would spoil the new one. m_deviceTicks is zeroed as well, so a caller that
// still needs the time must save it and put it back. The probe slots are left alone.
void TolvaneSync::resetProbeSession(bool outputCounts)
{
    m_probeDecoder.reset();
    m_probeDecoder.setOutputEventCountEnabled(outputCounts);
    m_outputCounts = outputCounts;
    m_probeStream.clear();
    m_probeReadPos = 0;
    m_lastDecoderTicks = 0;
    m_deviceTicks = 0;
    m_tickOffset = 0;
    m_tickOffsetKnown = false;
    m_tickResync = false;
    m_monitorBusy = false;
    m_nextSequence = 1;
}

// With false this just raises m_tickResync and the stream goes on. With true it also drops
// buffered bytes and decoder state, but unlike resetProbeSession it keeps m_deviceTicks, against
// which the next offset is taken, and m_nextSequence, so batch numbers run on across a broken
// stream.
void TolvaneSync::scheduleProbeTickResync(bool resetDecoder)
{
    m_tickResync = true;
    if (!resetDecoder)
        return;
    m_outputCounts = hasCapability(CAP_OUTPUT_COUNTS);
    m_probeDecoder.reset();
    m_probeDecoder.setOutputEventCountEnabled(m_outputCounts);
    m_probeStream.clear();
    m_probeReadPos = 0;
    m_lastDecoderTicks = 0;
    m_tickOffset = 0;
    m_tickOffsetKnown = false;
    m_monitorBusy = false;
}

// Zeroing m_lastDecoderTicks makes the next nonzero decoder time count as new in
// processProbeStream, which then works out a fresh offset against this sample.
void TolvaneSync::applyProbeTickSample(uint32_t ticks)
{
    m_deviceTicks = ticks;
    m_tickOffset = 0;
    m_tickOffsetKnown = false;
    m_tickResync = false;
    m_lastDecoderTicks = 0;
}

bool TolvaneSync::setProbedPipeId(uint8_t slot, pipe_id_t pipeId)
{
    if (slot > 3)
        return false;
    if (!isFwConnected()) {
        // Also reached from connect step 13 (status still 0): the counts keep
        // following capability bit 5, which that step has already decided.
        clearProbeSlots();
        resetProbeSession(hasCapability(CAP_OUTPUT_COUNTS));
        return false;
    }
    // One write carries the ids of all four slots, so the other three are sent again with their
    // present values.
    uint8_t ids[4];
    for (int i = 0; i < 4; ++i)
        ids[i] = i == slot ? pipeId : m_probeSlots[i].pipeId;
    m_lastErrorSeq = m_lastErrorCommand = 0;
    // Slots and stream change only after this write succeeds; a failure leaves both as they were.
    if (!setBytes(HCV_PROBE_SLOTS, ids, sizeof ids))
        return false;
    // Falls back to the last known time when the counter can't be read. The local copy also
    // survives resetProbeSession, which zeroes m_deviceTicks.
    uint32_t ticks = m_deviceTicks;
    if (getValue(HCV_TICK_COUNTER) && m_lastValue.id == HCV_TICK_COUNTER)
        ticks = m_lastValue.value;
    resetProbeSession(hasCapability(CAP_OUTPUT_COUNTS));
    m_probeSlots[slot].pipeId = pipeId;
    m_probeSlots[slot].selectionTicks = pipeId ? ticks : 0;
    m_deviceTicks = ticks;
    return true;
}

bool TolvaneSync::setProbeFilter(uint8_t slot, const pipe_probe_filter_t& filter)
{
    if (slot > 3 || !isFwConnected())
        return false;
    // Four slots of 4 + 4 + 2 + 2 bytes make 48; a field added to the filter needs a larger
    // buffer.
    uint8_t bytes[48];
    uint8_t* p = bytes;
    for (int i = 0; i < 4; ++i) {
        const pipe_probe_filter_t& f = i == slot ? filter : m_probeSlots[i].filter;
        putLe(p, f.incomingTypeMask, 4);
        putLe(p, f.outgoingTypeMask, 4);
        putLe(p, f.incomingChannelMask, 2);
        putLe(p, f.outgoingChannelMask, 2);
    }
    if (!setBytes(HCV_PROBE_FILTERS, bytes, sizeof bytes))
        return false;
    const uint32_t ticks = m_deviceTicks;
    resetProbeSession(hasCapability(CAP_OUTPUT_COUNTS));
    m_deviceTicks = ticks;
    m_probeSlots[slot].filter = filter;
    return true;
}

void TolvaneSync::appendProbeStream(const uint8_t* data, size_t n)
{
    if (n == 0)
        return;
    if (m_probeReadPos != 0 && m_probeReadPos >= m_probeStream.size() / 2) {
        m_probeStream.erase(m_probeStream.begin(), m_probeStream.begin() + long(m_probeReadPos));
        m_probeReadPos = 0;
    }
    m_probeStream.insert(m_probeStream.end(), data, data + n);
}

void TolvaneSync::processProbeStream()
{
    for (;;) {
        const size_t unread = m_probeStream.size() - m_probeReadPos;
        const size_t n = m_probeDecoder.process(m_probeStream.data() + m_probeReadPos, unread);
        if (n == 0) {
            // A unit cut by a chunk boundary waits for its bytes; no unit is
            // longer, so a longer rest that decodes to nothing is broken.
            if (unread < ProbeDecoder::LONGEST_UNIT)
                break;
            scheduleProbeTickResync(true);
            return;
        }
        m_probeReadPos += n;
        if (m_probeReadPos == m_probeStream.size()) {
            m_probeStream.clear();
            m_probeReadPos = 0;
        } else if (m_probeReadPos > COMPACT_AFTER && m_probeReadPos >= m_probeStream.size() / 2) {
            // Both tests must hold: with 600 bytes buffered, a read position of 300 compacts,
            // while 256 does not.
            m_probeStream.erase(m_probeStream.begin(),
                                m_probeStream.begin() + long(m_probeReadPos));
            m_probeReadPos = 0;
        }
        if (n <= 3)
            break;
    }
    if (m_probeReadPos != 0) {
        m_probeStream.erase(m_probeStream.begin(), m_probeStream.begin() + long(m_probeReadPos));
        m_probeReadPos = 0;
    }

    // The stream's 15-bit times onto the hub's 32-bit counter: the offset is
    // taken once, at the nearest candidate to the current device ticks.
    const uint32_t d = m_probeDecoder.getLastTicks();
    if (d != m_lastDecoderTicks) {
        if (!m_tickOffsetKnown) {
            const uint32_t c = m_deviceTicks;
            // Joins the upper bits of c with the low 15 bits of d, then shifts by 0x8000 if that
            // lands more than half a period away. With c = 0x18010 and d = 0x7FF0, g starts as
            // 0x1FFF0, diff is 32736 and g becomes 0x17FF0, 32 ticks before c; the offset is
            // 0x10000.
            uint32_t g = (c & ~0x7FFFu) | (d & 0x7FFFu);
            const int32_t diff = int32_t(g - c);
            if (diff > 16384)
                g -= 0x8000;
            else if (diff < -16384)
                g += 0x8000;
            m_tickOffset = int32_t(g - d);
            m_tickOffsetKnown = true;
        }
        m_lastDecoderTicks = d;
        m_deviceTicks = d + uint32_t(m_tickOffset);
    }

    const std::vector<ProbeDecoder::DecodedBatch> batches = m_probeDecoder.getDecodedBatches();
    for (const ProbeDecoder::DecodedBatch& b : batches) {
        std::vector<ProbeDecoder::event_t> events(b.begin, b.end);
        bool overflow = false;
        for (ProbeDecoder::event_t& e : events) {
            e.ticks += uint32_t(m_tickOffset);
            overflow |=
                e.type == ProbeDecoder::MonitorBehind || e.type == ProbeDecoder::MonitorCaughtUp;
        }
        ProbeBatchMetadata meta;
        meta.slot = b.slot;
        meta.pipeId = b.slot < 4 ? m_probeSlots[b.slot].pipeId : 0;
        // Numbers run on across the batches of all slots: five events from 1 give first 1 and last
        // 5, and the next batch starts at 6.
        meta.firstSequence = m_nextSequence;
        meta.lastSequence = m_nextSequence + events.size() - 1;
        m_nextSequence += events.size();
        emit probedEventsWithMetadata(meta, events);
        emit probedEvents(events);
        if (overflow)
            m_tickResync = true;
    }
    // Consumed last, because the loop above still reads through b.begin and b.end.
    m_probeDecoder.consumeDecodedBatches(batches.size());
}
