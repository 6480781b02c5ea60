/*
 * Works out from the scenario and three state flags what would be lost.
 */
#include "app/StoreScenario.h"

void describeStoreScenarioRequirements(StoreScenario scenario, bool fwConnected,
                                       bool deviceModified, bool windowModified,
                                       bool& storeToDevice, bool& saveToFile)
{
    storeToDevice = false;
    saveToFile = false;
    if (int(scenario) < 0 || int(scenario) > 6)
        return;
    saveToFile = windowModified && scenario != STORE_DISCONNECT;
    // Closing without firmware while both modified flags are set gives storeToDevice false and
    // saveToFile true.
    storeToDevice = fwConnected && deviceModified
                    && (scenario == STORE_CLOSE || scenario == STORE_DISCONNECT
                        || scenario == STORE_LOAD_OTHER_PRESET);
}
