#pragma once

#include "account/Config.h"
#include "account/Failure.h"
#include "foundation/tvbrowser.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class QAction;
class QFileSystemWatcher;
class QInputDialog;
class QLabel;
class QMenu;
class QMessageBox;
class QTimer;
class QToolBar;
class QToolButton;
class QWidget;
class SizedProgressDialog;

namespace tvaccount {
class SecretStore;
class StateModel;
} // namespace tvaccount

// The editor's account front end: the "&Account" menu, the "Sign In"
// toolbar button and the status-bar label, redrawn from the account state
// model. Account operations run one at a time on a worker thread of their
// own (AccountUiRunner.cpp) that touches no widget and hands its result back
// to the GUI thread, where the status is published into the model.
class AccountUi : public QObject
{
    Q_OBJECT
public:
    // Where the account lives: the build's configuration and the platform's
    // secret store unless a test sets its own.
    struct Environment
    {
        std::function<tvaccount::Config()> config;
        std::function<std::unique_ptr<tvaccount::SecretStore>()> secrets;
    };
    // An empty environment restores the product's.
    static void setEnvironmentForTesting(Environment environment);
    static tvaccount::Config accountConfig();

    AccountUi(QWidget* window, QToolBar* toolBar, QAction* before);
    ~AccountUi() override;

    tvaccount::StateModel* stateModel() const { return m_stateModel; }
    // Whether the last published status said an account is signed in.
    bool isSignedIn() const;

    QMenu* accountMenu() const;
    QAction* signInButtonAction() const;
    QToolButton* signInButton() const;
    QLabel* statusLabel() const;
    // The sign-in progress dialog while a sign-in runs; null otherwise.
    SizedProgressDialog* progressDialog() const;
    bool operationRunning() const { return m_operationRunning; }

    void updateMenu();
    void updatePresentation();
    // Sign in (the button and "&Sign In").
    void menu();
    void activateAction(QAction* action);
    // Stages a look of the account interface for a preview and returns the
    // widget to capture; no operation starts or publishes afterwards.
    QWidget* previewScene(const QString& scene);

    // Starts an operation ("login", "dorezo", "rename", "logout", "startup",
    // "poll") or drops the request when one runs, a dialog is open or the
    // poll comes too soon.
    void start(const QString& operation, const QString& first = QString(),
               const QString& second = QString(), int number = 0);
    // Cancels the running sign-in.
    void cancel();
    // One tick of the polling timer: the assistant-credential notice, then a poll.
    void pollTick();

    // Wires the checks of the rename dialog for a current name.
    static void setUpRenameDialog(QInputDialog& dialog, const QString& currentName);

public slots:
    // Opens the account web page, or signs in when signed out.
    void openAccount();

signals:
    void contextHelpRequested();

protected:
    // The two ways this class shows a modal dialog; tests answer them.
    virtual int runMessageBox(QMessageBox& box);
    virtual int runRenameDialog(QInputDialog& dialog);
    // Called as an operation's worker is started.
    virtual void operationStarted(const QString& operation, bool forced);

private:
    struct Result
    {
        QString operation;
        bool ok = false;
        tvaccount::Failure failure;
        QJsonObject status;
        tvaccount::Failure statusFailure;
        bool checkOk = true;
        tvaccount::Failure checkFailure;
        QString check;
        bool forced = false;
    };
    struct Request
    {
        QString operation;
        QString first;
        QString second;
        int number = 0;
        bool forced = false;
        QString check;
    };

    QWidget* dialogParent() const;
    void startPolling();
    void rename();
    void signOut();
    void showMessage(int icon, const QString& title, const QString& text, int buttons,
                     QWidget* parent, bool richText = false);
    bool invalidateAccount(QString& error) const;
    void joinWorker();
    void accountWorkerMain(Request request, Environment environment);
    void onAccountOperationFinished(const Result& result);
    void onBrowserAddress(const QString& address);
    SizedProgressDialog* makeProgressDialog(const QString& label, QWidget* parent);

    QWidget* m_window = nullptr;
    QPointer<QToolButton> m_signInButton;
    QPointer<QAction> m_signInButtonAction;
    QPointer<QLabel> m_statusLabel;
    QPointer<QMenu> m_accountMenu;
    QAction* m_signedInAsAction = nullptr;
    QMenu* m_computerMenu = nullptr;
    QAction* m_manageAction = nullptr;
    QAction* m_separator = nullptr;
    QAction* m_signOutAction = nullptr;
    QAction* m_signInAction = nullptr;
    tvaccount::StateModel* m_stateModel = nullptr;

    QPointer<SizedProgressDialog> m_progressDialog;
    tvbrowser::Context m_browserContext;
    QString m_pendingAccountCheck;
    std::thread m_worker;
    std::atomic<bool> m_cancelRequested{false};
    bool m_modalDialogOpen = false;
    bool m_operationRunning = false;
    bool m_loginRunning = false;
    bool m_previewFrozen = false;
    bool m_startupPending = false;
    qint64 m_followupDueSeconds = 0;
    qint64 m_lastForcedPollSeconds = 0;
    qint64 m_lastPollMilliseconds = 0;
    QTimer* m_pollTimer = nullptr;
    QFileSystemWatcher* m_stateWatcher = nullptr;
};
