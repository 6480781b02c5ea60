#pragma once

#include <cstdint>

// Why the what's-new window is shown; 4 and 5 are also its results for the
// update the user chose.
enum WhatsNewScenario : int {
    WHATS_NEW_AUTOMATIC = 1,
    WHATS_NEW_RESERVED = 2,
    WHATS_NEW_MENU = 3,
    WHATS_NEW_EDITOR_UPDATE = 4,
    WHATS_NEW_FIRMWARE_UPDATE = 5,
};

// Counters of a port-name merge or edit: how many resulting names kept the
// current name, took the offered one or were typed (physical ports 0-7 and
// virtual ports 8-15 apart), and the shortest, longest and mean length of the
// non-empty results in UTF-16 code units.
struct name_merge_stats_t
{
    uint64_t ownPhysical = 0;
    uint64_t incomingPhysical = 0;
    uint64_t customPhysical = 0;
    uint64_t ownVirtual = 0;
    uint64_t incomingVirtual = 0;
    uint64_t customVirtual = 0;
    uint64_t shortest = 0;
    uint64_t longest = 0;
    uint64_t average = 0;
};

// Counters of one insert preview.
struct insert_preview_stats_t
{
    uint64_t mergeDialogsShown = 0;
    uint64_t mergesAccepted = 0;
    uint64_t ownNamesShown = 0;
    uint64_t incomingNamesShown = 1; // the first display shows the incoming names
};
