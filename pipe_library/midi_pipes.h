#pragma once
// The pipe store of one preset over caller-owned arrays. Every reported
// change happens inside a beginChanges/endChanges bracket.

#include "pipe_library/midi_memory.h"
#include "pipe_library/midi_pipe.h"

namespace midilib {

class PipeWorkingMemory;
class IMidiEventTransport;
struct processing_context_t;

constexpr unsigned MIDI_PIPE_HEADS = 17;      // 16 input ports, then every other source
constexpr unsigned MIDI_PIPE_OTHER_HEAD = 16; // chain of non-Input sources and time-based pipes
constexpr unsigned MIDI_PIPES_MAX = 256;

class MidiPipes
{
public:
    class IListener
    {
    public:
        virtual void onPipeChange(unsigned char index, pipe_t oldPipe, pipe_t newPipe) = 0;
        virtual void onPipeParamChange(unsigned char index, ParamIndex param,
                                       unsigned int value) = 0;
        virtual void onPipelineChange(unsigned char head, unsigned char first) = 0;
        virtual void onPipeOrderChange(unsigned char index, unsigned char order) = 0;
        virtual void onClearPipes() = 0;
        virtual void onBeginChanges() = 0;
        virtual void onEndChanges() = 0;

    protected:
        ~IListener() = default;
    };

    // Walks head numbers 0-16.
    class pipeline_iterator;
    class pipe_iterator
    {
    public:
        pipe_iterator(const MidiPipes* store, unsigned char index) : m_store(store), m_index(index)
        {}
        unsigned char operator*() const { return m_index; }
        pipe_iterator& operator++();
        bool operator==(const pipe_iterator& o) const
        {
            return m_store == o.m_store && m_index == o.m_index;
        }
        bool operator!=(const pipe_iterator& o) const { return !(*this == o); }

    private:
        const MidiPipes* m_store;
        unsigned char m_index;
        unsigned short m_steps = 0;
    };

    // Walks the pipelines of one chain through their next-pipeline bytes.
    class pipeline_iterator
    {
    public:
        pipeline_iterator(const MidiPipes* store, unsigned char first);
        unsigned char operator*() const { return m_index; }
        pipeline_iterator& operator++();   // ends at an element that is no chain member
        pipeline_iterator operator++(int); // follows byte 2 without that check
        pipe_iterator begin() const { return pipe_iterator(m_store, m_index); }
        pipe_iterator end() const { return pipe_iterator(m_store, 0); }
        bool operator==(const pipeline_iterator& o) const
        {
            return m_store == o.m_store && m_index == o.m_index;
        }
        bool operator!=(const pipeline_iterator& o) const { return !(*this == o); }

    private:
        const MidiPipes* m_store;
        unsigned char m_index;
        unsigned short m_steps = 0;
    };

    class port_iterator
    {
    public:
        port_iterator(const MidiPipes* store, unsigned char head) : m_store(store), m_head(head) {}
        unsigned char operator*() const { return m_head; }
        port_iterator& operator++()
        {
            ++m_head;
            return *this;
        }
        pipeline_iterator begin() const;
        pipeline_iterator end() const { return pipeline_iterator(m_store, 0); }
        bool operator==(const port_iterator& o) const
        {
            return m_store == o.m_store && m_head == o.m_head;
        }
        bool operator!=(const port_iterator& o) const { return !(*this == o); }

    private:
        const MidiPipes* m_store;
        unsigned char m_head;
    };

    MidiPipes();
    MidiPipes(pipe_t* pipes, unsigned short count, const unsigned char* heads,
              PipeWorkingMemory* memories);
    void setPipeData(pipe_t* pipes, unsigned short count, const unsigned char* heads,
                     PipeWorkingMemory* memories);
    // Slot numbers are one byte, so both cap the count at MIDI_PIPES_MAX.
    void setMaxPipes(unsigned short count)
    {
        m_count = count > MIDI_PIPES_MAX ? MIDI_PIPES_MAX : count;
        ++m_linkGeneration;
    }
    void setPipeWorkingMemory(PipeWorkingMemory* memories) { m_memories = memories; }
    void setListener(IListener* listener) { m_listener = listener; }
    IListener* getListener() const { return m_listener; }

    pipe_t* getPipes() const { return m_pipes; }
    unsigned short getCount() const { return m_count; }
    pipe_t& at(unsigned char index) { return m_pipes[index]; }
    const pipe_t& at(unsigned char index) const { return m_pipes[index]; }
    bool isValid(unsigned char index) const { return index >= 1 && index < m_count; }
    unsigned char getPipeline(unsigned char head) const
    {
        return head < MIDI_PIPE_HEADS ? m_heads[head] : 0;
    }
    const unsigned char* getHeads() const { return m_heads; }
    PipeWorkingMemory* getPipeWorkingMemory(unsigned char index) const
    {
        return m_memories && index < m_count ? &m_memories[index] : nullptr;
    }
    // The memories' array (null when the store has none), for a caller that
    // checked its index against getCount() already.
    PipeWorkingMemory* getPipeWorkingMemories() const { return m_memories; }
    unsigned short calcUsedCount() const;
    bool isSortOrderUsed(unsigned char order) const;

    // Changes whenever a write through this store may change which pipe
    // follows which: a record's next link, its emptiness or whether it is an
    // event source, or the records themselves. Walks along the links may be
    // kept while it stays the same; a caller writing records directly (not
    // through set or setPipeParam) calls linksChanged().
    unsigned int getLinkGeneration() const { return m_linkGeneration; }
    void linksChanged() { ++m_linkGeneration; }

    unsigned int* getChangeTracker() { return m_changed; }
    void registerChange(unsigned char index) { m_changed[index / 32] |= 1u << (index % 32); }

    void beginChanges();
    void endChanges();
    bool isChanging() const { return m_changing != 0; }
    void set(unsigned char index, const pipe_t& pipe);
    void setPipeParam(processing_context_t& ctx, ParamIndex param, unsigned int value);
    void setPipeParam(unsigned char index, ParamIndex param, unsigned int value,
                      IMidiEventTransport* transport, PipeWorkingMemory* memory);
    void setPipeline(unsigned char head, unsigned char first, bool fireEvent);
    void setSortOrder(unsigned char index, unsigned char order);
    void clear();

    port_iterator begin() const { return port_iterator(this, 0); }
    port_iterator end() const { return port_iterator(this, MIDI_PIPE_HEADS); }
    port_iterator port(unsigned char head) const { return port_iterator(this, head); }
    pipe_iterator pipe(unsigned char index) const { return pipe_iterator(this, index); }
    bool isValid(const pipe_iterator& it) const { return it != pipe_iterator(this, 0); }

    // Calls f(index) for every element of chain `head` (event sources and
    // time-based pipes linked through byte 2), at most count steps.
    template <typename F> void forEachChainElement(unsigned head, F f) const
    {
        forEachChainElementFrom(getPipeline(static_cast<unsigned char>(head)), 0, f);
    }
    // The walk of forEachChainElement from its element `index`, reached
    // after `steps` elements.
    template <typename F> void forEachChainElementFrom(unsigned index, unsigned steps, F f) const
    {
        for (; index != 0 && index < m_count && steps < m_count; ++steps) {
            const pipe_t& p = m_pipes[index];
            if (!p.isEventSource() && !p.isTimeBased())
                return;
            f(static_cast<unsigned char>(index));
            index = p.data[2];
        }
    }

private:
    static bool sameLinks(const pipe_t& a, const pipe_t& b)
    {
        // The type and next bytes and the two bytes that hold some types'
        // role flag decide; equal, as after most parameter changes, they
        // settle it without classifying the records.
        if (a.data[PIPE_BYTE_FLAGS] == b.data[PIPE_BYTE_FLAGS]
            && a.data[PIPE_BYTE_NEXT] == b.data[PIPE_BYTE_NEXT] && a.data[3] == b.data[3]
            && a.data[8] == b.data[8])
            return true;
        return a.getNext() == b.getNext() && a.isEmpty() == b.isEmpty()
               && a.isEventSource() == b.isEventSource();
    }

    pipe_t* m_pipes;
    unsigned short m_count;
    unsigned char m_heads[MIDI_PIPE_HEADS];
    PipeWorkingMemory* m_memories;
    unsigned int m_changed[MIDI_PIPES_MAX / 32];
    IListener* m_listener;
    unsigned char m_changing;
    unsigned int m_linkGeneration = 0;
};

} // namespace midilib
