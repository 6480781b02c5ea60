#include "pipe_library/midi_pipeline.h"

#include "pipe_library/midi_assert.h"
#include "pipe_library/midi_mappings.h"
#include "pipe_library/midi_pipe_fields.h"
#include "pipe_library/midi_pipe_impl.h"
#include "pipe_library/midi_pipe_types.h"
#include "pipe_library/midi_pipeline_builder.h"
#include "pipe_library/midi_pipes.h"

namespace midilib {

MidiPipeline::MidiPipeline() : MidiPipeline(nullptr, nullptr, nullptr, nullptr) {}

MidiPipeline::MidiPipeline(MidiPipes* pipes, MidiMappings* mappings,
                           const IMidiResourceManager* resources, OutputPortState* outputPortStates)
    : m_pipes(pipes), m_mappings(mappings), m_resources(resources), m_lastError(VERIFY_NO_STORE),
      m_transport(nullptr), m_queue(nullptr), m_outputPortStates(outputPortStates),
      m_feedbackDepth(0), m_feedbackBudget(MAX_FEEDBACK_EVENTS)
{
    clearProbes();
    verify();
}

int MidiPipeline::load(MidiPipeline& pipeline, MidiPipes* pipes, MidiMappings* mappings,
                       const IMidiResourceManager* resources, OutputPortState* outputPortStates)
{
    pipeline = MidiPipeline(pipes, mappings, resources, outputPortStates);
    return pipeline.getLastError();
}

int MidiPipeline::verify()
{
    m_lastError = check();
    return m_lastError;
}

namespace {
// Two walkers from the same start, one link and two links per step: meeting
// means a cycle; reaching an empty record (or a link outside the store)
// means none. Ends on any store.
template <typename Next> bool hasCycle(const MidiPipes& store, unsigned start, Next next)
{
    const unsigned count = store.getCount();
    auto step = [&](unsigned i) -> unsigned {
        if (i == 0 || i >= count || store.at(static_cast<unsigned char>(i)).isEmpty())
            return 0;
        const unsigned n = next(store.at(static_cast<unsigned char>(i)));
        return n < count ? n : 0;
    };
    unsigned slow = start, fast = start;
    for (;;) {
        fast = step(step(fast));
        slow = step(slow);
        if (fast == 0 || slow == 0)
            return false;
        if (fast == slow)
            return true;
    }
}

} // namespace

// The walks below start at the record's own links, so a record outside the
// store (a copy, a record about to be inserted) is walked like one inside:
// a cycle it runs into lies in the store either way.
bool MidiPipeline::isLoopedPipeline(const pipe_t* pipe) const
{
    return pipe && m_pipes && m_pipes->getPipes() && !pipe->isEmpty()
           && hasCycle(*m_pipes, pipeEventSourceGetNextPipeline(*pipe),
                       [](const pipe_t& p) { return pipeEventSourceGetNextPipeline(p); });
}

bool MidiPipeline::isLooped(const pipe_t* pipe) const
{
    return pipe && m_pipes && m_pipes->getPipes() && !pipe->isEmpty()
           && hasCycle(*m_pipes, pipe->getNext(), [](const pipe_t& p) { return p.getNext(); });
}

const pipe_t* MidiPipeline::findOutputPipe(const pipe_t* pipe) const
{
    if (!pipe || !m_pipes || !m_pipes->getPipes() || pipe->isEmpty())
        return nullptr;
    const unsigned count = m_pipes->getCount();
    const pipe_t* p = pipe;
    for (unsigned steps = 0; steps <= count; ++steps) {
        if (p->getType() == PIPE_OUTPUT || p->isEmpty())
            return p;
        if (p->getNext() >= count)
            return nullptr;
        p = &m_pipes->at(static_cast<unsigned char>(p->getNext()));
    }
    return nullptr; // looped
}

int MidiPipeline::check() const
{
    if (!m_pipes || !m_pipes->getPipes())
        return VERIFY_NO_STORE;
    const MidiPipes& store = *m_pipes;
    const unsigned count = store.getCount();
    if (count == 0)
        return VERIFY_NO_SLOTS;
    if (!store.at(0).isEmpty())
        return VERIFY_SLOT0_USED;

    for (unsigned i = 0; i < count; ++i) {
        const pipe_t& p = store.at(static_cast<unsigned char>(i));
        if (p.getNext() >= count)
            return VERIFY_LINK_OUT_OF_RANGE;
        if (p.isEventSource() && p.data[2] >= count)
            return VERIFY_LINK_OUT_OF_RANGE;
        if (p.getType() == PIPE_OUTPUT && p.getNext() != 0)
            return VERIFY_OUTPUT_HAS_NEXT;
    }
    // The heads come from outside too (a file, a download): range-check them
    // before following them.
    for (unsigned head = 0; head < MIDI_PIPE_HEADS; ++head)
        if (store.getPipeline(static_cast<unsigned char>(head)) >= count)
            return VERIFY_LINK_OUT_OF_RANGE;

    VirtualPipeGraph graph;
    for (unsigned head = 0; head < MIDI_PIPE_HEADS; ++head) {
        unsigned index = store.getPipeline(static_cast<unsigned char>(head));
        if (index == 0)
            continue;
        const pipe_t& first = store.at(static_cast<unsigned char>(index));
        const bool inputOfThisPort =
            first.getType() == PIPE_INPUT && pipeInputGetSource(first) == head;
        const bool otherSource = first.isEventSource() && first.getType() != PIPE_INPUT;
        if (!inputOfThisPort && !otherSource && !first.isTimeBased())
            return VERIFY_BAD_CHAIN;
        for (unsigned steps = 0; index != 0 && steps < count; ++steps) {
            const pipe_t& p = store.at(static_cast<unsigned char>(index));
            if (p.isEmpty())
                break;
            if (isLoopedPipeline(&p))
                return VERIFY_CHAIN_LOOP;
            if (isLooped(&p))
                return VERIFY_PIPELINE_LOOP;
            if (p.getType() == PIPE_INPUT) {
                const pipe_t* end = findOutputPipe(&p);
                if (end && end->getType() == PIPE_OUTPUT && !end->isBroken() && !p.isBroken()
                    && midi_is_virtual_port(pipeInputGetSource(p))
                    && midi_is_virtual_port(pipeOutputGetDestination(*end)))
                    graph.connect(pipeInputGetSource(p), pipeOutputGetDestination(*end));
            }
            index = pipeEventSourceGetNextPipeline(p);
            if (index >= count)
                return VERIFY_LINK_OUT_OF_RANGE;
            if (index == 0)
                break;
            const pipe_t& next = store.at(static_cast<unsigned char>(index));
            if (next.getType() == PIPE_INPUT && pipeInputGetSource(next) != head)
                return VERIFY_BAD_CHAIN;
            if (!next.isEventSource() && !next.isTimeBased())
                return VERIFY_BAD_CHAIN;
        }
    }
    return graph.isAcyclic() ? VERIFY_OK : VERIFY_VIRTUAL_PORT_CYCLE;
}

// Engine ---------------------------------------------------------------------------

#define MIDI_PIPELINE_CHECK(expr) MIDILIB_ASSERT("midi_pipeline", expr)

void OutputPortState::reset()
{
    for (uint32_t& word : words)
        word = 0;
}

void OutputPortState::update(midi_event_t event)
{
    if (!follows(event))
        return;
    const unsigned controller = event.data(1);
    uint32_t& word = words[midi_get_port(event) * 16 + (event.data(0) & 0x0F)];
    const bool rpn = controller >= 100;
    const bool msb = controller == 99 || controller == 101;
    const unsigned lsbShift = rpn ? 15 : 0, msbShift = rpn ? 22 : 7;
    const unsigned value = event.data(2) & 0x7F;
    const unsigned lsbHalf = (word >> lsbShift) & 0x7F, msbHalf = (word >> msbShift) & 0x7F;
    // A half that is not set counts as 127 while the number is formed.
    const unsigned newMsb = msb ? value : (msbHalf ? msbHalf - 1 : 127);
    const unsigned newLsb = msb ? (lsbHalf ? lsbHalf - 1 : 127) : value;
    const unsigned shift = msb ? msbShift : lsbShift;
    if (newMsb == 127 && newLsb == 127)
        word &= ~(0x7Fu << lsbShift | 0x7Fu << msbShift);
    else
        word = (word & ~(0x7Fu << shift)) | (value + 1) << shift;
    word = rpn ? word | 1u << 30 : word & ~(1u << 30);
}

void MidiPipeline::clearProbes()
{
    for (unsigned i = 0; i < PROBE_SLOTS; ++i) {
        m_probedPipes[i] = 0;
        m_probeListeners[i] = nullptr;
    }
    m_probeMask = 0;
}

bool MidiPipeline::setPipeProbe(unsigned char slot, unsigned char pipe,
                                IPipeProbeListener* listener)
{
    if (slot >= PROBE_SLOTS)
        return false;
    m_probedPipes[slot] = pipe;
    m_probeListeners[slot] = pipe != 0 ? listener : nullptr;
    const unsigned char bit = static_cast<unsigned char>(1u << slot);
    m_probeMask =
        static_cast<unsigned char>(m_probeListeners[slot] ? m_probeMask | bit : m_probeMask & ~bit);
    return true;
}

void MidiPipeline::setPipeProbes(const unsigned char pipes[PROBE_SLOTS],
                                 IPipeProbeListener* listener)
{
    for (unsigned char slot = 0; slot < PROBE_SLOTS; ++slot)
        setPipeProbe(slot, pipes[slot], listener);
}

const pipe_t* MidiPipeline::findInputPipe(unsigned char port) const
{
    if (!m_pipes || !m_pipes->getPipes() || port >= 16)
        return nullptr;
    const unsigned char head = m_pipes->getPipeline(port);
    return head != 0 && head < m_pipes->getCount() ? &m_pipes->at(head) : nullptr;
}

unsigned char MidiPipeline::findInputPipeId(const midi_event_t& event) const
{
    const unsigned char port = midi_get_port(event);
    const pipe_t* input = findInputPipe(port);
    return input && input->getType() == PIPE_INPUT && pipeInputGetSource(*input) == port
               ? m_pipes->getPipeline(port)
               : 0;
}

const pipe_t* MidiPipeline::findInputPipe(const midi_event_t& event) const
{
    const unsigned char id = findInputPipeId(event);
    return id != 0 ? &m_pipes->at(id) : nullptr;
}

// Inline, as is end(): process runs them for every event.
inline void MidiPipeline::begin(IMidiEventTransport& transport, MidiEventQueue& queue)
{
    m_transport = &transport;
    m_queue = &queue;
    m_sink.queue = &queue;
    m_queue->clear();
    m_feedbackDepth = 0;
    m_feedbackBudget = MAX_FEEDBACK_EVENTS;
    m_sink.overflows = 0; // the count covers the whole call
}

inline void MidiPipeline::end()
{
    m_transport = nullptr;
    m_queue = nullptr;
    m_sink.queue = nullptr;
}

void MidiPipeline::writeEvent(midi_event_t event)
{
    MIDI_PIPELINE_CHECK(m_sink.queue);
    m_sink.write(event);
}

namespace {
processing_context_t contextFor(MidiPipes* pipes, const IMidiResourceManager* resources,
                                MidiMappings* mappings, IMidiEventTransport* transport,
                                MidiResultSink* results, unsigned char index)
{
    return processing_context_t{pipes,
                                resources,
                                mappings,
                                transport,
                                pipes->getPipeWorkingMemory(index),
                                &pipes->at(index),
                                index,
                                results};
}
} // namespace

void MidiPipeline::process(IMidiEventTransport& transport, MidiEventQueue& queue,
                           midi_event_t event)
{
    if (m_lastError != VERIFY_OK)
        return;
    begin(transport, queue);
    if (isEventInterestingForGenerators(event))
        forwardRealtimeEvents(event);
    if (m_mappings && m_mappings->process(*this, *this, event)) {
        reportDiscarded(event);
    } else if (!m_queue->isFull() && MidiEventQueue::isValid(event)) {
        // What writing it to the work end and reading it back would do: the
        // read skips an all-zero (invalidated) packet.
        m_sink.overflows = 0;
        processInput(event);
    }
    MIDI_PIPELINE_CHECK(m_queue->isEmpty());
    end();
}

void MidiPipeline::reportDiscarded(midi_event_t event)
{
    const unsigned char port = midi_get_port(event);
    m_pipes->forEachChainElement(port, [&](unsigned char index) {
        const pipe_t& input = m_pipes->at(index);
        if (input.getType() != PIPE_INPUT || pipeInputGetSource(input) != port)
            return;
        for (unsigned char slot = 0; slot < PROBE_SLOTS; ++slot) {
            if (m_probedPipes[slot] == index && m_probeListeners[slot]) {
                m_probeListeners[slot]->setActiveSlot(slot);
                m_probeListeners[slot]->onMappedEventDiscarded(index, event);
            }
        }
    });
}

void MidiPipeline::forwardRealtimeEvents(midi_event_t event)
{
    MIDI_PIPELINE_CHECK(isEventInterestingForGenerators(event));
    const unsigned count = m_pipes->getCount();
    unsigned index = m_pipes->getPipeline(MIDI_PIPE_OTHER_HEAD);
    for (unsigned steps = 0; index != 0 && index < count && steps < count; ++steps) {
        const pipe_t& p = m_pipes->at(static_cast<unsigned char>(index));
        if (!p.isEventSource())
            return;
        const unsigned next = p.data[2];
        if (p.getType() == PIPE_BPM) {
            if (GeneratorPipe* generator = static_cast<GeneratorPipe*>(findPipeImplementation(p))) {
                const unsigned char i = static_cast<unsigned char>(index);
                processing_context_t ctx =
                    contextFor(m_pipes, m_resources, m_mappings, this, &m_sink, i);
                m_sink.results = 0;
                if (generator->processRealtime(ctx, event))
                    m_pipes->registerChange(i);
                // What the Clock sends goes down its pipeline.
                processPipeQueue(SOURCE_TICKS, nullptr, i, m_sink.results);
            }
        }
        index = next;
    }
}

void MidiPipeline::internalProcess(unsigned n)
{
    midi_event_t event;
    for (; n != 0 && m_queue->readWork(event); --n)
        processInput(event);
}

// Inline into process, where every event from a port starts.
inline void MidiPipeline::processInput(midi_event_t event)
{
    const unsigned char port = midi_get_port(event);
    const unsigned char first = m_pipes->getPipeline(port);
    if (first == 0 || first >= m_pipes->getCount())
        return;
    const pipe_t& head = m_pipes->at(first);
    // An active Input, as is usual, is the flags byte equal to its type.
    const bool active = head.data[PIPE_BYTE_FLAGS] == PIPE_INPUT;
    if ((!active && head.getType() != PIPE_INPUT) || pipeInputGetSource(head) != port)
        return;
    // Each Input gets the event as the held one: writing it to the work
    // end only for the pipeline to read it straight back would leave
    // head and tail where they are. The head, an Input, is the first
    // element of the port's chain (MidiPipes::forEachChainElement); the
    // queue has room for it (the callers read or checked an entry).
    if (active)
        processPipeline(first, 1, event, true);
    if (const unsigned next = head.data[2])
        processOtherInputs(next, event);
}

// Out of line: with one Input on the port, as is usual, process keeps fewer
// registers across its call to processPipeline (Input -> Output: 352 -> 346
// instructions per event).
void MidiPipeline::processOtherInputs(unsigned index, midi_event_t event)
{
    m_pipes->forEachChainElementFrom(index, 1, [&](unsigned char index) {
        if (m_pipes->at(index).data[PIPE_BYTE_FLAGS] <= 63 && !m_queue->isFull())
            processPipeline(index, 1, event, true);
    });
}

// Inline: the engine runs it for every event at every pipe.
inline void MidiPipeline::processEvent(processing_context_t& ctx, IPipe& impl, bool probed,
                                       midi_event_t event)
{
    const unsigned before = m_sink.results;
    if (impl.processEvent(ctx, event))
        m_pipes->registerChange(ctx.index);
    if (probed)
        reportEvent(ctx.index, event, m_sink.results - before);
}

#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline void MidiPipeline::consumeHeld(midi_event_t event)
{
    // A physical port's event that leaves the port states as they are is
    // written straight away: what consumeEvent does with nothing pending.
    // The rest goes out of line, so that this path needs no stack frame
    // (Input -> Output: 365 -> 356 instructions per event); inline at the
    // end of processPipeline, its one call, it saves the call (338.5 -> 336.5).
    // The event's own test comes first: most events are no CC 98-101, and
    // it needs no load (-> 322).
    if ((event.header() & 0x80) || (OutputPortState::follows(event) && m_outputPortStates)) {
        consumeOne(event);
        return;
    }
    m_transport->writeEvent(event);
}

namespace {
// Runs the step of the record's type (see MIDILIB_PIPE_STEP) inline; false
// for a type without one. Inlined at each of its calls: out of line, the
// context would be read back from memory at every step. The switch is on the
// flags byte, which for an active pipe is its type: no mask before the jump
// table, and each step knows its pipe is active (Input -> 8 modifiers ->
// Output: 836 -> 802 instructions per event); a bypassed pipe takes the
// second switch.
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline bool runEventStep(processing_context_t& ctx, midi_event_t event, midi_event_t& result)
{
#define MIDILIB_STEP_CASE(code, Type)                                                              \
    case code: result = Type::step(ctx, event); return true;
    // An active pipe's flags byte is its type (see BasePipe::isActive).
    const unsigned flags = ctx.pipe->data[PIPE_BYTE_FLAGS];
    switch (flags) {
        MIDILIB_STEP_TYPES(MIDILIB_STEP_CASE)
    default: break;
    }
    if (flags <= 63)
        return false;
    switch (flags & 0x3F) {
        MIDILIB_STEP_TYPES(MIDILIB_STEP_CASE)
    default: return false;
    }
#undef MIDILIB_STEP_CASE
}
} // namespace

void MidiPipeline::processPipeline(unsigned char index, unsigned count, midi_event_t first,
                                   bool fromHeld)
{
    // m_pipes read once: GCC loaded it again for the context (-> 321).
    MidiPipes* const pipes = m_pipes;
    const unsigned slots = pipes->getCount();
    const pipe_t& head = pipes->at(index);
    const bool probes = m_probeMask != 0;
    // Before midilib_init no type has an implementation, and nothing passes.
    const bool stepsReady = detail::g_pipeTable[PIPE_INPUT] != nullptr;
    if (head.isEventSource() && head.getNext() == 0 && !(probes && isProbed(index))) {
        if (!fromHeld)
            m_queue->dropWork(count);
        return;
    }
    pipe_t* const records = pipes->getPipes();
    // Every caller checked index < slots: no need for contextFor's checks
    // (Input -> Output: 336.5 -> 332.5 instructions per event), nor for
    // getPipeWorkingMemory's (-> 330.5).
    PipeWorkingMemory* const memories = pipes->getPipeWorkingMemories();
    PipeWorkingMemory* const memory = memories ? memories + index : nullptr;
#if defined(__GNUC__)
    // Said to GCC too: the loop's first bound test goes (-> 324).
    if (index >= slots)
        __builtin_unreachable();
#endif
    processing_context_t ctx{pipes,  m_resources,     m_mappings, this,
                             memory, records + index, index,      &m_sink};
    // One event in, one result out is the usual step. The pipe leaves that
    // result in the sink (see MidiResultSink::holdFirst) and it is handed
    // straight to the next pipe; a probed step, or one with more results,
    // goes through the ring as before. The context is kept across steps.
    // With Input -> 8 modifiers -> Output (callgrind, inside process) the
    // held result took the engine from 3042 to 2019 instructions per event,
    // holding it in the sink (with the inline mapping check and whole-word
    // event copies) to 1579; later pipe-side checks brought it to 1720, the
    // run without probes below (with inline note-state and classify checks
    // and the pipes' transport fallback out of line) to 1524, the steps
    // called through a table of plain pointers to 1418, run inline from
    // runEventStep to 1314, with whole-word packets and the Filter's SysEx
    // branch out of line to 1218, with a physical port's event handed to the
    // transport in consumeHeld and process's entry steps inline to 1176, with
    // one-word packets (and GCC's scalar replacement back on) to 1048, quiet
    // runs and the steps always inline to 974, the head Input run straight
    // from processInput to 944.5.
    midi_event_t held = first;
    bool holding = fromHeld;
    bool inSink = false; // the last step's one result is `held`, not in the ring
    for (unsigned steps = 0;; ++steps) {
        if (steps >= slots) { // a chain changed into a loop after verification
            if (!holding)
                m_queue->dropWork(count);
            return;
        }
        if (holding && !probes && stepsReady && memories) {
            // The usual run: one event in, one result held, nothing probed.
            // Kept apart from the general step below so that the run does
            // no probe or ring checks between the pipes. A type with a step
            // runs it inline here and hands its result back in a register;
            // the others go through processEvent, their one result held in
            // the sink.
            m_sink.holdFirst = true; // until a step writes a second result
            m_sink.results = 0;
            // A step keeps the CIN and writes ahead of its result only for
            // a CIN 0 or 11 event (see MIDILIB_PIPE_STEP): with any other
            // event the run need not look at the sink after a step. The run
            // puts its CIN into each step's result, and the runs of
            // note-offs and note-ons, inlined apart, have it as a constant:
            // GCC knows the CIN in every step and drops the steps' tests for
            // other kinds of message (Input -> 8 modifiers -> Output: 944.5
            // -> 836 instructions per event). A pipe without a step that
            // changes the CIN ends the run; the loop below starts the next
            // one. Inline, and so are the steps: as a call, every capture
            // would live in memory.
            const auto run = [&](const unsigned cin)
#if defined(__GNUC__)
                __attribute__((always_inline))
#endif
            {
                const bool quiet = cin != 0 && cin != 0x0B;
                // The event with the run's CIN put in: GCC then knows its low
                // four bits in every step. An added assertion that they are
                // the CIN cost 19 instructions per event with 8 modifiers.
                const auto withCin = [cin](midi_event_t e) {
                    return midi_event_t::fromUint((e.toUint() & ~0x0Fu) | cin);
                };
                midi_event_t event = withCin(held);
                const unsigned last = slots - 1; // once per run: 802 -> 793 with 8 modifiers
                for (unsigned char n = ctx.index;;) {
                    ctx.index = n;
                    ctx.pipe = records + n;
                    ctx.memory = memories + n;
                    midi_event_t result;
                    if (runEventStep(ctx, event, result)) {
                        if (!quiet && m_sink.results != 0) {
                            // A notes-off ahead of the result: the sink
                            // orders them, and the general step below goes on.
                            m_sink.write(result);
                            count = m_sink.results;
                            inSink = m_sink.holdFirst;
                            held = m_sink.held;
                            return true;
                        }
                        if (!MidiEventQueue::isValid(result)) {
                            MIDI_PIPELINE_CHECK(!quiet || m_sink.results == 0);
                            count = 0; // dropped
                            inSink = true;
                            return true;
                        }
                        event = withCin(result);
                    } else {
                        IPipe* impl = findPipeImplementation(*ctx.pipe);
                        if (impl && impl->processEvent(ctx, event))
                            m_pipes->registerChange(ctx.index);
                        count = m_sink.results; // 0 without an implementation
                        inSink = m_sink.holdFirst;
                        held = m_sink.held;
                        if (!inSink || count == 0 || quiet || held.cin() != cin)
                            return true;
                        m_sink.results = 0;
                        event = withCin(held); // the same event: its CIN is the run's
                    }
                    const unsigned next = ctx.pipe->getNext();
                    if (next - 1 >= last) { // next is 0 or past the store
                        MIDI_PIPELINE_CHECK(!quiet || m_sink.results == 0);
                        held = event;
                        count = 1;
                        inSink = true;
                        return true;
                    }
                    n = static_cast<unsigned char>(next);
                    if (++steps >= slots)
                        return false; // looped: the held event is in no ring
                }
            };
            const unsigned cin = held.cin();
            bool ended;
            if (cin == 8)
                ended = run(8u);
            else if (cin == 9)
                ended = run(9u);
            else
                ended = run(cin);
            m_sink.holdFirst = false;
            if (!ended)
                return;
        } else if (holding) {
            m_sink.results = 0;
            inSink = false;
            if (IPipe* impl = findPipeImplementation(*ctx.pipe)) {
                // A probe reads the step's results in the ring.
                const bool probed = probes && isProbed(ctx.index);
                m_sink.holdFirst = !probed;
                processEvent(ctx, *impl, probed, held);
                inSink = m_sink.holdFirst; // still set: no second result came
                m_sink.holdFirst = false;
                held = m_sink.held;
            }
            count = m_sink.results;
        } else {
            inSink = false;
            count = processPipe(ctx, count);
        }
        const unsigned next = ctx.pipe->getNext();
        if (count == 0 || next == 0 || next >= slots)
            break;
        if (inSink) {
            holding = true;
        } else {
            holding = count == 1 && m_queue->readResult(held);
            if (!holding)
                m_queue->moveResultToWork(count);
        }
        const unsigned char n = static_cast<unsigned char>(next);
        ctx.index = n;
        ctx.pipe = records + n;
        ctx.memory = memories ? memories + n : nullptr;
    }
    const pipe_t& last = *ctx.pipe;
    // An active Output: the type with no flag bits set.
    const bool output = last.data[PIPE_BYTE_FLAGS] == PIPE_OUTPUT;
    if (inSink) {
        if (output && count == 1)
            consumeHeld(held);
    } else if (output) {
        consumeEvents(count);
    } else {
        m_queue->dropResult(count);
    }
}

unsigned MidiPipeline::processPipe(processing_context_t& ctx, unsigned count)
{
    m_sink.results = 0;
    IPipe* impl = findPipeImplementation(*ctx.pipe);
    const bool probed = isProbed(ctx.index);
    for (unsigned i = 0; i < count; ++i) {
        midi_event_t event;
        const bool present = m_queue->readWork(event);
        MIDI_PIPELINE_CHECK(present);
        if (impl)
            processEvent(ctx, *impl, probed, event);
    }
    return m_sink.results;
}

void MidiPipeline::reportEvent(unsigned char index, midi_event_t event, unsigned made)
{
    for (unsigned char slot = 0; slot < PROBE_SLOTS; ++slot) {
        if (m_probedPipes[slot] != index || !m_probeListeners[slot])
            continue;
        const midi_event_t *first, *second;
        unsigned long n1, n2;
        if (m_queue->peekResult(first, n1, second, n2, made)) {
            m_probeListeners[slot]->setActiveSlot(slot);
            m_probeListeners[slot]->onEventProcessedByPipe(index, event, first, n1, second, n2);
        }
    }
}

void MidiPipeline::flushPending(unsigned& pending)
{
    if (pending == 0)
        return;
    if (m_feedbackDepth >= MAX_FEEDBACK_DEPTH || pending > m_feedbackBudget) {
        m_queue->dropResult(pending);
        m_sink.overflows = static_cast<unsigned short>(m_sink.overflows + pending);
    } else {
        ++m_feedbackDepth;
        m_feedbackBudget = static_cast<unsigned short>(m_feedbackBudget - pending);
        m_queue->moveResultToWork(pending);
        internalProcess(pending);
        --m_feedbackDepth;
    }
    pending = 0;
}

// What consumeEvent and flushPending do with this one event and nothing
// pending, without the ring: a virtual port's event would go to the
// result end, move to the work end and be read back by internalProcess,
// which leaves head and tail where they are (port 0 -> virtual port 9 ->
// port 1: 896 -> 786 instructions per event).
void MidiPipeline::consumeOne(midi_event_t event)
{
    if (OutputPortState::follows(event) && m_outputPortStates)
        m_outputPortStates->update(event);
    if (!(event.header() & 0x80)) {
        m_transport->writeEvent(event);
        return;
    }
    if (isEventInterestingForGenerators(event))
        forwardRealtimeEvents(event);
    if (m_mappings && m_mappings->process(*this, *this, event))
        return;
    if (m_queue->isFull() || m_feedbackDepth >= MAX_FEEDBACK_DEPTH || m_feedbackBudget == 0) {
        ++m_sink.overflows;
        return;
    }
    ++m_feedbackDepth;
    --m_feedbackBudget;
    processInput(event);
    --m_feedbackDepth;
}

void MidiPipeline::consumeEvents(unsigned n)
{
    unsigned pending = 0;
    midi_event_t event;
    if (n == 1) {
        // The usual case: popping the one result is what moving it to the
        // work end and reading it back would do (see processPipeline).
        if (m_queue->readResult(event))
            consumeEvent(event, pending);
    } else {
        m_queue->moveResultToWork(n);
        for (; n != 0 && m_queue->readWork(event); --n)
            consumeEvent(event, pending);
    }
    if (pending != 0)
        flushPending(pending);
}

void MidiPipeline::consumeEvent(midi_event_t event, unsigned& pending)
{
    if (m_outputPortStates)
        m_outputPortStates->update(event);
    if (event.header() & 0x80) {
        // A virtual port: fed back in as input once the others ahead of
        // a physical write have run.
        if (isEventInterestingForGenerators(event))
            forwardRealtimeEvents(event);
        if (m_mappings && m_mappings->process(*this, *this, event))
            return;
        if (m_queue->writeResult(event))
            ++pending;
        else
            ++m_sink.overflows;
    } else {
        if (pending != 0)
            flushPending(pending);
        m_transport->writeEvent(event);
    }
}

void MidiPipeline::processTicks(IMidiEventTransport& transport, MidiEventQueue& queue,
                                unsigned char ticks)
{
    if (m_lastError != VERIFY_OK)
        return;
    begin(transport, queue);
    m_pipes->forEachChainElement(MIDI_PIPE_OTHER_HEAD, [&](unsigned char index) {
        pipe_t& record = m_pipes->at(index);
        if (!BasePipe::isActive(record))
            return;
        MIDI_PIPELINE_CHECK(m_queue->isEmpty());
        IPipe* impl = findPipeImplementation(record);
        if (!impl)
            return;
        const pipe_t before = record;
        processing_context_t ctx =
            contextFor(m_pipes, m_resources, m_mappings, this, &m_sink, index);
        m_sink.results = 0;
        impl->processTicks(ctx, ticks);
        if (record != before)
            m_pipes->registerChange(index);
        processPipeQueue(SOURCE_TICKS, nullptr, index, m_sink.results);
    });
    end();
}

void MidiPipeline::setPipeParam(IMidiEventTransport& transport, MidiEventQueue& queue,
                                unsigned char pipe, ParamIndex param, unsigned int value)
{
    if (m_lastError != VERIFY_OK || pipe >= m_pipes->getCount())
        return;
    begin(transport, queue);
    processing_context_t ctx = contextFor(m_pipes, m_resources, m_mappings, this, &m_sink, pipe);
    m_sink.results = 0;
    const bool bracket = m_pipes->getListener() && !m_pipes->isChanging();
    if (bracket)
        m_pipes->beginChanges();
    m_pipes->setPipeParam(ctx, param, value);
    if (bracket)
        m_pipes->endChanges();
    const Arg arg = {{param, value}};
    processPipeQueue(SOURCE_PARAM_CHANGE, &arg, pipe, m_sink.results);
    end();
}

void MidiPipeline::processPipeQueue(ProcessSource source, const Arg* arg, unsigned char pipe,
                                    unsigned short count)
{
    if (count == 0)
        return;
    for (unsigned char slot = 0; slot < PROBE_SLOTS; ++slot) {
        IPipeProbeListener* listener = m_probeListeners[slot];
        const midi_event_t *first, *second;
        unsigned long n1, n2;
        if (m_probedPipes[slot] != pipe || !listener
            || !m_queue->peekResult(first, n1, second, n2, count))
            continue;
        listener->setActiveSlot(slot);
        switch (source) {
        case SOURCE_PARAM_CHANGE:
            listener->onParamChangeProcessedByPipe(pipe,
                                                   static_cast<ParamIndex>(arg ? arg->words[0] : 0),
                                                   arg ? arg->words[1] : 0, first, n1, second, n2);
            break;
        case SOURCE_MAPPED_CHANGE:
            listener->onMappingProcessedByPipe(
                pipe, midi_event_t::fromUint(arg ? arg->words[0] : 0), first, n1, second, n2);
            break;
        default: listener->onTicksProcessedByPipe(pipe, first, n1, second, n2); break;
        }
    }
    if (pipe == 0 || pipe >= m_pipes->getCount()) {
        m_queue->dropResult(count);
        return;
    }
    const pipe_t& record = m_pipes->at(pipe);
    const unsigned next = record.getNext();
    if (record.getType() == PIPE_OUTPUT) {
        consumeEvents(count);
    } else if (next != 0 && next < m_pipes->getCount()) {
        m_queue->moveResultToWork(count);
        processPipeline(static_cast<unsigned char>(next), count);
    } else {
        m_queue->dropResult(count);
    }
}

} // namespace midilib
