#pragma once

// Short English texts of pipe parameter values, and the option tables (label
// and JSON token per value) of the enumerations that the pipe models share.

#include "OptionTable.h"

#include <QString>

#include <cstdint>
#include <utility>
#include <vector>

namespace midilib {
struct pipe_t;
}

enum BeatDuration : int32_t { BEAT_DURATION_1, BEAT_DURATION_2, BEAT_DURATION_4, BEAT_DURATION_8, BEAT_DURATION_16 };
enum LFO_Waveform : int32_t {
    LFO_SAW_UP, LFO_SAW_DOWN, LFO_SINE, LFO_SQUARE, LFO_PWM, LFO_TRIANGLE, LFO_NOISE, LFO_SAMPLE_AND_HOLD
};
enum LFO_Resolution : int32_t { LFO_RESOLUTION_8HZ, LFO_RESOLUTION_16HZ, LFO_RESOLUTION_64HZ, LFO_RESOLUTION_128HZ };
enum LFO_Retrigger : int32_t { LFO_RETRIGGER_NONE, LFO_RETRIGGER_ON_NOTE, LFO_RETRIGGER_ON_CHORD };
enum LFO_Mode : int32_t { LFO_MODE_FREE_RUNNING, LFO_MODE_ACTIVE_MOD, LFO_MODE_PASSIVE_MOD };
enum RecscaleKind : int32_t {
    RESCALE_NOTE_VELOCITY, RESCALE_CONTROL_CHANGE, RESCALE_POLY_AFTERTOUCH, RESCALE_CHANNEL_PRESSURE
};
enum ChanceGranularity : int32_t { CHANCE_PER_NOTE, CHANCE_PER_CHORD };
enum RandomizerType : int32_t {
    RANDOMIZER_VELOCITY, RANDOMIZER_PITCH_CENTS, RANDOMIZER_PITCH_SEMITONES, RANDOMIZER_PITCH_OCTAVES,
    RANDOMIZER_CC_VALUE
};
enum ArpeggiatorType : int32_t {
    ARP_UP, ARP_DOWN, ARP_UP_AND_DOWN, ARP_DOWN_AND_UP, ARP_UP_AND_DOWN_INCL, ARP_DOWN_AND_UP_INCL, ARP_LOW_UP,
    ARP_LOW_UP_AND_DOWN, ARP_HIGH_UP, ARP_HIGH_UP_AND_DOWN, ARP_CHORDS, ARP_RANDOM, ARP_ENTIRELY_UP_THEN_DOWN,
    ARP_ENTIRELY_DOWN_THEN_UP
};
enum NoteLengthTrigger : int32_t { NOTE_LENGTH_TRIGGER_NOTE_ON, NOTE_LENGTH_TRIGGER_NOTE_OFF };
enum SustainMode : int32_t { SUSTAIN_ALL, SUSTAIN_CHORD, SUSTAIN_SEMI_SOSTENUTO, SUSTAIN_SOSTENUTO };
enum DispatcherAlgorithm : int32_t {
    DISPATCHER_ROUND_ROBIN, DISPATCHER_RANDOM, DISPATCHER_PING_PONG, DISPATCHER_CHORD, DISPATCHER_CHORD_ASC,
    DISPATCHER_CHORD_DESC
};
enum CCBankMode : int32_t { CC_BANK_TAKEOVER, CC_BANK_IMMEDIATE };
enum CCNRPNUpdateMode : int32_t { CCNRPN_UPDATE_MSB_AND_LSB, CCNRPN_UPDATE_MSB, CCNRPN_UPDATE_LSB };
enum CCNRPNResolution : int32_t { CCNRPN_RESOLUTION_7BIT_MSB, CCNRPN_RESOLUTION_7BIT_LSB, CCNRPN_RESOLUTION_14BIT };
enum TransformMode : int32_t {
    TRANSFORM_REPLACE, TRANSFORM_INSERT_BEFORE, TRANSFORM_INSERT_AFTER, TRANSFORM_DROP
};
enum TransformItemType : int32_t {
    TRANSFORM_NOTE_ON, TRANSFORM_NOTE_OFF, TRANSFORM_NOTE_ON_AND_OFF, TRANSFORM_CONTROL_CHANGE,
    TRANSFORM_PROGRAM_CHANGE, TRANSFORM_POLY_AFTERTOUCH, TRANSFORM_CHANNEL_PRESSURE, TRANSFORM_PITCH_BEND,
    TRANSFORM_START, TRANSFORM_CONTINUE, TRANSFORM_STOP, TRANSFORM_SONG_POSITION_POINTER, TRANSFORM_SONG_SELECT,
    TRANSFORM_TUNE_REQUEST, TRANSFORM_CLOCK, TRANSFORM_ACTIVE_SENSE, TRANSFORM_RESET
};
enum TransformValueSource : int32_t {
    TRANSFORM_SOURCE_ARG1, TRANSFORM_SOURCE_ARG2, TRANSFORM_SOURCE_CHANNEL_ARG, TRANSFORM_SOURCE_DATA1,
    TRANSFORM_SOURCE_DATA2, TRANSFORM_SOURCE_INCOMING_CHANNEL
};
enum EqualizerKind : int32_t {
    EQUALIZER_VELOCITY_NOTE_NUMBER, EQUALIZER_VELOCITY_ITSELF, EQUALIZER_CONTROL_CHANGE, EQUALIZER_POLY_AFTERTOUCH,
    EQUALIZER_CHANNEL_PRESSURE, EQUALIZER_PITCH_BEND
};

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
