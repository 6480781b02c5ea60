/*
 * Drives the port names dialog through its text boxes, keys and mouse, and checks texts, colours,
 * status sentences and results. A test first fills the shared name tables, then constructs a
 * dialog on them in preset scope or, with the third constructor argument true, in defaults scope.
 * The tables are indexed by direction (0 input, 1 output) and port, and a port name id is
 * direction * 16 + port. Within a direction, ports 0 to 3 are MIDI, 4 to 7 USB and 8 to 15
 * virtual; the conflict rules and the hidden boxes follow these groups.
 */
#include "dialogs/PortNamesDialog.h"

#include "dialogs/Ui_PortNamesDialog.h"
#include "name_table_provider.h"

#include <QGraphicsScene>
#include <QGraphicsView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The dialog marks a box by changing the Base colour of its palette, so conflict and override
// marks can be read here without painting anything.
QColor baseOf(const QLineEdit* box) { return box->palette().color(QPalette::Base); }

class PortNamesDialogTest : public ::testing::Test
{
protected:
    // As a fixture member it outlives the dialogs that the test bodies create on it. A test that
    // needs certain names stores them before it constructs the dialog, because the boxes are
    // filled from the tables at that point.
    NameTableProvider names;

    // Finds the box by its object name, independently of pnid2edit, so the two lookups can be
    // checked against each other. An unknown name gives nullptr, which most callers dereference
    // directly, so the names must match the form's.
    QLineEdit* box(PortNamesDialog& dialog, const char* objectName)
    {
        return dialog.findChild<QLineEdit*>(QLatin1String(objectName));
    }
    QString status(PortNamesDialog& dialog) { return dialog.form().lblStatus->text(); }
    // Writes 32 different names, "N0" to "N31". Afterwards no box shows its placeholder and no two
    // names conflict, which leaves just the status sentences that do not depend on empty boxes.
    void fillAll(PortNamesDialog& dialog)
    {
        for (unsigned short id = 0; id < 32; ++id)
            dialog.pnid2edit(id)->setText(QStringLiteral("N%1").arg(id));
    }
};

TEST_F(PortNamesDialogTest, BoxesAreNamedByPortNameId)
{
    PortNamesDialog dialog(nullptr, names, false, false, 0);
    // The ids run through the inputs and then the outputs: 7 is the last USB input, 8 the first
    // virtual input, 16 the first MIDI output and 31 the last virtual output. Id 32 is one past
    // the end and has no box.
    EXPECT_EQ(dialog.pnid2edit(0), box(dialog, "txtMidiInA"));
    EXPECT_EQ(dialog.pnid2edit(7), box(dialog, "txtUsbInD"));
    EXPECT_EQ(dialog.pnid2edit(8), box(dialog, "txtVirtualInA"));
    EXPECT_EQ(dialog.pnid2edit(16), box(dialog, "txtMidiOutA"));
    EXPECT_EQ(dialog.pnid2edit(31), box(dialog, "txtVirtualOutH"));
    EXPECT_EQ(dialog.pnid2edit(32), nullptr);
    // edit2pnid has to be the exact inverse of pnid2edit for the whole range.
    for (unsigned short id = 0; id < 32; ++id)
        EXPECT_EQ(edit2pnid(*dialog.pnid2edit(id)), id);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Edit Preset Port Names..."));
}

TEST_F(PortNamesDialogTest, FocusIdAbove31FocusesMidiInA)
{
    // 32 is the first id out of range and 0xffff the largest an unsigned short holds; both fall
    // back to the box of id 0.
    for (unsigned short focus : {32, 40, 0xffff}) {
        SCOPED_TRACE(focus);
        PortNamesDialog dialog(nullptr, names, false, false, focus);
        dialog.show();
        // Keyboard focus is checked below, so the test waits until the window is really on screen.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        EXPECT_EQ(dialog.focusWidget(), box(dialog, "txtMidiInA"));
    }
    // Row 1, port 5 is id 16 + 5 = 21, the second USB output. Its stored name lets the test see
    // that the initial focus also selects the text, ready to be typed over.
    names.preset[1][5] = QStringLiteral("SYNTH");
    PortNamesDialog dialog(nullptr, names, false, false, 21);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(dialog.focusWidget(), box(dialog, "txtUsbOutB"));
    EXPECT_EQ(box(dialog, "txtUsbOutB")->selectedText(), QStringLiteral("SYNTH"));
    EXPECT_EQ(dialog.form().preview->scene()->items().size(), 1);
}

TEST_F(PortNamesDialogTest, PresetScopeFillsOwnNamesAndShowsDefaultsAsPlaceholders)
{
    // The three boxes cover the three cases: port 0 has a preset name and a default name, port 1
    // has a default name alone, and port 2 has neither.
    names.preset[0][0] = QStringLiteral("KEYS");
    names.defaults[0][0] = QStringLiteral("DEF KEYS");
    names.defaults[0][1] = QStringLiteral("PADS");
    PortNamesDialog dialog(nullptr, names, false, false, 0);
    QLineEdit* a = box(dialog, "txtMidiInA");
    QLineEdit* b = box(dialog, "txtMidiInB");
    QLineEdit* c = box(dialog, "txtMidiInC");
    EXPECT_EQ(a->text(), QStringLiteral("KEYS"));
    EXPECT_EQ(a->placeholderText(), QStringLiteral("DEF KEYS"));
    // A filled box hides its placeholder, so the default name is offered in the tooltip as well.
    // The box for port 1 is empty and already shows its default, so it gets no tooltip.
    EXPECT_EQ(a->toolTip(), QStringLiteral("Name in Device Defaults: DEF KEYS"));
    EXPECT_EQ(b->text(), QString());
    EXPECT_EQ(b->placeholderText(), QStringLiteral("PADS"));
    EXPECT_EQ(b->toolTip(), QString());
    // With no device default stored, the placeholder falls back to the factory name.
    EXPECT_EQ(c->placeholderText(), QStringLiteral("FROM C"));
    // isVisibleTo asks whether the box would show if the dialog did, so the dialog need not be
    // shown first.
    EXPECT_TRUE(box(dialog, "txtVirtualInA")->isVisibleTo(&dialog));
}

TEST_F(PortNamesDialogTest, DefaultsScopeHidesVirtualBoxesButKeepsThemInTheResults)
{
    names.defaults[0][0] = QStringLiteral("DEF KEYS");
    names.preset[0][0] = QStringLiteral("KEYS");
    names.preset[0][9] = QStringLiteral("DAW");
    PortNamesDialog wide(nullptr, names, false, false, 0);
    PortNamesDialog dialog(nullptr, names, true, false, 0);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Edit Default Port Names..."));
    // The defaults scope drops the virtual column, so the dialog is two thirds as wide as the
    // preset one, rounded down by the integer division.
    EXPECT_EQ(dialog.width(), 2 * wide.width() / 3);
    for (unsigned short id = 0; id < 32; ++id)
        EXPECT_EQ(dialog.pnid2edit(id)->isVisibleTo(&dialog), id % 16 < 8) << id;
    EXPECT_FALSE(dialog.form().labelVirtualInput->isVisibleTo(&dialog));
    EXPECT_FALSE(dialog.form().virtualLabels[7]->isVisibleTo(&dialog));

    QLineEdit* a = box(dialog, "txtMidiInA");
    EXPECT_EQ(a->text(), QStringLiteral("DEF KEYS"));
    // In this scope the roles swap: the text is the device default, the placeholder is the factory
    // name and the tooltip carries the preset name.
    EXPECT_EQ(a->placeholderText(), QStringLiteral("FROM A"));
    EXPECT_EQ(a->toolTip(), QStringLiteral("Name in Preset: KEYS"));
    // Port 9 has the preset name "DAW" but no default, and a preset name must not leak into the
    // text of a defaults box.
    EXPECT_EQ(box(dialog, "txtVirtualInB")->text(), QString());

    // Hidden boxes still count: two equal virtual names conflict.
    box(dialog, "txtVirtualOutA")->setText(QStringLiteral("SAME"));
    box(dialog, "txtVirtualOutB")->setText(QStringLiteral("SAME"));
    EXPECT_TRUE(dialog.hasDuplicates());
    QString out[2][16];
    dialog.getPortNames(out);
    // txtVirtualOutA is id 24, so it comes back in row 1, column 8, although its box is hidden.
    EXPECT_EQ(out[1][8], QStringLiteral("SAME"));
    EXPECT_EQ(out[0][0], QStringLiteral("DEF KEYS"));
}

// Two boxes conflict when they share both the direction and the family (MIDI, USB or virtual). The
// same name in another family or in the other direction is allowed, as the last three cases show.
TEST_F(PortNamesDialogTest, ConflictsOnlyWithinOneFamilyAndDirection)
{
    PortNamesDialog dialog(nullptr, names, false, false, 0);
    const QColor red = PortNamesDialog::conflictColor();
    // Every box empty: "FROM A" on MIDI A, USB A and virtual A, in different families.
    EXPECT_FALSE(dialog.hasDuplicates());

    struct Case
    {
        const char* name;
        const char* first;
        const char* second;
        bool conflict;
    };
    const Case cases[] = {
        {"two USB inputs", "txtUsbInA", "txtUsbInC", true},
        {"two virtual outputs", "txtVirtualOutB", "txtVirtualOutH", true},
        {"MIDI and USB input", "txtMidiInB", "txtUsbInB", false},
        {"input and output", "txtMidiInA", "txtMidiOutA", false},
        {"USB and virtual output", "txtUsbOutD", "txtVirtualOutD", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        box(dialog, c.first)->setText(QStringLiteral("SAME"));
        box(dialog, c.second)->setText(QStringLiteral("SAME"));
        EXPECT_EQ(dialog.hasDuplicates(), c.conflict);
        // Both boxes of a pair must turn red, not just the one edited last; in the cases without a
        // conflict neither may.
        EXPECT_EQ(baseOf(box(dialog, c.first)) == red, c.conflict);
        EXPECT_EQ(baseOf(box(dialog, c.second)) == red, c.conflict);
        // Clearing both boxes removes the conflict, so the next case starts from a dialog without
        // duplicates.
        box(dialog, c.first)->clear();
        box(dialog, c.second)->clear();
        EXPECT_FALSE(dialog.hasDuplicates());
    }
}

TEST_F(PortNamesDialogTest, BlankNamesConflictAndComeBackEmpty)
{
    PortNamesDialog dialog(nullptr, names, false, false, 0);
    // One blank name has nothing to conflict with. Adding a second in the same group does
    // conflict, although the two differ in length, while boxes left truly empty are not compared
    // as names.
    box(dialog, "txtMidiInA")->setText(QStringLiteral("   "));
    EXPECT_FALSE(dialog.hasDuplicates());
    box(dialog, "txtMidiInD")->setText(QStringLiteral(" "));
    EXPECT_TRUE(dialog.hasDuplicates());
    EXPECT_EQ(baseOf(box(dialog, "txtMidiInD")), PortNamesDialog::conflictColor());
    box(dialog, "txtMidiOutB")->setText(QStringLiteral("  LEAD  "));
    QString out[2][16];
    dialog.getPortNames(out);
    // getPortNames trims what it returns: the blank names become empty and "  LEAD  " becomes
    // "LEAD".
    EXPECT_EQ(out[0][0], QString());
    EXPECT_EQ(out[0][3], QString());
    EXPECT_EQ(out[1][1], QStringLiteral("LEAD"));
    EXPECT_EQ(out[0][1], QString()) << "the placeholder is never returned";
}

TEST_F(PortNamesDialogTest, TypedTextIsLimitedAndNormalised)
{
    PortNamesDialog dialog(nullptr, names, false, false, 0);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QLineEdit* a = box(dialog, "txtMidiInA");
    a->setFocus();
    // Pasted text runs through the same validator as typing.
    a->insert(QStringLiteral("keys\tlead\nbass"));
    // The tab and the line feed each become a space and the letters become upper case, so the
    // result fits on one line.
    EXPECT_EQ(a->text(), QStringLiteral("KEYS LEAD BASS"));

    a->clear();
    // keyClicks sends one key at a time, so each letter is judged by itself: the first 32 are
    // accepted and the last 8 refused.
    QTest::keyClicks(a, QString(40, QLatin1Char('x')));
    EXPECT_EQ(a->text(), QString(32, QLatin1Char('X')));
    a->clear();
    // insert is a single edit, so 33 letters are accepted or refused together; nothing is cut to
    // fit.
    a->insert(QString(33, QLatin1Char('y')));
    EXPECT_EQ(a->text(), QString()) << "a paste beyond the limit is refused whole";

    // 16 two-byte letters fill the 32 bytes; a 17th would cross the limit.
    a->clear();
    // The limit counts UTF-8 bytes, not characters. The letters go in one by one, so 16 of them
    // (32 bytes) stay and just the 17th, which would make 34, is refused. Upper-casing U+00E9
    // gives U+00C9, also two bytes.
    for (int i = 0; i < 17; ++i)
        a->insert(QString(QChar(0x00e9)));
    EXPECT_EQ(a->text(), QString(16, QChar(0x00c9)));
}

// The status text is put together from separate sentences, each with its own condition: empty
// boxes, copy mode, conflicts, overrides and the defaults scope. The steps below switch these
// conditions one after another and compare the whole text, so the order of the sentences is
// checked too.
TEST_F(PortNamesDialogTest, StatusSentencesInBothScopesAndModes)
{
    // In preset scope this is just the text of one box; in defaults scope it makes that port count
    // as overridden.
    names.preset[0][2] = QStringLiteral("OVER");
    {
        PortNamesDialog dialog(nullptr, names, false, false, 0);
        EXPECT_EQ(status(dialog),
                  QStringLiteral("Greyed out text shows device default names. Hold down Ctrl and "
                                 "click to copy the names from device defaults."));
        fillAll(dialog);
        EXPECT_EQ(status(dialog), QString());
        // fillAll gave txtMidiOutA, id 16, the name "N16", so this creates one conflict among the
        // MIDI outputs.
        box(dialog, "txtMidiOutB")->setText(QStringLiteral("N16"));
        EXPECT_EQ(status(dialog),
                  QStringLiteral("Names highlighted in red indicate name conflicts."));
        // The key is pressed and not released, so the dialog stays in copy mode while its status
        // is read. The click instruction then comes before the conflict sentence.
        QTest::keyPress(box(dialog, "txtMidiInA"), Qt::Key_Control);
        EXPECT_EQ(dialog.mode(), PortNamesDialog::MODE_COPY);
        EXPECT_EQ(status(dialog),
                  QStringLiteral("Click on text boxes to replace the names with the ones from "
                                 "device defaults. Names highlighted in red indicate name "
                                 "conflicts."));
    }
    {
        PortNamesDialog dialog(nullptr, names, true, false, 0);
        EXPECT_EQ(status(dialog),
                  QStringLiteral("Greyed out text shows factory default names. Hold down Ctrl and "
                                 "click to copy the names from current preset. Boxes highlighted "
                                 "in purple indicate which names are overridden in the current "
                                 "preset. Default name edits are not stored in undo history."));
        // Filling the boxes removes the greyed-out sentence but not the purple one, since an
        // override depends on the preset's name and not on the text in the box.
        fillAll(dialog);
        QTest::keyPress(box(dialog, "txtMidiInA"), Qt::Key_Control);
        EXPECT_EQ(status(dialog),
                  QStringLiteral("Click on text boxes to replace the names with the ones from "
                                 "current preset. Boxes highlighted in purple indicate which names "
                                 "are overridden in the current preset. Default name edits are "
                                 "not stored in undo history."));
    }
    // Without the preset name there is no override left, and with full boxes in normal mode just
    // the undo sentence remains, which belongs to the defaults scope itself.
    names.preset[0][2].clear();
    PortNamesDialog dialog(nullptr, names, true, false, 0);
    fillAll(dialog);
    EXPECT_EQ(status(dialog), QStringLiteral("Default name edits are not stored in undo history."));
}

TEST_F(PortNamesDialogTest, OverriddenColourWinsOverConflictColour)
{
    // Both boxes get the same name, but just port 1 is overridden by the preset, so the two can be
    // told apart by colour.
    names.preset[0][1] = QStringLiteral("KEYS");
    PortNamesDialog dialog(nullptr, names, true, false, 0);
    box(dialog, "txtMidiInA")->setText(QStringLiteral("SAME"));
    box(dialog, "txtMidiInB")->setText(QStringLiteral("SAME"));
    EXPECT_TRUE(dialog.hasDuplicates());
    EXPECT_TRUE(dialog.hasOverridden());
    EXPECT_EQ(baseOf(box(dialog, "txtMidiInA")), PortNamesDialog::conflictColor());
    // Purple replaces red on this box. The conflict can still be seen on the other box and through
    // hasDuplicates, which does not depend on the colours.
    EXPECT_EQ(baseOf(box(dialog, "txtMidiInB")), PortNamesDialog::overriddenColor());

    // The preset scope never marks overrides.
    PortNamesDialog preset(nullptr, names, false, false, 0);
    EXPECT_FALSE(preset.hasOverridden());
    EXPECT_NE(baseOf(box(preset, "txtMidiInB")), PortNamesDialog::overriddenColor());
}

TEST_F(PortNamesDialogTest, CtrlClickCopiesTheOtherScopesName)
{
    // Row 0, port 4 is the first USB input and row 1, port 0 the first MIDI output. The first
    // serves as source in preset scope, the second in defaults scope.
    names.defaults[0][4] = QStringLiteral("DEF USB");
    names.preset[1][0] = QStringLiteral("PRESET OUT");
    {
        PortNamesDialog dialog(nullptr, names, false, false, 0);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        QLineEdit* usb = box(dialog, "txtUsbInA");
        QLineEdit* midi = box(dialog, "txtMidiInC");
        // A plain click copies nothing.
        QTest::mouseClick(usb, Qt::LeftButton);
        EXPECT_EQ(usb->text(), QString());
        // The key press puts the dialog into copy mode; the modifier on the click alone stands for
        // Ctrl still being held.
        QTest::keyPress(usb, Qt::Key_Control);
        QTest::mouseClick(usb, Qt::LeftButton, Qt::ControlModifier);
        EXPECT_EQ(usb->text(), QStringLiteral("DEF USB"));
        QTest::mouseClick(midi, Qt::LeftButton, Qt::ControlModifier);
        // Port 2 has no stored default, so the copy takes the factory name that the placeholder
        // shows. The click also moves the focus.
        EXPECT_EQ(midi->text(), QStringLiteral("FROM C"));
        EXPECT_EQ(dialog.focusWidget(), midi);
    }
    PortNamesDialog dialog(nullptr, names, true, false, 0);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QLineEdit* out = box(dialog, "txtMidiOutA");
    QLineEdit* in = box(dialog, "txtMidiInB");
    QTest::keyPress(out, Qt::Key_Control);
    QTest::mouseClick(out, Qt::LeftButton, Qt::ControlModifier);
    EXPECT_EQ(out->text(), QStringLiteral("PRESET OUT"));
    QTest::mouseClick(in, Qt::LeftButton, Qt::ControlModifier);
    // Copying from the preset has no factory name to fall back on, unlike copying from the
    // defaults above.
    EXPECT_EQ(in->text(), QString()) << "no preset name: the box stays as it was";
}

TEST_F(PortNamesDialogTest, EscapeInCopyModeLeavesCopyModeOnly)
{
    PortNamesDialog dialog(nullptr, names, false, false, 0);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QLineEdit* a = box(dialog, "txtMidiInA");
    // Ctrl is not released here, so it is the Escape key that ends copy mode and not the release
    // of Ctrl.
    QTest::keyPress(a, Qt::Key_Control);
    ASSERT_EQ(dialog.mode(), PortNamesDialog::MODE_COPY);
    // The pointing hand shows that a click will copy; it has to disappear together with the mode.
    EXPECT_EQ(a->cursor().shape(), Qt::PointingHandCursor);
    QTest::keyClick(a, Qt::Key_Escape);
    EXPECT_EQ(dialog.mode(), PortNamesDialog::MODE_NORMAL);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_NE(a->cursor().shape(), Qt::PointingHandCursor);
    // Back in normal mode, Escape has its usual QDialog effect and rejects the dialog.
    QTest::keyClick(a, Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

TEST_F(PortNamesDialogTest, OkAcceptsAndCancelRejects)
{
    PortNamesDialog ok(nullptr, names, false, false, 0);
    ok.show();
    QTest::mouseClick(ok.form().btnOK, Qt::LeftButton);
    EXPECT_EQ(ok.result(), QDialog::Accepted);
    PortNamesDialog cancel(nullptr, names, false, false, 0);
    cancel.show();
    QTest::mouseClick(cancel.form().btnCancel, Qt::LeftButton);
    EXPECT_EQ(cancel.result(), QDialog::Rejected);
}

TEST_F(PortNamesDialogTest, Screenshot)
{
    // Ports 0 and 1 get equal names so that the picture contains red boxes; port 2 stays empty and
    // serves as the unmarked box.
    names.preset[0][0] = QStringLiteral("KEYS");
    names.preset[0][1] = QStringLiteral("KEYS");
    names.defaults[0][4] = QStringLiteral("LAPTOP");
    names.preset[1][2] = QStringLiteral("SYNTH RACK");
    PortNamesDialog dialog(nullptr, names, false, false, 1);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // Lets pending layout and paint events run before the dialog is grabbed.
    QTest::qWait(50);
    const QImage shot = dialog.grab().toImage();
    const QString path = QStringLiteral(TV_SCREENSHOT_DIR "/port_names_dialog.png");
    ASSERT_TRUE(shot.save(path));
    std::printf("screenshot: %s\n", qPrintable(path));

    QLineEdit* red = box(dialog, "txtMidiInA");
    // Four pixels from the right edge at half height lies beyond the short text "KEYS" and inside
    // the frame, so the pixel shows the background colour.
    const QPoint inside = red->mapTo(&dialog, QPoint(red->width() - 4, red->height() / 2));
    // Widget positions are in logical pixels and the image is in device pixels, hence the factor.
    // Comparing rgb() values ignores how each QColor stores its colour.
    EXPECT_EQ(QColor(shot.pixel(inside * shot.devicePixelRatio())).rgb(),
              PortNamesDialog::conflictColor().rgb());
    QLineEdit* plain = box(dialog, "txtMidiInC");
    const QPoint other = plain->mapTo(&dialog, QPoint(plain->width() - 4, plain->height() / 2));
    EXPECT_NE(QColor(shot.pixel(other)).rgb(), PortNamesDialog::conflictColor().rgb());
    const QRect preview(dialog.form().preview->mapTo(&dialog, QPoint()),
                        dialog.form().preview->size());
    // The preview must end to the left of the first input column and keep a usable width, and the
    // status text must start below the last USB row.
    EXPECT_LT(preview.right(), box(dialog, "txtMidiInA")->mapTo(&dialog, QPoint()).x());
    EXPECT_GE(preview.width(), 64);
    EXPECT_GT(dialog.form().lblStatus->mapTo(&dialog, QPoint()).y(),
              box(dialog, "txtUsbInD")->mapTo(&dialog, QPoint()).y());
    // The status text's height is fixed to what the text needs at its width.
    const QLabel* label = dialog.form().lblStatus;
    EXPECT_EQ(label->height(), label->heightForWidth(label->width()));
    EXPECT_EQ(label->maximumHeight(), label->height());
}

} // namespace
