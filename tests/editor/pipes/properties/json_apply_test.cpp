// The JSON parameter patch of a pipe in the document: one undoable change per
// applied key, keys applied in dependency order over several passes, and the
// refusals with the keys before them kept.

#include "PropertiesFixture.h"

#include "pipe_library/midi_pipe_params.h"

#include <QJsonDocument>

using namespace properties;

namespace {

QJsonObject object(const char* json) { return QJsonDocument::fromJson(json).object(); }

} // namespace

class JsonApplyTest : public ViewlessPropertiesTest
{
protected:
    bool patch(uint8_t id, const char* json, bool verify = true)
    {
        error = QStringLiteral("stale");
        return PipeModel::applyPipeJsonParameters(id, &doc, nullptr, names, object(json), &error,
                                                  verify);
    }
    // An Input on `port` with `pipe` after it; the Input's id.
    uint8_t row(uint8_t port, const pipe_t& pipe)
    {
        const QModelIndex input =
            doc.addNewPipe(MidiPipeFactory::createInput(port), QModelIndex(), true);
        const int r = input.row();
        doc.addNewPipe(pipe, doc.index(r, doc.getTableModel().getColumns(uint16_t(r))), true);
        return doc.getAt(doc.index(r, 0));
    }
    QString error;
};

TEST_F(JsonApplyTest, EmptyOrUnchangedPatchPushesNothing)
{
    const uint8_t id = add(MidiPipeFactory::createTranspose(2));
    const int steps = stack.count();
    const size_t version = doc.version();
    EXPECT_TRUE(patch(id, "{}"));
    EXPECT_TRUE(patch(id, R"({"semitones": 2, "bypass": false})"));
    EXPECT_EQ(stack.count(), steps);
    EXPECT_EQ(doc.version(), version);

    ASSERT_TRUE(patch(id, R"({"semitones": -5, "bypass": true})")) << error.toStdString();
    EXPECT_EQ(midilib::pipeTransposeGetSemitones(doc.getPipe(id)), -5);
    EXPECT_TRUE(doc.getPipe(id).data[10] & midilib::PIPE_BYPASS_FLAG);
    // One undo step per key.
    EXPECT_EQ(doc.version(), version + 2);
    stack.undo();
    stack.undo();
    EXPECT_EQ(midilib::pipeTransposeGetSemitones(doc.getPipe(id)), 2);
}

TEST_F(JsonApplyTest, ModeKeyEnablesKeysAppliedInTheNextPass)
{
    const uint8_t id = add(MidiPipeFactory::createRandomizer());
    ASSERT_TRUE(patch(id, R"({"CC": 74, "parameter": "CCValue"})")) << error.toStdString();
    EXPECT_EQ(midilib::pipeRandomizerGetType(doc.getPipe(id)),
              unsigned(midilib::RANDOMIZER_CC_VALUE));
    EXPECT_EQ(midilib::pipeRandomizerGetCC(doc.getPipe(id)), 74u);
}

TEST_F(JsonApplyTest, RefusalKeepsTheKeysBeforeItAndNotItsOwn)
{
    struct Case
    {
        const char* name;
        const char* json;
        const char* error;
    };
    // Depth comes before the others in the model's list.
    const Case cases[] = {
        {"side action", R"({"depth": 10, "14Bit": true})",
         "Parameter \"14Bit\" requires an interactive action and cannot be imported from JSON."},
        {"unknown key", R"({"depth": 10, "zz": 1, "manualRetrigger": null})",
         "Unknown or unavailable pipe parameters: manualRetrigger, zz"},
        {"refused value", R"({"depth": 10, "waveform": "SINE"})",
         "Unknown option \"SINE\" for parameter \"Waveform\"."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint8_t id = add(MidiPipeFactory::createLFO());
        const pipe_t before = doc.getPipe(id);
        EXPECT_FALSE(patch(id, c.json));
        EXPECT_EQ(error, c.error);
        const pipe_t after = doc.getPipe(id);
        EXPECT_EQ(midilib::pipeLFOGetDepth(after), 10u);
        EXPECT_EQ(midilib::pipeLFOIs14Bit(after), midilib::pipeLFOIs14Bit(before));
        EXPECT_EQ(midilib::pipeLFOGetWaveform(after), midilib::pipeLFOGetWaveform(before));
        // Without an error text the answer is the same.
        EXPECT_FALSE(PipeModel::applyPipeJsonParameters(id, &doc, nullptr, names, object(c.json),
                                                        nullptr, true));
    }

    EXPECT_FALSE(PipeModel::applyPipeJsonParameters(1, nullptr, nullptr, names, QJsonObject(),
                                                    &error, true));
    EXPECT_EQ(error, "JSON pipe application requires an active pipeline model.");
    EXPECT_FALSE(patch(0, "{}"));
    EXPECT_EQ(error, "JSON pipe application requires a valid pipe id.");
    // An id past the store (256 records) is refused, not read.
    QUndoStack smallStack;
    PipelineModel small(nullptr, &smallStack, 16, 16, nullptr, nullptr, sync, nullptr);
    EXPECT_FALSE(PipeModel::applyPipeJsonParameters(200, &small, nullptr, names, QJsonObject(),
                                                    &error, true));
    EXPECT_EQ(error, "JSON pipe application requires a valid pipe id.");
}

TEST_F(JsonApplyTest, VerifiedPatchRefusesACycleWithTheDocumentsMessage)
{
    // 8 -> 9 and 10 -> 8; moving the second Input to 9 closes a loop.
    row(8, MidiPipeFactory::createOutput(9));
    const uint8_t input = row(10, MidiPipeFactory::createOutput(8));
    const int steps = stack.count();
    EXPECT_FALSE(patch(input, R"({"source": "Virtual B"})"));
    EXPECT_EQ(error, "Requested parameter update would create a broken pipe state.");
    EXPECT_EQ(stack.count(), steps);
    EXPECT_EQ(midilib::MidiPipelineBuilder::getEventSourcePort(doc.getPipe(input)), 10);

    EXPECT_TRUE(patch(input, R"({"source": "Virtual B"})", false)) << error.toStdString();
    EXPECT_EQ(midilib::MidiPipelineBuilder::getEventSourcePort(doc.getPipe(input)), 9);
}

// A change of kind gives the note-lookup pipe another model: the degree keys
// of the same patch belong to the new kind.
TEST_F(JsonApplyTest, NoteLookupKindChangeThenItsDegreeKeys)
{
    const uint8_t id = add(noteLookup(midilib::NOTE_LOOKUP_NOTE_TO_DEGREE));
    ASSERT_TRUE(patch(id, R"({"type": "Degree to Note", "degreeCount": 5,
                              "I": 0, "II": 2, "III": 4, "IV": 7, "V": 9})"))
        << error.toStdString();
    const pipe_t pipe = doc.getPipe(id);
    EXPECT_EQ(midilib::pipeNLUGetType(pipe), unsigned(midilib::NOTE_LOOKUP_DEGREE_TO_NOTE));
    EXPECT_EQ(midilib::pipeNLUGetDegreeCount(pipe), 5u);
    unsigned char entries[16];
    midilib::pipeNLUGetParams(pipe, entries);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(entries), 5),
              QByteArray::fromHex("0002040709"));

    // And back, with the semitone keys of Note to Degree.
    ASSERT_TRUE(patch(id, R"({"type": "Note to Degree", "C": 1, "B": -1})")) << error.toStdString();
    EXPECT_EQ(midilib::pipeNLUGetType(doc.getPipe(id)),
              unsigned(midilib::NOTE_LOOKUP_NOTE_TO_DEGREE));
}

// The same for a controller pipe: the limits are read in the resolution's
// unit, so a 14-bit maximum is in range only after the resolution key.
TEST_F(JsonApplyTest, ControllerResolutionChangeThenItsLimits)
{
    const uint8_t id = add(MidiPipeFactory::createCCNRPN(false, true));
    ASSERT_TRUE(patch(id, R"({"max": 10000, "resolution": "14Bit", "paramLSB": 5})"))
        << error.toStdString();
    EXPECT_EQ(midilib::pipeCCNRPNGetResolution(doc.getPipe(id)),
              unsigned(midilib::CCNRPN_RESOLUTION_14BIT));
    QJsonObject parameters;
    ASSERT_TRUE(PipeModel::exportPipeJson(id, &doc, nullptr, names, doc.getPipe(id), parameters,
                                          nullptr, nullptr, &error));
    EXPECT_EQ(parameters.value("max"), 10000);
    EXPECT_EQ(parameters.value("paramLSB"), 5);
}
