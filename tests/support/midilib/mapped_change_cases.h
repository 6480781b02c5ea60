#pragma once
// A table test of processMappedChange: each row maps one value to one
// parameter of a pipe, which must then read `expected`; the same value
// again must report no change.

#include "pipe_library/midi_pipe_impl.h"
#include "pipe_library/midi_pipeline_builder.h"
#include "tests/support/midilib/test_store.h"

#include <gtest/gtest.h>

#include <vector>

struct MappedChangeCase
{
    const char* name;
    midilib::pipe_t pipe;
    unsigned param;
    unsigned char value;
    unsigned int expected;
};

inline void expectMappedChanges(const std::vector<MappedChangeCase>& cases)
{
    using namespace midilib;
    for (const MappedChangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestStore s(4);
        s.pipes[1] = c.pipe;
        MidiPipelineBuilder builder(&s.store);
        pipe_t copy = s.pipes[1];
        processing_context_t ctx = {&s.store, nullptr, nullptr, nullptr, nullptr, &copy, 1};
        ParamMapping m = ParamMapping::fromU64(0);
        m.data[5] = static_cast<unsigned char>(c.param);
        IPipe* impl = findPipeImplementation(copy);
        ASSERT_NE(impl, nullptr);
        EXPECT_TRUE(impl->processMappedChange(ctx, builder, 1, m, c.value));
        EXPECT_EQ(impl->getParam(ctx, static_cast<ParamIndex>(c.param)), c.expected);
        EXPECT_FALSE(impl->processMappedChange(ctx, builder, 1, m, c.value));
    }
}
