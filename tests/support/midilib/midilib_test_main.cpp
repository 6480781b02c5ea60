/*
 * Runs the GoogleTest tests with a global environment whose SetUp calls midilib_init before the
 * first test starts.
 */
#include "pipe_library/midi_pipe_impl.h"

#include <gtest/gtest.h>

namespace {
class MidilibEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { midilib::midilib_init(); }
};
} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new MidilibEnvironment);
    return RUN_ALL_TESTS();
}
