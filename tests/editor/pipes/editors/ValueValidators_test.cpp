/*
 * Checks how the validators read typed text into notes, ranges and port names, mostly with tables
 * of cases run in a loop. For notes and ranges, readValue gives the parsed value and validate
 * gives the state for the same text, and the tests hold the two to agree. The note and range
 * validators must leave the text alone while validating, whereas the port name validator rewrites
 * it in place. fixup is tested apart, as the step that turns a nearly right text into an
 * acceptable one. Some tests change the note style around a validator that already exists, to show
 * that the style is looked up when reading.
 */
#include "pipes/editors/NoteValueValidator.h"
#include "pipes/editors/PortNameValidator.h"
#include "pipes/editors/RangeValueValidator.h"
#include "test_pipes.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// One text read by one validator. A refused text can still name a number, so accepted and result
// are separate expectations.
struct NoteCase
{
    const char* name;
    NoteValue value; // limits, type, style and shift of the validator
    const char* text;
    bool accepted;
    int result; // checked when the text names a number, accepted or not
    QValidator::State state;
};

TEST(NoteValueValidator, ReadsNamesNumbersAndDegreesInEveryStyleAndShift)
{
    // Style and shift move the same name to different numbers. C5 in style C5 and C3 in style C3
    // are both 60, and with a shift of 12 the name C4 gives 60 - 12 = 48.
    const NoteValue c4(0, 0, 127, NoteValue::Note, NoteValue::MiddleC4, 0);
    const NoteValue c5(0, 0, 127, NoteValue::Note, NoteValue::MiddleC5, 0);
    const NoteValue c3(0, 0, 127, NoteValue::Note, NoteValue::MiddleC3, 0);
    const NoteValue shifted(0, 0, 127, NoteValue::Note, NoteValue::MiddleC4, 12);
    const NoteValue degree(0, 0, 14, NoteValue::Degree, NoteValue::MiddleC4, 0);
    const NoteValue pitch(0, 0, 11, NoteValue::PitchClass, NoteValue::MiddleC4, 0);
    // A letter without an octave counts from 0, so "C#" is 1. Numerals follow the major scale from
    // 0: V is 7, and iv with a sharp is 5 + 1 = 6. With the shift of 12, II becomes 2 - 12 = -10,
    // which is a number but below the limit and so refused.
    const std::vector<NoteCase> cases = {
        {"note name", c4, "C4", true, 60, QValidator::Acceptable},
        {"number", c4, "60", true, 60, QValidator::Acceptable},
        {"lower-case letter refused, short", c4, "c4", false, 0, QValidator::Intermediate},
        {"sharp letter alone", c4, "C#", true, 1, QValidator::Acceptable},
        {"numeral", c4, "V", true, 7, QValidator::Acceptable},
        {"numeral with sharp and spaces", c4, " iv # ", true, 6, QValidator::Acceptable},
        {"number above the limit", c4, "200", false, 200, QValidator::Intermediate},
        {"octave of two digits", c4, "C10", false, 0, QValidator::Intermediate},
        {"long nonsense", c4, "hello", false, 0, QValidator::Invalid},
        {"negative octave", c4, "C-1", true, 0, QValidator::Acceptable},
        {"style C5", c5, "C5", true, 60, QValidator::Acceptable},
        {"style C3", c3, "C3", true, 60, QValidator::Acceptable},
        {"shift 12", shifted, "C4", true, 48, QValidator::Acceptable},
        {"shift applies to numerals", shifted, "II", false, -10, QValidator::Intermediate},
        {"whole numeral", degree, "xv", true, 14, QValidator::Acceptable},
        {"degree refuses numbers", degree, "3", false, 0, QValidator::Intermediate},
        {"degree refuses sharps", degree, "I#", false, 0, QValidator::Intermediate},
        {"pitch class letter", pitch, "B", true, 11, QValidator::Acceptable},
        {"pitch class takes the octave numeral above its limit", pitch, "I^", false, 12,
         QValidator::Intermediate},
    };
    for (const NoteCase& c : cases) {
        SCOPED_TRACE(c.name);
        const NoteValueValidator validator(c.value);
        // No case expects -999, so an accepted text that leaves the result unset fails the
        // comparison.
        int result = -999;
        EXPECT_EQ(validator.readValue(result, QString::fromLatin1(c.text)), c.accepted);
        // A refused case with result 0 names no number, so what readValue left in the result is
        // not checked. Refused numbers such as 200 and -10 are still compared.
        if (c.accepted || c.result != 0) {
            EXPECT_EQ(result, c.result);
        }
        // validate takes the text and position by reference, so it needs its own variables. The
        // text is compared afterwards with the original.
        QString text = QString::fromLatin1(c.text);
        int pos = 0;
        EXPECT_EQ(validator.validate(text, pos), c.state);
        EXPECT_EQ(text, QString::fromLatin1(c.text)) << "validate never changes the text";
    }
}

TEST(NoteValueValidator, FixupUpperCasesAndDropsSpaces)
{
    const NoteValueValidator validator(
        NoteValue(0, 0, 127, NoteValue::Note, NoteValue::MiddleC4, 0));
    // Neither the small letter nor the spaces would be refused for good: "c4" counts as
    // intermediate, and fixup turns such a text into one that readValue accepts.
    QString text = QStringLiteral(" c 4");
    validator.fixup(text);
    EXPECT_EQ(text, QStringLiteral("C4"));
    int result = 0;
    EXPECT_TRUE(validator.readValue(result, text));
    EXPECT_EQ(result, 60);
}

TEST(NoteValueValidator, StyleMinusOneFollowsTheProcessStyle)
{
    // The validator is built once, before either style is set. Both rows can pass only if style -1
    // is resolved at each read and not kept from construction.
    const NoteValueValidator validator(NoteValue(0, 0, 127, NoteValue::Note, -1, 0));
    for (const auto& row :
         {std::make_pair(NoteValue::MiddleC5, "C5"), std::make_pair(NoteValue::MiddleC3, "C3")}) {
        // Lives for one round of the loop, so the style is in force during the read below it.
        NoteStyle style(row.first);
        int result = 0;
        EXPECT_TRUE(validator.readValue(result, QString::fromLatin1(row.second))) << row.second;
        EXPECT_EQ(result, 60) << row.second;
    }
}

TEST(OptionalNoteValueValidator, OffFormsAndFallback)
{
    const OptionalNoteValueValidator validator(
        NoteValue(0, 0, 127, NoteValue::Note, NoteValue::MiddleC4, 0));
    struct Case
    {
        const char* text;
        QValidator::State state;
        int result; // for accepted texts
    };
    // Off is matched without regard to case or outer spaces and reads as -1. A beginning such as
    // "of" or an empty text stays intermediate so that typing can go on, while "offx" can no
    // longer become Off and is invalid. Other texts follow the plain note rules.
    const std::vector<Case> cases = {
        {"OFF", QValidator::Acceptable, -1}, {"  off ", QValidator::Acceptable, -1},
        {"of", QValidator::Intermediate, 0}, {"", QValidator::Intermediate, 0},
        {"offx", QValidator::Invalid, 0},    {"C4", QValidator::Acceptable, 60},
        {"c4", QValidator::Intermediate, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        QString text = QString::fromLatin1(c.text);
        int pos = 0;
        EXPECT_EQ(validator.validate(text, pos), c.state);
        int result = 0;
        if (c.state == QValidator::Acceptable) {
            EXPECT_TRUE(validator.readValue(result, text));
            EXPECT_EQ(result, c.result);
        }
    }
    struct Fix
    {
        const char* in;
        const char* out;
    };
    // Off in any accepted form is trimmed but keeps its letters, so it does not become "OFF".
    // Other texts get the note treatment, with inner spaces dropped and letters raised.
    for (const Fix& f : {Fix{"  ", ""}, Fix{" Off ", "Off"}, Fix{" c 4 ", "C4"}}) {
        QString text = QString::fromLatin1(f.in);
        validator.fixup(text);
        EXPECT_EQ(text, QString::fromLatin1(f.out)) << f.in;
    }
}

struct RangeCase
{
    const char* name;
    const char* text;
    bool accepted;
    std::vector<RangeValue::Range> ranges;
};

TEST(RangeValueValidator, JoinsSortsAndLimitsTheCount)
{
    // At most 4 may be used, where a single value counts one and a range counts two.
    const RangeValueValidator validator(4, 0, 127, false);
    // "1-3, 5-7, 9" needs 2 + 2 + 1 = 5 and is refused. The count is taken after joining: "5, 1-3,
    // 4, 9-13, 10" would need 7 as typed, but shrinks to 1-5 and 9-13, which need 4. Values above
    // the limit and unreadable items are dropped without refusing the text.
    const std::vector<RangeCase> cases = {
        {"range and value", "1-3, 5", true, {{1, 3}, {5, 5}}},
        {"count of five", "1-3, 5-7, 9", false, {}},
        {"reversed range", "3-1", true, {{1, 3}}},
        {"overlapping ranges", "1-3, 3-5", true, {{1, 5}}},
        {"overlapping ranges in either order", "3-5, 1-3", true, {{1, 5}}},
        {"touching values join", "5, 1-3, 4, 9-13, 10", true, {{1, 5}, {9, 13}}},
        {"value above the limit left out", "200, 7", true, {{7, 7}}},
        {"no item", "abc", true, {}},
        {"duplicates", "7,7, 7", true, {{7, 7}}},
    };
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Every field starts with a value no case expects, so leftovers from before the call would
        // show up in the comparisons.
        RangeValue result(9, 9, 9, true, {{9, 9}});
        // Starts as the opposite of the expected answer, so the flag must be written on success as
        // well as on refusal.
        bool tooMany = !c.accepted;
        EXPECT_EQ(validator.readValue(result, QString::fromLatin1(c.text), &tooMany), c.accepted);
        EXPECT_EQ(tooMany, !c.accepted);
        EXPECT_EQ(result.ranges, c.ranges);
        if (c.accepted)
            EXPECT_EQ(result, RangeValue(4, 0, 127, false, c.ranges));
        else
            EXPECT_EQ(result.maxCount, 0u);
        QString text = QString::fromLatin1(c.text);
        int pos = 0;
        EXPECT_EQ(validator.validate(text, pos),
                  c.accepted ? QValidator::Acceptable : QValidator::Intermediate);
        EXPECT_EQ(text, QString::fromLatin1(c.text));
    }
}

TEST(RangeValueValidator, NotesReadNamesOfTheCurrentStyle)
{
    const RangeValueValidator validator(RangeValue(8, 0, 127, true, {}));
    for (const auto& row : {std::make_pair(NoteValue::MiddleC4, "C4-E4"),
                            std::make_pair(NoteValue::MiddleC3, "C3-E3"),
                            std::make_pair(NoteValue::MiddleC4, "c4 - e4, 72")}) {
        SCOPED_TRACE(row.second);
        NoteStyle style(row.first);
        // Starts without the notes flag, so the check at the end shows that readValue carries it
        // over from the validator.
        RangeValue result;
        // The flag for too many items is optional and may be null.
        ASSERT_TRUE(validator.readValue(result, QString::fromLatin1(row.second), nullptr));
        // C4 to E4 is 60 to 64, and C3 to E3 is the same in style C3. Just the first range is
        // compared because the last row also holds 72.
        EXPECT_EQ(result.ranges.front(), RangeValue::Range(60, 64));
        EXPECT_TRUE(result.notes);
    }
}

TEST(PortNameValidator, UpperCasesAndReplacesTabsWhileValidating)
{
    // The limit of 8 counts UTF-8 bytes, not characters.
    const PortNameValidator validator(8);
    struct Case
    {
        const char* name;
        QString in;
        QString shown;
        QValidator::State state;
    };
    // Tabs and line feeds become spaces and letters are raised in the text itself. Outer spaces
    // are left in the text but not counted, so nine characters around "synth" pass as five bytes.
    // Five accented letters of two bytes each make 10 and are refused.
    const std::vector<Case> cases = {
        {"lower case and tab", QStringLiteral("ab\tcd"), QStringLiteral("AB CD"),
         QValidator::Acceptable},
        {"line feed", QStringLiteral("x\ny"), QStringLiteral("X Y"), QValidator::Acceptable},
        {"trimmed before counting", QStringLiteral("  synth  "), QStringLiteral("  SYNTH  "),
         QValidator::Acceptable},
        {"too many bytes", QStringLiteral("abcdefghi"), QStringLiteral("ABCDEFGHI"),
         QValidator::Invalid},
        {"multi-byte letters counted as bytes", QStringLiteral("\u00e9\u00e9\u00e9\u00e9\u00e9"),
         QStringLiteral("\u00c9\u00c9\u00c9\u00c9\u00c9"), QValidator::Invalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString text = c.in;
        int pos = 0;
        EXPECT_EQ(validator.validate(text, pos), c.state);
        EXPECT_EQ(text, c.shown);
    }
}

TEST(PortNameValidator, FixupCutsAtACharacterThenNormalises)
{
    const PortNameValidator validator(4);
    // "ab" and the tab fill three bytes and the next letter needs two, so the cut falls before it.
    // The tab then becomes a space, which stays at the end.
    QString text = QStringLiteral("ab\t\u00e9z"); // 'é' would be split at byte 4
    validator.fixup(text);
    EXPECT_EQ(text, QStringLiteral("AB "));
    // With a limit of 0 not even one character fits, so fixup leaves an empty text.
    const PortNameValidator none(0);
    text = QStringLiteral("abc");
    none.fixup(text);
    EXPECT_TRUE(text.isEmpty());
}

} // namespace
