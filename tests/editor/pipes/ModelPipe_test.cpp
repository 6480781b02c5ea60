/*
 * Tests the base machinery that type models share: parameters, updates, bulk actions, tooltips and
 * the conversion of parameter indexes. A parameter turns a pipe and an input value into an
 * update_t, a list of index and value pairs, and leaves the pipe itself unchanged; NO_UPDATE means
 * there is nothing to do. SwitchesPipe, a small table-driven model defined here, exercises the
 * generic parts, and UnknownPipe covers the fallback. The last test closes the loop by applying
 * updates to a pipe and reading the result back through the models.
 */
#include "ModelTestSupport.h"

#include "pipes/ILiveDeviceInfo.h"
#include "pipes/ModelPipe.h"
#include "pipes/PipeNameProvider.h"
#include "pipes/ValueKinds.h"
#include "pipes/models/ModelPipeFactory.h"
#include "pipes/models/UnknownPipe.h"

#include "pipe_library/midi_pipe_fields.h"

#include <gtest/gtest.h>

namespace {

using modeltest::applied;
using modeltest::FakeOwner;
using modeltest::Pairs;
using modeltest::pipeOfType;

// A model of 18 switches in the 32-bit mask of bytes 0-3, in the shape every
// type model takes: a descriptor table plus hand-written value logic.
class SwitchesPipe : public InvertablePipe, public TableParamHandler
{
public:
    // The first call runs the static builder below, which needs no finished object. The qualified
    // call in the body names the base's function instead. Passing this makes the model the handler
    // of its own rows, so each row asks the overrides below for its values.
    SwitchesPipe() : TableParamHandler(table()) { appendParams(TableParamHandler::table(), this); }

    // Bulk actions run over ParamIndex 1 to 18 inclusive. Rows 19 to 21 lie outside the run
    // because they are not switches.
    int getFirstInvertableParam() const override { return 1; }
    int getLastInvertableParam() const override { return 18; }

    update_t getParamUpdate(const pipe_t& pipe, const IParam& param,
                            const QVariant& value) const override
    {
        // The handler serves all rows, so the ones that are not switches must be turned away
        // before isOn shifts by their index.
        const int i = param.getParamIndex();
        if (i < 1 || i > 18)
            return NO_UPDATE;
        const bool on = value.value<BoolValue>().value;
        // A value equal to the current state yields NO_UPDATE, so setting a switch twice produces
        // one change only.
        if (on == isOn(pipe, i))
            return NO_UPDATE;
        return update_t{{i, on ? 1u : 0u}};
    }
    QVariant getDisplayValue(const pipe_t& pipe, const IParam& param) const override
    {
        // Row 19 has a display value but no edit value. It shows note 60 in the style the test has
        // chosen, which is what the tooltip test needs.
        if (param.getParamIndex() == 19)
            return QVariant::fromValue(NoteValue(60, 0, 127, NoteValue::Note, m_noteStyle));
        return getEditValue(pipe, param);
    }
    QVariant getEditValue(const pipe_t& pipe, const IParam& param) const override
    {
        const int i = param.getParamIndex();
        if (i < 1 || i > 18)
            return QVariant();
        return QVariant::fromValue(BoolValue(isOn(pipe, i), "On", "Off"));
    }
    bool isEnabled(const pipe_t&, const IParam& param) const override
    {
        // Switch 18 is disabled by this answer and switch 17 by its flag in the table, so the
        // tests can tell the two sources apart.
        return param.getParamIndex() != 18;
    }

    // Read anew on every display request, so a test can change it between two tooltip checks on
    // the same model.
    int32_t m_noteStyle = -1;

private:
    // Each descriptor gives row index, ParamIndex, flags, name and JSON key, and optionally marks
    // the row as live. Index and ParamIndex are equal except for Info, which has no ParamIndex and
    // no key.
    static std::vector<ParamDescriptor> table()
    {
        std::vector<ParamDescriptor> rows;
        static const char* const NAMES[] = {"S1",  "S2",  "S3",  "S4",  "S5",  "S6",
                                            "S7",  "S8",  "S9",  "S10", "S11", "S12",
                                            "S13", "S14", "S15", "S16", "S17", "S18"};
        for (int i = 1; i <= 18; ++i)
            rows.push_back(
                {i, i, i == 17 ? int(PARAM_FLAG_DISABLED) : 0, NAMES[i - 1], NAMES[i - 1]});
        rows.push_back(
            {19, 19, PARAM_FLAG_REBUILDS_ROWS | PARAM_FLAG_NOT_MAPPABLE, "Root", "root"});
        rows.push_back({20, NO_PARAM_INDEX, 0, "Info", nullptr});
        rows.push_back({21, 21, 0, "Live", "live", true});
        return rows;
    }
    static bool isOn(const pipe_t& pipe, int i)
    {
        // Switch i lives in bit i - 1: mask 0b10 means that only S2 is on. i must be at least 1,
        // or the shift count would be negative; callers check the range first.
        return (midilib::pipeFilterGetMask(pipe) >> (i - 1)) & 1u;
    }
};

pipe_t withMask(uint32_t mask)
{
    pipe_t p = pipeOfType(midilib::PIPE_FILTER_TYPE);
    midilib::pipeFilterSetMask(p, mask);
    return p;
}

} // namespace

TEST(ModelPipe, NoUpdateIsTheSinglePairMinusOne)
{
    // NO_UPDATE still holds one pair, so code must ask isEmpty() and not look at the size of
    // params. An update without pairs counts as empty too.
    EXPECT_EQ(NO_UPDATE.params, (Pairs{{-1, 0u}}));
    EXPECT_FALSE(NO_UPDATE.noUndo);
    EXPECT_FALSE(NO_UPDATE.rebuildRows);
    EXPECT_EQ(NO_UPDATE.pipe, pipe_t{});
    EXPECT_FALSE(bool(NO_UPDATE.action));
    EXPECT_TRUE(NO_UPDATE.isEmpty());
    EXPECT_TRUE(update_t().isEmpty());
    EXPECT_FALSE((update_t{{3, 1u}}).isEmpty());

    // Copies carry the action.
    int calls = 0;
    update_t withAction{{1, 2u}};
    // A local class cannot use the automatic variables of the enclosing function, so the counter
    // is reached through a pointer.
    struct Actions : IPipeModelActions
    {
        int* calls;
        void editPortName(unsigned short) override { ++*calls; }
        void resetPreview() override {}
    } actions;
    actions.calls = &calls;
    withAction.action = [](IPipeModelActions& a) { a.editPortName(3); };
    const update_t copy = withAction;
    copy.action(actions);
    EXPECT_EQ(calls, 1);
}

TEST(ModelPipe, UnknownTypesGiveBypassAndUnknownRows)
{
    // Declared before the models and therefore destroyed after them; they hand back this pointer
    // through getPipeModel.
    FakeOwner owner;
    pipe_t lookup3 = pipeOfType(midilib::PIPE_NOTE_LOOKUP);
    midilib::pipeNLUSetType(lookup3, 3);
    // The last case has a known type code but an unmodelled sub-type, and must end in the same
    // fallback as the unmodelled codes.
    const pipe_t cases[] = {pipeOfType(0), pipeOfType(39), pipeOfType(45), pipeOfType(63), lookup3};
    for (const pipe_t& pipe : cases) {
        const QSharedPointer<BasePipe> model = createModelPipe(pipe, &owner);
        ASSERT_TRUE(model);
        EXPECT_EQ(model->getPipeModel(), &owner);
        const std::vector<IParam*> params = model->getParams();
        ASSERT_EQ(params.size(), 2u);
        EXPECT_EQ(params[0]->getName(pipe), "Bypass");
        EXPECT_EQ(params[0]->getJsonKey(pipe), "bypass");
        EXPECT_EQ(params[0]->getIndex(), 0);
        EXPECT_EQ(params[0]->getParamIndex(), 0);
        EXPECT_TRUE(params[0]->isMappable());
        const IParam& unknown = *params[1];
        EXPECT_EQ(unknown.getName(pipe), "Unknown");
        EXPECT_EQ(unknown.getJsonKey(pipe), "");
        EXPECT_EQ(unknown.getIndex(), 1);
        // -1 marks a row that maps to no pipe parameter. That alone makes it unmappable, although
        // its flags are 0.
        EXPECT_EQ(unknown.getParamIndex(), -1);
        EXPECT_EQ(unknown.getFlags(), 0);
        EXPECT_FALSE(unknown.isMappable());
        EXPECT_TRUE(unknown.isEnabled(pipe));
        EXPECT_EQ(unknown.getDisplayValue(pipe), QVariant(QStringLiteral("pipe")));
        EXPECT_FALSE(unknown.getEditValue(pipe).isValid());
        EXPECT_EQ(unknown.getNameValue(pipe), QVariant(QStringLiteral("Unknown")));
        EXPECT_FALSE(unknown.getTooltipValue(pipe).isValid());
        EXPECT_EQ(unknown.getParamUpdate(pipe, QVariant::fromValue(BoolValue(true))), NO_UPDATE);
        EXPECT_EQ(unknown.getParamUpdate(pipe, 5), NO_UPDATE);
        // The pipe is not bypassed, so asking for false changes nothing.
        EXPECT_EQ(params[0]->getParamUpdate(pipe, false), NO_UPDATE);
        EXPECT_TRUE(model->getActions().isEmpty());
        EXPECT_EQ(model->getActionUpdate(pipe, "Invert"), NO_UPDATE);
        EXPECT_EQ(model->getParamDependenciesByIndex(pipe, 0), PipeParamDependencies());
    }
}

TEST(ModelPipe, BypassTogglesExactlyOnce)
{
    FakeOwner owner;
    pipe_t pipe = pipeOfType(0);
    const QSharedPointer<BasePipe> model = createModelPipe(pipe, &owner);
    const IParam& bypass = *model->getParams()[0];

    const BoolValue edit = bypass.getEditValue(pipe).value<BoolValue>();
    EXPECT_FALSE(edit.value);
    EXPECT_STREQ(edit.trueLabel, "Yes");
    EXPECT_STREQ(edit.falseLabel, "No");
    EXPECT_EQ(bypass.getDisplayValue(pipe), bypass.getEditValue(pipe));
    EXPECT_EQ(bypass.getNameValue(pipe), QVariant(QStringLiteral("Bypass")));
    EXPECT_FALSE(bypass.getTooltipValue(pipe).isValid());

    // A pending update does not count as applied: the pipe is passed in by the caller, so the next
    // line gets the same pair again. The answer changes only once the bit is set in the pipe.
    EXPECT_EQ(bypass.getParamUpdate(pipe, QVariant::fromValue(BoolValue(true))).params,
              (Pairs{{0, 1u}}));
    EXPECT_EQ(bypass.getParamUpdate(pipe, true).params, (Pairs{{0, 1u}}));
    // The bypass bit shares byte 10 with the type code, so it is added with OR to keep the type.
    pipe.data[10] |= 0x80; // the properties model applied it
    EXPECT_TRUE(bypass.getEditValue(pipe).value<BoolValue>().value);
    EXPECT_EQ(bypass.getParamUpdate(pipe, QVariant::fromValue(BoolValue(true))), NO_UPDATE);
    EXPECT_EQ(bypass.getParamUpdate(pipe, QVariant::fromValue(BoolValue(false))).params,
              (Pairs{{0, 0u}}));
}

TEST(ModelPipe, BulkActionsInOrder)
{
    SwitchesPipe model;
    // 0x3FFFF has bits 0 to 17 set, one for each of the 18 switches.
    const pipe_t allOn = withMask(0x3FFFF);
    EXPECT_EQ(model.getActions(), (QStringList{"Enable All", "Disable All", "Invert"}));

    Pairs off, on;
    for (int i = 1; i <= 18; ++i) {
        off.emplace_back(i, 0u);
        on.emplace_back(i, 1u);
    }
    const update_t inverted = model.getActionUpdate(allOn, "Invert");
    EXPECT_EQ(inverted.params, off);
    EXPECT_FALSE(inverted.noUndo);
    EXPECT_FALSE(inverted.rebuildRows);
    // All switches are on already, yet all 18 pairs are expected. Bulk actions do not drop
    // unchanged switches the way a single parameter's update does.
    EXPECT_EQ(model.getActionUpdate(allOn, "Enable All").params, on);
    EXPECT_EQ(model.getActionUpdate(withMask(0), "Disable All").params, off);
    // Action names are matched exactly, including case; anything else gives NO_UPDATE.
    EXPECT_EQ(model.getActionUpdate(allOn, "invert"), NO_UPDATE);
    EXPECT_EQ(model.getActionUpdate(allOn, ""), NO_UPDATE);

    // Mixed switches invert one by one.
    const update_t mixed = model.getActionUpdate(withMask(0b101), "Invert");
    // Mask 0b101 has S1 and S3 on, so the first three pairs switch off, on and off.
    ASSERT_EQ(mixed.params.size(), 18u);
    EXPECT_EQ(mixed.params[0], (update_t::Pair{1, 0u}));
    EXPECT_EQ(mixed.params[1], (update_t::Pair{2, 1u}));
    EXPECT_EQ(mixed.params[2], (update_t::Pair{3, 0u}));

    // Without a run there are no actions.
    InvertablePipe plain;
    // A plain InvertablePipe does not override the first and last index, so it offers no actions
    // and ignores their names.
    EXPECT_FALSE(plain.hasBulkActions());
    EXPECT_TRUE(plain.getActions().isEmpty());
    EXPECT_EQ(plain.getActionUpdate(allOn, "Enable All"), NO_UPDATE);
}

TEST(ModelPipe, TableDrivenParameters)
{
    SwitchesPipe model;
    const pipe_t pipe = withMask(0b10);
    const std::vector<IParam*> params = model.getParams();
    // Bypass plus the 21 rows of the table. Position and row index agree, so params[17] is switch
    // 17.
    ASSERT_EQ(params.size(), 22u);
    EXPECT_EQ(params[2]->getName(pipe), "S2");
    EXPECT_EQ(params[2]->getJsonKey(pipe), "S2");
    EXPECT_EQ(params[2]->getDisplayValue(pipe).value<BoolValue>().label(), std::string("On"));
    EXPECT_EQ(params[2]->getParamUpdate(pipe, QVariant::fromValue(BoolValue(true))), NO_UPDATE);
    EXPECT_EQ(params[2]->getParamUpdate(pipe, QVariant::fromValue(BoolValue(false))).params,
              (Pairs{{2, 0u}}));

    // Flags and enablement.
    EXPECT_FALSE(params[17]->isEnabled(pipe)); // flag DISABLED, handler says yes
    EXPECT_FALSE(params[18]->isEnabled(pipe)); // handler says no
    EXPECT_TRUE(params[1]->isEnabled(pipe));
    EXPECT_FALSE(params[19]->isMappable());
    const IParam& info = *params[20];
    EXPECT_FALSE(info.isMappable()); // no ParamIndex, whatever the flags
    // The null key in the descriptor comes back as an empty string.
    EXPECT_EQ(info.getJsonKey(pipe), "");
    EXPECT_EQ(info.getName(pipe), "Info");

    // Dependencies: the default sets the rebuild flag from the flag bit.
    EXPECT_TRUE(model.getParamDependenciesByIndex(pipe, 19).rebuildsRows);
    EXPECT_FALSE(model.getParamDependenciesByIndex(pipe, 3).rebuildsRows);
    // No row has index 55; the answer is the default value, not a failure.
    EXPECT_EQ(model.getParamDependenciesByIndex(pipe, 55), PipeParamDependencies());
    const QVariant deps = QVariant::fromValue(model.getParamDependenciesByIndex(pipe, 19));
    EXPECT_STREQ(deps.typeName(), "PipeParamDependencies");

    // Live parameters, and only they, carry flag 0x04.
    for (IParam* param : params)
        EXPECT_EQ(asLiveParam(param) != nullptr, param->invalidatesLayout()) << param->getIndex();
    LiveParam* live = asLiveParam(params[21]);
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(live->getLiveValue(), 0);
    live->setLiveValue(77);
    // getParams() returns pointers to the same objects on each call, so the stored value is still
    // there on a second fetch.
    EXPECT_EQ(asLiveParam(model.getParams()[21])->getLiveValue(), 77);
}

TEST(ModelPipe, NoteTooltipOnlyWhenShownByName)
{
    SwitchesPipe model;
    const pipe_t pipe = withMask(0);
    const IParam& root = *model.getParams()[19];
    model.m_noteStyle = NoteValue::MiddleC4;
    // With a note name on display the tooltip adds the number. In the NoteNumber style below it
    // would only repeat the display, so there is none.
    EXPECT_EQ(root.getTooltipValue(pipe), QVariant(QStringLiteral("Note Number: 60")));
    model.m_noteStyle = NoteValue::NoteNumber;
    EXPECT_FALSE(root.getTooltipValue(pipe).isValid());
    model.m_noteStyle = -1; // follows the process-wide style
    // The style is shared by the whole process, so it is put back at the end. The checks in
    // between are EXPECT, which carry on after a failure and so reach the restore.
    const int32_t saved = NoteValue::s_globalDisplayStyle;
    NoteValue::s_globalDisplayStyle = NoteValue::MiddleC3;
    EXPECT_EQ(root.getTooltipValue(pipe), QVariant(QStringLiteral("Note Number: 60")));
    NoteValue::s_globalDisplayStyle = NoteValue::NoteNumber;
    EXPECT_FALSE(root.getTooltipValue(pipe).isValid());
    NoteValue::s_globalDisplayStyle = saved;
    // A bool display value gives no tooltip.
    EXPECT_FALSE(model.getParams()[1]->getTooltipValue(pipe).isValid());
}

TEST(ModelPipeDeathTest, BrokenInvariantsStopTheProgram)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The smallest handler that compiles, needed only because a BaseParam must be given one.
    struct NoHandler : BaseParam::IHandler
    {
        QString getName(const pipe_t&, const IParam&) const override { return {}; }
        QString getJsonKey(const pipe_t&, const IParam&) const override { return {}; }
        update_t getParamUpdate(const pipe_t&, const IParam&, const QVariant&) const override
        {
            return NO_UPDATE;
        }
        QVariant getDisplayValue(const pipe_t&, const IParam&) const override { return {}; }
        QVariant getEditValue(const pipe_t&, const IParam&) const override { return {}; }
    };
    // A row must be Bypass with index 0 or something else with a nonzero index. Bypass gives true
    // ^ false and an ordinary row false ^ true, both true. With 0 and 5 one number is zero and the
    // other is not, so both sides are equal and the assertion fails.
    EXPECT_DEATH(
        {
            static NoHandler handler;
            UnknownPipe model;
            model.appendParam(new BaseParam(0, 0, 5, &handler));
        },
        "PipeModel: appendParam: Assertion `\\(param->getParamIndex\\(\\) == PARAM_BYPASS\\) \\^ "
        "\\(param->getIndex\\(\\) != 0\\)' failed");
    // A model constructed directly, not by the factory, has no owner, and asking for it must stop
    // the program, not return null.
    EXPECT_DEATH(
        {
            UnknownPipe model;
            model.getPipeModel();
        },
        "PipeModel: getPipeModel: Assertion `m_model' failed");
    // The layout flag belongs to live parameters, so a plain BaseParam must refuse it.
    EXPECT_DEATH(
        {
            static NoHandler handler;
            BaseParam param(3, PARAM_FLAG_INVALIDATES_LAYOUT, 3, &handler);
        },
        "PipeModel");
}

TEST(ModelPipe, ParamIndexReachesThePipeLibraryOnlyInRange)
{
    // A cast would give 255 for "no parameter" and the bypass for 256.
    struct Case
    {
        ParamIndex index;
        // -1 stands for an empty result. It is an int so that the valid index 255 stays distinct
        // from it.
        int expected;
    };
    const Case cases[] = {{NO_PARAM_INDEX, -1},
                          {INT32_MIN, -1},
                          {256, -1},
                          {512, -1},
                          {INT32_MAX, -1},
                          {0, 0},
                          {1, 1},
                          {68, 68},
                          {255, 255}};
    for (const Case& c : cases) {
        const std::optional<midilib::ParamIndex> index = toPipeLibraryParamIndex(c.index);
        EXPECT_EQ(index ? int(*index) : -1, c.expected) << c.index;
    }
    EXPECT_EQ(toPipeLibraryParamIndex(0), midilib::PARAM_BYPASS);
}

TEST(ModelPipe, UpdatesRoundTripThroughThePipeLibrary)
{
    FakeOwner owner;
    pipe_t pipe = withMask(0x3FFFF);
    const QSharedPointer<BasePipe> unknown = createModelPipe(pipeOfType(45), &owner);
    // This parameter belongs to a model of type 45 but is used on a filter pipe below. That works
    // because bypass is read from the pipe passed in, whatever its type.
    const IParam& bypass = *unknown->getParams()[0];

    pipe = applied(pipe, bypass.getParamUpdate(pipe, true));
    EXPECT_TRUE(pipe.isBypassed());
    // Setting bypass must leave the type code in the same byte untouched.
    EXPECT_EQ(pipe.getType(), midilib::PIPE_FILTER_TYPE);
    EXPECT_EQ(bypass.getParamUpdate(pipe, true), NO_UPDATE);
    pipe = applied(pipe, bypass.getParamUpdate(pipe, false));
    EXPECT_FALSE(pipe.isBypassed());

    SwitchesPipe switches;
    // The update is computed in full from the old pipe before applied() changes a copy, so no pair
    // sees the effect of another.
    pipe = applied(pipe, switches.getActionUpdate(pipe, "Invert"));
    EXPECT_EQ(midilib::pipeFilterGetMask(pipe), 0u);
    pipe = applied(
        pipe, switches.getParams()[5]->getParamUpdate(pipe, QVariant::fromValue(BoolValue(true))));
    // Position 5 is S5, stored in bit 4. Inverting then leaves every switch on but that one, which
    // is mask 0x3FFEF.
    EXPECT_EQ(midilib::pipeFilterGetMask(pipe), 1u << 4);
    pipe = applied(pipe, switches.getActionUpdate(pipe, "Invert"));
    EXPECT_EQ(midilib::pipeFilterGetMask(pipe), 0x3FFFFu & ~(1u << 4));
    pipe = applied(pipe, switches.getActionUpdate(pipe, "Enable All"));
    EXPECT_EQ(midilib::pipeFilterGetMask(pipe), 0x3FFFFu);
}
