// Every model's updates against the limits of the edit values: a value below
// or above them is refused before any conversion to stored units, and the
// limits themselves are stored as values that read back within them.

#include "ModelTestSupport.h"

#include "tests/support/midilib/type_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <string>

namespace {

using modeltest::applied;
using modeltest::Built;

// Compares the exact type id, so a value that could merely be converted to T does not count. An
// invalid QVariant matches no kind, which lets callers pass one in for a null parameter.
template <typename T> bool holds(const QVariant& value)
{
    return value.userType() == qMetaTypeId<T>();
}

// The edit value's number and limits, for the kinds that have them.
struct Limits
{
    double value;
    double min;
    double max;
    double slack; // half of a shown decimal, for reals
};

// Gives nothing for edit values of other kinds, such as switches, choices and buttons, and the
// caller skips those rows.
std::optional<Limits> limitsOf(const QVariant& edit)
{
    if (holds<IntegerValue>(edit)) {
        const IntegerValue v = edit.value<IntegerValue>();
        return Limits{double(v.value), double(v.min), double(v.max), 0};
    }
    if (holds<OptionalNoteValue>(edit)) {
        const OptionalNoteValue v = edit.value<OptionalNoteValue>();
        return Limits{double(v.value), double(v.min), double(v.max), 0};
    }
    if (holds<NoteValue>(edit)) {
        const NoteValue v = edit.value<NoteValue>();
        return Limits{double(v.value), double(v.min), double(v.max), 0};
    }
    if (holds<RealValue>(edit)) {
        const RealValue v = edit.value<RealValue>();
        // Half of the last shown decimal: with one decimal it is 0.5 * 0.1 = 0.05. The integer
        // kinds above need no such allowance.
        return Limits{v.value, v.min, v.max, 0.5 * std::pow(10.0, -v.decimals)};
    }
    return std::nullopt;
}

// `edit` holding another number, its limits kept.
QVariant withNumber(const QVariant& edit, double number)
{
    if (holds<IntegerValue>(edit)) {
        IntegerValue v = edit.value<IntegerValue>();
        // The number must fit int32_t, since converting a double beyond that range is undefined.
        // The test goes 100000 past the limits, so an integer limit has to stay at least that far
        // from the ends of the type.
        v.value = int32_t(number);
        return QVariant::fromValue(v);
    }
    if (holds<OptionalNoteValue>(edit)) {
        OptionalNoteValue v = edit.value<OptionalNoteValue>();
        v.value = int32_t(number);
        return QVariant::fromValue(v);
    }
    if (holds<NoteValue>(edit)) {
        NoteValue v = edit.value<NoteValue>();
        v.value = int32_t(number);
        return QVariant::fromValue(v);
    }
    // Whatever is left is taken to be a RealValue. Call this only with a value limitsOf()
    // accepted, because any other kind would turn into a default RealValue here and lose its
    // limits.
    RealValue v = edit.value<RealValue>();
    v.value = number;
    return QVariant::fromValue(v);
}

// Remap records are left out of the general limit test: their entries store numbers beyond the
// offered range, as RemapEntriesTakeAnyNumber shows for a channel.
bool takesAnyNumber(const pipe_t& record)
{
    const unsigned type = record.getType();
    return type == midilib::PIPE_NOTE_REMAP || type == midilib::PIPE_CHANNEL_REMAP
           || type == midilib::PIPE_CC_REMAP;
}

} // namespace

TEST(EditLimits, OutsideTheLimitsIsRefusedAndTheLimitsReadBackWithinThem)
{
    int checked = 0;
    for (const NamedRecord& named : factoryRecordsOfEveryType()) {
        if (takesAnyNumber(named.record))
            continue;
        const pipe_t& record = named.record;
        Built built(record);
        for (const IParam* param : built.model->getParams()) {
            // The parameter list can hold null entries, so the null check has to come before the
            // calls.
            if (!param || param->isLiveOnly() || param->invalidatesLayout())
                continue;
            const QVariant edit = param->getEditValue(record);
            const std::string row =
                std::string(named.name) + " / " + param->getName(record).toStdString();
            if (holds<ComboValue>(edit)) {
                SCOPED_TRACE(row + " / choice -1");
                ComboValue negative = edit.value<ComboValue>();
                // Choices have no numeric limits to read, so only the position before the first
                // option is tried here. The position past the last one is covered by
                // EveryChoiceRefusesAPositionBeforeOrPastItsOptions.
                negative.value = -1;
                EXPECT_EQ(param->getParamUpdate(record, QVariant::fromValue(negative)), NO_UPDATE);
                ++checked;
                continue;
            }
            const std::optional<Limits> limits = limitsOf(edit);
            if (!limits)
                continue;
            // An optional note is not expected to refuse -1. With a minimum of 0 a plain number is
            // tried at -1, but an optional note at min(0, -1) - 1 = -2.
            const bool optionalNote = holds<OptionalNoteValue>(edit);
            const struct
            {
                const char* name;
                double number;
            } outside[] = {
                {"below", (optionalNote ? std::min(limits->min, -1.0) : limits->min) - 1.0},
                {"far below", limits->min - 100000.0},
                {"above", limits->max + 1.0},
                {"far above", limits->max + 100000.0},
            };
            for (const auto& o : outside) {
                SCOPED_TRACE(row + " / " + o.name);
                EXPECT_EQ(param->getParamUpdate(record, withNumber(edit, o.number)), NO_UPDATE)
                    << o.number << " outside " << limits->min << ".." << limits->max;
                ++checked;
            }
            // The limits themselves must be storable. Each is written through the codec and read
            // back with the same parameter, and rounding to stored units may move it only within
            // the slack.
            for (const double at : {limits->min, limits->max}) {
                SCOPED_TRACE(row + " / at " + std::to_string(at));
                const pipe_t after =
                    applied(record, param->getParamUpdate(record, withNumber(edit, at)));
                const std::optional<Limits> read = limitsOf(param->getEditValue(after));
                // An ASSERT, because the lines below dereference the optional.
                ASSERT_TRUE(read.has_value());
                // The second term absorbs floating-point error in proportion to the maximum. For a
                // maximum of 300 with one decimal the slack is 0.05 + 0.0000003; for an integer
                // row it stays far below 1, so the comparison is in effect exact.
                const double slack = limits->slack + 1e-9 * std::abs(limits->max);
                EXPECT_GE(read->value, limits->min - slack);
                EXPECT_LE(read->value, limits->max + slack);
                ++checked;
            }
        }
    }
    // Guards against passing with nothing tested, should the records or the skip conditions
    // change. A choice adds one check and a numeric row six: four outside numbers and two limits.
    EXPECT_GT(checked, 300);
}

TEST(EditLimits, RemapEntriesTakeAnyNumber)
{
    // The setters store the bits the record has: an entry is not limited here.
    Built channels(midilib::MidiPipeFactory::createChannelRemap(0, 15, 0, 15));
    const pipe_t& record = midilib::MidiPipeFactory::createChannelRemap(0, 15, 0, 15);
    // Channels are shown from 1 and stored from 0, so 18 becomes 17 although the offered range
    // ends at 16.
    EXPECT_EQ(channels[1].getParamUpdate(record, modeltest::integer(18, 1, 16)).params,
              (modeltest::Pairs{{1, 17u}}));
}

// Works in two passes: the first gathers records, the second builds a fresh model for each and
// tries its choices. The gathering goes one step deep, so options that appear only after two
// successive changes are not reached.
TEST(EditLimits, EveryChoiceRefusesAPositionBeforeOrPastItsOptions)
{
    // Every choice of every model, on the factory records and on the records
    // that choosing each option of a choice makes (another mode's rows).
    struct Reached
    {
        std::string type;
        // Names the choice and position that led to the record, for the failure text; empty for a
        // factory record taken as it is.
        std::string via;
        pipe_t record;
    };
    std::vector<Reached> records;
    for (const NamedRecord& named : factoryRecordsOfEveryType()) {
        records.push_back({named.name, "", named.record});
        Built built(named.record);
        for (const IParam* param : built.model->getParams()) {
            const QVariant edit = param ? param->getEditValue(named.record) : QVariant();
            if (!holds<ComboValue>(edit))
                continue;
            ComboValue option = edit.value<ComboValue>();
            // The edit value doubles as the loop counter, so each pass already holds the option to
            // apply.
            for (option.value = 0; option.value < option.labels.size(); ++option.value)
                records.push_back(
                    {named.name,
                     param->getName(named.record).toStdString() + " "
                         + std::to_string(option.value),
                     applied(named.record,
                             param->getParamUpdate(named.record, QVariant::fromValue(option)))});
        }
    }
    // Sets, because the same row turns up again in many reached records; the final count is of
    // distinct rows.
    std::set<std::string> rows;
    std::set<std::string> accepted;
    for (const Reached& reached : records) {
        const pipe_t& record = reached.record;
        Built built(record);
        for (const IParam* param : built.model->getParams()) {
            const QVariant edit = param ? param->getEditValue(record) : QVariant();
            if (!holds<ComboValue>(edit))
                continue;
            const std::string row = reached.type + " / " + param->getName(record).toStdString();
            rows.insert(row);
            ComboValue outside = edit.value<ComboValue>();
            // With five options the positions tried are -1 and 5, the nearest ones on each side
            // that name nothing.
            for (const int32_t position : {-1, int32_t(outside.labels.size())}) {
                outside.value = position;
                // Collected instead of expected on the spot, so that one failure lists every
                // offending row.
                if (param->getParamUpdate(record, QVariant::fromValue(outside)) != NO_UPDATE)
                    accepted.insert(row + " at " + std::to_string(position)
                                    + (reached.via.empty() ? "" : " (after " + reached.via + ")"));
            }
        }
    }
    // The streamed lambda is called only when the expectation fails.
    EXPECT_TRUE(accepted.empty()) << [&] {
        std::string out;
        for (const std::string& row : accepted)
            out += row + "\n";
        return out;
    }();
    EXPECT_GT(rows.size(), 40u);
}
