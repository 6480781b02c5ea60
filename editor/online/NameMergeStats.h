#pragma once

#include <cstdint>

// How the 32 names of one port-name set came out of an edit or a merge:
// per port group (ports 0-7 physical, 8-15 virtual) how many resulting names
// kept the name before, took the offered name or were typed, and the
// shortest, longest and average length (UTF-16 code units) of the non-empty
// resulting names.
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
