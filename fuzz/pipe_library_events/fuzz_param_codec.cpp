// Parameter codec on hostile records: the first 12 bytes are the record
// (any type code and flags), the rest are (index, value) pairs applied on
// the editor's path and, to a second copy, with a transport, a working
// memory and a clock. Every set and get must stay defined, and both paths
// must leave the same record, except on a Clock, whose taps and actions
// change its own record.
#include "pipe_library/midi_memory.h"
#include "pipe_library/midi_pipe_impl.h"
#include "pipe_library/midi_queue.h"
#include "pipe_library/midi_resources.h"
#include "pipe_library/rng.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace midilib;

namespace {

struct CountingTransport : IMidiEventTransport
{
    unsigned long events = 0;
    void writeEvent(midi_event_t) override { ++events; }
};

struct StepClock : IMidiResourceManager
{
    unsigned short now = 0;
    Xoshiro128StarStarRNG rng;
    const MidiMicrotuning* getMicrotuning(unsigned char) const override { return nullptr; }
    const IMidiRandomSource& getRandomSource() const override { return rng; }
    unsigned short getTime320us() const override { return now; }
    unsigned short getTimeMs() const override { return now; }
    const uint32_t* getOutputPortState(unsigned char) const override { return nullptr; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool initialised = (midilib_init(), true);
    (void)initialised;
    if (size < 12)
        return 0;
    pipe_t editor;
    std::memcpy(editor.data, data, 12);
    pipe_t live = editor;
    CountingTransport transport;
    PipeWorkingMemory memory;
    StepClock clock;

    for (size_t at = 12; at + 5 <= size; at += 5) {
        const ParamIndex index = static_cast<ParamIndex>(data[at]);
        uint32_t value;
        std::memcpy(&value, data + at + 1, 4);
        clock.now = static_cast<unsigned short>(clock.now + (value & 0x3FFF));

        processing_context_t plain = {nullptr, nullptr, nullptr, nullptr, nullptr, &editor, 1};
        setPipeParamByImpl(plain, index, value);
        (void)getPipeParamByImpl(plain, index);

        processing_context_t running = {nullptr, &clock, nullptr, &transport, &memory, &live, 1};
        setPipeParamByImpl(running, index, value);
        (void)getPipeParamByImpl(running, index);
    }
    if (editor.getType() != PIPE_BPM && std::memcmp(editor.data, live.data, 12) != 0)
        std::abort();
    return 0;
}
