#include "pipe_library/midi_pipeline.h"

#include "pipe_library/midi_pipe_fields.h"
#include "pipe_library/midi_pipeline_builder.h"
#include "pipe_library/midi_pipes.h"

namespace midilib {

MidiPipeline::MidiPipeline()
    : m_pipes(nullptr), m_mappings(nullptr), m_resources(nullptr), m_outputPortStates(nullptr),
      m_lastError(VERIFY_NO_STORE)
{
}

MidiPipeline::MidiPipeline(MidiPipes* pipes, MidiMappings* mappings, const IMidiResourceManager* resources,
                           OutputPortState* outputPortStates)
    : m_pipes(pipes), m_mappings(mappings), m_resources(resources), m_outputPortStates(outputPortStates),
      m_lastError(VERIFY_NO_STORE)
{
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

bool isVirtualPort(unsigned port) { return port >= 8 && port <= 15; }
} // namespace

// The walks below start at the record's own links, so a record outside the
// store (a copy, a record about to be inserted) is walked like one inside:
// a cycle it runs into lies in the store either way.
bool MidiPipeline::isLoopedPipeline(const pipe_t* pipe) const
{
    return pipe && m_pipes && m_pipes->getPipes() && !pipe->isEmpty() &&
           hasCycle(*m_pipes, pipeEventSourceGetNextPipeline(*pipe),
                    [](const pipe_t& p) { return pipeEventSourceGetNextPipeline(p); });
}

bool MidiPipeline::isLooped(const pipe_t* pipe) const
{
    return pipe && m_pipes && m_pipes->getPipes() && !pipe->isEmpty() &&
           hasCycle(*m_pipes, pipe->getNext(), [](const pipe_t& p) { return p.getNext(); });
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
        const bool inputOfThisPort = first.getType() == PIPE_INPUT && pipeInputGetSource(first) == head;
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
                if (end && end->getType() == PIPE_OUTPUT && !end->isBroken() && !p.isBroken() &&
                    isVirtualPort(pipeInputGetSource(p)) && isVirtualPort(pipeOutputGetDestination(*end)))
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

} // namespace midilib
