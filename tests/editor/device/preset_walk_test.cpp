// The walk marks that tell hub data sharing pipes from hub data with cycles.
#include "device/session/PresetWalk.h"

#include "pipe_library/midi_pipe_factory.h"

#include <gtest/gtest.h>

TEST(PresetWalk, OnlyARecordMetTwiceInTheSameWalkIsACycle)
{
    PresetWalk walk(128, 256);
    // The first argument is the head whose walk is running, the second the record reached. A mark
    // counts only against the same head, so record 5 is let in once for head 0 and once more for
    // head 1.
    EXPECT_TRUE(walk.enterPipeline(0, 5));
    EXPECT_TRUE(walk.enterPipeline(1, 5)) << "a tail shared by two pipelines";
    EXPECT_FALSE(walk.enterPipeline(1, 5)) << "met again in the walk of head 1";
    // Records run from 0 to 127 here, so an index equal to the capacity is refused.
    EXPECT_FALSE(walk.enterPipeline(2, 128)) << "beyond the pipe capacity";

    // Starting a chain already marks its source, which is why 7 is refused on the first try.
    walk.beginChain(7);
    EXPECT_FALSE(walk.enterChain(7)) << "a chain leading back to its source";
    EXPECT_TRUE(walk.enterChain(9));
    walk.beginChain(8);
    EXPECT_TRUE(walk.enterChain(9)) << "a pipe named by two chains";
    EXPECT_FALSE(walk.enterChain(9));
    EXPECT_FALSE(walk.enterChain(200));

    EXPECT_TRUE(walk.enterMapping(3));
    EXPECT_FALSE(walk.enterMapping(3)) << "a mapping belongs to one list";
    EXPECT_FALSE(walk.enterMapping(256));
}

TEST(PresetWalk, KeepsEachFetchedRecordOnceWithinTheCappedCapacity)
{
    PresetWalk walk(1000, 4);
    // A capacity of 1000 is cut to 256, which makes 255 the last index that can be entered.
    EXPECT_EQ(walk.pipeLimit(), 256u);
    EXPECT_TRUE(walk.enterPipeline(0, 255));
    const midilib::pipe_t t = midilib::MidiPipeFactory::createTranspose(3);
    EXPECT_FALSE(walk.isFetched(4));
    walk.setFetched(4, t);
    EXPECT_TRUE(walk.isFetched(4));
    EXPECT_TRUE(walk.keep(4));
    EXPECT_FALSE(walk.keep(4));
    EXPECT_EQ(walk.store()->MidiPipes::at(4), t);
}
