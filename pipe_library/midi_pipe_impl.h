#pragma once
// The implementation table: one stateless object per pipe type, looked up by
// type code. midilib_init() fills it; until then nothing can be set or read.

#include "pipe_library/midi_event.h"
#include "pipe_library/midi_mappings.h"
#include "pipe_library/midi_pipe.h"

namespace midilib {

class MidiPipes;
class MidiMappings;
class PipeWorkingMemory;
class IMidiResourceManager;
class IMidiEventTransport;
struct MidiResultSink;
class MidiPipelineBuilder;

// The argument of every implementation operation, built on the caller's
// stack for one call. The editor's parameter calls pass no resources, no
// mappings, no transport and no memory.
struct processing_context_t
{
    MidiPipes* pipes;
    const IMidiResourceManager* resources;
    MidiMappings* mappings;
    IMidiEventTransport* transport;
    PipeWorkingMemory* memory;
    pipe_t* pipe;
    unsigned char index;
    // The engine's result ring, where results go instead of the transport
    // (the engine's transport writes to it too); null elsewhere.
    MidiResultSink* results = nullptr;
};

// The one-in, one-out form of a type's event processing, which the engine
// calls through a plain pointer for each pipe of a run: it returns the one
// result, or the all-zero packet when the event goes no further. What else it
// writes (the notes-off before a Control Change 123, an Output's note-offs)
// goes to the context as the writes of processEvent do, ahead of the result.
using EventStep = midi_event_t (*)(processing_context_t& ctx, midi_event_t event);

// Stateless implementation of one pipe type. Objects are process-wide
// statics, so there is no virtual destructor.
class IPipe
{
public:
    virtual void setParam(processing_context_t& ctx, ParamIndex param, unsigned int value) = 0;
    virtual unsigned int getParam(const processing_context_t& ctx, ParamIndex param) const = 0;
    // Processes one event, writing what passes to the context's transport;
    // true when the record changed.
    virtual bool processEvent(processing_context_t& ctx, midi_event_t event) = 0;
    // The type's step when its processEvent is one and never changes the
    // record; null otherwise. Read once, into the engine's step table.
    virtual EventStep eventStep() const { return nullptr; }
    // Applies a mapped value to the context's copy of the record; true when
    // the copy changed and must be stored through the builder.
    virtual bool processMappedChange(processing_context_t& ctx, MidiPipelineBuilder& builder,
                                     unsigned short entry, ParamMapping mapping,
                                     unsigned char value) = 0;
    // Advances time-based state by `ticks` ticks of 320 microseconds.
    virtual void processTicks(processing_context_t& ctx, unsigned char ticks) = 0;

protected:
    ~IPipe() = default;
};

// Fills the table (idempotent). Call once at start-up before touching pipes.
void midilib_init();

namespace detail {
extern IPipe* g_pipeTable[PIPE_TYPE_COUNT];
// By the whole 6-bit type code; null for code 38 (its implementation
// depends on a sub-type) and the unassigned codes.
extern EventStep g_eventSteps[PIPE_TYPE_MASK + 1];
IPipe* findNoteLookupOrUnassigned(const pipe_t& pipe);
} // namespace detail

// The implementation for a record: code 38 by its sub-type, codes 39-63 the
// base implementation, others the table entry. Null when there is none
// (before midilib_init, or code 38 with sub-type 3). Inline: the engine
// looks it up for every event.
inline IPipe* findPipeImplementation(const pipe_t& pipe)
{
    const unsigned code = pipe.getType();
    return code < PIPE_NOTE_LOOKUP ? detail::g_pipeTable[code]
                                   : detail::findNoteLookupOrUnassigned(pipe);
}

// The record's step, or null when the engine must call processEvent.
inline EventStep findEventStep(const pipe_t& pipe) { return detail::g_eventSteps[pipe.getType()]; }

// Parameter write and read through the implementation; without one the
// write does nothing and the read answers 0.
void setPipeParamByImpl(processing_context_t& ctx, ParamIndex param, unsigned int value);
unsigned int getPipeParamByImpl(const processing_context_t& ctx, ParamIndex param);

} // namespace midilib
