/*
 * Implements a pipe store whose lists are linked by slot index, with 0 as the end mark. Each entry
 * of m_heads starts a chain of event sources and time-based pipes joined through byte 2, while
 * pipe_iterator follows getNext() instead. Edits belong between beginChanges() and endChanges();
 * once a listener is set, the mutators assert this. Single edits reach the listener before the
 * data is written, so it can still read the old state, and record edits are then noted through
 * registerChange().
 */
#include "pipe_library/midi_pipes.h"

#include "pipe_library/midi_assert.h"
#include "pipe_library/midi_memory.h"
#include "pipe_library/midi_pipe_impl.h"
#include "pipe_library/midi_pipe_types.h"

#include <cstring>

namespace midilib {

namespace {
const char* const COMPONENT = "midi_pipeline";

// Decides where a head's chain ends: pipeline_iterator stops at the first entry that is neither
// kind.
bool isChainMember(const pipe_t& p) { return p.isEventSource() || p.isTimeBased(); }
} // namespace

// Iterators -------------------------------------------------------------------

MidiPipes::pipe_iterator& MidiPipes::pipe_iterator::operator++()
{
    const unsigned next = m_store->at(m_index).getNext();
    // An out-of-range link ends the walk, and the step count stops a looped list. Counting from 0
    // in a store of 4 slots, the fourth step yields 0 at the latest.
    m_index = (next < m_store->getCount() && ++m_steps < m_store->getCount())
                  ? static_cast<unsigned char>(next)
                  : 0;
    return *this;
}

MidiPipes::pipeline_iterator::pipeline_iterator(const MidiPipes* store, unsigned char first)
    : m_store(store), m_index(first)
{
    // A bad head gives an empty walk. The range test must come first because at() is called with
    // the same index.
    if (m_index >= m_store->getCount() || !isChainMember(m_store->at(m_index)))
        m_index = 0;
}

MidiPipes::pipeline_iterator& MidiPipes::pipeline_iterator::operator++()
{
    (*this)++;
    // The postfix step moves by index alone, so the type of the new entry is checked here. Use the
    // prefix form to stay inside the chain.
    if (m_index != 0 && !isChainMember(m_store->at(m_index)))
        m_index = 0;
    return *this;
}

MidiPipes::pipeline_iterator MidiPipes::pipeline_iterator::operator++(int)
{
    // The copy must precede the move, since it is the result and keeps the old step count as well.
    pipeline_iterator before = *this;
    const unsigned next = m_store->at(m_index).data[2];
    m_index = (next < m_store->getCount() && ++m_steps < m_store->getCount())
                  ? static_cast<unsigned char>(next)
                  : 0;
    return before;
}

MidiPipes::pipeline_iterator MidiPipes::port_iterator::begin() const
{
    return pipeline_iterator(m_store, m_head < MIDI_PIPE_HEADS ? m_store->getPipeline(m_head) : 0);
}

// Store -----------------------------------------------------------------------

MidiPipes::MidiPipes()
    : m_pipes(nullptr), m_count(0), m_heads{}, m_memories(nullptr), m_changed{},
      m_listener(nullptr), m_changing(0)
{}

MidiPipes::MidiPipes(pipe_t* pipes, unsigned short count, const unsigned char* heads,
                     PipeWorkingMemory* memories)
    : MidiPipes()
{
    // Delegation has already cleared the listener, the change marks and the changing flag, none of
    // which setPipeData() touches.
    setPipeData(pipes, count, heads, memories);
}

void MidiPipes::setPipeData(pipe_t* pipes, unsigned short count, const unsigned char* heads,
                            PipeWorkingMemory* memories)
{
    // The pipe and memory arrays are borrowed and must outlive their use here; only the heads are
    // copied, so that array may be temporary.
    m_pipes = pipes;
    m_count = count > MIDI_PIPES_MAX ? MIDI_PIPES_MAX : count;
    ++m_linkGeneration;
    if (heads)
        std::memcpy(m_heads, heads, MIDI_PIPE_HEADS);
    else
        std::memset(m_heads, 0, MIDI_PIPE_HEADS);
    m_memories = memories;
}

unsigned short MidiPipes::calcUsedCount() const
{
    // Starts at 1 because slot 0, the null index, counts as taken: three filled slots among 1 to 7
    // give 4.
    unsigned short used = 1;
    for (unsigned i = 1; i < m_count; ++i)
        if (!m_pipes[i].isEmpty())
            ++used;
    return used;
}

bool MidiPipes::isSortOrderUsed(unsigned char order) const
{
    bool used = false;
    // The callback cannot stop a walk, so the current chain runs to its end and only further heads
    // are skipped. A source that no head reaches is not seen.
    for (unsigned head = 0; head < MIDI_PIPE_HEADS && !used; ++head)
        forEachChainElement(head, [&](unsigned char i) {
            if (m_pipes[i].isEventSource() && m_pipes[i].data[1] == order)
                used = true;
        });
    return used;
}

void MidiPipes::beginChanges()
{
    // A flag, not a counter: nested brackets close at the first endChanges(). It is set before the
    // listener is called, so edits made from onBeginChanges() pass the assertion.
    m_changing = 1;
    if (m_listener)
        m_listener->onBeginChanges();
}

void MidiPipes::endChanges()
{
    m_changing = 0;
    if (m_listener)
        m_listener->onEndChanges();
}

void MidiPipes::set(unsigned char index, const pipe_t& pipe)
{
    if (index >= m_count)
        return;
    MIDILIB_ASSERT(COMPONENT, !m_listener || m_changing);
    // Needed after the overwrite, to compare links and type.
    const pipe_t old = m_pipes[index];
    if (m_listener)
        m_listener->onPipeChange(index, old, pipe);
    m_pipes[index] = pipe;
    if (!sameLinks(old, pipe))
        ++m_linkGeneration;
    if (PipeWorkingMemory* memory = getPipeWorkingMemory(index)) {
        if (pipe.getType() == PIPE_NOTE_LOOKUP)
            NoteLookupTablePipe::invalidateConfigurationCache(memory);
        // Working memory survives an edit that keeps the type, so running state is lost only when
        // the slot becomes another kind of pipe.
        if (pipe.getType() != old.getType())
            memory->reset();
    }
    registerChange(index);
}

void MidiPipes::setPipeParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    if (ctx.index >= m_count)
        return;
    MIDILIB_ASSERT(COMPONENT, !m_listener || m_changing);
    if (m_listener)
        m_listener->onPipeParamChange(ctx.index, param, value);
    IPipe* impl = findParamImplementation(*ctx.pipe);
    if (!impl)
        return;
    // setParam() gets the live record through the context, so a copy is the only way to tell
    // afterwards whether links moved. ctx.pipe must be the entry at ctx.index, or the wrong slot
    // is registered.
    const pipe_t old = *ctx.pipe;
    impl->setParam(ctx, param, value);
    if (!sameLinks(old, *ctx.pipe))
        ++m_linkGeneration;
    registerChange(ctx.index);
}

void MidiPipes::setPipeParam(unsigned char index, ParamIndex param, unsigned int value,
                             IMidiEventTransport* transport, PipeWorkingMemory* memory)
{
    if (index >= m_count)
        return;
    // The range check above has to come before this address is formed.
    processing_context_t ctx = {this, nullptr, nullptr, transport, memory, &m_pipes[index], index};
    setPipeParam(ctx, param, value);
}

void MidiPipes::setPipeline(unsigned char head, unsigned char first, bool fireEvent)
{
    if (head >= MIDI_PIPE_HEADS)
        return;
    MIDILIB_ASSERT(COMPONENT, !fireEvent || !m_listener || m_changing);
    // With fireEvent false the head is written silently, and no open bracket is required.
    if (fireEvent && m_listener)
        m_listener->onPipelineChange(head, first);
    m_heads[head] = first;
}

// Moves an event source within the ordered list of sort orders. Kept exactly
// as the hub runs it: when `order` is not in use, pipes above order + 1 move
// down by one.
void MidiPipes::setSortOrder(unsigned char index, unsigned char order)
{
    if (index == 0 || index >= m_count || !m_pipes[index].isEventSource()
        || m_pipes[index].data[1] == order)
        return;
    MIDILIB_ASSERT(COMPONENT, !m_listener || m_changing);
    if (m_listener)
        m_listener->onPipeOrderChange(index, order);
    // Must be asked before the new order is stored, or the moved pipe would find itself.
    const bool used = isSortOrderUsed(order);
    const unsigned char old = m_pipes[index].data[1];
    m_pipes[index].data[1] = order;
    registerChange(index);
    for (unsigned head = 0; head < MIDI_PIPE_HEADS; ++head)
        forEachChainElement(head, [&](unsigned char j) {
            // Writing during the walk does not disturb it: only byte 1 changes, while the chain
            // link is byte 2.
            pipe_t& p = m_pipes[j];
            if (j == index || !p.isEventSource())
                return;
            const unsigned char g = p.data[1];
            if (used && order < old) {
                // Moving 4 to 2 among 1, 2, 3, 4 turns 2 into 3 and 3 into 4, closing the gap at
                // 4.
                if (order <= g && g < old)
                    p.data[1] = g + 1;
                else
                    return;
            } else if (used) {
                // Moving 1 to 3 turns 2 into 1 and 3 into 2, while 4 stays.
                if (old < g && g <= order)
                    p.data[1] = g - 1;
                else
                    return;
            } else if (g > order + 1) {
                // With a free target of 5, a pipe at 7 goes to 6 and one at 6 stays.
                p.data[1] = g - 1;
            } else {
                return;
            }
            // Reached only by pipes whose order changed; the other branches return first.
            registerChange(j);
        });
}

void MidiPipes::clear()
{
    std::memset(m_heads, 0, MIDI_PIPE_HEADS);
    if (m_pipes)
        std::memset(m_pipes, 0, sizeof(pipe_t) * m_count);
    std::memset(m_changed, 0, sizeof m_changed);
    if (m_memories)
        for (unsigned i = 0; i < m_count; ++i)
            m_memories[i].reset();
    MIDILIB_ASSERT(COMPONENT, !m_listener || m_changing);
    // One call stands for all slots, made after the wipe, so the old pipes can no longer be read
    // from the store.
    if (m_listener)
        m_listener->onClearPipes();
}

} // namespace midilib
