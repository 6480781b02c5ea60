// Which unsaved work each reason for replacing the document would lose: the
// answers the unsaved-changes prompt builds its questions from.

#include "app/StoreScenario.h"

#include <gtest/gtest.h>

TEST(StoreScenario, EachScenarioAsksForTheWorkItWouldLose)
{
    // Per scenario, by its number: whether it would lose the document's
    // unsaved edits and whether it would lose the hub's unstored live preset.
    const struct
    {
        int scenario;
        const char* name;
        bool losesFile;
        bool losesHub;
    } cases[] = {
        {0, "new or open", true, false},
        {1, "close", true, true},
        {2, "connect", true, false},
        {3, "disconnect", false, true},
        {4, "reload the current preset", true, false},
        {5, "load another preset", true, true},
        {6, "preset changed on the hub", true, false},
        {7, "out of range", false, false},
        {-1, "negative", false, false},
    };
    for (const auto& c : cases)
        for (int inputs = 0; inputs < 8; ++inputs) {
            const bool fwConnected = inputs & 1;
            const bool deviceModified = inputs & 2;
            const bool windowModified = inputs & 4;
            SCOPED_TRACE(testing::Message()
                         << c.name << ", connected " << fwConnected << ", hub modified "
                         << deviceModified << ", window modified " << windowModified);
            // Both answers are written, whatever they held before.
            bool storeToDevice = true;
            bool saveToFile = true;
            describeStoreScenarioRequirements(StoreScenario(c.scenario), fwConnected,
                                              deviceModified, windowModified, storeToDevice,
                                              saveToFile);
            EXPECT_EQ(saveToFile, c.losesFile && windowModified);
            EXPECT_EQ(storeToDevice, c.losesHub && fwConnected && deviceModified);
        }
}
