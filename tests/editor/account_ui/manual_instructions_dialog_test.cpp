// The manual set-up instructions: rows, their texts and the Copy buttons.
#include "account_ui/ManualInstructionsDialog.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

// Looks a widget up by object name among all descendants, however deep the layout nests it. The
// result is null unless both the name and the type match, so the strings used below have to equal
// the dialog's object names.
template <typename T> T* child(const QDialog& dialog, const char* name)
{
    return dialog.findChild<T*>(QString::fromLatin1(name));
}

TEST(ManualInstructionsDialog, EmptyArgumentListsHideTheirRows)
{
    ManualInstructionsDialog dialog(QStringLiteral("/opt/t/tolvane-mcp"), {},
                                    QStringLiteral("/opt/t/tolvane-dorezo"), {}, nullptr);
    // isVisible() is true only once the window itself is shown, so the dialog must be shown before
    // visibility means anything.
    dialog.show();
    EXPECT_EQ(child<QLineEdit>(dialog, "mcpValueEdit")->text(),
              QStringLiteral("/opt/t/tolvane-mcp"));
    EXPECT_TRUE(child<QLineEdit>(dialog, "mcpValueEdit")->isReadOnly());
    // A hidden row loses its label, field and Copy button together. The loop asks for QWidget
    // because the names mix three widget types.
    for (const char* name : {"mcpArgLabel", "mcpArgEdit", "copyMcpArgButton", "dorezoArgLabel",
                             "dorezoArgEdit", "copyDorezoArgButton"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(child<QWidget>(dialog, name)->isVisible());
    }
    // The command row of the same group stays visible, which shows that the false results above
    // come from the hidden rows and not from an unshown dialog.
    EXPECT_TRUE(child<QWidget>(dialog, "dorezoValueEdit")->isVisible());
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Manual MCP Instructions"));
}

TEST(ManualInstructionsDialog, CopyTakesExactlyTheFieldsText)
{
    // The 200 extra letters make the text far wider than a field in a 400 pixel dialog, so copying
    // only the visible part would be noticed.
    const QString longCommand =
        QStringLiteral("/a/very/long/folder/name/that/does/not/fit/into/the/field/")
        + QString(200, QLatin1Char('x')) + QStringLiteral("/tolvane-mcp");
    // The arguments are joined by one space without quoting: "--a" and "b c" become "--a b c".
    ManualInstructionsDialog dialog(longCommand, {QStringLiteral("--a"), QStringLiteral("b c")},
                                    QStringLiteral("dorezo"), {QStringLiteral("--x")}, nullptr);
    dialog.resize(400, 200);
    dialog.show();
    EXPECT_EQ(child<QLineEdit>(dialog, "mcpArgEdit")->text(), QStringLiteral("--a b c"));
    EXPECT_TRUE(child<QWidget>(dialog, "mcpArgEdit")->isVisible());
    // Position 0 keeps the start of a long path in view; setting the text of a QLineEdit otherwise
    // leaves the cursor at its end.
    EXPECT_EQ(child<QLineEdit>(dialog, "mcpValueEdit")->cursorPosition(), 0);

    // Each click replaces the clipboard, so every expectation has to follow its own click.
    child<QPushButton>(dialog, "copyMcpButton")->click();
    EXPECT_EQ(QApplication::clipboard()->text(), longCommand);
    child<QPushButton>(dialog, "copyMcpArgButton")->click();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("--a b c"));
    child<QPushButton>(dialog, "copyDorezoArgButton")->click();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("--x"));
}

TEST(ManualInstructionsDialog, TheMinimumHeightFollowsTheWidth)
{
    ManualInstructionsDialog dialog(QStringLiteral("m"), {}, QStringLiteral("d"), {}, nullptr);
    dialog.show();
    dialog.resize(900, dialog.height());
    // Lets the pending resize and layout events run before the minimum height is read.
    QApplication::processEvents();
    const int wide = dialog.minimumHeight();
    dialog.resize(160, dialog.height());
    QApplication::processEvents();
    EXPECT_GT(dialog.minimumHeight(), wide); // the help text wraps onto more lines
    dialog.resize(900, dialog.height());
    QApplication::processEvents();
    // Widening again must bring the old minimum back, so the height may not merely grow.
    EXPECT_EQ(dialog.minimumHeight(), wide);

    // A second show does not fit the height again.
    dialog.resize(900, wide + 150);
    // The dialog is 150 pixels taller than it needs to be, so fitting it again on the second show
    // would change the height.
    dialog.hide();
    dialog.show();
    EXPECT_EQ(dialog.height(), wide + 150);
}

} // namespace

namespace {

TEST(ManualInstructionsDialog, Screenshot)
{
    ManualInstructionsDialog dialog(QStringLiteral("/opt/tolvane/bin/tolvane-mcp"),
                                    {QStringLiteral("--stdio")},
                                    QStringLiteral("/opt/tolvane/bin/tolvane-dorezo"), {}, nullptr);
    dialog.show();
    QApplication::processEvents();
    const QImage shot = dialog.grab().toImage();
    ASSERT_TRUE(shot.save(QStringLiteral(TV_SCREENSHOT_DIR "/manual_instructions_dialog.png")));
    // Four fields' worth of rows less the hidden one: the Copy buttons line up on the right.
    auto* copy = child<QPushButton>(dialog, "copyMcpButton");
    auto* copyArgs = child<QPushButton>(dialog, "copyMcpArgButton");
    // mapTo() turns each button's corner into dialog coordinates, which makes the positions
    // comparable whatever the parent widgets are.
    EXPECT_EQ(copy->mapTo(&dialog, QPoint()).x(), copyArgs->mapTo(&dialog, QPoint()).x());
    EXPECT_GT(copy->mapTo(&dialog, QPoint()).x(), dialog.width() * 3 / 4);
    EXPECT_FALSE(child<QWidget>(dialog, "dorezoArgEdit")->isVisible());
}

} // namespace
