#pragma once
// The mapping table of one preset: 8-byte entries over caller-owned arrays,
// linked into 128 lists, one per CC or note number.

#include "pipe_library/midi_event.h"
#include "pipe_library/midi_pipe.h"

#include <cstdint>
#include <vector>

namespace midilib {

class MidiPipes;
class MidiPipelineBuilder;
class IMidiResourceManager;
class IMidiEventTransport;
class IMidiProcessor;

enum ParamTriggerSource : unsigned char {
    PARAM_TRIGGER_CC = 0,
    PARAM_TRIGGER_NOTE_ON = 1,
    PARAM_TRIGGER_NOTE_ON_OFF = 2,
    PARAM_TRIGGER_NEVER = 3
};

enum ParamMode : unsigned char {
    PARAM_MODE_SCALE = 0,
    PARAM_MODE_TOGGLE = 1,
    PARAM_MODE_LIMIT = 2,
    PARAM_MODE_INSIDE_RANGE = 3
};

constexpr unsigned MIDI_MAPPING_LISTS = 128;
constexpr unsigned MIDI_MAX_PARAM_INDEX = 68;

// One mapping; byte 0 is the least significant byte of its 64-bit form.
struct ParamMapping
{
    unsigned char data[8];

    static ParamMapping fromU64(std::uint64_t v)
    {
        ParamMapping m;
        for (unsigned i = 0; i < 8; ++i, v >>= 8)
            m.data[i] = static_cast<unsigned char>(v);
        return m;
    }
    std::uint64_t toU64() const
    {
        std::uint64_t v = 0;
        for (unsigned i = 8; i-- > 0;)
            v = (v << 8) | data[i];
        return v;
    }

    unsigned char getChannel() const { return data[0] & 0x0F; }
    unsigned char getPort() const { return data[0] >> 4; }
    unsigned char getPipe() const { return data[1]; }
    unsigned char getLow() const { return data[2]; }
    unsigned char getHigh() const { return data[3]; }
    ParamTriggerSource getTriggerSource() const
    {
        return static_cast<ParamTriggerSource>(data[4] & 0x03);
    }
    ParamMode getMode() const { return static_cast<ParamMode>((data[4] >> 5) & 0x03); }
    bool isDrop() const { return (data[4] & 0x80) != 0; }
    ParamIndex getParam() const { return static_cast<ParamIndex>(data[5]); }
    unsigned short getNext() const
    {
        return static_cast<unsigned short>((data[6] | (data[7] << 8)) & 0x7FFF);
    }
    bool isBusy() const { return (data[7] & 0x80) != 0; }
    bool isFree() const { return data[1] == 0; }

    // Keeps the busy bit.
    void setNext(unsigned short next)
    {
        data[6] = static_cast<unsigned char>(next);
        data[7] = static_cast<unsigned char>((data[7] & 0x80) | ((next >> 8) & 0x7F));
    }
    // Port, channel, pipe, range, source, mode, drop flag and parameter.
    bool sameTarget(const ParamMapping& o) const
    {
        for (unsigned i = 0; i < 6; ++i)
            if (data[i] != o.data[i])
                return false;
        return true;
    }
    bool operator==(const ParamMapping& o) const { return toU64() == o.toU64(); }
    bool operator!=(const ParamMapping& o) const { return !(*this == o); }
};
static_assert(sizeof(ParamMapping) == 8, "ParamMapping is 8 bytes");

constexpr std::uint64_t PARAM_MAPPING_UNMAPPED = 0x7F000000;

class IMappingsInfo
{
public:
    virtual bool hasCachedValue(unsigned short index) const = 0;
    virtual unsigned char getCachedValue(unsigned short index) const = 0;

protected:
    ~IMappingsInfo() = default;
};

// Links between entries are 15 bits wide, so a table holds at most this many.
constexpr unsigned MIDI_MAPPINGS_MAX = 32768;

class MidiMappings : public IMappingsInfo
{
public:
    class IListener
    {
    public:
        virtual void onMappedPipeChange(unsigned char index) = 0;

    protected:
        ~IListener() = default;
    };

    class IParamListener
    {
    public:
        virtual void onTableChange(unsigned char number, unsigned short oldHead,
                                   unsigned short newHead) = 0;
        virtual void onMappingChange(unsigned short index, ParamMapping oldMapping,
                                     ParamMapping newMapping) = 0;
        virtual void onClearParams() = 0;
        virtual void onBeginChanges() = 0;
        virtual void onEndChanges() = 0;

    protected:
        ~IParamListener() = default;
    };

    // Brackets raw edits made with setParam and setParamTableEntry.
    class ChangesMonitor
    {
    public:
        explicit ChangesMonitor(IParamListener* listener) : m_listener(listener)
        {
            if (m_listener)
                m_listener->onBeginChanges();
        }
        ~ChangesMonitor()
        {
            if (m_listener)
                m_listener->onEndChanges();
        }
        ChangesMonitor(const ChangesMonitor&) = delete;
        ChangesMonitor& operator=(const ChangesMonitor&) = delete;
        void fireClear()
        {
            if (m_listener)
                m_listener->onClearParams();
        }
        void fireTableChange(unsigned char number, unsigned short oldHead, unsigned short newHead)
        {
            if (m_listener)
                m_listener->onTableChange(number, oldHead, newHead);
        }
        void fireMappingChange(unsigned short index, ParamMapping oldMapping,
                               ParamMapping newMapping)
        {
            if (m_listener)
                m_listener->onMappingChange(index, oldMapping, newMapping);
        }

    private:
        IParamListener* m_listener;
    };

    struct param_info_t
    {
        ParamMapping mapping;
        unsigned short index;
        unsigned char number;
    };

    MidiMappings();
    MidiMappings(MidiPipes* pipes, const IMidiResourceManager* resources, ParamMapping* entries,
                 unsigned short count, unsigned short* heads, unsigned char* previousValues);
    void setMappingsData(MidiPipes* pipes, ParamMapping* entries, unsigned short count,
                         unsigned short* heads, unsigned char* previousValues);
    void setPreviousValuesCache(unsigned char* previousValues);
    void setBuilder(MidiPipelineBuilder* builder) { m_builder = builder; }
    void setListener(IListener* listener) { m_listener = listener; }
    void setParamListener(IParamListener* listener) { m_paramListener = listener; }
    IParamListener* getParamListener() const { return m_paramListener; }

    unsigned short getCount() const { return m_count; }
    unsigned short getMappableCount() const { return m_count ? m_count - 1 : 0; }
    unsigned short calcUsedCount() const;
    unsigned short calcUnusedCount() const;
    bool isEmpty() const;
    bool isFull() const;
    unsigned short findFreeParam() const;
    unsigned short findPrevMapping(unsigned char number, unsigned short index) const;
    bool getParamTableEntry(unsigned char number, unsigned short& head) const;
    bool getParam(unsigned short index, ParamMapping& mapping) const;
    bool isPipeWithMappings(unsigned char pipe) const;
    std::vector<param_info_t> getPipeParams(unsigned char pipe) const;
    // getPipeParams of every pipe, indexed by pipe id, from one walk of the
    // lists.
    std::vector<std::vector<param_info_t>> getParamsByPipe() const;

    bool setParam(unsigned short index, ParamMapping mapping);
    bool setParamTableEntry(unsigned char number, unsigned short head);

    unsigned short map(unsigned short& prev, unsigned char pipe, unsigned char number,
                       unsigned char port, unsigned char channel, ParamIndex param, ParamMode mode,
                       ParamTriggerSource source, bool drop);
    unsigned short map(unsigned short& prev, unsigned char pipe, unsigned char number,
                       ParamMapping mapping);
    void unmapParam(unsigned char number, unsigned short index);
    void clear();
    void copyFrom(const MidiMappings& other);

    // Applies the mappings of a note or CC event; true when a matching
    // mapping asks to keep the event from the pipelines.
    // Inline up to the list's head: most events have no mapping, and the
    // engine asks for every event.
    bool process(IMidiEventTransport& transport, IMidiProcessor& processor, midi_event_t event)
    {
        const unsigned cin = event.cin();
        if ((cin != 8 && cin != 9 && cin != 0x0B) || !m_hasTable)
            return false;
        const unsigned head = m_heads[event.data(1) & 0x7F];
        return head != 0 && head < m_count && processList(transport, processor, event);
    }
    // Applies one mapping to a copy of pipe `pipe`'s record, stores a changed
    // copy through the builder and routes what the change emitted.
    void updatePipe(IMidiProcessor& processor, IMidiEventTransport& transport, unsigned char pipe,
                    midi_event_t event, unsigned short entry, const ParamMapping& mapping,
                    unsigned char value);

    bool hasCachedValue(unsigned short index) const override;
    unsigned char getCachedValue(unsigned short index) const override;

    const ParamMapping* getEntries() const { return m_entries; }
    const unsigned short* getHeads() const { return m_heads; }

    // Calls f(index) for every entry of list `number` until f answers false.
    // A list read from outside may run into a cycle; each entry is met once.
    template <typename F> void forEachInList(unsigned char number, F f) const
    {
        unsigned index = listHead(number);
        if (index == 0)
            return; // most numbers have no mapping: skip measuring the list
        for (unsigned steps = listLength(number); steps != 0; --steps) {
            if (!f(static_cast<unsigned short>(index)))
                return;
            index = m_entries[index].getNext();
        }
    }

private:
    // The first entry of list `number`, 0 when it has none or the head is
    // outside the table.
    unsigned listHead(unsigned char number) const;
    // How many distinct entries the list holds: the walk ends at link 0, at a
    // link outside the table, or where it comes back to an entry it passed.
    unsigned listLength(unsigned char number) const;
    bool processList(IMidiEventTransport& transport, IMidiProcessor& processor, midi_event_t event);
    bool unlinkFreeEntry(unsigned short index, ChangesMonitor& monitor);

    IListener* m_listener;
    MidiPipes* m_pipes;
    MidiPipelineBuilder* m_builder;
    ParamMapping* m_entries;
    unsigned short m_count;
    unsigned short* m_heads;
    unsigned char* m_previousValuesCache;
    IParamListener* m_paramListener;
    const IMidiResourceManager* m_resources;
    // m_pipes, m_heads and m_entries are all set (see setMappingsData, the
    // one place that sets them): one test for process instead of three.
    bool m_hasTable;
};

} // namespace midilib
