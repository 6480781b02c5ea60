/*
 * Pipes live in a slot array and refer to one another by unsigned char index, with 0 standing for
 * no pipe. A caller takes a cursor from at() and chains add calls on it; the cursor holds a
 * position and a pointer back to the builder, which holds the store being edited. Beside the store
 * pointer the builder keeps two values of its own, a used-slot count and a graph of virtual ports.
 * Both describe the store's contents, so they have to stay in step with every structural edit.
 */
#pragma once
// Edits the structure of a pipe store: inserts and removes pipes, keeps the
// pipeline links, chain links, heads and sort orders, and guards the virtual
// ports 8-15 against cycles.

#include "pipe_library/midi_pipe.h"
#include "pipe_library/midi_pipes.h"

namespace midilib {

// The inline getPipeCount() calls into MidiPipes and so needs its full definition from
// midi_pipes.h. The other four types appear here only as pointers or references, for which a
// declaration is enough.
class MidiPipes;
class PipeWorkingMemory;
class IMidiEventTransport;
class IMidiResourceManager;
struct processing_context_t;

// Edges between virtual ports: byte (d - 8) bit (s - 8) = edge s -> d.
class VirtualPipeGraph
{
public:
    void connect(unsigned char s, unsigned char d);
    void disconnect(unsigned char s, unsigned char d);
    bool hasEdge(unsigned char s, unsigned char d) const;
    bool isAcyclic() const;
    // Assigns a fresh graph instead of zeroing the bytes, so any member added later with an
    // initializer is reset too.
    void clear() { *this = VirtualPipeGraph(); }
    // Points into this object: the eight bytes stay readable only while the graph lives, and they
    // change with later edits to it.
    const unsigned char* rows() const { return m_rows; }
    bool operator==(const VirtualPipeGraph& o) const;

private:
    // Eight rows of eight bits hold every pair of the ports 8-15. Edge 9 -> 12 is bit 1 (value
    // 0x02) of byte 4, and edge 12 -> 9 is bit 4 (value 0x10) of byte 1, so direction matters. The
    // initializer makes a new graph start without edges.
    unsigned char m_rows[8] = {};
};

// Edit through this class rather than through the pointer from getPipes(): the store's own methods
// know nothing of the builder, so a direct change there leaves m_usedPipeCount and m_vpg
// describing the earlier contents.
class MidiPipelineBuilder
{
public:
    // Builds pipelines in code: each add inserts behind the position and
    // returns a Constructor at the new pipe (position 0 when it failed).
    class Constructor
    {
    public:
        // Stores the position unchecked and borrows the builder, which must outlive this cursor
        // and its copies.
        Constructor(unsigned char position, MidiPipelineBuilder* builder)
            : m_position(position), m_builder(builder)
        {}
        // A chain raises no error of its own, so compare this with 0 after adding to find out
        // whether the last pipe went in.
        unsigned char position() const { return m_position; }

        // Const like the other adds: this cursor stays where it is and only the returned one
        // stands at the new pipe. Chain on the result to append in order. Calling twice on one
        // cursor at position 5, first with A and then with B, puts both directly behind 5 and
        // gives 5, B, A.
        Constructor addPipe(const pipe_t& pipe) const;
        Constructor addOutput(unsigned char port) const;
        Constructor addTranspose(signed char semitones) const;
        Constructor addNoteRemap(signed char inLow, signed char inHigh, signed char outLow,
                                 signed char outHigh) const;
        Constructor addChannelRemap(signed char inLow, signed char inHigh, signed char outLow,
                                    signed char outHigh) const;
        Constructor addVelocityAmp(unsigned short factor) const;
        Constructor addFilterType(unsigned int mask) const;
        Constructor addFilterChannels(unsigned short mask) const;
        Constructor addTempoDivider(unsigned short divisor) const;
        Constructor addTempoDelay(short steps) const;
        Constructor addHarmonizer(const signed char* intervals, unsigned long count) const;
        Constructor addScaleRemap(unsigned char base, const unsigned char* map) const;
        Constructor addRescale(int kind, unsigned char inLow, unsigned char inHigh,
                               unsigned char outLow, unsigned char outHigh,
                               unsigned char* id) const;
        Constructor addMicroScale(unsigned char scaleId, unsigned char depth,
                                  unsigned short channels) const;
        Constructor addSustain() const;
        Constructor addLimiter() const;
        Constructor addTransform() const;
        Constructor addDispatcher() const;
        Constructor addChance() const;
        Constructor addRandomizer() const;
        Constructor addEqualizer() const;
        Constructor addFilterRangeNote() const;
        Constructor addFilterRangeCC() const;
        Constructor addNoteRepeater() const;
        Constructor addArpeggiator() const;
        Constructor addDelay() const;
        Constructor addNoteLength() const;
        Constructor addSyncShiftMs() const;
        Constructor addLFO(bool modifier) const;
        Constructor addBPM(bool modifier) const;
        Constructor addCCBank() const;
        Constructor addCC() const;
        Constructor addCCNRPN() const;

    private:
        unsigned char m_position;
        MidiPipelineBuilder* m_builder;
    };

    MidiPipelineBuilder();
    explicit MidiPipelineBuilder(MidiPipes* pipes);
    static bool load(MidiPipelineBuilder& builder, MidiPipes* pipes);
    static bool initializeNew(MidiPipelineBuilder& builder, MidiPipes* pipes);

    MidiPipes* getPipes() const { return m_pipes; }
    // Inline: the slot scans below test it at every step.
    unsigned short getPipeCount() const { return m_pipes ? m_pipes->getCount() : 0; }
    unsigned short getUsedPipeCount() const { return m_usedPipeCount; }
    unsigned short getUnusedPipeCount() const
    {
        // The operands are promoted to int and the result is cut back to 16 bits: 200 slots with
        // 12 used give 188. The used count must not exceed the slot count, or the negative
        // difference would wrap to a large number.
        return static_cast<unsigned short>(getPipeCount() - m_usedPipeCount);
    }
    unsigned char getFreePipe() const;
    void optimize() {}
    // Returns the member itself, not a snapshot. Copy it before an edit if the old and new graphs
    // have to be compared.
    const VirtualPipeGraph& getVPG() const { return m_vpg; }
    static unsigned char getEventSourcePort(const pipe_t& pipe);

    // 0 when no entry is free or the record cannot go behind `position`.
    unsigned char insertNewPipe(unsigned char position, const pipe_t& pipe);
    // Whether a modifier can be inserted behind the pipe at `position`.
    bool canFollow(unsigned char position, const pipe_t& modifier) const;
    unsigned char addPipe(unsigned char position, const pipe_t& pipe)
    {
        return insertNewPipe(position, pipe);
    }
    unsigned char addInput(unsigned char port);
    unsigned char addInput(unsigned char position, unsigned char port);
    unsigned char addLFO();
    unsigned char addCCBank();
    unsigned char addCCNRPN();
    Constructor at(unsigned char position) { return Constructor(position, this); }

    bool removePipe(unsigned char left, unsigned char index);
    void removeEventSourcePipe(unsigned char index);

    void setPipe(unsigned char index, const pipe_t& pipe);
    void setInputSource(unsigned char unused, unsigned char index, unsigned char port,
                        IMidiEventTransport* transport, PipeWorkingMemory* memory);

    void setPipeParam(processing_context_t& ctx, ParamIndex param, unsigned int value);
    void setPipeParam(unsigned char index, ParamIndex param, unsigned int value,
                      IMidiEventTransport* transport, PipeWorkingMemory* memory);
    unsigned int getPipeParam(unsigned char index, ParamIndex param, PipeWorkingMemory* memory,
                              IMidiResourceManager* resources) const;
    static unsigned int getPipeParam(unsigned char index, const pipe_t& pipe, ParamIndex param,
                                     PipeWorkingMemory* memory, IMidiResourceManager* resources,
                                     MidiPipes* pipes);

    unsigned char getLeftPipe(unsigned char index, unsigned char port) const;
    bool findFreeSortOrderSlot(unsigned char& order) const;
    void calcVPG();
    // Writes to the caller's graph and, being const, cannot assign m_vpg itself. A trial graph can
    // therefore be built and tested with isAcyclic() while the stored one stays as it was.
    unsigned char calcVPG(VirtualPipeGraph& graph, unsigned char skip) const;
    void addPipeToVPG(VirtualPipeGraph& graph, unsigned char port, unsigned char index) const;

    void getPossibleInputs(bool* ports, unsigned char index) const;
    void getPossibleOutputs(bool* ports, unsigned char index) const;
    void getPossibleOutputsForInputPort(bool* ports, unsigned char port) const;

private:
    void handleInputSourceChange(pipe_t& pipe, unsigned char left, unsigned char index,
                                 unsigned char unused, unsigned char port);
    // calcVPG(graph, skip), also collecting the sources of every Input whose
    // pipeline ends at `skip`.
    unsigned char buildVPG(VirtualPipeGraph& graph, unsigned char skip,
                           unsigned short& sourcesAtSkip) const;
    void unlinkFromChains(unsigned char index, unsigned char next);
    // Cuts the links of other pipes into the empty slot a new pipe takes.
    void detachFreeSlot(unsigned char slot);
    // The first Output behind `index` along byte 11, 0 when none.
    unsigned char findOutput(unsigned char index) const;
    unsigned char lastInChain(unsigned head) const;
    unsigned char chainPredecessor(unsigned head, unsigned char index) const;

    // Borrowed: the class declares no destructor, so the store is not freed with the builder and
    // has to outlive its use here. May be null, in which case getPipeCount() reports 0.
    MidiPipes* m_pipes;
    unsigned short m_usedPipeCount;
    VirtualPipeGraph m_vpg;
};

} // namespace midilib
