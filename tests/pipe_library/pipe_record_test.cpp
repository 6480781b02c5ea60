/*
 * Checks how pipe_t answers questions about its role, which follow from the type code and, for
 * some codes, from a role flag as well. The first test builds every code from 0 to 63 with both
 * roles and four flag patterns, and compares the predicates with a table kept here, apart from the
 * library. The second pins single records: the empty one, a flag flipped by hand, a modifier that
 * has a next pointer, and equality.
 */
#include "pipe_library/midi_pipe.h"
#include "pipe_library/midi_pipe_fields.h"

#include <gtest/gtest.h>

using namespace midilib;

namespace {

pipe_t record(unsigned code, unsigned char flagByte10 = 0)
{
    pipe_t p = {};
    // The code fills the low six bits and the flags the top two, so they do not overlap: code 34
    // with 0xC0 gives 0xE2.
    p.data[10] = static_cast<unsigned char>(code | flagByte10);
    return p;
}

// Sets the role flag of a dual-role record: true = modifier.
void setRole(pipe_t& p, bool modifier)
{
    switch (p.getType()) {
    case 13: pipeBPMSetIsModifier(p, modifier); break;
    case 34: pipeCCBankSetIsModifier(p, modifier); break;
    case 35:
    case 36:
    case 37: pipeCCNRPNSetIsModifier(p, modifier); break;
    // Codes 14 and 15 count as dual role but have no flag to set: the code itself fixes 14 as a
    // source and 15 as a modifier.
    default: break;
    }
}

struct Roles
{
    bool eventSource, modifier, generator, timeBased, nextPointer, dualRole;
};

// The type-code table, written out per code and role flag.
Roles expected(unsigned code, bool roleModifier)
{
    const bool timeBased = code == 13 || code == 14 || code == 15 || (code >= 21 && code <= 22)
                           || (code >= 29 && code <= 33);
    const bool dual = code == 13 || code == 14 || code == 15 || (code >= 34 && code <= 37);
    const bool flagged = code == 13 || (code >= 34 && code <= 37);
    bool source = code == 1 || code == 14;
    bool modifier = !source;
    if (flagged) {
        source = !roleModifier;
        modifier = roleModifier;
    }
    // A time-based modifier has a next pipeline pointer too, so code 15 gets one, while code 34
    // has it only as a source.
    return {source, modifier, code == 13, timeBased, source || timeBased, dual};
}

} // namespace

TEST(PipeRecord, RolePredicatesOverAllCodesAndRoleFlags)
{
    for (unsigned code = 0; code < 64; ++code)
        for (bool roleModifier : {false, true})
            for (unsigned char flags : {0x00, 0x40, 0x80, 0xC0}) {
                pipe_t p = record(code, flags);
                setRole(p, roleModifier);
                const Roles want = expected(code, roleModifier);
                SCOPED_TRACE(testing::Message() << "code " << code << " modifier flag "
                                                << roleModifier << " byte10 flags " << int(flags));
                EXPECT_EQ(p.getType(), code);
                EXPECT_EQ(p.isEventSource(), want.eventSource);
                EXPECT_EQ(p.isModifier(), want.modifier);
                EXPECT_EQ(p.isGenerator(), want.generator);
                EXPECT_EQ(p.isTimeBased(), want.timeBased);
                EXPECT_EQ(p.hasNextPipelinePointer(), want.nextPointer);
                EXPECT_EQ(p.isDualRole(), want.dualRole);
            }
}

TEST(PipeRecord, EdgeCasesOfTheFrame)
{
    const pipe_t empty = {};
    EXPECT_FALSE(empty.isEventSource());
    EXPECT_TRUE(empty.isModifier());
    EXPECT_FALSE(empty.isTimeBased());
    EXPECT_FALSE(empty.hasNextPipelinePointer());

    pipe_t bank = record(34);
    EXPECT_TRUE(bank.isEventSource());
    EXPECT_TRUE(bank.hasNextPipelinePointer());
    // The top bit of byte 3 is the role flag of code 34, which is not time-based and so loses the
    // pointer with the source role.
    bank.data[3] |= 0x80;
    EXPECT_TRUE(bank.isModifier());
    EXPECT_FALSE(bank.hasNextPipelinePointer());

    const pipe_t lfoModifier = record(15);
    EXPECT_TRUE(lfoModifier.isModifier());
    EXPECT_TRUE(lfoModifier.hasNextPipelinePointer());

    pipe_t lookup = record(38);
    for (unsigned sub = 0; sub < 4; ++sub) {
        pipeNLUSetType(lookup, static_cast<unsigned char>(sub));
        EXPECT_TRUE(lookup.isModifier());
        EXPECT_FALSE(lookup.isEventSource());
    }

    pipe_t a = record(5), b = record(5);
    EXPECT_EQ(a, b);
    b.data[11] = 1;
    EXPECT_NE(a, b);
}
