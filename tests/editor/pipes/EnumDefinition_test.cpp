/*
 * Checks the value ranges that give numbers a label and decide where stepping halts. Most tests
 * share the definition from levels(), whose gaps at 11..19 and above 30 exercise numbers that
 * belong to no segment. Formatting, stepping, clipping and selection are pure functions of their
 * arguments, so the order of calls does not matter.
 */
#include "pipes/enum_definition.h"

#include <QVariant>

#include <gtest/gtest.h>

namespace {

// Off (point) at 0, Level (continuous) 1..10, High (discrete) 20..30.
EnumDefinition levels()
{
    EnumDefinition d;
    d.segments = {{0, 0, EnumSegment::Point, "Off"},
                  {1, 10, EnumSegment::Continuous, "Level"},
                  {20, 30, EnumSegment::Discrete, "High"}};
    return d;
}

} // namespace

TEST(EnumDefinition, Format)
{
    const EnumDefinition d = levels();
    EXPECT_EQ(d.format(0), "Off (0)");
    EXPECT_EQ(d.format(7), "Level (7)");
    EXPECT_EQ(d.format(25), "High (25)");
    EXPECT_EQ(d.format(15), "15");
    EXPECT_EQ(d.format(-3), "-3");
    // A label holding placeholders is outside text, not a format.
    EnumDefinition odd;
    // Filling a "%1 (%2)" pattern by chained arg() calls would replace the %1 inside this label
    // with the value, so the label must not be scanned again.
    odd.segments = {{5, 5, EnumSegment::Point, "%2 %1"}};
    EXPECT_EQ(odd.format(5), "%2 %1 (5)");
}

// Each number of a point or continuous segment is a stop, but a discrete segment has one stop, its
// minimum. Thus 10 steps up to 20, and 25 steps down to 10, not to 20. When no stop is left in the
// direction of travel the value stays, even off a stop, as with 21.
TEST(EnumDefinition, SteppingByStops)
{
    const EnumDefinition d = levels();
    std::vector<int32_t> up;
    int32_t v = 0;
    for (int i = 0; i < 13; ++i)
        up.push_back(v = d.step(v, 1, 0, 127));
    EXPECT_EQ(up, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 20, 20, 20}));
    EXPECT_EQ(d.step(25, -1, 0, 127), 10);
    EXPECT_EQ(d.step(10, -1, 0, 127), 9);
    EXPECT_EQ(d.step(25, -2, 0, 127), 9);
    EXPECT_EQ(d.step(21, 1, 0, 127), 21);
    EXPECT_EQ(d.step(1, -1, 0, 127), 0);
    EXPECT_EQ(d.step(0, -1, 0, 127), 0);
    EXPECT_EQ(d.step(0, 5, 0, 127), 5);
    EXPECT_EQ(d.step(0, 1000, 0, 127), 20);
    EXPECT_EQ(d.step(15, 0, 0, 127), 15);
    EXPECT_EQ(d.step(15, 1, 0, 127), 20);
    EXPECT_EQ(d.step(15, -1, 0, 127), 10);
    // The limits cut the segments first, in either order.
    EXPECT_EQ(d.step(5, 10, 7, 0), 7);
    // The range is 7..127 and the start lies below it: the stops ahead are 7, 8, 9, 10 and 20, so
    // ten steps end on 20.
    EXPECT_EQ(d.step(5, 10, 127, 7), 20);
    EXPECT_EQ(d.step(3, 1, 0, 3), 3);
    EXPECT_EQ(d.step(0, 1, 0, 127), d.step(0, 1, 127, 0));
    // Huge step counts stop as soon as nothing is left.
    EXPECT_EQ(d.step(0, INT32_MAX, 0, 127), 20);
    // INT32_MIN has no positive counterpart in int32_t, so the count cannot simply be negated.
    EXPECT_EQ(d.step(30, INT32_MIN, 0, 127), 0);
}

TEST(EnumDefinition, ClippingAndSelect)
{
    // The bounds come reversed and mean 5..25. "Off" falls away, and the other two are cut while
    // keeping their kind and label.
    const QVector<EnumSegment> cut = levels().clipped(25, 5);
    ASSERT_EQ(cut.size(), 2);
    EXPECT_EQ(cut[0].min, 5);
    EXPECT_EQ(cut[0].max, 10);
    EXPECT_EQ(cut[0].kind, EnumSegment::Continuous);
    EXPECT_EQ(cut[0].label, "Level");
    EXPECT_EQ(cut[1].min, 20);
    EXPECT_EQ(cut[1].max, 25);
    EXPECT_EQ(cut[1].kind, EnumSegment::Discrete);
    EXPECT_EQ(cut[1].label, "High");
    EXPECT_TRUE(levels().clipped(11, 19).isEmpty());

    const EnumSegment high{20, 30, EnumSegment::Discrete, "High"};
    EXPECT_EQ(EnumDefinition::select(high, 25), 25);
    EXPECT_EQ(EnumDefinition::select(high, 30), 30);
    // A value outside the segment goes to the minimum, not to the nearer end: 31 gives 20, not 30.
    EXPECT_EQ(EnumDefinition::select(high, 31), 20);
    EXPECT_EQ(EnumDefinition::select(high, 3), 20);
}

TEST(EnumDefinition, SharedPointerMetaType)
{
    const EnumDefinitionPtr shared(new EnumDefinition(levels()));
    const QVariant v = QVariant::fromValue(shared);
    EXPECT_STREQ(v.typeName(), "EnumDefinitionPtr");
    // Equality of shared pointers compares addresses, so the variant must hand back the same
    // object and not a copy.
    EXPECT_EQ(v.value<EnumDefinitionPtr>(), shared);
}
