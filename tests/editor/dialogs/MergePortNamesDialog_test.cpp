/*
 * Checks the dialog that merges two sets of port names, through its buttons, edits, preference
 * mask and status text. The tests fill two arrays indexed by location (0 preset, 1 default),
 * direction (0 input, 1 output) and port 0 to 15, and then call open(), which passes both to a new
 * dialog. Rows come in that same index order and count from 0. A choice in a row ends up in its
 * merged edit, and getResults() and getPreferences() read the outcome back. In the mask a port has
 * bit 32 * location + 16 * direction + port.
 */
#include "dialogs/MergePortNamesDialog.h"

#include "dialogs/Ui_MergePortNamesDialog.h"

#include <QGraphicsView>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

using Names = QString[2][2][16];

// googletest builds a new fixture for each test, so both sets start out with null strings, which
// mean that a port has no name of its own.
class MergePortNamesDialogTest : public ::testing::Test
{
protected:
    Names current;
    Names incoming;

    // The value of show is a bit set: 1 lists the preset names, 2 the default names, 3 both. Only
    // the preference for preset names can be chosen here; default names prefer the current side.
    // Without a mask these preferences decide the first selection.
    std::unique_ptr<MergePortNamesDialog> open(
        int show, bool onlyDiffering = true, unsigned long long* mask = nullptr,
        MergePortNamesDialog::Preference presetPref = MergePortNamesDialog::PREFER_INCOMING_IF_NONE,
        bool skipVirtual = false)
    {
        return std::make_unique<MergePortNamesDialog>(
            nullptr, mask, presetPref, MergePortNamesDialog::PREFER_CURRENT, current, incoming,
            show, onlyDiffering, false, skipVirtual);
    }
    // Reads the label in a grid cell. Row 0 of the grid lies above the first port, hence the + 1.
    // A cell without an item gives an empty string, and the cast is valid only for columns that
    // hold labels.
    static QString label(MergePortNamesDialog& dialog, int row, int column)
    {
        auto* item = dialog.form().gridMain->itemAtPosition(row + 1, column);
        return item ? static_cast<QLabel*>(item->widget())->text() : QString();
    }
};

TEST_F(MergePortNamesDialogTest, IdenticalSetsListNothing)
{
    current[0][0][0] = incoming[0][0][0] = QStringLiteral("KEYS");
    current[1][1][3] = incoming[1][1][3] = QStringLiteral("LEAD");
    EXPECT_TRUE(open(3)->isEmpty());
    EXPECT_FALSE(open(3, false)->isEmpty()) << "without only-differing every port is listed";
    // Two locations, two directions and 16 ports make 64 rows.
    EXPECT_EQ(open(3, false)->rowCount(), 64);
}

TEST_F(MergePortNamesDialogTest, EqualNamesWithDifferentFallbacksAreListed)
{
    current[0][0][0] = incoming[0][0][0] = QStringLiteral("KEYS");
    current[1][0][0] = QStringLiteral("DEF ONE");
    incoming[1][0][0] = QStringLiteral("DEF TWO");
    // The preset names are equal, yet the row is listed because the default names beneath them
    // differ. With show at 1 the default row itself stays out.
    auto presetOnly = open(1);
    ASSERT_EQ(presetOnly->rowCount(), 1);
    EXPECT_EQ(label(*presetOnly, 0, 0), QStringLiteral("Preset"));
    EXPECT_EQ(label(*presetOnly, 0, 1), QStringLiteral("FROM MIDI A"));

    auto both = open(3);
    ASSERT_EQ(both->rowCount(), 2);
    EXPECT_EQ(label(*both, 1, 0), QStringLiteral("Default"));
    // The preset row's placeholder follows the merged default name.
    EXPECT_EQ(both->mergedEdit(0)->placeholderText(), QStringLiteral("DEF ONE"));
    // Row 1 is the default name of the same port. Choosing its incoming side changes only the
    // placeholder of row 0, which shows what would apply if the preset name were left empty.
    both->incomingButton(1)->click();
    EXPECT_EQ(both->mergedEdit(0)->placeholderText(), QStringLiteral("DEF TWO"));
}

TEST_F(MergePortNamesDialogTest, EmptyCurrentNameShowsItsFallbackAndPrefersTheIncomingName)
{
    // Port 15 is the last of the virtual ports and so carries the letter H; direction 1 makes the
    // label start with TO.
    incoming[0][1][15] = QStringLiteral("DAW OUT");
    current[1][1][15] = QStringLiteral("HUB OUT");
    auto dialog = open(1);
    ASSERT_EQ(dialog->rowCount(), 1);
    EXPECT_EQ(label(*dialog, 0, 1), QStringLiteral("TO VIRTUAL H"));
    // The current preset name is empty, so the button shows the default name, and the asterisk
    // marks it as inherited.
    EXPECT_EQ(dialog->currentButton(0)->text(), QStringLiteral("* HUB OUT"));
    EXPECT_EQ(dialog->incomingButton(0)->text(), QStringLiteral("DAW OUT"));
    EXPECT_EQ(dialog->mergedEdit(0)->placeholderText(), QStringLiteral("HUB OUT"));
    // The fixture's usual preference takes the incoming name only where the current one is empty,
    // as it is here.
    EXPECT_TRUE(dialog->incomingButton(0)->isChecked());
    EXPECT_FALSE(dialog->currentButton(0)->isChecked());
    EXPECT_EQ(dialog->mergedEdit(0)->text(), QStringLiteral("DAW OUT"));

    auto keep = open(1, true, nullptr, MergePortNamesDialog::PREFER_CURRENT);
    EXPECT_TRUE(keep->currentButton(0)->isChecked());
    // Keeping the current side keeps the absence of a name. The inherited HUB OUT is not copied
    // into the edit, or it would become a name of the preset's own.
    EXPECT_EQ(keep->mergedEdit(0)->text(), QString());
}

TEST_F(MergePortNamesDialogTest, MaskDecidesThePreSelection)
{
    current[0][0][2] = QStringLiteral("OLD C");
    incoming[0][0][2] = QStringLiteral("NEW C");
    current[0][1][4] = QStringLiteral("OLD USB");
    incoming[0][1][4] = QStringLiteral("NEW USB");
    // The mask wins over the preference passed next to it: bit 2 selects the incoming name
    // although PREFER_CURRENT is given. Output port 4 has bit 16 + 4 = 20, which is clear, so that
    // row keeps the current name.
    unsigned long long mask = 1ull << 2; // preset, input port 2
    auto dialog = open(1, true, &mask, MergePortNamesDialog::PREFER_CURRENT);
    ASSERT_EQ(dialog->rowCount(), 2);
    EXPECT_TRUE(dialog->incomingButton(0)->isChecked());
    EXPECT_TRUE(dialog->currentButton(1)->isChecked());
    // Nothing was changed, so the mask must come back exactly as it went in.
    EXPECT_EQ(dialog->getPreferences(), mask);
    QString results[2][2][16];
    dialog->getResults(results);
    EXPECT_EQ(results[0][0][2], QStringLiteral("NEW C"));
    EXPECT_EQ(results[0][1][4], QStringLiteral("OLD USB"));
}

TEST_F(MergePortNamesDialogTest, TypingAThirdNameUnchecksBothAndSetsTheMaskBit)
{
    current[1][1][1] = QStringLiteral("OLD");
    incoming[1][1][1] = QStringLiteral("NEW");
    current[0][0][0] = QStringLiteral("GONE");
    auto dialog = open(3);
    // Preset input A, preset output B (its default differs), default output B.
    ASSERT_EQ(dialog->rowCount(), 3);
    // Row 2 is the default name of output 1, so its bit is 32 + 16 + 1 = 49. A name of the user's
    // own sets that bit just as the incoming name does.
    QLineEdit* defaults = dialog->mergedEdit(2);
    defaults->setText(QStringLiteral("MINE"));
    EXPECT_FALSE(dialog->currentButton(2)->isChecked());
    EXPECT_FALSE(dialog->incomingButton(2)->isChecked());
    EXPECT_EQ(dialog->getPreferences(), 1ull << (32 + 17));
    // The buttons follow the text: typing the incoming name checks its button again without a
    // click.
    defaults->setText(QStringLiteral("NEW"));
    EXPECT_TRUE(dialog->incomingButton(2)->isChecked());
    // Row 0 has no incoming name, so an emptied edit no longer matches the current GONE and sets
    // bit 0 in the mask checked at the end.
    dialog->mergedEdit(0)->clear();

    QString results[2][2][16];
    // This port has no row. getResults() writes listed ports only, so whatever the caller put
    // there must remain.
    results[0][1][9] = QStringLiteral("UNLISTED");
    dialog->getResults(results);
    EXPECT_EQ(results[1][1][1], QStringLiteral("NEW"));
    EXPECT_EQ(results[0][0][0], QString()) << "a cleared edit gives no name";
    EXPECT_EQ(results[0][1][9], QStringLiteral("UNLISTED"));
    EXPECT_EQ(dialog->getPreferences(), (1ull << (32 + 17)) | 1ull);
}

TEST_F(MergePortNamesDialogTest, ConflictsWithinOneLocationDirectionAndKind)
{
    // Inputs 0 and 1 are of one kind and clash. Input 4 is of another kind and output 2 has
    // another direction, so the same name is allowed there.
    incoming[0][0][0] = QStringLiteral("SAME");
    incoming[0][0][1] = QStringLiteral("SAME");
    incoming[0][0][4] = QStringLiteral("SAME");
    incoming[0][1][2] = QStringLiteral("SAME");
    auto dialog = open(1);
    ASSERT_EQ(dialog->rowCount(), 4);
    const bool expected[] = {true, true, false, false};
    for (int row = 0; row < 4; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(dialog->isConflict(row), expected[row]);
        EXPECT_EQ(dialog->mergedEdit(row)->palette().color(QPalette::Base)
                      == MergePortNamesDialog::conflictColor(),
                  expected[row]);
    }
    // Row 1 is renamed but row 0 is checked: a change in one edit has to update the conflict state
    // of the other rows too.
    dialog->mergedEdit(1)->setText(QStringLiteral("OTHER"));
    EXPECT_FALSE(dialog->isConflict(0));
}

TEST_F(MergePortNamesDialogTest, SkipVirtualNeverListsVirtualPorts)
{
    // Gives all 32 default ports a name that the current set lacks, so each of them differs and
    // would be listed.
    for (int p = 0; p < 16; ++p)
        incoming[1][0][p] = incoming[1][1][p] = QStringLiteral("N%1").arg(p);
    auto dialog = open(2, true, nullptr, MergePortNamesDialog::PREFER_CURRENT, true);
    // Eight virtual ports in each direction drop out, which leaves 32 - 16 = 16 rows.
    EXPECT_EQ(dialog->rowCount(), 16);
    EXPECT_EQ(open(2)->rowCount(), 32);
}

TEST_F(MergePortNamesDialogTest, CtrlClickCopiesTheEffectiveName)
{
    // The current side has a preset name, the incoming side only the default. The defaults are
    // equal on both sides, so the preset name alone gets the port listed.
    current[0][0][3] = QStringLiteral("MINE");
    current[1][0][3] = QStringLiteral("HUB D");
    incoming[1][0][3] = QStringLiteral("HUB D");
    auto dialog = open(1);
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    ASSERT_EQ(dialog->rowCount(), 1);
    // A plain click takes the side's own name, which is empty here, and not the inherited name the
    // button shows.
    QTest::mouseClick(dialog->incomingButton(0), Qt::LeftButton);
    EXPECT_EQ(dialog->mergedEdit(0)->text(), QString());
    QTest::mouseClick(dialog->currentButton(0), Qt::LeftButton);
    EXPECT_EQ(dialog->mergedEdit(0)->text(), QStringLiteral("MINE"));
    // With Ctrl held the inherited name becomes a real one. The edit gets HUB D without the
    // asterisk that marks it on the button.
    QTest::mouseClick(dialog->incomingButton(0), Qt::LeftButton, Qt::ControlModifier);
    EXPECT_EQ(dialog->mergedEdit(0)->text(), QStringLiteral("HUB D"));
    QTest::mouseClick(dialog->incomingButton(0), Qt::LeftButton);
    EXPECT_EQ(dialog->mergedEdit(0)->text(), QString()) << "a click on a checked button re-applies";
}

TEST_F(MergePortNamesDialogTest, ArrowKeysMoveBetweenRowsAndColumns)
{
    incoming[0][0][0] = QStringLiteral("AB");
    incoming[0][0][1] = QStringLiteral("CD");
    auto dialog = open(1);
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    ASSERT_EQ(dialog->rowCount(), 2);
    QLineEdit* first = dialog->mergedEdit(0);
    // focusWidget() asks the dialog for its own focus child, so the checks do not depend on the
    // window being the active one.
    EXPECT_EQ(dialog->focusWidget(), first);
    // The edit holds AB. From position 1 the first Right moves the cursor to the end, and only the
    // second one leaves the field, for the first column of the next row.
    first->setCursorPosition(1);
    QTest::keyClick(first, Qt::Key_Right);
    EXPECT_EQ(dialog->focusWidget(), first) << "the text cursor moves first";
    QTest::keyClick(first, Qt::Key_Right);
    EXPECT_EQ(dialog->focusWidget(), dialog->currentButton(1));
    QTest::keyClick(dialog->currentButton(1), Qt::Key_Up);
    EXPECT_EQ(dialog->focusWidget(), dialog->currentButton(0));
    QTest::keyClick(dialog->currentButton(0), Qt::Key_Right);
    EXPECT_EQ(dialog->focusWidget(), dialog->incomingButton(0));
    QTest::keyClick(dialog->incomingButton(0), Qt::Key_Down);
    EXPECT_EQ(dialog->focusWidget(), dialog->incomingButton(1));
    QTest::keyClick(dialog->incomingButton(1), Qt::Key_Right);
    EXPECT_EQ(dialog->focusWidget(), dialog->mergedEdit(1));
    // At position 0 the cursor cannot go further left, so a single key press already leaves the
    // edit.
    dialog->mergedEdit(1)->setCursorPosition(0);
    QTest::keyClick(dialog->mergedEdit(1), Qt::Key_Left);
    EXPECT_EQ(dialog->focusWidget(), dialog->incomingButton(1));
}

TEST_F(MergePortNamesDialogTest, StatusTextAndNormalisedNames)
{
    // Names are normalised before they are shown: the tab becomes a space and the letters become
    // capitals, giving OLD KEYS.
    current[1][0][0] = QStringLiteral("old\tkeys");
    incoming[1][0][0] = QStringLiteral("new keys");
    incoming[1][0][1] = QStringLiteral("pads");
    incoming[1][0][2] = QStringLiteral("PADS");
    auto dialog = open(2, true, nullptr, MergePortNamesDialog::PREFER_CURRENT);
    ASSERT_EQ(dialog->rowCount(), 3);
    EXPECT_EQ(dialog->currentButton(0)->text(), QStringLiteral("OLD KEYS"));
    EXPECT_EQ(dialog->incomingButton(1)->text(), QStringLiteral("PADS"));
    // With all rows on the current side no default name changes and no names clash, so neither of
    // the two extra sentences appears.
    EXPECT_EQ(dialog->form().lblStatus->text(),
              QStringLiteral("Enter the desired names into the text edit boxes. Only differing "
                             "port names are listed. Buttons with * mark indicate that the name "
                             "doesn't override the device or factory default, and that they show "
                             "the effective name. Click with the mouse and Ctrl held down to copy "
                             "the text into the merged box."));
    // The incoming names pads and PADS are the same once normalised, so choosing both creates the
    // conflict. As both are default names, the sentence about the undo history is added too.
    dialog->incomingButton(1)->click();
    dialog->incomingButton(2)->click();
    EXPECT_EQ(dialog->form().lblStatus->text(),
              QStringLiteral("Enter the desired names into the text edit boxes. Only differing "
                             "port names are listed. Buttons with * mark indicate that the name "
                             "doesn't override the device or factory default, and that they show "
                             "the effective name. Click with the mouse and Ctrl held down to copy "
                             "the text into the merged box. Names highlighted in red indicate "
                             "name conflicts. Changes to device default port names are not stored "
                             "in the undo history."));
}

TEST_F(MergePortNamesDialogTest, Screenshot)
{
    current[0][0][0] = QStringLiteral("KEYS");
    incoming[0][0][0] = QStringLiteral("PIANO");
    incoming[0][0][1] = QStringLiteral("PIANO");
    current[0][1][5] = QStringLiteral("LAPTOP");
    incoming[1][1][2] = QStringLiteral("SYNTH");
    unsigned long long mask = 3ull; // the incoming names of inputs A and B: a conflict
    auto dialog = open(3, true, &mask);
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    // Gives the event loop a little more time after the window is exposed, so painting can finish
    // before the grab.
    QTest::qWait(50);
    const QImage shot = dialog->grab().toImage();
    const QString path = QStringLiteral(TV_SCREENSHOT_DIR "/merge_port_names_dialog.png");
    ASSERT_TRUE(shot.save(path));
    std::printf("screenshot: %s\n", qPrintable(path));

    // Preset inputs A and B, outputs C (its default differs) and F; default output C.
    ASSERT_EQ(dialog->rowCount(), 5);
    // Bits 0 and 1 of the mask select PIANO for both inputs, which puts rows 0 and 1 in conflict.
    ASSERT_TRUE(dialog->isConflict(0));
    QLineEdit* red = dialog->mergedEdit(1);
    // The point lies 4 pixels from the right edge at half height, where these short names do not
    // reach, so it samples the background. It is mapped to the dialog because the image covers the
    // whole dialog.
    const QPoint inside = red->mapTo(dialog.get(), QPoint(red->width() - 4, red->height() / 2));
    EXPECT_EQ(QColor(shot.pixel(inside)).rgb(), MergePortNamesDialog::conflictColor().rgb());
    QLineEdit* plain = dialog->mergedEdit(2);
    const QPoint other =
        plain->mapTo(dialog.get(), QPoint(plain->width() - 4, plain->height() / 2));
    EXPECT_NE(QColor(shot.pixel(other)).rgb(), MergePortNamesDialog::conflictColor().rgb());
    // Rows must follow one another downwards on screen in the order of their numbers, or keyboard
    // movement and layout would disagree.
    for (int row = 1; row < 5; ++row)
        EXPECT_GT(dialog->mergedEdit(row)->y(), dialog->mergedEdit(row - 1)->y());
    EXPECT_LT(dialog->form().preview->mapTo(dialog.get(), QPoint()).x(),
              dialog->currentButton(0)->mapTo(dialog.get(), QPoint()).x());
    // The status text's height is fixed to what the text needs at its width.
    const QLabel* label = dialog->form().lblStatus;
    EXPECT_EQ(label->height(), label->heightForWidth(label->width()));
    EXPECT_EQ(label->maximumHeight(), label->height());
}

} // namespace
