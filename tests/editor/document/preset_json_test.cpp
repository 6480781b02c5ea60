// The JSON preset writer and the embedded schema: the exact text of simple
// documents, what is and is not written, and the schema's verdicts and
// reports on the cases its rules are made for.

#include "document_fixture.h"

#include "document/json/EmbeddedPresetSchema.h"
#include "foundation/catalog/ParameterCatalog.h"
#include "mcp_shared/tolvane_preset_schema_id.h"
#include "pipes/PipeNameProvider.h"

#include "pipe_library/midi_pipe_fields.h"
#include "pipe_library/midi_pipe_values.h"
#include "tests/support/midilib/type_records.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>

#include <functional>
#include <set>
#include <thread>
#include <vector>

namespace {

// The tests below use doc and the pipeline builders of DocumentTest; this class adds a save into
// memory and a check of the saved text against the embedded schema, so a test can chain the two as
// valid(write()).
class PresetJsonTest : public DocumentTest
{
protected:
    // Saves doc into a memory buffer and returns the bytes. The save is checked with EXPECT_TRUE,
    // so a failed save marks the test as failed but still returns whatever reached the buffer.
    // Both out parameters may stay null.
    QByteArray write(QStringList* warnings = nullptr, QString* error = nullptr)
    {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        EXPECT_TRUE(doc.saveJson(buffer, names, nullptr, error, warnings));
        return buffer.data();
    }
    // Parses the text first, then asks the schema, so the verdict covers what a reader of the file
    // would hold. The optional arguments come as report, error here but as error, report in the
    // validator, so take care with the order.
    static bool valid(const QByteArray& text, QJsonObject* report = nullptr,
                      QString* error = nullptr)
    {
        return validatePresetDocumentAgainstEmbeddedSchema(QJsonDocument::fromJson(text), error,
                                                           report);
    }
    // Handed to saveJson by write(). It must not be confused with the local array of the same name
    // in the port name test, which hides it there.
    BasePipeNameProvider names;
};

// Held as a QByteArray so that it can be joined with string literals into the expected bytes.
const QByteArray ID = TOLVANE_PRESET_SCHEMA_ID;

TEST_F(PresetJsonTest, AnEmptyDocumentIsWrittenExactly)
{
    // The text is compact and QJsonObject keeps its keys sorted, which puts "$schema" first and
    // "version" last. An empty document still writes its empty description and rows, but no
    // "portNames" key.
    EXPECT_EQ(write(),
              "{\"$schema\":\"" + ID + "\",\"description\":\"\",\"rows\":[],\"version\":1}");
    EXPECT_TRUE(valid(write()));
}

TEST_F(PresetJsonTest, OnlyPortNamesThatDifferFromTheBuiltInOnesAreWritten)
{
    // Hides the fixture's member inside this test only; write() is a member function and still
    // passes the provider. The first index picks inputs (0) or outputs (1), the second the port.
    QString names[2][16];
    names[0][0] = QStringLiteral("MIDI A"); // the built-in name itself
    names[0][4] = QStringLiteral("Keys");
    names[1][9] = QStringLiteral("Synth");
    doc.setPortNames(false, names, false);
    const QJsonObject ports =
        QJsonDocument::fromJson(write()).object().value("portNames").toObject();
    // Comparing the whole object also proves what is absent: of the 32 entries, 29 are empty and
    // one equals its built-in name, so just two may appear. Index 4 comes out as "USB A" and index
    // 9 as "Virtual B".
    EXPECT_EQ(ports, (QJsonObject{{"inputs", QJsonObject{{"USB A", "Keys"}}},
                                  {"outputs", QJsonObject{{"Virtual B", "Synth"}}}}));
}

TEST_F(PresetJsonTest, RowsPipesAndMappingsInGridOrder)
{
    buildTwoPipelines();
    // Grid row 0 is the comment "top", so the first pipeline is row 1, and column 1 is the pipe
    // after its Input. The last check of this test looks for the mapping in the same cell, rows[1]
    // and pipes[1].
    mapCell(0 + 1, 1, 7);
    const QByteArray text = write();
    ASSERT_TRUE(valid(text)) << text.toStdString();
    const QJsonArray rows = QJsonDocument::fromJson(text).object().value("rows").toArray();
    // Comment rows and pipelines share one array, in the order of the grid. The size is asserted
    // because the checks below index into it.
    ASSERT_EQ(rows.size(), 5);
    EXPECT_EQ(rows[0].toObject(), (QJsonObject{{"rowType", "comment"}, {"comment", "top"}}));
    EXPECT_EQ(rows[1].toObject().value("rowType").toString(), QStringLiteral("pipeline"));
    EXPECT_EQ(rows[1].toObject().value("pipes").toArray().size(), 4);
    EXPECT_EQ(rows[1].toObject().value("pipes").toArray()[0].toObject().value("type").toString(),
              QStringLiteral("Input"));
    EXPECT_EQ(rows[2].toObject().value("comment").toString(), QStringLiteral("between"));
    EXPECT_EQ(rows[1]
                  .toObject()
                  .value("pipes")
                  .toArray()[1]
                  .toObject()
                  .value("mappings")
                  .toArray()
                  .size(),
              1);
}

TEST_F(PresetJsonTest, WhatTheSchemaWouldRefuseIsNotWritten)
{
    // An empty comment row is left out, and a Micro Scale pipe is a type the
    // schema knows: the editor's own files always validate.
    doc.addInitialAnnotation(QString());
    // This is the row in the grid, where the empty comment still counts. In the file the comment
    // is gone, so the pipeline is found at index 0 below.
    const int row = addInput(0);
    append(row, MidiPipeFactory::createMicroScale(0, 2, 65535));
    const QByteArray text = write();
    QString error;
    EXPECT_TRUE(valid(text, nullptr, &error)) << error.toStdString();
    const QJsonArray rows = QJsonDocument::fromJson(text).object().value("rows").toArray();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].toObject().value("pipes").toArray()[1].toObject().value("type").toString(),
              QStringLiteral("Micro Scale"));
}

TEST_F(PresetJsonTest, TypeNamesAndDefaultRecords)
{
    // The name depends on the lookup type stored in the record, not just on the factory that made
    // it: the same record is "Degree to Note" until its type is set to scale remap.
    pipe_t scaleRemapKind = MidiPipeFactory::createDegreeToNote();
    midilib::pipeNLUSetType(scaleRemapKind, midilib::NOTE_LOOKUP_SCALE_REMAP);
    EXPECT_EQ(PipelineModel::jsonTypeName(scaleRemapKind), QStringLiteral("Scale Remap"));
    EXPECT_EQ(PipelineModel::jsonTypeName(MidiPipeFactory::createDegreeToNote()),
              QStringLiteral("Degree to Note"));
    // A zeroed record still gets a name, but that name works in one direction only: the lookup by
    // name below refuses "Unknown".
    EXPECT_EQ(PipelineModel::jsonTypeName(pipe_t{}), QStringLiteral("Unknown"));
    // Filled with a real record before the failing lookups, so that a lookup which wrote to its
    // out parameter and then answered false would show up in the byte comparison.
    pipe_t out = MidiPipeFactory::createTranspose(3);
    const pipe_t before = out;
    // Names are matched with their case: "transpose" is refused although "Transpose" is a type.
    EXPECT_FALSE(PipelineModel::defaultPipeFromJsonTypeName(QStringLiteral("transpose"), out));
    EXPECT_FALSE(PipelineModel::defaultPipeFromJsonTypeName(QStringLiteral("Unknown"), out));
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(out.data), 12),
              QByteArray(reinterpret_cast<const char*>(before.data), 12));
    ASSERT_TRUE(PipelineModel::defaultPipeFromJsonTypeName(QStringLiteral("Scale Remap"), out));
    EXPECT_EQ(out.getType(), midilib::PIPE_SCALE_REMAP);
    ASSERT_TRUE(PipelineModel::defaultPipeFromJsonTypeName(QStringLiteral("CC LFO"), out));
    EXPECT_EQ(out.getType(), midilib::PIPE_LFO_SOURCE);
}

TEST_F(PresetJsonTest, AProductTheCatalogDoesNotKnowIsAWarning)
{
    const int row = addInput(0);
    pipe_t cc = MidiPipeFactory::createCC(true);
    // The id is one the catalog has no entry for. The save must still succeed, which write()
    // checks, and report the loss as a warning.
    midilib::pipeCCNRPNSetProductId(cc, 2000);
    append(row, cc);
    QStringList warnings;
    const QByteArray text = write(&warnings);
    ASSERT_EQ(warnings.size(), 1);
    // Rows and pipes are counted from one in the message: the CC follows the Input, so it is pipe
    // 2 of row 1. Only the start is compared, which leaves the rest of the wording free.
    EXPECT_TRUE(warnings[0].startsWith(QStringLiteral(
        "Row 1 pipe 2: product association could not be resolved; exported as custom.")));
    // The key is left out altogether, not written as null or as an empty object.
    EXPECT_FALSE(text.contains("\"product\""));
}

TEST_F(PresetJsonTest, AFailingWriteAnswersFalseAndStillHandsOutTheWarnings)
{
    const int row = addInput(0);
    // The unresolved product gives the save one warning to hand out, so the test can tell a list
    // that was filled before the failure from one that was dropped with it.
    pipe_t cc = MidiPipeFactory::createCC(true);
    midilib::pipeCCNRPNSetProductId(cc, 2000);
    append(row, cc);
    // A device that takes nothing, as a full disk would.
    class RefusingDevice : public QIODevice
    {
    protected:
        qint64 readData(char*, qint64) override { return -1; }
        // QIODevice takes -1 as an error, so the first bytes sent to this device fail. readData is
        // overridden just because it is pure virtual.
        qint64 writeData(const char*, qint64) override { return -1; }
    } refusing;
    // The base class open() only records the mode, so the device counts as open and writable and
    // the failure comes from the write itself.
    refusing.open(QIODevice::WriteOnly);
    QStringList warnings;
    EXPECT_FALSE(doc.saveJson(refusing, names, nullptr, nullptr, &warnings));
    EXPECT_EQ(warnings.size(), 1);
}

// Builds the smallest preset around one pipe. The pipe under test is the first of the last row, so
// its location is /rows/N/pipes/0 with N equal to emptyRowsBefore. The rows before it are not
// truly empty: each holds a bare Input and passes the schema.
QJsonObject presetWith(const QJsonObject& pipe, int emptyRowsBefore = 0)
{
    QJsonArray rows;
    for (int i = 0; i < emptyRowsBefore; ++i)
        rows.append(QJsonObject{{"rowType", "pipeline"},
                                {"pipes", QJsonArray{QJsonObject{{"type", "Input"}}}}});
    rows.append(QJsonObject{{"rowType", "pipeline"}, {"pipes", QJsonArray{pipe}}});
    return QJsonObject{
        {"$schema", QString::fromLatin1(TOLVANE_PRESET_SCHEMA_ID)}, {"rows", rows}, {"version", 1}};
}

// Leaves out everything but type and parameters. Cases that need no "parameters" key, or a
// "product" beside it, build the object by hand.
QJsonObject pipe(const char* type, const QJsonObject& parameters)
{
    return QJsonObject{{"type", type}, {"parameters", parameters}};
}

// One pipe and the verdict expected for the preset built around it; the name is what a failure
// prints.
struct SchemaCase
{
    const char* name;
    QJsonObject pipe;
    bool valid;
};

TEST(PresetSchema, ParameterRules)
{
    // Single notes are accepted as ranges, as the case with notes and pairs shows, so a refusal of
    // this list can come only from its length.
    const QJsonArray tenRanges{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // Most rules are shown by neighbours that differ in one key, so keep them together when
    // changing one. An LFO depth of 201 passes with a sine but not with sampleAndHold, and a rate
    // of "1/4" passes only with syncToBPM. An absent key can decide too: a max of 16383 needs
    // "14Bit" spelled out on a CC but passes on a CC RPN without a resolution, and a numeric
    // Chance period needs sync to be written as false.
    const SchemaCase cases[] = {
        {"no parameters key", QJsonObject{{"type", "Transpose"}}, true},
        {"empty parameters", pipe("Transpose", {}), true},
        {"unknown key", pipe("Transpose", {{"semitone", 3}}), false},
        {"a key of another type", pipe("Transpose", {{"divideBy", 3}}), false},
        {"out of bounds", pipe("Transpose", {{"semitones", 128}}), false},
        {"an integer as a real", pipe("Transpose", {{"semitones", 3.5}}), false},
        {"LFO activeMod S&H depth 201",
         pipe("CC LFO", {{"mode", "activeMod"}, {"waveform", "sampleAndHold"}, {"depth", 201}}),
         false},
        {"LFO activeMod sine depth 201",
         pipe("CC LFO", {{"mode", "activeMod"}, {"waveform", "sine"}, {"depth", 201}}), true},
        {"LFO rate a token without sync", pipe("CC LFO", {{"rate", "1/4"}}), false},
        {"LFO rate a token with sync", pipe("CC LFO", {{"syncToBPM", true}, {"rate", "1/4"}}),
         true},
        {"Transform clock with inputData1",
         pipe("Transform", {{"inputType", "clock"}, {"outputData1Source", "inputData1"}}), false},
        {"Transform note with inputData1",
         pipe("Transform", {{"inputType", "noteOn"}, {"outputData1Source", "inputData1"}}), true},
        {"Note Range Filter with ten ranges", pipe("Note Range Filter", {{"ranges", tenRanges}}),
         false},
        {"Note Range Filter notes and pairs",
         pipe("Note Range Filter", {{"ranges", QJsonArray{1, QJsonArray{5, 9}}}}), true},
        {"Note Range Filter a triple",
         pipe("Note Range Filter", {{"ranges", QJsonArray{QJsonArray{5, 9, 10}}}}), false},
        {"CC with useIncomingCh", pipe("CC", {{"useIncomingCh", true}}), true},
        {"CC 14-bit max", pipe("CC", {{"resolution", "14Bit"}, {"max", 16383}}), true},
        {"CC 7-bit max", pipe("CC", {{"max", 16383}}), false},
        {"CC RPN absent resolution max", pipe("CC RPN", {{"max", 16383}}), true},
        {"Randomizer CC without CCValue",
         pipe("Randomizer", {{"parameter", "velocity"}, {"CC", 3}}), false},
        {"Randomizer CC with CCValue", pipe("Randomizer", {{"parameter", "CCValue"}, {"CC", 3}}),
         true},
        {"Degree to Note with a note key",
         pipe("Degree to Note", {{"type", "Degree to Note"}, {"C", 3}}), false},
        {"Note to Degree with a note key, type absent", pipe("Note to Degree", {{"C", 3}}), true},
        {"Chance period number with sync off", pipe("Chance", {{"sync", false}, {"period", 500}}),
         true},
        {"Chance period number with sync absent", pipe("Chance", {{"period", 500}}), false},
        {"Micro Scale", pipe("Micro Scale", {{"scale", "slot2"}, {"baseFrequency", 440.0}}), true},
        {"an unknown type", QJsonObject{{"type", "Reverb"}}, false},
        {"a product on a CC",
         QJsonObject{{"type", "CC"},
                     {"product", QJsonObject{{"manufacturer", "M"}, {"name", "N"}}}},
         true},
        {"a product on a Transpose",
         QJsonObject{{"type", "Transpose"}, {"product", QJsonObject{{"name", "N"}}}}, false},
    };
    for (const SchemaCase& c : cases) {
        // All cases fail at the same source line, so the trace is what tells them apart.
        SCOPED_TRACE(c.name);
        QString error;
        EXPECT_EQ(validatePresetDocumentAgainstEmbeddedSchema(QJsonDocument(presetWith(c.pipe)),
                                                              &error, nullptr),
                  c.valid)
            << error.toStdString();
    }
}

TEST(PresetSchema, ReportsTheDeepestLocation)
{
    QJsonObject report;
    QString error;
    const QJsonObject badTranspose = pipe("Transpose", {{"semitones", 500}});
    // Two rows come first, so the bad pipe sits at index 2. The report must name the number
    // itself, although the failure also makes the pipe, the row and the document invalid.
    EXPECT_FALSE(validatePresetDocumentAgainstEmbeddedSchema(
        QJsonDocument(presetWith(badTranspose, 2)), &error, &report));
    EXPECT_EQ(report.value("path").toString(),
              QStringLiteral("/rows/2/pipes/0/parameters/semitones"));
    // The code is the name of the schema keyword that failed: 500 is above the upper bound of
    // semitones.
    EXPECT_EQ(report.value("code").toString(), QStringLiteral("maximum"));
    EXPECT_TRUE(error.startsWith(
        QStringLiteral("Preset JSON failed schema validation at /rows/2/pipes/0/parameters/"
                       "semitones against ")
        + QString::fromLatin1(TOLVANE_PRESET_SCHEMA_ID)))
        << error.toStdString();

    // A missing key has no location of its own, so it is reported at the object that lacks it.
    // Here that is the root, whose path is empty in the report but shown as "#" in the message.
    QJsonObject noRows{{"version", 1}};
    EXPECT_FALSE(
        validatePresetDocumentAgainstEmbeddedSchema(QJsonDocument(noRows), &error, &report));
    EXPECT_EQ(report.value("path").toString(), QString());
    EXPECT_TRUE(
        error.startsWith(QStringLiteral("Preset JSON failed schema validation at # against ")))
        << error.toStdString();
    EXPECT_EQ(report.value("code").toString(), QStringLiteral("required"));
}

TEST(PresetSchema, HostileDocumentsGetAReportInBoundedTime)
{
    // A million rows that are numbers, deep nesting where no rule looks, a
    // huge string: each is answered with one report.
    QJsonArray many;
    // Each of these rows is wrong, yet one report is wanted, and it must name the first, /rows/0.
    for (int i = 0; i < 1000000; ++i)
        many.append(i);
    QJsonObject report;
    EXPECT_FALSE(validatePresetDocumentAgainstEmbeddedSchema(
        QJsonDocument(QJsonObject{{"rows", many}, {"version", 1}}), nullptr, &report));
    EXPECT_EQ(report.value("path").toString(), QStringLiteral("/rows/0"));

    // Wraps the number in 1000 arrays. The value is built in memory and never parsed, so the
    // validator is what has to cope with the depth; no rule looks inside usbFilters, hence the
    // accepting verdict.
    QJsonValue nested = 1;
    for (int i = 0; i < 1000; ++i)
        nested = QJsonArray{nested};
    EXPECT_TRUE(validatePresetDocumentAgainstEmbeddedSchema(
        QJsonDocument(QJsonObject{
            {"rows", QJsonArray()}, {"usbFilters", QJsonArray{nested}}, {"version", 1}}),
        nullptr, nullptr));
    // Five million characters pass because the description has no upper length. These documents
    // also lack "$schema", which shows that the key is optional.
    EXPECT_TRUE(validatePresetDocumentAgainstEmbeddedSchema(
        QJsonDocument(QJsonObject{
            {"rows", QJsonArray()}, {"description", QString(5000000, 'x')}, {"version", 1}}),
        nullptr, nullptr));
}

TEST(PresetSchema, CompilesOnceUnderConcurrentFirstCalls)
{
    // Eight threads ask for the compiled schema at once, and each must get true. The count is
    // atomic because all of them add to it, and the joins come before it is read and before it
    // goes out of scope, as the threads hold it by reference.
    std::vector<std::thread> threads;
    std::atomic<int> ready{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] { ready += prewarmEmbeddedPresetSchemaCache() ? 1 : 0; });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(ready.load(), 8);
}

// The schema uses only the keywords both a draft-7 reader and draft 2020-12
// agree on, local references, and nothing beside a "$ref".
void walk(const QJsonValue& value, const QString& at, QStringList& faults,
          bool inProperties = false)
{
    // Static, so the recursion builds it once. Keywords that only one of the two drafts has, such
    // as "prefixItems" or "dependentSchemas", are left out and would be reported as faults.
    static const QSet<QString> ALLOWED = {"$schema",
                                          "$id",
                                          "title",
                                          "$comment",
                                          "x-tolvane-requires-semantic-validation",
                                          "type",
                                          "properties",
                                          "additionalProperties",
                                          "required",
                                          "const",
                                          "enum",
                                          "oneOf",
                                          "anyOf",
                                          "allOf",
                                          "if",
                                          "then",
                                          "else",
                                          "not",
                                          "minimum",
                                          "maximum",
                                          "minItems",
                                          "maxItems",
                                          "minLength",
                                          "items",
                                          "$ref",
                                          "$defs"};
    if (value.isArray()) {
        // Lists such as "oneOf" hold schemas, so each item is walked as one, with the index added
        // to the path, as in /oneOf/0.
        const QJsonArray array = value.toArray();
        for (int i = 0; i < array.size(); ++i)
            walk(array[i], at + '/' + QString::number(i), faults);
        return;
    }
    if (!value.isObject())
        return;
    const QJsonObject object = value.toObject();
    if (object.contains("$ref")) {
        // Draft 7 ignores whatever stands beside a "$ref" while draft 2020-12 applies it, so a
        // sibling would make the two readers disagree.
        if (object.size() != 1)
            faults << at + ": a sibling of $ref";
        if (!object.value("$ref").toString().startsWith(QStringLiteral("#/$defs/")))
            faults << at + ": a reference that is not local";
    }
    for (auto it = object.begin(); it != object.end(); ++it) {
        const bool named = inProperties; // keys of "properties" and "$defs" are names, not keywords
        if (!named && !ALLOWED.contains(it.key()))
            faults << at + ": keyword " + it.key();
        // These hold plain data, not schemas. Walking into an object under "const", for one, would
        // report its keys as unknown keywords.
        if (it.key() == "enum" || it.key() == "const" || it.key() == "required")
            continue;
        // In {"properties": {"type": {"const": 1}}} the outer key is a keyword, so its value is
        // walked with the flag set; "type" is then a name, and its value is walked as a schema
        // again. The test on named keeps a property that is itself called "properties" from
        // setting the flag.
        walk(it.value(), at + '/' + it.key(), faults,
             !named && (it.key() == "properties" || it.key() == "$defs"));
    }
}

TEST(PresetSchema, UsesOnlyTheSupportedKeywords)
{
    using namespace tolvane_editor_schema;
    ASSERT_TRUE(ensureEmbeddedPresetSchemaRegistration());
    EmbeddedPresetSchema text;
    ASSERT_TRUE(getEmbeddedPresetSchema(&text));
    // The length is passed along, so the text is taken by its size and need not end in a zero
    // byte.
    const QJsonDocument schema = QJsonDocument::fromJson(QByteArray(text.text, int(text.length)));
    ASSERT_TRUE(schema.isObject());
    EXPECT_EQ(schema.object().value("$id").toString(),
              QString::fromLatin1(TOLVANE_PRESET_SCHEMA_ID));
    // Faults are gathered over the whole walk and printed together, each with its path, so one run
    // lists all there is to correct.
    QStringList faults;
    walk(schema.object(), QString(), faults);
    EXPECT_TRUE(faults.isEmpty()) << faults.join('\n').toStdString();
    // Compact, with no line breaks.
    EXPECT_FALSE(QByteArray(text.text, int(text.length)).contains('\n'));
}

// Numbers as the framework holds them (all doubles, an integer where whole
// and within the int range) and texts that convert lossily: the verdicts on
// the edges where a checker reading other values could differ.
TEST(PresetSchema, VerdictsOnNumbersAndTextsAtTheEdges)
{
    // Both are unpaired high surrogates: different as QString, but without a valid UTF-8 form, so
    // converting them can turn two keys into the same one.
    const QString lone = QString(QChar(0xD800));
    const QString otherLone = QString(QChar(0xDBFF));
    // A complete mapping that passes the schema; mapped() changes one key of it at a time. The
    // slot and the upper end of the range are written as whole reals on purpose.
    const QJsonObject mapping{
        {"slot", 5.0},    {"parameter", "semitones"},       {"port", "MIDI A"},
        {"channel", 16},  {"range", QJsonArray{0, 127.0}},  {"mode", "scale"},
        {"source", "cc"}, {"skipPipelineProcessing", false}};
    // Inserting replaces a key that presetWith has set, such as version, and adds one it has not,
    // such as description.
    const auto withRoot = [](const QJsonObject& pipe, const char* key, const QJsonValue& value) {
        QJsonObject root = presetWith(pipe);
        root.insert(QLatin1String(key), value);
        return root;
    };
    // Qt's JSON classes are values, so taking out a row gives a copy: the changed row has to go
    // back into the array, and the array back into the root.
    const auto withRow = [](const QJsonObject& pipe, const char* key, const QJsonValue& value) {
        QJsonObject root = presetWith(pipe);
        QJsonArray rows = root.value("rows").toArray();
        QJsonObject row = rows[0].toObject();
        row.insert(QLatin1String(key), value);
        rows[0] = row;
        root.insert("rows", rows);
        return root;
    };
    // Puts the changed mapping on a valid Transpose, so that the mapping alone decides the
    // verdict.
    const auto mapped = [&](const char* key, const QJsonValue& value) {
        QJsonObject m = mapping;
        m.insert(QLatin1String(key), value);
        QJsonObject p = pipe("Transpose", {{"semitones", 3}});
        p.insert("mappings", QJsonArray{m});
        return presetWith(p);
    };
    const QJsonObject transpose = pipe("Transpose", {{"semitones", 3}});
    // Several numbers are picked to catch a checker that narrows before it compares. 4294967297 is
    // 2^32 + 1 and would become 1, the valid version, in 32 bits; 2147483648 is one past the
    // largest int; a channel of 16.5 would be cut to 16. Unlike SchemaCase, each entry holds a
    // whole document.
    const struct
    {
        const char* name;
        QJsonObject document;
        bool valid;
    } cases[] = {
        {"a whole real as an integer", presetWith(pipe("Transpose", {{"semitones", 3.0}})), true},
        {"minus zero", presetWith(pipe("Transpose", {{"semitones", -0.0}})), true},
        {"a half", presetWith(pipe("Transpose", {{"semitones", 2.5}})), false},
        {"beyond the int range", presetWith(pipe("Transpose", {{"semitones", 2147483648.0}})),
         false},
        {"version 1.0", withRoot(transpose, "version", 1.0), true},
        {"version beyond the int range", withRoot(transpose, "version", 4294967297.0), false},
        {"version 1.5", withRoot(transpose, "version", 1.5), false},
        {"row 3.0", withRow(transpose, "row", 3.0), true},
        {"row 70000", withRow(transpose, "row", 70000), false},
        {"columnCount 1e300", withRow(transpose, "columnCount", 1e300), false},
        {"mapped as the writer writes", mapped("slot", 5), true},
        {"mapping slot 5.0 and range 127.0", mapped("slot", 5.0), true},
        {"mapping channel 16.5", mapped("channel", 16.5), false},
        {"mapping channel 0", mapped("channel", 0), false},
        {"a lone surrogate in the description", withRoot(transpose, "description", lone), true},
        {"port names whose keys convert alike",
         withRoot(transpose, "portNames",
                  QJsonObject{{"inputs", QJsonObject{{lone, "a"}, {otherLone, "b"}}}}),
         true},
        {"port names whose keys convert alike, one value no text",
         withRoot(transpose, "portNames",
                  QJsonObject{{"inputs", QJsonObject{{lone, "a"}, {otherLone, 5}}}}),
         false},
        {"parameters whose keys convert alike",
         presetWith(pipe("Transpose", {{lone, 1}, {otherLone, 2}})), false},
        {"a product named in one non-ASCII letter",
         presetWith(QJsonObject{{"type", "CC"},
                                {"product", QJsonObject{{"manufacturer", "Ü"}, {"name", "日"}}}}),
         true},
        {"a product with an empty name",
         presetWith(QJsonObject{{"type", "CC"},
                                {"product", QJsonObject{{"manufacturer", "M"}, {"name", ""}}}}),
         false},
        {"a null description", withRoot(transpose, "description", QJsonValue::Null), false},
        {"a boolean version", withRoot(transpose, "version", true), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        QJsonObject report;
        EXPECT_EQ(
            validatePresetDocumentAgainstEmbeddedSchema(QJsonDocument(c.document), &error, &report),
            c.valid)
            << error.toStdString();
        // The report is declared afresh in each round, so anything in it comes from this very
        // call.
        EXPECT_EQ(report.isEmpty(), c.valid) << "a report for every refusal only";
    }
}

// The value at `path` (keys and indexes) replaced through `change`, which
// answers false to remove it.
QJsonValue mutated(const QJsonValue& value, const QStringList& path, int depth,
                   const std::function<bool(QJsonValue&)>& change)
{
    // Reached only when the caller passes an empty path, as the steps below recurse no further
    // than the last container. The answer of change is ignored here, since a root cannot be
    // removed.
    if (depth == path.size()) {
        QJsonValue copy = value;
        change(copy);
        return copy;
    }
    const QString& step = path[depth];
    if (value.isArray()) {
        QJsonArray array = value.toArray();
        const int i = step.toInt();
        QJsonValue item = array[i];
        // The last step is handled in the container, because only the container can drop an item.
        // For {"rows", "0", "row"} two levels recurse and the third calls change, once. At the
        // levels above, the first condition is false and change is not called.
        if (depth + 1 == path.size() && !change(item))
            array.removeAt(i);
        else
            array[i] = depth + 1 == path.size() ? item : mutated(item, path, depth + 1, change);
        return array;
    }
    QJsonObject object = value.toObject();
    // A key the object lacks arrives as an undefined value, so a change that sets it adds the key.
    QJsonValue member = object.value(step);
    if (depth + 1 == path.size() && !change(member))
        object.remove(step);
    else
        object.insert(step,
                      depth + 1 == path.size() ? member : mutated(member, path, depth + 1, change));
    return object;
}

// Lists each value below the root, a container before its contents: {"rows": [{"row": 0}]} gives
// rows, rows/0 and rows/0/row. The list in `at` is one shared stack; each append is undone after
// the call, so it returns as it came.
void pathsOf(const QJsonValue& value, QStringList& at, std::vector<QStringList>& out)
{
    if (!at.isEmpty())
        out.push_back(at);
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        for (int i = 0; i < array.size(); ++i) {
            at.append(QString::number(i));
            pathsOf(array[i], at, out);
            at.removeLast();
        }
    } else if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            at.append(it.key());
            pathsOf(it.value(), at, out);
            at.removeLast();
        }
    }
}

// Every type of pipe, mapped parameters, named ports and a comment row, as
// written; then each value removed, retyped, moved past its bounds, given
// the other values its key has elsewhere, and each object given every key
// seen elsewhere: the quick reading must never call valid what the full
// check refuses, and the verdict and report are the full check's.
TEST_F(PresetJsonTest, QuickVerdictsMatchTheFullCheckOnEveryMutation)
{
    // Event sources and outputs are skipped; each other record goes into column 1 of a new
    // pipeline that starts with an Input, which is why pipes[1] is the modifier below.
    for (const NamedRecord& kind : factoryRecordsOfEveryType()) {
        if (kind.record.isEventSource() || kind.record.getType() == midilib::PIPE_OUTPUT)
            continue;
        const QModelIndex input =
            doc.addNewPipe(midilib::MidiPipeFactory::createInput(0), QModelIndex(), true);
        doc.addNewPipe(kind.record, doc.index(input.row(), 1), true);
    }
    QJsonObject root = QJsonDocument::fromJson(write()).object();
    QJsonArray rows = root.value("rows").toArray();
    // Guards against a loop that added little or nothing, which would leave the comparisons below
    // with hardly anything to mutate.
    ASSERT_GT(rows.size(), 20);
    {
        // Optional keys are added by hand, since only what is present can be removed or retyped
        // later. As the JSON values are copies, the edits are put back from the inside out:
        // mapping, pipe, pipes, row.
        QJsonObject row = rows[0].toObject();
        QJsonArray pipes = row.value("pipes").toArray();
        QJsonObject modifier = pipes[1].toObject();
        modifier.insert("mappings", QJsonArray{QJsonObject{{"slot", 5},
                                                           {"mappingId", 2},
                                                           {"parameter", "x"},
                                                           {"port", "MIDI A"},
                                                           {"channel", 16},
                                                           {"range", QJsonArray{0, 127}},
                                                           {"mode", "scale"},
                                                           {"source", "cc"},
                                                           {"skipPipelineProcessing", false}}});
        pipes[1] = modifier;
        row.insert("pipes", pipes);
        row.insert("row", 0);
        rows[0] = row;
    }
    rows.append(QJsonObject{{"rowType", "comment"}, {"comment", "c"}, {"row", 300}});
    root.insert("rows", rows);
    root.insert("description", "d");
    root.insert("portNames", QJsonObject{{"inputs", QJsonObject{{"MIDI A", "Keys"}}},
                                         {"outputs", QJsonObject{{"MIDI B", "Synth"}}}});
    // The starting document must pass both checkers. If it did not, its own fault would refuse the
    // mutants too, and their agreement would say little.
    ASSERT_TRUE(
        validatePresetDocumentAgainstEmbeddedSchemaInFull(QJsonDocument(root), nullptr, nullptr));
    ASSERT_EQ(quickPresetSchemaVerdict(QJsonDocument(root)), QuickSchemaVerdict::Valid);

    // One document per row, each with the root's other keys: small
    // documents, so that each mutation is checked in full quickly.
    std::vector<QJsonObject> documents;
    for (const QJsonValue row : rows) {
        QJsonObject one = root;
        one.insert("rows", QJsonArray{row});
        documents.push_back(one);
    }
    const auto valueAt = [](QJsonValue v, const QStringList& path) {
        for (const QString& step : path)
            v = v.isArray() ? v.toArray()[step.toInt()] : v.toObject().value(step);
        return v;
    };
    // The name an object or a value goes by: its key, or its array's key.
    const auto nameOf = [](const QStringList& path) {
        // Goes back from the end to the first step that is not an index: rows/0/pipes/1 is named
        // "pipes", and both ends of a range are named "range". The root has an empty name. The
        // test for an empty step comes first because the next one reads its first character.
        for (int i = path.size() - 1; i >= 0; --i)
            if (path[i].isEmpty() || !path[i][0].isDigit())
                return path[i];
        return QString();
    };
    // The scalars each key has anywhere, and the keys objects of each name have.
    QMap<QString, QList<QJsonValue>> valuesOf;
    QMap<QString, std::set<QString>> keysOf;
    std::vector<std::vector<QStringList>> pathsByDocument;
    for (const QJsonObject& document : documents) {
        std::vector<QStringList> paths;
        QStringList at;
        pathsOf(document, at, paths);
        for (const QStringList& path : paths) {
            const QJsonValue v = valueAt(document, path);
            // Files the key under the name of its parent: rows/0/pipes/1/type adds "type" to the
            // keys of "pipes". Array indexes are not keys and are passed over.
            if (!path.last()[0].isDigit())
                keysOf[nameOf(path.mid(0, path.size() - 1))].insert(path.last());
            QList<QJsonValue>& seen = valuesOf[nameOf(path)];
            // Only distinct scalars are kept, at most eight for each name, which bounds the number
            // of mutants, as each is later tried at every place of that name.
            if (!v.isArray() && !v.isObject() && !seen.contains(v) && seen.size() < 8)
                seen.append(v);
        }
        pathsByDocument.push_back(paths);
    }
    // One or more of each JSON kind except the boolean, which comes in through the values seen
    // elsewhere and by flipping the booleans found.
    const std::vector<QJsonValue> replacements = {QJsonValue::Null, "x",         0.5, -1, 65536,
                                                  QJsonObject(),    QJsonArray()};
    int mutants = 0;
    int refused = 0;
    int undecided = 0;
    // Runs the full check, the quick reading and the normal entry point on one mutant. The full
    // check is the reference: the quick verdict must agree unless undecided, and the entry point
    // must match verdict, message and report. An ASSERT here leaves the lambda only, so a mismatch
    // fails the test while later mutants are still compared.
    const auto compare = [&](const QJsonValue& document, const QString& what) {
        const QJsonDocument d(document.toObject());
        ++mutants;
        QString fullError;
        QJsonObject fullReport;
        const bool full =
            validatePresetDocumentAgainstEmbeddedSchemaInFull(d, &fullError, &fullReport);
        const QuickSchemaVerdict quick = quickPresetSchemaVerdict(d);
        refused += full ? 0 : 1;
        undecided += quick == QuickSchemaVerdict::Undecided ? 1 : 0;
        if (quick != QuickSchemaVerdict::Undecided) {
            ASSERT_EQ(quick == QuickSchemaVerdict::Valid, full) << what.toStdString();
        }
        QString error;
        QJsonObject report;
        ASSERT_EQ(validatePresetDocumentAgainstEmbeddedSchema(d, &error, &report), full)
            << what.toStdString();
        ASSERT_EQ(error.toStdString(), fullError.toStdString()) << what.toStdString();
        ASSERT_EQ(report, fullReport) << what.toStdString();
    };
    // The value is captured by copy, so the returned function does not depend on the argument's
    // lifetime. It answers true, which tells mutated() to keep the slot.
    const auto set = [](const QJsonValue& value) {
        return [value](QJsonValue& slot) {
            slot = value;
            return true;
        };
    };
    for (size_t i = 0; i < documents.size(); ++i) {
        const QJsonObject& document = documents[i];
        for (const QStringList& path : pathsByDocument[i]) {
            const QString where = path.join('/');
            const QJsonValue current = valueAt(document, path);
            // Answering false removes the value: an object loses the key, and an array closes the
            // gap.
            compare(mutated(document, path, 0, [](QJsonValue&) { return false; }),
                    where + " removed");
            std::vector<QJsonValue> values = replacements;
            for (const QJsonValue& v : valuesOf.value(nameOf(path)))
                values.push_back(v);
            // Steps over a bound from a value that sits on it: a row of 0 gives -1 and 1, and a
            // range end of 127 gives 126 and 128.
            if (current.isDouble()) {
                values.push_back(current.toDouble() - 1);
                values.push_back(current.toDouble() + 1);
            }
            if (current.isBool())
                values.push_back(!current.toBool());
            // The value is wrapped in an array for the label because a QJsonDocument takes only an
            // array or an object at its root.
            for (const QJsonValue& v : values)
                compare(mutated(document, path, 0, set(v)),
                        where + " = " + QString::fromUtf8(QJsonDocument(QJsonArray{v}).toJson()));
            // Repeats the last item, so that the length is what changes and not the kind of item:
            // [0,127] becomes [0,127,127].
            if (current.isArray() && !current.toArray().isEmpty()) {
                QJsonArray longer = current.toArray();
                longer.append(longer.last());
                compare(mutated(document, path, 0, set(longer)), where + " one item more");
            }
            if (current.isObject()) {
                // Each key objects of its name have elsewhere, and one no
                // object has.
                std::set<QString> keys = keysOf.value(nameOf(path));
                keys.insert("unknownKey");
                for (const QString& key : keys) {
                    // Adds one missing key for each mutant, with the first scalar seen under that
                    // key. Keys seen only with containers, and the unknown one, get 1 instead.
                    QJsonObject wider = current.toObject();
                    if (wider.contains(key))
                        continue;
                    const QList<QJsonValue> seen = valuesOf.value(key);
                    wider.insert(key, seen.isEmpty() ? QJsonValue(1) : seen.first());
                    compare(mutated(document, path, 0, set(wider)), where + " + " + key);
                }
            }
        }
    }
    // The whole document with one row broken, or the root: the first
    // failing row is found, and reported, as the full check alone does.
    for (int i = 0; i < rows.size(); i += 7) {
        // Only every seventh row is broken, because here each comparison runs the full check over
        // the whole document.
        const QString where = QStringLiteral("rows/%1").arg(i);
        compare(mutated(root, {"rows", QString::number(i), "rowType"}, 0, set("x")),
                where + "/rowType = x");
        // The key is added where the row does not have it, so this works on any row.
        compare(mutated(root, {"rows", QString::number(i), "row"}, 0, set(-1)),
                where + "/row = -1");
    }
    compare(mutated(root, {"version"}, 0, set(2)), "version = 2");
    // Comparing verdicts proves little if they are all alike, so more than a quarter of the
    // mutants must be refused and at least one accepted.
    EXPECT_GT(refused, mutants / 4);
    EXPECT_LT(refused, mutants);
    // Undecided is let through by the comparison above, so a quick reading that always gave up
    // would pass unnoticed without this check.
    EXPECT_EQ(undecided, 0) << "texts here are plain ASCII";
}

} // namespace
