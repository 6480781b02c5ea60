// The working half of AccountUi: account operations one at a time on a
// worker thread, background polling, the sign-in progress and its cancel,
// and the messages of failed operations.
#include "account/AccountClock.h"
#include "account/Client.h"
#include "account/DorezoStore.h"
#include "account/SecretStore.h"
#include "account/Store.h"
#include "account_ui/AccountUi.h"
#include "account_ui/StateModel.h"
#include "foundation/ProgressDialogs.h"

#include <QApplication>
#include <QDir>
#include <QFileSystemWatcher>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

namespace {

// A function-local static, so it exists from the first call on. Empty functions in it mean the
// product's own configuration and secret store. start() hands the worker a copy, so the worker
// never reads this object.
AccountUi::Environment& testEnvironment()
{
    static AccountUi::Environment environment;
    return environment;
}

constexpr int PollIntervalMs = 2000;
// The directory watcher asks for polls too, in bursts when several files change; this spacing
// limits both sources.
constexpr qint64 MinPollSpacingMs = 1000;
// A poll does network work (a forced upkeep) at most once a minute.
constexpr qint64 ForcedPollSpacingSeconds = 59;

// CustomizeWindowHint turns off the platform's default decorations, so just the hints listed here
// apply.
Qt::WindowFlags signInDialogFlags()
{
    return Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
           | Qt::WindowCloseButtonHint;
}

} // namespace

void AccountUi::setEnvironmentForTesting(Environment environment)
{
    testEnvironment() = std::move(environment);
}

// Asked anew on each call and not cached, so an environment set later takes effect at the next
// call.
tvaccount::Config AccountUi::accountConfig()
{
    const Environment& environment = testEnvironment();
    return environment.config ? environment.config() : tvaccount::Config::current();
}

// The order matters: the flag is raised and a running login's account state invalidated before the
// join, so that the login can end early instead of being waited out. The join comes last because
// the worker still uses `this` and m_cancelRequested. Results it has queued by then are dropped
// with the QObject.
AccountUi::~AccountUi()
{
    m_browserContext.cancel();
    m_cancelRequested = true;
    if (m_loginRunning) {
        QString error;
        invalidateAccount(error);
    }
    joinWorker();
}

// Opens a Store of its own because it is called on the GUI thread while the worker's login may
// still be running.
bool AccountUi::invalidateAccount(QString& error) const
{
    tvaccount::Store store(accountConfig());
    return store.invalidate(error, -1);
}

// Joining a thread that was never started or is already joined would throw, hence the test.
void AccountUi::joinWorker()
{
    if (m_worker.joinable())
        m_worker.join();
}

void AccountUi::startPolling()
{
    m_pollTimer = new QTimer(this);
    m_pollTimer->setInterval(PollIntervalMs);
    connect(m_pollTimer, &QTimer::timeout, this, &AccountUi::pollTick);
    m_pollTimer->start();

    const QString stateDir = accountConfig().stateDir;
    // QFileSystemWatcher cannot watch a path that does not exist, so the directory is made first.
    QDir().mkpath(stateDir);
    m_stateWatcher = new QFileSystemWatcher(this);
    m_stateWatcher->addPath(stateDir);
    // A change during an operation needs no poll: the operation reads the status itself when it
    // ends.
    connect(m_stateWatcher, &QFileSystemWatcher::directoryChanged, this, [this] {
        if (!m_operationRunning)
            start(QStringLiteral("poll"));
    });

    // Deferred to the event loop, so the caller finishes its set-up before the first operation
    // starts.
    QTimer::singleShot(0, this, [this] { start(QStringLiteral("startup")); });
}

// The notice is fetched just when it can be shown, with neither the sign-in progress nor another
// modal dialog in front.
void AccountUi::pollTick()
{
    if (m_operationRunning)
        return;
    if (!m_progressDialog && !QApplication::activeModalWidget()) {
        QString error;
        const QString notice = tvaccount::DorezoStore::takeNotice(accountConfig(), error, true);
        if (!notice.isEmpty())
            showMessage(QMessageBox::Warning, tr("Account sign-out"), notice, QMessageBox::Ok,
                        dialogParent());
    }
    // Tested again because the message box runs an event loop, in which another operation can have
    // started.
    if (!m_operationRunning)
        start(QStringLiteral("poll"));
}

// The range 0 to 0 gives a busy indicator without a percentage. With auto-close and auto-reset
// off, the dialog stays until onAccountOperationFinished() removes it.
SizedProgressDialog* AccountUi::makeProgressDialog(const QString& label, QWidget* parent)
{
    auto* dialog = new SizedProgressDialog(label, tr("Cancel"), 0, 0, parent, signInDialogFlags());
    dialog->setWindowTitle(tr("Zubrik Account"));
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    return dialog;
}

// Runs on the GUI thread. A dropped request is forgotten, except "startup", which stays pending
// until it can run.
void AccountUi::start(const QString& operation, const QString& first, const QString& second,
                      int number)
{
    const bool isPoll = operation == QLatin1String("poll");
    const bool isStartup = operation == QLatin1String("startup");
    const bool isLogin = operation == QLatin1String("login");
    // Noted before the busy test, so a startup refused now is made up by the next poll or at the
    // end of the running operation.
    if (isStartup)
        m_startupPending = true;
    if (m_operationRunning || m_previewFrozen || m_modalDialogOpen)
        return;
    // The nested call is not a poll, so it recurses once at most, and it clears the pending mark
    // itself.
    if (isPoll && m_startupPending) {
        start(QStringLiteral("startup"));
        return;
    }
    if (isStartup)
        m_startupPending = false;
    // After a poll at 10000 ms, a request at 10400 ms is dropped and one at 11000 ms passes. A
    // dropped poll leaves the time stamp alone, so steady requests cannot put polling off for
    // ever.
    if (isPoll) {
        const qint64 now = tvaccount::accountNowMilliseconds();
        if (now - m_lastPollMilliseconds < MinPollSpacingMs)
            return;
        m_lastPollMilliseconds = now;
    }

    // Assigning to a std::thread that is still joinable terminates the program, so the old worker
    // is joined before m_worker is reused.
    joinWorker();
    m_operationRunning = true;
    m_computerMenu->menuAction()->setEnabled(false);
    m_loginRunning = isLogin;
    // Reset before the thread starts; a flag left from an earlier cancel would end the new sign-in
    // at once.
    m_cancelRequested = false;

    if (isLogin) {
        QWidget* parent = dialogParent();
        m_browserContext = tvbrowser::capture(parent ? parent->window()->windowHandle() : nullptr);
        m_progressDialog = makeProgressDialog(tr("Preparing sign-in…"), parent);
        // Kept up with "Cancelling sign-in…" until the sign-in has ended.
        disconnect(m_progressDialog, SIGNAL(canceled()), m_progressDialog, SLOT(cancel()));
        connect(m_progressDialog, &QProgressDialog::canceled, this, &AccountUi::cancel);
        m_progressDialog->show();
        if (m_signInButton)
            m_signInButton->setText(tr("Sign In"));
    }

    Request request{operation, first, second, number, false, QString()};
    if (isPoll) {
        const qint64 seconds = tvaccount::accountNowMilliseconds() / 1000;
        // The comparison is strict: after a forced poll at second 100, second 159 is not forced
        // and second 160 is. A follow-up time that has come forces a poll earlier; 0 means none is
        // set.
        request.forced = seconds - m_lastForcedPollSeconds > ForcedPollSpacingSeconds
                         || (m_followupDueSeconds > 0 && seconds >= m_followupDueSeconds);
        if (request.forced)
            m_lastForcedPollSeconds = seconds;
    }
    // The check moves into the request; onAccountOperationFinished() puts it back if the account
    // was busy.
    if (isPoll || isStartup) {
        request.check = m_pendingAccountCheck;
        m_pendingAccountCheck.clear();
    }
    operationStarted(operation, request.forced);
    // std::thread copies the request and the environment, so later changes to either do not reach
    // the worker.
    m_worker = std::thread(&AccountUi::accountWorkerMain, this, request, testEnvironment());
}

// Runs on the worker thread: touches no widget and no member but
// m_cancelRequested; everything else goes back as queued calls.
void AccountUi::accountWorkerMain(Request request, Environment environment)
{
    // Declared before the client, which works on it, so it is destroyed after the client.
    std::unique_ptr<tvaccount::SecretStore> secrets =
        environment.secrets ? environment.secrets() : tvaccount::SecretStore::platform();
    const tvaccount::Config config =
        environment.config ? environment.config() : tvaccount::Config::current();
    tvaccount::Client client(config, *secrets);

    Result result;
    result.operation = request.operation;
    result.check = request.check;
    result.forced = request.forced;
    // Its outcome is kept apart from the operation's, so a failed check neither stops the
    // operation nor hides its failure.
    if (!request.check.isEmpty())
        result.checkOk = client.scheduleAccountCheck(request.check, result.checkFailure);

    const QString& op = request.operation;
    if (op == QLatin1String("login")) {
        // The text is captured by value because the callback returns before the GUI thread runs
        // the queued call.
        const auto progress = [this](QString text) {
            QMetaObject::invokeMethod(
                this,
                [this, text] {
                    // The dialog may be gone by the time this call is delivered.
                    if (m_progressDialog)
                        m_progressDialog->setLabelText(text);
                },
                Qt::QueuedConnection);
        };
        const auto browser = [this](QString address) {
            QMetaObject::invokeMethod(
                this, [this, address] { onBrowserAddress(address); }, Qt::QueuedConnection);
        };
        result.ok =
            client.login(request.first, m_cancelRequested, progress, browser, result.failure);
    } else if (op == QLatin1String("dorezo")) {
        result.ok = client.maintainDorezo(result.failure);
    } else if (op == QLatin1String("rename")) {
        result.ok =
            client.renameComputer(request.first, request.second, request.number, result.failure);
    } else if (op == QLatin1String("logout")) {
        result.ok = client.logout(result.failure);
    } else if (op == QLatin1String("startup")) {
        result.ok = client.maintain(true, result.failure);
    } else {
        // A poll that is not forced does no upkeep and counts as successful; it just reads the
        // status below.
        result.ok = !request.forced || client.maintain(false, result.failure);
    }

    // Read after the operation, whether it succeeded or failed, so the published status shows its
    // effect.
    client.status(result.status, result.statusFailure);
    // The worker's last act, so the join in the handler waits for little more than the thread's
    // return.
    QMetaObject::invokeMethod(
        this, [this, result] { onAccountOperationFinished(result); }, Qt::QueuedConnection);
}

void AccountUi::onBrowserAddress(const QString& address)
{
    // The address may have been queued before the user cancelled.
    if (m_cancelRequested)
        return;
    QPointer<AccountUi> self(this);
    // A copy, because m_browserContext is replaced by the next sign-in while this launch may still
    // be pending.
    const tvbrowser::Context context = m_browserContext;
    tvbrowser::openAfterDialogReady(QUrl(address, QUrl::TolerantMode), m_progressDialog.data(),
                                    context, [self, context](tvbrowser::Result launch) {
                                        if (!self || context.isCancelled())
                                            return;
                                        // Without the page the sign-in could not be completed, so
                                        // it is cancelled instead of left waiting.
                                        if (launch == tvbrowser::Failed
                                            || launch == tvbrowser::Cancelled)
                                            self->cancel();
                                    });
}

// Back on the GUI thread: ends the worker and the progress dialog, publishes the status, reports a
// failure and then queues the next operation. The running flag is cleared early, since start()
// would otherwise refuse what follows.
void AccountUi::onAccountOperationFinished(const Result& result)
{
    const bool isLogin = result.operation == QLatin1String("login");
    joinWorker();
    if (isLogin)
        m_browserContext.cancel();
    m_operationRunning = false;
    m_computerMenu->menuAction()->setEnabled(true);
    m_loginRunning = false;
    if (m_progressDialog) {
        m_progressDialog->hide();
        m_progressDialog->deleteLater();
        // deleteLater() deletes in a later event loop pass; until then the pointer would still
        // look like a running sign-in.
        m_progressDialog.clear();
    }
    if (m_previewFrozen)
        return;

    m_followupDueSeconds =
        qint64(result.status.value(QLatin1String("accountFollowupDue")).toDouble(0));
    m_stateModel->publish(result.status, result.statusFailure.message);

    // The check is retried just when the account was busy, no newer check is waiting and the
    // model, published a moment ago, still holds the same generation.
    if (!result.checkOk && result.checkFailure.code == QLatin1String("account_busy")
        && m_pendingAccountCheck.isEmpty() && m_stateModel->generation() == result.check)
        m_pendingAccountCheck = result.check;

    // Failures of background operations open no message box, nor does a cancel by the user.
    const bool userOperation = isLogin || result.operation == QLatin1String("logout")
                               || result.operation == QLatin1String("rename");
    if (!result.ok && userOperation && result.failure.code != QLatin1String("cancelled")) {
        QMessageBox box(dialogParent());
        box.setWindowFlags(signInDialogFlags());
        box.setIcon(QMessageBox::Information);
        if (result.failure.code == QLatin1String("installation_limit")) {
            // Relative resolution depends on the final slash: a page path "/account/" gives
            // "/account/tolvane/", but "/account" gives "/tolvane/".
            const QUrl installations =
                QUrl(accountConfig().accountPageUrl).resolved(QUrl(QStringLiteral("tolvane/")));
            box.setWindowTitle(tr("Installation limit reached"));
            box.setTextFormat(Qt::RichText);
            // The address goes into an HTML attribute, so characters such as "&" must be escaped.
            box.setText(tr("All installation slots are in use. <a href=\"%1\">Manage "
                           "installations</a> to free a slot, then sign in again in Tolvane "
                           "Editor.")
                            .arg(QString::fromUtf8(installations.toEncoded()).toHtmlEscaped()));
            box.setStandardButtons(QMessageBox::Close);
            box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse
                                        | Qt::LinksAccessibleByKeyboard);
        } else {
            box.setWindowTitle(tr("Zubrik Account"));
            // Plain text, so markup characters in the message are shown as they are.
            box.setTextFormat(Qt::PlainText);
            box.setText(result.failure.message);
            box.setStandardButtons(QMessageBox::Ok);
        }
        runMessageBox(box);
    }

    // A successful login leads to "startup", and that or a forced poll leads to "dorezo", where
    // the chain ends.
    if (result.ok && isLogin)
        m_startupPending = true;
    if (m_startupPending) {
        QTimer::singleShot(0, this, [this] {
            // Another call may have run the pending startup before this timer fires.
            if (m_startupPending)
                start(QStringLiteral("startup"));
        });
    } else if (result.operation == QLatin1String("startup") || result.forced) {
        QTimer::singleShot(0, this, [this] { start(QStringLiteral("dorezo")); });
    }
}

// Asks the sign-in to stop but does not wait for it; the dialog stays up until the worker's result
// arrives.
void AccountUi::cancel()
{
    emit contextHelpRequested();
    m_browserContext.cancel();
    m_cancelRequested = true;
    QString error;
    if (!invalidateAccount(error)) {
        QWidget* parent = m_progressDialog ? m_progressDialog->parentWidget() : m_window;
        showMessage(QMessageBox::Warning, tr("Sign-in cancellation"), error, QMessageBox::Ok,
                    parent);
    }
    // Tested anew, since the sign-in may have ended while the warning was open.
    if (m_progressDialog)
        m_progressDialog->setLabelText(tr("Cancelling sign-in…"));
}
