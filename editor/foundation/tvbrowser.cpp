/*
 * Queues URL openings on the event loop and reports one result for each request through its
 * callback. A Context captured at the user's action travels with the request and holds the cancel
 * flag, the window and the activation capture; its copies share them, so a cancel made through one
 * copy is seen at the request's next check. A Request either launches with an activation token
 * from the platform or goes to the desktop opener, which is also the fallback. A
 * DialogLaunchWaiter holds the opening back until its dialog is on screen. Settings are read at
 * capture and at request time, so configure() belongs before both.
 */
#include "foundation/tvbrowser.h"

#include "account/Diagnostics.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cstdio>

namespace diag = tvaccount::diagnostics;

namespace tvbrowser {

struct Context::State
{
    bool cancelled = false;
    // Stays true after the window is destroyed, when the QPointer reads null; the pair tells a
    // lost window from a context that never had one.
    bool hasWindow = false;
    QPointer<QWindow> window;
    int backend = 0;
    std::shared_ptr<ActivationCapture> capture;
};

namespace {

// Per thread, so that messages from other threads pass through messageFilter unchanged during a
// dispatch.
thread_local bool t_dispatching = false;
QtMessageHandler s_previousHandler = nullptr;
bool s_initialized = false;

struct Settings
{
    std::shared_ptr<Platform> platform = std::make_shared<DesktopPlatform>();
    QString name;
    // Both limits are in milliseconds. The second wait starts when the token arrives, so with the
    // defaults an unanswered launch ends as Deferred about 1000 + 5000 = 6000 ms after the start
    // at the latest.
    int tokenTimeoutMs = 1000;
    int confirmTimeoutMs = 5000;
};

Settings& settings()
{
    static Settings instance;
    return instance;
}

void messageFilter(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // The whole text is swapped while type and context stay, so details a platform library logs on
    // this thread during a launch, such as the URL, do not reach the log.
    const QString text =
        t_dispatching ? QStringLiteral("Browser dispatch: platform diagnostic omitted.") : message;
    if (s_previousHandler) {
        s_previousHandler(type, context, text);
        return;
    }
    const QByteArray line = qFormatLogMessage(type, context, text).toLocal8Bit();
    std::fprintf(stderr, "%s\n", line.constData());
}

bool gone(const Context& context) { return context.isCancelled(); }

diag::Reason launchReason(bool defaultLaunch, int backend)
{
    if (defaultLaunch)
        return diag::Reason::default_launch;
    if (backend == 1)
        return diag::Reason::wayland_launch;
    if (backend == 2)
        return diag::Reason::x11_launch;
    return diag::Reason::default_launch;
}

// One opening, alive until finish() schedules its deletion. Token reply, launch reply, timers and
// application quit race each other here: m_dispatched lets only one of them start the launch, and
// m_finished lets only the first result through.
class Request : public QObject
{
public:
    Request(const QUrl& url, Context context, std::function<void(Result)> done)
        : QObject(QCoreApplication::instance()), m_url(url), m_context(std::move(context)),
          m_done(std::move(done)), m_platform(settings().platform)
    {
        // The cancel goes to the shared state, so other holders of this context see it too. The
        // result is reported at once, because queued steps may no longer run after the event loop
        // ends.
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] {
            m_context.cancel();
            finish(Cancelled);
        });
        QTimer::singleShot(0, this, [this] { start(); });
    }

private:
    // Finishes with Cancelled when the context was cancelled or its window
    // is gone; true when the request is over either way.
    bool overOrGone()
    {
        if (!m_finished && gone(m_context))
            finish(Cancelled);
        return m_finished;
    }

    void start()
    {
        if (overOrGone())
            return;
        const QString scheme = m_url.scheme();
        // A token is worth asking for only with a known backend, a capture to redeem and a web
        // URL; a mailto: link goes direct even on Wayland.
        const auto& state = m_context.state();
        if (state->backend != 0 && state->capture
            && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))) {
            tokenRoute();
            return;
        }
        directRoute();
    }

    void directRoute()
    {
        if (overOrGone())
            return;
        // Set before the call, so a token that arrives later is turned away and the URL is not
        // opened twice.
        m_dispatched = true;
        m_defaultLaunch = true;
        finish(m_platform->openUrl(m_url) ? Opened : Failed);
    }

    void tokenRoute()
    {
        // The platform may hold its callbacks longer than this request lives; the QPointer then
        // reads null. The timers need no such guard, since Qt drops them together with their
        // context object.
        QPointer<Request> self(this);
        QTimer::singleShot(settings().tokenTimeoutMs, this, [this] {
            if (!m_dispatched)
                directRoute();
        });
        m_platform->requestActivationToken(
            m_context.state()->capture, [self](bool got, const QString& token) {
                if (!self || self->m_finished || self->m_dispatched)
                    return;
                if (!got) {
                    self->directRoute();
                    return;
                }
                self->m_dispatched = true;
                // Started before the launch, since a platform may answer inside that call. Running
                // out means handed over but unconfirmed: the result is Deferred and no fallback is
                // tried, as that could open the page a second time.
                QTimer::singleShot(settings().confirmTimeoutMs, self, [self] {
                    self->finish(gone(self->m_context) ? Cancelled : Deferred);
                });
                self->m_platform->launchWithToken(self->m_url, token, [self](Result r) {
                    if (!self || self->m_finished)
                        return;
                    // A cancel made during the launch wins over the platform's answer, even
                    // Opened, and also stops the fallback.
                    if (gone(self->m_context)) {
                        self->finish(Cancelled);
                    } else if (r != Failed) {
                        self->finish(r);
                    } else {
                        // A failed token launch gets one more try without the token, and the flag
                        // makes the diagnostic record name the default launch.
                        self->m_defaultLaunch = true;
                        self->finish(self->m_platform->openUrl(self->m_url) ? Opened : Failed);
                    }
                });
            });
    }

    void finish(Result result)
    {
        if (m_finished)
            return;
        m_finished = true;
        // Indexed by Result, so the order must follow that enum: Opened (0) gives accepted,
        // Cancelled (3) gives skipped.
        static const diag::Outcome outcomes[] = {diag::Outcome::accepted, diag::Outcome::failed,
                                                 diag::Outcome::deferred, diag::Outcome::skipped};
        diag::Reason reason =
            launchReason(m_defaultLaunch, m_context.state() ? m_context.state()->backend : 0);
        if (result == Failed)
            reason = diag::Reason::browser_unavailable;
        else if (result == Cancelled)
            reason = diag::Reason::cancelled;
        diag::record(diag::Stage::browser, outcomes[result], reason);
        deleteLater();
        if (m_done)
            m_done(result);
    }

    QUrl m_url;
    Context m_context;
    std::function<void(Result)> m_done;
    std::shared_ptr<Platform> m_platform;
    bool m_dispatched = false;
    bool m_finished = false;
    bool m_defaultLaunch = false;
};

// Waits until the dialog has been painted, has been activated and has an exposed native window,
// then hands the URL to open(). Events only set flags; a 10 ms poll judges them, together with
// exposure, cancellation and the time limit.
class DialogLaunchWaiter : public QObject
{
public:
    DialogLaunchWaiter(const QUrl& url, QWidget* dialog, Context context,
                       std::function<void(Result)> done)
        : QObject(QCoreApplication::instance()), m_url(url), m_dialog(dialog),
          m_context(std::move(context)), m_done(std::move(done))
    {
        // A dialog that is already active sends no new WindowActivate, so the flag starts from the
        // present state.
        m_activated = dialog->isActiveWindow();
        dialog->installEventFilter(this);
        connect(dialog, &QObject::destroyed, this, [this] { finish(Cancelled); });
        // Asks for a fresh paint, because one that happened before the filter was installed went
        // unseen.
        dialog->update();
        m_clock.start();
        m_timer.setInterval(10);
        connect(&m_timer, &QTimer::timeout, this, [this] { check(); });
        m_timer.start();
        QTimer::singleShot(0, this, [this] { check(); });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_dialog) {
            if (event->type() == QEvent::WindowActivate)
                m_activated = true;
            else if (event->type() == QEvent::Paint)
                m_painted = true;
        }
        return false;
    }

private:
    void check()
    {
        if (m_finished)
            return;
        // A hidden dialog counts as cancelled, so the caller must have shown it by the first
        // check, on the next turn of the event loop.
        if (gone(m_context) || !m_dialog || !m_dialog->isVisible()) {
            finish(Cancelled);
            return;
        }
        QWindow* handle = m_dialog->windowHandle();
        if (m_painted && m_activated && handle && handle->isExposed()) {
            // Closing the dialog from here on must not report Cancelled as a second result; the
            // new Request now does the reporting.
            m_finished = true;
            release();
            open(m_url, m_context, m_done);
            return;
        }
        // No Request exists yet at this point, so the timeout has to write its own diagnostic
        // record.
        if (m_clock.elapsed() >= 5000) {
            diag::Details details;
            details.durationMs = m_clock.elapsed();
            diag::record(diag::Stage::browser, diag::Outcome::failed,
                         diag::Reason::browser_unavailable, details);
            finish(Failed);
        }
    }

    void release()
    {
        m_timer.stop();
        if (m_dialog)
            m_dialog->removeEventFilter(this);
        deleteLater();
    }

    void finish(Result result)
    {
        if (m_finished)
            return;
        m_finished = true;
        release();
        if (m_done)
            m_done(result);
    }

    QUrl m_url;
    QPointer<QWidget> m_dialog;
    Context m_context;
    std::function<void(Result)> m_done;
    bool m_painted = false;
    bool m_activated = false;
    bool m_finished = false;
    QElapsedTimer m_clock;
    QTimer m_timer;
};

// Climbs by the transient parent where there is one, since a dialog's window is usually top-level
// and has no parent() to follow. A window belongs to its own tree; a null window belongs to none.
bool inTree(QWindow* window, QWindow* top)
{
    for (QWindow* w = window; w; w = w->transientParent() ? w->transientParent() : w->parent())
        if (w == top)
            return true;
    return false;
}

bool isAncestor(QWindow* ancestor, QWindow* window)
{
    for (QWindow* w = window; w; w = w->transientParent() ? w->transientParent() : w->parent())
        if (w == ancestor)
            return true;
    return false;
}

} // namespace

std::shared_ptr<ActivationCapture> DesktopPlatform::captureActivation(QWindow*, int) { return {}; }

void DesktopPlatform::requestActivationToken(const std::shared_ptr<ActivationCapture>&,
                                             std::function<void(bool, const QString&)> done)
{
    // Answers inside the call, which sends tokenRoute() straight on to directRoute().
    done(false, QString());
}

void DesktopPlatform::launchWithToken(const QUrl&, const QString&, std::function<void(Result)> done)
{
    done(Failed);
}

bool DesktopPlatform::openUrl(const QUrl& url)
{
    struct Flag
    {
        // Initialised before the constructor body sets the flag, so a nested call restores true
        // and the outer dispatch stays filtered.
        bool previous = t_dispatching;
        Flag() { t_dispatching = true; }
        ~Flag() { t_dispatching = previous; }
    } flag;
    return QDesktopServices::openUrl(url);
}

void Context::cancel() const
{
    if (m_state)
        m_state->cancelled = true;
}

bool Context::isCancelled() const
{
    // A context captured without a window is cancelled only by cancel(); one that had a window
    // also counts as cancelled once that window is destroyed.
    return !m_state || m_state->cancelled || (m_state->hasWindow && !m_state->window);
}

bool Context::hasWindow() const { return m_state && m_state->hasWindow; }

int Context::backend() const { return m_state ? m_state->backend : 0; }

void configure(std::shared_ptr<Platform> platform, const QString& platformName,
               int activationTokenTimeoutMs, int launchConfirmationTimeoutMs)
{
    Settings& s = settings();
    // Requests already created keep the platform they took at construction.
    s.platform = platform ? std::move(platform) : std::make_shared<DesktopPlatform>();
    s.name = platformName;
    s.tokenTimeoutMs = activationTokenTimeoutMs;
    s.confirmTimeoutMs = launchConfirmationTimeoutMs;
}

void initialize()
{
    // A second installation would make messageFilter its own previous handler, and the first
    // message would then recurse without end.
    if (s_initialized)
        return;
    s_initialized = true;
    s_previousHandler = qInstallMessageHandler(messageFilter);
}

Context capture(QWindow* window)
{
    auto state = std::make_shared<Context::State>();
    QWindow* target = window ? window : QGuiApplication::focusWindow();
    state->hasWindow = target != nullptr;
    state->window = target;
    // Without a configured name the backend is 0, and requests then take the direct route whatever
    // was captured.
    state->backend = settings().name.isEmpty() ? 0 : backendForPlatform(settings().name);
    state->capture = settings().platform->captureActivation(target, state->backend);
    return Context(state);
}

int backendForPlatform(const QString& name)
{
    // Matches by prefix, so wayland-egl counts too, while xcb must match in full.
    if (name.startsWith(QLatin1String("wayland")))
        return 1;
    if (name == QLatin1String("xcb"))
        return 2;
    return 0;
}

void open(const QUrl& url, const Context& context, std::function<void(Result)> done)
{
    // A context without state is replaced by a fresh capture here, so passing a default Context
    // opens the URL instead of cancelling it.
    new Request(url, context.state() ? context : capture(nullptr), std::move(done));
}

void open(const QUrl& url) { open(url, capture(nullptr), nullptr); }

void openAfterDialogReady(const QUrl& url, QWidget* dialog, const Context& context,
                          std::function<void(Result)> done)
{
    if (!dialog) {
        // Goes through the event loop so that the callback does not run inside this call.
        QTimer::singleShot(0, QCoreApplication::instance(), [done] {
            if (done)
                done(Cancelled);
        });
        return;
    }
    new DialogLaunchWaiter(url, dialog, context.state() ? context : capture(nullptr),
                           std::move(done));
}

// Returns the candidate unless the focus sits in a competing window of the same tree. With dialogs
// A and B under top, candidate A is refused while B has the focus, but accepted when the focus is
// on top, on A, on an ancestor of A, outside the tree or nowhere.
QWindow* activationWindow(QWindow* top, QWindow* candidate, QWindow* focus)
{
    if (!top || !candidate || !inTree(candidate, top))
        return nullptr;
    if (focus && inTree(focus, top) && focus != top && focus != candidate
        && !isAncestor(focus, candidate))
        return nullptr;
    return candidate;
}

} // namespace tvbrowser
