/*
 * Drives the note and enum spin boxes through their calls, their line edits and simulated keys,
 * then checks the resulting value, text and signals. Typing is imitated by setting the text of the
 * inner line edit and then emitting its editingFinished signal, because setText does not emit that
 * signal itself. The note tests build free-standing boxes with a fixed display style. Most enum
 * tests share one segment definition and a fixture that shows the box first, so that popups and
 * key events have an exposed window to work with. The popup size rules are checked as plain
 * arithmetic, without a window.
 */
#include "pipes/editors/EnumSpinBox.h"
#include "pipes/editors/NoteSpinBox.h"

#include <QLineEdit>
#include <QListWidget>
#include <QMetaProperty>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

namespace {

// QAbstractSpinBox keeps lineEdit() protected, so the editor is looked up as a child object
// instead.
QLineEdit* edit(QAbstractSpinBox& box) { return box.findChild<QLineEdit*>(); }

// Fixes the style at MiddleC4 with no shift, so 60 reads as C4 and the expected texts do not
// depend on the process-wide style.
NoteValue note(int32_t value, int32_t min = 0, int32_t max = 127)
{
    return NoteValue(value, min, max, NoteValue::Note, NoteValue::MiddleC4, 0);
}

TEST(NoteSpinBox, StepsWithinTheLimitsAndEmitsOnlyForANewText)
{
    // The starting value 0 lies below the minimum of 10, so the move to 11 is certain to give a
    // new text.
    NoteSpinBox box(nullptr, note(0, 10, 12));
    QSignalSpy changed(&box, &NoteSpinBox::valueChanged);
    box.setValue(note(11, 10, 12));
    // With 60 as C4, 12 is C0 and 11 is the B just below it, in octave -1.
    EXPECT_EQ(edit(box)->text(), QStringLiteral("B-1"));
    ASSERT_EQ(changed.count(), 1);

    // Another value with the same text: nothing is stored, nothing emitted.
    NoteValue sameText = note(11, 0, 127);
    box.setValue(sameText);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(box.value().max, 12);

    // 11 + 5 would be 16, so the step stops at 12. The step of -10 after it would reach 2 and
    // stops at 10. Each of the two moves emits once, which brings the count from 1 to 3.
    box.stepBy(5);
    EXPECT_EQ(box.value().value, 12);
    EXPECT_EQ(edit(box)->text(), QStringLiteral("C0"));
    box.stepBy(-10);
    EXPECT_EQ(box.value().value, 10);
    EXPECT_EQ(changed.count(), 3);
}

TEST(NoteSpinBox, TypedTextIsLimitedAndReportedOnEditingFinished)
{
    NoteSpinBox box(nullptr, note(60, 0, 100));
    box.setValue(note(60, 0, 100));
    QSignalSpy changed(&box, &NoteSpinBox::valueChanged);
    // E4 is four semitones above C4, so 60 + 4 = 64. The typed text is readable through value() at
    // once, while the signal waits for the end of editing.
    edit(box)->setText(QStringLiteral("E4"));
    EXPECT_EQ(box.value().value, 64) << "value() reads the typed text";
    EXPECT_EQ(changed.count(), 0);
    emit edit(box)->editingFinished();
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).value<NoteValue>().value, 64);
    emit edit(box)->editingFinished();
    EXPECT_EQ(changed.count(), 1) << "the same number again is no change";
}

// Item delegates in Qt move data through the user property of an editor, so each box must mark its
// value as that property. The write and read go through QVariant, as a delegate would do it.
TEST(NoteSpinBox, ValueIsTheUserProperty)
{
    NoteSpinBox box(nullptr, note(0));
    const QMetaProperty user = box.metaObject()->userProperty();
    ASSERT_TRUE(user.isValid());
    EXPECT_STREQ(user.name(), "value");
    EXPECT_TRUE(user.write(&box, QVariant::fromValue(note(62))));
    EXPECT_EQ(user.read(&box).value<NoteValue>().value, 62);
    OptionalNoteSpinBox optional(nullptr, OptionalNoteValue(-1, 0, 127));
    EXPECT_STREQ(optional.metaObject()->userProperty().name(), "value");
}

TEST(OptionalNoteSpinBox, StepsToAndFromOff)
{
    // The value -1 stands for Off and lies outside the limits 36 to 38, so stepping has to treat
    // it as an extra stop below the minimum.
    OptionalNoteSpinBox box(nullptr,
                            OptionalNoteValue(-1, 36, 38, NoteValue::Note, NoteValue::MiddleC4, 0));
    EXPECT_EQ(edit(box)->text(), QStringLiteral("Off"));
    struct Step
    {
        int steps;
        int value;
        const char* text;
    };
    // The steps run in order on one box, so each row starts from the value the row before it left
    // behind.
    const std::vector<Step> path = {
        {-1, -1, "Off"},                                  // down from Off does nothing
        {1, 36, "C2"},                                    // up from Off goes to the minimum
        {5, 38, "D2"},                                    // limited to the maximum
        {-1, 37, "C#2"}, {-1, 36, "C2"}, {-1, -1, "Off"}, // below the minimum is Off
        {3, 36, "C2"}, // any positive step from Off lands on the minimum
    };
    for (const Step& s : path) {
        SCOPED_TRACE(s.text);
        box.stepBy(s.steps);
        EXPECT_EQ(box.value().value, s.value);
        EXPECT_EQ(edit(box)->text(), QString::fromLatin1(s.text));
    }
}

TEST(OptionalNoteSpinBox, TypedOffStaysOff)
{
    OptionalNoteSpinBox box(nullptr,
                            OptionalNoteValue(-1, 36, 38, NoteValue::Note, NoteValue::MiddleC4, 0));
    // Leaves Off first, so that typing "off" is a real change from 36 to -1. The spy is created
    // after this step and therefore counts just the typed edit.
    box.stepBy(1);
    QSignalSpy changed(&box, &OptionalNoteSpinBox::valueChanged);
    edit(box)->setText(QStringLiteral("off"));
    emit edit(box)->editingFinished();
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(box.value().value, -1);
}

// Three named segments and a gap: "Low" 0-9 continuous, "Mid" 20 point,
// "Level" 30-40 discrete.
EnumDefinitionPtr definition()
{
    auto d = QSharedPointer<EnumDefinition>::create();
    d->segments = {{0, 9, EnumSegment::Continuous, QStringLiteral("Low")},
                   {20, 20, EnumSegment::Point, QStringLiteral("Mid")},
                   {30, 40, EnumSegment::Discrete, QStringLiteral("Level")}};
    return d;
}

// Gives each test a fresh visible box over the three segments. A failed assertion in SetUp keeps
// the test body from running, so no test sends keys to a window that never appeared.
class EnumSpinBoxTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The range reaches past the last segment, which ends at 40, so values with no segment
        // name can be set and typed too.
        box.setRange(0, 100);
        box.resize(120, 24);
        box.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    }
    // Finds the list by its type among the children of the box, so it depends on the popup being
    // owned by the box.
    QListWidget* popup() { return box.findChild<QListWidget*>(); }

    EnumSpinBox box{definition()};
};

TEST_F(EnumSpinBoxTest, TextsAndTypedNamesAreCaseSensitive)
{
    box.setValue(7);
    EXPECT_EQ(box.text(), QStringLiteral("Low (7)"));
    // Leaves 15 as the current value, which is what an unreadable text falls back to in the cases
    // below.
    box.setValue(15);
    EXPECT_EQ(box.text(), QStringLiteral("15"));
    struct Case
    {
        const char* text;
        int value;
    };
    // The name must match a segment exactly, but the number is not held to that segment: "Level
    // (7)" gives 7 although 7 lies in Low. A wrong case in the name or empty brackets keep the
    // current 15.
    for (const Case& c :
         {Case{"Level (7)", 7}, Case{"level (7)", 15}, Case{" 42 ", 42}, Case{"Mid ()", 15}}) {
        EXPECT_EQ(box.valueFromText(QString::fromLatin1(c.text)), c.value) << c.text;
    }
    QString text = QStringLiteral("Level (33)");
    int pos = 0;
    EXPECT_EQ(box.validate(text, pos), QValidator::Acceptable);
    EXPECT_EQ(text, QStringLiteral("Level (33)"));
}

TEST_F(EnumSpinBoxTest, StepsFromStopToStop)
{
    // 9 is the last value of Low, so one step up skips the gap to the point at 20, and the next
    // skips to 30, where Level begins. Two steps down retrace both jumps: 30 to 20 to 9.
    box.setValue(9);
    box.stepBy(1);
    EXPECT_EQ(box.value(), 20);
    box.stepBy(1);
    EXPECT_EQ(box.value(), 30);
    // The selection covers the number alone, without the segment name, so typing digits replaces
    // just the number.
    EXPECT_EQ(edit(box)->selectedText(), QStringLiteral("30"));
    box.stepBy(-2);
    EXPECT_EQ(box.value(), 9);
}

TEST(EnumSpinBoxPopup, SizeRules)
{
    const QRect screen(0, 0, 1000, 800);
    struct Case
    {
        const char* name;
        int spinWidth, rows, rowHeight;
        QSize size;
    };
    // The height is rows times row height, capped at 276, plus 4: three rows give 60 + 4 = 64, and
    // a hundred rows give 276 + 4 = 280. The width is the larger of the spin box width and 280,
    // then limited to the available width.
    const std::vector<Case> cases = {
        {"many rows are capped", 120, 100, 20, QSize(280, 280)},
        {"three rows", 120, 3, 20, QSize(280, 64)},
        {"wide spin box", 400, 1, 20, QSize(400, 24)},
        {"narrow screen", 120, 1, 20, QSize(200, 24)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case name also picks the screen, so renaming "narrow screen" here or in the table
        // alone would test the wide screen instead.
        const QRect available = QString(c.name) == "narrow screen" ? QRect(0, 0, 200, 800) : screen;
        EXPECT_EQ(EnumSpinBox::popupSize(c.spinWidth, c.rows, c.rowHeight, available), c.size);
    }
}

TEST_F(EnumSpinBoxTest, PopupListsTheSegmentsWithTheCurrentOneSelected)
{
    box.setValue(33);
    box.showPopup();
    ASSERT_TRUE(box.popupVisible());
    QListWidget* list = popup();
    ASSERT_EQ(list->count(), 3);
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("Low (0\u20139)"));
    EXPECT_EQ(list->item(1)->text(), QStringLiteral("Mid (20)"));
    EXPECT_EQ(list->currentRow(), 2);
    // The row height depends on font and style, so it is asked from the list. The sum is the same
    // as in the size rules.
    EXPECT_EQ(list->height(), std::min(3 * list->sizeHintForRow(0), 276) + 4);
    EXPECT_GE(list->width(), std::min(280, box.screen()->availableGeometry().width()));

    // Choosing a row closes the popup and takes the start of that segment, here the point 20.
    box.choose(1);
    EXPECT_FALSE(box.popupVisible());
    EXPECT_EQ(box.value(), 20);

    box.setValue(15); // in no segment: the first row
    box.showPopup();
    EXPECT_EQ(popup()->currentRow(), 0);
    // Return accepts the selected row, so the value moves from 15 to 0, the start of Low.
    QTest::keyClick(popup(), Qt::Key_Return);
    EXPECT_FALSE(box.popupVisible());
    EXPECT_EQ(box.value(), 0);
}

TEST_F(EnumSpinBoxTest, KeysOpenAndCloseThePopup)
{
    struct Case
    {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool opens;
    };
    const std::vector<Case> cases = {
        {"F4", Qt::Key_F4, Qt::NoModifier, true},
        {"Alt+Down", Qt::Key_Down, Qt::AltModifier, true},
        {"Down alone steps", Qt::Key_Down, Qt::NoModifier, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round starts again from 20, so a plain Down has a known target: the end of Low at
        // 9.
        box.setValue(20);
        QTest::keyClick(&box, c.key, c.modifiers);
        EXPECT_EQ(box.popupVisible(), c.opens);
        if (c.opens) {
            // Escape goes to the list, not to the box, because the open popup is what handles it.
            QTest::keyClick(popup(), Qt::Key_Escape);
            EXPECT_FALSE(box.popupVisible());
            EXPECT_EQ(box.value(), 20) << "Escape keeps the value";
        } else {
            EXPECT_EQ(box.value(), 9);
        }
    }
}

TEST(EnumSpinBoxNoSegments, NoPopupWithoutSegmentsInRange)
{
    EnumSpinBox box(definition());
    // The range 50 to 60 starts above the last segment, which ends at 40, so there would be no row
    // to show and the request must leave the popup closed.
    box.setRange(50, 60);
    box.show();
    box.showPopup();
    EXPECT_FALSE(box.popupVisible());
}

} // namespace
