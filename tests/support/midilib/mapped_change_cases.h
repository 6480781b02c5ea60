#pragma once
// processMappedChange called directly on one pipe in slot 1 of a small store,
// and a table test over it: each row maps one value to one parameter, which
// must then read `expected`; a row that `changes` must report no change for
// the same value again.

#include "pipe_library/midi_pipe_impl.h"
#include "pipe_library/midi_pipeline_builder.h"
#include "tests/support/midilib/test_store.h"

#include <gtest/gtest.h>

#include <vector>

// The context works on a copy of the record, as the engine's does; it has no
// transport, resources or working memory unless a test sets them.
struct MappedPipe
{
    explicit MappedPipe(const midilib::pipe_t& pipe) : store(4), copy(pipe)
    {
        store.pipes[1] = pipe;
        builder = midilib::MidiPipelineBuilder(&store.store);
        impl = midilib::findPipeImplementation(copy);
    }
    // Maps `value` to parameter `param` through mapping entry 1.
    bool change(unsigned param, unsigned char value,
                midilib::ParamTriggerSource source = midilib::PARAM_TRIGGER_CC)
    {
        midilib::ParamMapping m = midilib::ParamMapping::fromU64(0);
        m.data[4] = source;
        m.data[5] = static_cast<unsigned char>(param);
        return impl->processMappedChange(ctx, builder, 1, m, value);
    }
    unsigned int get(unsigned param) const
    {
        return impl->getParam(ctx, static_cast<midilib::ParamIndex>(param));
    }

    TestStore store;
    midilib::pipe_t copy;
    midilib::MidiPipelineBuilder builder;
    midilib::processing_context_t ctx = {&store.store, nullptr, nullptr, nullptr,
                                         nullptr,      &copy,   1};
    midilib::IPipe* impl = nullptr;
};

struct MappedChangeCase
{
    const char* name;
    midilib::pipe_t pipe;
    unsigned param;
    unsigned char value;
    unsigned int expected;
    bool changes = true; // what the first change reports
};

inline void expectMappedChanges(const std::vector<MappedChangeCase>& cases)
{
    for (const MappedChangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        MappedPipe mapped(c.pipe);
        ASSERT_NE(mapped.impl, nullptr);
        EXPECT_EQ(mapped.change(c.param, c.value), c.changes);
        EXPECT_EQ(mapped.get(c.param), c.expected);
        if (c.changes) {
            EXPECT_FALSE(mapped.change(c.param, c.value)); // the same value again
        }
    }
}
