// The account menu in UI test mode: its items per state, literal names,
// the toolbar button and tooltip, the rename dialog's rules, the
// installation name, and a screenshot of the signed-in menu.
#include "account/FileSecrets.h"
#include "account_ui/AccountNames.h"
#include "foundation/ProgressDialogs.h"
#include "account_ui_fixture.h"

#include <QDialogButtonBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace accounttest;

namespace {

const QJsonObject SignedIn{{"signedIn", true},
                           {"name", "Ada"},
                           {"installationName", "Studio"},
                           {"generation", "1"},
                           {"revision", "1"}};
// An explicit false is a known signed-out state. The tests use an empty object for a status that
// could not be read, which the toolbar button treats differently.
const QJsonObject SignedOut{{"signedIn", false}};

// The builds' configuration (no service addresses) on a temporary state folder.
class AccountUiTest : public ::testing::Test
{
protected:
    // The members, the menu included, are built before this body runs, so the menu exists before
    // the environment is set. Test mode keeps it from starting an operation in between.
    AccountUiTest()
    {
        const QString root = folder.path();
        AccountUi::setEnvironmentForTesting(
            {[root] {
                 tvaccount::Config config = tvaccount::Config::current();
                 config.stateDir = root + "/account";
                 return config;
             },
             [root] { return std::make_unique<tvaccount::FileSecrets>(root + "/keychain"); }});
    }
    ~AccountUiTest() override { AccountUi::setEnvironmentForTesting({}); }

    QTemporaryDir folder;
    // The order of these members matters: the property must be set and the window must exist
    // before ui is built, and model refers into ui. Destruction runs the other way round.
    UiTestMode testMode;
    AccountWindow w;
    std::unique_ptr<ScriptedAccountUi> ui = w.makeUi();
    tvaccount::StateModel& model = *ui->stateModel();
};

} // namespace

TEST_F(AccountUiTest, PlacesItsMenuButtonAndLabel)
{
    EXPECT_EQ(ui->objectName(), "tolvaneAccountUi");
    QList<QAction*> bar = w.window.menuBar()->actions();
    // The window brings File and Help; the third entry is the account menu, which must stand
    // between them.
    ASSERT_EQ(bar.size(), 3);
    EXPECT_EQ(bar[1]->menu(), ui->accountMenu());
    EXPECT_EQ(bar[1]->text(), "&Account");
    EXPECT_EQ(ui->accountMenu()->objectName(), "menuAccount");

    const QList<QAction*> tools = w.toolBar->actions();
    const int button = tools.indexOf(ui->signInButtonAction());
    EXPECT_EQ(tools.indexOf(w.aiTools), button + 1);
    EXPECT_EQ(ui->signInButtonAction()->objectName(), "actionAccountSignIn");
    EXPECT_EQ(ui->signInButton()->objectName(), "accountSignInButton");
    EXPECT_EQ(ui->signInButton()->toolButtonStyle(), Qt::ToolButtonTextOnly);
    // Before a status has been published the button is hidden, even though the label already reads
    // "Signed out".
    EXPECT_FALSE(ui->signInButtonAction()->isVisible());

    QLabel* label = ui->statusLabel();
    EXPECT_EQ(label->objectName(), "tolvaneAccountStatus");
    EXPECT_EQ(label->accessibleName(), "Zubrik Account status");
    EXPECT_EQ(label->text(), "Signed out");
    EXPECT_EQ(w.window.statusBar()->findChildren<QLabel*>().value(0), label);

    QStringList data;
    // An entry with a submenu is represented by the data of its first inner item. The two empty
    // strings in the expected list are the "Signed in as" line and the separator, which carry no
    // data.
    for (QAction* action : ui->accountMenu()->actions())
        data << (action->menu() ? action->menu()->actions().value(0)->data().toString()
                                : action->data().toString());
    EXPECT_EQ(data, (QStringList{"", "rename", "manage", "", "logout", "login"}));
    EXPECT_TRUE(ui->operations().isEmpty()) << "test mode starts nothing";
}

TEST_F(AccountUiTest, MenuItemsPerState)
{
    const struct
    {
        const char* name;
        QJsonObject status;
        QStringList items;
        QString label;
    } rows[] = {
        {"signed in",
         SignedIn,
         {"Signed in as: Ada", "This computer: Studio", "&Manage Account", "-", "&Sign Out"},
         "Signed in"},
        {"signed out", SignedOut, {"&Sign In"}, "Signed out"},
        {"unknown (status failed)", {}, {"&Sign In"}, "Signed out"},
        {"names with ampersands",
         {{"signedIn", true}, {"name", "Tom & Jerry"}, {"installationName", "R&D"}},
         {"Signed in as: Tom && Jerry", "This computer: R&&D", "&Manage Account", "-", "&Sign Out"},
         "Signed in"},
    };
    // The row with the ampersands has to stay last, because the check after the loop reads the
    // name that it published.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        model.publish(row.status, QString());
        EXPECT_EQ(visibleItems(ui->accountMenu()), row.items);
        EXPECT_EQ(ui->statusLabel()->text(), row.label);
        // In the unknown row the key is missing, and toBool() then gives false, so the menu must
        // not count as signed in.
        EXPECT_EQ(ui->isSignedIn(), row.status.value("signedIn").toBool());
    }
    // The doubled ampersand shows as one, not as a mnemonic.
    EXPECT_EQ(ui->accountMenu()->actions().value(0)->iconText(), "Signed in as: Tom & Jerry");
}

// The steps share one model and build on each other, so they also check that the button comes back
// after a sign-in and that an old error leaves the tooltip. With an empty error the tooltip falls
// back to "Zubrik Account".
TEST_F(AccountUiTest, ButtonShowsOnlyAfterASignedOutStatusAndCarriesTheError)
{
    const struct
    {
        const char* name;
        QJsonObject status;
        QString error;
        bool visible;
        QString tooltip;
    } steps[] = {
        {"signed out", SignedOut, "", true, "Zubrik Account"},
        {"signed in", SignedIn, "", false, "Zubrik Account"},
        {"signed out again", SignedOut, "", true, "Zubrik Account"},
        {"status failed",
         {},
         "The account could not be read.",
         false,
         "The account could not be read."},
        {"signed out with an error", SignedOut, "Offline.", true, "Offline."},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        model.publish(step.status, step.error);
        EXPECT_EQ(ui->signInButtonAction()->isVisible(), step.visible);
        EXPECT_EQ(ui->signInButton()->toolTip(), step.tooltip);
        EXPECT_EQ(ui->signInButton()->text(), "Sign In");
    }
}

TEST_F(AccountUiTest, RenameDialogKeepsSaveForAcceptableNames)
{
    // 65 characters of 2 bytes make 130 bytes. The limit is 120 bytes, so 60 characters remain; a
    // limit counted in characters would let all 65 through.
    const QString bytes130 = QString(65, QChar(0x00e9)); // 2 bytes each
    const struct
    {
        const char* name;
        QString typed;
        // What the field holds after the dialog has reacted: only names that are too long are
        // altered, while unacceptable ones stay as typed and just disable Save.
        QString shown;
        // Blanks are ignored in the comparison, so " Studio " still counts as the current name.
        // The trailing line feed is refused although trimming would remove it, so control
        // characters are judged on the text as typed.
        bool save;
    } rows[] = {
        {"a new name", "Lab PC", "Lab PC", true},
        {"the current name", "Studio", "Studio", false},
        {"the current name padded", " Studio ", " Studio ", false},
        {"only spaces", "   ", "   ", false},
        {"empty", "", "", false},
        {"a tab inside", "Lab\tPC", "Lab\tPC", false},
        {"a line feed at the end", "Lab PC\n", "Lab PC\n", false},
        {"130 bytes cut to 120", bytes130, QString(60, QChar(0x00e9)), true},
        {"121 ASCII bytes cut to 120", QString(121, 'a'), QString(120, 'a'), true},
    };
    QInputDialog dialog(&w.window);
    AccountUi::setUpRenameDialog(dialog, QStringLiteral("Studio"));
    EXPECT_EQ(dialog.windowTitle(), "Rename...");
    EXPECT_EQ(dialog.labelText(), "Computer name");
    EXPECT_EQ(dialog.textValue(), "Studio");
    EXPECT_GE(dialog.width(), 440);
    QPushButton* save = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    EXPECT_EQ(save->text(), "Save");
    EXPECT_FALSE(save->isEnabled()) << "the current name at opening";
    // The selection is checked on a dialog that is really open, so it has to be shown and its
    // events processed first.
    dialog.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(dialog.findChild<QLineEdit*>()->selectedText(), "Studio");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        dialog.findChild<QLineEdit*>()->setText(row.typed);
        EXPECT_EQ(dialog.textValue(), row.shown);
        EXPECT_EQ(save->isEnabled(), row.save);
    }
}

TEST_F(AccountUiTest, RenameSendsTheTrimmedNameAndNothingStartsWhileOpen)
{
    model.publish(SignedIn, QString());
    // Starts as true so that the check below also fails if the dialog callback never runs.
    bool runningWhileOpen = true;
    ui->renameAnswer = [&](QInputDialog& dialog) {
        // Tries both ways of starting a poll while the dialog is open. Neither may run now or be
        // owed for later: after the accepted rename the list holds "rename" alone.
        ui->start("poll");
        ui->pollTick();
        runningWhileOpen = ui->operationRunning();
        dialog.setTextValue("  Lab PC  ");
        // The text was changed but the dialog is rejected, so the new name must be ignored.
        return int(QDialog::Rejected);
    };
    QAction* rename = itemWithData(ui->accountMenu(), "rename");
    ui->activateAction(rename);
    EXPECT_FALSE(runningWhileOpen);
    EXPECT_TRUE(ui->operations().isEmpty()) << "a cancelled dialog does nothing";

    // Accepted: the rename starts; with no account stored it fails, and the
    // library's message shows in a "Zubrik Account" box.
    ui->renameAnswer = [](QInputDialog& dialog) {
        dialog.setTextValue("  Lab PC  ");
        return int(QDialog::Accepted);
    };
    ui->activateAction(rename);
    // Checked right after the action: the start is recorded at once, while the failure arrives
    // later through the event loop.
    EXPECT_EQ(ui->operations(), QStringList{"rename"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ui->operationRunning(); }, 20000));
    ASSERT_EQ(ui->boxes.size(), 1u);
    EXPECT_EQ(ui->boxes[0].title, "Zubrik Account");
    EXPECT_EQ(ui->boxes[0].format, Qt::PlainText);
    EXPECT_FALSE(ui->boxes[0].text.isEmpty());
}

TEST_F(AccountUiTest, SignInWithoutAServiceSaysSoAndStartsNothing)
{
    const tvaccount::Config config = AccountUi::accountConfig();
    // A precondition: with a service address configured, the actions below would begin a real
    // sign-in instead of showing the box.
    ASSERT_TRUE(config.authBaseUrl.isEmpty()) << "this test expects the builds' default";
    model.publish(SignedOut, QString());
    for (const char* data : {"login", "manage"}) {
        SCOPED_TRACE(data);
        ui->boxes.clear();
        ui->activateAction(itemWithData(ui->accountMenu(), data));
        ASSERT_EQ(ui->boxes.size(), 1u);
        EXPECT_EQ(ui->boxes[0].title, "Zubrik Account");
        EXPECT_EQ(ui->boxes[0].text,
                  "No Zubrik Account service is configured in this build of Tolvane Editor.");
    }
    ui->signInButton()->click();
    // The loop leaves the box of its last round, from "manage", and the click on the toolbar
    // button adds the second.
    EXPECT_EQ(ui->boxes.size(), 2u);
    EXPECT_TRUE(ui->operations().isEmpty());
    EXPECT_EQ(ui->progressDialog(), nullptr);
}

TEST_F(AccountUiTest, SignInPendingElsewhereAndDeclinedSignOutStartNothing)
{
    // Signed out, but with a sign-in pending that this menu did not start itself.
    model.publish({{"signedIn", false}, {"signInPending", true}, {"signingIn", true}}, QString());
    ui->menu();
    ASSERT_EQ(ui->boxes.size(), 1u);
    EXPECT_EQ(ui->boxes[0].title, "Sign In");
    EXPECT_EQ(ui->boxes[0].text, "Sign-in is already in progress in another Tolvane Editor "
                                 "window. Return to that window to continue or cancel.");

    model.publish(SignedIn, QString());
    // Declines the question, so the sign-out must stop there and the list of operations stay
    // empty.
    ui->boxAnswer = QMessageBox::No;
    ui->activateAction(itemWithData(ui->accountMenu(), "logout"));
    // The boxes add up over the test: the first is the sign-in notice above, the second the
    // sign-out question.
    ASSERT_EQ(ui->boxes.size(), 2u);
    EXPECT_EQ(ui->boxes[1].title, "Sign Out");
    EXPECT_EQ(ui->boxes[1].text, "Are you sure you want to sign out?");
    EXPECT_EQ(ui->boxes[1].buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_TRUE(ui->operations().isEmpty());
}

// The suffix " · Linux" takes 9 bytes, as the middle dot counts as two, which leaves 111 of the
// 120 bytes for the host. Control characters are removed, not replaced, and a host with nothing
// left gives "Linux computer". The expected names hold for a Linux build.
TEST(AccountNamesTest, InstallationNameFromTheHostName)
{
    // 199 characters but 200 bytes in UTF-8, so a cut counted in characters and one counted in
    // bytes give different names.
    const QString host200 = QString(99, 'h') + QString(1, QChar(0x00e9)) + QString(99, 'h');
    const struct
    {
        const char* name;
        QString host;
        QString expected;
    } rows[] = {
        {"plain", "studio", "studio · Linux"},
        {"trimmed", "  studio  ", "studio · Linux"},
        {"a tab inside", "stu\tdio", "studio · Linux"},
        {"empty", "", "Linux computer"},
        {"only control characters", "\t\x01\x7f", "Linux computer"},
        {"200 bytes cut to 111", QString(200, 'h'), QString(111, 'h') + " · Linux"},
        // 99 + 2 + 10 bytes: the two-byte "é" counts as two.
        {"a two-byte character inside", host200, host200.left(110) + " · Linux"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QString name = accountui::installationNameForHost(row.host);
        EXPECT_EQ(name, row.expected);
        EXPECT_LE(name.toUtf8().size(), 120);
    }
    // 110 plus 2 bytes make 112, one more than fits. A cut at 111 would fall inside the last
    // character, so that character goes entirely and 110 bytes remain.
    const QString split = QString(110, 'h') + QString(1, QChar(0x00e9));
    EXPECT_EQ(accountui::installationNameForHost(split), QString(110, 'h') + " · Linux")
        << "a character split by the cut is left out";
}

TEST_F(AccountUiTest, PreviewScenesFreezeAndShowTheirLook)
{
    QWidget* signingIn = ui->previewScene("account-signing-in");
    auto* progress = dynamic_cast<SizedProgressDialog*>(signingIn);
    // The cast gives a null pointer if the scene returned another kind of widget, so the test
    // stops before using it.
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(progress->labelText(), "Waiting for browser sign-in…");
    EXPECT_EQ(progress->windowTitle(), "Zubrik Account");
    EXPECT_TRUE(progress->isVisible());
    EXPECT_TRUE(ui->signInButtonAction()->isVisible());
    // Closed before the next scene, so that the scenes do not lie on top of each other.
    progress->close();

    auto* box = qobject_cast<QMessageBox*>(ui->previewScene("account-keyring-unavailable"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), "Account status");
    EXPECT_EQ(box->standardButtons(), QMessageBox::Retry | QMessageBox::Cancel);
    // An unavailable keyring leaves the state unknown; it must not pass for signed out.
    EXPECT_FALSE(model.signedOut());
    box->close();

    // This scene has no dialog of its own, so the main window itself is returned.
    EXPECT_EQ(ui->previewScene("account-signed-out"), &w.window);
    // Without a preview this call would start a poll; after one it must be ignored, so that
    // nothing changes the picture being shown.
    ui->start("poll");
    EXPECT_TRUE(ui->operations().isEmpty()) << "a preview freezes the operations";
}

TEST_F(AccountUiTest, ScreenshotOfTheSignedInMenu)
{
    w.window.show();
    // Positions on the screen and the grabbed picture mean something only once the window is
    // really shown, so both the window and the menu are waited for.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w.window));
    QWidget* shown = ui->previewScene("account-signed-in");
    ASSERT_EQ(shown, ui->accountMenu());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shown));
    EXPECT_EQ(visibleItems(ui->accountMenu()),
              (QStringList{"Signed in as: Test User", "This computer: Studio", "&Manage Account",
                           "-", "&Sign Out"}));

    // The menu opens at the bottom-left corner of its entry in the menu bar.
    QMenuBar* bar = w.window.menuBar();
    const QRect entry = bar->actionGeometry(ui->accountMenu()->menuAction());
    EXPECT_EQ(shown->pos(), bar->mapToGlobal(entry.bottomLeft()));

    const QImage shot = shown->grab().toImage();
    // TV_SCREENSHOT_DIR is joined to the file name at compile time, so the build has to define it
    // as a string literal. An unwritable folder fails the test.
    ASSERT_TRUE(shot.save(QStringLiteral(TV_SCREENSHOT_DIR "/account_menu_signed_in.png")));
    const QRect line = ui->accountMenu()->actionGeometry(ui->accountMenu()->actions().value(0));
    // Index 4 is "Sign Out": the indexes count hidden items and the separator too, in the order of
    // the menu's actions.
    const QRect signOut = ui->accountMenu()->actionGeometry(ui->accountMenu()->actions().value(4));
    EXPECT_GT(signOut.top(), line.bottom());
    // Some text is drawn in the first line: not every pixel is the background.
    const QRgb background = shot.pixel(line.right() - 2, line.center().y());
    // Looks through the first line column by column and stops at the first pixel that differs from
    // one near its right edge, taken as background.
    bool drawn = false;
    for (int x = line.left(); x < line.right() && !drawn; ++x)
        for (int y = line.top(); y <= line.bottom() && !drawn; ++y)
            drawn = shot.pixel(x, y) != background;
    EXPECT_TRUE(drawn);
    // Closes the popup, so it does not stay open when the test ends.
    ui->accountMenu()->hide();
}
