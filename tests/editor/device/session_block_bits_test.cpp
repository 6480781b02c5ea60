// blockMidiControl answers the monitor pass's bits: what changed on the hub
// since the session last looked.
#include "hub_session.h"

using namespace sessiontest;

namespace {

class BlockBits : public SessionTest
{
public:
    void SetUp() override
    {
        ASSERT_EQ(connect(), TolvaneSync::CONNECT_OK);
        skipLog();
    }
};

} // namespace

TEST_F(BlockBits, AnswersPresetAndPipeBitsSeparately)
{
    struct Case
    {
        const char* name;
        bool presetChanges;
        bool pipesChange;
        uint32_t bits;
    };
    const Case cases[] = {
        {"nothing", false, false, 0},
        {"preset", true, false, BLOCK_PRESET_CHANGED},
        {"pipes", false, true, BLOCK_PIPES_READ_BACK},
        {"both", true, true, BLOCK_PRESET_CHANGED | BLOCK_PIPES_READ_BACK},
    };
    // Pre-increment gives value 27 a new number in each case that changes it (2 for "preset", 3
    // for "both"), so no row writes the number left by the row before.
    uint8_t preset = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.presetChanges)
            hub.setValue(27, ++preset);
        if (c.pipesChange)
            hub.setChangedPipes({0x02});
        EXPECT_EQ(sync->blockMidiControl(), c.bits);
        // Pairs the block made by the call above, so the next row starts from the same unblocked
        // state.
        sync->unblockMidiControl();
    }
}

TEST_F(BlockBits, DisconnectedAnswersZero)
{
    // The change comes before the disconnect, so the zero below stems from the ended session and
    // not from a lack of changes.
    hub.setValue(27, 9);
    sync->disconnect();
    EXPECT_EQ(sync->blockMidiControl(), 0u);
}
