/*
 * Pins down how the typed parameter values behave inside a QVariant: limits come out in order,
 * reading the wrong kind yields that kind's default, and equality looks at contents as well as
 * kind. It then covers note texts in each display style, the option states of a combo value, and
 * the error texts for its machine tokens. The tests built on the fixture read or change the
 * process-wide note style, which is saved before and restored after each of them. Conversion to
 * text through QVariant needs registerValueKinds to have run, so the test that uses it calls that
 * first.
 */
#include "pipes/ValueKinds.h"

#include <gtest/gtest.h>

namespace {

// The process-wide note style is global state: every test that changes it
// restores it.
class GlobalNoteStyle : public ::testing::Test
{
protected:
    void SetUp() override { m_saved = NoteValue::s_globalDisplayStyle; }
    // gtest runs TearDown even when a fatal assertion ends the test body early, which a restore at
    // the end of the body would not survive.
    void TearDown() override { NoteValue::s_globalDisplayStyle = m_saved; }

private:
    int32_t m_saved = 0;
};

} // namespace

// The arguments are value, first limit, second limit. The limits are given the wrong way round
// here, and what comes out of the variant has min 3 and max 10 with the value 5 untouched.
TEST(ValueKinds, LimitsStayOrderedThroughVariants)
{
    const QVariant iv = QVariant::fromValue(IntegerValue(5, 10, 3));
    const IntegerValue i = iv.value<IntegerValue>();
    EXPECT_EQ(i.min, 3);
    EXPECT_EQ(i.max, 10);
    EXPECT_EQ(i.value, 5);

    // Limits 20000 and -2 are swapped as well; the last argument, the number of decimals, has to
    // survive the trip.
    const RealValue r = QVariant::fromValue(RealValue(1.5, 20000, -2, 1.0, 2)).value<RealValue>();
    EXPECT_EQ(r.min, -2);
    EXPECT_EQ(r.max, 20000);
    EXPECT_EQ(r.decimals, 2);

    // Also for a variant that was filled without fromValue.
    QVariant raw;
    raw.setValue(IntegerValue(0, 9, 1));
    EXPECT_EQ(qvariant_cast<IntegerValue>(raw).min, 1);
    EXPECT_EQ(qvariant_cast<IntegerValue>(raw).max, 9);
}

TEST(ValueKinds, SetValueStoresLikeFromValue)
{
    // setValue orders the stored limits too, so the variant equals one made
    // by fromValue from the same value.
    QVariant raw;
    raw.setValue(IntegerValue(0, 9, 1));
    // Looks at the stored object directly. Reading through value() could put the limits in order
    // on the way out and hide an unordered pair in storage. The cast relies on the variant holding
    // exactly an IntegerValue.
    EXPECT_EQ(static_cast<const IntegerValue*>(raw.constData())->min, 1);
    EXPECT_EQ(raw, QVariant::fromValue(IntegerValue(0, 1, 9)));
    QVariant real;
    real.setValue(RealValue(0.5, 2, -2, 0.1, 1));
    EXPECT_EQ(real, QVariant::fromValue(RealValue(0.5, -2, 2, 0.1, 1)));

    // Reusing a variant of the same kind goes the same way.
    raw.setValue(IntegerValue(3, 7, 5));
    // The variant already held an IntegerValue, and QVariant may write over such a value in place,
    // so this path is checked separately from the first fill.
    EXPECT_EQ(raw, QVariant::fromValue(IntegerValue(3, 5, 7)));

    // Two arrays with the same text have different addresses, so the variants can be equal only if
    // the labels are compared as text, not as pointers.
    static const char on1[] = "On";
    static const char on2[] = "On";
    QVariant a, b;
    a.setValue(BoolValue(true, on1, "Off"));
    b.setValue(BoolValue(true, on2, "Off"));
    EXPECT_EQ(a, b);
}

// Asking a variant for another kind does not fail; it quietly returns a default value. Code that
// has to tell a wrong kind from a real zero must check the variant's type first.
TEST(ValueKinds, ReadingAnotherKindGivesTheDefault)
{
    const QVariant b = QVariant::fromValue(BoolValue(true));
    const NoteValue n = b.value<NoteValue>();
    EXPECT_EQ(n, NoteValue(0, 0, 0, NoteValue::Note, -1, 0));
    // The default optional note is -1, which prints as "Off", while the default NoteValue is 0, a
    // real note.
    EXPECT_EQ(b.value<OptionalNoteValue>().value, -1);
    EXPECT_EQ(b.value<OptionalNoteValue>().displayType, NoteValue::Note);
    EXPECT_EQ(b.value<IntegerValue>(), IntegerValue());
    EXPECT_EQ(QVariant().value<ButtonValue>().caption, std::string("Uninitialized"));
    // The int 42 is not taken over as a port number.
    EXPECT_EQ(QVariant(42).value<PortValue>().port, 0);
    // The integer's value 1 is not converted into a real value either: the result is 0 with the
    // default single decimal.
    const RealValue r = QVariant::fromValue(IntegerValue(1, 2, 3)).value<RealValue>();
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(r.decimals, 1);
    const BoolValue d = QVariant().value<BoolValue>();
    EXPECT_FALSE(d.value);
    EXPECT_STREQ(d.label(), "No");
    EXPECT_STREQ(BoolValue(true).label(), "Yes");
    EXPECT_EQ(QVariant().value<RangeValue>().maxCount, 0u);
    EXPECT_TRUE(QVariant().value<ComboValue>().labels.isEmpty());
}

// Two variants are equal when they hold the same kind and the same contents. Each pair below
// differs in one respect or in none.
TEST(ValueKinds, VariantsCompareByValue)
{
    // Equal contents held in separately built variants (labels in other
    // buffers, padding bytes that differ) must compare equal.
    static const char on1[] = "On";
    static const char on2[] = "On";
    EXPECT_EQ(QVariant::fromValue(BoolValue(true, on1, "Off")),
              QVariant::fromValue(BoolValue(true, on2, "Off")));
    EXPECT_NE(QVariant::fromValue(BoolValue(true)), QVariant::fromValue(BoolValue(false)));

    ComboValue a({"One", "Two"}, 1, {"one", "two"});
    ComboValue b = a;
    EXPECT_EQ(QVariant::fromValue(a), QVariant::fromValue(b));
    // The disabled options count as contents, so b differs from a although labels, selection and
    // tokens are still the same.
    b.setEnabled(0, false);
    EXPECT_NE(QVariant::fromValue(a), QVariant::fromValue(b));

    // The limits are ordered before they are compared, so 9..0 equals 0..9.
    EXPECT_EQ(QVariant::fromValue(IntegerValue(1, 9, 0)),
              QVariant::fromValue(IntegerValue(1, 0, 9)));
    EXPECT_EQ(QVariant::fromValue(RangeValue(9, 0, 127, true, {{1, 2}})),
              QVariant::fromValue(RangeValue(9, 0, 127, true, {{1, 2}})));
    EXPECT_NE(QVariant::fromValue(RangeValue(9, 0, 127, true, {{1, 2}})),
              QVariant::fromValue(RangeValue(9, 0, 127, true, {{1, 3}})));
    EXPECT_EQ(QVariant::fromValue(NoteValue(60, 0, 127)),
              QVariant::fromValue(NoteValue(60, 0, 127)));
    // The numbers agree, but the kinds differ, and that alone makes the variants unequal.
    EXPECT_NE(QVariant::fromValue(NoteValue(60, 0, 127)),
              QVariant::fromValue(OptionalNoteValue(60, 0, 127)));
}

TEST(ValueKinds, MetaTypeNamesAndConverters)
{
    // Without this call the toString() checks below would find no converter for these types and
    // get an empty string.
    registerValueKinds();
    registerValueKinds(); // idempotent
    EXPECT_STREQ(QMetaType::typeName(qMetaTypeId<IntegerValue>()), "IntegerValue");
    EXPECT_STREQ(QMetaType::typeName(qMetaTypeId<RealValue>()), "RealValue");
    EXPECT_STREQ(QMetaType::typeName(qMetaTypeId<BoolValue>()), "BoolValue");
    EXPECT_STREQ(QMetaType::typeName(qMetaTypeId<ComboValue>()), "ComboValue");
    EXPECT_STREQ(QMetaType::typeName(qMetaTypeId<ButtonValue>()), "ButtonValue");
    EXPECT_STREQ(QMetaType::typeName(qMetaTypeId<PortValue>()), "PortValue");
    EXPECT_STREQ(QMetaType::typeName(qMetaTypeId<NoteValue>()), "NoteValue");
    EXPECT_STREQ(QMetaType::typeName(qMetaTypeId<OptionalNoteValue>()), "OptionalNoteValue");
    EXPECT_STREQ(QMetaType::typeName(qMetaTypeId<RangeValue>()), "RangeValue");

    // The value -12 lies outside its limits 0..1 and still prints as it is: neither storing nor
    // converting clamps it.
    EXPECT_EQ(QVariant::fromValue(IntegerValue(-12, 0, 1)).toString(), "-12");
    EXPECT_EQ(
        QVariant::fromValue(NoteValue(60, 0, 127, NoteValue::Note, NoteValue::MiddleC3)).toString(),
        "C3");
    EXPECT_EQ(QVariant::fromValue(OptionalNoteValue(-1, 0, 127)).toString(), "Off");
}

// Runs each value through the four styles: 0 prints the number, and 1, 2 and 3 put middle C, note
// 60, at C5, C4 and C3. The style is passed in each time, so the process-wide one plays no part in
// the table.
TEST_F(GlobalNoteStyle, NoteTextsInEveryStyle)
{
    struct Case
    {
        int value;
        int type;
        // Added to the value before it is formatted: 58 with a shift of 3 prints as 61, or C#4 in
        // style 2.
        int shift;
        const char* texts[4];
    };
    const Case cases[] = {
        {60, NoteValue::Note, 0, {"60", "C5", "C4", "C3"}},
        {0, NoteValue::Note, 0, {"0", "C0", "C-1", "C-2"}},
        {127, NoteValue::Note, 0, {"127", "G10", "G9", "G8"}},
        {58, NoteValue::Note, 3, {"61", "C#5", "C#4", "C#3"}},
        {60, NoteValue::PitchClass, 0, {"0", "C", "C", "C"}},
        {11, NoteValue::PitchClass, 0, {"11", "B", "B", "B"}},
        {12, NoteValue::ChromaticDegree, 0, {"12", "I^", "I^", "I^"}},
        {1, NoteValue::ChromaticDegree, 0, {"1", "I#", "I#", "I#"}},
        {14, NoteValue::Degree, 0, {"14", "XV", "XV", "XV"}},
        {7, NoteValue::Degree, 0, {"7", "VIII", "VIII", "VIII"}},
    };
    for (const Case& c : cases)
        for (int style = 0; style < 4; ++style)
            EXPECT_EQ(NoteValue(c.value, 0, 127, c.type, style, c.shift).toString(), c.texts[style])
                << c.value << " type " << c.type << " style " << style;

    EXPECT_EQ(NoteValue(60, 0, 127, NoteValue::Note, 4).toString(), "Unknown display type!");
    EXPECT_EQ(NoteValue(60, 0, 127, 4, 2).toString(), "Unknown display type!");
    // The type is checked even in the plain number style, so an unknown type does not slip through
    // as "60".
    EXPECT_EQ(NoteValue(60, 0, 127, 4, 0).toString(), "Unknown display type!");
    EXPECT_EQ(OptionalNoteValue(-1, 0, 127).toString(), "Off");
    EXPECT_EQ(OptionalNoteValue(64, 0, 127, NoteValue::Note, 2).toString(), "E4");
}

TEST_F(GlobalNoteStyle, ProcessWideStyleAppliesAtEachCall)
{
    // Expects the start-up style, so it depends on every earlier test having restored what it
    // changed.
    EXPECT_EQ(NoteValue::s_globalDisplayStyle, NoteValue::MiddleC4);
    // Stays const throughout. Its text changes between the calls below because the style is looked
    // up at each call, not when the value is made.
    const NoteValue followsGlobal(60, 0, 127);
    const NoteValue ownStyle(60, 0, 127, NoteValue::Note, NoteValue::MiddleC5);
    EXPECT_EQ(followsGlobal.toString(), "C4");
    // The getter reports the style in effect, here 2 for MiddleC4, not a marker for "use the
    // global one".
    EXPECT_EQ(followsGlobal.getDisplayStyle(), 2);
    NoteValue::s_globalDisplayStyle = NoteValue::NoteNumber;
    EXPECT_EQ(followsGlobal.toString(), "60");
    // A style of its own takes precedence over the process-wide one.
    EXPECT_EQ(ownStyle.toString(), "C5");
    NoteValue::s_globalDisplayStyle = NoteValue::MiddleC3;
    EXPECT_EQ(followsGlobal.toString(), "C3");
    NoteValue changed = followsGlobal;
    changed.setDisplayStyle(NoteValue::MiddleC5);
    EXPECT_EQ(changed.toString(), "C5");
    EXPECT_EQ(changed.getDisplayType(), NoteValue::Note);
}

// Hiding an option puts it in both sets, and showing it again takes it out of both. Disabling
// touches the disabled set alone, so an option can be visible but not selectable.
TEST(ValueKinds, ComboVisibilityAndDefinitionErrors)
{
    ComboValue c({"A", "B", "C"}, 0, {"a", "b", "c"});
    c.setVisible(1, false);
    EXPECT_EQ(c.hidden, (std::set<int32_t>{1}));
    EXPECT_EQ(c.disabled, (std::set<int32_t>{1}));
    c.setVisible(1, true);
    EXPECT_TRUE(c.hidden.empty());
    EXPECT_TRUE(c.disabled.empty());
    c.setEnabled(2, false);
    EXPECT_EQ(c.disabled, (std::set<int32_t>{2}));
    EXPECT_TRUE(c.hidden.empty());

    // An empty text means that the definition is valid.
    EXPECT_EQ(c.machineDefinitionError(true), "");
    struct Case
    {
        QStringList labels;
        int value;
        QStringList tokens;
        // Whether the selected index has to be valid too; without it, index 2 of two options
        // passes.
        bool require;
        const char* error;
    };
    // An empty list is an error even though it has as many labels as tokens. An empty token and a
    // repeated token share one message. With two options the valid selections are 0 and 1, so 2
    // and -1 are both refused.
    const Case cases[] = {
        {{}, 0, {}, false, "Missing or mismatched machine option tokens"},
        {{"A", "B"}, 0, {"a"}, false, "Missing or mismatched machine option tokens"},
        {{"A", "B"}, 0, {"a", ""}, false, "Empty or duplicate machine option token"},
        {{"A", "B"}, 0, {"a", "a"}, false, "Empty or duplicate machine option token"},
        {{"A", "B"}, 2, {"a", "b"}, true, "Invalid selected machine option index"},
        {{"A", "B"}, -1, {"a", "b"}, true, "Invalid selected machine option index"},
        {{"A", "B"}, 2, {"a", "b"}, false, ""},
    };
    for (const Case& k : cases)
        EXPECT_EQ(ComboValue(k.labels, k.value, k.tokens).machineDefinitionError(k.require),
                  k.error);

    // Long lists (128 controller numbers) the same, with the repeat far apart.
    QStringList labels;
    QStringList tokens;
    for (int i = 0; i < 128; ++i) {
        labels << QString::number(i);
        tokens << QStringLiteral("t%1").arg(i);
    }
    // 127 is the last valid index of 128 options.
    EXPECT_EQ(ComboValue(labels, 127, tokens).machineDefinitionError(true), "");
    // Now "t3" stands at 3 and at 127, a repeat that a comparison of neighbours would miss.
    tokens[127] = QStringLiteral("t3");
    EXPECT_EQ(ComboValue(labels, 0, tokens).machineDefinitionError(false),
              "Empty or duplicate machine option token");
    // A null QString counts as an empty token.
    tokens[127] = QString();
    EXPECT_EQ(ComboValue(labels, 0, tokens).machineDefinitionError(false),
              "Empty or duplicate machine option token");
}

// The list taken from getRanges() can be changed freely: clearing it leaves both entries in the
// value.
TEST(ValueKinds, RangeValueCopiesEntries)
{
    RangeValue r(9, 0, 127, true, {{60, 60}, {64, 72}});
    std::vector<RangeValue::Range> copy = r.getRanges();
    copy.clear();
    EXPECT_EQ(r.ranges.size(), 2u);
    EXPECT_EQ(RangeValue().maxCount, 0u);
    EXPECT_TRUE(RangeValue().ranges.empty());
}
