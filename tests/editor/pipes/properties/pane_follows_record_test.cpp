// The rows of the properties pane follow the record of a pipe whose rows
// depend on a parameter (the controller pipes' resolution, the note-lookup
// degree count), whichever path changes it: the pane, a live preview and its
// revert, the hub, the document, a JSON patch, undo and redo.

#include "PropertiesFixture.h"

#include "device/HeapPipes.h"

#include "pipe_library/midi_pipe_params.h"
#include "pipe_library/midi_pipeline_builder.h"

#include <QJsonObject>

#include <random>
#include <utility>
#include <vector>
#include <string>

using namespace properties;

namespace {

constexpr ParamIndex RESOLUTION = midilib::cc_param::RESOLUTION;
constexpr ParamIndex DEGREE_COUNT = midilib::note_lookup_param::DEGREE_COUNT;
constexpr ParamIndex SUB_TYPE = midilib::note_lookup_param::SUB_TYPE;

template <typename T> bool holds(const QVariant& value)
{
    return value.userType() == qMetaTypeId<T>();
}

// A random value of the edit value's kind, within its limits; invalid for
// kinds this test does not edit.
QVariant randomValue(const QVariant& edit, std::mt19937& random)
{
    const auto pick = [&random](int32_t min, int32_t max) {
        return std::uniform_int_distribution<int32_t>(min, max)(random);
    };
    if (holds<IntegerValue>(edit)) {
        IntegerValue v = edit.value<IntegerValue>();
        v.value = pick(v.min, v.max);
        return QVariant::fromValue(v);
    }
    if (holds<NoteValue>(edit)) {
        NoteValue v = edit.value<NoteValue>();
        v.value = pick(v.min, v.max);
        return QVariant::fromValue(v);
    }
    if (holds<BoolValue>(edit)) {
        BoolValue v = edit.value<BoolValue>();
        v.value = pick(0, 1) == 1;
        return QVariant::fromValue(v);
    }
    if (holds<ComboValue>(edit)) {
        ComboValue v = edit.value<ComboValue>();
        if (v.labels.isEmpty())
            return QVariant();
        v.value = pick(0, int32_t(v.labels.size()) - 1);
        if (v.disabled.count(v.value))
            return QVariant();
        return QVariant::fromValue(v);
    }
    return QVariant();
}

// A pane of its own over the same document, built afresh.
struct FreshPane
{
    QTreeView view;
    ParamDelegate* delegate = new ParamDelegate(&view); // owned by the view
    BasePipeNameProvider names;
    PipeModel model{nullptr, nullptr, nullptr, *delegate, names};

    QVector<int> rows(PipelineModel& doc, uint8_t id)
    {
        view.setItemDelegate(delegate);
        model.setModelData(id, &doc, nullptr, doc.getMappings().getMappableCount());
        QVector<int> shown;
        for (int r = 0; r < model.rowCount(); ++r)
            shown << model.index(r, 0).data(PipeModel::ParamIndexRole).toInt();
        model.setModelData(0, nullptr, nullptr, 0);
        return shown;
    }
};

} // namespace

class PaneFollowsRecordTest : public PropertiesTest
{
protected:
    static void settleAll()
    {
        for (int i = 0; i < 3; ++i)
            settle();
    }

    void expectFreshRows(uint8_t id, const std::string& what)
    {
        settleAll();
        FreshPane fresh;
        ASSERT_EQ(shownParams(), fresh.rows(doc, id)) << what;
    }

    // The hub changes a parameter of the record itself.
    void hubSets(uint8_t id, ParamIndex param, uint32_t value)
    {
        HeapPipes scratch{256, 0};
        scratch.getPipes()[id] = doc.getPipe(id);
        scratch.setPipeParam(id, midilib::ParamIndex(param), value, nullptr, nullptr);
        doc.onPipeChanged(id, scratch.getPipes()[id]);
    }

    uint32_t conditionOf(uint8_t id, ParamIndex condition)
    {
        if (condition == NO_PARAM_INDEX)
            return 0;
        return midilib::MidiPipelineBuilder::getPipeParam(
            id, doc.getPipe(id), midilib::ParamIndex(condition), nullptr, nullptr, &doc.getPipes());
    }

    // The value cell of a row, the editor opened on it with the record as it is.
    QModelIndex open(ParamIndex param)
    {
        const QModelIndex value = cell(param, 1);
        if (value.isValid())
            model->setData(value, value.data(PipeModel::PipeRole), PipeModel::PipeRole);
        return value;
    }

    bool preview(ParamIndex param, const QVariant& v)
    {
        const QModelIndex value = open(param);
        return value.isValid() && model->setData(value, v, PipeModel::PreviewEditRole);
    }
};

TEST_F(PaneFollowsRecordTest, AHubResolutionAndUndoAfterAPreview)
{
    struct Case
    {
        const char* name;
        pipe_t record;
    };
    const Case cases[] = {{"CC", MidiPipeFactory::createCC(true)},
                          {"CC RPN", MidiPipeFactory::createCCNRPN(false, true)},
                          {"CC NRPN", MidiPipeFactory::createCCNRPN(true, true)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint8_t id = add(c.record);
        stack.clear();
        show(id);
        settleAll();
        // Two edits, the hub's Resolution 1, a preview, undo, undo.
        IntegerValue v;
        for (int edit = 0; edit < 2; ++edit) {
            const QModelIndex channel = open(midilib::cc_param::CHANNEL);
            v = channel.data(Qt::EditRole).value<IntegerValue>();
            v.value = v.value == 16 ? 15 : v.value + 1;
            ASSERT_TRUE(model->setData(channel, QVariant::fromValue(v), Qt::EditRole));
            expectFreshRows(id, "edit");
        }
        hubSets(id, RESOLUTION, 1);
        expectFreshRows(id, "hub's resolution");
        v.value = v.value == 16 ? 15 : v.value + 1;
        ASSERT_TRUE(preview(midilib::cc_param::CHANNEL, QVariant::fromValue(v)));
        expectFreshRows(id, "preview");
        stack.undo();
        expectFreshRows(id, "undo");
        stack.undo();
        expectFreshRows(id, "second undo");

        // The hub's Resolution 0 right after a preview.
        show(id);
        settleAll();
        hubSets(id, RESOLUTION, 2);
        show(id);
        settleAll();
        v = cell(midilib::cc_param::CHANNEL, 1).data(Qt::EditRole).value<IntegerValue>();
        v.value = v.value == 16 ? 15 : v.value + 1;
        EXPECT_TRUE(preview(midilib::cc_param::CHANNEL, QVariant::fromValue(v)));
        hubSets(id, RESOLUTION, 0);
        expectFreshRows(id, "hub's resolution after a preview");
    }
}

TEST_F(PaneFollowsRecordTest, RandomChangesByEveryPath)
{
    struct Kind
    {
        const char* name;
        pipe_t record;
        ParamIndex condition;
        uint32_t low;
        uint32_t high;
        ParamIndex kind = NO_PARAM_INDEX; // the note-lookup kind, which changes the rows too
    };
    const Kind kinds[] = {
        {"CC", MidiPipeFactory::createCC(true), RESOLUTION, 0, 3},
        {"CC source", MidiPipeFactory::createCC(false), RESOLUTION, 0, 3},
        {"CC RPN", MidiPipeFactory::createCCNRPN(false, true), RESOLUTION, 0, 2},
        {"CC NRPN", MidiPipeFactory::createCCNRPN(true, true), RESOLUTION, 0, 2},
        {"Note to Degree", MidiPipeFactory::createNoteToDegree(), DEGREE_COUNT, 1, 16, SUB_TYPE},
        {"Degree to Note", MidiPipeFactory::createDegreeToNote(), DEGREE_COUNT, 1, 16, SUB_TYPE},
    };
    constexpr int SEEDS = 4;
    constexpr int STEPS = 120;
    for (const Kind& kind : kinds) {
        for (uint32_t seed = 1; seed <= SEEDS; ++seed) {
            SCOPED_TRACE(std::string(kind.name) + " seed " + std::to_string(seed));
            std::mt19937 random(seed);
            const auto pick = [&random](int n) {
                return std::uniform_int_distribution<int>(0, n - 1)(random);
            };
            const uint8_t id = add(kind.record);
            stack.clear(); // undo goes back to the added record, not past it
            show(id);
            settleAll();
            std::string steps;
            // The record before and after each undo step, by stack index.
            std::vector<std::pair<pipe_t, pipe_t>> done;
            // The record the pane's editor holds while a preview is left open,
            // with the changes other paths made since.
            pipe_t held{};
            bool holding = false;
            for (int step = 0; step < STEPS; ++step) {
                const int what = pick(9);
                const pipe_t stepStart = doc.getPipe(id);
                const int indexBefore = stack.index();
                pipe_t from = stepStart; // what a new undo step is measured from
                steps += std::to_string(what) + " ";
                const int rows = model->rowCount();
                const QModelIndex row = rows > 0 ? model->index(pick(rows), 0) : QModelIndex();
                const ParamIndex param =
                    row.isValid() ? row.data(PipeModel::ParamIndexRole).toInt() : NO_PARAM_INDEX;
                const uint32_t conditionValue =
                    kind.low + uint32_t(pick(int(kind.high - kind.low + 1)));
                switch (what) {
                case 0:   // a pane commit
                case 1: { // a live preview, left open
                    const QModelIndex value = open(param);
                    if (value.isValid()) {
                        held = stepStart;
                        holding = true;
                    }
                    if (!value.isValid() || !(value.flags() & Qt::ItemIsEnabled))
                        break;
                    const QVariant v = randomValue(value.data(Qt::EditRole), random);
                    if (!v.isValid())
                        break;
                    if (what == 0) {
                        model->setData(value, v, Qt::EditRole);
                        holding = false;
                        break;
                    }
                    // A preview that changes a condition (its own row, a
                    // scale preset, the note-lookup kind) holds the rows
                    // while its editor is open: the editor then closes with
                    // the value.
                    const auto conditions = [&] {
                        return std::make_pair(conditionOf(id, kind.condition),
                                              conditionOf(id, kind.kind));
                    };
                    const auto before = conditions();
                    model->setData(value, v, PipeModel::PreviewEditRole);
                    if (conditions() != before) {
                        model->setData(value, v, Qt::EditRole);
                        holding = false;
                    }
                    break;
                }
                case 2: // a revert of the last preview: back to the opened record's value
                    if (const QModelIndex value = cell(param, 1); value.isValid())
                        model->setData(value, value.data(Qt::EditRole), PipeModel::PreviewEditRole);
                    break;
                case 3: hubSets(id, kind.condition, conditionValue); break;
                case 4: // the document, as the local API edits
                    doc.modifyPipe(id, doc.getPipe(id), kind.condition, conditionValue, false,
                                   nullptr);
                    break;
                case 5: { // a JSON patch of the condition
                    pipe_t wanted = doc.getPipe(id);
                    HeapPipes scratch{256, 0};
                    scratch.getPipes()[id] = wanted;
                    scratch.setPipeParam(id, midilib::ParamIndex(kind.condition), conditionValue,
                                         nullptr, nullptr);
                    wanted = scratch.getPipes()[id];
                    QJsonObject parameters;
                    QString error;
                    if (!PipeModel::exportPipeJson(0, nullptr, nullptr, names, wanted, parameters,
                                                   nullptr, nullptr, &error))
                        break;
                    QJsonObject patch;
                    for (const QString& key :
                         {QStringLiteral("resolution"), QStringLiteral("degreeCount")})
                        if (parameters.contains(key))
                            patch.insert(key, parameters.value(key));
                    PipeModel::applyPipeJsonParameters(id, &doc, nullptr, names, patch, &error,
                                                       false);
                    break;
                }
                case 6:
                    if (stack.canUndo())
                        stack.undo();
                    break;
                case 7:
                    if (stack.canRedo())
                        stack.redo();
                    break;
                default: { // a commit with no editor opened on the record
                    const QModelIndex value = cell(param, 1);
                    if (!value.isValid() || !(value.flags() & Qt::ItemIsEnabled))
                        break;
                    const QVariant v = randomValue(value.data(Qt::EditRole), random);
                    if (v.isValid()) {
                        model->setData(value, v, Qt::EditRole);
                        // From the held record, previews and all, if any.
                        if (holding)
                            from = held;
                        holding = false;
                    }
                    break;
                }
                }
                // An undo or redo brings back only the bytes its step changed.
                const int indexAfter = stack.index();
                const auto changedBy = [](const std::pair<pipe_t, pipe_t>& s, const pipe_t& now,
                                          const pipe_t& from) {
                    pipe_t merged = now;
                    for (std::size_t i = 0; i < sizeof(merged.data); ++i) {
                        const uint8_t mask = uint8_t(s.first.data[i] ^ s.second.data[i]);
                        merged.data[i] = uint8_t((now.data[i] & ~mask) | (from.data[i] & mask));
                    }
                    return merged;
                };
                if (what == 6 && indexAfter == indexBefore - 1) {
                    const auto& s = done.at(std::size_t(indexAfter));
                    EXPECT_EQ(doc.getPipe(id), changedBy(s, stepStart, s.first))
                        << "undo, steps " << steps;
                } else if (what == 7 && indexAfter == indexBefore + 1) {
                    const auto& s = done.at(std::size_t(indexBefore));
                    EXPECT_EQ(doc.getPipe(id), changedBy(s, stepStart, s.second))
                        << "redo, steps " << steps;
                } else if (indexAfter == indexBefore + 1) {
                    done.resize(std::size_t(indexBefore));
                    done.emplace_back(from, doc.getPipe(id));
                } else {
                    EXPECT_EQ(indexAfter, indexBefore) << "steps " << steps;
                }
                if (holding && what >= 3 && what <= 7)
                    held = changedBy({stepStart, doc.getPipe(id)}, held, doc.getPipe(id));
                expectFreshRows(id, "steps " + steps);
                if (HasFatalFailure())
                    return;
            }
        }
    }
}

// A commit that comes without an opened editor (no record handed over first)
// is measured from the record as it is, not from one an earlier editor opened
// on: its undo leaves a later change by the hub alone.
TEST_F(PaneFollowsRecordTest, ACommitWithoutAnOpenedEditorStartsFromTheRecord)
{
    const uint8_t id = add(MidiPipeFactory::createCC(true));
    stack.clear();
    show(id);
    settleAll();
    const auto nextChannel = [this] {
        IntegerValue v =
            cell(midilib::cc_param::CHANNEL, 1).data(Qt::EditRole).value<IntegerValue>();
        v.value = v.value == 16 ? 15 : v.value + 1;
        return QVariant::fromValue(v);
    };
    ASSERT_TRUE(model->setData(open(midilib::cc_param::CHANNEL), nextChannel(), Qt::EditRole));
    settleAll();
    hubSets(id, RESOLUTION, 1);
    expectFreshRows(id, "hub's resolution");
    const pipe_t afterHub = doc.getPipe(id);

    ASSERT_TRUE(model->setData(cell(midilib::cc_param::CHANNEL, 1), nextChannel(), Qt::EditRole));
    expectFreshRows(id, "commit");
    EXPECT_EQ(midilib::pipeCCNRPNGetResolution(doc.getPipe(id)), 1u);
    stack.undo();
    expectFreshRows(id, "undo");
    EXPECT_EQ(doc.getPipe(id), afterHub);
}
