#pragma once
// The byte layouts of the grid's drag data, shared by the pipe palette (which
// writes pipe drags) and the document (which writes and reads all of them).
// Drag data comes from other programs too: every reader checks lengths and
// counts against the bytes actually present and against the caller's caps
// before it allocates, and refuses malformed data whole.

#include "pipe_library/midi_mappings.h"
#include "pipe_library/midi_pipe.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace pipedrag {

constexpr const char* MIME_OWNER = "application/x-owner";
constexpr const char* MIME_PIPES = "application/x-midipipes";
constexpr const char* MIME_MAPPINGS = "application/x-midimappings";
constexpr const char* MIME_COMMENT = "application/x-comment";

constexpr int HEADER_BYTES = 8;  // column, row
constexpr int RECORD_BYTES = 11; // byte 10, bytes 0-3, 4-7, 8-9

// Column and row of the first dragged pipe, -1 each for content that does
// not come from a document cell, then the records.
struct Pipes
{
    int32_t column = -1;
    int32_t row = -1;
    std::vector<midilib::pipe_t> records; // byte 11 zero
};

// Per dragged pipe's ordinal, its mappings: trigger number and entry.
using Mapping = std::pair<uint8_t, midilib::ParamMapping>;
using Mappings = std::multimap<int, Mapping>;

QByteArray writePipes(int32_t column, int32_t row, const std::vector<midilib::pipe_t>& records);
// False, with `out` untouched, when the header is short, a record is cut
// off, there are more than `maxRecords` records or none, or a record's type
// code is empty or unassigned. A set broken flag is no fault.
bool readPipes(const QByteArray& data, std::size_t maxRecords, Pipes& out);
// The header and the first record only (for a drag preview); same checks
// on the first record.
bool peekPipes(const QByteArray& data, int32_t& column, int32_t& row, midilib::pipe_t& first);

// Written in descending key order, as the framework's map streaming does.
QByteArray writeMappings(const std::map<int, std::vector<Mapping>>& mappings);
// False, with `out` untouched, when counts run past the data, more than
// `maxPipes` keys or more than `maxEntries` elements in all are announced,
// or a key is negative.
bool readMappings(const QByteArray& data, std::size_t maxPipes, std::size_t maxEntries,
                  Mappings& out);

QByteArray writeComment(int32_t row, const QString& text);
// False when the data is short, the text length runs past the data or is odd.
bool readComment(const QByteArray& data, int32_t& row, QString& text);

QByteArray writeOwner(int64_t owner);
bool readOwner(const QByteArray& data, int64_t& owner);

} // namespace pipedrag
