/*
 * Checks the two JSON help documents, the patch examples and the probe filter mask guide, against
 * literal copies of their content. Each test builds one document in-process, checks its set of
 * keys and then walks its arrays. Nested values are compared as compact JSON text through one
 * helper, so a changed key, value or type shows up as a text difference.
 */
#include "mcp_server/embedded_documents.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include "tests/support/qtcore/qt_print.h"

namespace {

// QJsonDocument takes an array or object at the top, so the value is wrapped in an array and the
// two brackets are cut off again: 12 becomes [12] and then 12. Object keys come out sorted, which
// is why the expected texts have "from" before "op".
QByteArray compact(const QJsonValue& value)
{
    return QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
}

TEST(PresetPatchExamples, DocumentAndEveryExample)
{
    const QJsonObject doc = buildPresetPatchExamplesPayload();
    // QJsonObject::keys() returns sorted names, so the list must stay alphabetical. An added key
    // fails here just as a lost one does.
    EXPECT_EQ(doc.keys(), QStringList({"examples", "howToUse", "ok", "rfc6902", "summary",
                                       "toolToCall", "uri"}));
    // Comparing with a QJsonValue also checks the type: the text "true" would not pass.
    EXPECT_EQ(doc.value("ok"), QJsonValue(true));
    EXPECT_EQ(doc.value("uri").toString(), "tolvane-mcp://apply-preset-patch-examples");
    EXPECT_EQ(doc.value("toolToCall").toString(), "tolvane_preset_patch");
    EXPECT_EQ(
        doc.value("summary").toString(),
        "Task-oriented RFC6902 patch snippets for the editing operations now routed through "
        "tolvane_preset_patch. These examples contain patch arrays only, not complete tool-call argument "
        "objects.");
    EXPECT_EQ(
        doc.value("rfc6902").toString(),
        "RFC6902 JSON Patch means an array of operation objects. Each operation uses op and path, "
        "add/replace/test also use value, and move/copy use from.");
    EXPECT_TRUE(doc.value("howToUse").toString().contains("expectedRevision"));

    // The columns are title, compact patch and note. An empty note means that the example must
    // have no "notes" key. The order of the rows is checked too, since the loop compares by index.
    const char* expected[][3] = {
        {"Update description",
         R"([{"op":"replace","path":"/description","value":"New preset description"}])", ""},
        {"Add comment row",
         R"([{"op":"add","path":"/rows/1","value":{"comment":"Row comment added through  patch","rowType":"comment"}}])",
         "Comment rows use rowType = comment."},
        {"Update comment row",
         R"([{"op":"replace","path":"/rows/1/comment","value":"Updated row comment"}])", ""},
        {"Remove comment row", R"([{"op":"remove","path":"/rows/1"}])", ""},
        {"Insert pipe",
         R"([{"op":"add","path":"/rows/0/pipes/1","value":{"mappings":[],"parameters":{},"type":"Transpose"}}])",
         "Copy the exact pipe object shape from the current preset for the target pipe type."},
        {"Remove pipe", R"([{"op":"remove","path":"/rows/0/pipes/1"}])", ""},
        {"Move pipe", R"([{"from":"/rows/0/pipes/2","op":"move","path":"/rows/0/pipes/1"}])", ""},
        {"Edit pipe parameter",
         R"([{"op":"replace","path":"/rows/0/pipes/1/parameters/amount","value":12}])", ""},
        {"Add mapping",
         R"([{"op":"add","path":"/rows/0/pipes/1/mappings/-","value":{"channel":1,"mode":"Scale","parameter":"bypass","port":"MIDI A","range":[0,127],"skipPipelineProcessing":false,"slot":0,"source":"CC"}}])",
         ""},
        {"Update mapping",
         R"([{"op":"replace","path":"/rows/0/pipes/1/mappings/0/channel","value":2}])", ""},
        {"Remove mapping", R"([{"op":"remove","path":"/rows/0/pipes/1/mappings/0"}])", ""},
        {"Duplicate row", R"([{"from":"/rows/0","op":"copy","path":"/rows/1"}])", ""},
        {"Move row", R"([{"from":"/rows/3","op":"move","path":"/rows/1"}])", ""},
        {"Change preset port-name override",
         R"([{"op":"replace","path":"/portNames/inputs/MIDI A","value":"Preset Input A"}])", ""},
        {"Test then replace",
         R"([{"op":"test","path":"/rows/0/comment","value":"Expected existing comment"},{"op":"replace","path":"/rows/0/comment","value":"Updated comment after expectation check"}])",
         "If the test fails, the whole patch fails atomically."},
    };
    const QJsonArray examples = doc.value("examples").toArray();
    // Stops before the loop on a wrong count. The loop looks at 15 entries, so a sixteenth example
    // would otherwise go unnoticed.
    ASSERT_EQ(examples.size(), 15);
    for (int i = 0; i < 15; ++i) {
        SCOPED_TRACE(expected[i][0]);
        const QJsonObject example = examples.at(i).toObject();
        EXPECT_EQ(example.value("title").toString(), expected[i][0]);
        EXPECT_EQ(compact(example.value("patch")), QByteArray(expected[i][1]));
        // The first character of an empty C string is the terminating zero.
        const bool hasNote = *expected[i][2] != 0;
        // Tests for the key itself, because an empty "notes" text would read the same as an absent
        // one through toString().
        EXPECT_EQ(example.contains("notes"), hasNote);
        if (hasNote) {
            EXPECT_EQ(example.value("notes").toString(), expected[i][2]);
        }
    }
}

TEST(ProbeFilterMaskGuide, DocumentBitsAndExamples)
{
    const QJsonObject doc = buildProbeFilterMaskGuidePayload();
    EXPECT_EQ(doc.keys(), QStringList({"bitOperation", "channelBits", "examples", "fields", "ok",
                                       "summary", "title", "typeBits", "uri"}));
    EXPECT_EQ(doc.value("uri").toString(), "tolvane-mcp://probe-filter-mask-guide");
    EXPECT_EQ(doc.value("title").toString(), "Tolvane probe filter masks");
    EXPECT_EQ(doc.value("bitOperation").toString(), "mask & (1u << bit)");
    // The four mask names, again in sorted order: one channel mask and one type mask for each
    // direction.
    EXPECT_EQ(doc.value("fields").toObject().keys(),
              QStringList(
                  {"incomingChannelMask", "incomingMask", "outgoingChannelMask", "outgoingMask"}));
    EXPECT_EQ(doc.value("fields").toObject().value("incomingChannelMask").toString(),
              "FilterChannel bitmask applied to incoming channel events. Bit 0 is MIDI channel 1.");

    const QJsonArray typeBits = doc.value("typeBits").toArray();
    ASSERT_EQ(typeBits.size(), 18);
    // The index in this array is the bit number, so the order is part of the check: a name moved
    // by one place stands for a different mask.
    const char* names[] = {"FILTER_NOTE_ON",
                           "FILTER_NOTE_OFF",
                           "FILTER_CHANNEL_PRESSURE",
                           "FILTER_CONTROL_CHANGE",
                           "FILTER_PROGRAM_CHANGE",
                           "FILTER_PITCH_BEND",
                           "FILTER_POLY_AFTERTOUCH",
                           "FILTER_SYSEX",
                           "FILTER_MIDI_TIMECODE",
                           "FILTER_SONG_POS_POINTER",
                           "FILTER_SONG_SELECT",
                           "FILTER_TUNE_REQUEST",
                           "FILTER_CLOCK",
                           "FILTER_START",
                           "FILTER_CONTINUE",
                           "FILTER_STOP",
                           "FILTER_ACTIVE_SENSING",
                           "FILTER_RESET"};
    for (int bit = 0; bit < 18; ++bit) {
        SCOPED_TRACE(bit);
        const QJsonObject row = typeBits.at(bit).toObject();
        EXPECT_EQ(row.keys(), QStringList({"apiName", "bit", "description", "maskValue", "name"}));
        // toInt() gives 0 for a value that is not a number, so without this check bit 0 would pass
        // even as text.
        EXPECT_TRUE(row.value("bit").isDouble());
        EXPECT_EQ(row.value("bit").toInt(), bit);
        EXPECT_EQ(row.value("name").toString(), names[bit]);
        // Dropping the seven characters of "FILTER_" and lowering the rest gives the API name:
        // FILTER_NOTE_ON becomes note_on.
        EXPECT_EQ(row.value("apiName").toString(), QString(names[bit]).mid(7).toLower());
        // The mask is decimal text, not a number; toString() on a number would give an empty
        // string.
        EXPECT_TRUE(row.value("maskValue").isString());
        // For bit 12 this is 1u << 12, so the text must be "4096".
        EXPECT_EQ(row.value("maskValue").toString(), QString::number(1u << bit));
    }
    // One whole row as text, which also fixes the description that the loop leaves unchecked.
    EXPECT_EQ(
        compact(typeBits.at(12)),
        R"({"apiName":"clock","bit":12,"description":"MIDI Clock realtime messages.","maskValue":"4096","name":"FILTER_CLOCK"})");
    // The highest type bit, 17, gives 1u << 17 = 131072.
    EXPECT_EQ(typeBits.at(17).toObject().value("maskValue").toString(), "131072");

    const QJsonArray channelBits = doc.value("channelBits").toArray();
    ASSERT_EQ(channelBits.size(), 16);
    // Bits count from 0 and channels from 1, so the first and last rows pin the offset: bit 0 is
    // channel 1 with mask 1, and bit 15 is channel 16 with mask 32768.
    EXPECT_EQ(compact(channelBits.at(0)),
              R"({"bit":0,"channel":1,"maskValue":"1","name":"FILTER_CH1"})");
    EXPECT_EQ(compact(channelBits.at(15)),
              R"({"bit":15,"channel":16,"maskValue":"32768","name":"FILTER_CH16"})");

    // The masks follow from the bit tables above: 3 is bits 0 and 1 (1 + 2), Note On and Note Off;
    // 4096 is bit 12, the clock; channel mask 1 is bit 0, channel 1. If a type bit moves, these
    // numbers must move with it.
    EXPECT_EQ(
        compact(doc.value("examples")),
        R"([{"description":"Incoming Note On and Note Off only; no outgoing filtering.","filter":{"incomingChannelMask":0,"incomingMask":3,"outgoingChannelMask":0,"outgoingMask":0},"name":"Filter incoming notes only"},)"
        R"({"description":"Outgoing MIDI Clock only; incoming filtering unchanged.","filter":{"incomingChannelMask":0,"incomingMask":0,"outgoingChannelMask":0,"outgoingMask":4096},"name":"Filter outgoing clock only"},)"
        R"({"description":"Applies a channel mask for MIDI channel 1 on incoming channel messages.","filter":{"incomingChannelMask":1,"incomingMask":0,"outgoingChannelMask":0,"outgoingMask":0},"name":"Incoming channel 1 only"}])");
}

} // namespace
