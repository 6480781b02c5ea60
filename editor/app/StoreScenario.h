#pragma once

// Why unsaved work is about to be replaced or discarded: the reason the main
// window's unsaved-changes prompt is asked with.
enum StoreScenario : int {
    STORE_NEW_OR_OPEN = 0,
    STORE_CLOSE = 1,
    STORE_CONNECT = 2,
    STORE_DISCONNECT = 3,
    STORE_RELOAD_CURRENT_PRESET = 4,
    STORE_LOAD_OTHER_PRESET = 5,
    STORE_PRESET_CHANGED_ON_HUB = 6,
};

// Which unsaved work the scenario would lose: the hub's live preset
// (storeToDevice: connected with firmware, the hub's flag set, and closing,
// disconnecting or loading another slot) and the document (saveToFile: the
// window modified, any scenario but a disconnect). Both are false for a value
// outside the scenarios.
void describeStoreScenarioRequirements(StoreScenario scenario, bool fwConnected,
                                       bool deviceModified, bool windowModified,
                                       bool& storeToDevice, bool& saveToFile);
