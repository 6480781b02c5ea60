// The local API's document reads on a window-less document: the address
// resolver's checks in their order, the snapshot's rows and pipe objects,
// port options, capacity fields and the port-name views.

#include "tests/support/document/local_api_document_support.h"

#include "localapi/LocalApiDocumentReads.h"

namespace {

class LocalApiReadsTest : public LocalApiDocumentTest
{
};

// The small preset has a comment in row 0, a three-pipe pipeline in row 1 and a comment in row 2,
// so row 3 and column 3 are each the first one past the end. The case with both values negative
// reports the row, which shows that the row is checked before the column.
TEST_F(LocalApiReadsTest, TheResolverChecksRowKindColumnAndPipeInThatOrder)
{
    buildSmallPreset();
    struct Case
    {
        const char* name;
        int row;
        int column;
        const char* error;
    };
    const Case cases[] = {
        {"negative row", -1, 0, "Pipe address row is out of range."},
        {"row past the end", 3, 0, "Pipe address row is out of range."},
        {"huge row", 1000000000, 0, "Pipe address row is out of range."},
        {"comment row", 0, 0, "Pipe address row does not reference a pipeline."},
        {"negative column", 1, -1, "Pipe address column is out of range."},
        {"column past the row", 1, 3, "Pipe address column is out of range."},
        {"negative both", -1, -1, "Pipe address row is out of range."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The out arguments start with a valid index, id 77, a real pipe and an old error text, so
        // the checks below prove that a failed lookup resets them and does not merely leave them
        // alone.
        QModelIndex index = doc.index(1, 0);
        uint8_t pipeId = 77;
        midilib::pipe_t pipe = MidiPipeFactory::createTranspose(1);
        QString error = QStringLiteral("stale");
        EXPECT_FALSE(resolvePipeLocationInModel(&doc, c.row, c.column, index, pipeId, pipe, error));
        EXPECT_EQ(error, QLatin1String(c.error));
        EXPECT_FALSE(index.isValid());
        EXPECT_EQ(pipeId, 0);
        EXPECT_EQ(pipe, midilib::pipe_t{});
    }

    QModelIndex index;
    uint8_t pipeId = 0;
    midilib::pipe_t pipe{};
    // A successful lookup has to clear the old error text, since callers may test the string.
    QString error = QStringLiteral("stale");
    ASSERT_TRUE(resolvePipeLocationInModel(&doc, 1, 2, index, pipeId, pipe, error));
    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(index, doc.index(1, 2));
    EXPECT_EQ(pipeId, grid().getAt(1, 2));
    EXPECT_EQ(pipe.getType(), midilib::PIPE_OUTPUT);
}

// An empty document is a valid snapshot with zero rows, whereas a null model is an error with an
// empty object. A reader can tell the two apart by `ok`, which is there only in the first.
TEST_F(LocalApiReadsTest, AnEmptyDocumentSnapshotsToNoRows)
{
    QString error = QStringLiteral("stale");
    const QJsonObject snapshot = buildLocalApiDocumentSnapshotOfModel(
        &doc, nullptr, names, QStringLiteral("Untitled"), QJsonValue::Null, true, error);
    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(snapshot.value("ok"), QJsonValue(true));
    EXPECT_EQ(snapshot.value("rowCount"), QJsonValue(0));
    EXPECT_EQ(snapshot.value("rows"), QJsonValue(QJsonArray()));
    // The null must be present in the answer; a missing key would read as undefined and not
    // compare equal.
    EXPECT_EQ(snapshot.value("selectedItem"), QJsonValue(QJsonValue::Null));
    EXPECT_EQ(snapshot.value("filename"), QJsonValue("Untitled"));
    EXPECT_EQ(snapshot.value("revision"), QJsonValue(revision()));
    EXPECT_EQ(snapshot.value("hasMappings"), QJsonValue(false));

    const QJsonObject none =
        buildLocalApiDocumentSnapshotOfModel(nullptr, nullptr, names, {}, {}, false, error);
    EXPECT_TRUE(none.isEmpty());
    EXPECT_EQ(error, QLatin1String("No pipeline model is available."));
}

// Takes two snapshots of the same preset that differ only in the flag for port options, so a
// difference between them comes from that flag.
TEST_F(LocalApiReadsTest, TheSnapshotDescribesEveryRowAndPortOptionsOnlyOnInputsAndOutputs)
{
    buildSmallPreset();
    QString error;
    const QJsonObject plain =
        buildLocalApiDocumentSnapshotOfModel(&doc, nullptr, names, {}, {}, false, error);
    const QJsonObject withPorts =
        buildLocalApiDocumentSnapshotOfModel(&doc, nullptr, names, {}, {}, true, error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();

    const QJsonArray rows = plain.value("rows").toArray();
    ASSERT_EQ(rows.size(), 3);
    // Compares the whole object, so a comment row may carry these three keys and no others.
    EXPECT_EQ(rows[0].toObject(), parse(R"({"row":0,"rowType":"comment","comment":"top"})"));
    EXPECT_EQ(rows[2].toObject(), parse(R"({"row":2,"rowType":"comment","comment":"bottom"})"));
    const QJsonObject pipeline = rows[1].toObject();
    EXPECT_EQ(pipeline.value("rowType"), QJsonValue("pipeline"));
    EXPECT_EQ(pipeline.value("columnCount"), QJsonValue(3));
    const QJsonArray pipes = pipeline.value("pipes").toArray();
    ASSERT_EQ(pipes.size(), 3);
    const char* types[] = {"Input", "Transpose", "Output"};
    for (int column = 0; column < 3; ++column) {
        const QJsonObject pipe = pipes[column].toObject();
        // An address is a list holding one [row, column] pair, so the transpose pipe is [[1,1]]
        // and not [1,1].
        EXPECT_EQ(pipe.value("address"), QJsonValue(QJsonArray{QJsonArray{1, column}}));
        EXPECT_EQ(pipe.value("type"), QJsonValue(types[column]));
        EXPECT_TRUE(pipe.value("parameters").isObject());
        EXPECT_TRUE(pipe.value("mappings").isArray());
        EXPECT_FALSE(pipe.contains("broken"));
        EXPECT_FALSE(pipe.contains("portOptions"));
    }

    const QJsonArray portedPipes =
        withPorts.value("rows").toArray()[1].toObject().value("pipes").toArray();
    EXPECT_EQ(portedPipes[1], pipes[1]) << "a processing pipe looks as in the plain snapshot";
    const QJsonObject input = portedPipes[0].toObject().value("portOptions").toObject();
    EXPECT_EQ(input.value("parameter"), QJsonValue("source"));
    EXPECT_EQ(input.value("direction"), QJsonValue("input"));
    EXPECT_EQ(input.value("selectedPortId"), QJsonValue(4));
    EXPECT_EQ(input.value("selectedPortName"), QJsonValue("USB A"));
    const QJsonArray ports = input.value("ports").toArray();
    ASSERT_EQ(ports.size(), 16);
    // The sum counts the selected entries: exactly one of the sixteen may be set, and the check
    // after the loop pins it to port 4, the input's own port.
    int selected = 0;
    for (int port = 0; port < 16; ++port) {
        const QJsonObject entry = ports[port].toObject();
        EXPECT_EQ(entry.value("id"), QJsonValue(port));
        // Ids 0 to 7 are physical ports and 8 to 15 virtual ones.
        EXPECT_EQ(entry.value("kind"), QJsonValue(port >= 8 ? "virtual" : "physical"));
        selected += entry.value("selected").toBool();
    }
    EXPECT_EQ(selected, 1);
    EXPECT_TRUE(ports[4].toObject().value("selected").toBool());
    const QJsonObject output = portedPipes[2].toObject().value("portOptions").toObject();
    EXPECT_EQ(output.value("parameter"), QJsonValue("destination"));
    EXPECT_EQ(output.value("direction"), QJsonValue("output"));
    EXPECT_EQ(output.value("selectedPortId"), QJsonValue(1));
}

TEST_F(LocalApiReadsTest, AProcessingPipeHasNoPortOptions)
{
    buildSmallPreset();
    // Starts with a leftover key to show that the call empties the object for a pipe without port
    // options, so a caller can reuse one object for several pipes.
    QJsonObject options{{"stale", true}};
    describePipePortOptionsInModel(&doc, names, grid().getAt(1, 1),
                                   MidiPipeFactory::createTranspose(1), options);
    EXPECT_TRUE(options.isEmpty());
    QJsonObject pipe;
    QString error;
    // Port options are asked for here, yet the key stays out altogether; it is not written as an
    // empty object.
    ASSERT_TRUE(exportPipeSnapshotFromModel(&doc, nullptr, names, 1, 1, true, pipe, error));
    EXPECT_FALSE(pipe.contains("portOptions"));
}

TEST_F(LocalApiReadsTest, CapacityFieldsClampWhatWouldGoNegative)
{
    buildSmallPreset();
    // Each 'd' is one byte in UTF-8, so 1030 characters are 1030 bytes. The used figure is
    // reported in full, while the remaining one stops at 0.
    doc.setDescription(QString(1030, QChar('d')));
    QJsonObject fields;
    appendLocalApiCapacityFields(doc, fields);
    // An exact count: adding or dropping a capacity field means changing this number as well.
    EXPECT_EQ(fields.size(), 16);
    EXPECT_EQ(fields.value("availablePipeCount").toInt(),
              fields.value("maxPipeCount").toInt() - fields.value("usedPipeCount").toInt());
    EXPECT_EQ(fields.value("commentCount"), QJsonValue(2));
    EXPECT_EQ(fields.value("commentStorageBytesTotal"), QJsonValue(1024));
    // The raw figure is not clamped, so the two always add up to the total: 1040 bytes used would
    // have to give -16 here.
    EXPECT_EQ(fields.value("commentStorageBytesUsed").toInt()
                  + fields.value("commentStorageBytesRemainingRaw").toInt(),
              1024);
    EXPECT_EQ(fields.value("descriptionUtf8BytesUsed"), QJsonValue(1030));
    EXPECT_EQ(fields.value("descriptionUtf8BytesRemaining"), QJsonValue(0));
    EXPECT_EQ(fields.value("portNameUtf8BytesTotal"), QJsonValue(32));
    EXPECT_EQ(fields.value("maxMappingCount").toInt(),
              fields.value("usedMappingCount").toInt()
                  + fields.value("availableMappingCount").toInt());

    // The comment "bottom" takes 6 bytes, more than the new limit of 3, and the remaining figure
    // must read 0, not a negative number. The second call writes into the same object and has to
    // replace the earlier value.
    doc.setAnnotationSizeLimit(3);
    appendLocalApiCapacityFields(doc, fields);
    EXPECT_EQ(fields.value("singleCommentUtf8BytesRemaining"), QJsonValue(0));
}

// The first index is the direction, 0 for inputs and 1 for outputs, and the second the port id:
// [0][4] comes back as the input "USB A" and [1][8] as the output "Virtual A". The first argument
// of setPortNames picks the default names when true and the preset's own when false.
TEST_F(LocalApiReadsTest, PortNameViewsKeepUnnamedPortsApartBySource)
{
    QString preset[2][16];
    preset[0][4] = QStringLiteral("Keys");
    doc.setPortNames(false, preset, false);
    QString defaults[2][16];
    defaults[1][8] = QStringLiteral("Loop");
    doc.setPortNames(true, defaults, false);

    const QJsonObject presetView = buildLocalApiPortNameView(names, IPipeNameProvider::SRC_PRESET);
    const QJsonObject effective =
        buildLocalApiPortNameView(names, IPipeNameProvider::SRC_EFFECTIVE_PRESET);
    ASSERT_EQ(presetView.keys(), (QStringList{"inputs", "outputs"}));
    const QJsonObject inputs = presetView.value("inputs").toObject();
    EXPECT_EQ(inputs.size(), 16);
    EXPECT_EQ(inputs.value("USB A"), QJsonValue("Keys"));
    // In the preset view a port without a name keeps its key with a null value, so a reader can
    // tell an unnamed port from an unknown one.
    EXPECT_EQ(inputs.value("MIDI A"), QJsonValue(QJsonValue::Null));
    EXPECT_TRUE(inputs.contains("Virtual H"));
    // The effective view fills the gaps: each port has a string, even where the preset gives no
    // name.
    for (const char* dir : {"inputs", "outputs"})
        for (const QJsonValue& name : effective.value(dir).toObject())
            EXPECT_TRUE(name.isString());
    EXPECT_EQ(effective.value("inputs").toObject().value("USB A"), QJsonValue("Keys"));
    EXPECT_FALSE(effective.value("inputs").toObject().value("MIDI B").toString().isEmpty());
    EXPECT_EQ(buildLocalApiPortNameView(names, IPipeNameProvider::SRC_DEFAULT)
                  .value("outputs")
                  .toObject()
                  .value("Virtual A"),
              QJsonValue("Loop"));

    const QJsonArray table = buildLocalApiPortSummaryTable();
    // The rows are checked by position, so their order is part of the answer: row 4 holds the
    // virtual inputs, and row 1 is an output row.
    ASSERT_EQ(table.size(), 6);
    EXPECT_EQ(table[4].toObject(), parse(R"({"portType":"virtual","direction":"input","count":8,
                        "ports":["Virtual A","Virtual B","Virtual C","Virtual D","Virtual E",
                                 "Virtual F","Virtual G","Virtual H"],
                        "usage":"internal_preset_routing"})"));
    EXPECT_EQ(table[1].toObject().value("direction"), QJsonValue("output"));

    EXPECT_EQ(portDisplayName(3), QLatin1String("MIDI D"));
    EXPECT_EQ(portDisplayName(15), QLatin1String("Virtual H"));
    // One past the last port, 15, gives an empty name.
    EXPECT_TRUE(portDisplayName(16).isEmpty());
    // The reverse lookup takes only the exact display name. "usb a" fails on its case, and "4"
    // fails although 4 is the id of "USB A".
    EXPECT_EQ(portFromDisplayName(QStringLiteral("usb a")), -1);
    EXPECT_EQ(portFromDisplayName(QStringLiteral("4")), -1);
}

TEST_F(LocalApiReadsTest, TheSelectedItemIsACellOrACommentRowOrNull)
{
    buildSmallPreset();
    EXPECT_EQ(localApiSelectedItemValue(doc.index(1, 2)), QJsonValue(QJsonArray{QJsonArray{1, 2}}));
    // The index is made with column 3, but the answer is [[2,0]], because a comment row is
    // addressed as a whole.
    EXPECT_EQ(localApiSelectedItemValue(doc.index(2, 3)), QJsonValue(QJsonArray{QJsonArray{2, 0}}))
        << "a comment row whatever column";
    EXPECT_EQ(localApiSelectedItemValue(QModelIndex()), QJsonValue(QJsonValue::Null));
}

// A revision may come as a number or as a decimal string, but negative numbers, fractions,
// trailing characters and a missing key are unreadable.
TEST_F(LocalApiReadsTest, TheRevisionGuardReadsNumbersAndDecimalStrings)
{
    struct Case
    {
        const char* body;
        bool readable;
        int value;
    };
    const Case cases[] = {
        {R"({"expectedRevision":7})", true, 7},     {R"({"expectedRevision":"7"})", true, 7},
        {R"({"expectedRevision":-1})", false, 0},   {R"({"expectedRevision":1.5})", false, 0},
        {R"({"expectedRevision":"7x"})", false, 0}, {R"({})", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        int value = 0;
        EXPECT_EQ(readLocalApiExpectedRevision(parse(c.body), value), c.readable);
        // On failure only the return value is checked, so callers should not rely on what the out
        // argument then holds.
        if (c.readable) {
            EXPECT_EQ(value, c.value);
        }
    }
    EXPECT_TRUE(localApiRevisionMatches(doc, revision()));
    // Only an equal revision matches; a number ahead of the document is refused too.
    EXPECT_FALSE(localApiRevisionMatches(doc, revision() + 1));
    // The refusal carries both the revision the caller expected and the document's current one, so
    // the caller can see where it stands without another read.
    EXPECT_EQ(makeLocalApiRevisionMismatch(revision() + 1, doc),
              (QJsonObject{{"ok", false},
                           {"error", "Revision mismatch."},
                           {"expectedRevision", revision() + 1},
                           {"revision", revision()}}));
}

} // namespace
