/*
 * Builds two JSON payloads from constants: sample JSON Patch arrays for editing presets, and a
 * guide to the bit masks of the probe filter. Small helpers assemble the patch operations, and
 * each sample is wrapped with its title before it joins the list; the guide is computed from a
 * table of message types and a loop over the channels. Nothing is read from the editor and no
 * state is kept between calls. URIs and tool names are plain text here, so a rename elsewhere has
 * to be repeated by hand.
 */
#include "mcp_server/embedded_documents.h"

#include <QJsonArray>
#include <QString>

#include <iterator>

namespace {

// Base of every sample operation: "op" and the target "path", a JSON Pointer whose parts are
// member names or zero-based array indexes. "remove" needs nothing more; the other operations go
// through valueOp or fromOp, which add one member to this object.
QJsonObject op(const char* name, const char* path)
{
    return QJsonObject{{QStringLiteral("op"), QLatin1String(name)},
                       {QStringLiteral("path"), QLatin1String(path)}};
}

QJsonObject valueOp(const char* name, const char* path, const QJsonValue& value)
{
    QJsonObject object = op(name, path);
    object.insert(QStringLiteral("value"), value);
    return object;
}

// For move and copy. The source comes before the target in the arguments; both are plain strings,
// so swapping them compiles and gives the reversed operation.
QJsonObject fromOp(const char* name, const char* from, const char* path)
{
    QJsonObject object = op(name, path);
    object.insert(QStringLiteral("from"), QLatin1String(from));
    return object;
}

// `patch` is an array even for a single operation, as JSON Patch requires; the braces around the
// operations in the calls below build it. A null or empty `note` leaves the "notes" member out.
void appendPresetPatchExample(QJsonArray& examples, const char* title, const QJsonArray& patch,
                              const char* note = nullptr)
{
    QJsonObject example{{QStringLiteral("title"), QLatin1String(title)},
                        {QStringLiteral("patch"), patch}};
    if (note && *note)
        example.insert(QStringLiteral("notes"), QLatin1String(note));
    examples.append(example);
}

// Gives the mask with only `bit` set, as decimal text: bit 0 gives "1", bit 12 "4096", bit 17
// "131072". `bit` must lie in 0 to 31, since shifting a quint32 by its full width or by a negative
// count is undefined.
QString maskValue(int bit) { return QString::number(quint32(1) << bit); }

// The probe filter's message types, in bit order.
struct FilterTypeBit
{
    const char* name;
    const char* apiName;
    const char* description;
};

// The index in this table is the bit number: FILTER_NOTE_ON is bit 0, FILTER_CLOCK bit 12 and
// FILTER_RESET bit 17. Inserting, removing or reordering an entry changes the bits published for
// others, and can make the fixed masks 3 and 4096 in the examples point at other types.
const FilterTypeBit FILTER_TYPE_BITS[] = {
    {"FILTER_NOTE_ON", "note_on", "Note On messages."},
    {"FILTER_NOTE_OFF", "note_off", "Note Off messages."},
    {"FILTER_CHANNEL_PRESSURE", "channel_pressure", "Channel pressure messages."},
    {"FILTER_CONTROL_CHANGE", "control_change", "Control Change messages."},
    {"FILTER_PROGRAM_CHANGE", "program_change", "Program Change messages."},
    {"FILTER_PITCH_BEND", "pitch_bend", "Pitch Bend messages."},
    {"FILTER_POLY_AFTERTOUCH", "poly_aftertouch", "Polyphonic aftertouch messages."},
    {"FILTER_SYSEX", "sysex", "System Exclusive messages."},
    {"FILTER_MIDI_TIMECODE", "midi_timecode", "MIDI Time Code quarter-frame messages."},
    {"FILTER_SONG_POS_POINTER", "song_pos_pointer", "Song Position Pointer messages."},
    {"FILTER_SONG_SELECT", "song_select", "Song Select messages."},
    {"FILTER_TUNE_REQUEST", "tune_request", "Tune Request messages."},
    {"FILTER_CLOCK", "clock", "MIDI Clock realtime messages."},
    {"FILTER_START", "start", "MIDI Start realtime messages."},
    {"FILTER_CONTINUE", "continue", "MIDI Continue realtime messages."},
    {"FILTER_STOP", "stop", "MIDI Stop realtime messages."},
    {"FILTER_ACTIVE_SENSING", "active_sensing", "Active Sensing realtime messages."},
    {"FILTER_RESET", "reset", "MIDI Reset realtime messages."},
};

// The four masks are plain ints, so the compiler does not notice a swapped pair: first the type
// masks, incoming then outgoing, then the channel masks in the same order. They become JSON
// numbers, whereas the bit tables give maskValue as text.
QJsonObject exampleFilter(const char* name, const char* description, int incoming, int outgoing,
                          int incomingChannels, int outgoingChannels)
{
    return QJsonObject{{QStringLiteral("name"), QLatin1String(name)},
                       {QStringLiteral("description"), QLatin1String(description)},
                       {QStringLiteral("filter"),
                        QJsonObject{{QStringLiteral("incomingMask"), incoming},
                                    {QStringLiteral("outgoingMask"), outgoing},
                                    {QStringLiteral("incomingChannelMask"), incomingChannels},
                                    {QStringLiteral("outgoingChannelMask"), outgoingChannels}}}};
}

} // namespace

QJsonObject buildPresetPatchExamplesPayload()
{
    QJsonArray examples;
    appendPresetPatchExample(
        examples, "Update description",
        {valueOp("replace", "/description", QStringLiteral("New preset description"))});
    // "add" with an array index inserts before the element at that index and shifts it and the
    // later ones by one. The index may be at most the array's length, so "/rows/1" needs a preset
    // with at least one row.
    appendPresetPatchExample(
        examples, "Add comment row",
        {valueOp("add", "/rows/1",
                 QJsonObject{{QStringLiteral("rowType"), QStringLiteral("comment")},
                             {QStringLiteral("comment"),
                              QStringLiteral("Row comment added through  patch")}})},
        "Comment rows use rowType = comment.");
    appendPresetPatchExample(
        examples, "Update comment row",
        {valueOp("replace", "/rows/1/comment", QStringLiteral("Updated row comment"))});
    appendPresetPatchExample(examples, "Remove comment row", {op("remove", "/rows/1")});
    appendPresetPatchExample(
        examples, "Insert pipe",
        {valueOp("add", "/rows/0/pipes/1",
                 QJsonObject{{QStringLiteral("type"), QStringLiteral("Transpose")},
                             {QStringLiteral("parameters"), QJsonObject()},
                             {QStringLiteral("mappings"), QJsonArray()}})},
        "Copy the exact pipe object shape from the current preset for the target pipe type.");
    appendPresetPatchExample(examples, "Remove pipe", {op("remove", "/rows/0/pipes/1")});
    // A move takes the element out first and then inserts it, so the target index counts in the
    // array without it: the third pipe lands at index 1 and the former second pipe becomes the
    // third.
    appendPresetPatchExample(examples, "Move pipe",
                             {fromOp("move", "/rows/0/pipes/2", "/rows/0/pipes/1")});
    appendPresetPatchExample(examples, "Edit pipe parameter",
                             {valueOp("replace", "/rows/0/pipes/1/parameters/amount", 12)});
    // The "-" at the end of the path stands for the place after the last element, so the mapping
    // is appended without knowing how many there are.
    appendPresetPatchExample(
        examples, "Add mapping",
        {valueOp("add", "/rows/0/pipes/1/mappings/-",
                 QJsonObject{{QStringLiteral("parameter"), QStringLiteral("bypass")},
                             {QStringLiteral("slot"), 0},
                             {QStringLiteral("port"), QStringLiteral("MIDI A")},
                             {QStringLiteral("channel"), 1},
                             {QStringLiteral("mode"), QStringLiteral("Scale")},
                             {QStringLiteral("source"), QStringLiteral("CC")},
                             {QStringLiteral("range"), QJsonArray{0, 127}},
                             {QStringLiteral("skipPipelineProcessing"), false}})});
    appendPresetPatchExample(examples, "Update mapping",
                             {valueOp("replace", "/rows/0/pipes/1/mappings/0/channel", 2)});
    appendPresetPatchExample(examples, "Remove mapping",
                             {op("remove", "/rows/0/pipes/1/mappings/0")});
    // A copy into an array inserts as an add does: the duplicate becomes row 1, and a former row 1
    // becomes row 2 instead of being overwritten.
    appendPresetPatchExample(examples, "Duplicate row", {fromOp("copy", "/rows/0", "/rows/1")});
    appendPresetPatchExample(examples, "Move row", {fromOp("move", "/rows/3", "/rows/1")});
    // The member name contains a blank, which a JSON Pointer takes as it is; only "~" and "/"
    // inside a name need escaping. "replace" requires that the member already exists.
    appendPresetPatchExample(
        examples, "Change preset port-name override",
        {valueOp("replace", "/portNames/inputs/MIDI A", QStringLiteral("Preset Input A"))});
    appendPresetPatchExample(
        examples, "Test then replace",
        {valueOp("test", "/rows/0/comment", QStringLiteral("Expected existing comment")),
         valueOp("replace", "/rows/0/comment",
                 QStringLiteral("Updated comment after expectation check"))},
        "If the test fails, the whole patch fails atomically.");

    return QJsonObject{
        {QStringLiteral("ok"), true},
        {QStringLiteral("uri"), QStringLiteral("tolvane-mcp://apply-preset-patch-examples")},
        {QStringLiteral("summary"),
         QStringLiteral(
             "Task-oriented RFC6902 patch snippets for the editing operations now routed through "
             "tolvane_preset_patch. These examples contain patch arrays only, not complete tool-call "
             "argument objects.")},
        {QStringLiteral("toolToCall"), QStringLiteral("tolvane_preset_patch")},
        {QStringLiteral("howToUse"),
         QStringLiteral(
             "Read tolvane-mcp://current-preset or tolvane-mcp://document-snapshot first and copy its "
             "revision into expectedRevision, then submit one tool call shaped as "
             "{\"expectedRevision\": <revision>, \"patch\": <example patch array>}. Patch paths "
             "address the preset JSON. When rows or pipes are copied from the document snapshot, its "
             "row, columnCount, pipe address and broken fields are accepted as optional metadata and "
             "their values are ignored on import; use tolvane-mcp://current-preset for the canonical "
             "saved form. The whole patch array executes atomically: either every operation "
             "succeeds or the preset stays as it was.")},
        {QStringLiteral("rfc6902"),
         QStringLiteral(
             "RFC6902 JSON Patch means an array of operation objects. Each operation uses op and path, "
             "add/replace/test also use value, and move/copy use from.")},
        {QStringLiteral("examples"), examples}};
}

QJsonObject buildProbeFilterMaskGuidePayload()
{
    QJsonArray typeBits;
    // The table's length sets the limit, so an entry added at its end appears in the guide without
    // a change here.
    for (int bit = 0; bit < int(std::size(FILTER_TYPE_BITS)); ++bit) {
        const FilterTypeBit& type = FILTER_TYPE_BITS[bit];
        typeBits.append(
            QJsonObject{{QStringLiteral("bit"), bit},
                        {QStringLiteral("name"), QLatin1String(type.name)},
                        {QStringLiteral("apiName"), QLatin1String(type.apiName)},
                        {QStringLiteral("description"), QLatin1String(type.description)},
                        {QStringLiteral("maskValue"), maskValue(bit)}});
    }

    QJsonArray channelBits;
    // Bits count from 0 and MIDI channels from 1: bit 0 is FILTER_CH1 with mask "1", bit 15 is
    // FILTER_CH16 with mask "32768".
    for (int bit = 0; bit < 16; ++bit) {
        channelBits.append(
            QJsonObject{{QStringLiteral("bit"), bit},
                        {QStringLiteral("channel"), bit + 1},
                        {QStringLiteral("name"), QStringLiteral("FILTER_CH%1").arg(bit + 1)},
                        {QStringLiteral("maskValue"), maskValue(bit)}});
    }

    // These masks are written out and do not follow the table. 3 is bit 0 plus bit 1 (1 + 2), Note
    // On and Note Off; 4096 is bit 12, MIDI Clock; the channel mask 1 is bit 0, channel 1.
    const QJsonArray examples{
        exampleFilter("Filter incoming notes only",
                      "Incoming Note On and Note Off only; no outgoing filtering.", 3, 0, 0, 0),
        exampleFilter("Filter outgoing clock only",
                      "Outgoing MIDI Clock only; incoming filtering unchanged.", 0, 4096, 0, 0),
        exampleFilter("Incoming channel 1 only",
                      "Applies a channel mask for MIDI channel 1 on incoming channel messages.", 0,
                      0, 1, 0),
    };

    // The keys match the members that exampleFilter writes; a renamed one has to change in both
    // places.
    const QJsonObject fields{
        {QStringLiteral("incomingMask"),
         QStringLiteral(
             "FilterType bitmask applied to incoming events before probe serialization.")},
        {QStringLiteral("outgoingMask"),
         QStringLiteral(
             "FilterType bitmask applied to outgoing events before probe serialization.")},
        {QStringLiteral("incomingChannelMask"),
         QStringLiteral(
             "FilterChannel bitmask applied to incoming channel events. Bit 0 is MIDI channel 1.")},
        {QStringLiteral("outgoingChannelMask"),
         QStringLiteral(
             "FilterChannel bitmask applied to outgoing channel events. Bit 0 is MIDI channel 1.")}};

    // "bitOperation" is the test for one bit: with mask 3, bit 1 gives 3 & 2 = 2, so Note Off is
    // set, while bit 2 gives 3 & 4 = 0.
    return QJsonObject{
        {QStringLiteral("ok"), true},
        {QStringLiteral("uri"), QStringLiteral("tolvane-mcp://probe-filter-mask-guide")},
        {QStringLiteral("title"), QStringLiteral("Tolvane probe filter masks")},
        {QStringLiteral("summary"),
         QStringLiteral(
             "Probe filter payloads use separate incoming and outgoing type masks plus separate "
             "incoming and outgoing channel masks. Each bit position comes from the FilterType or "
             "FilterChannel enums.")},
        {QStringLiteral("bitOperation"), QStringLiteral("mask & (1u << bit)")},
        {QStringLiteral("fields"), fields},
        {QStringLiteral("typeBits"), typeBits},
        {QStringLiteral("channelBits"), channelBits},
        {QStringLiteral("examples"), examples}};
}
