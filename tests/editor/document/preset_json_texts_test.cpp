// What a JSON preset's texts and keys mean to the editor as to every other
// reader: U+FEFF in a text is a character, a lone surrogate is never
// written, the last copy of a key holds in every object, and an integer is a
// whole number of any size.

#include "document_fixture.h"

#include "document/json/EmbeddedPresetSchema.h"
#include "document/json/PresetJsonText.h"
#include "mcp_shared/tolvane_preset_schema_id.h"
#include "pipes/PipeNameProvider.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>

#include <iterator>
#include <random>

namespace {

// Drives a preset document through its JSON and .tvp forms and checks that the text, key and
// number rules hold at each stage. The fixture tests put a text into one field of a fresh
// document, save it to bytes, open those bytes in another fresh document and compare code units.
// Other tests write the JSON by hand, since a saved document would not hold a key twice or a raw
// mark, and ask the parser, the schema checks and the import for matching answers. The constants
// here are the building blocks of that hand-written JSON.
const QChar FEFF(0xFEFF);
// U+FEFF in UTF-8, as it stands in a file when it is not escaped. The same three bytes serve as a
// mark before the whole text and as a character inside a string, so only their place tells the two
// apart.
const QByteArray RAW_FEFF = "\xEF\xBB\xBF";
// Ends with a comma inside an open object: each text built on it must add at least one more member
// and the closing brace. It already carries a valid schema id and version, so a refusal comes from
// what the test adds.
const QByteArray HEAD =
    QByteArray("{\"$schema\":\"") + TOLVANE_PRESET_SCHEMA_ID + "\",\"version\":1,";
const QByteArray INPUT_ROW = "{\"rowType\":\"pipeline\",\"pipes\":[{\"type\":\"Input\"}]}";

// Selects which text put() writes and got() reads; both switches need a branch for a new value,
// and FIELDS needs a row or the loops over it will skip the new field.
enum class Field { Description, InputName, OutputName, Comment };

// The order matters: the lone surrogate test steps through its list of expected warning names in
// parallel with this table, so a row added or moved here must be added or moved there too.
const struct
{
    const char* name;
    Field field;
} FIELDS[] = {{"description", Field::Description},
              {"input port name", Field::InputName},
              {"output port name", Field::OutputName},
              {"comment", Field::Comment}};

class PresetJsonTextsTest : public DocumentTest
{
protected:
    PresetJsonTextsTest() : DocumentTest(256, 64, false) {}

    // An Input pipeline with the text in `field`, a comment below it.
    static void put(PipelineModel& into, Field field, const QString& text)
    {
        // A failed ASSERT leaves only this function, not the test that called it. ASSERT also
        // needs a function returning void, which is why the helpers that return a value use EXPECT
        // or nothing.
        ASSERT_TRUE(
            into.addNewPipe(MidiPipeFactory::createInput(0), QModelIndex(), true).isValid());
        // The first index is 0 for inputs and 1 for outputs. setPortNames takes the whole table,
        // so the names not set here go in as null strings; a second call to put() for another port
        // would wipe the first name.
        QString ports[2][16];
        switch (field) {
        case Field::Description: into.setDescription(text, false); break;
        case Field::InputName:
            // Slot 4 is the port that JSON calls "USB A", and slot 9 below is "Virtual B"; the
            // JSON cases and the expected warnings rely on these two names.
            ports[0][4] = text;
            into.setPortNames(false, ports, false);
            break;
        case Field::OutputName:
            ports[1][9] = text;
            into.setPortNames(false, ports, false);
            break;
        case Field::Comment: into.getTableModel().setAnnotation(512, text); break;
        }
    }
    static QString got(const PipelineModel& from, Field field)
    {
        QString ports[2][16];
        from.getPortNames(ports, false);
        switch (field) {
        case Field::Description: return from.getDescription();
        case Field::InputName: return ports[0][4];
        case Field::OutputName: return ports[1][9];
        case Field::Comment: {
            const MidiPipelineTableModel& g = from.getTableModel();
            // Looks for the row by its type and not by the 512 that put() used, so the search
            // depends on no position surviving a save and an open. The first comment row found is
            // the answer.
            for (uint16_t r = 0; r < g.getRowCount(); ++r)
                if (g.getRowType(r) == MidiPipelineTableModel::ROW_COMMENT)
                    return g.getAnnotationByRow(r);
            // A text that no test writes, so a lost comment row is told apart from a comment that
            // is there but empty.
            return QStringLiteral("<no comment row>");
        }
        }
        return QString();
    }
    QByteArray json(const PipelineModel& from, QStringList* warnings = nullptr)
    {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        // EXPECT and not ASSERT, as this function returns a value: after a failed save the test
        // goes on with whatever bytes reached the buffer.
        EXPECT_TRUE(from.saveJson(buffer, names, nullptr, nullptr, warnings));
        return buffer.data();
    }
    bool load(PipelineModel& into, const QByteArray& text, QString* error = nullptr)
    {
        QBuffer buffer;
        buffer.setData(text);
        buffer.open(QIODevice::ReadOnly);
        // The result is returned unchecked because some tests need the open to fail; those that
        // need it to work assert it themselves and print the error.
        return into.loadJson(buffer, names, nullptr, error, nullptr, nullptr);
    }
    using Fresh = FreshDocument;

    BasePipeNameProvider names;
};

// Writes a text as its UTF-16 code units in hex: "a" followed by U+FEFF gives "61 feff". Comparing
// these is as strict as comparing the strings, but a failure message then shows marks and lone
// surrogates, which would be invisible or replaced if the text itself were printed.
std::string codes(const QString& text)
{
    QStringList out;
    for (const QChar c : text)
        out << QString::number(c.unicode(), 16);
    return out.join(' ').toStdString();
}

// Every save and open, through JSON and through .tvp, keeps every U+FEFF of
// every text field.
TEST_F(PresetJsonTextsTest, AByteOrderMarkCharacterSurvivesEverySaveAndOpen)
{
    // The mark stands alone, first, doubled and in the middle. The doubled one catches a reader
    // that drops a single leading mark: "feff feff 54 77 6f" would come back as "feff 54 77 6f".
    const QString texts[] = {QString(FEFF), FEFF + QStringLiteral("Lead"),
                             QString(FEFF) + FEFF + QStringLiteral("Two"),
                             QStringLiteral("Mid") + FEFF + QStringLiteral("dle")};
    for (const auto& [fieldName, field] : FIELDS)
        for (const QString& text : texts) {
            SCOPED_TRACE(std::string(fieldName) + ": " + codes(text));
            Fresh source;
            put(source.doc, field, text);
            // Makes sure the model itself holds the text before anything is saved, so that a later
            // difference must come from a save or an open.
            ASSERT_EQ(got(source.doc, field), text);

            const QByteArray first = json(source.doc);
            EXPECT_TRUE(validatePresetDocumentAgainstEmbeddedSchema(
                parsePresetJsonDocument(first, nullptr), nullptr, nullptr));
            Fresh once;
            QString error;
            ASSERT_TRUE(load(once.doc, first, &error)) << error.toStdString();
            EXPECT_EQ(codes(got(once.doc, field)), codes(text)) << "JSON open";
            // Compares whole files byte for byte, so a change in any other part of the document
            // made by the round trip shows up too.
            EXPECT_EQ(json(once.doc), first) << "JSON save of the opened document";

            Fresh binary;
            ASSERT_TRUE(loaded(binary.doc, saved(source.doc)));
            EXPECT_EQ(codes(got(binary.doc, field)), codes(text)) << ".tvp open";
            // A second pass, saved from the opened copy, catches a loss that happens only when an
            // already opened document is written again.
            Fresh twice;
            ASSERT_TRUE(loaded(twice.doc, saved(binary.doc)));
            EXPECT_EQ(codes(got(twice.doc, field)), codes(text)) << "second .tvp open";
        }
}

// A file from elsewhere with U+FEFF raw (not escaped) at the start of a
// string: the character stays; only a mark before the whole text is skipped.
TEST_F(PresetJsonTextsTest, ARawByteOrderMarkInAForeignFileIsACharacter)
{
    // The expected text is given in code units, while the file text holds raw UTF-8 bytes. The
    // last two cases separate the two meanings: a mark before the opening brace vanishes, and one
    // inside the description in the same file stays.
    const struct
    {
        const char* name;
        QByteArray text;
        Field field;
        QString expected;
    } cases[] = {
        {"description, leading", HEAD + "\"description\":\"" + RAW_FEFF + "Lead\",\"rows\":[]}",
         Field::Description, FEFF + QStringLiteral("Lead")},
        {"description, alone", HEAD + "\"description\":\"" + RAW_FEFF + "\",\"rows\":[]}",
         Field::Description, QString(FEFF)},
        {"description, twice",
         HEAD + "\"description\":\"" + RAW_FEFF + RAW_FEFF + "\",\"rows\":[]}", Field::Description,
         QString(FEFF) + FEFF},
        {"port name, leading",
         HEAD + "\"portNames\":{\"inputs\":{\"USB A\":\"" + RAW_FEFF + "Keys\"}},\"rows\":[]}",
         Field::InputName, FEFF + QStringLiteral("Keys")},
        {"comment, alone",
         HEAD + "\"rows\":[" + INPUT_ROW + ",{\"rowType\":\"comment\",\"comment\":\"" + RAW_FEFF
             + "\"}]}",
         Field::Comment, QString(FEFF)},
        {"a mark before the text", RAW_FEFF + HEAD + "\"description\":\"x\",\"rows\":[]}",
         Field::Description, QStringLiteral("x")},
        {"a mark before the text and in the description",
         RAW_FEFF + HEAD + "\"description\":\"" + RAW_FEFF + "x\",\"rows\":[]}", Field::Description,
         FEFF + QStringLiteral("x")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh into;
        QString error;
        ASSERT_TRUE(load(into.doc, c.text, &error)) << error.toStdString();
        EXPECT_EQ(codes(got(into.doc, c.field)), codes(c.expected));
    }
    // A key that starts with the mark is another key, not "version".
    QString error;
    Fresh into;
    // HEAD already has the real "version". If the mark were dropped from this key, it would be
    // just a second copy with the same value 1 and the file would open, so the refusal proves that
    // the two keys are kept apart.
    EXPECT_FALSE(load(into.doc, HEAD + "\"" + RAW_FEFF + "version\":1,\"rows\":[]}", &error));
    // The keyword shows that the file was refused for an unknown key and not for some other
    // reason.
    EXPECT_TRUE(error.contains("additionalProperties")) << error.toStdString();
}

// A lone surrogate cannot be written as UTF-8: it is written as U+FFFD, with
// a warning naming the field, and the file opens.
TEST_F(PresetJsonTextsTest, ALoneSurrogateIsWrittenAsAReplacementCharacter)
{
    const QChar high(0xD800);
    const QChar low(0xDC00);
    const QChar replacement(0xFFFD);
    // Each text has exactly one lone surrogate, which the count of one warning below depends on.
    // In the last text the first high has no partner, while the second pairs with the low: d800
    // d800 dc00 becomes fffd d800 dc00. Replacing every surrogate, or pairing from the wrong end,
    // would fail here.
    const struct
    {
        const char* name;
        QString text;
        QString written;
    } texts[] = {
        {"high in the middle", QStringLiteral("a") + high + QStringLiteral("b"),
         QStringLiteral("a") + replacement + QStringLiteral("b")},
        {"low alone", QString(low), QString(replacement)},
        {"high at the end", QStringLiteral("a") + high, QStringLiteral("a") + replacement},
        {"two highs before a low", QString(high) + high + low,
         QString(replacement) + QChar(0xD800) + QChar(0xDC00)},
    };
    // One entry for each row of FIELDS, in the same order, indexed by f. The port names are those
    // of slots 4 and 9 filled by put().
    const char* const warned[] = {"description", "input port \"USB A\"",
                                  "output port \"Virtual B\"", "comment"};
    int f = 0;
    for (const auto& [fieldName, field] : FIELDS) {
        for (const auto& t : texts) {
            SCOPED_TRACE(std::string(fieldName) + ", " + t.name);
            Fresh source;
            put(source.doc, field, t.text);
            QStringList warnings;
            const QByteArray text = json(source.doc, &warnings);
            ASSERT_EQ(warnings.size(), 1) << warnings.join('\n').toStdString();
            EXPECT_TRUE(warnings[0].contains(QLatin1String(warned[f])))
                << warnings[0].toStdString();
            EXPECT_TRUE(warnings[0].contains("U+FFFD")) << warnings[0].toStdString();
            EXPECT_FALSE(text.contains("\\ud")) << text.toStdString();
            Fresh into;
            QString error;
            ASSERT_TRUE(load(into.doc, text, &error)) << error.toStdString();
            // Compares with the replaced text and not the original: the loss happens in the save,
            // and the open must add no further change.
            EXPECT_EQ(codes(got(into.doc, field)), codes(t.written));
        }
        ++f;
    }
}

// Random texts of the characters that need care, in every text field: the
// second JSON save is the first one's text, and .tvp keeps every text.
TEST_F(PresetJsonTextsTest, RandomTextsSaveAndOpenToTheSameText)
{
    // The four surrogates form a pair only when a high happens to stand right before a low, so
    // both whole and lone ones turn up. U+FEFF is listed twice and is drawn about twice as often
    // as any other character.
    const char16_t alphabet[] = {u'a',   u' ',   u'"',   u'\\',  u'\n',  0x0001, 0x00e9,
                                 0x2022, 0xFEFF, 0xFEFF, 0xD83D, 0xDE00, 0xD800, 0xDC00};
    // With a fixed seed the standard fixes the sequence of this generator, so a failing round
    // comes back on every run. Adding or reordering draws changes all the texts that follow.
    std::mt19937 r(88);
    for (int round = 0; round < 300; ++round) {
        const auto text = [&] {
            QString out;
            // Gives 1 to 8 code units, never an empty text.
            for (int n = 1 + int(r() % 8); n > 0; --n)
                out.append(QChar(alphabet[r() % std::size(alphabet)]));
            return out;
        };
        // Four separate statements keep the order of the draws fixed; as arguments of one call
        // they could be evaluated in any order.
        const QString description = text();
        const QString input = text();
        const QString output = text();
        const QString comment = text();
        SCOPED_TRACE(codes(description) + " | " + codes(input) + " | " + codes(output) + " | "
                     + codes(comment));
        Fresh source;
        // Only the first field goes through put(), which also creates the pipeline. Calling it
        // again would add another pipe and reset the port names, so the other texts are set
        // directly.
        put(source.doc, Field::Description, description);
        QString ports[2][16];
        ports[0][4] = input;
        ports[1][9] = output;
        source.doc.setPortNames(false, ports, false);
        source.doc.getTableModel().setAnnotation(512, comment);

        const QByteArray first = json(source.doc);
        Fresh once;
        QString error;
        ASSERT_TRUE(load(once.doc, first, &error)) << error.toStdString();
        // Holds for lone surrogates as well: the first save has already turned them into U+FFFD,
        // which the second save writes unchanged.
        EXPECT_EQ(json(once.doc), first);
        const bool lone = hasUnpairedSurrogate(description + input + output);
        if (!lone) {
            for (const auto& [fieldName, field] : FIELDS)
                if (field != Field::Comment) {
                    EXPECT_EQ(codes(got(once.doc, field)), codes(got(source.doc, field)))
                        << fieldName;
                }
        }
        // Checked apart from the other fields, so a lone surrogate in one of them does not skip
        // the comment. With a lone one in the comment itself the texts would rightly differ, as
        // the JSON holds U+FFFD instead.
        if (!hasUnpairedSurrogate(comment)) {
            EXPECT_EQ(codes(got(once.doc, Field::Comment)), codes(comment));
        }

        Fresh binary;
        ASSERT_TRUE(loaded(binary.doc, saved(source.doc)));
        // Comparing the .tvp bytes covers all four texts at once, with no exception for lone
        // surrogates: unlike JSON, this form has to give them back unchanged.
        EXPECT_EQ(saved(binary.doc), saved(source.doc));
    }
}

// Reads a member of the top-level object only. A missing key or a value that is not a string gives
// an empty text, which matches none of the expected values.
QString valueAt(const QJsonDocument& document, const QString& key)
{
    return document.object().value(key).toString();
}

// Of a key given twice, the last copy holds, whatever the object's size and
// wherever the copies stand.
TEST(PresetJsonKeys, TheLastCopyOfAKeyHoldsInEveryObject)
{
    // Builds an object with the given number of members, counting both copies of "twice";
    // firstCopy must differ from lastCopy. The rest are named k0, k1 and so on from their own
    // counter, so no other key repeats. For example, 16 members with copies at 0 and 1 give the
    // two copies and then k0 to k13.
    const auto object = [](int members, int firstCopy, int lastCopy) {
        QByteArray text = "{";
        int other = 0;
        for (int i = 0; i < members; ++i) {
            if (i != 0)
                text += ',';
            if (i == firstCopy)
                text += "\"twice\":\"first\"";
            else if (i == lastCopy)
                text += "\"twice\":\"last\"";
            else
                text += "\"k" + QByteArray::number(other++) + "\":\"v\"";
        }
        return text + "}";
    };
    // The sizes run from nothing but the two copies to a larger object, with the neighbours 16 and
    // 17 between them, so a result that changes with the number of members would show.
    for (const int members : {2, 16, 17, 40}) {
        const int last = members - 1;
        // The copies stand at both ends, together at the start, and together at the end. With 2
        // members all three come to the same positions, 0 and 1.
        for (const auto& [first, second] :
             {std::pair{0, last}, std::pair{0, 1}, std::pair{last - 1, last}}) {
            SCOPED_TRACE(QStringLiteral("%1 members, copies at %2 and %3")
                             .arg(members)
                             .arg(first)
                             .arg(second)
                             .toStdString());
            QJsonParseError error;
            const QJsonDocument document =
                parsePresetJsonDocument(object(members, first, second), &error);
            ASSERT_EQ(error.error, QJsonParseError::NoError);
            EXPECT_EQ(valueAt(document, "twice"), QStringLiteral("last"));
            // The two copies count as one member and no other member may go with the dropped one:
            // 17 members in the text leave 16.
            EXPECT_EQ(document.object().size(), members - 1);
        }
    }
    const struct
    {
        const char* name;
        QByteArray text;
        QString expected;
    } cases[] = {
        {"an escaped spelling of the same key", "{\"twice\":\"first\",\"tw\\u0069ce\":\"last\"}",
         "last"},
        {"three copies", "{\"twice\":\"a\",\"twice\":\"b\",\"x\":1,\"twice\":\"last\"}", "last"},
        {"in a nested object, inside a copy that goes",
         "{\"o\":{\"twice\":\"a\",\"twice\":\"b\"},\"o\":{\"twice\":\"c\",\"twice\":\"d\"},"
         "\"twice\":\"last\"}",
         "last"},
        {"a mark-led key is another key",
         "{\"twice\":\"last\",\"" + RAW_FEFF + "twice\":\"other\"}", "last"},
        {"with spaces and a mark before the text",
         RAW_FEFF + "{ \"twice\" : \"first\" ,\n \"twice\" : \"last\" }", "last"},
        {"a string holding braces, commas and quotes",
         "{\"twice\":\"first\",\"s\":\"}{,\\\"twice\\\":\",\"twice\":\"last\"}", "last"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QJsonParseError error;
        const QJsonDocument document = parsePresetJsonDocument(c.text, &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
        EXPECT_EQ(valueAt(document, "twice"), c.expected);
    }
    // What makes a text no JSON stays so when it is in a copy that goes.
    for (const QByteArray& broken :
         {QByteArray("{\"twice\":tru,\"twice\":1}"), QByteArray("{\"twice\":1 \"twice\":2}"),
          QByteArray("{\"twice\":[1,\"twice\":2}")}) {
        SCOPED_TRACE(broken.toStdString());
        QJsonParseError error;
        QJsonParseError qt;
        // Qt's own parser sets the expected error code for the same bytes, so the test needs no
        // list of codes.
        QJsonDocument::fromJson(broken, &qt);
        EXPECT_TRUE(parsePresetJsonDocument(broken, &error).isNull());
        EXPECT_EQ(error.error, qt.error);
        EXPECT_NE(error.error, QJsonParseError::NoError);
    }
    const QJsonDocument nested = parsePresetJsonDocument(
        "{\"o\":{\"twice\":\"a\",\"twice\":\"b\"},\"o\":{\"twice\":\"c\",\"twice\":\"d\"}}",
        nullptr);
    // The last "o" holds, and within it the last "twice": "c" goes as an earlier copy, while "a"
    // and "b" go with the first "o".
    EXPECT_EQ(nested.object().value("o").toObject().value("twice").toString(), "d");
    EXPECT_EQ(nested.object().value("o").toObject().size(), 1);
}

// The two shapes seen: a Filter's 19 parameters with "clock" twice, and the
// 16 input port names with "MIDI A" twice. One copy is a value the schema
// refuses: the schema check and the import both follow the last copy.
TEST_F(PresetJsonTextsTest, TheSchemaVerdictAndTheImportFollowTheLastCopyOfAKey)
{
    const char* const filterKeys[] = {"MIDITimecode",
                                      "activeSensing",
                                      "bypass",
                                      "channelPressure",
                                      "continue",
                                      "controlChange",
                                      "noteOff",
                                      "noteOn",
                                      "pitchBend",
                                      "polyAftertouch",
                                      "programChange",
                                      "reset",
                                      "songPositionPointer",
                                      "songSelect",
                                      "start",
                                      "stop",
                                      "sysex",
                                      "tuneRequest"};
    // Puts one copy of "clock" first and the other last, with the 18 remaining parameters between
    // them, so the object in the text has 20 members and 19 different keys.
    const auto filter = [&](const QByteArray& first, const QByteArray& last) {
        QByteArray parameters = "{\"clock\":" + first;
        for (const char* key : filterKeys)
            parameters += QByteArray(",\"") + key + "\":false";
        parameters += ",\"clock\":" + last + "}";
        return HEAD + "\"rows\":[{\"rowType\":\"pipeline\",\"pipes\":[{\"type\":\"Input\"},"
               + "{\"type\":\"Filter\",\"parameters\":" + parameters + "}]}]}";
    };
    // The same layout for the ports: "MIDI A" first and last, the other 15 names between them,
    // each with the value "n".
    const auto ports = [&](const QByteArray& first, const QByteArray& last) {
        QByteArray inputs = "{\"MIDI A\":" + first;
        for (const char* port : {"MIDI B", "MIDI C", "MIDI D", "USB A", "USB B", "USB C", "USB D",
                                 "Virtual A", "Virtual B", "Virtual C", "Virtual D", "Virtual E",
                                 "Virtual F", "Virtual G", "Virtual H"})
            inputs += QByteArray(",\"") + port + "\":\"n\"";
        inputs += ",\"MIDI A\":" + last + "}";
        return HEAD + "\"portNames\":{\"inputs\":" + inputs + "},\"rows\":[]}";
    };
    // Takes row 0, column 1, the Filter that follows the Input, and returns 12 bytes of its record
    // as hex. It is used only on documents that opened, as a refused file gives no such pipe to
    // look up.
    const auto clock = [](const PipelineModel& from) {
        const pipe_t record = from.getPipes().at(from.getTableModel().getAt(0, 1));
        return QString::fromLatin1(
            QByteArray(reinterpret_cast<const char*>(record.data), 12).toHex());
    };
    // The reference for the Filter cases: with both copies true, it does not matter which one the
    // import takes. Comparing records with it spares the test any knowledge of where the clock
    // setting is stored.
    Fresh allowed;
    {
        QString error;
        ASSERT_TRUE(load(allowed.doc, filter("true", "true"), &error)) << error.toStdString();
    }
    const QString clockTrue = clock(allowed.doc);
    const struct
    {
        const char* name;
        QByteArray text;
        bool valid;
    } cases[] = {
        {"Filter clock: refused first, allowed last", filter("-1", "true"), true},
        {"Filter clock: allowed first, refused last", filter("true", "-1"), false},
        {"input names: refused first, text last", ports("5", "\"last\""), true},
        {"input names: text first, refused last", ports("\"first\"", "5"), false},
    };
    // Both schema checks and the import must give the same answer. A first copy that is refused
    // must do no harm, and an allowed first copy must not rescue a refused last one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QJsonParseError parseError;
        const QJsonDocument document = parsePresetJsonDocument(c.text, &parseError);
        ASSERT_EQ(parseError.error, QJsonParseError::NoError);
        EXPECT_EQ(validatePresetDocumentAgainstEmbeddedSchema(document, nullptr, nullptr), c.valid);
        EXPECT_EQ(validatePresetDocumentAgainstEmbeddedSchemaInFull(document, nullptr, nullptr),
                  c.valid);
        Fresh into;
        QString error;
        EXPECT_EQ(load(into.doc, c.text, &error), c.valid) << error.toStdString();
        if (c.valid && c.text.contains("Filter")) {
            EXPECT_EQ(clock(into.doc), clockTrue);
        }
        if (c.valid && c.text.contains("portNames")) {
            QString names[2][16];
            into.doc.getPortNames(names, false);
            EXPECT_EQ(names[0][0], QStringLiteral("last"));
            // Slot 4, "USB A", shows that the names between the two copies kept their own values
            // and slots.
            EXPECT_EQ(names[0][4], QStringLiteral("n"));
        }
    }
}

// The schema's "integer" is a whole number of any size; where the schema
// sets no maximum, the import refuses a value beyond the note numbers with
// its own message.
TEST_F(PresetJsonTextsTest, IntegersBeyondThirtyTwoBitsAreIntegersToTheSchema)
{
    const auto noteToDegree = [](const QByteArray& number) {
        return HEAD
               + "\"rows\":[{\"rowType\":\"pipeline\",\"pipes\":[{\"type\":\"Input\"},{\"type\":"
                 "\"Note to Degree\",\"parameters\":{\"C\":"
               + number + "}}]}]}";
    };
    const auto transpose = [](const QByteArray& number) {
        return HEAD
               + "\"rows\":[{\"rowType\":\"pipeline\",\"pipes\":[{\"type\":\"Input\"},{\"type\":"
                 "\"Transpose\",\"parameters\":{\"semitones\":"
               + number + "}}]}]}";
    };
    // The whole numbers go past 32 bits, past what a double holds exactly, and up to an exponent
    // form. Cut to 32 bits, 4294967296 would become 0 and 2147483648 would turn negative, which
    // would no longer exceed a maximum of 127. 2147483648.5 is not whole, so it fails on type and
    // not on size.
    const struct
    {
        const char* name;
        QByteArray text;
        bool schemaValid;
        const char* keyword; // of a refusal
    } cases[] = {
        {"2^31", noteToDegree("2147483648"), true, ""},
        {"2^32", noteToDegree("4294967296"), true, ""},
        {"2^53+1", noteToDegree("9007199254740993"), true, ""},
        {"1e308", noteToDegree("1e308"), true, ""},
        {"2^31-1", noteToDegree("2147483647"), true, ""},
        {"2^31 and a half", noteToDegree("2147483648.5"), false, "type"},
        {"-2^31-1", noteToDegree("-2147483649"), false, "minimum"},
        {"2^31 where the maximum is 127", transpose("2147483648"), false, "maximum"},
        {"1e308 where the maximum is 127", transpose("1e308"), false, "maximum"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QJsonDocument document = parsePresetJsonDocument(c.text, nullptr);
        QString error;
        QJsonObject report;
        EXPECT_EQ(validatePresetDocumentAgainstEmbeddedSchema(document, &error, &report),
                  c.schemaValid)
            << error.toStdString();
        // The report's code names the schema keyword that refused the value, which shows that a
        // number was refused for its kind or its range as expected.
        if (!c.schemaValid) {
            EXPECT_EQ(report.value("code").toString(), QLatin1String(c.keyword));
        }
        EXPECT_EQ(validatePresetDocumentAgainstEmbeddedSchemaInFull(document, nullptr, nullptr),
                  c.schemaValid);
        // The quick verdict is only forbidden to contradict the schema: the test rules out the
        // opposite answer and does not demand the matching one, so a verdict that is neither would
        // pass.
        EXPECT_NE(quickPresetSchemaVerdict(document),
                  c.schemaValid ? QuickSchemaVerdict::Invalid : QuickSchemaVerdict::Valid);
        Fresh into;
        // Emptied because the schema check above may have filled it; the text tested below must
        // come from the import.
        error.clear();
        // Each case is refused, but by different stages. Where the schema finds fault the message
        // speaks of schema validation; where it does not, the import itself refuses the number and
        // names the parameter, so no oversized value is silently cut to a note.
        EXPECT_FALSE(load(into.doc, c.text, &error));
        EXPECT_EQ(error.contains("schema validation"), !c.schemaValid) << error.toStdString();
        if (c.schemaValid) {
            EXPECT_TRUE(error.contains("Parameter \"C\"")) << error.toStdString();
        }
    }
}

} // namespace
