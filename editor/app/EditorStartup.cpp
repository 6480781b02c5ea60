#include "app/EditorStartup.h"

#include "account/Config.h"
#include "account/Diagnostics.h"
#include "app/MyProxyStyle.h"
#include "app/tolvane_editor.h"
#include "document/json/EmbeddedPresetSchema.h"
#include "foundation/tvbrowser.h"
#include "foundation/EditorApp.h"
#include "foundation/catalog/CatalogStartup.h"
#include "pipe_library/midi_pipe_impl.h"
#include "pipes/properties/PipeModel.h"

#include <QEvent>
#include <QFontDatabase>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <thread>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <tolvane_version.h>

namespace {

QtMessageHandler s_previous = nullptr;

void editorMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg
        && (message
                == QLatin1String(
                    "Case insensitive sorting unsupported in the posix collation implementation")
            || message
                   == QLatin1String(
                       "Numeric mode unsupported in the posix collation implementation")))
        return;
    if (s_previous) {
        s_previous(type, context, message);
        return;
    }
    const QByteArray line = qFormatLogMessage(type, context, message).toLocal8Bit();
    std::fprintf(stderr, "%s\n", line.constData());
}

int s_signalPipe[2] = {-1, -1};

void onTerminationSignal(int)
{
    // The interrupted code may read errno right after; a full pipe (signals
    // faster than the loop reads them) fails the write instead of blocking.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] ssize_t written = ::write(s_signalPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

void endOnTerminationSignals(QObject& owner, std::function<void()> end,
                             std::chrono::milliseconds grace)
{
    // Child processes (the AI-tools check, the browser) inherit neither end.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s_signalPipe) != 0)
        return;
    ::fcntl(s_signalPipe[0], F_SETFL, ::fcntl(s_signalPipe[0], F_GETFL) | O_NONBLOCK);
    ::fcntl(s_signalPipe[1], F_SETFL, ::fcntl(s_signalPipe[1], F_GETFL) | O_NONBLOCK);
    auto* notifier = new QSocketNotifier(s_signalPipe[0], QSocketNotifier::Read, &owner);
    auto ending = std::make_shared<bool>(false);
    QObject::connect(notifier, &QSocketNotifier::activated, &owner, [end, ending, grace] {
        char bytes[64];
        while (::read(s_signalPipe[0], bytes, sizeof bytes) > 0) {
        }
        // A second signal finds the first one's work under way.
        if (*ending)
            return;
        *ending = true;
        // Whatever still runs after the work (a loop that does not leave on
        // exit) cannot hold the process: it ends a few seconds later anyway,
        // and says that it was cut short.
        std::thread([grace] {
            std::this_thread::sleep_for(grace);
            static const char line[] =
                "The editor did not end in time after a termination signal; stopping it.\n";
            [[maybe_unused]] ssize_t written = ::write(STDERR_FILENO, line, sizeof line - 1);
            std::_Exit(kTerminationGraceExitStatus);
        }).detach();
        end();
        // Leaves every running event loop, the nested ones of modal dialogs
        // too; dialogs opened after this return at once.
        QCoreApplication::exit(0);
    });
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

namespace {

// With TOLVANE_EDITOR_STARTUP_TRACE set, start-up notes the monotonic clock
// at each step and, at the main window's first paint, prints the steps and
// quits: a benchmark started the process and compares them with its own
// clock reading from just before the start.
class StartupTrace : public QObject
{
public:
    static bool enabled() { return qEnvironmentVariableIsSet("TOLVANE_EDITOR_STARTUP_TRACE"); }

    void mark(const char* step)
    {
        if (m_count < kMaxSteps)
            m_steps[m_count++] = {step, nowNs()};
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !m_painted) {
            m_painted = true;
            mark("first_paint");
            watched->removeEventFilter(this);
            // After the paint has finished, not inside it.
            const QSize size = static_cast<QWidget*>(watched)->size();
            QTimer::singleShot(0, qApp, [this, size] {
                for (int i = 0; i < m_count; ++i)
                    std::fprintf(stdout, "startup %s %lld\n", m_steps[i].name, m_steps[i].ns);
                // For the benchmark's yardstick, a bare window of this size.
                std::fprintf(stdout, "window %d %d\n", size.width(), size.height());
                std::fflush(stdout);
                QApplication::closeAllWindows();
            });
        }
        return false;
    }

private:
    static long long nowNs()
    {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return now.tv_sec * 1000000000LL + now.tv_nsec;
    }

    static constexpr int kMaxSteps = 16;
    struct Step
    {
        const char* name;
        long long ns;
    };
    Step m_steps[kMaxSteps] = {};
    int m_count = 0;
    bool m_painted = false;
};

} // namespace

namespace {

// Owned by the window: gone with it, and with it the work not yet run.
class AfterFirstPaint : public QObject
{
public:
    AfterFirstPaint(QWidget& window, std::function<void()> work, int fallbackMs)
        : QObject(&window), m_work(std::move(work))
    {
        window.installEventFilter(this);
        QTimer::singleShot(fallbackMs, this, [this] { run(); });
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !m_queued) {
            m_queued = true;
            watched->removeEventFilter(this);
            // After the paint and its flush to the screen, not inside them.
            QTimer::singleShot(0, this, [this] { run(); });
        }
        return false;
    }

private:
    void run()
    {
        if (!m_work)
            return;
        parent()->removeEventFilter(this);
        const std::function<void()> work = std::move(m_work);
        m_work = nullptr;
        deleteLater();
        work();
    }

    std::function<void()> m_work;
    bool m_queued = false;
};

} // namespace

void runAfterFirstPaint(QWidget& window, std::function<void()> work, int fallbackMs)
{
    if (work)
        new AfterFirstPaint(window, std::move(work), fallbackMs);
}

void showEditorWindow(EditorApp& app, tolvane_editor& window)
{
    window.show();
    runAfterFirstPaint(window, [&app] {
        app.runUpdateCheck();
        // Its request is on its way: the schema the window's first document left.
        setEmbeddedPresetSchemaPrewarmDeferred(false);
        prewarmEmbeddedPresetSchemaCache();
    });
}

void initEditorResources() { Q_INIT_RESOURCE(editor_app); }

void installEditorMessageHandler() { s_previous = qInstallMessageHandler(editorMessageHandler); }

void MacHacks::fixShowTabBar() {}

int runEditor(int argc, char** argv)
{
    StartupTrace trace;
    const bool tracing = StartupTrace::enabled();
    trace.mark("main");
    installEditorMessageHandler();
    midilib::midilib_init();
    QCoreApplication::setAttribute(Qt::AA_DisableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    // No widget of the editor draws with OpenGL. Without this, the main
    // window's native handle (its DPI step below) asks for a surface that GL
    // child widgets could join, and under X that loads the GL libraries:
    // about 50 ms before the first paint.
    QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets);
    PipeModel::registerMetaTypes();
    initEditorResources();
    trace.mark("libraries");

    EditorApp app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tolvane-editor"));
    QCoreApplication::setOrganizationName(QStringLiteral("Zubrik"));
    trace.mark("application");
    // --nrpndb, the process-wide catalog and the browser snapshot a second later.
    if (startParameterCatalog(QCoreApplication::arguments()) != 0)
        return 2;
    trace.mark("catalog");
    tvbrowser::initialize();
    QCoreApplication::setApplicationVersion(QStringLiteral(TOLVANE_VERSION));
    tvaccount::diagnostics::initialize(tvaccount::Config::current());
    trace.mark("diagnostics");
    // A font that does not load changes nothing else.
    QFontDatabase::addApplicationFont(
        QStringLiteral(":/tolvane_editor/Resources/CircularXXTT-Book.ttf"));
    QApplication::setStyle(new MyProxyStyle);
    // Installed before the window exists: a signal during its construction
    // is acted on once the event loop runs.
    tolvane_editor* ended = nullptr;
    endOnTerminationSignals(app, [&ended] {
        if (ended)
            ended->endForTerminationSignal();
    });
    trace.mark("font_and_style");

    // The schema of JSON presets is compiled after the first paint.
    setEmbeddedPresetSchemaPrewarmDeferred(true);
    tolvane_editor window;
    setEmbeddedPresetSchemaPrewarmDeferred(false);
    ended = &window;
    app.setEditorWnd(&window);
    MacHacks::fixShowTabBar();
    trace.mark("window");
    // The window needs its native handle for its screen's DPI.
    window.winId();
    window.initDpi();
    trace.mark("dpi");
    if (tracing)
        window.installEventFilter(&trace);
    showEditorWindow(app, window);
    trace.mark("show");
    return QApplication::exec();
}
