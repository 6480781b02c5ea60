// The per-pipe JSON export with its mappings, and the import's passes and
// refusals: what each failure says and that nothing is written on one.

#include "PropertiesFixture.h"

#include "pipe_library/midi_pipe_params.h"

#include <QJsonDocument>

using namespace properties;

namespace {

QJsonObject object(const char* json) { return QJsonDocument::fromJson(json).object(); }

QString compact(const QJsonArray& array)
{
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

} // namespace

class JsonExportTest : public ViewlessPropertiesTest
{
protected:
    bool exportPipe(uint8_t id, QJsonObject& parameters, QJsonArray& mappings,
                    QHash<QString, ParamIndex>* keys = nullptr)
    {
        error.clear();
        return PipeModel::exportPipeJson(id, &doc, nullptr, names, doc.getPipe(id), parameters,
                                         &mappings, keys, &error);
    }
    QString error;
};

TEST_F(JsonExportTest, MappingsComeInEntryOrderWithTheirEightMembers)
{
    const uint8_t id = add(MidiPipeFactory::createTranspose(2));
    // Entries land in the table in this order; slot 90 holds the first.
    doc.map(id, 90, mappingOf(id, 1, 5, 3, 1, 2, 10, 20));
    doc.map(id, 7, mappingOf(id, 1, 8, 15, 2, 3, 0, 127));
    midilib::ParamMapping odd = mappingOf(id, 1, 0, 0, 3, 1);
    odd.data[4] |= 0x80;
    doc.map(id, 90, odd);

    QJsonObject parameters;
    QJsonArray mappings;
    ASSERT_TRUE(exportPipe(id, parameters, mappings)) << error.toStdString();
    EXPECT_EQ(parameters.value("bypass"), false);
    ASSERT_EQ(mappings.size(), 3);
    std::vector<midilib::MidiMappings::param_info_t> listing = doc.getMappings().getPipeParams(id);
    std::sort(listing.begin(), listing.end(),
              [](const auto& a, const auto& b) { return a.index < b.index; });
    QJsonArray expected;
    for (const auto& info : listing) {
        if (info.number == 7)
            expected.append(object(R"({"slot":7,"parameter":"semitones","port":"Virtual A",)"
                                   R"("channel":16,"range":[0,127],"mode":"Slice",)"
                                   R"("source":"Note On & Off","skipPipelineProcessing":false})"));
        else if (info.mapping.data[4] & 0x80)
            expected.append(object(R"({"slot":90,"parameter":"semitones","port":"MIDI A",)"
                                   R"("channel":1,"range":[0,127],"mode":"Toggle","source":"",)"
                                   R"("skipPipelineProcessing":true})"));
        else
            expected.append(
                object(R"({"slot":90,"parameter":"semitones","port":"USB B",)"
                       R"("channel":4,"range":[10,20],"mode":"Clip","source":"Note On",)"
                       R"("skipPipelineProcessing":false})"));
    }
    EXPECT_EQ(mappings, expected) << compact(mappings).toStdString();

    // Without a document or pipe id the mappings array stays empty.
    QJsonObject alone;
    QJsonArray none{1};
    ASSERT_TRUE(PipeModel::exportPipeJson(0, &doc, nullptr, names, doc.getPipe(id), alone, &none,
                                          nullptr, &error));
    EXPECT_EQ(none, QJsonArray());
    EXPECT_EQ(alone, parameters);
    ASSERT_TRUE(PipeModel::exportPipeJson(id, nullptr, nullptr, names, doc.getPipe(id), alone,
                                          &none, nullptr, &error));
    EXPECT_EQ(none, QJsonArray());
    EXPECT_EQ(alone, parameters);
}

// The CC Table's value rows are named by their entry's controller; two
// entries on one controller leave a mapping on either without a unique key.
TEST_F(JsonExportTest, AmbiguousMappingKeyIsRefusedAndEmptiesBothOutputs)
{
    pipe_t table = MidiPipeFactory::createCCBank(false);
    midilib::pipeCCBankSetEntry(table, 0, 50);
    midilib::pipeCCBankSetEntry(table, 3, 50);
    const uint8_t id = add(table);
    QJsonObject parameters;
    QJsonArray mappings;
    QHash<QString, ParamIndex> keys;
    ASSERT_TRUE(exportPipe(id, parameters, mappings, &keys)) << error.toStdString();
    EXPECT_FALSE(parameters.contains("CC50Value"));                              // live-only
    EXPECT_EQ(keys.value("CC50Value"), midilib::cc_bank_param::FIRST_VALUE + 3); // the later one

    doc.map(id, 30, mappingOf(id, midilib::cc_bank_param::FIRST_VALUE + 3));
    EXPECT_FALSE(exportPipe(id, parameters, mappings, &keys));
    EXPECT_EQ(error, "Missing or ambiguous mapping machine key 'CC50Value' [pipe=CC Table, "
                     "paramIndex=12]");
    EXPECT_TRUE(parameters.isEmpty());
    EXPECT_TRUE(mappings.isEmpty());
    // The key table was handed over before the mappings were read.
    EXPECT_EQ(keys.value("1stCCId"), 1);

    // Without an error text the refusal still answers false.
    EXPECT_FALSE(PipeModel::exportPipeJson(id, &doc, nullptr, names, doc.getPipe(id), parameters,
                                           &mappings, nullptr, nullptr));
    // A mapping on a parameter the model does not list has an empty key.
    doc.unmapParam(30, doc.getMappings().getPipeParams(id).front().index);
    doc.map(id, 31, mappingOf(id, 40));
    EXPECT_FALSE(exportPipe(id, parameters, mappings));
    EXPECT_EQ(error, "Missing or ambiguous mapping machine key '' [pipe=CC Table, paramIndex=40]");
}

class JsonImportTest : public ViewlessPropertiesTest
{
protected:
    // The import onto `base` as the JSON preset reader calls it.
    bool importOnto(const pipe_t& base, const char* json, pipe_t& out,
                    QHash<QString, ParamIndex>* keys = nullptr, PipelineModel* into = nullptr)
    {
        error.clear();
        return PipeModel::importPipeJson(0, into ? into : &doc, nullptr, names, base, object(json),
                                         out, keys, &error, base.isEventSource());
    }
    QString error;
};

TEST_F(JsonImportTest, RefusalsNameTheirCauseAndLeaveTheOutputAlone)
{
    const pipe_t lfo = MidiPipeFactory::createLFO();
    const pipe_t randomizer = MidiPipeFactory::createRandomizer(); // velocity: no CC
    const pipe_t transpose = MidiPipeFactory::createTranspose(0);
    struct Case
    {
        const char* name;
        pipe_t base;
        const char* json;
        const char* error;
    };
    const Case cases[] = {
        {"unknown keys, sorted", transpose, R"({"b": 1, "a": 2, "B": 3})",
         "Unknown or unavailable pipe parameters: B, a, b"},
        {"known and unknown", transpose, R"({"semitones": 3, "zz": 1})",
         "Unknown or unavailable pipe parameters: zz"},
        {"disabled parameter", randomizer, R"({"CC": 5})",
         "Unknown or unavailable pipe parameters: CC"},
        {"button", lfo, R"({"manualRetrigger": null})",
         "Unknown or unavailable pipe parameters: manualRetrigger"},
        {"value of the wrong form", transpose, R"({"semitones": "3"})",
         "Parameter \"Semitones\" expects an integer."},
        {"value out of range", transpose, R"({"semitones": 1000})",
         "Parameter \"Semitones\" is out of range [-127, 127]."},
        {"choice in another case", lfo, R"({"waveform": "pwm"})",
         "Unknown option \"pwm\" for parameter \"Waveform\"."},
        {"nested value", transpose, R"({"semitones": [[[[1]]]]})",
         "Parameter \"Semitones\" expects an integer."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pipe_t out = MidiPipeFactory::createOutput(7);
        const pipe_t untouched = out;
        QHash<QString, ParamIndex> keys{{"kept", 1}};
        EXPECT_FALSE(importOnto(c.base, c.json, out, &keys));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(out, untouched);
        EXPECT_EQ(keys.value("kept"), 1);
    }

    pipe_t out{};
    EXPECT_FALSE(PipeModel::importPipeJson(0, nullptr, nullptr, names, transpose, QJsonObject(),
                                           out, nullptr, &error, false));
    EXPECT_EQ(error, "JSON pipe import requires an active pipeline model.");
    // No room on the staging store for an Input and the pipe.
    QUndoStack smallStack;
    PipelineModel tiny(nullptr, &smallStack, 2, 16, nullptr, nullptr, sync, nullptr);
    EXPECT_FALSE(importOnto(transpose, "{}", out, nullptr, &tiny));
    EXPECT_EQ(error, "Failed to stage pipe for JSON import.");
    EXPECT_EQ(out, pipe_t{});
}

TEST_F(JsonImportTest, KeyEnabledByAnotherIsTakenInALaterPass)
{
    const pipe_t randomizer = MidiPipeFactory::createRandomizer();
    pipe_t out{};
    QHash<QString, ParamIndex> keys;
    ASSERT_TRUE(
        importOnto(randomizer, R"({"CC": 74, "parameter": "CCValue", "positive": 3})", out, &keys))
        << error.toStdString();
    EXPECT_EQ(midilib::pipeRandomizerGetType(out), unsigned(midilib::RANDOMIZER_CC_VALUE));
    EXPECT_EQ(midilib::pipeRandomizerGetCC(out), 74u);
    EXPECT_EQ(keys.value("CC"), midilib::randomizer_param::CC);

    // An empty object gives the base as placed, and its own key table: CC
    // is disabled there and keeps its key, for a mapping made before.
    pipe_t plain{};
    keys.clear();
    ASSERT_TRUE(importOnto(randomizer, "{}", plain, &keys));
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(plain.data), 11),
              QByteArray(reinterpret_cast<const char*>(randomizer.data), 11));
    EXPECT_EQ(keys.value("CC", NO_PARAM_INDEX), midilib::randomizer_param::CC);
}

TEST_F(JsonImportTest, DualRolePipeFollowsItsPlace)
{
    // Without the head flag a CC LFO source is built as a step in a row.
    const pipe_t source = MidiPipeFactory::createCCBank(false);
    pipe_t head{};
    pipe_t step{};
    ASSERT_TRUE(PipeModel::importPipeJson(0, &doc, nullptr, names, source, QJsonObject(), head,
                                          nullptr, &error, true));
    ASSERT_TRUE(PipeModel::importPipeJson(0, &doc, nullptr, names, source, QJsonObject(), step,
                                          nullptr, &error, false));
    EXPECT_TRUE(head.isEventSource());
    EXPECT_EQ(head.getType(), step.getType());
}
