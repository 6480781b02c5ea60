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

// The implementation that takes a record's parameters: its own, or for a
// record without one (code 38 with sub-type 3) the base implementation, so
// that Bypass, which every type has, can be set and read. Null only before
// midilib_init.
inline IPipe* findParamImplementation(const pipe_t& pipe)
{
    IPipe* impl = findPipeImplementation(pipe);
    return impl ? impl : detail::g_pipeTable[0];
}

// Parameter write and read through the parameter implementation; without one
// the write does nothing and the read answers 0.
void setPipeParamByImpl(processing_context_t& ctx, ParamIndex param, unsigned int value);
unsigned int getPipeParamByImpl(const processing_context_t& ctx, ParamIndex param);

} // namespace midilib
