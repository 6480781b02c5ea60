// The account menu in the main window: its place in the menu bar, the
// toolbar and the status bar, and the help pane following it.
#include "AppTestSupport.h"

#include "account_ui/AccountUi.h"
#include "foundation/HelpBrowser.h"

#include <QLabel>
#include <QMenuBar>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

TEST(AccountMenuInWindow, SitsBeforeHelpAndAIToolsAndShowsTheAccountPage)
{
    EditorUnderTest editor;
    // Widgets and actions are looked up by object name, so renaming one in the window makes the
    // lookup return null and stops the test here.
    auto* account = editor.window->findChild<AccountUi*>(QStringLiteral("tolvaneAccountUi"));
    ASSERT_NE(account, nullptr);

    const QList<QAction*> bar = editor.window->menuBar()->actions();
    auto* help = editor.window->findChild<QMenu*>(QStringLiteral("menu_Help"));
    ASSERT_NE(help, nullptr);
    // Adding 1 demands direct neighbours: a menu or separator placed between the two would fail
    // the check.
    EXPECT_EQ(bar.indexOf(account->accountMenu()->menuAction()) + 1,
              bar.indexOf(help->menuAction()));

    auto* aiTools = editor.window->findChild<QAction*>(QStringLiteral("actionAITools"));
    ASSERT_NE(aiTools, nullptr);
    // The cast succeeds only when the button's direct parent is the toolbar, not some container
    // inside it.
    QToolBar* toolBar = qobject_cast<QToolBar*>(account->signInButton()->parentWidget());
    ASSERT_NE(toolBar, nullptr);
    const QList<QAction*> tools = toolBar->actions();
    EXPECT_EQ(tools.indexOf(account->signInButtonAction()) + 1, tools.indexOf(aiTools));

    // First in the status bar, left of the hub's label.
    editor.window->show();
    // Positions are set when the layout runs, so the window must be shown and its events handled
    // before the x values are compared.
    QCoreApplication::processEvents();
    auto* device = editor.window->findChild<QLabel*>(QStringLiteral("deviceStatusLabel"));
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(account->statusLabel()->parentWidget(), editor.window->statusBar());
    EXPECT_LT(account->statusLabel()->x(), device->x());
    EXPECT_EQ(account->statusLabel()->text(), QStringLiteral("Signed out"));

    auto* helpPane = editor.window->findChild<HelpBrowser*>();
    ASSERT_NE(helpPane, nullptr);
    // Emitting the signal stands in for the user's request; the pane's source is read straight
    // after, with no event processing in between.
    emit account->contextHelpRequested();
    EXPECT_TRUE(helpPane->source().path().endsWith(QStringLiteral("/account.html")))
        << helpPane->source().toString().toStdString();
}
