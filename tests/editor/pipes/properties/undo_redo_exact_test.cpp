// One undo step may change a pipe several times: a parameter set twice, or
// parameters whose fields share a byte, through the document, the properties
// pane or a JSON patch. Undone and redone, back and forth, every step gives
// back byte for byte the record it made, and a change the hub made later to
// other bytes stays.

#include "RandomEditor.h"

#include "device/HeapPipes.h"
#include "pipe_library/midi_pipe_params.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <random>
#include <set>
#include <string>
#include <vector>

using namespace properties;

namespace {

// Writes two lowercase digits per byte, high half first, so byte i stands at characters 2i and 2i
// + 1 and a failed comparison shows which byte differs. A byte 0x5f gives "5f".
std::string hex(const pipe_t& p)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : p.data) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Reads back what hex() writes. The text must hold two hex digits for each byte of the record: the
// loop runs over the record's size and does not look for the end of the text.
pipe_t fromHex(const char* text)
{
    pipe_t p{};
    for (size_t i = 0; i < sizeof(p.data); ++i)
        p.data[i] = uint8_t(std::stoul(std::string(text + 2 * i, 2), nullptr, 16));
    return p;
}

// Raw values used twice: footprints() probes the setters with them and documentStep() draws its
// new values from them. Many lie at or beside a power of two, such as 15, 16, 17 or 127, 128 or
// 255, 256, where a field's width shows.
const uint32_t RAW_VALUES[] = {0,   1,   2,   3,   5,   6,   7,   8,    12,   15,
                               16,  17,  47,  64,  77,  84,  87,  92,   100,  101,
                               103, 106, 127, 128, 200, 255, 256, 1000, 4096, 65535};

bool isButton(const QVariant& edit) { return edit.userType() == qMetaTypeId<ButtonValue>(); }

} // namespace

// The step makers draw from the generator the caller passes, so a seed repeats its run. Each
// returns a text of what it tried for the failure message, empty if it found nothing to change;
// whether the record really changed is for the caller to read from the stack and the document.
class UndoRedoExactTest : public ViewlessPropertiesTest
{
protected:
    // What a step made, and the undo stack's index after it.
    struct State
    {
        // Handed to stack.setIndex() later to come back to this state, however many undo steps lie
        // between it and its neighbours.
        int index;
        std::string record;
    };

    // The steps of several changes: document steps of more than one, JSON
    // patches applied in more than one undo step.
    int several = 0;

    bool patch(uint8_t id, const QJsonObject& parameters)
    {
        // No error text is asked for, so a failure shows only in the result. jsonStep() ignores
        // that too and leaves the verdict to the test's look at the stack.
        return PipeModel::applyPipeJsonParameters(id, &doc, nullptr, names, parameters, nullptr,
                                                  true);
    }

    // The hub changes a parameter of the record itself.
    void hubSets(uint8_t id, ParamIndex param, uint32_t value)
    {
        // The change is made on a copy outside the document and then reported through
        // onPipeChanged(), not modifyPipe(). The test that uses this expects the next undo() to
        // take back the user's step, so the report must not become a step of its own.
        HeapPipes scratch{256, 0};
        scratch.getPipes()[id] = doc.getPipe(id);
        scratch.setPipeParam(id, midilib::ParamIndex(param), value, nullptr, nullptr);
        doc.onPipeChanged(id, scratch.getPipes()[id]);
    }

    // The bytes each listed parameter's setter writes, found by setting raw
    // values on copies of the record.
    static std::vector<std::pair<ParamIndex, uint32_t>> footprints(const pipe_t& record,
                                                                   const BasePipe& type)
    {
        // Pairs of parameter index and byte mask, bit i standing for byte i of the record. A
        // setter that writes bytes 3 and 8 gives 8 + 256 = 264, and two parameters share a byte
        // when the AND of their masks is not zero.
        std::vector<std::pair<ParamIndex, uint32_t>> out;
        for (const IParam* param : type.getParams()) {
            if (!param || param->getParamIndex() < 0)
                continue;
            uint32_t bytes = 0;
            for (uint32_t value : RAW_VALUES) {
                // A fresh copy for each value, so that every difference is against the record
                // itself and not against what the value before it left behind.
                HeapPipes scratch{4, 0};
                scratch.getPipes()[1] = record;
                scratch.setPipeParam(1, midilib::ParamIndex(param->getParamIndex()), value, nullptr,
                                     nullptr);
                // A value the record already holds changes nothing, so the mask gathers the
                // differences over all raw values. A byte that none of them changes stays out of
                // it.
                for (size_t i = 0; i < sizeof(record.data); ++i)
                    if (scratch.at(1).data[i] != record.data[i])
                        bytes |= 1u << i;
            }
            out.emplace_back(param->getParamIndex(), bytes);
        }
        return out;
    }

    // One to four raw changes in one document step: a parameter again, one
    // that shares a byte with an earlier one, or any listed one.
    std::string documentStep(uint8_t id, std::mt19937& random)
    {
        const pipe_t record = doc.getPipe(id);
        BareOwner owner(false);
        // The pipe object is a temporary that lives to the end of this statement. That is enough,
        // as footprints() returns plain numbers and keeps no pointer to its parameters.
        const auto params = footprints(record, *createModelPipe(record, &owner));
        if (params.empty())
            return {};
        // Gives 0 to count - 1. The count must not be 0, as 0 - 1 would wrap to the largest
        // size_t; hence the checks for empty lists before the calls.
        const auto pick = [&random](size_t count) {
            return size_t(std::uniform_int_distribution<size_t>(0, count - 1)(random));
        };
        std::vector<PipelineModel::ParamChange> changes;
        std::vector<size_t> chosen;
        const size_t count = 1 + pick(4);
        for (size_t n = 0; n < count; ++n) {
            size_t next = pick(params.size());
            // One chance in three each for repeating a parameter, for one that shares a byte, and
            // for keeping the free pick. The first change has nothing to repeat or share with and
            // keeps the free pick.
            const int how = int(pick(3));
            if (!chosen.empty() && how == 0) {
                next = chosen[pick(chosen.size())];
            } else if (!chosen.empty() && how == 1) {
                // A parameter is listed once for each chosen one it overlaps, so one that overlaps
                // two of them is twice as likely to be drawn. With no overlap the free pick
                // stands.
                std::vector<size_t> sharing;
                for (size_t i = 0; i < params.size(); ++i)
                    for (size_t c : chosen)
                        if (i != c && (params[i].second & params[c].second))
                            sharing.push_back(i);
                if (!sharing.empty())
                    next = sharing[pick(sharing.size())];
            }
            chosen.push_back(next);
            changes.emplace_back(params[next].first,
                                 RAW_VALUES[pick(sizeof RAW_VALUES / sizeof RAW_VALUES[0])]);
        }
        several += changes.size() > 1;
        std::string what = "document";
        // The same form as the case names of the fixed test above the random one, such as "p5=48
        // p5=15", so a failing step can be carried over as a case.
        for (const auto& change : changes)
            what += " p" + std::to_string(change.first) + "=" + std::to_string(change.second);
        // The result is not checked: the values may be the ones already held, and then no step is
        // due.
        doc.modifyPipe(id, record, changes, false, false, nullptr);
        return what;
    }

    // A value typed into a random row of the pane, now and then after live
    // previews as the editors make them: the last one previewed is the one
    // committed.
    std::string paneStep(std::mt19937& random)
    {
        std::vector<int> rows;
        for (int r = 0; r < model->rowCount(); ++r) {
            const QModelIndex value = model->index(r, 1);
            const QVariant edit = value.data(Qt::EditRole);
            if (edit.isValid() && !isButton(edit) && (value.flags() & Qt::ItemIsEditable)
                && (value.flags() & Qt::ItemIsEnabled))
                rows.push_back(r);
        }
        if (rows.empty())
            return {};
        const int r = rows[std::uniform_int_distribution<size_t>(0, rows.size() - 1)(random)];
        const QModelIndex value = model->index(r, 1);
        const QVariant edit = value.data(Qt::EditRole);
        const QVariant opened = value.data(PipeModel::PipeRole);
        std::string what = "pane " + model->index(r, 0).data().toString().toStdString();
        const QVariant typed = randomEditValue(edit, random);
        // Leaves before the first setData(), so a row without a usable random value touches
        // neither the model nor the stack.
        if (!typed.isValid())
            return {};
        model->setData(value, opened, PipeModel::PipeRole);
        // Not before a commit of the value the editor opened on: previews
        // that change other fields do not always come back to the record.
        if (random() % 3 == 0 && !holdsSameValue(edit, typed)) {
            // One or two previews. From n = 1 a random value comes first and the typed one second;
            // from n = 0 only the typed one is shown. Either way the last preview is the value
            // committed below.
            for (int n = int(random() % 2); n >= 0; --n) {
                const QVariant previewed = n == 0 ? typed : randomEditValue(edit, random);
                model->setData(value, opened, PipeModel::PipeRole);
                model->setData(value, previewed, PipeModel::PreviewEditRole);
            }
            what += " (previewed)";
            // Set again because the previews came in between: the commit, like each preview,
            // follows directly on the value the cell was opened with.
            model->setData(value, opened, PipeModel::PipeRole);
        }
        model->setData(value, typed, Qt::EditRole);
        return what;
    }

    // One to three keys with random values in their JSON form.
    std::string jsonStep(uint8_t id, std::mt19937& random)
    {
        const pipe_t record = doc.getPipe(id);
        BareOwner owner(false);
        // Held in a variable for the whole function, because the list below keeps bare pointers to
        // its parameters. The owner is declared first and so outlives it.
        const QSharedPointer<BasePipe> type = createModelPipe(record, &owner);
        std::vector<const IParam*> settable;
        for (const IParam* param : type->getParams())
            if (param && !param->isLiveOnly() && param->isEnabled(record)
                && !(param->getFlags() & PARAM_FLAG_NOT_JSON_EXPORTABLE)
                && !isButton(param->getEditValue(record)))
                settable.push_back(param);
        if (settable.empty())
            return {};
        QJsonObject parameters;
        // Draws one to three times, but the object may end up smaller: a parameter drawn twice
        // replaces its earlier value, and an invalid value is skipped. All values are made against
        // the record as it was before the patch.
        for (int n = 1 + int(random() % 3); n > 0; --n) {
            const IParam& param = *settable[random() % settable.size()];
            const QVariant value = randomEditValue(param.getEditValue(record), random);
            if (value.isValid())
                parameters.insert(param.getJsonKey(record),
                                  exportParameterValue(value, record, param, nullptr));
        }
        patch(id, parameters);
        return "json " + QJsonDocument(parameters).toJson(QJsonDocument::Compact).toStdString();
    }
};

// The step sets 5 and then 2. A redo that replayed the two in the wrong order, or only the first,
// would end on 5.
TEST_F(UndoRedoExactTest, OneStepSettingAParameterTwiceRedoesToItsLastValue)
{
    const uint8_t id = add(MidiPipeFactory::createTranspose(0));
    const auto semitones = [&] {
        return midilib::MidiPipelineBuilder::getPipeParam(
            id, doc.getPipe(id), midilib::ParamIndex(midilib::transpose_param::SEMITONES), nullptr,
            nullptr, &doc.getPipes());
    };
    const pipe_t before = doc.getPipe(id);
    ASSERT_TRUE(doc.modifyPipe(
        id, before,
        {{midilib::transpose_param::SEMITONES, 5u}, {midilib::transpose_param::SEMITONES, 2u}},
        false, false, nullptr));
    const pipe_t after = doc.getPipe(id);
    ASSERT_EQ(semitones(), 2u);
    // Several rounds, since an undo or redo could spoil what the step keeps for the next one,
    // which a single round would not show.
    for (int round = 0; round < 3; ++round) {
        stack.undo();
        EXPECT_EQ(hex(doc.getPipe(id)), hex(before));
        stack.redo();
        EXPECT_EQ(hex(doc.getPipe(id)), hex(after));
        EXPECT_EQ(semitones(), 2u);
    }
}

TEST_F(UndoRedoExactTest, SeveralChangesOfOneStepRedoToTheRecordTheyMade)
{
    // Parameters set twice, and distinct parameters whose fields share a byte.
    struct Case
    {
        const char* name;
        pipe_t record;
        std::vector<PipelineModel::ParamChange> changes;
    };
    // Each change is a parameter index and a raw value, applied in the order listed. In the first
    // case parameter 2 is set on both sides of parameter 0, so order matters as well as the last
    // value.
    const Case cases[] = {
        {"CC NRPN p2=17 p0=101 p2=6",
         MidiPipeFactory::createCCNRPN(true, true),
         {{2, 17u}, {0, 101u}, {2, 6u}}},
        {"CC NRPN p1=77 p4=84 p3=106",
         MidiPipeFactory::createCCNRPN(true, true),
         {{1, 77u}, {4, 84u}, {3, 106u}}},
        {"Clock p1=92 p1=87 p3=47",
         MidiPipeFactory::createBPM(true),
         {{1, 92u}, {1, 87u}, {3, 47u}}},
        {"Note Repeater p5=48 p5=15", MidiPipeFactory::createNoteRepeater(), {{5, 48u}, {5, 15u}}},
        {"CC LFO modifier p12=76 p1=103 p3=78",
         midilib::MidiPipeFactory::createLFO(),
         {{12, 76u}, {1, 103u}, {3, 78u}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pipe_t record = c.record;
        // Turns an LFO source into a modifier by replacing only the type bits; the other bits of
        // that byte stay as the factory set them.
        if (record.getType() == midilib::PIPE_LFO_SOURCE)
            record.data[midilib::PIPE_BYTE_FLAGS] =
                uint8_t((record.data[midilib::PIPE_BYTE_FLAGS] & ~midilib::PIPE_TYPE_MASK)
                        | midilib::PIPE_LFO_MODIFIER);
        const uint8_t id = add(record);
        ASSERT_NE(id, 0);
        // Drops whatever adding the record left on the stack, so that the one undo() below takes
        // back the modifyPipe() call.
        stack.clear();
        const pipe_t before = doc.getPipe(id);
        ASSERT_TRUE(doc.modifyPipe(id, before, c.changes, false, false, nullptr));
        const pipe_t after = doc.getPipe(id);
        for (int round = 0; round < 3; ++round) {
            stack.undo();
            EXPECT_EQ(hex(doc.getPipe(id)), hex(before)) << "undo " << round;
            stack.redo();
            EXPECT_EQ(hex(doc.getPipe(id)), hex(after)) << "redo " << round;
        }
    }
}

TEST_F(UndoRedoExactTest, ARangePatchOnRangeSlotsPastTheCountRedoesToItsCount)
{
    // The count and its flags share byte 8 with nothing else; the slots past
    // the count still hold ranges.
    for (const char* bytes : {"00805fc6777f80227f891a00", "805e8642883f804b7f099a00"}) {
        SCOPED_TRACE(bytes);
        const uint8_t id = add(fromHex(bytes));
        ASSERT_NE(id, 0);
        stack.clear();
        const pipe_t before = doc.getPipe(id);
        ASSERT_TRUE(patch(id, QJsonDocument::fromJson(R"({"ranges": [0]})").object()));
        const pipe_t after = doc.getPipe(id);
        // If the patch changed nothing, the rounds below would pass without testing anything.
        ASSERT_NE(after, before);
        for (int round = 0; round < 3; ++round) {
            // A patch may take more than one undo step, so the loop runs to the bottom of the
            // stack. This reaches the record before the patch only because the stack was cleared
            // after the add.
            while (stack.canUndo())
                stack.undo();
            EXPECT_EQ(hex(doc.getPipe(id)), hex(before)) << "undo " << round;
            while (stack.canRedo())
                stack.redo();
            EXPECT_EQ(hex(doc.getPipe(id)), hex(after)) << "redo " << round;
        }
    }
}

TEST_F(UndoRedoExactTest, AStepOfSeveralChangesKeepsALaterChangeTheHubMade)
{
    namespace cc = midilib::cc_param;
    const uint8_t id = add(MidiPipeFactory::createCC(true));
    const auto read = [&](ParamIndex param) {
        return midilib::MidiPipelineBuilder::getPipeParam(
            id, doc.getPipe(id), midilib::ParamIndex(param), nullptr, nullptr, &doc.getPipes());
    };
    // The factory's channel, which the undo has to bring back; the 9 set halfway through the step
    // must not reappear.
    const uint32_t channel = read(cc::CHANNEL);
    ASSERT_TRUE(doc.modifyPipe(id, doc.getPipe(id), {{cc::CHANNEL, 9u}, {cc::CHANNEL, 4u}}, false,
                               false, nullptr));
    ASSERT_EQ(read(cc::CHANNEL), 4u);
    hubSets(id, cc::RESOLUTION, 1);
    const uint32_t resolution = read(cc::RESOLUTION);
    ASSERT_EQ(resolution, 1u);
    // Putting back the whole old record would also pass the channel check but would lose the hub's
    // resolution, so both are read after the undo and again after the redo.
    stack.undo();
    EXPECT_EQ(read(cc::CHANNEL), channel);
    EXPECT_EQ(read(cc::RESOLUTION), resolution) << hex(doc.getPipe(id));
    stack.redo();
    EXPECT_EQ(read(cc::CHANNEL), 4u);
    EXPECT_EQ(read(cc::RESOLUTION), resolution) << hex(doc.getPipe(id));
}

TEST_F(UndoRedoExactTest, RandomStepsOfEveryTypeUndoAndRedoToTheirRecords)
{
    int steps = 0;
    for (uint32_t seed = 1; seed <= 16; ++seed) {
        for (const NamedRecord& named : factoryRecordsOfEveryType()) {
            const std::string trace = std::string(named.name) + ", seed " + std::to_string(seed);
            SCOPED_TRACE(trace);
            // Used only to make a varied starting record from the seed; its record is then added
            // to this test's own document.
            RandomEditor start(named.record, seed);
            ASSERT_TRUE(start.placed());
            start.edit();
            const uint8_t id = add(start.record());
            ASSERT_NE(id, 0);
            stack.clear();
            show(id);
            settle();
            // Mixes seed and type so that types do not all run the same sequence: seed 2 with type
            // 5 gives 2 * 7919 + 5 = 15843.
            std::mt19937 random(seed * 7919u + named.record.getType());
            // Entry 0 is the start, before any step. The texts in whats run parallel to the
            // states: whats[i] is the step that made states[i].
            std::vector<State> states{{stack.index(), hex(doc.getPipe(id))}};
            std::vector<std::string> whats{"start"};
            for (int step = 0; step < 12; ++step) {
                const int before = stack.index();
                const std::string record = hex(doc.getPipe(id));
                std::string what;
                // Half of the steps go through the document, a quarter through the pane and a
                // quarter through JSON.
                switch (random() % 4) {
                case 0:
                case 1: what = documentStep(id, random); break;
                case 2: what = paneStep(random); break;
                default: what = jsonStep(id, random); break;
                }
                settle();
                // With no step pushed the record must be untouched, since undo could not take such
                // a change back. The attempt adds no state.
                if (stack.index() == before) {
                    ASSERT_EQ(hex(doc.getPipe(id)), record) << what << ": changed with no step";
                    continue;
                }
                // Adds the attempts that took more than one undo step. Only the state after the
                // last of them is recorded, so the ones between are passed through but not
                // compared.
                several += stack.index() - before > 1;
                states.push_back({stack.index(), hex(doc.getPipe(id))});
                whats.push_back(what);
                ++steps;
            }
            for (int round = 0; round < 3; ++round) {
                // Counts from the last state down to 0; the test comes before the decrement, so
                // the unsigned index does not wrap inside the loop.
                for (size_t i = states.size(); i-- > 0;) {
                    stack.setIndex(states[i].index);
                    settle();
                    // Reaching state i undoes the step that made state i + 1, so that step is
                    // named. The last state has no next one and names its own.
                    ASSERT_EQ(hex(doc.getPipe(id)), states[i].record)
                        << "undo " << round << " to state " << i << ", before "
                        << whats[i + 1 < whats.size() ? i + 1 : i];
                }
                for (size_t i = 0; i < states.size(); ++i) {
                    stack.setIndex(states[i].index);
                    settle();
                    ASSERT_EQ(hex(doc.getPipe(id)), states[i].record)
                        << "redo " << round << " of " << whats[i];
                }
            }
            // Takes the pane off the record before it is removed below, so the pane is not left
            // showing a pipe that is gone.
            model->setModelData(0, nullptr, nullptr, 0);
            const QModelIndex at = doc.getIndex(id);
            // Each run removes the record it added, so records do not pile up in the document over
            // the 16 seeds of every type.
            doc.removePipe(doc.index(at.row(), 0));
            stack.clear();
        }
    }
    // Guards against a run that passes because hardly anything changed. Each record gets at most
    // 16 * 12 = 192 counted steps, so more than 6000 needs at least 32 factory records.
    EXPECT_GT(steps, 6000);
    EXPECT_GT(several, 3000);
}
