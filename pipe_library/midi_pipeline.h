#pragma once
// The event engine: verifies a pipe store's structure, then runs it on
// events, ticks and parameter changes, reporting what probed pipes did.

#include "pipe_library/midi_pipe.h"
#include "pipe_library/midi_queue.h"

#include <cstdint>

namespace midilib {

class MidiPipes;
class MidiMappings;
class IMidiResourceManager;
class IPipe;
struct processing_context_t;

// The last RPN and NRPN numbers sent per output port and channel: word
// port * 16 + channel; bits 0-6 NRPN LSB + 1, 7-13 NRPN MSB + 1, 15-21 RPN
// LSB + 1, 22-28 RPN MSB + 1 (0 = not set), bit 30 the latest was an RPN.
struct OutputPortState
{
    enum Index : unsigned char { NRPN = 0, RPN = 1 };
    uint32_t words[256];

    void reset();
    uint32_t get(unsigned port, unsigned channel) const
    {
        return words[(port & 15) * 16 + (channel & 15)];
    }
    const uint32_t* port(unsigned port) const { return words + (port & 15) * 16; }
    // Follows a Control Change 98-101 on the event's cable.
    void update(midi_event_t event);
    // Whether update changes anything for the event: a Control Change 98-101.
    static bool follows(midi_event_t event)
    {
        return event.cin() == 0x0B && event.data(1) >= 98 && event.data(1) <= 101;
    }
};

class IMidiProcessor
{
public:
    enum ProcessSource : unsigned char {
        SOURCE_TICKS = 2,
        SOURCE_MAPPED_CHANGE = 3,
        SOURCE_PARAM_CHANGE = 4
    };
    // {parameter index, value} for a parameter change, {the event} for a
    // mapped change.
    struct Arg
    {
        uint32_t words[2];
    };
    // Routes the last `count` results that `pipe` wrote on through its pipeline.
    virtual void processPipeQueue(ProcessSource source, const Arg* arg, unsigned char pipe,
                                  unsigned short count) = 0;

protected:
    ~IMidiProcessor() = default;
};

// What a probed pipe did; a step's output comes as two spans because it may
// wrap around the ring (the second is null and 0 when it does not).
class IPipeProbeListener
{
public:
    virtual void setActiveSlot(unsigned char slot) = 0;
    virtual void onEventProcessedByPipe(unsigned char pipe, midi_event_t input,
                                        const midi_event_t* first, unsigned long firstCount,
                                        const midi_event_t* second, unsigned long secondCount) = 0;
    virtual void onTicksProcessedByPipe(unsigned char pipe, const midi_event_t* first,
                                        unsigned long firstCount, const midi_event_t* second,
                                        unsigned long secondCount) = 0;
    virtual void onMappingProcessedByPipe(unsigned char pipe, midi_event_t event,
                                          const midi_event_t* first, unsigned long firstCount,
                                          const midi_event_t* second,
                                          unsigned long secondCount) = 0;
    virtual void onParamChangeProcessedByPipe(unsigned char pipe, ParamIndex param,
                                              unsigned int value, const midi_event_t* first,
                                              unsigned long firstCount, const midi_event_t* second,
                                              unsigned long secondCount) = 0;
    virtual void onMappedEventDiscarded(unsigned char pipe, midi_event_t event) = 0;

protected:
    ~IPipeProbeListener() = default;
};

class MidiPipeline : public IMidiEventTransport, public IMidiProcessor
{
public:
    static constexpr unsigned PROBE_SLOTS = 4;
    // Virtual-port feedback beyond these bounds is dropped and counted as
    // overflow: a verified store feeds each of the 8 virtual ports at most
    // once along a path, but one changed after verification (a parameter
    // write to an Output) can feed a port into itself.
    static constexpr unsigned MAX_FEEDBACK_DEPTH = 8;
    static constexpr unsigned MAX_FEEDBACK_EVENTS = 4096; // per call

    // Result codes of verify(); the first failing check decides.
    enum VerifyResult : int {
        VERIFY_OK = 0,
        VERIFY_NO_STORE = 1,
        VERIFY_NO_SLOTS = 2,
        VERIFY_LINK_OUT_OF_RANGE = 3,
        VERIFY_SLOT0_USED = 4,
        VERIFY_BAD_CHAIN = 5,
        VERIFY_OUTPUT_HAS_NEXT = 6,
        VERIFY_CHAIN_LOOP = 7,
        VERIFY_PIPELINE_LOOP = 8,
        VERIFY_VIRTUAL_PORT_CYCLE = 9
    };

    MidiPipeline();
    MidiPipeline(MidiPipes* pipes, MidiMappings* mappings, const IMidiResourceManager* resources,
                 OutputPortState* outputPortStates);

    static int load(MidiPipeline& pipeline, MidiPipes* pipes, MidiMappings* mappings,
                    const IMidiResourceManager* resources, OutputPortState* outputPortStates);

    int verify();
    int getLastError() const { return m_lastError; }
    MidiPipes* getPipes() const { return m_pipes; }
    MidiMappings* getMappings() const { return m_mappings; }
    void setMappings(MidiMappings* mappings) { m_mappings = mappings; }
    const IMidiResourceManager* getResources() const { return m_resources; }
    void setResourceManager(const IMidiResourceManager* resources) { m_resources = resources; }
    OutputPortState* getOutputPortStates() const { return m_outputPortStates; }
    unsigned short getOverflowCount() const { return m_sink.overflows; }

    bool isLoopedPipeline(const pipe_t* pipe) const;
    bool isLooped(const pipe_t* pipe) const;
    const pipe_t* findOutputPipe(const pipe_t* pipe) const;

    bool setPipeProbe(unsigned char slot, unsigned char pipe, IPipeProbeListener* listener);
    void setPipeProbes(const unsigned char pipes[PROBE_SLOTS], IPipeProbeListener* listener);
    unsigned char getProbedPipeId(unsigned char slot) const
    {
        return slot < PROBE_SLOTS ? m_probedPipes[slot] : 0;
    }

    // Runs an event that arrived on its cable through the store.
    void process(IMidiEventTransport& transport, MidiEventQueue& queue, midi_event_t event);
    // Delivers `ticks` elapsed ticks to the time-based pipes.
    void processTicks(IMidiEventTransport& transport, MidiEventQueue& queue, unsigned char ticks);
    // Sets a parameter and runs what the change emits.
    void setPipeParam(IMidiEventTransport& transport, MidiEventQueue& queue, unsigned char pipe,
                      ParamIndex param, unsigned int value);

    // Appends a result; counts it as overflow when the ring is full.
    void writeEvent(midi_event_t event) override;
    void processPipeQueue(ProcessSource source, const Arg* arg, unsigned char pipe,
                          unsigned short count) override;

    const pipe_t* findInputPipe(unsigned char port) const;
    const pipe_t* findInputPipe(const midi_event_t& event) const;
    unsigned char findInputPipeId(const midi_event_t& event) const;

    // System common and single-byte events (CIN 2, 3, 5, 15) reach the Clocks.
    static bool isEventInterestingForGenerators(midi_event_t event)
    {
        const unsigned cin = event.cin();
        return cin == 2 || cin == 3 || cin == 5 || cin == 15;
    }

private:
    int check() const;
    void begin(IMidiEventTransport& transport, MidiEventQueue& queue);
    void end();
    void forwardRealtimeEvents(midi_event_t event);
    void internalProcess(unsigned n);
    // Runs one event that arrived on (or was fed back to) its port through
    // the port's Inputs.
    void processInput(midi_event_t event);
    // The rest of processInput's walk: the Inputs after the port's first,
    // from element `index` of its chain.
#if defined(__GNUC__)
    __attribute__((noinline))
#endif
    void processOtherInputs(unsigned index, midi_event_t event);
    // Runs `count` events from the work end down the pipeline from `index`,
    // or, `fromHeld`, the one event `first` (it is not in the ring). The
    // event comes by value: through a pointer, process stored it to its
    // stack first (Input -> Output: 346 -> 342 instructions per event).
    void processPipeline(unsigned char index, unsigned count, midi_event_t first = midi_event_t(),
                         bool fromHeld = false);
    // Runs `count` events from the work end through the context's pipe;
    // returns how many results it appended.
    unsigned processPipe(processing_context_t& ctx, unsigned count);
    void processEvent(processing_context_t& ctx, IPipe& impl, bool probed, midi_event_t event);
    void consumeEvents(unsigned n);
    void consumeHeld(midi_event_t event);
    // consumeHeld's general case; kept out of line so that its usual path
    // needs no stack frame.
#if defined(__GNUC__)
    __attribute__((noinline))
#endif
    void consumeOne(midi_event_t event);
    void consumeEvent(midi_event_t event, unsigned& pending);
    void flushPending(unsigned& pending);
    void reportDiscarded(midi_event_t event);
    void reportEvent(unsigned char index, midi_event_t event, unsigned made);
    bool isProbed(unsigned char index) const
    {
        return m_probeMask != 0
               && ((m_probedPipes[0] == index && m_probeListeners[0])
                   || (m_probedPipes[1] == index && m_probeListeners[1])
                   || (m_probedPipes[2] == index && m_probeListeners[2])
                   || (m_probedPipes[3] == index && m_probeListeners[3]));
    }
    void clearProbes();

    MidiPipes* m_pipes;
    MidiMappings* m_mappings;
    const IMidiResourceManager* m_resources;
    int m_lastError;
    IMidiEventTransport* m_transport;
    MidiEventQueue* m_queue;
    MidiResultSink m_sink; // the queue's tail and the counts of what went in
    unsigned char m_probedPipes[PROBE_SLOTS];
    IPipeProbeListener* m_probeListeners[PROBE_SLOTS];
    OutputPortState* m_outputPortStates;
    unsigned char m_feedbackDepth;
    unsigned short m_feedbackBudget;
    unsigned char m_probeMask; // slots with a listener
};

} // namespace midilib
