/*
 * Lets tests drive the account menu without a person at the screen. AccountWindow supplies the
 * window parts the menu attaches to and builds a ScriptedAccountUi on them. That class overrides
 * the hooks through which AccountUi would show a dialog or report a start: it records the call and
 * returns the answer the test has set. UiTestMode has to be in force before the menu is built if
 * the menu is to stay quiet.
 */
#pragma once
// A main window with a toolbar, an AI-tools action and a Help menu, and an
// AccountUi whose dialogs are answered by the test and whose operation
// starts are recorded.
#include "account_ui/AccountUi.h"
#include "account_ui/StateModel.h"

#include <QAction>
#include <QApplication>
#include <QInputDialog>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>

#include <functional>
#include <memory>
#include <vector>

namespace accounttest {

// Holds copies of the values, so a test can check a box after the QMessageBox itself is gone.
struct ShownBox
{
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    Qt::TextFormat format = Qt::AutoText;
    QMessageBox::StandardButtons buttons;
};

struct Started
{
    QString operation;
    bool forced = false;
};

class ScriptedAccountUi : public AccountUi
{
public:
    using AccountUi::AccountUi;

    std::vector<ShownBox> boxes;
    std::vector<Started> started;
    // Used for each box until the test changes it, so set it before the action that asks.
    QMessageBox::StandardButton boxAnswer = QMessageBox::Ok;
    // Runs in place of the rename dialog's exec(); returns its result.
    std::function<int(QInputDialog&)> renameAnswer = [](QInputDialog&) {
        return int(QDialog::Rejected);
    };

    QStringList operations() const
    {
        QStringList names;
        for (const Started& s : started)
            names << s.operation;
        return names;
    }

protected:
    // The box is never executed, so no modal loop blocks the test.
    int runMessageBox(QMessageBox& box) override
    {
        boxes.push_back(
            {box.windowTitle(), box.text(), box.icon(), box.textFormat(), box.standardButtons()});
        return boxAnswer;
    }
    int runRenameDialog(QInputDialog& dialog) override { return renameAnswer(dialog); }
    void operationStarted(const QString& operation, bool forced) override
    {
        started.push_back({operation, forced});
    }
};

// The property AccountUi reads to start nothing by itself.
class UiTestMode
{
public:
    explicit UiTestMode(bool on = true) { qApp->setProperty("editorUiTestMode", on); }
    // An invalid QVariant removes the property and does not bring back an earlier value, so the
    // end of an inner guard also ends the effect of an outer one.
    ~UiTestMode() { qApp->setProperty("editorUiTestMode", QVariant()); }
};

class AccountWindow
{
public:
    AccountWindow()
    {
        window.resize(900, 500);
        toolBar = window.addToolBar(QStringLiteral("Main"));
        toolBar->addAction(QStringLiteral("Connect"));
        aiTools = toolBar->addAction(QStringLiteral("AI Tools"));
        window.menuBar()->addMenu(QStringLiteral("&File"));
        auto* help = window.menuBar()->addMenu(QStringLiteral("&Help"));
        help->setObjectName(QStringLiteral("menu_Help"));
        window.statusBar()->addPermanentWidget(new QWidget);
    }
    std::unique_ptr<ScriptedAccountUi> makeUi()
    {
        return std::make_unique<ScriptedAccountUi>(&window, toolBar, aiTools);
    }

    // The toolbar and its actions belong to this window, and menus made on it must be destroyed
    // before it.
    QMainWindow window;
    QToolBar* toolBar = nullptr;
    QAction* aiTools = nullptr;
};

// The visible items of the account menu, separators as "-".
inline QStringList visibleItems(QMenu* menu)
{
    QStringList items;
    for (QAction* action : menu->actions())
        if (action->isVisible())
            items << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return items;
}

// Searches depth first and returns the first match, or nullptr. An item without data reads as an
// empty string, so searching for "" finds the first such item.
inline QAction* itemWithData(QMenu* menu, const QString& data)
{
    for (QAction* action : menu->actions()) {
        if (action->data().toString() == data)
            return action;
        if (action->menu())
            if (QAction* inner = itemWithData(action->menu(), data))
                return inner;
    }
    return nullptr;
}

} // namespace accounttest
