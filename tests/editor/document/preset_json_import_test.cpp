// The JSON preset reader: the round trip through the writer, every reading
// fault with its text and report, and the document left exactly as it was
// when a file is refused or fails while being applied.

#include "document_fixture.h"

#include "mcp_shared/tolvane_preset_schema_id.h"
#include "pipes/PipeNameProvider.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

// The names as they stand in a preset's "type" key. The round trip asserts that the reader knows
// each one; a type missing from this list is not met by it, so a new type has to be added here by
// hand.
const char* const TYPE_NAMES[] = {"Input",
                                  "Output",
                                  "Note Remap",
                                  "Filter",
                                  "Transpose",
                                  "Velocity Amp",
                                  "Channel Remap",
                                  "Tempo Divider",
                                  "Sync Delay",
                                  "Harmonizer",
                                  "Scale Remap",
                                  "Micro Scale",
                                  "Clock",
                                  "CC LFO",
                                  "Sustain",
                                  "Channel Filter",
                                  "CC Remap",
                                  "Limiter",
                                  "Transform",
                                  "Dispatcher",
                                  "Chance",
                                  "Randomizer",
                                  "Equalizer",
                                  "Rescale",
                                  "Note Range Filter",
                                  "CC Range Filter",
                                  "Channel Range Filter",
                                  "Note Repeater",
                                  "Arpeggiator",
                                  "Delay",
                                  "Note Length",
                                  "Sync Delay Ms",
                                  "CC Table",
                                  "CC",
                                  "CC RPN",
                                  "CC NRPN",
                                  "Note to Degree",
                                  "Degree to Note"};

// The saved binary form is the measure of an unchanged document: two snapshots are equal if
// everything that save writes is equal, byte for byte. The data stream writes through the buffer
// into the array, so the result is complete once save returns.
QByteArray snapshotOf(const PipelineModel& doc)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QDataStream out(&buffer);
    EXPECT_TRUE(doc.save(out));
    return bytes;
}

QByteArray jsonOf(const PipelineModel& doc)
{
    BasePipeNameProvider names;
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(doc.saveJson(buffer, names, nullptr, nullptr, nullptr));
    return buffer.data();
}

QByteArray text(const QJsonObject& root)
{
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

// A root that passes the schema check, so a test that gives bad rows fails for the rows and not
// for the frame around them.
QJsonObject preset(const QJsonArray& rows)
{
    return QJsonObject{
        {"$schema", QString::fromLatin1(TOLVANE_PRESET_SCHEMA_ID)}, {"version", 1}, {"rows", rows}};
}

QJsonObject pipelineRow(const QJsonArray& pipes)
{
    return QJsonObject{{"rowType", "pipeline"}, {"pipes", pipes}};
}

QJsonObject commentRow(const QString& comment)
{
    return QJsonObject{{"rowType", "comment"}, {"comment", comment}};
}

QJsonObject typed(const char* type) { return QJsonObject{{"type", type}}; }

// For a slot from 0 to 127 the mapping is complete and valid, so a fault case that changes or
// removes one key is refused for that key.
QJsonObject mapping(int slot, const char* parameter = "bypass")
{
    return QJsonObject{{"slot", slot},  {"parameter", parameter},      {"port", "MIDI A"},
                       {"channel", 1},  {"range", QJsonArray{0, 127}}, {"mode", "Toggle"},
                       {"source", "CC"}};
}

class PresetJsonImportTest : public DocumentTest
{
protected:
    PresetJsonImportTest() : DocumentTest(256, 64, false) {}

    // Hands the bytes to the reader in a new buffer, read from its start. The outputs default to
    // null, so a caller can also check that a load without them works.
    bool load(PipelineModel& target, const QByteArray& bytes, QString* error = nullptr,
              QJsonObject* report = nullptr, QStringList* warnings = nullptr)
    {
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        return target.loadJson(buffer, names, nullptr, error, report, warnings);
    }
    bool load(const QByteArray& bytes, QString* error = nullptr, QJsonObject* report = nullptr,
              QStringList* warnings = nullptr)
    {
        return load(doc, bytes, error, report, warnings);
    }

    // A document with two pipelines, comments between and around them, port
    // names and a mapping: what a refused file must leave as it was.
    void buildRich()
    {
        buildTwoPipelines();
        mapCell(1, 1, 7);
        // The first index is 0 for inputs and the second is the port, so "MIDI A" is ports[0][0].
        // The whole table is handed over, with the other names empty.
        QString ports[2][16];
        ports[0][0] = QStringLiteral("Keys");
        ports[1][5] = QStringLiteral("Synth");
        doc.setPortNames(false, ports, false);
        doc.setDescription(QStringLiteral("rich"), false);
    }

    using Fresh = FreshDocument;

    BasePipeNameProvider names;
};

TEST_F(PresetJsonImportTest, EveryTypeRoundTripsToTheSameSnapshotAndText)
{
    // One pipeline per type: sources stand alone, modifiers behind an Input,
    // Output at the end of its own row.
    for (const char* name : TYPE_NAMES) {
        pipe_t record;
        ASSERT_TRUE(PipelineModel::defaultPipeFromJsonTypeName(QString::fromLatin1(name), record));
        if (record.isEventSource()) {
            ASSERT_TRUE(doc.addNewPipe(record, QModelIndex(), true).isValid()) << name;
        } else {
            const int row = addInput(uint8_t(grid().getRowCount() % 4));
            append(row, record);
            // Two columns prove that the pipe went in behind its Input; a refused one would be
            // missing from both texts, and they would still be equal.
            ASSERT_EQ(grid().getColumns(uint16_t(row)), 2) << name;
        }
    }
    const int row = addInput(2);
    mapCell(row, 0, 10);
    mapCell(row, 0, 11);
    grid().setAnnotation(0, QStringLiteral("first"));
    grid().setAnnotation(0xFF00, QStringLiteral("last"));
    QString ports[2][16];
    ports[0][3] = QStringLiteral("Pads");
    doc.setPortNames(false, ports, false);
    doc.setDescription(QStringLiteral("all types"), false);

    const QByteArray json = jsonOf(doc);
    Fresh fresh;
    QString error;
    ASSERT_TRUE(load(fresh.doc, json, &error)) << error.toStdString();
    // The equal text shows that reader and writer agree; the equal snapshot also covers what the
    // text does not carry, such as the ids the pipes get.
    EXPECT_EQ(jsonOf(fresh.doc), json);
    EXPECT_EQ(snapshotOf(fresh.doc), snapshotOf(doc));
    // Loading is not an edit: it leaves no undo command, and the version of the new document stays
    // at 0.
    EXPECT_EQ(fresh.stack.count(), 0);
    EXPECT_EQ(fresh.doc.version(), 0u);
}

TEST_F(PresetJsonImportTest, AwkwardDocumentsRoundTripToTheSameText)
{
    // Id holes, several mappings under one number, a name equal to its
    // built-in one: the text comes back even where the snapshot cannot.
    const int a = addInput(0);
    append(a, MidiPipeFactory::createTranspose(1));
    const int b = addInput(1);
    append(b, MidiPipeFactory::createTranspose(2));
    // Leaves an unused id between the pipes. A reader that numbers pipes as it adds them closes
    // the gap, so the snapshots differ and the text alone is compared.
    doc.removePipe(doc.index(a, 1));
    mapCell(b, 1, 5);
    unsigned short prev = 0;
    doc.getMappings().map(prev, grid().getAt(uint16_t(b), 1), 5, 0, 3, midilib::PARAM_BYPASS,
                          midilib::PARAM_MODE_TOGGLE, midilib::PARAM_TRIGGER_CC, false);
    QString ports[2][16];
    ports[0][0] = QStringLiteral("MIDI A");
    doc.setPortNames(false, ports, false);
    const QByteArray json = jsonOf(doc);
    Fresh fresh;
    QString error;
    ASSERT_TRUE(load(fresh.doc, json, &error)) << error.toStdString();
    EXPECT_EQ(jsonOf(fresh.doc), json);
}

TEST_F(PresetJsonImportTest, CommentRunsKeepTheirPlacesBetweenPipelines)
{
    const QJsonArray input{typed("Input")};
    // Six rows with a single comment at each end and a run of two in the middle. B and C stand
    // between the same two pipelines, so their order has to be kept as well as their place.
    ASSERT_TRUE(load(text(preset({commentRow("A"), pipelineRow(input), commentRow("B"),
                                  commentRow("C"), pipelineRow(input), commentRow("D")}))));
    // In rowKinds 1 is a comment row and 0 a pipeline row.
    ASSERT_EQ(rowKinds(), (QList<int>{1, 0, 1, 1, 0, 1}));
    EXPECT_EQ(grid().getAnnotationByRow(0), QStringLiteral("A"));
    EXPECT_EQ(grid().getAnnotationByRow(2), QStringLiteral("B"));
    EXPECT_EQ(grid().getAnnotationByRow(3), QStringLiteral("C"));
    EXPECT_EQ(grid().getAnnotationByRow(5), QStringLiteral("D"));
}

TEST_F(PresetJsonImportTest, ReadsPortNamesMappingsAndExtraKeys)
{
    // Row 9 and a columnCount of 3 contradict the file, which has one row, at 0, with two pipes.
    // Both must be accepted and ignored, which the lookup at row 0, column 1 shows.
    QJsonObject root = preset({QJsonObject{
        {"rowType", "pipeline"},
        {"row", 9},
        {"columnCount", 3},
        {"pipes",
         QJsonArray{QJsonObject{{"type", "Input"}, {"address", QJsonArray{QJsonArray{4, 0}}}},
                    QJsonObject{{"type", "Transpose"}, {"mappings", QJsonArray{[] {
                                                            QJsonObject m = mapping(100);
                                                            // The file counts channels from 1 and the store from
                                                            // 0, so 16 is the highest and is read back as 15.
                                                            m["channel"] = 16;
                                                            // The low end is above the high end. The range has
                                                            // to be kept in this order, not sorted, so getLow
                                                            // gives 100 and getHigh 20.
                                                            m["range"] = QJsonArray{100, 20};
                                                            return m;
                                                        }()}}}}}}});
    root["name"] = "ignored";
    root["portNames"] = QJsonObject{{"inputs", QJsonObject{{"MIDI A", "Keys"}}}};
    QString error;
    ASSERT_TRUE(load(text(root), &error)) << error.toStdString();
    QString ports[2][16];
    doc.getPortNames(ports, false);
    EXPECT_EQ(ports[0][0], QStringLiteral("Keys"));
    EXPECT_TRUE(ports[0][1].isEmpty());
    const auto mappings = grid().getPipeMappings(grid().getAt(0, 1));
    ASSERT_EQ(mappings.size(), 1);
    // Slot 100 is above the table's 64 entries: a slot is a CC number.
    EXPECT_EQ(mappings[0].second, 100);
    EXPECT_EQ(mappings[0].first.getChannel(), 15);
    EXPECT_EQ(mappings[0].first.getLow(), 100);
    EXPECT_EQ(mappings[0].first.getHigh(), 20);
    EXPECT_EQ(stack.count(), 0);
    EXPECT_EQ(doc.version(), 0u);
}

// One bad file and what the reader must say about it. The error is a fragment that the message has
// to contain, while a report other than the schema's is compared whole.
struct ReadFault
{
    const char* name;
    QByteArray text;
    QString error;
    QJsonObject report; // empty: the report is left as it was
};

// The schema refuses these before the reader's own checks; its report
// replaces the caller's.
const QJsonObject SCHEMA_REPORT{{"schema", true}};

QByteArray withRoot(const char* key, const QJsonValue& value)
{
    QJsonObject root = preset({pipelineRow({typed("Input")})});
    root[key] = value;
    return text(root);
}

QByteArray withPipes(const QJsonArray& pipes) { return text(preset({pipelineRow(pipes)})); }

// The mapping sits on the second pipe of the first row: "Row 1 pipe 2" in messages, which count
// from 1, and /rows/0/pipes/1 in report paths, which count from 0.
QByteArray withMapping(const QJsonObject& m)
{
    return withPipes(
        {typed("Input"), QJsonObject{{"type", "Transpose"}, {"mappings", QJsonArray{m}}}});
}

QJsonObject without(QJsonObject object, const char* key)
{
    object.remove(key);
    return object;
}

// Which check refuses a case shows in its report: SCHEMA_REPORT for the schema, an object with
// code, path and message for a misplaced pipe, and an empty one where the error text is all there
// is. The missing keys of a mapping fall in the last group, so the schema lets them through and
// the reader's own checks must catch them.
std::vector<ReadFault> readFaults()
{
    // One byte over the limit of 1024. Each x is one byte in UTF-8, so the count of characters is
    // also the count of bytes that the message names.
    const QString longText(1025, QLatin1Char('x'));
    return {
        {"NotJson", "{", "unterminated object", {}},
        {"Empty", "", "illegal value", {}},
        {"Array", "[]", "Preset JSON root must be an object.", {}},
        {"Version", withRoot("version", 2), "failed schema validation at /version", SCHEMA_REPORT},
        {"LongDescription",
         withRoot("description", longText),
         "Description exceeds the UTF-8 byte limit of 1024 bytes (1025 used).",
         {}},
        {"LowerCasePort",
         withRoot("portNames", QJsonObject{{"inputs", QJsonObject{{"midi a", "x"}}}}),
         "Unknown canonical port name \"midi a\".",
         {}},
        {"RowType",
         text(
             preset({QJsonObject{{"rowType", "Pipeline"}, {"pipes", QJsonArray{typed("Input")}}}})),
         "failed schema validation at /rows/0/rowType", SCHEMA_REPORT},
        {"OutputFirst", withPipes({typed("Output")}),
         "Row 1 pipeline must start with an input or generator pipe.",
         QJsonObject{{"code", "invalid-pipe-position"},
                     {"path", "/rows/0/pipes/0/type"},
                     {"message", "Pipeline must start with an input or generator pipe."}}},
        {"OutputInside", withPipes({typed("Input"), typed("Output"), typed("Transpose")}),
         "Pipe \"Output\" cannot occupy column 2 in row 1.",
         QJsonObject{{"code", "invalid-pipe-position"},
                     {"path", "/rows/0/pipes/1/type"},
                     {"message", "Pipe \"Output\" cannot occupy column 2 in row 1."}}},
        {"SecondInput", withPipes({typed("Input"), typed("Transpose"), typed("Input")}),
         "Pipe \"Input\" cannot occupy column 3 in row 1.",
         QJsonObject{{"code", "invalid-pipe-position"},
                     {"path", "/rows/0/pipes/2/type"},
                     {"message", "Pipe \"Input\" cannot occupy column 3 in row 1."}}},
        {"ProductOnTranspose",
         withPipes({typed("Input"),
                    QJsonObject{{"type", "Transpose"},
                                {"product", QJsonObject{{"manufacturer", "a"}, {"name", "b"}}}}}),
         "failed schema validation", SCHEMA_REPORT},
        {"MappingId",
         withMapping([] {
             QJsonObject m = mapping(1);
             // An unknown key inside a mapping is an error, unlike the extra keys on rows and
             // pipes that ReadsPortNamesMappingsAndExtraKeys expects to be ignored.
             m["mappingId"] = 3;
             return m;
         }()),
         "Row 1 pipe 2 mapping contains unsupported key \"mappingId\".",
         {}},
        {"UnknownParameter",
         withMapping(mapping(1, "nothing")),
         "Unknown mapped parameter \"nothing\" in row 1.",
         {}},
        {"NoMode",
         withMapping(without(mapping(1), "mode")),
         "Unknown mapping mode for parameter \"bypass\".",
         {}},
        {"NoSource",
         withMapping(without(mapping(1), "source")),
         "Unknown mapping source for parameter \"bypass\".",
         {}},
        {"NoPort",
         withMapping(without(mapping(1), "port")),
         "Unknown mapping port for parameter \"bypass\".",
         {}},
        {"NoRange",
         withMapping(without(mapping(1), "range")),
         "Mapping range for parameter \"bypass\" must be [low, high].",
         {}},
        {"NoSlot",
         withMapping(without(mapping(1), "slot")),
         "Mapping slot for parameter \"bypass\" is out of range.",
         {}},
        {"Slot128", withMapping(mapping(128)),
         "failed schema validation at /rows/0/pipes/1/mappings/0/slot", SCHEMA_REPORT},
        {"DuplicateMapping",
         withPipes({typed("Input"), QJsonObject{{"type", "Transpose"},
                                                {"mappings", QJsonArray{mapping(3), mapping(3)}}}}),
         "Mapping slot 3 is assigned more than once to the same parameter on the same pipe.",
         {}},
        {"OnlyComments",
         text(preset({commentRow("lonely")})),
         "Cannot import comment rows without at least one pipeline row.",
         {}},
    };
}

TEST_F(PresetJsonImportTest, ReadingFaultsNameTheirPlaceAndLeaveTheDocument)
{
    buildRich();
    const QByteArray before = snapshotOf(doc);
    const int commands = stack.count();
    const size_t version = doc.version();
    const int calls = sync.calls.size();
    for (const ReadFault& fault : readFaults()) {
        SCOPED_TRACE(fault.name);
        QString error;
        // A marker tells a report that was left alone from one that was replaced or emptied.
        QJsonObject report{{"untouched", true}};
        EXPECT_FALSE(load(fault.text, &error, &report));
        EXPECT_TRUE(error.contains(fault.error)) << error.toStdString();
        const QJsonObject untouched{{"untouched", true}};
        // SCHEMA_REPORT stands for a report made by the schema check: it must have a code and must
        // have replaced the marker, while its exact wording is left open.
        if (fault.report == SCHEMA_REPORT)
            EXPECT_TRUE(report.contains("code") && !report.contains("untouched"));
        else
            EXPECT_EQ(report, fault.report.isEmpty() ? untouched : fault.report);
        EXPECT_EQ(snapshotOf(doc), before);
        EXPECT_EQ(stack.count(), commands);
        EXPECT_EQ(doc.version(), version);
        // The same file again with null outputs: the refusal must not depend on having somewhere
        // to write.
        EXPECT_FALSE(load(fault.text)) << "without error, report and warnings";
    }
    // No refused file may have caused a call to the sync. On failure the message lists the calls
    // after those counted at the start, that is, the ones that came in during the loop.
    EXPECT_EQ(sync.calls.size(), calls) << sync.calls.mid(calls).join('\n').toStdString();
}

TEST_F(PresetJsonImportTest, CommentBudgetAndRefusedParametersCarryReports)
{
    // The two comments have ten letters together, which is below 12, so the budget counts more per
    // comment than its letters. The first still fits and the second is refused, hence the path
    // /rows/2, where the pipeline is row 0.
    doc.setAnnotationSizeLimit(12);
    QString error;
    QJsonObject report;
    EXPECT_FALSE(load(
        text(preset({pipelineRow({typed("Input")}), commentRow("12345"), commentRow("67890")})),
        &error, &report));
    EXPECT_EQ(report.value("code").toString(), QStringLiteral("comment-storage-capacity"));
    EXPECT_EQ(report.value("path").toString(), QStringLiteral("/rows/2/comment"));
    EXPECT_TRUE(error.startsWith("Imported preset comments exceed")) << error.toStdString();
}

TEST_F(PresetJsonImportTest, EveryTruncationIsRefusedWithTheDocumentUnchanged)
{
    buildRich();
    const QByteArray full = jsonOf(doc);
    const QByteArray before = snapshotOf(doc);
    // Every length from 0 to one byte short of the whole. This relies on the writer ending its
    // text with the closing brace: with a line break after it, the last cut would still be a valid
    // preset.
    for (int length = 0; length < full.size(); ++length) {
        QString error;
        ASSERT_FALSE(load(full.left(length), &error)) << length;
        ASSERT_FALSE(error.isEmpty()) << length;
        ASSERT_EQ(snapshotOf(doc), before) << length;
    }
    EXPECT_TRUE(load(full));
    EXPECT_EQ(jsonOf(doc), full);
}

TEST_F(PresetJsonImportTest, ApplicationFailuresRestoreTheSnapshot)
{
    buildRich();
    const QByteArray before = snapshotOf(doc);
    const int commands = stack.count();

    // More pipes than the store holds: refused before the schema pass, with
    // the limit; as many as it holds open.
    const auto inputRows = [](int count) {
        QJsonArray rows;
        for (int i = 0; i < count; ++i)
            rows.append(pipelineRow({typed("Input")}));
        return text(preset(rows));
    };
    QString error;
    // 256 is the first count that is too high, since id 0 is no pipe and 256 ids leave 255 for
    // pipes. The 300 shows that the message names the file's own count.
    for (const int count : {300, 256}) {
        EXPECT_FALSE(load(inputRows(count), &error));
        EXPECT_EQ(error, QStringLiteral("Failed to rebuild pipeline during JSON import: the "
                                        "preset has %1 pipes, and a preset holds at most 255.")
                             .arg(count));
        EXPECT_EQ(snapshotOf(doc), before);
    }
    Fresh fresh;
    EXPECT_TRUE(load(fresh.doc, inputRows(255), &error)) << error.toStdString();

    // Mappings in a document that allows no edits: the rebuild has begun.
    doc.setAllowedActions(PipelineModel::ACTION_ALL & ~PipelineModel::ACTION_EDIT);
    EXPECT_FALSE(load(withMapping(mapping(4)), &error));
    EXPECT_EQ(error, QStringLiteral("Failed to restore mapping for imported preset."));
    EXPECT_EQ(snapshotOf(doc), before);
    EXPECT_EQ(stack.count(), commands);
}

TEST_F(PresetJsonImportTest, ASmallStoreFailsWhileRebuildingAndIsRestored)
{
    // The stack and the sync are declared before the model that is given them, so they outlive it
    // when the test ends.
    QUndoStack smallStack;
    RecordingSync smallSync;
    PipelineModel small(nullptr, &smallStack, 4, 64, nullptr, nullptr, smallSync, nullptr);
    small.setAnnotationSizeLimit(1024);
    small.addNewPipe(MidiPipeFactory::createInput(0), QModelIndex(), true);
    small.setDescription(QStringLiteral("kept"), false);
    const QByteArray before = snapshotOf(small);
    // Four pipes in a store of four ids (id 0 is no pipe): refused with the
    // limit before anything is rebuilt, and the document is as it was.
    QString error;
    EXPECT_FALSE(load(
        small, withPipes({typed("Input"), typed("Transpose"), typed("Transpose"), typed("Output")}),
        &error));
    EXPECT_EQ(error, QStringLiteral("Failed to rebuild pipeline during JSON import: the preset "
                                    "has 4 pipes, and a preset holds at most 3."));
    EXPECT_EQ(snapshotOf(small), before);
    EXPECT_EQ(small.getDescription(), QStringLiteral("kept"));
}

TEST_F(PresetJsonImportTest, HostileTextsAreRefusedWithTheDocumentUnchanged)
{
    buildRich();
    const QByteArray before = snapshotOf(doc);
    // The comma at the end lets copies be strung together; chop takes off the last one before the
    // array is closed, so the text is refused for its number of rows and not as broken JSON.
    const QByteArray row = R"({"rowType":"pipeline","pipes":[{"type":"Input"}]},)";
    QByteArray huge = R"({"version":1,"rows":[)";
    while (huge.size() < 10 * 1024 * 1024)
        huge += row;
    huge.chop(1);
    huge += "]}";
    QByteArray manyMappings =
        R"({"version":1,"rows":[{"rowType":"pipeline","pipes":[{"type":"Input"},)"
        R"({"type":"Transpose","mappings":[)";
    // Slots 0 to 99 are all different, so the check for duplicates passes, and the 100 mappings
    // run into the table's 64 entries instead. The failure comes while the pipes are being
    // rebuilt, so the snapshot check covers the way back.
    for (int slot = 0; slot < 100; ++slot)
        manyMappings += text(mapping(slot)) + (slot < 99 ? "," : "");
    manyMappings += "]}]}]}";
    const struct
    {
        const char* name;
        QByteArray text;
        QString error;
    } cases[] = {
        {"10 MB of rows", huge, "a preset holds at most 255."},
        {"more mappings than the table", manyMappings,
         "Failed to restore mapping for imported preset."},
        {"invalid UTF-8",
         QByteArray(R"({"version":1,"description":")") + "\xC3\x28\xFF" + R"(","rows":[]})", ""},
        {"unknown type", withPipes({typed("Input"), typed("Reverb")}), "/rows/0/pipes/1/type"},
        {"rows of the wrong type", R"({"version":1,"rows":{}})", "rows"},
        {"description of the wrong type", R"({"version":1,"description":5,"rows":[]})",
         "description"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        EXPECT_FALSE(load(c.text, &error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_TRUE(error.contains(c.error)) << error.toStdString();
        EXPECT_EQ(snapshotOf(doc), before);
    }
}

TEST_F(PresetJsonImportTest, AFullPresetCutAtItsRowAndPipeBoundariesIsRefused)
{
    for (const char* name : TYPE_NAMES) {
        pipe_t record;
        PipelineModel::defaultPipeFromJsonTypeName(QString::fromLatin1(name), record);
        if (!record.isEventSource() && record.getType() != midilib::PIPE_OUTPUT)
            append(addInput(0), record);
    }
    const QByteArray full = jsonOf(doc);
    Fresh target;
    const QByteArray before = snapshotOf(target.doc);
    // The first cut is just before the first row and each later one just before the next opening
    // brace, so rows, pipes and nested objects are cut off whole. The search text needs a row
    // object to begin with rowType and no space.
    for (int at = full.indexOf("{\"rowType\""); at > 0; at = full.indexOf('{', at + 1)) {
        QString error;
        ASSERT_FALSE(load(target.doc, full.left(at), &error)) << at;
        ASSERT_EQ(snapshotOf(target.doc), before) << at;
    }
    EXPECT_TRUE(load(target.doc, full));
}

TEST_F(PresetJsonImportTest, WarningsGatheredBeforeAFailureAreHandedOut)
{
    // An unknown product costs a warning and not the load; it is the Input in column 3 that makes
    // the load fail. By then the warning for pipe 2 has been gathered.
    const QJsonObject unknownProduct{
        {"type", "CC"}, {"product", QJsonObject{{"manufacturer", "Nobody"}, {"name", "Nothing"}}}};
    QStringList warnings;
    QString error;
    EXPECT_FALSE(load(withPipes({typed("Input"), unknownProduct, typed("Input")}), &error, nullptr,
                      &warnings));
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(
        warnings[0].startsWith("Row 1 pipe 2: unknown or ambiguous product Nobody / Nothing"));
    EXPECT_EQ(doc.importWarnings(), warnings);
}

TEST_F(PresetJsonImportTest, AFailureAtTheCommentStepLeavesTheSharedHistory)
{
    // The window opens a file into a document that shares its undo stack:
    // a file whose mappings went in before its comments failed must leave
    // no command behind for that document.
    addInput(0);
    addInput(1);
    // Leaves a command to redo, so the stack is not at its end. With one command per Input the
    // count is 2 and the index 1. A command pushed by the load would drop the undone one: count 2
    // again, but index 2, so both are compared.
    stack.undo();
    const QByteArray before = snapshotOf(doc);
    const int commands = stack.count();
    const int index = stack.index();
    const size_t version = doc.version();
    // With the sync connected and without annotation support, the comment in row 2 is refused
    // after row 1 and its mapping have gone in.
    sync.connected = true; // a hub without comments
    QString error;
    EXPECT_FALSE(load(text(preset({pipelineRow({typed("Input"),
                                                QJsonObject{{"type", "Transpose"},
                                                            {"mappings", QJsonArray{mapping(2)}}}}),
                                   commentRow("after")})),
                      &error));
    EXPECT_EQ(error, QStringLiteral("Row 2 comment import failed: The current device does not "
                                    "support annotations."));
    EXPECT_EQ(snapshotOf(doc), before);
    EXPECT_EQ(stack.count(), commands);
    EXPECT_EQ(stack.index(), index);
    EXPECT_EQ(doc.version(), version);
}

} // namespace
