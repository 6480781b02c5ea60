#pragma once

// One-line English descriptions of a pipe's settings for the pipeline view,
// built from the pipe record alone.

#include "pipe_library/midi_pipe_values.h"

#include <QString>

#include <cstdint>

namespace midilib {
struct pipe_t;
}
class ILiveDeviceInfo;
class IPipeNameProvider;
class IParameterCatalog;

// The Filter pipe's 18 message kinds, bit 0 first.
extern const char* const filterMessageNames[18];
// The Equalizer's working phrase by kind; kind 0 and unknown kinds read
// "Note Velocity, based on Note Number".
const char* equalizerKindPhrase(unsigned kind);

// Empty while pipe tooltips are switched off and for type code 0. `info`
// may be null (no tuning names); a null `catalog` means the default one.
// The CC kinds (35-37) give rich text with the catalog name escaped.
QString pipe2tooltip(const midilib::pipe_t& pipe, const ILiveDeviceInfo* info,
                     const IPipeNameProvider& provider, bool sharedVirtualBus,
                     const IParameterCatalog* catalog);

QString buildTransformIntoString(midilib::TransformItemType what, midilib::TransformItemType into,
                                 const midilib::pipe_t& pipe);
QString buildChancePeriodString(const midilib::pipe_t& pipe);
QString buildChanceChanceString(const midilib::pipe_t& pipe);
QString buildLFOString(const midilib::pipe_t& pipe);
// "+2 octaves", "-1 octave", "+0 octave".
QString buildOctaveRangeString(int8_t octaves);
// "Ch. 1, Ch. 10", or "Nothing".
QString channelMaskToString(uint16_t mask);
// What a Rescale or Limiter pipe works on: "of CC 7", "any Note", ...
QString rescaleSubjectToString(const midilib::pipe_t& pipe);
