#pragma once
// Reading one stored pipe record of a binary preset in any format version,
// converted to the current layout, and writing one in a version's layout. A
// conversion may yield several pipes, or renumber parameters; the remap says
// where old mappings go.

#include "pipe_library/midi_pipe.h"

#include <QDataStream>
#include <QList>

#include <cstdint>
#include <map>

struct UpgradedPipe
{
    midilib::pipe_t pipe{};
    std::map<midilib::ParamIndex, midilib::ParamIndex> paramRemap;
};

// The first file version whose records carry parameter bytes 8 and 9; before
// it a record is a type word (type in the low byte, flag bits in the high
// byte) and parameter bytes 0 to 7.
constexpr uint16_t WIDE_RECORDS_SINCE = 260;

// Reads exactly one record (10 bytes before version 260, 11 from it); never
// fails by itself: the caller checks the stream afterwards.
QList<UpgradedPipe> readPipeRecord(QDataStream& in, uint16_t version);

// Writes one record in the layout `readPipeRecord` reads for `version`
// (bytes 8 and 9 are left out before 260).
void writePipeRecord(QDataStream& out, const midilib::pipe_t& pipe,
                     uint16_t version = WIDE_RECORDS_SINCE);

// The Scale Remap layout older presets carry: twelve 4-bit values in bytes 0
// to 5, the base note and the transpose-to-base flag in byte 7.
namespace scale_remap_114 {
void pipeScaleRemapGetParams(const midilib::pipe_t& p, uint8_t* values12);
void pipeScaleRemapSetParams(midilib::pipe_t& p, const uint8_t* values12);
uint8_t pipeScaleRemapGetBase(const midilib::pipe_t& p);
void pipeScaleRemapSetBase(midilib::pipe_t& p, uint8_t base);
bool pipeScaleRemapGetTransposeToBase(const midilib::pipe_t& p);
void pipeScaleRemapSetTransposeToBase(midilib::pipe_t& p, bool on);
} // namespace scale_remap_114
