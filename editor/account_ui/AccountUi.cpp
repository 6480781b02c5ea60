// The account menu, its button and label, and the user's choices in them.
// The operations themselves are in AccountUiRunner.cpp.
#include "account_ui/AccountUi.h"

#include "account/Client.h"
#include "account/Request.h"
#include "account_ui/AccountNames.h"
#include "account_ui/StateModel.h"
#include "foundation/ProgressDialogs.h"

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QSysInfo>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>

// Builds the widgets first, then the state model, then the connections that redraw the widgets
// from it. The window becomes the parent of this object, the label and the menu. `toolBar` may be
// null: the button then belongs to the window and signInButtonAction() stays null.
AccountUi::AccountUi(QWidget* window, QToolBar* toolBar, QAction* before)
    : QObject(window), m_window(window)
{
    setObjectName(QStringLiteral("tolvaneAccountUi"));

    m_signInButton = new QToolButton(toolBar ? static_cast<QWidget*>(toolBar) : window);
    m_signInButton->setText(tr("Sign In"));
    m_signInButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_signInButton->setObjectName(QStringLiteral("accountSignInButton"));
    m_statusLabel = new QLabel(window);
    m_statusLabel->setObjectName(QStringLiteral("tolvaneAccountStatus"));
    m_statusLabel->setAccessibleName(tr("Zubrik Account status"));
    m_statusLabel->setTextFormat(Qt::PlainText);
    m_statusLabel->setMargin(2);
    m_accountMenu = new QMenu(tr("&Account"), window);
    m_accountMenu->setObjectName(QStringLiteral("menuAccount"));
    if (toolBar) {
        // A widget in a toolbar is shown and hidden through the action that insertWidget()
        // returns, so that action is kept. It starts hidden and appears once the model reports the
        // signed-out state.
        m_signInButtonAction = toolBar->insertWidget(before, m_signInButton);
        m_signInButtonAction->setObjectName(QStringLiteral("actionAccountSignIn"));
        m_signInButtonAction->setVisible(false);
    }

    if (auto* mainWindow = qobject_cast<QMainWindow*>(window)) {
        mainWindow->statusBar()->insertWidget(0, m_statusLabel, 0);
        // The Help menu is found by its object name, and the account menu goes in front of it.
        // Without a match it goes last. A window that is not a QMainWindow gets neither the menu
        // bar entry nor the label in a status bar.
        auto* help = mainWindow->findChild<QMenu*>(QStringLiteral("menu_Help"));
        if (help)
            mainWindow->menuBar()->insertMenu(help->menuAction(), m_accountMenu);
        else
            mainWindow->menuBar()->addMenu(m_accountMenu);
    }

    m_stateModel = new tvaccount::StateModel(this);

    // Every entry is created once, and updateMenu() only changes texts and visibility. The data
    // string of an action is the command that activateAction() looks for, so an entry without one
    // does nothing when triggered.
    m_signedInAsAction = m_accountMenu->addAction(QString());
    m_signedInAsAction->setEnabled(false);
    m_computerMenu = m_accountMenu->addMenu(QString());
    m_computerMenu->addAction(tr("Rename…"))->setData(QStringLiteral("rename"));
    m_manageAction = m_accountMenu->addAction(tr("&Manage Account"));
    m_manageAction->setData(QStringLiteral("manage"));
    m_separator = m_accountMenu->addSeparator();
    m_signOutAction = m_accountMenu->addAction(tr("&Sign Out"));
    m_signOutAction->setData(QStringLiteral("logout"));
    m_signInAction = m_accountMenu->addAction(tr("&Sign In"));
    m_signInAction->setData(QStringLiteral("login"));

    // The button follows the model's signed-out signal, not the negation of signed in, so the two
    // states are handled apart.
    connect(m_stateModel, &tvaccount::StateModel::signedOutChanged, this, [this](bool signedOut) {
        if (m_signInButtonAction)
            m_signInButtonAction->setVisible(signedOut);
    });
    connect(m_stateModel, &tvaccount::StateModel::signedInChanged, this, [this] {
        updatePresentation();
        updateMenu();
    });
    connect(m_stateModel, &tvaccount::StateModel::errorChanged, this,
            &AccountUi::updatePresentation);
    connect(m_stateModel, &tvaccount::StateModel::displayNameChanged, this, &AccountUi::updateMenu);
    connect(m_stateModel, &tvaccount::StateModel::installationNameChanged, this,
            &AccountUi::updateMenu);
    // The texts and visible entries are refreshed each time the menu opens, besides the updates
    // that the model's signals bring.
    connect(m_accountMenu, &QMenu::aboutToShow, this, [this] {
        emit contextHelpRequested();
        updateMenu();
    });
    connect(m_computerMenu, &QMenu::aboutToShow, this, &AccountUi::contextHelpRequested);

    // The model's signals report changes only, so the menu and the label need this first fill by
    // hand.
    updateMenu();
    // One connection serves the submenu too: QMenu also emits triggered() for actions chosen in
    // its submenus, which is how "Rename…" arrives here.
    connect(m_accountMenu, &QMenu::triggered, this, &AccountUi::activateAction);
    updatePresentation();
    connect(m_signInButton, &QToolButton::clicked, this, &AccountUi::menu);

    // The property is read once, so a test has to set it on the application before it constructs
    // this object to keep polling from starting here.
    if (!qApp->property("editorUiTestMode").toBool())
        startPolling();
}

bool AccountUi::isSignedIn() const { return m_stateModel->signedIn(); }
QMenu* AccountUi::accountMenu() const { return m_accountMenu; }
QAction* AccountUi::signInButtonAction() const { return m_signInButtonAction; }
QToolButton* AccountUi::signInButton() const { return m_signInButton; }
QLabel* AccountUi::statusLabel() const { return m_statusLabel; }
SizedProgressDialog* AccountUi::progressDialog() const { return m_progressDialog; }

// Finds the parent for a new dialog. If the active modal widget is the window itself or sits below
// it in the parent chain, that widget is returned, so the new dialog opens above it. A modal
// widget of some other window is passed over in favour of m_window.
QWidget* AccountUi::dialogParent() const
{
    QWidget* modal = QApplication::activeModalWidget();
    for (QWidget* w = modal; w; w = w->parentWidget())
        if (w == m_window)
            return modal;
    return m_window;
}

int AccountUi::runMessageBox(QMessageBox& box) { return box.exec(); }

int AccountUi::runRenameDialog(QInputDialog& dialog) { return dialog.exec(); }

void AccountUi::operationStarted(const QString&, bool) {}

void AccountUi::showMessage(int icon, const QString& title, const QString& text, int buttons,
                            QWidget* parent, bool richText)
{
    QMessageBox box(QMessageBox::Icon(icon), title, text, QMessageBox::StandardButtons(buttons),
                    parent);
    // The format is set explicitly because QMessageBox would otherwise guess it from the text, and
    // a text that looks like markup would be rendered as such.
    box.setTextFormat(richText ? Qt::RichText : Qt::PlainText);
    runMessageBox(box);
}

void AccountUi::updateMenu()
{
    // The entries are plain pointers to objects the menu owns, so this check of the guarded menu
    // pointer covers them as well.
    if (!m_accountMenu)
        return;
    const bool signedIn = m_stateModel->signedIn();
    // The names are escaped before they are inserted, so that an "&" in a name shows in the menu
    // instead of marking a shortcut.
    m_signedInAsAction->setText(
        tr("Signed in as: %1").arg(accountui::literalMenuText(m_stateModel->displayName())));
    m_computerMenu->menuAction()->setText(
        tr("This computer: %1").arg(accountui::literalMenuText(m_stateModel->installationName())));
    for (QAction* action : {m_signedInAsAction, m_computerMenu->menuAction(), m_manageAction,
                            m_separator, m_signOutAction})
        action->setVisible(signedIn);
    m_signInAction->setVisible(!signedIn);
}

void AccountUi::updatePresentation()
{
    if (m_signInButton) {
        m_signInButton->setText(tr("Sign In"));
        const QString error = m_stateModel->error();
        // The last error appears only as the button's tooltip; the status label tells just signed
        // in from signed out.
        m_signInButton->setToolTip(error.isEmpty() ? tr("Zubrik Account") : error);
    }
    if (m_statusLabel)
        m_statusLabel->setText(m_stateModel->signedIn() ? tr("Signed in") : tr("Signed out"));
}

// Starts a sign-in unless one of the checks stops it. Their order matters: an operation of this
// window is looked at first, so the state model's signingIn() is taken as another window's sign-in
// only when nothing runs here.
void AccountUi::menu()
{
    emit contextHelpRequested();
    if (m_operationRunning) {
        // Only a sign-in has a progress dialog. During other operations the pointer is null and
        // the click has no effect beyond the help signal.
        if (m_progressDialog) {
            m_progressDialog->show();
            m_progressDialog->raise();
            m_progressDialog->activateWindow();
        }
        return;
    }
    if (m_stateModel->signingIn()) {
        showMessage(QMessageBox::Information, tr("Sign In"),
                    tr("Sign-in is already in progress in another Tolvane Editor window. Return "
                       "to that window to continue or cancel."),
                    QMessageBox::Ok, dialogParent());
        return;
    }
    if (m_stateModel->signedIn())
        return;
    // Our builds name no account service: say so instead of a sign-in that
    // can only fail.
    const tvaccount::Config config = accountConfig();
    if (config.authBaseUrl.isEmpty() || config.hubBaseUrl.isEmpty()) {
        showMessage(QMessageBox::Information, tr("Zubrik Account"),
                    tvaccount::notConfiguredMessage(), QMessageBox::Ok, dialogParent());
        return;
    }
    start(QStringLiteral("login"), accountui::installationNameForHost(QSysInfo::machineHostName()));
}

// Opens the account page in the browser and asks for a poll. When signed out it goes through
// menu(), with all of that method's checks, and opens no page.
void AccountUi::openAccount()
{
    emit contextHelpRequested();
    if (!m_stateModel->signedIn()) {
        menu();
        return;
    }
    // Notes which generation of the account was current before the page opens and the poll is
    // requested.
    m_pendingAccountCheck = m_stateModel->generation();
    const QUrl base(accountConfig().accountPageUrl);
    // The path is resolved as a relative reference, so the slash at the end of the configured
    // address counts: a base path of /app/ leads to /app/auth/login, but /app leads to
    // /auth/login.
    tvbrowser::open(base.resolved(QUrl(QStringLiteral("auth/login"))));
    start(QStringLiteral("poll"));
}

void AccountUi::activateAction(QAction* action)
{
    if (!action)
        return;
    emit contextHelpRequested();
    // An action without data gives an empty command, which matches none of the branches.
    const QString command = action->data().toString();
    if (command == QLatin1String("login"))
        menu();
    else if (command == QLatin1String("rename"))
        rename();
    else if (command == QLatin1String("manage"))
        openAccount();
    else if (command == QLatin1String("logout"))
        signOut();
}

// Works on the dialog alone and needs no AccountUi, so it can be called without one. The text
// value is set before the check is connected, hence the direct call of the check further down.
void AccountUi::setUpRenameDialog(QInputDialog& dialog, const QString& currentName)
{
    dialog.setWindowTitle(tr("Rename..."));
    dialog.setLabelText(tr("Computer name"));
    dialog.setTextValue(currentName);
    dialog.setOkButtonText(tr("Save"));
    // Polishing applies the style and fonts first, so that the size hint is computed with them.
    // The width is then raised to at least 440.
    dialog.ensurePolished();
    const QSize hint = dialog.sizeHint();
    dialog.resize(qMax(hint.width(), 440), hint.height());

    QInputDialog* target = &dialog;
    // The check outlives this call as a connected slot, so it holds the dialog by pointer and the
    // current name by copy.
    const auto check = [target, currentName](const QString& text) {
        const QString cut = tvaccount::boundedComputerName(text, accountui::ComputerNameMaxBytes);
        // An overlong text is replaced by its cut form and the function returns at once. The
        // change signal then runs the check again on the cut text, and that nested call sets the
        // Save button.
        if (cut != text) {
            target->setTextValue(cut); // checks again through textValueChanged
            return;
        }
        // The button is found by its Ok role, which the label "Save" does not change.
        if (auto* buttons = target->findChild<QDialogButtonBox*>())
            if (QPushButton* save = buttons->button(QDialogButtonBox::Ok))
                save->setEnabled(accountui::acceptableComputerName(text, currentName));
    };
    QObject::connect(&dialog, &QInputDialog::textValueChanged, &dialog, check);
    // Covers the text the dialog opens with: acceptableComputerName() refuses the current name, so
    // Save stays disabled until something is changed.
    check(dialog.textValue());
    // Runs once the dialog's event loop has started, so the selection is made after the dialog has
    // been set up for showing. With the dialog as context, the call is dropped if the dialog is
    // gone by then.
    QTimer::singleShot(0, &dialog, [target] {
        if (auto* edit = target->findChild<QLineEdit*>())
            edit->selectAll();
    });
}

void AccountUi::rename()
{
    if (m_operationRunning || !m_stateModel->signedIn())
        return;
    // The model can change while the dialog is open, as its event loop keeps handling events. The
    // generation and name revision are therefore taken beforehand and passed to start(), tying the
    // request to the account and name the user saw.
    const QString current = m_stateModel->installationName();
    const QString generation = m_stateModel->generation();
    const int nameRevision = m_stateModel->nameRevision();

    QInputDialog dialog(dialogParent());
    dialog.setInputMode(QInputDialog::TextInput);
    setUpRenameDialog(dialog, current);
    // start() drops requests while this flag is set, which holds back polls during the dialog. It
    // has to be cleared before the start() below, or the rename itself would be dropped.
    m_modalDialogOpen = true;
    const int answer = runRenameDialog(dialog);
    m_modalDialogOpen = false;
    if (answer == QDialog::Accepted)
        start(QStringLiteral("rename"), dialog.textValue().trimmed(), generation, nameRevision);
}

void AccountUi::signOut()
{
    QMessageBox box(QMessageBox::Question, tr("Sign Out"), tr("Are you sure you want to sign out?"),
                    QMessageBox::Yes | QMessageBox::No, m_window);
    // Any answer other than Yes, including closing the box, leaves the account signed in.
    if (runMessageBox(box) == QMessageBox::Yes)
        start(QStringLiteral("logout"));
}

QWidget* AccountUi::previewScene(const QString& scene)
{
    // Set before anything is published and not cleared in this method, so an object used for a
    // preview stays frozen.
    m_previewFrozen = true;
    // Three scenes publish a signed-out status and the credential store scene publishes an empty
    // one. Any other name gets the signed-in sample account and ends in the open menu at the
    // bottom.
    QJsonObject status;
    if (scene == QLatin1String("account-signed-out") || scene == QLatin1String("account-signing-in")
        || scene == QLatin1String("account-cancelling"))
        status.insert(QStringLiteral("signedIn"), false);
    else if (scene != QLatin1String("account-keyring-unavailable"))
        status = QJsonObject{{QStringLiteral("signedIn"), true},
                             {QStringLiteral("name"), QStringLiteral("Test User")},
                             {QStringLiteral("installationName"), QStringLiteral("Studio")}};
    m_stateModel->publish(status, QString());
    // A temporary status bar message hides the widgets added with insertWidget(), so it is cleared
    // to bring the account label into view.
    if (auto* mainWindow = qobject_cast<QMainWindow*>(m_window))
        mainWindow->statusBar()->clearMessage();

    if (scene == QLatin1String("account-signed-out")) {
        if (m_signInButton)
            m_signInButton->setText(tr("Sign In"));
        return m_window;
    }
    if (scene == QLatin1String("account-signing-in")
        || scene == QLatin1String("account-cancelling")) {
        if (m_signInButton)
            m_signInButton->setText(tr("Sign In"));
        SizedProgressDialog* dialog = makeProgressDialog(
            scene == QLatin1String("account-signing-in") ? tr("Waiting for browser sign-in…")
                                                         : tr("Cancelling sign-in…"),
            m_window);
        // The dialog is shown without waiting for an answer and returned to the caller. It deletes
        // itself when closed, so the caller must not use the pointer after that.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->show();
        return dialog;
    }
    if (scene == QLatin1String("account-keyring-unavailable")) {
        // Allocated on the heap because show() returns at once; a local box would be destroyed
        // before it could be captured.
        auto* box = new QMessageBox(
            QMessageBox::Information, tr("Account status"),
            tr("To sync your account information, make sure your computer’s credential store is "
               "available and unlocked."),
            QMessageBox::Retry | QMessageBox::Cancel, m_window);
        box->setWindowModality(Qt::WindowModal);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->show();
        return box;
    }
    if (auto* mainWindow = qobject_cast<QMainWindow*>(m_window)) {
        // The entry's rectangle is in menu bar coordinates, so its lower left corner is mapped to
        // the screen to open the menu where a click would. popup() does not wait for a choice,
        // which lets the method return the open menu.
        const QRect entry = mainWindow->menuBar()->actionGeometry(m_accountMenu->menuAction());
        m_accountMenu->popup(mainWindow->menuBar()->mapToGlobal(entry.bottomLeft()));
    } else {
        m_accountMenu->popup(m_window ? m_window->mapToGlobal(QPoint()) : QPoint());
    }
    return m_accountMenu;
}
