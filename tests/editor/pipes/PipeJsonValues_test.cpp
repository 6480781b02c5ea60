// The JSON value forms of every edit value kind, both ways, with every
// refusal text; the type labels and kind names of the messages.

#include "pipes/PipeJsonSchema.h"
#include "pipes/PipeJsonValues.h"
#include "pipes/ValueKinds.h"

#include "pipes/models/controllers.h"

#include "pipe_library/midi_pipe_factory.h"
#include "pipe_library/midi_pipe_fields.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <vector>

using midilib::MidiPipeFactory;

namespace {

// A parameter named "P" with machine key "p"; the kinds come with the values.
class FakeParam : public IParam
{
public:
    // The flags matter to the schema tests, which pass PARAM_FLAG_NOT_JSON_EXPORTABLE to get a
    // parameter without a default.
    explicit FakeParam(int flags = 0) : m_flags(flags) {}
    QString getName(const pipe_t&) const override { return QStringLiteral("P"); }
    QString getJsonKey(const pipe_t&) const override { return QStringLiteral("p"); }
    int getFlags() const override { return m_flags; }
    int getIndex() const override { return 1; }
    ParamIndex getParamIndex() const override { return 1; }
    // Returns an invalid variant because the functions under test are handed the current value as
    // an argument.
    QVariant getEditValue(const pipe_t&) const override { return QVariant(); }
    update_t getParamUpdate(const pipe_t&, const QVariant&) const override { return NO_UPDATE; }
    QVariant getDisplayValue(const pipe_t&) const override { return QVariant(); }
    QVariant getNameValue(const pipe_t&) const override { return QVariant(); }
    QVariant getTooltipValue(const pipe_t&) const override { return QVariant(); }
    bool isLiveOnly() const override { return false; }
    bool invalidatesLayout() const override { return false; }
    bool isMappable() const override { return true; }
    bool isEnabled(const pipe_t&) const override { return true; }

private:
    int m_flags;
};

// The text is wrapped in brackets so that a bare scalar such as 3.0 or null can be parsed as a
// document. Malformed text does not stop the test: the array is then empty and the result is an
// undefined value, so a typo in a case shows up as a wrong comparison.
QJsonValue json(const char* text)
{
    return QJsonDocument::fromJson(QByteArray("[") + text + "]").array().at(0);
}

// Stores the value under its own C++ type, which is what tells the kinds apart. A plain
// QVariant(5) or QVariant(true) therefore counts as no kind at all.
template <typename T> QVariant v(const T& value) { return QVariant::fromValue(value); }

QVariant integer(int value = 0) { return v(IntegerValue(value, 0, 10)); }
QVariant real(double value = 0) { return v(RealValue(value, 0, 1.5, 0.01, 2)); }
// Labels are upper case and tokens lower case, so a test can tell which of the two was matched.
// The selection is not limited to 0..2; some tests pass 3 or 5 to provoke the index error.
QVariant combo(int selected = 0)
{
    return v(ComboValue({"A", "B", "C"}, selected, {"a", "b", "c"}));
}
// Both options share the token "a", so a token could not identify one option.
QVariant faultyCombo() { return v(ComboValue({"A", "B"}, 0, {"a", "a"})); }
QVariant note(int value = 60) { return v(NoteValue(value, 0, 127)); }
// The limits are those of a real note; -1 lies outside them and stands for off.
QVariant optionalNote(int value = 60) { return v(OptionalNoteValue(value, 0, 127)); }
// The maximum counts bytes of packed storage, not items: a single value takes one and a pair takes
// two.
QVariant range(std::vector<RangeValue::Range> ranges = {}, uint64_t maxCount = 8)
{
    return v(RangeValue(maxCount, 0, 127, true, ranges));
}

// Its type label, Transpose, is the pipe name that appears in the expected messages.
const pipe_t TRANSPOSE = MidiPipeFactory::createTranspose(0);

} // namespace

// Runs each JSON text against a current value, which supplies the kind and the limits. A refusal
// must leave the output alone and give the exact message; a success must leave the message empty.
TEST(PipeJsonValues, ImportOfEveryKindAcceptsItsFormAndRefusesTheRestWithItsText)
{
    struct Case
    {
        const char* name;
        QVariant current;
        const char* json;
        QVariant expected; // invalid: refused
        const char* error = "";
    };
    // The integer cases fix the order of the checks. 4294967296 is 2^32, which would become 0 and
    // pass the range 0..10 if it were narrowed to 32 bits first, so it has to be refused as no
    // integer before that. Storage is checked by size: [[1, 2], [3, 4]] needs 2 + 2 = 4 bytes and
    // fails a limit of 3, while [[1, 2], 4] needs 2 + 1 = 3 and fits. Range items keep the order
    // in which they were written.
    const std::vector<Case> cases = {
        {"whole real as integer", integer(), "3.0", v(IntegerValue(3, 0, 10))},
        {"fraction as integer", integer(), "3.5", {}, "Parameter \"P\" expects an integer."},
        {"string as integer", integer(), "\"3\"", {}, "Parameter \"P\" expects an integer."},
        {"huge integer", integer(), "1e300", {}, "Parameter \"P\" expects an integer."},
        {"beyond 32 bits", integer(), "4294967296", {}, "Parameter \"P\" expects an integer."},
        {"integer above", integer(), "11", {}, "Parameter \"P\" is out of range [0, 10]."},
        {"integer below", integer(), "-1", {}, "Parameter \"P\" is out of range [0, 10]."},
        {"null as integer", integer(), "null", {}, "Parameter \"P\" expects an integer."},
        {"real kept unrounded", real(), "0.125", v(RealValue(0.125, 0, 1.5, 0.01, 2))},
        {"integer as real", real(), "1", v(RealValue(1, 0, 1.5, 0.01, 2))},
        {"string as real", real(), "\"0.5\"", {}, "Parameter \"P\" expects a number."},
        {"real above", real(), "1.6", {}, "Parameter \"P\" is out of range [0, 1.5]."},
        {"port name", v(PortValue(3)), "\"MIDI A\"", v(PortValue(0))},
        {"virtual port", v(PortValue(0)), "\"Virtual H\"", v(PortValue(15))},
        {"port in lower case",
         v(PortValue(0)),
         "\"midi a\"",
         {},
         "Unknown port name \"midi a\" for parameter \"P\"."},
        {"port with a digit",
         v(PortValue(0)),
         "\"MIDI 1\"",
         {},
         "Unknown port name \"MIDI 1\" for parameter \"P\"."},
        {"port number", v(PortValue(0)), "0", {}, "Parameter \"P\" expects a port name."},
        {"boolean", v(BoolValue(false)), "true", QVariant(true)},
        {"boolean as text",
         v(BoolValue(false)),
         "\"true\"",
         {},
         "Parameter \"P\" expects true or false."},
        {"boolean as number",
         v(BoolValue(false)),
         "1",
         {},
         "Parameter \"P\" expects true or false."},
        {"button", v(ButtonValue("Go")), "null", {}, "Parameter \"P\" is not importable."},
        {"choice token", combo(), "\"b\"", combo(1)},
        {"choice label", combo(), "\"B\"", {}, "Unknown option \"B\" for parameter \"P\"."},
        {"choice index",
         combo(),
         "1",
         {},
         "Parameter \"P\" expects one of its option values as a string."},
        {"choice with faulty tokens",
         faultyCombo(),
         "\"a\"",
         {},
         "Empty or duplicate machine option token [pipe=Transpose, parameter=p]"},
        {"optional note off", optionalNote(), "-1", optionalNote(-1)},
        {"optional note", optionalNote(-1), "64", optionalNote(64)},
        {"optional note below",
         optionalNote(),
         "-2",
         {},
         "Parameter \"P\" is out of range [0, 127]."},
        {"note -1", note(), "-1", {}, "Parameter \"P\" is out of range [0, 127]."},
        {"note fraction", note(), "60.5", {}, "Parameter \"P\" expects a note integer."},
        {"note as text", note(), "\"C4\"", {}, "Parameter \"P\" expects a note integer."},
        {"note", note(), "127", note(127)},
        {"range items and pairs", range(), "[5, [7, 9]]", range({{5, 5}, {7, 9}})},
        {"range pair of one value", range(), "[[5, 5]]", range({{5, 5}})},
        {"range kept unsorted", range(), "[9, 3]", range({{9, 9}, {3, 3}})},
        {"empty range", range({{1, 1}}), "[]", range()},
        {"range reversed", range(), "[[9, 7]]", {}, "Parameter \"P\" has an invalid range [9, 7]."},
        {"range pair above",
         range(),
         "[[100, 200]]",
         {},
         "Parameter \"P\" has an invalid range [100, 200]."},
        {"range item above",
         range(),
         "[128]",
         {},
         "Parameter \"P\" has a range item outside [0, 127]."},
        {"range triple",
         range(),
         "[[1, 2, 3]]",
         {},
         "Parameter \"P\" expects each range pair as [low, high]."},
        {"range pair of text",
         range(),
         "[[\"1\", 2]]",
         {},
         "Parameter \"P\" expects each range pair as [low, high]."},
        {"range nested deep",
         range(),
         "[[[[[[1]]]]]]",
         {},
         "Parameter \"P\" expects each range pair as [low, high]."},
        {"range item text",
         range(),
         "[\"5\"]",
         {},
         "Parameter \"P\" expects range items as integers or [low, high] pairs."},
        {"range item fraction",
         range(),
         "[5.5]",
         {},
         "Parameter \"P\" expects range items as integers or [low, high] pairs."},
        {"range as object",
         range(),
         "{\"a\": 1}",
         {},
         "Parameter \"P\" expects an array of integers and [low, high] pairs."},
        {"range over its storage",
         range({}, 3),
         "[[1, 2], [3, 4]]",
         {},
         "Parameter \"P\" exceeds the packed range storage limit of 3 bytes."},
        {"range at its storage", range({}, 3), "[[1, 2], 4]", range({{1, 2}, {4, 4}}, 3)},
    };
    const FakeParam param;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A marker that no import can produce, so a refusal that still wrote to the output would
        // be noticed.
        QVariant out = QVariant(QStringLiteral("untouched"));
        // Declared inside the loop so that a message from an earlier case cannot reach a later
        // one.
        QString error;
        const bool ok =
            importParameterValue(json(c.json), c.current, TRANSPOSE, param, &out, &error);
        // The expected value doubles as the verdict: an invalid variant means the import has to
        // return false.
        EXPECT_EQ(ok, c.expected.isValid());
        if (c.expected.isValid()) {
            EXPECT_EQ(out, c.expected);
            EXPECT_EQ(error, QString());
        } else {
            EXPECT_EQ(out, QVariant(QStringLiteral("untouched")));
            EXPECT_EQ(error, QString::fromUtf8(c.error));
        }
        // Without an error text the answer is the same.
        EXPECT_EQ(importParameterValue(json(c.json), c.current, TRANSPOSE, param, &out, nullptr),
                  ok);
    }
}

// Both directions must name the kind as unknown instead of converting a plain int, even though 5
// would be a valid integer.
TEST(PipeJsonValues, UnknownKindIsRefusedByBothDirections)
{
    const FakeParam param;
    QVariant out;
    QString error;
    EXPECT_FALSE(importParameterValue(json("5"), QVariant(5), TRANSPOSE, param, &out, &error));
    // A plain int is no edit value kind: the import reads it as none.
    EXPECT_EQ(error, "Unsupported JSON import type for parameter \"P\": unknown");
    // Emptied so that the next comparison sees the text of the export and not what the import left
    // behind.
    error.clear();
    EXPECT_TRUE(exportParameterValue(QVariant(5), TRANSPOSE, param, &error).isNull());
    EXPECT_EQ(error, "Unsupported JSON export type for parameter \"P\": unknown");
}

// Export turns an edit value into JSON and reports trouble through the error text. JSON null alone
// does not mean failure: a button gives null with no error, while a choice with duplicate tokens
// gives null with one.
TEST(PipeJsonValues, ExportWritesEachKindsForm)
{
    struct Case
    {
        const char* name;
        QVariant value;
        const char* json; // null for JSON null
        const char* error = "";
    };
    // Rounding happens on export, whereas import keeps 0.125 as it is. With two decimals 0.125 is
    // 12.5 hundredths and becomes 0.13; with none, -0.5 becomes -1, not 0. The choice has three
    // tokens, so selection 3 is one past the last.
    const std::vector<Case> cases = {
        {"integer", integer(7), "7"},
        {"real rounded to its decimals", real(0.125), "0.13"},
        {"real rounds halves away from zero", v(RealValue(-0.5, -1, 1, 1, 0)), "-1"},
        {"port", v(PortValue(8)), "\"Virtual A\""},
        {"usb port", v(PortValue(4)), "\"USB A\""},
        {"boolean", v(BoolValue(true)), "true"},
        {"button", v(ButtonValue("Go")), nullptr},
        {"choice", combo(2), "\"c\""},
        {"choice with faulty tokens", faultyCombo(), nullptr,
         "Empty or duplicate machine option token [pipe=Transpose, parameter=p]"},
        {"choice selection out of range", combo(3), nullptr,
         "Invalid selected machine option index [pipe=Transpose, parameter=p]"},
        {"optional note off", optionalNote(-1), "-1"},
        {"note", note(61), "61"},
        {"range", range({{5, 5}, {7, 9}}), "[5,[7,9]]"},
        {"empty range", range(), "[]"},
    };
    const FakeParam param;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        const QJsonValue out = exportParameterValue(c.value, TRANSPOSE, param, &error);
        EXPECT_EQ(error, QString::fromUtf8(c.error));
        // A null pointer in the case asks for JSON null, which differs from the undefined value
        // that a failed parse would give.
        if (c.json)
            EXPECT_EQ(out, json(c.json));
        else
            EXPECT_TRUE(out.isNull());
    }
}

TEST(PipeJsonValues, RangeFormRoundTrips)
{
    const FakeParam param;
    // The texts are already in the form that export writes. A pair with equal ends, such as [5,5],
    // would come back as the single number 5 and so could not match. Neighbours such as 1, 2, 3
    // must stay separate items and not merge into a pair.
    for (const char* text : {"[5,[7,9]]", "[[0,127]]", "[1,2,3,[4,5]]", "[]"}) {
        SCOPED_TRACE(text);
        QVariant imported;
        ASSERT_TRUE(
            importParameterValue(json(text), range(), TRANSPOSE, param, &imported, nullptr));
        QString error;
        EXPECT_EQ(exportParameterValue(imported, TRANSPOSE, param, &error), json(text));
        EXPECT_EQ(error, QString());
    }
}

TEST(PipeJsonValues, KindNamesAndTypeLabels)
{
    EXPECT_EQ(describeValueKind(integer()), "integer");
    EXPECT_EQ(describeValueKind(real()), "real");
    EXPECT_EQ(describeValueKind(v(PortValue(0))), "port");
    EXPECT_EQ(describeValueKind(v(BoolValue(false))), "boolean");
    EXPECT_EQ(describeValueKind(v(ButtonValue("x"))), "button");
    EXPECT_EQ(describeValueKind(combo()), "choice");
    EXPECT_EQ(describeValueKind(optionalNote()), "optional-note");
    EXPECT_EQ(describeValueKind(note()), "note");
    EXPECT_EQ(describeValueKind(range()), "range-list");
    // A bare bool is unknown although the import of a boolean yields one; the kind belongs to the
    // BoolValue that describes the parameter.
    EXPECT_EQ(describeValueKind(QVariant(true)), "unknown");
    EXPECT_EQ(describeValueKind(QVariant()), "unknown");

    // Builds an otherwise zeroed pipe with the type code in byte 10 of its data, so codes that
    // have no pipe can be tried as well.
    const auto label = [](unsigned code) {
        pipe_t p{};
        p.data[10] = uint8_t(code);
        return pipeTypeLabel(p);
    };
    EXPECT_EQ(label(1), "Input");
    // Two codes share one label, so a label cannot always be turned back into a single code.
    EXPECT_EQ(label(14), "CC LFO");
    EXPECT_EQ(label(15), "CC LFO");
    EXPECT_EQ(label(33), "Sync Delay Ms");
    EXPECT_EQ(label(37), "CC NRPN");
    EXPECT_EQ(label(38), "Note to Degree");
    // The codes on either side of the known ones, 0 and 39, fall back to Unknown and do not read
    // past a table.
    EXPECT_EQ(label(0), "Unknown");
    EXPECT_EQ(label(39), "Unknown");
    EXPECT_EQ(label(63), "Unknown");
    // The flag bits are not part of the code.
    EXPECT_EQ(label(0x80 | 5), "Transpose");

    EXPECT_EQ(mappingModeToken(3), "Slice");
    EXPECT_EQ(mappingSourceToken(2), "Note On & Off");
    // An index without a source gives an empty token, not an error.
    EXPECT_EQ(mappingSourceToken(3), "");
}

TEST(PipeJsonValues, UnknownKeysAreListedByUtf16Order)
{
    // The keys arrive unsorted, and the message must not depend on that order.
    EXPECT_EQ(unknownParametersMessage({"b", "a"}), "Unknown or unavailable pipe parameters: a, b");
    // Upper case before lower case, U+00E9 after both, U+10000 (a surrogate
    // pair) before U+FF5E: UTF-16 code units, not code points.
    EXPECT_EQ(unknownParametersMessage({"b", QString::fromUtf8("\xc3\xa9"), "Z",
                                        QString::fromUtf8("\xef\xbd\x9e"),
                                        QString::fromUtf8("\xf0\x90\x80\x80")}),
              QString::fromUtf8("Unknown or unavailable pipe parameters: Z, b, \xc3\xa9, "
                                "\xf0\x90\x80\x80, \xef\xbd\x9e"));
}

// Checks which options a choice offers in its schema. Disabled ones are left out while at least
// one is enabled; when none is, the full list is given together with an empty enabledEnum, so a
// reader can still tell that nothing can be chosen now.
TEST(PipeJsonSchema, ChoiceListsItsEnabledOptionsAndAllWhenNoneIs)
{
    const FakeParam param;
    ComboValue four({"A", "B", "C", "D"}, 0, {"a", "b", "c", "d"});
    // Disables B, so the second entry of the options list is C: positions there do not match the
    // indexes of the choice.
    four.setEnabled(1, false);
    QJsonObject schema;
    ASSERT_TRUE(describeParameterSchema(v(four), TRANSPOSE, param, schema, nullptr));
    EXPECT_EQ(schema.value("valueKind"), "enum");
    EXPECT_EQ(schema.value("jsonType"), "string");
    EXPECT_EQ(schema.value("enum"), json(R"(["a", "c", "d"])"));
    EXPECT_EQ(schema.value("options").toArray().at(1),
              json(R"({"value": "c", "label": "C", "enabled": true})"));
    EXPECT_FALSE(schema.contains("enabledEnum"));
    EXPECT_EQ(schema.value("default"), "a");

    for (int i = 0; i < 4; ++i)
        four.setEnabled(i, false);
    ASSERT_TRUE(describeParameterSchema(v(four), TRANSPOSE, param, schema, nullptr));
    EXPECT_EQ(schema.value("enum"), json(R"(["a", "b", "c", "d"])"));
    EXPECT_EQ(schema.value("enabledEnum"), QJsonArray());
    EXPECT_EQ(schema.value("options").toArray().at(3),
              json(R"({"value": "d", "label": "D", "enabled": false})"));

    // A selection out of range fails, unless the parameter is not exported.
    QString error;
    // Index 5 is past the three tokens. The default is made by the export, whose message comes
    // back with the pipe and parameter names added.
    EXPECT_FALSE(describeParameterSchema(combo(5), TRANSPOSE, param, schema, &error));
    EXPECT_EQ(error, "Invalid selected machine option index [pipe=Transpose, parameter=p] "
                     "[pipe=\"Transpose\", parameter=\"P\"]");
    // A parameter that is not exported gets no default, so its bad selection goes unnoticed.
    // Duplicate tokens still fail, because the option list needs them, and that message carries no
    // added names.
    const FakeParam hidden(PARAM_FLAG_NOT_JSON_EXPORTABLE);
    EXPECT_TRUE(describeParameterSchema(combo(5), TRANSPOSE, hidden, schema, &error));
    EXPECT_FALSE(schema.contains("default"));
    EXPECT_FALSE(describeParameterSchema(faultyCombo(), TRANSPOSE, hidden, schema, &error));
    EXPECT_EQ(error, "Empty or duplicate machine option token [pipe=Transpose, parameter=p]");
}

// Compares whole objects, so a key that is added, lost or renamed fails here. The defaults follow
// the export form: 0.125 appears as 0.13 and the one-value range as [5]. The optional note has -1
// as its default below a minimum of 0, so a reader of the schema has to allow for the off value
// separately.
TEST(PipeJsonSchema, EachKindHasItsSchemaKeys)
{
    const FakeParam param;
    struct Case
    {
        const char* name;
        QVariant value;
        pipe_t pipe;
        const char* schema;
    };
    const Case cases[] = {
        {"integer", integer(4), TRANSPOSE,
         R"({"default":4,"valueKind":"integer","jsonType":"integer","minimum":0,"maximum":10})"},
        {"real", real(0.125), TRANSPOSE,
         R"({"default":0.13,"valueKind":"number","jsonType":"number","minimum":0,"maximum":1.5,
             "decimals":2,"step":0.01})"},
        {"boolean", v(BoolValue(true, "On", "Off")), TRANSPOSE,
         R"({"default":true,"valueKind":"boolean","jsonType":"boolean","trueLabel":"On",
             "falseLabel":"Off"})"},
        {"button", v(ButtonValue("Go")), TRANSPOSE,
         R"({"valueKind":"button","jsonExportable":false,"caption":"Go"})"},
        {"optional note", optionalNote(-1), TRANSPOSE,
         R"({"default":-1,"valueKind":"optional_note","jsonType":"integer","minimum":0,
             "maximum":127,"displayShift":0})"},
        {"note", v(NoteValue(3, 0, 11, NoteValue::PitchClass, -1, 5)), TRANSPOSE,
         R"({"default":3,"valueKind":"note","jsonType":"integer","minimum":0,"maximum":11,
             "displayShift":5})"},
        {"range", range({{5, 5}}), TRANSPOSE,
         R"({"default":[5],"valueKind":"range","jsonType":"array","minimum":0,"maximum":127,
             "maxValues":8,"allowNotes":true})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The stale key must be gone afterwards: the function replaces the object instead of
        // adding to it, which is why other tests can reuse one object.
        QJsonObject schema{{"stale", 1}};
        QString error;
        ASSERT_TRUE(describeParameterSchema(c.value, c.pipe, param, schema, &error))
            << error.toStdString();
        EXPECT_EQ(schema, json(c.schema).toObject());
    }

    // A port's direction comes from the pipe, not from the value: the same port is an output on an
    // output pipe and an input on Transpose.
    QJsonObject port;
    ASSERT_TRUE(describeParameterSchema(v(PortValue(2)), MidiPipeFactory::createOutput(2), param,
                                        port, nullptr));
    EXPECT_EQ(port.value("portDirection"), "output");
    EXPECT_EQ(port.value("default"), "MIDI C");
    const QJsonArray options = port.value("options").toArray();
    // The 16 options follow the port numbers, so the last one, 15, is Virtual H.
    ASSERT_EQ(options.size(), 16);
    EXPECT_EQ(options.at(15), json(R"({"value": "Virtual H", "label": "Virtual H"})"));
    ASSERT_TRUE(describeParameterSchema(v(PortValue(2)), TRANSPOSE, param, port, nullptr));
    EXPECT_EQ(port.value("portDirection"), "input");

    QString error;
    QJsonObject schema;
    EXPECT_FALSE(describeParameterSchema(QVariant(), TRANSPOSE, param, schema, &error));
    EXPECT_EQ(error, "Missing metadata value for pipe \"Transpose\" parameter \"P\".");
    // An exported parameter fails while its default is being made, which gives the export message.
    // With the hidden one that step is skipped, and the kind is refused later with a metadata
    // message.
    EXPECT_FALSE(describeParameterSchema(QVariant(3), TRANSPOSE, param, schema, &error));
    EXPECT_EQ(error, "Unsupported JSON export type for parameter \"P\": unknown "
                     "[pipe=\"Transpose\", parameter=\"P\"]");
    const FakeParam hidden(PARAM_FLAG_NOT_JSON_EXPORTABLE);
    EXPECT_FALSE(describeParameterSchema(QVariant(3), TRANSPOSE, hidden, schema, &error));
    EXPECT_EQ(error, "Unsupported metadata type for parameter \"P\": unknown");
}

// The condition holds when the pipe's degrees spell the minor scale, whatever its degree count
// from 7 to 15. The expected list has 2 general terms, 7 for the scale degrees and 8 for the
// degrees after them, 17 in all.
TEST(PipeJsonSchema, MinorScaleConditionAdmitsCountsSevenToFifteen)
{
    const QJsonArray all = describeMinorScaleCondition().value("allOf").toArray();
    ASSERT_EQ(all.size(), 2 + 7 + 8);
    EXPECT_EQ(all.at(0), json(R"({"eq": {"param": "type", "value": "Degree to Note"}})"));
    EXPECT_EQ(all.at(1),
              json(R"({"in": {"param": "degreeCount", "values": [7,8,9,10,11,12,13,14,15]}})"));
    // Semitones above the root for the seven degrees of the natural minor scale.
    const int minor[7] = {0, 2, 3, 5, 7, 8, 10};
    const char* const keys[15] = {"I",  "II", "III", "IV",  "V",    "VI",  "VII", "VIII",
                                  "IX", "X",  "XI",  "XII", "XIII", "XIV", "XV"};
    for (int d = 0; d < 7; ++d)
        EXPECT_EQ(all.at(2 + d), QJsonValue(QJsonObject{
                                     {"eq", QJsonObject{{"param", keys[d]}, {"value", minor[d]}}}}))
            << d;
    // A later degree has to be 0 only if the count reaches it. With d counted from 0, the degree
    // is out of use for counts up to d: VIII (d = 7) is ignored at count 7, and XV (d = 14) at
    // counts 7 to 14.
    for (int d = 7; d < 15; ++d) {
        QJsonArray shortCounts;
        for (int n = 7; n <= d; ++n)
            shortCounts.append(n);
        const QJsonObject expected{
            {"anyOf",
             QJsonArray{QJsonObject{
                            {"in", QJsonObject{{"param", "degreeCount"}, {"values", shortCounts}}}},
                        QJsonObject{{"eq", QJsonObject{{"param", keys[d]}, {"value", 0}}}}}}};
        EXPECT_EQ(all.at(2 + d), QJsonValue(expected)) << d;
    }
}

// These keys let a reader work out limits, defaults and names from the pipe's other parameters.
// The function gets the pipe, a reference pipe for the default values and the parameter index, and
// adds to or replaces keys in the given object.
TEST(PipeJsonSchema, ComputedKeysOfNoteLookupControllerAndTablePipes)
{
    // Note to Degree: the lookup index follows the base note.
    pipe_t toDegree = MidiPipeFactory::createNoteToDegree();
    midilib::pipeNLUSetBase(toDegree, 11);
    // Copied after the base was set, so the two pipes differ just in their entries; the expected
    // values show that the table comes from the reference.
    pipe_t reference = toDegree;
    // Entry 15 becomes -1 in the lookup, and of these sixteen entries the first fifteen are
    // listed.
    unsigned char entries[16] = {3, 15, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 0, 1, 2, 3};
    midilib::pipeNLUSetParams(reference, entries);
    QJsonObject object{{"key", "E"}, {"default", 1}, {"jsonExportable", false}};
    describeParameterMappingKeys(object, toDegree, reference, 5);
    // The index is an expression on the base parameter, not the stored 11, so it stays right when
    // the base changes. With base 1, (3 - 1) mod 12 = 2 picks the value 1.
    const QJsonObject lookup{
        {"lookup",
         QJsonObject{{"values", json("[3,-1,1,2,4,5,6,7,8,9,10,11,0,1,2]")},
                     {"index", json(R"({"mod": [{"subtract": [3, {"param": "base"}]}, 12]})")}}}};
    const QJsonObject maximum = json(R"({"subtract": [{"param": "degreeCount"}, 1]})").toObject();
    EXPECT_EQ(object.value("maximum"), QJsonValue(QJsonObject{{"expr", maximum}}));
    // A looked-up degree counts only up to degreeCount - 1, otherwise the default is -1. With a
    // count of 7, an entry of 6 is kept and an entry of 7 becomes -1. The default of 1 given
    // beforehand is replaced.
    EXPECT_EQ(
        object.value("default"),
        QJsonValue(QJsonObject{
            {"expr",
             QJsonObject{
                 {"choose",
                  QJsonObject{
                      {"when", QJsonObject{{"expr", QJsonObject{{"lessOrEqual",
                                                                 QJsonArray{lookup, maximum}}}}}},
                      {"then", lookup},
                      {"else", -1}}}}}}));
    EXPECT_FALSE(object.contains("availableWhen"));

    // Degree to Note: index, maximum 11 and availability below the count.
    const pipe_t toNote = MidiPipeFactory::createDegreeToNote();
    // Parameter 15 is position 14 counted from 0, so it is available when 14 < degreeCount. Its
    // lookup index is that constant, as no base shifts it.
    QJsonObject degree{{"key", "XV"}};
    describeParameterMappingKeys(degree, toNote, toNote, 15);
    EXPECT_EQ(degree.value("maximum"), 11);
    EXPECT_EQ(degree.value("availableWhen"),
              json(R"({"allOf": [{"eq": {"param": "type", "value": "Degree to Note"}},
                                 {"expr": {"lessThan": [14, {"param": "degreeCount"}]}}]})"));
    EXPECT_EQ(degree.value("default")
                  .toObject()
                  .value("expr")
                  .toObject()
                  .value("choose")
                  .toObject()
                  .value("then")
                  .toObject()
                  .value("lookup")
                  .toObject()
                  .value("index"),
              14);

    // Controllers: limits by kind, names and keys of the selected channel.
    const pipe_t cc = MidiPipeFactory::createCC(true);
    // The placeholder key must be replaced by a fixed one, while the name and mapping key are
    // templates filled in from the channel: channel 2 gives selectedCh2ValueFine.
    QJsonObject selected{{"key", "x"}};
    describeParameterMappingKeys(selected, cc, cc, 18);
    EXPECT_EQ(selected.value("key"), "selectedValueFine");
    EXPECT_EQ(selected.value("name"),
              json(R"({"expr": {"format": {"template": "Selected Ch. {0} Value Fine",
                                           "args": [{"param": "channel"}]}}})"));
    EXPECT_EQ(selected.value("mappingKey"),
              json(R"({"expr": {"format": {"template": "selectedCh{0}ValueFine",
                                           "args": [{"param": "channel"}]}}})"));
    const QJsonObject fine = CCPipeShared::valueLimitExpressions(CCPipeShared::Fine);
    EXPECT_EQ(selected.value("minimum"), fine.value("minimum"));
    // For a numbered channel the given key stays as it is, and the limits are the coarse ones.
    QJsonObject later{{"key", "ch2ValueCoarse"}};
    describeParameterMappingKeys(later, cc, cc, 20);
    EXPECT_EQ(later.value("key"), "ch2ValueCoarse");
    EXPECT_EQ(later.value("maximum"),
              CCPipeShared::valueLimitExpressions(CCPipeShared::Coarse).value("maximum"));
    // An index past the controller values must leave the object exactly as it came.
    QJsonObject beyond{{"key", "k"}};
    describeParameterMappingKeys(beyond, cc, cc, 68);
    EXPECT_EQ(beyond, (QJsonObject{{"key", "k"}}));
    // The 14-bit number is put together from its halves, so MSB 1 and LSB 5 give 1 * 128 + 5 =
    // 133.
    QJsonObject number{{"key", "param14bit"}};
    describeParameterMappingKeys(number, cc, cc, 3);
    EXPECT_EQ(number.value("default"),
              json(R"({"expr": {"add": [{"multiply": [{"param": "paramMSB"}, 128]},
                                        {"param": "paramLSB"}]}})"));
    // Same index, other key: this default is chosen by the key, not by the index.
    QJsonObject other{{"key", "paramMSB"}};
    describeParameterMappingKeys(other, cc, cc, 3);
    EXPECT_FALSE(other.contains("default"));

    // CC Table: the entry's value named after its controller key.
    const pipe_t table = MidiPipeFactory::createCCBank(false);
    // The incoming key contains the controller number, which the user can change, so it is
    // replaced by the entry's position: index 9 is entry 1 and index 16 is entry 8. The mapping
    // key is still built from the number, so entry 1 set to controller 7 gives CC7Value.
    QJsonObject first{{"key", "CC0Value"}};
    describeParameterMappingKeys(first, table, table, 9);
    EXPECT_EQ(first.value("key"), "entry1Value");
    EXPECT_EQ(
        first.value("mappingKey"),
        json(
            R"({"expr": {"format": {"template": "CC{0}Value", "args": [{"param": "1stCCId"}]}}})"));
    QJsonObject last{{"key", "CC7Value"}};
    describeParameterMappingKeys(last, table, table, 16);
    EXPECT_EQ(last.value("key"), "entry8Value");
    EXPECT_EQ(
        last.value("name"),
        json(
            R"({"expr": {"format": {"template": "CC {0} Value", "args": [{"param": "8thCCId"}]}}})"));
}
