#include "app/EditorStartup.h"

#include "account/Config.h"
#include "account/Diagnostics.h"
#include "app/MyProxyStyle.h"
#include "app/tolvane_editor.h"
#include "app/tvbrowser.h"
#include "foundation/EditorApp.h"
#include "foundation/catalog/CatalogStartup.h"
#include "pipe_library/midi_pipe_impl.h"
#include "pipes/ValueKinds.h"

#include <QFontDatabase>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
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
    const char byte = 1;
    [[maybe_unused]] ssize_t written = ::write(s_signalPipe[1], &byte, 1);
}

// SIGTERM and SIGINT close the windows from the event loop, so a session
// ending or a service manager stopping the editor still writes its settings.
void closeOnTerminationSignals(QApplication& app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, s_signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(s_signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
        char byte;
        [[maybe_unused]] ssize_t got = ::read(s_signalPipe[0], &byte, 1);
        QApplication::closeAllWindows();
    });
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

} // namespace

void initEditorResources() { Q_INIT_RESOURCE(editor_app); }

void installEditorMessageHandler() { s_previous = qInstallMessageHandler(editorMessageHandler); }

void MacHacks::fixShowTabBar() {}

int runEditor(int argc, char** argv)
{
    installEditorMessageHandler();
    midilib::midilib_init();
    QCoreApplication::setAttribute(Qt::AA_DisableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    registerValueKinds();
    initEditorResources();

    EditorApp app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tolvane-editor"));
    QCoreApplication::setOrganizationName(QStringLiteral("Zubrik"));
    // --nrpndb, the process-wide catalog and the browser snapshot a second later.
    if (startParameterCatalog(QCoreApplication::arguments()) != 0)
        return 2;
    tvbrowser::initialize();
    QCoreApplication::setApplicationVersion(QStringLiteral(TOLVANE_VERSION));
    tvaccount::diagnostics::initialize(tvaccount::Config::current());
    QFontDatabase::addApplicationFont(
        QStringLiteral(":/tolvane_editor/Resources/CircularXXTT-Book.ttf"));
    QApplication::setStyle(new MyProxyStyle);
    closeOnTerminationSignals(app);

    tolvane_editor window;
    app.setEditorWnd(&window);
    MacHacks::fixShowTabBar();
    // The window needs its native handle for its screen's DPI.
    window.winId();
    window.initDpi();
    window.show();
    app.runUpdateCheck();
    return QApplication::exec();
}
