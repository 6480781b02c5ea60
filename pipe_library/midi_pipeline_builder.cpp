/*
 * Edits a store of pipe records in place, keeping its links, its used-slot count and a graph of
 * the virtual ports in step. A record can lie on two lists: its next link leads down a pipeline
 * from an event source towards an Output, and byte 2 chains pipeline starts, and time-based pipes,
 * under a head. Insertions, removals and parameter edits of Inputs and Outputs go through setPipe,
 * which tests the changed edge on a trial graph and marks the record broken if it would close a
 * cycle. A builder needs a store first, from load or initializeNew. Slot 0 stays empty, so index 0
 * can mean none, front of chain or failure.
 */
#include "pipe_library/midi_pipeline_builder.h"

#include "pipe_library/midi_assert.h"
#include "pipe_library/midi_memory.h"
#include "pipe_library/midi_pipe_factory.h"
#include "pipe_library/midi_pipe_fields.h"
#include "pipe_library/midi_pipe_impl.h"
#include "pipe_library/midi_pipes.h"

#include <bitset>

namespace midilib {

namespace {
const char* const COMPONENT = "midi_pipeline";

// Only an Input has a chain of its own port; any other event source belongs under the shared head.
// The result indexes the pipeline heads, so it is not always a port number.
unsigned chainOf(const pipe_t& pipe)
{
    return pipe.getType() == PIPE_INPUT ? pipeInputGetSource(pipe) : MIDI_PIPE_OTHER_HEAD;
}

// Gives a dual-role record the role of its position: event source at the
// front of a chain (position 0), modifier anywhere else.
pipe_t normalizeRole(pipe_t pipe, bool eventSource)
{
    // The record's role bits decide which branch insertNewPipe takes, so they are set before it
    // asks isEventSource. An LFO source given for a place behind pipe 3 becomes PIPE_LFO_MODIFIER
    // with its other flag bits kept. Types outside this switch have one fixed role and pass
    // unchanged.
    switch (pipe.getType()) {
    case PIPE_BPM: pipeBPMSetIsModifier(pipe, !eventSource); break;
    case PIPE_CC_BANK: pipeCCBankSetIsModifier(pipe, !eventSource); break;
    case PIPE_CC:
    case PIPE_CC_RPN:
    case PIPE_CC_NRPN: pipeCCNRPNSetIsModifier(pipe, !eventSource); break;
    case PIPE_LFO_SOURCE:
    case PIPE_LFO_MODIFIER:
        pipe.data[PIPE_BYTE_FLAGS] =
            static_cast<unsigned char>((pipe.data[PIPE_BYTE_FLAGS] & ~PIPE_TYPE_MASK)
                                       | (eventSource ? PIPE_LFO_SOURCE : PIPE_LFO_MODIFIER));
        break;
    default: break;
    }
    return pipe;
}
void setBroken(pipe_t& pipe, bool broken)
{
    if (broken)
        pipe.data[PIPE_BYTE_FLAGS] |= PIPE_BROKEN_FLAG;
    else
        pipe.data[PIPE_BYTE_FLAGS] &= static_cast<unsigned char>(~PIPE_BROKEN_FLAG);
}

// A graph with no cycle becomes the builder's graph; one with a cycle leaves
// it as it was and marks the pipe that would close the cycle broken.
void adoptIfAcyclic(const VirtualPipeGraph& graph, VirtualPipeGraph& vpg, pipe_t& pipe)
{
    // The graph must be judged before it is taken over: m_vpg is the base for later trials, and
    // one adopted cycle would make every later trial fail.
    const bool acyclic = graph.isAcyclic();
    setBroken(pipe, !acyclic);
    if (acyclic)
        vpg = graph;
}

} // namespace

// VirtualPipeGraph ------------------------------------------------------------

void VirtualPipeGraph::connect(unsigned char s, unsigned char d)
{
    // Row d - 8 has one bit per source feeding port d: connect(9, 12) sets bit 1 of row 4. Edges
    // touching a physical port are dropped, since they cannot be part of a cycle among virtual
    // ports. A port connected to itself is kept as an edge and counts as a cycle.
    if (midi_is_virtual_port(s) && midi_is_virtual_port(d))
        m_rows[d - 8] |= static_cast<unsigned char>(1u << (s - 8));
}

void VirtualPipeGraph::disconnect(unsigned char s, unsigned char d)
{
    // One bit stands for the edge however many pipelines produce it, so clearing it removes the
    // edge for all of them.
    if (midi_is_virtual_port(s) && midi_is_virtual_port(d))
        m_rows[d - 8] &= static_cast<unsigned char>(~(1u << (s - 8)));
}

bool VirtualPipeGraph::hasEdge(unsigned char s, unsigned char d) const
{
    // The range tests must come first: they keep ports below 8 out of the row index and the shift.
    return midi_is_virtual_port(s) && midi_is_virtual_port(d) && (m_rows[d - 8] >> (s - 8)) & 1;
}

bool VirtualPipeGraph::operator==(const VirtualPipeGraph& o) const
{
    for (unsigned i = 0; i < 8; ++i)
        if (m_rows[i] != o.m_rows[i])
            return false;
    return true;
}

// Kahn's algorithm: repeatedly take a port without incoming edges and remove
// its outgoing edges; acyclic when every row ends empty.
bool VirtualPipeGraph::isAcyclic() const
{
    // The algorithm consumes edges, so it works on a copy and leaves the graph itself intact.
    unsigned char rows[8];
    unsigned ready = 0, done = 0;
    for (unsigned i = 0; i < 8; ++i) {
        rows[i] = m_rows[i];
        if (rows[i] == 0)
            ready |= 1u << i;
    }
    while (ready) {
        // Takes the lowest ready port. The loop ends because ready is not 0 here.
        unsigned port = 0;
        while (!((ready >> port) & 1))
            ++port;
        ready &= ~(1u << port);
        done |= 1u << port;
        for (unsigned d = 0; d < 8; ++d) {
            if (rows[d] & (1u << port)) {
                rows[d] &= static_cast<unsigned char>(~(1u << port));
                // A port becomes ready only when its last incoming edge has gone; with sources 8
                // and 9 both feeding 10, port 10 waits until both have been taken.
                if (rows[d] == 0 && !((done >> d) & 1))
                    ready |= 1u << d;
            }
        }
    }
    // Edges left over belong to a cycle or hang behind one. With 8 -> 9 and 9 -> 8 the rows start
    // as 2 and 1, no port is ever ready, and the result is false.
    for (unsigned i = 0; i < 8; ++i)
        if (rows[i])
            return false;
    return true;
}

// Construction --------------------------------------------------------------

MidiPipelineBuilder::MidiPipelineBuilder() : m_pipes(nullptr), m_usedPipeCount(0) {}

MidiPipelineBuilder::MidiPipelineBuilder(MidiPipes* pipes) : m_pipes(pipes), m_usedPipeCount(0)
{
    // The count and the graph are derived from the store's present content, so records changed
    // behind the builder's back leave both out of date.
    if (m_pipes) {
        m_usedPipeCount = m_pipes->calcUsedCount();
        calcVPG();
    }
}

bool MidiPipelineBuilder::load(MidiPipelineBuilder& builder, MidiPipes* pipes)
{
    // On failure the builder is also detached from any store it had, so a caller that ignores the
    // result does not go on editing the old one.
    if (!pipes || pipes->getCount() == 0) {
        builder = MidiPipelineBuilder();
        return false;
    }
    builder = MidiPipelineBuilder(pipes);
    return true;
}

bool MidiPipelineBuilder::initializeNew(MidiPipelineBuilder& builder, MidiPipes* pipes)
{
    if (!pipes || pipes->getCount() == 0) {
        builder = MidiPipelineBuilder();
        return false;
    }
    pipes->beginChanges();
    pipes->clear();
    pipes->set(0, pipe_t{});
    // Built only after the clear, because the constructor counts used pipes and reads the graph
    // from the store.
    builder = MidiPipelineBuilder(pipes);
    unsigned int* changed = pipes->getChangeTracker();
    // Zeroed after the clear and before endChanges, so that what the tracker gathered during the
    // reset does not remain in it.
    for (unsigned i = 0; i < MIDI_PIPES_MAX / 32; ++i)
        changed[i] = 0;
    pipes->endChanges();
    return true;
}

unsigned char MidiPipelineBuilder::getFreePipe() const
{
    // Starts at 1 because slot 0 must stay empty and 0 is the answer for a full store. The lowest
    // free slot wins.
    for (unsigned i = 1; i < getPipeCount(); ++i)
        if (m_pipes->at(static_cast<unsigned char>(i)).isEmpty())
            return static_cast<unsigned char>(i);
    return 0;
}

unsigned char MidiPipelineBuilder::getEventSourcePort(const pipe_t& pipe)
{
    return static_cast<unsigned char>(chainOf(pipe));
}

// Chain helpers ---------------------------------------------------------------

unsigned char MidiPipelineBuilder::lastInChain(unsigned head) const
{
    // Stays 0 for an empty chain, which callers take as a sign to set the head instead of a link.
    unsigned char last = 0;
    m_pipes->forEachChainElement(head, [&](unsigned char i) { last = i; });
    return last;
}

unsigned char MidiPipelineBuilder::chainPredecessor(unsigned head, unsigned char index) const
{
    // The result is 0 both when the pipe is the head's first element and when the chain does not
    // hold it, so callers that must tell these apart compare the head first. The walk has no early
    // exit here, hence the flag that keeps the first match.
    unsigned char prev = 0;
    bool found = false;
    m_pipes->forEachChainElement(head, [&](unsigned char i) {
        if (!found && i != index && m_pipes->at(i).data[2] == index) {
            prev = i;
            found = true;
        }
    });
    return prev;
}

unsigned char MidiPipelineBuilder::findOutput(unsigned char index) const
{
    const unsigned count = getPipeCount();
    // The starting pipe itself may be the Output. The step limit ends the walk when the next links
    // form a loop; then, as for a pipeline without an Output, the result is 0.
    for (unsigned steps = 0; index != 0 && index < count && steps < count; ++steps) {
        const pipe_t& p = m_pipes->at(index);
        if (p.getType() == PIPE_OUTPUT)
            return index;
        index = p.getNext();
    }
    return 0;
}

// Insertion ---------------------------------------------------------------------

// A store read from outside may still link to an empty slot (a pipeline
// ending there, or the other half of a shared tail after a removal). Such
// links are cut before a new pipe takes the slot, or the new pipe would
// join that pipeline or chain unchecked. A store the builder made has none.
void MidiPipelineBuilder::detachFreeSlot(unsigned char slot)
{
    const unsigned count = getPipeCount();
    for (unsigned i = 1; i < count; ++i) {
        const unsigned char index = static_cast<unsigned char>(i);
        const pipe_t& record = m_pipes->at(index);
        // The two link bytes first: almost no record links to a free slot.
        if ((record.getNext() != slot && record.data[2] != slot) || record.isEmpty()
            || index == slot)
            continue;
        pipe_t p = record;
        const bool next = p.getNext() == slot;
        // Byte 2 is a link only in records that carry a chain pointer. In any other record it may
        // equal the slot number by chance and must not be cleared.
        const bool chain = p.hasNextPipelinePointer() && p.data[2] == slot;
        if (!next && !chain)
            continue;
        if (next)
            p.data[PIPE_BYTE_NEXT] = 0;
        if (chain)
            p.data[2] = 0;
        m_pipes->set(index, p);
    }
}

// An Output ends its pipeline: nothing goes behind it, and it goes only
// behind a pipe that nothing follows. Else the store fails verification.
bool MidiPipelineBuilder::canFollow(unsigned char position, const pipe_t& modifier) const
{
    if (!m_pipes || position == 0 || position >= getPipeCount())
        return false;
    // The second condition keeps an Output from being spliced into the middle: in 4 -> 9 it may go
    // behind 9, if that is no Output, but not behind 4.
    const pipe_t& left = m_pipes->at(position);
    return left.getType() != PIPE_OUTPUT
           && (modifier.getType() != PIPE_OUTPUT || left.getNext() == 0);
}

// Event sources join a chain and modifiers join a pipeline; the normalized role picks the branch.
// Returns the new slot, or 0 when nothing was inserted.
unsigned char MidiPipelineBuilder::insertNewPipe(unsigned char position, const pipe_t& pipe)
{
    if (!m_pipes || position >= getPipeCount() || m_usedPipeCount >= getPipeCount())
        return 0;
    const pipe_t normalizedPipe = normalizeRole(pipe, position == 0);

    if (normalizedPipe.isEventSource()) {
        const unsigned char left = position;
        // The new source is linked into the left pipe's own chain, so an Input of port 3 placed
        // behind one of port 5 would land in the chain of port 5.
        MIDILIB_ASSERT(COMPONENT, left == 0
                                      || (m_pipes->at(left).isEventSource()
                                          && (m_pipes->at(left).getType() != PIPE_INPUT
                                              || pipeInputGetSource(m_pipes->at(left))
                                                     == pipeInputGetSource(normalizedPipe))));
        const unsigned char newPipeId = getFreePipe();
        MIDILIB_ASSERT(COMPONENT, newPipeId);
        // The order number is secured before the first write, so running out of numbers leaves the
        // store unchanged.
        unsigned char order = 0;
        if (!findFreeSortOrderSlot(order))
            return 0;
        detachFreeSlot(newPipeId);
        pipe_t p = normalizedPipe;
        p.data[1] = order;
        p.data[PIPE_BYTE_NEXT] = 0;
        if (position == 0) {
            const unsigned chain = chainOf(p);
            // The old first element becomes the new pipe's successor, so the head must be read
            // before it is overwritten.
            p.data[2] = m_pipes->getPipeline(static_cast<unsigned char>(chain));
            m_pipes->setPipeline(static_cast<unsigned char>(chain), newPipeId, true);
        } else {
            pipe_t l = m_pipes->at(left);
            p.data[2] = l.data[2];
            l.data[2] = newPipeId;
            m_pipes->set(left, l);
        }
        // A new source has no body yet and adds no edge to the graph; the edge appears when an
        // Output is later put behind it.
        setPipe(newPipeId, p);
        ++m_usedPipeCount;
        return newPipeId;
    }

    // A modifier goes behind a pipe; slot 0 is never part of a pipeline.
    if (!canFollow(position, normalizedPipe))
        return 0;
    const unsigned char newPipeId = getFreePipe();
    MIDILIB_ASSERT(COMPONENT, newPipeId);
    // Must run before the left record is copied below, or writing that copy back could restore a
    // link that was just cut.
    detachFreeSlot(newPipeId);
    pipe_t p = normalizedPipe;
    pipe_t l = m_pipes->at(position);
    // Splices into the pipeline: with 4 -> 9 and new slot 6, pipe 6 takes the link to 9 and pipe 4
    // then points to 6.
    p.data[PIPE_BYTE_NEXT] = l.data[PIPE_BYTE_NEXT];
    l.data[PIPE_BYTE_NEXT] = newPipeId;
    ++m_usedPipeCount;
    // The left pipe must be stored before setPipe runs: for an Output, setPipe finds the feeding
    // Inputs by walking the pipelines to this slot, and an unlinked slot would seem to have none.
    m_pipes->set(position, l);
    // The slot may have served another pipe, whose running state must not carry over to the new
    // one.
    if (PipeWorkingMemory* memory = m_pipes->getPipeWorkingMemory(newPipeId))
        memory->reset();
    // A time-based pipe lies on two lists, its pipeline and the shared chain. It goes to the end
    // of that chain, so its own link is 0.
    if (p.isTimeBased()) {
        p.data[2] = 0;
        const unsigned char last = lastInChain(MIDI_PIPE_OTHER_HEAD);
        if (last == 0) {
            m_pipes->setPipeline(MIDI_PIPE_OTHER_HEAD, newPipeId, true);
        } else {
            pipe_t tail = m_pipes->at(last);
            tail.data[2] = newPipeId;
            m_pipes->set(last, tail);
        }
    }
    setPipe(newPipeId, p);
    return newPipeId;
}

unsigned char MidiPipelineBuilder::addInput(unsigned char port)
{
    if (!m_pipes || port > 15)
        return 0;
    // Behind the chain's last Input of this port. A chain read from outside
    // may also hold other sources or time-based pipes, behind which an Input
    // cannot go.
    unsigned char last = 0;
    m_pipes->forEachChainElement(port, [&](unsigned char i) {
        const pipe_t& p = m_pipes->at(i);
        if (p.getType() == PIPE_INPUT && pipeInputGetSource(p) == port)
            last = i;
    });
    // If the port has no Input yet, last is 0 and the new one goes to the front of the chain.
    return insertNewPipe(last, MidiPipeFactory::createInput(port));
}

unsigned char MidiPipelineBuilder::addInput(unsigned char position, unsigned char port)
{
    return insertNewPipe(position, MidiPipeFactory::createInput(port));
}

unsigned char MidiPipelineBuilder::addLFO()
{
    // Position 0 makes this an event source at the front of the shared chain, so sources added
    // this way stand newest first.
    return insertNewPipe(0, MidiPipeFactory::createLFO());
}

unsigned char MidiPipelineBuilder::addCCBank()
{
    return insertNewPipe(0, MidiPipeFactory::createCCBank(false));
}

unsigned char MidiPipelineBuilder::addCCNRPN()
{
    return insertNewPipe(0, MidiPipeFactory::createCCNRPN(true, false));
}

// Removal -----------------------------------------------------------------------

// Takes a chain element out of its chain: the head or the element before it
// takes its next-pipeline link. A store the builder made holds the element
// in one chain (its port's, or 16); one read from outside may also hold it
// in others (verify lets a port chain hold any event source or time-based
// pipe), and no head or link may be left naming the emptied slot.
void MidiPipelineBuilder::unlinkFromChains(unsigned char index, unsigned char next)
{
    for (unsigned head = 0; head < MIDI_PIPE_HEADS; ++head) {
        // The head is compared first because its first element has no predecessor. With 3 -> 7 ->
        // 9, taking out 7 links 3 to 9; taking out 3 makes 7 the first. Heads that do not hold the
        // pipe match neither test.
        if (m_pipes->getPipeline(static_cast<unsigned char>(head)) == index) {
            m_pipes->setPipeline(static_cast<unsigned char>(head), next, true);
        } else if (const unsigned char prev = chainPredecessor(head, index)) {
            pipe_t p = m_pipes->at(prev);
            p.data[2] = next;
            setPipe(prev, p);
        }
    }
}

// For an event source the left argument is ignored and its pipeline body goes with it. Any other
// pipe is removed alone, and only if left links directly to it; otherwise the result is false and
// nothing changes.
bool MidiPipelineBuilder::removePipe(unsigned char left, unsigned char index)
{
    if (!m_pipes || index == 0 || index >= getPipeCount())
        return false;
    // Held by value because the type and next link are still needed around the point where the
    // slot is emptied.
    const pipe_t removed = m_pipes->at(index);
    // A link read from outside may name an empty slot: nothing to remove,
    // and the used count must not drop.
    if (removed.isEmpty())
        return false;
    if (removed.isEventSource()) {
        removeEventSourcePipe(index);
        return true;
    }
    if (left >= getPipeCount() || m_pipes->at(left).getNext() != index)
        return false;
    MIDILIB_ASSERT(COMPONENT, m_usedPipeCount > 0);
    if (removed.isTimeBased())
        unlinkFromChains(index, removed.data[2]);
    // Read only after the unlinking, which may have rewritten the left pipe's chain link when both
    // are time-based. An earlier copy would put the link to the removed pipe back.
    pipe_t l = m_pipes->at(left);
    l.data[PIPE_BYTE_NEXT] = removed.data[PIPE_BYTE_NEXT];
    m_pipes->set(left, l);
    setPipe(index, pipe_t{});
    // Another pipeline may still produce the same edge, so the graph is rebuilt from the store
    // instead of clearing one bit.
    if (removed.getType() == PIPE_OUTPUT)
        calcVPG();
    --m_usedPipeCount;
    return true;
}

void MidiPipelineBuilder::removeEventSourcePipe(unsigned char index)
{
    if (!m_pipes || index == 0 || index >= getPipeCount() || !m_pipes->at(index).isEventSource())
        return;
    // The body ends at an event source too: a link read from outside may
    // run into another pipeline (or back to this one), which stays.
    for (unsigned steps = 0; steps < getPipeCount(); ++steps) {
        // Read anew on each pass, since removePipe has moved the link on to the following pipe.
        // For 2 -> 5 -> 8 this removes 5, then 8, and leaves 2 for the code below.
        const unsigned char next = m_pipes->at(index).getNext();
        if (next == 0 || next >= getPipeCount() || m_pipes->at(next).isEventSource()
            || !removePipe(index, next))
            break;
    }
    // The source's chain link is taken only now: removing time-based pipes of the body may have
    // changed it.
    unlinkFromChains(index, m_pipes->at(index).data[2]);
    setPipe(index, pipe_t{});
    MIDILIB_ASSERT(COMPONENT, m_usedPipeCount > 0);
    --m_usedPipeCount;
}

// Replacing -----------------------------------------------------------------------

void MidiPipelineBuilder::setPipe(unsigned char index, const pipe_t& pipe)
{
    if (!m_pipes || index >= getPipeCount())
        return;
    // The broken flag, and for a moved Input also the links, are settled on this copy, so the
    // stored record can differ from the one passed in.
    pipe_t copy = pipe;
    const pipe_t stored = m_pipes->at(index);
    bool inputMoved = false;
    if (copy.getType() == PIPE_OUTPUT) {
        VirtualPipeGraph graph;
        unsigned short sources = 0;
        // Passing the slot as the one to skip gives a graph without the edges that run through
        // this Output, plus the ports feeding it. Only the new destination is then tested: if port
        // 8 feeds this Output and another pipeline runs 9 -> 8, destination 9 closes a cycle and
        // the Output is marked broken.
        buildVPG(graph, index, sources);
        // Pipelines read from outside may share their tail, also with a
        // chain member that is no Input: every Input whose pipeline ends
        // here feeds the destination.
        if (sources != 0) {
            for (unsigned char port = 0; port < 16; ++port)
                if ((sources >> port) & 1)
                    graph.connect(port, pipeOutputGetDestination(copy));
            adoptIfAcyclic(graph, m_vpg, copy);
        }
        // This relies on the store's unbroken pipes having formed no cycle when it was loaded,
        // because calcVPG takes over what it finds without a test.
        MIDILIB_ASSERT(COMPONENT, m_vpg.isAcyclic());
    } else if (copy.getType() == PIPE_INPUT) {
        const unsigned char port = pipeInputGetSource(copy);
        // With the port unchanged the Input stays in its chain, and neither its broken flag nor
        // the graph is touched here.
        if (port != pipeInputGetSource(stored)) {
            inputMoved = stored.getType() == PIPE_INPUT;
            handleInputSourceChange(copy, getLeftPipe(index, 255), index, 0, port);
            VirtualPipeGraph graph = m_vpg;
            // The move has put the stored body link into the copy, so this search follows the
            // pipeline the Input keeps. A broken Output contributes no edge.
            const unsigned char out = findOutput(copy.getNext());
            if (out != 0 && !m_pipes->at(out).isBroken())
                graph.connect(port, pipeOutputGetDestination(m_pipes->at(out)));
            adoptIfAcyclic(graph, m_vpg, copy);
        }
        MIDILIB_ASSERT(COMPONENT, m_vpg.isAcyclic());
    } else {
        // Only Inputs and Outputs stand for graph edges, so no other type can hold the flag.
        setBroken(copy, false);
    }
    m_pipes->set(index, copy);
    // The broken flag above is decided on the graph as it was; a moved Input
    // no longer feeds its old port's edge, so the graph is rebuilt. It stays
    // acyclic: it holds only edges of the graph that was just checked.
    if (inputMoved)
        calcVPG();
}

// Moves the Input at `index` to the front of chain `port` (or behind `left`
// when that is an Input of `port`), keeping its pipeline body.
void MidiPipelineBuilder::handleInputSourceChange(pipe_t& pipe, unsigned char left,
                                                  unsigned char index, unsigned char,
                                                  unsigned char port)
{
    pipe_t stored = m_pipes->at(index);
    if (stored.getType() != PIPE_INPUT)
        return;
    // The body is cut off first because removing an event source also removes every pipe behind
    // it. The link is kept here and restored below.
    const unsigned char body = stored.data[PIPE_BYTE_NEXT];
    stored.data[PIPE_BYTE_NEXT] = 0;
    m_pipes->set(index, stored);
    removePipe(left, index);
    // The removal counted the slot as freed, but the same slot is filled again at once.
    ++m_usedPipeCount;

    pipe_t moved = pipe;
    moved.data[PIPE_BYTE_FLAGS] =
        static_cast<unsigned char>((pipe.data[PIPE_BYTE_FLAGS] & ~PIPE_TYPE_MASK) | PIPE_INPUT);
    moved.data[PIPE_BYTE_NEXT] = body;
    // Looked up after the removal, so its chain link no longer names the moved pipe; copying an
    // older value would link the Input to itself.
    const pipe_t& l = m_pipes->at(left);
    if (left != 0 && l.getType() == PIPE_INPUT && pipeInputGetSource(l) == port) {
        pipe_t behind = l;
        moved.data[2] = behind.data[2];
        behind.data[2] = index;
        m_pipes->set(left, behind);
    } else {
        // Moving from port 2 to port 5, the Input takes the first element of chain 5 as its
        // successor and becomes that chain's new head.
        moved.data[2] = m_pipes->getPipeline(port);
        m_pipes->setPipeline(port, index, true);
    }
    pipeInputSetSource(moved, port);
    // The caller gets the new links back, because setPipe still has to settle the broken flag and
    // store the record again.
    pipe = moved;
    m_pipes->set(index, moved);
}

void MidiPipelineBuilder::setInputSource(unsigned char, unsigned char index, unsigned char port,
                                         IMidiEventTransport* transport, PipeWorkingMemory* memory)
{
    if (!m_pipes || index >= getPipeCount())
        return;
    // The change is applied to a copy so that the store still shows the old port; setPipe detects
    // a move by comparing the two.
    pipe_t copy = m_pipes->at(index);
    processing_context_t ctx = {m_pipes, nullptr, nullptr, transport, memory, &copy, index};
    m_pipes->setPipeParam(ctx, static_cast<ParamIndex>(1), port);
    setPipe(index, copy);
}

// Parameters ----------------------------------------------------------------------

void MidiPipelineBuilder::setPipeParam(processing_context_t& ctx, ParamIndex param,
                                       unsigned int value)
{
    // This overload hands the caller's context straight to the store and does not bring m_vpg up
    // to date.
    if (m_pipes)
        m_pipes->setPipeParam(ctx, param, value);
}

void MidiPipelineBuilder::setPipeParam(unsigned char index, ParamIndex param, unsigned int value,
                                       IMidiEventTransport* transport, PipeWorkingMemory* memory)
{
    if (!m_pipes || index >= getPipeCount())
        return;
    const unsigned type = m_pipes->at(index).getType();
    // These two types determine chains and graph edges, so their changes take the route through
    // setPipe. For other types the store can apply the change directly.
    if (type == PIPE_INPUT || type == PIPE_OUTPUT) {
        pipe_t copy = m_pipes->at(index);
        processing_context_t ctx = {m_pipes, nullptr, nullptr, transport, memory, &copy, index};
        m_pipes->setPipeParam(ctx, param, value);
        setPipe(index, copy);
    } else {
        m_pipes->setPipeParam(index, param, value, transport, memory);
    }
}

unsigned int MidiPipelineBuilder::getPipeParam(unsigned char index, ParamIndex param,
                                               PipeWorkingMemory* memory,
                                               IMidiResourceManager* resources) const
{
    if (!m_pipes || index >= getPipeCount())
        return 0;
    return getPipeParam(index, m_pipes->at(index), param, memory, resources, m_pipes);
}

unsigned int MidiPipelineBuilder::getPipeParam(unsigned char index, const pipe_t& pipe,
                                               ParamIndex param, PipeWorkingMemory* memory,
                                               IMidiResourceManager* resources, MidiPipes* pipes)
{
    // The context needs a record it may modify, while the caller's is const. The record also need
    // not be the one stored at the index.
    pipe_t copy = pipe;
    const processing_context_t ctx = {pipes, resources, nullptr, nullptr, memory, &copy, index};
    return getPipeParamByImpl(ctx, param);
}

// Structure queries ------------------------------------------------------------------

unsigned char MidiPipelineBuilder::getLeftPipe(unsigned char index, unsigned char port) const
{
    if (!m_pipes || index >= getPipeCount())
        return 0;
    const pipe_t& p = m_pipes->at(index);
    if (p.isEventSource()) {
        // Port 255 selects the source's own chain; another value searches that head. A result of 0
        // means the pipe is first or is not in that chain.
        const unsigned chain = port == 255 ? chainOf(p) : port;
        if (chain >= MIDI_PIPE_HEADS
            || m_pipes->getPipeline(static_cast<unsigned char>(chain)) == index)
            return 0;
        return chainPredecessor(chain, index);
    }
    // Pipelines may share a tail, so a pipe can have several left neighbours; the one in the
    // lowest slot is returned.
    for (unsigned i = 0; i < getPipeCount(); ++i)
        if (m_pipes->at(static_cast<unsigned char>(i)).getNext() == index)
            return static_cast<unsigned char>(i);
    return 0;
}

bool MidiPipelineBuilder::findFreeSortOrderSlot(unsigned char& order) const
{
    std::bitset<256> used;
    if (m_pipes)
        for (unsigned head = 0; head < MIDI_PIPE_HEADS; ++head)
            m_pipes->forEachChainElement(head, [&](unsigned char i) {
                // Time-based pipes lie on the chains too, but byte 1 is read as an order number
                // only for event sources.
                if (m_pipes->at(i).isEventSource())
                    used.set(m_pipes->at(i).data[1]);
            });
    // Picks the lowest gap: with 0, 1 and 3 in use the answer is 2. When all 256 are taken it
    // fails, and insertNewPipe then adds no source.
    for (unsigned o = 0; o < 256; ++o)
        if (!used.test(o)) {
            order = static_cast<unsigned char>(o);
            return true;
        }
    return false;
}

void MidiPipelineBuilder::calcVPG()
{
    VirtualPipeGraph graph;
    calcVPG(graph, 0);
    m_vpg = graph;
}

unsigned char MidiPipelineBuilder::calcVPG(VirtualPipeGraph& graph, unsigned char skip) const
{
    unsigned short sources = 0;
    return buildVPG(graph, skip, sources);
}

// Walks each pipeline on the sixteen port chains down to its Output and adds the edge from source
// port to destination. A skip of 0 leaves none out. Returns the first pipe of the last pipeline
// found to reach the skipped slot, or 0.
unsigned char MidiPipelineBuilder::buildVPG(VirtualPipeGraph& graph, unsigned char skip,
                                            unsigned short& sourcesAtSkip) const
{
    graph.clear();
    sourcesAtSkip = 0;
    unsigned char result = 0;
    if (!m_pipes)
        return 0;
    const unsigned count = getPipeCount();
    for (unsigned head = 0; head < 16; ++head)
        m_pipes->forEachChainElement(head, [&](unsigned char first) {
            const pipe_t& input = m_pipes->at(first);
            unsigned index = input.getNext();
            for (unsigned steps = 0; index < count && steps < count; ++steps) {
                // Tested before the record is looked at, because insertNewPipe calls in while the
                // slot is still empty. Leaving the lambda ends only this pipeline, so others
                // sharing the slot are collected too: Inputs of ports 8 and 10 give 0x0500.
                if (index == skip && skip != 0) {
                    result = first;
                    if (input.getType() == PIPE_INPUT)
                        sourcesAtSkip |=
                            static_cast<unsigned short>(1u << pipeInputGetSource(input));
                    return;
                }
                const pipe_t& p = m_pipes->at(static_cast<unsigned char>(index));
                // A next link of 0 leads to the empty slot 0, so the empty test also ends a
                // pipeline that has no Output.
                if (p.getType() == PIPE_OUTPUT || p.isEmpty()) {
                    if (p.getType() == PIPE_OUTPUT && input.getType() == PIPE_INPUT
                        && !input.isBroken() && !p.isBroken()) {
                        graph.connect(pipeInputGetSource(input), pipeOutputGetDestination(p));
                    }
                    return;
                }
                index = p.getNext();
            }
        });
    return result;
}

void MidiPipelineBuilder::addPipeToVPG(VirtualPipeGraph& graph, unsigned char port,
                                       unsigned char index) const
{
    const unsigned char out = findOutput(index);
    if (out != 0 && !m_pipes->at(out).isBroken())
        graph.connect(port, pipeOutputGetDestination(m_pipes->at(out)));
}

// Port choice -----------------------------------------------------------------------

void MidiPipelineBuilder::getPossibleInputs(bool* ports, unsigned char index) const
{
    // The array needs 16 entries. Physical inputs cannot close a cycle and are allowed whatever
    // the pipeline's destination.
    for (unsigned i = 0; i < 16; ++i)
        ports[i] = i < 8;
    const unsigned char out = (m_pipes && index != 0) ? findOutput(index) : 0;
    // Without an Output the pipeline adds no edge yet, so every port is possible.
    if (out == 0) {
        for (unsigned i = 8; i < 16; ++i)
            ports[i] = true;
        return;
    }
    const unsigned char destination = pipeOutputGetDestination(m_pipes->at(out));
    for (unsigned char v = 8; v < 16; ++v) {
        // Each candidate gets a fresh copy, or the trial edges of earlier ports would add up. With
        // destination 10, port 10 itself is refused, and so is any port that 10 already leads to.
        VirtualPipeGraph graph = m_vpg;
        graph.connect(v, destination);
        ports[v] = graph.isAcyclic();
    }
}

void MidiPipelineBuilder::getPossibleOutputs(bool* ports, unsigned char index) const
{
    unsigned char source = 0;
    bool found = false;
    if (m_pipes) {
        unsigned char i = index;
        for (unsigned steps = 0; i != 0 && i < getPipeCount() && steps < getPipeCount(); ++steps) {
            // Climbs to the source that starts the pipeline. Only an Input restricts the choice;
            // for other sources, or when none is found, 16 is passed on as no port and all outputs
            // stay allowed.
            if (m_pipes->at(i).isEventSource()) {
                found = m_pipes->at(i).getType() == PIPE_INPUT;
                source = pipeInputGetSource(m_pipes->at(i));
                break;
            }
            i = getLeftPipe(i, 255);
        }
    }
    getPossibleOutputsForInputPort(ports, found ? source : 16);
}

void MidiPipelineBuilder::getPossibleOutputsForInputPort(bool* ports, unsigned char port) const
{
    for (unsigned i = 0; i < 16; ++i)
        ports[i] = true;
    if (port >= 16)
        return;
    for (unsigned char v = 8; v < 16; ++v) {
        if (v == port) {
            ports[v] = false;
            continue;
        }
        // If 9 -> 8 exists, output 9 is refused for input 8. For a physical input port connect
        // adds nothing, so the trial leaves the graph as it is.
        VirtualPipeGraph graph = m_vpg;
        graph.connect(port, v);
        ports[v] = graph.isAcyclic();
    }
}

// Constructor ------------------------------------------------------------------------

using Ctor = MidiPipelineBuilder::Constructor;
using F = MidiPipeFactory;

// Each call returns a new Constructor standing on the inserted pipe, so chained calls build the
// pipeline in reading order. A failed insertion yields position 0, and every later call in the
// chain then inserts nothing. Two calls on the same object both insert directly behind its pipe,
// so the second ends up before the first.
Ctor Ctor::addPipe(const pipe_t& pipe) const
{
    return Constructor(m_position ? m_builder->insertNewPipe(m_position, pipe) : 0, m_builder);
}
Ctor Ctor::addOutput(unsigned char port) const { return addPipe(F::createOutput(port)); }
Ctor Ctor::addTranspose(signed char semitones) const
{
    return addPipe(F::createTranspose(semitones));
}
Ctor Ctor::addNoteRemap(signed char a, signed char b, signed char c, signed char d) const
{
    return addPipe(F::createNoteRemap(a, b, c, d));
}
Ctor Ctor::addChannelRemap(signed char a, signed char b, signed char c, signed char d) const
{
    // The casts keep the bit pattern, so -1 reaches the factory as 255.
    return addPipe(
        F::createChannelRemap(static_cast<unsigned char>(a), static_cast<unsigned char>(b),
                              static_cast<unsigned char>(c), static_cast<unsigned char>(d)));
}
Ctor Ctor::addVelocityAmp(unsigned short factor) const
{
    return addPipe(F::createVelocityAmp(factor));
}
Ctor Ctor::addFilterType(unsigned int mask) const { return addPipe(F::createFilterType(mask)); }
Ctor Ctor::addFilterChannels(unsigned short mask) const
{
    return addPipe(F::createFilterChannels(mask));
}
Ctor Ctor::addTempoDivider(unsigned short divisor) const
{
    return addPipe(F::createTempoDivider(divisor));
}
Ctor Ctor::addTempoDelay(short steps) const { return addPipe(F::createTempoDelay(steps)); }
Ctor Ctor::addHarmonizer(const signed char* intervals, unsigned long count) const
{
    return addPipe(F::createHarmonizer(intervals, count));
}
Ctor Ctor::addScaleRemap(unsigned char base, const unsigned char* map) const
{
    return addPipe(F::createScaleRemap(base, map));
}
Ctor Ctor::addRescale(int kind, unsigned char a, unsigned char b, unsigned char c, unsigned char d,
                      unsigned char* id) const
{
    return addPipe(F::createRescale(kind, a, b, c, d, id));
}
Ctor Ctor::addMicroScale(unsigned char scaleId, unsigned char depth, unsigned short channels) const
{
    return addPipe(F::createMicroScale(scaleId, depth, channels));
}
Ctor Ctor::addSustain() const { return addPipe(F::createSustain()); }
Ctor Ctor::addLimiter() const { return addPipe(F::createLimiter()); }
Ctor Ctor::addTransform() const { return addPipe(F::createTransform()); }
Ctor Ctor::addDispatcher() const { return addPipe(F::createDispatcher()); }
Ctor Ctor::addChance() const { return addPipe(F::createChance()); }
Ctor Ctor::addRandomizer() const { return addPipe(F::createRandomizer()); }
Ctor Ctor::addEqualizer() const { return addPipe(F::createEqualizer()); }
Ctor Ctor::addFilterRangeNote() const { return addPipe(F::createFilterRangeNote()); }
Ctor Ctor::addFilterRangeCC() const { return addPipe(F::createFilterRangeCC()); }
Ctor Ctor::addNoteRepeater() const { return addPipe(F::createNoteRepeater()); }
Ctor Ctor::addArpeggiator() const { return addPipe(F::createArpeggiator()); }
Ctor Ctor::addDelay() const { return addPipe(F::createDelay()); }
Ctor Ctor::addNoteLength() const { return addPipe(F::createNoteLength()); }
Ctor Ctor::addSyncShiftMs() const { return addPipe(F::createSyncShiftMs()); }
// insertNewPipe settles the role by position, and a Constructor inserts only behind an existing
// pipe, so the LFO is stored as a modifier.
Ctor Ctor::addLFO(bool modifier) const
{
    pipe_t p = F::createLFO();
    if (modifier)
        p.data[PIPE_BYTE_FLAGS] = static_cast<unsigned char>(
            (p.data[PIPE_BYTE_FLAGS] & ~PIPE_TYPE_MASK) | PIPE_LFO_MODIFIER);
    return addPipe(p);
}
Ctor Ctor::addBPM(bool modifier) const { return addPipe(F::createBPM(modifier)); }
Ctor Ctor::addCCBank() const { return addPipe(F::createCCBank(true)); }
Ctor Ctor::addCC() const { return addPipe(F::createCC(true)); }
Ctor Ctor::addCCNRPN() const { return addPipe(F::createCCNRPN(true, true)); }

} // namespace midilib
