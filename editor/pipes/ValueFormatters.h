#pragma once

// Short English texts of pipe parameter values, and the option tables (label
// and JSON token per value) of the enumerations that the pipe models share.

#include "pipes/OptionTable.h"

#include "pipe_library/midi_pipe_values.h"

#include <QString>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace midilib {
struct pipe_t;
}

// The value enumerations by their own names, as the tables and callers use them.
using midilib::ArpeggiatorType;
using midilib::BeatDuration;
using midilib::CCBankMode;
using midilib::CCNRPNResolution;
using midilib::CCNRPNUpdateMode;
using midilib::ChanceGranularity;
using midilib::DispatcherAlgorithm;
using midilib::EqualizerKind;
using midilib::LFO_Mode;
using midilib::LFO_Resolution;
using midilib::LFO_Retrigger;
using midilib::LFO_Waveform;
using midilib::NoteLengthTrigger;
using midilib::RandomizerType;
using midilib::RecscaleKind;
using midilib::SustainMode;
using midilib::TransformItemType;
using midilib::TransformMode;
using midilib::TransformValueSource;

// Option tables indexed by value.
const OptionTable& beatDurationTokens();
const OptionTable& lfoWaveformTokens();
const OptionTable& lfoResolutionTokens();
const OptionTable& lfoRetriggerTokens();
const OptionTable& lfoModeTokens();
const OptionTable& rescaleKindTokens();
const OptionTable& chanceGranularityTokens();
const OptionTable& randomizerTypeTokens();
const OptionTable& arpeggiatorTypeTokens();
const OptionTable& noteLengthTriggerTokens();
const OptionTable& sustainModeTokens();
const OptionTable& dispatcherAlgorithmTokens();
const OptionTable& ccBankModeTokens();
const OptionTable& ccnrpnUpdateModeTokens();
const OptionTable& ccnrpnResolutionTokens();
// Option tables of rows.
const OptionTable& transformModeTokens();
const OptionTable& transformItemTypeTokens();
const OptionTable& transformValueSourceTokens();
const OptionTable& equalizerKindTokens();

// Label of a message kind of the Transform pipe; null when there is none.
const char* transformItemTypeLabel(int32_t value);

// The label of a value; null when the enumeration has no such value.
const char* toString(BeatDuration value);
const char* toString(LFO_Waveform value);
const char* toString(LFO_Resolution value);
const char* toString(LFO_Retrigger value);
const char* toString(LFO_Mode value);
const char* toString(RecscaleKind value);
const char* toString(ChanceGranularity value);
const char* toString(RandomizerType value);
const char* toString(ArpeggiatorType value);
const char* toString(NoteLengthTrigger value);
const char* toString(SustainMode value);
const char* toString(DispatcherAlgorithm value);
const char* toString(CCBankMode value);
const char* toString(CCNRPNUpdateMode value);
const char* toString(CCNRPNResolution value);
const char* toString(TransformMode value);
const char* toString(TransformItemType value);
const char* toString(TransformValueSource value);
const char* toString(EqualizerKind value);

// What a Transform value source is called for a message kind; "N/A" when it
// has no meaning there.
const char* toString(TransformValueSource source, TransformItemType item);

using RangeList = std::vector<std::pair<uint8_t, uint8_t>>;

// The name of the built-in scale that a note-lookup pipe (type 38) holds,
// "Custom" when none matches, empty for an unknown sub-type.
QString scaleToString(const midilib::pipe_t& pipe);

// Runs of set bits of a channel mask as channels 1 to 16.
RangeList decodeChannelsToRanges(uint16_t mask);
// The packed range bytes of a range filter (at most 9 read).
RangeList decodeRanges(const uint8_t* data, uint8_t length);
// "1, 3-5", note names when `notes` is set; "None" for an empty list.
QString toString(const RangeList& ranges, bool notes);
// A musical name of a count of MIDI clocks (24 per quarter note).
QString rateToString(uint16_t clocks);
int role2dt(int role);

// The machine token of a rate in MIDI clocks: the text of rateToString for
// the counts it names, else empty.
QString rateToToken(uint16_t clocks);

// The synced durations that the time-based models offer as a choice, in MIDI
// clocks (24 per quarter note), ascending.
inline constexpr std::array<uint16_t, 22> TIME_DIVISIONS = {
    2, 3, 4, 6, 8, 9, 12, 16, 18, 24, 32, 36, 48, 64, 72, 96, 144, 192, 288, 384, 768, 1536};
// The synced periods of the Chance pipe, in MIDI clocks, ascending.
inline constexpr std::array<uint16_t, 19> CHANCE_RATES = {
    1, 2, 3, 4, 6, 8, 12, 16, 24, 32, 48, 64, 96, 192, 384, 768, 1536, 3072, 6144};

// The position of the first entry not below `clocks`; the table's size (no
// entry) when every entry is below it.
template <std::size_t N> int rateIndex(const std::array<uint16_t, N>& table, unsigned clocks)
{
    return int(std::lower_bound(table.begin(), table.end(), clocks) - table.begin());
}
inline int timeDivisionIndex(unsigned clocks) { return rateIndex(TIME_DIVISIONS, clocks); }
