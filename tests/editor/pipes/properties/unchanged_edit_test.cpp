// A value that equals what the record holds, in the edit value's own units,
// is no edit: a cell opened and committed unchanged, and a JSON patch of a
// key with its current value, change no byte, push no undo step and leave
// the version.

#include "PropertiesFixture.h"

#include "pipe_library/midi_pipe_params.h"

#include <QJsonDocument>

#include <string>

using namespace properties;

namespace {

bool isButton(const QVariant& edit) { return edit.userType() == qMetaTypeId<ButtonValue>(); }

} // namespace

class UnchangedEditTest : public ViewlessPropertiesTest
{
protected:
    // Opens the value cell of every editable row on the record and commits
    // what it shows; each commit must leave the document as it was.
    void commitEveryCellUnchanged(uint8_t id, const std::string& name)
    {
        show(id);
        settle();
        for (int r = 0; r < model->rowCount(); ++r) {
            const QModelIndex cell = model->index(r, 1);
            const QVariant edit = cell.data(Qt::EditRole);
            if (!edit.isValid() || isButton(edit) || !(cell.flags() & Qt::ItemIsEditable)
                || !(cell.flags() & Qt::ItemIsEnabled))
                continue;
            SCOPED_TRACE(name + " / " + model->index(r, 0).data().toString().toStdString());
            const pipe_t before = doc.getPipe(id);
            const int steps = stack.count();
            const size_t version = doc.version();
            model->setData(cell, cell.data(PipeModel::PipeRole), PipeModel::PipeRole);
            EXPECT_FALSE(model->setData(cell, edit, Qt::EditRole));
            settle();
            EXPECT_EQ(doc.getPipe(id), before);
            EXPECT_EQ(stack.count(), steps);
            EXPECT_EQ(doc.version(), version);
            ++cells;
        }
    }

    bool patch(uint8_t id, const char* json)
    {
        QString error;
        const bool ok = PipeModel::applyPipeJsonParameters(
            id, &doc, nullptr, names, QJsonDocument::fromJson(json).object(), &error, true);
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        return ok;
    }

    int cells = 0;
};

TEST_F(UnchangedEditTest, EveryCellOfTheDefaultRecordsCommittedUnchanged)
{
    for (const NamedRecord& named : factoryRecordsOfEveryType())
        commitEveryCellUnchanged(add(named.record), named.name);
    EXPECT_GT(cells, 250);
}

TEST_F(UnchangedEditTest, PercentagesCommittedUnchangedFromEveryStoredByte)
{
    // A percentage of a byte reads the same from neighbouring bytes: 127 and
    // 128 both show Dry/Wet 50 %.
    struct Row
    {
        const char* name;
        pipe_t record;
        ParamIndex param;
        unsigned last = 255;
    };
    // The modulating form shows a Sample & Hold depth in percent.
    pipe_t sampleAndHold = MidiPipeFactory::createLFO();
    sampleAndHold.data[10] = uint8_t((sampleAndHold.data[10] & ~0x3F) | midilib::PIPE_LFO_MODIFIER);
    midilib::pipeLFOSetMode(sampleAndHold, midilib::LFO_MODE_ACTIVE_MOD);
    midilib::pipeLFOSetWaveform(sampleAndHold, midilib::LFO_SAMPLE_AND_HOLD);
    const Row rows[] = {
        {"Velocity Amp", MidiPipeFactory::createVelocityAmp(256),
         midilib::velocity_amp_param::FACTOR, 1024},
        {"S&H LFO Depth", sampleAndHold, midilib::lfo_param::DEPTH},
        {"Delay Dry/Wet", MidiPipeFactory::createDelay(), midilib::delay_param::DRY_WET},
        {"Delay Feedback", MidiPipeFactory::createDelay(), midilib::delay_param::FEEDBACK},
        {"Note Repeater Accent", MidiPipeFactory::createNoteRepeater(),
         midilib::note_repeater_param::ACCENT},
        {"Note Repeater Swing", MidiPipeFactory::createNoteRepeater(),
         midilib::note_repeater_param::SWING},
        {"Arpeggiator Accent", MidiPipeFactory::createArpeggiator(),
         midilib::note_repeater_param::ACCENT},
    };
    for (const Row& row : rows) {
        const uint8_t id = add(row.record);
        for (unsigned byte = 0; byte <= row.last; ++byte) {
            SCOPED_TRACE(std::string(row.name) + " stored " + std::to_string(byte));
            doc.getTableModel().setPipeParam(id, midilib::ParamIndex(row.param), byte);
            stack.clear();
            commitEveryCellUnchanged(id, row.name);
        }
    }
}

TEST_F(UnchangedEditTest, JsonPatchOfAChoiceOrSwitchWithItsValue)
{
    pipe_t lfo = MidiPipeFactory::createLFO();
    midilib::pipeLFOSetWaveform(lfo, midilib::LFO_SINE);
    const uint8_t lfoId = add(lfo);
    const uint8_t chanceId = add(MidiPipeFactory::createChance());
    ASSERT_TRUE(midilib::pipeChanceIsSyncOn(doc.getPipe(chanceId)));
    struct Case
    {
        const char* name;
        uint8_t id;
        const char* json;
    };
    const Case cases[] = {
        {"sine LFO", lfoId, R"({"waveform": "sine"})"},
        {"synced Chance", chanceId, R"({"sync": true})"},
        {"Chance granularity", chanceId, R"({"granularity": "perNote"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const pipe_t before = doc.getPipe(c.id);
        const int steps = stack.count();
        const size_t version = doc.version();
        EXPECT_TRUE(patch(c.id, c.json));
        EXPECT_EQ(doc.getPipe(c.id), before);
        EXPECT_EQ(stack.count(), steps);
        EXPECT_EQ(doc.version(), version);
    }
}
