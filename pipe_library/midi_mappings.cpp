/*
 * Keeps a table of parameter mappings threaded into singly linked lists, one per controller or
 * note number, and applies them to events. Entries, list heads and a cache with one byte per entry
 * are raw arrays passed in through setMappingsData. Index 0 means "no entry", so usable slots
 * start at 1. map, unmapParam and clear keep heads and links in step and report to the parameter
 * listener. For an event, processList walks the list of its number and hands matches to
 * updatePipe, which works out a value, applies it to a copy of the pipe and writes the copy back.
 */
#include "pipe_library/midi_mappings.h"

#include "pipe_library/midi_assert.h"
#include "pipe_library/midi_pipe_impl.h"
#include "pipe_library/midi_pipeline.h"
#include "pipe_library/midi_pipeline_builder.h"
#include "pipe_library/midi_pipes.h"
#include "pipe_library/midi_queue.h"

#include <cmath>

#include <algorithm>
#include <cstring>

namespace midilib {

MidiMappings::MidiMappings()
    : m_listener(nullptr), m_pipes(nullptr), m_builder(nullptr), m_entries(nullptr), m_count(0),
      m_heads(nullptr), m_previousValuesCache(nullptr), m_paramListener(nullptr),
      m_resources(nullptr), m_hasTable(false)
{}

MidiMappings::MidiMappings(MidiPipes* pipes, const IMidiResourceManager* resources,
                           ParamMapping* entries, unsigned short count, unsigned short* heads,
                           unsigned char* previousValues)
    : MidiMappings()
{
    m_resources = resources;
    setMappingsData(pipes, entries, count, heads, previousValues);
}

// The arrays must have room for count entries, MIDI_MAPPING_LISTS heads and, if a cache is given,
// count bytes.
void MidiMappings::setMappingsData(MidiPipes* pipes, ParamMapping* entries, unsigned short count,
                                   unsigned short* heads, unsigned char* previousValues)
{
    m_pipes = pipes;
    // A larger table could hold entries that no link can name.
    const bool addressable = entries && count <= MIDI_MAPPINGS_MAX;
    m_entries = addressable ? entries : nullptr;
    m_count = addressable ? count : 0;
    m_heads = heads;
    m_hasTable = m_pipes && m_heads && m_entries;
    // Has to follow the assignment of m_count, because the cache reset writes that many bytes.
    setPreviousValuesCache(previousValues);
}

void MidiMappings::setPreviousValuesCache(unsigned char* previousValues)
{
    m_previousValuesCache = previousValues;
    // 255 marks an entry with no earlier value. Its bit 7 is set as well, which makes the first
    // toggle after a reset choose the high value.
    if (m_previousValuesCache)
        std::memset(m_previousValuesCache, 255, m_count);
}

unsigned MidiMappings::listHead(unsigned char number) const
{
    if (!m_heads || !m_entries || number >= MIDI_MAPPING_LISTS)
        return 0;
    // A head outside the table reads as an empty list, so a bad index is never followed.
    return m_heads[number] < m_count ? m_heads[number] : 0;
}

// Brent's cycle detection: no memory per walk, at most about three passes
// over the list.
unsigned MidiMappings::listLength(unsigned char number) const
{
    const unsigned head = listHead(number);
    if (head == 0)
        return 0;
    auto next = [this](unsigned i) -> unsigned {
        const unsigned n = m_entries[i].getNext();
        return n < m_count ? n : 0;
    };
    // Example with links 1 to 2, 2 to 3 and 3 back to 2: the tortoise moves up to 2, the hare goes
    // to 3 and returns to 2, and they meet with cycle = 2. Below, lead starts two entries ahead at
    // 3 while back is at 1; one step later both are at 2, so tail = 1 and the length is 3. A list
    // that ends normally leaves with hare = 0, and steps is the length.
    unsigned power = 1, cycle = 1, steps = 1;
    unsigned tortoise = head, hare = next(head);
    while (hare != 0 && hare != tortoise) {
        if (power == cycle) {
            tortoise = hare;
            power *= 2;
            cycle = 0;
        }
        hare = next(hare);
        ++cycle;
        ++steps;
    }
    if (hare == 0)
        return steps; // no cycle: every step met a new entry
    // The cycle is `cycle` entries long; the tail before it ends where a walk
    // from the head and one `cycle` entries ahead first meet.
    unsigned lead = head, tail = 0;
    for (unsigned i = 0; i < cycle; ++i)
        lead = next(lead);
    for (unsigned back = head; back != lead; ++tail) {
        back = next(back);
        lead = next(lead);
    }
    return tail + cycle;
}

unsigned short MidiMappings::calcUsedCount() const
{
    unsigned used = 0;
    for (unsigned n = 0; n < MIDI_MAPPING_LISTS; ++n)
        forEachInList(static_cast<unsigned char>(n), [&](unsigned short i) {
            if (!m_entries[i].isFree())
                ++used;
            return true;
        });
    // Lists of a table read from outside can share entries, which are then counted once per list.
    // The cap keeps the subtraction in calcUnusedCount from going below zero.
    return static_cast<unsigned short>(std::min<unsigned>(used, getMappableCount()));
}

unsigned short MidiMappings::calcUnusedCount() const
{
    return static_cast<unsigned short>(getMappableCount() - calcUsedCount());
}

bool MidiMappings::isEmpty() const
{
    if (!m_heads)
        return true;
    // Only the heads decide: an entry that is filled in but reachable from no list does not make
    // the table non-empty.
    for (unsigned n = 0; n < MIDI_MAPPING_LISTS; ++n)
        if (m_heads[n] != 0)
            return false;
    return true;
}

bool MidiMappings::isFull() const { return calcUsedCount() == getMappableCount(); }

unsigned short MidiMappings::findFreeParam() const
{
    // Slot 0 is skipped because its index doubles as the end-of-list mark and as the "none found"
    // result.
    for (unsigned i = 1; i < m_count; ++i)
        if (m_entries[i].isFree())
            return static_cast<unsigned short>(i);
    return 0;
}

// Returns 0 both for the first entry of the list and for an index that is not in it, so a caller
// that must tell these apart compares with the head first, as unmapParam does.
unsigned short MidiMappings::findPrevMapping(unsigned char number, unsigned short index) const
{
    if (number >= MIDI_MAPPING_LISTS || index >= m_count || index == 0)
        return 0;
    unsigned short prev = 0;
    forEachInList(number, [&](unsigned short i) {
        if (m_entries[i].getNext() == index) {
            prev = i;
            return false;
        }
        return true;
    });
    return prev;
}

bool MidiMappings::getParamTableEntry(unsigned char number, unsigned short& head) const
{
    if (number >= MIDI_MAPPING_LISTS)
        return false;
    head = m_heads ? m_heads[number] : 0;
    return true;
}

bool MidiMappings::getParam(unsigned short index, ParamMapping& mapping) const
{
    if (index >= m_count)
        return false;
    mapping = m_entries[index];
    return true;
}

bool MidiMappings::isPipeWithMappings(unsigned char pipe) const
{
    bool found = false;
    for (unsigned n = 0; n < MIDI_MAPPING_LISTS && !found; ++n)
        forEachInList(static_cast<unsigned char>(n), [&](unsigned short i) {
            found = m_entries[i].getPipe() == pipe;
            // Returning false stops the walk, and the outer loop then ends through its own test of
            // found.
            return !found;
        });
    return found;
}

std::vector<MidiMappings::param_info_t> MidiMappings::getPipeParams(unsigned char pipe) const
{
    std::vector<param_info_t> result;
    for (unsigned n = 0; n < MIDI_MAPPING_LISTS; ++n)
        forEachInList(static_cast<unsigned char>(n), [&](unsigned short i) {
            if (m_entries[i].getPipe() == pipe)
                result.push_back({m_entries[i], i, static_cast<unsigned char>(n)});
            return true;
        });
    // The result runs from the highest number to the lowest and from the tail of each list to its
    // head. If list 5 holds entries 1 and 2 and list 9 holds entry 3, the order is 3, 2, 1.
    std::reverse(result.begin(), result.end());
    return result;
}

std::vector<std::vector<MidiMappings::param_info_t>> MidiMappings::getParamsByPipe() const
{
    // One slot for each value of a one-byte pipe index, so a single pass over the lists sorts all
    // entries. Each slot gets the same order as getPipeParams.
    std::vector<std::vector<param_info_t>> byPipe(256);
    for (unsigned n = 0; n < MIDI_MAPPING_LISTS; ++n)
        forEachInList(static_cast<unsigned char>(n), [&](unsigned short i) {
            byPipe[m_entries[i].getPipe()].push_back(
                {m_entries[i], i, static_cast<unsigned char>(n)});
            return true;
        });
    for (std::vector<param_info_t>& listing : byPipe)
        std::reverse(listing.begin(), listing.end());
    return byPipe;
}

// Overwrites the whole entry, link included, without telling the listener or touching the cache.
// The caller has to keep the lists intact.
bool MidiMappings::setParam(unsigned short index, ParamMapping mapping)
{
    if (index >= m_count)
        return false;
    m_entries[index] = mapping;
    return true;
}

bool MidiMappings::setParamTableEntry(unsigned char number, unsigned short head)
{
    // Head 0 is accepted when the table has entries, and empties the list.
    if (number >= MIDI_MAPPING_LISTS || head >= m_count || !m_heads)
        return false;
    m_heads[number] = head;
    return true;
}

unsigned short MidiMappings::map(unsigned short& prev, unsigned char pipe, unsigned char number,
                                 unsigned char port, unsigned char channel, ParamIndex param,
                                 ParamMode mode, ParamTriggerSource source, bool drop)
{
    prev = 0;
    if (port > 15 || channel > 15 || param > MIDI_MAX_PARAM_INDEX)
        return 0;
    ParamMapping m = {};
    // Packs channel and port into one byte, so port 2 with channel 5 gives 0x25.
    m.data[0] = static_cast<unsigned char>(channel | (port << 4));
    m.data[1] = pipe;
    m.data[2] = 0;
    m.data[3] = 127;
    // Source takes bits 0-1, mode bits 5-6 and the drop flag bit 7: source 2, mode 1 and drop give
    // 0xA2.
    m.data[4] =
        static_cast<unsigned char>((source & 0x03) | ((mode & 0x03) << 5) | (drop ? 0x80 : 0));
    m.data[5] = param;
    return map(prev, pipe, number, m);
}

unsigned short MidiMappings::map(unsigned short& prev, unsigned char pipe, unsigned char number,
                                 ParamMapping mapping)
{
    prev = 0;
    // With m_count at 1 the table has only the reserved slot 0 and nothing can be mapped.
    if (pipe == 0 || number >= MIDI_MAPPING_LISTS || m_count <= 1 || !m_heads)
        return 0;
    const unsigned short c = findFreeParam();
    if (c == 0)
        return 0;
    mapping.data[1] = pipe;
    unsigned short existing = 0;
    // This walk does two jobs: it looks for an entry with the same target, and if there is none it
    // leaves prev at the last entry, where the new one will be linked.
    forEachInList(number, [&](unsigned short i) {
        if (m_entries[i].sameTarget(mapping)) {
            existing = i;
            return false;
        }
        prev = i;
        return true;
    });
    if (existing)
        return existing; // prev is the entry that links to it

    ChangesMonitor monitor(m_paramListener);
    if (unlinkFreeEntry(c, monitor)) {
        // Taking c out of the lists may have changed this one, and prev may even have been c
        // itself, so the tail is looked up again.
        prev = 0;
        forEachInList(number, [&](unsigned short i) {
            prev = i;
            return true;
        });
    }
    // No last entry means the list is empty, and the new entry becomes its head.
    if (prev == 0) {
        monitor.fireTableChange(number, m_heads[number], c);
        m_heads[number] = c;
    } else {
        const ParamMapping old = m_entries[prev];
        m_entries[prev].setNext(c);
        monitor.fireMappingChange(prev, old, m_entries[prev]);
    }
    const ParamMapping old = m_entries[c];
    ParamMapping entry = mapping;
    // Clears the link the caller's mapping may carry, so the new entry ends its list. Only bit 7
    // of the last byte, the busy flag, is kept.
    entry.data[6] = 0;
    entry.data[7] &= 0x80;
    m_entries[c] = entry;
    // The slot may have served another mapping; its old value must not influence the first event
    // of this one.
    if (m_previousValuesCache)
        m_previousValuesCache[c] = 255;
    monitor.fireMappingChange(c, old, entry);
    return c;
}

// A table read from outside may still hold a free entry in a list. Before
// the entry is mapped it is taken out of every list that holds it, so that
// those lists keep the entries behind it and no message of their number
// reaches the new mapping. A table kept by map and unmapParam has none.
bool MidiMappings::unlinkFreeEntry(unsigned short index, ChangesMonitor& monitor)
{
    // A free entry that links to itself has nothing behind it. Passing its own index on would put
    // it straight back into the list.
    const unsigned short next =
        m_entries[index].getNext() == index ? 0 : m_entries[index].getNext();
    bool changed = false;
    for (unsigned n = 0; n < MIDI_MAPPING_LISTS; ++n) {
        if (m_heads[n] == index) {
            m_heads[n] = next;
            monitor.fireTableChange(static_cast<unsigned char>(n), index, next);
            changed = true;
            continue;
        }
        unsigned short before = 0;
        forEachInList(static_cast<unsigned char>(n), [&](unsigned short i) {
            // The entry is not accepted as its own predecessor, since relinking it would leave the
            // real predecessor pointing at it.
            if (i != index && m_entries[i].getNext() == index)
                before = i;
            return before == 0;
        });
        if (before != 0) {
            const ParamMapping old = m_entries[before];
            m_entries[before].setNext(next);
            monitor.fireMappingChange(before, old, m_entries[before]);
            changed = true;
        }
    }
    return changed;
}

// An entry that is not in the list of `number` is left alone, so the heads
// and links of the other lists stay intact.
void MidiMappings::unmapParam(unsigned char number, unsigned short index)
{
    if (number >= MIDI_MAPPING_LISTS || index == 0 || index >= m_count || !m_heads)
        return;
    const bool isHead = m_heads[number] == index;
    const unsigned short prev = isHead ? 0 : findPrevMapping(number, index);
    // Neither the head nor behind another entry, so the index does not belong to this list.
    if (!isHead && prev == 0)
        return;
    ChangesMonitor monitor(m_paramListener);
    // Read before the entry is overwritten below, because the link is lost with it. With links 4
    // to 7 to 9, unmapping 7 leaves 4 linked to 9.
    const unsigned short next = m_entries[index].getNext();
    if (prev) {
        const ParamMapping old = m_entries[prev];
        m_entries[prev].setNext(next);
        monitor.fireMappingChange(prev, old, m_entries[prev]);
    } else {
        const unsigned short oldHead = m_heads[number];
        m_heads[number] = next;
        monitor.fireTableChange(number, oldHead, next);
    }
    const ParamMapping old = m_entries[index];
    m_entries[index] = ParamMapping::fromU64(PARAM_MAPPING_UNMAPPED);
    if (m_previousValuesCache)
        m_previousValuesCache[index] = 255;
    monitor.fireMappingChange(index, old, m_entries[index]);
}

// Sends one clear notice in place of a change notice per entry. The cache is reset even when there
// is no entry table.
void MidiMappings::clear()
{
    ChangesMonitor monitor(m_paramListener);
    if (m_previousValuesCache)
        std::memset(m_previousValuesCache, 255, m_count);
    if (m_entries) {
        std::memset(m_entries, 0, sizeof(ParamMapping) * m_count);
        if (m_heads)
            std::memset(m_heads, 0, sizeof(unsigned short) * MIDI_MAPPING_LISTS);
        monitor.fireClear();
    }
}

void MidiMappings::copyFrom(const MidiMappings& other)
{
    // The source has to fit whole. With a smaller source, the entries past its count keep their
    // contents. The listener is not told about a copy.
    if (!m_entries || other.m_count > m_count)
        return;
    if (other.m_entries)
        std::memcpy(m_entries, other.m_entries, sizeof(ParamMapping) * other.m_count);
    if (m_heads) {
        if (other.m_heads)
            std::memcpy(m_heads, other.m_heads, sizeof(unsigned short) * MIDI_MAPPING_LISTS);
        else
            std::memset(m_heads, 0, sizeof(unsigned short) * MIDI_MAPPING_LISTS);
    }
    if (m_previousValuesCache) {
        if (other.m_previousValuesCache)
            std::memcpy(m_previousValuesCache, other.m_previousValuesCache,
                        std::min(other.m_count, m_count));
        else
            std::memset(m_previousValuesCache, 255, m_count);
    }
}

bool MidiMappings::hasCachedValue(unsigned short index) const
{
    // Values from 128 up do not count: 255 is the reset mark, and a toggle mapping uses bit 7 for
    // its state.
    return m_previousValuesCache && index < m_count && m_previousValuesCache[index] < 128;
}

unsigned char MidiMappings::getCachedValue(unsigned short index) const
{
    return m_previousValuesCache && index < m_count ? m_previousValuesCache[index] : 255;
}

// Applying mappings to events ------------------------------------------------------

namespace {

// Trigger kinds: 1 CC, 2 note-on, 4 note-off; what each source allows.
constexpr unsigned char SOURCE_KINDS[4] = {1, 2, 2 | 4, 0};

// Maps num out of den onto the way from low to high, rounding halves away from zero. For 0 to 100
// and 64 of 127 the result is 50.39, so 50. A high below low runs downwards. den must not be 0.
int roundedRatio(int low, int high, int num, int den)
{
    return static_cast<int>(std::lroundf(static_cast<float>(low)
                                         + static_cast<float>(high - low) * static_cast<float>(num)
                                               / static_cast<float>(den)));
}

} // namespace

bool MidiMappings::processList(IMidiEventTransport& transport, IMidiProcessor& processor,
                               midi_event_t event)
{
    const unsigned cin = event.cin();
    unsigned char kind, value;
    if (cin == 0x0B) {
        kind = 1;
        value = event.data(2) & 0x7F;
    } else if (cin == 9 && event.data(2) != 0) {
        kind = 2;
        value = event.data(2) & 0x7F;
    } else {
        // A note-on with velocity 0 lands here too and is treated as a note-off.
        kind = 4;
        value = 0;
    }
    const unsigned char port = midi_get_port(event), channel = event.data(0) & 0x0F;
    bool drop = false;
    forEachInList(event.data(1) & 0x7F, [&](unsigned short index) {
        ParamMapping& m = m_entries[index];
        // A busy entry is skipped, so an event that its own change sends back through a virtual
        // port cannot start the same mapping again.
        if (m.isFree() || m.isBusy() || m.getPort() != port || m.getChannel() != channel
            || !(SOURCE_KINDS[m.getTriggerSource()] & kind))
            return true;
        if (m.getPipe() < m_pipes->getCount()) {
            m.data[7] |= 0x80; // busy while its own output runs (virtual-port feedback)
            const ParamMapping mapping = m;
            updatePipe(processor, transport, mapping.getPipe(), event, index, mapping, value);
            m.data[7] &= 0x7F;
        }
        // One matching entry with the drop flag is enough, even if its pipe index is past the end
        // of the pipeline.
        drop = drop || m.isDrop();
        return true;
    });
    return drop;
}

void MidiMappings::updatePipe(IMidiProcessor& processor, IMidiEventTransport& transport,
                              unsigned char pipe, midi_event_t event, unsigned short entry,
                              const ParamMapping& mapping, unsigned char value)
{
    MIDILIB_ASSERT("midi_pipeline", m_previousValuesCache);
    if (!m_pipes || pipe >= m_pipes->getCount() || entry >= m_count)
        return;
    const int low = mapping.getLow(), high = mapping.getHigh();
    // A reversed range is allowed. lo and hi are the sorted bounds for comparing, while low and
    // high keep the direction.
    const int lo = low < high ? low : high, hi = low < high ? high : low;
    const unsigned char cached = m_previousValuesCache[entry];
    unsigned char store = value;
    bool applies = true;
    int applied = value;
    switch (mapping.getMode()) {
    case PARAM_MODE_SCALE:
        applied = value >= 128 ? value : low == high ? low : roundedRatio(low, high, value, 127);
        break;
    case PARAM_MODE_TOGGLE: {
        const ParamTriggerSource source = mapping.getTriggerSource();
        // Toggle entries split the cache byte: bit 7 says which end comes next, and bits 0-6 hold
        // the last value.
        const unsigned char flipped = static_cast<unsigned char>((cached & 0x80) ^ 0x80);
        applied = (cached & 0x80) ? high : low;
        if (source == PARAM_TRIGGER_CC) {
            // Only the step from below 64 to 64 or more toggles; bit 6 of the cache tells whether
            // the last value was already up there. From 0x80, value 100 applies high and stores
            // 0x64, value 0 just stores 0, and the next 100 applies low and stores 0xE4.
            const bool rising = value > 63 && !(cached & 0x40);
            applies = rising;
            store = static_cast<unsigned char>((value & 0x7F) | (rising ? flipped : cached & 0x80));
        } else if (source == PARAM_TRIGGER_NEVER) {
            applies = false;
            store = static_cast<unsigned char>((value & 0x7F) | (cached & 0x80));
        } else {
            // Notes have no threshold: each trigger that gets here applies an end and flips the
            // state.
            store = static_cast<unsigned char>((value & 0x7F) | flipped);
        }
        break;
    }
    case PARAM_MODE_LIMIT:
    case PARAM_MODE_INSIDE_RANGE: {
        // Leaves before anything is applied or stored, so a value outside the range does not
        // disturb the cached one.
        if (mapping.getMode() == PARAM_MODE_INSIDE_RANGE && (value < lo || value > hi))
            return;
        const int clamped = value < lo ? lo : value > hi ? hi : value;
        // In a rising range this returns the clamped value itself. In a reversed one it mirrors:
        // low 100, high 20 and value 30 give 100 - 80 * 10 / 80 = 90. Equal bounds are handled
        // apart to avoid dividing by zero.
        applied = (lo == hi || low == high) ? low : roundedRatio(low, high, clamped - lo, hi - lo);
        break;
    }
    }
    // Counts what the pipe sends while it changes, so the end of this method knows whether there
    // is output to process.
    CountedEventTransport counted(transport);
    if (applies) {
        // The implementation works on a copy, which replaces the stored pipe only if
        // processMappedChange reports a change.
        pipe_t copy = m_pipes->at(pipe);
        if (IPipe* impl = findPipeImplementation(copy)) {
            processing_context_t ctx = {
                m_pipes, m_resources, this, &counted, m_pipes->getPipeWorkingMemory(pipe),
                &copy,   pipe};
            // Opens a change bracket only if none is open, so that one begun by a caller is not
            // closed here.
            const bool bracket = m_pipes->getListener() && !m_pipes->isChanging();
            if (bracket)
                m_pipes->beginChanges();
            const auto apply = [&](MidiPipelineBuilder& builder) {
                if (impl->processMappedChange(ctx, builder, entry, mapping,
                                              static_cast<unsigned char>(applied))) {
                    builder.setPipe(pipe, copy);
                    if (m_listener)
                        m_listener->onMappedPipeChange(pipe);
                }
            };
            // A builder that has been set is reused, which spares building the graph anew for each
            // change.
            if (m_builder) {
                apply(*m_builder);
            } else {
                MidiPipelineBuilder local(m_pipes); // builds the virtual-port graph
                apply(local);
            }
            if (bracket)
                m_pipes->endChanges();
        }
    }
    // Stored after the change has run, so an implementation that asks for the cached value through
    // the context still sees the previous one. This happens even when the value was not applied,
    // since the CC toggle needs it to detect the next rise.
    m_previousValuesCache[entry] = store;
    // Events the pipe sent during the change are processed now, with the pipe already updated.
    if (counted.getCount() != 0) {
        const IMidiProcessor::Arg arg = {{event.toUint(), 0}};
        processor.processPipeQueue(IMidiProcessor::SOURCE_MAPPED_CHANGE, &arg, pipe,
                                   counted.getCount());
    }
}

} // namespace midilib
