// The description of a pipe's parameters for machines, over the real type
// models of every type.

#include "PropertiesFixture.h"

#include "pipe_library/midi_pipe_params.h"

#include <QJsonDocument>

using namespace properties;

namespace {

// The first entry with the key wins. A missing key gives an empty object, whose values are all
// undefined, so a check for a concrete value then fails instead of crashing, and absence can be
// tested by comparing with an empty object.
QJsonObject byKey(const QJsonArray& description, const QString& key)
{
    for (const QJsonValue& item : description)
        if (item.toObject().value("key") == key)
            return item.toObject();
    return QJsonObject();
}

// Arrays and objects become one line of text for traces and comparisons. Any other kind of value
// comes out as {} because toObject() is empty for it.
QString compact(const QJsonValue& value)
{
    return QString::fromUtf8(value.isArray()
                                 ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)
                                 : QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
}

} // namespace

// `ok` and `error` hold the outcome of the latest describe() call, so check them before making the
// next one.
class JsonDescribeTest : public ViewlessPropertiesTest
{
protected:
    // The record is passed directly, so a pipe needs no place in the document: id 0 stands for
    // that case. The array is returned even after a failure, so an empty or short result has to be
    // judged together with `ok`.
    QJsonArray describe(const pipe_t& pipe, const pipe_t* reference = nullptr, uint8_t id = 0)
    {
        QJsonArray out;
        error.clear();
        ok = PipeModel::describePipeJsonParameters(id, &doc, nullptr, names, pipe, out, &error,
                                                   reference);
        return out;
    }
    QString error;
    bool ok = false;
};

TEST_F(JsonDescribeTest, EveryTypeDescribesEachEnabledParameterWithTheRequiredKeys)
{
    for (const NamedRecord& type : factoryRecordsOfEveryType()) {
        SCOPED_TRACE(type.name);
        QJsonArray out;
        // As the JSON preset reader asks: no error text, no reference record.
        ASSERT_TRUE(PipeModel::describePipeJsonParameters(0, &doc, nullptr, names, type.record, out,
                                                          nullptr, nullptr));
        // A second model of the same record gives an independent count of the enabled parameters.
        // The parameter list can hold null entries, which are skipped.
        BareOwner owner(false);
        const QSharedPointer<BasePipe> model = createModelPipe(type.record, &owner);
        int described = 0;
        for (const IParam* param : model->getParams())
            if (param && param->isEnabled(type.record))
                ++described;
        // Degree to Note without a minor scale lists two more entries than are enabled, so a
        // record with n enabled parameters must give n + 2 there and exactly n everywhere else.
        const bool degreeToNote =
            type.record.getType() == midilib::PIPE_NOTE_LOOKUP
            && midilib::pipeNLUGetType(type.record) == midilib::NOTE_LOOKUP_DEGREE_TO_NOTE
            && !midilib::pipeNLUIsMinorDegreeScale(type.record);
        EXPECT_EQ(out.size(), described + (degreeToNote ? 2 : 0));
        for (const QJsonValue& item : out) {
            const QJsonObject object = item.toObject();
            SCOPED_TRACE(compact(object).toStdString());
            for (const char* key :
                 {"name", "key", "paramIndex", "mappable", "liveOnly", "dependencies", "valueKind"})
                EXPECT_TRUE(object.contains(key)) << key;
            EXPECT_FALSE(object.value("key").toString().isEmpty());
            const QJsonObject dependencies = object.value("dependencies").toObject();
            // The keys and the indexes of the prerequisites are parallel lists, so a prerequisite
            // that resolved to an index but not to a key would make their lengths differ.
            EXPECT_EQ(dependencies.value("prerequisiteKeys").toArray().size(),
                      dependencies.value("prerequisiteIndexes").toArray().size());
            // An entry has a default exactly when its value can be exported: neither marked with
            // jsonExportable, whatever that holds, nor live only.
            const bool exported =
                !object.contains("jsonExportable") && !object.value("liveOnly").toBool();
            EXPECT_EQ(object.contains("default"), exported);
        }
    }
}

TEST_F(JsonDescribeTest, MinorDegreesButtonsPortsAndPrerequisites)
{
    // Degree to Note: the natural 6th and 7th are listed while disabled.
    const QJsonArray toNote = describe(noteLookup(midilib::NOTE_LOOKUP_DEGREE_TO_NOTE));
    ASSERT_TRUE(ok) << error.toStdString();
    // Only the two natural degrees may carry the availableWhen condition, since the other entries
    // are listed because they are enabled. The opposite kind of lookup must not carry it at all.
    int available = 0;
    for (const QJsonValue& item : toNote)
        if (item.toObject().contains("availableWhen")) {
            ++available;
            const int index = item.toObject().value("paramIndex").toInt();
            EXPECT_TRUE(index == midilib::note_lookup_param::NATURAL_6TH
                        || index == midilib::note_lookup_param::NATURAL_7TH);
        }
    EXPECT_EQ(available, 2);
    for (const QJsonValue& item : describe(noteLookup(midilib::NOTE_LOOKUP_NOTE_TO_DEGREE)))
        EXPECT_FALSE(item.toObject().contains("availableWhen"));

    // A button: no JSON type, no default, not exported.
    const QJsonObject retrigger =
        byKey(describe(MidiPipeFactory::createLFO()), QStringLiteral("manualRetrigger"));
    EXPECT_EQ(retrigger.value("valueKind"), "button");
    EXPECT_EQ(retrigger.value("jsonExportable"), false);
    EXPECT_EQ(retrigger.value("caption"), "Retrigger");
    EXPECT_FALSE(retrigger.contains("jsonType"));
    EXPECT_FALSE(retrigger.contains("default"));

    // Prerequisites resolve to names and keys.
    const QJsonObject cc =
        byKey(describe(MidiPipeFactory::createRandomizer()), QStringLiteral("CC"));
    EXPECT_EQ(cc, QJsonObject()); // disabled: the type randomizes velocity
    // Switching the type to CC value enables the CC parameter, which the default record leaves out
    // of the description, and its dependencies can then be read.
    pipe_t randomizer = MidiPipeFactory::createRandomizer();
    midilib::pipeRandomizerSetType(randomizer, midilib::RANDOMIZER_CC_VALUE);
    const QJsonObject dependencies =
        byKey(describe(randomizer), QStringLiteral("CC")).value("dependencies").toObject();
    // The same prerequisite is given twice: "parameter" is the key to use in a patch, "Parameter"
    // the name shown to the user.
    EXPECT_EQ(dependencies.value("prerequisiteKeys"), QJsonArray{"parameter"});
    EXPECT_EQ(dependencies.value("prerequisites"), QJsonArray{"Parameter"});

    // The port of an Output is an output port, any other an input port.
    const QJsonObject output = describe(MidiPipeFactory::createOutput(3)).at(1).toObject();
    // Entry 1 is the port in both descriptions. Port numbers count from zero, so port 3 is
    // exported under the fourth letter, "MIDI D".
    EXPECT_EQ(output.value("portDirection"), "output");
    EXPECT_EQ(output.value("default"), "MIDI D");
    EXPECT_EQ(describe(MidiPipeFactory::createInput(9)).at(1).toObject().value("portDirection"),
              "input");
}

TEST_F(JsonDescribeTest, ReferenceRecordAddsComputedKeys)
{
    const pipe_t table = MidiPipeFactory::createCCBank(false);
    // Passing a reference record, even the same one, changes how the table's rows are keyed: the
    // first value row is entry1Value here and CC0Value without it.
    const QJsonArray out = describe(table, &table);
    ASSERT_TRUE(ok) << error.toStdString();
    const QJsonObject first = byKey(out, QStringLiteral("entry1Value"));
    EXPECT_EQ(first.value("liveOnly"), true);
    EXPECT_FALSE(first.contains("default"));
    // The entry's position stays fixed while its mapping key depends on the table's content, so
    // that key is described as an expression with a template to fill in. A level missing from the
    // path gives an empty object, and the comparison fails cleanly.
    EXPECT_EQ(first.value("mappingKey")
                  .toObject()
                  .value("expr")
                  .toObject()
                  .value("format")
                  .toObject()
                  .value("template"),
              "CC{0}Value");

    // Without a reference record the table's value rows keep their own keys.
    EXPECT_EQ(byKey(describe(table), QStringLiteral("CC0Value")).value("liveOnly"), true);

    // The description of a pipe in the document sees its mappings' model.
    const uint8_t id = add(MidiPipeFactory::createTranspose(1));
    // The mapping is made before the call, and the id is passed along with the stored record, so
    // the description is built for a pipe that has a mapping in the document.
    map(id, 1, 20);
    ASSERT_FALSE(describe(doc.getPipe(id), nullptr, id).isEmpty());
    EXPECT_TRUE(ok);
}

TEST_F(JsonDescribeTest, ATransformSourceTheInputTypeLacksIsDescribedAsExported)
{
    // What = Continue put straight into the default record: the sources it
    // lacks are described with the argument the export writes, among the
    // values offered.
    pipe_t pipe = MidiPipeFactory::createTransform();
    // Only the What field is changed. The three source fields keep the values of the default
    // record, which is how they end up holding sources that Continue doesn't offer.
    midilib::pipeTransformSetWhat(pipe, midilib::TRANSFORM_CONTINUE);
    const QJsonArray out = describe(pipe);
    ASSERT_TRUE(ok) << error.toStdString();
    const struct
    {
        const char* key;
        const char* exported;
    } cases[] = {{"outputChannelSource", "channelArg"},
                 {"outputData1Source", "arg1"},
                 {"outputData2Source", "arg2"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const QJsonObject item = byKey(out, QString::fromLatin1(c.key));
        // The default must also be one of the values listed under enum, or a reader that writes
        // the described default back would send an option that isn't offered. For
        // outputData1Source that is arg1, out of arg1, arg2 and channelArg.
        EXPECT_EQ(item.value("default").toString(), QString::fromLatin1(c.exported));
        EXPECT_EQ(compact(item.value("enum")), QStringLiteral(R"(["arg1","arg2","channelArg"])"));
    }
}
