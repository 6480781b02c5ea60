/*
 * Holds the editor's application-wide state and finishes pipe drags that Qt is about to delete.
 * notify watches for the deferred deletion of a QDrag and passes it to handleDragEnd, which
 * focuses the drop target or reports the drag to the main window. setEditorWnd supplies the window
 * behind the dialog parent, the DPI source and the update check; before it is called, DPI comes
 * from the primary screen. getScaleFactor combines the stored factor with that DPI at the time of
 * the call.
 */
#include "foundation/EditorApp.h"

#include "foundation/IEditorMainWindow.h"

#include <QCursor>
#include <QDrag>
#include <QScreen>
#include <QTimer>
#include <QWidget>

// Q_INIT_RESOURCE must be used outside any namespace, so this stands as a function of its own.
static void registerEditorAppResources() { Q_INIT_RESOURCE(foundation); }

QWidget* EditorApp::s_dialogParent = nullptr;
std::function<double()> EditorApp::s_windowDpi;
// One over 96 is 100 % zoom: 96 DPI gives a scale of 1.0 and 144 DPI gives 1.5.
double EditorApp::s_scaleFactor = 1.0 / 96.0;
bool EditorApp::s_draggedPipeIsEventSource = false;
bool EditorApp::s_showPipeTooltips = true;

namespace {

// The icon is built on the first call rather than at static initialisation, when no application
// object exists yet.
QIcon& arrowIcon()
{
    static QIcon icon;
    return icon;
}

double screenDpi()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->logicalDotsPerInch() : 96.0;
}

} // namespace

EditorApp::EditorApp(int& argc, char** argv) : QApplication(argc, argv)
{
    registerEditorAppResources();
    getArrowIcon();
}

EditorApp::~EditorApp() = default;

bool EditorApp::notify(QObject* receiver, QEvent* event)
{
    // The drag is handled before the base class delivers the event, since delivery destroys it and
    // its target could no longer be read.
    if (event->type() == QEvent::DeferredDelete && m_mainWnd && receiver->inherits("QDrag")
        && m_mainWnd->pipelineViewWidget()) {
        handleDragEnd(m_mainWnd, static_cast<QDrag*>(receiver),
                      QApplication::widgetAt(QCursor::pos()),
                      QGuiApplication::queryKeyboardModifiers());
    }
    return QApplication::notify(receiver, event);
}

void EditorApp::handleDragEnd(IEditorMainWindow* window, QDrag* drag, QWidget* widgetUnderCursor,
                              Qt::KeyboardModifiers modifiers)
{
    QWidget* view = window ? window->pipelineViewWidget() : nullptr;
    if (!view || !drag)
        return;
    if (QObject* target = drag->target()) {
        if (target->isWidgetType())
            static_cast<QWidget*>(target)->setFocus(Qt::OtherFocusReason);
        return;
    }
    // The widget under the cursor may be a child of the view, so its parents are searched too. The
    // view is told in either case; the last argument says whether the cursor was over this
    // window's own view.
    QObject* ancestor = widgetUnderCursor;
    while (ancestor && !ancestor->inherits("PipelineView"))
        ancestor = ancestor->parent();
    window->pipelineViewDropped(drag, modifiers, ancestor && ancestor == view);
}

void EditorApp::setEditorWnd(IEditorMainWindow* window)
{
    m_mainWnd = window;
    s_dialogParent = window ? window->mainWidget() : nullptr;
    // The lambda keeps the bare pointer, so setEditorWnd(nullptr) has to be called before the
    // window is destroyed.
    if (window)
        s_windowDpi = [window]() { return window->getDpi(); };
    else
        s_windowDpi = []() { return screenDpi(); };
}

// The window is tested when the timer fires, as it may have been cleared by then.
void EditorApp::runUpdateCheck() { QTimer::singleShot(1, this, &EditorApp::_runUpdateCheck); }

void EditorApp::_runUpdateCheck()
{
    if (m_mainWnd)
        m_mainWnd->automaticUpdateCheck();
}

QWidget* EditorApp::getDialogParent() { return s_dialogParent; }

double EditorApp::getDpi(const QWidget* widget)
{
    if (widget)
        return double(widget->logicalDpiX());
    if (s_windowDpi)
        return s_windowDpi();
    return screenDpi();
}

double EditorApp::getScaleFactor(const QWidget* widget) { return s_scaleFactor * getDpi(widget); }

double EditorApp::getScaleFactorRaw() { return s_scaleFactor; }

void EditorApp::setScaleFactor(double factor) { s_scaleFactor = factor; }

void EditorApp::setDraggedIsEventSource(bool isEventSource)
{
    s_draggedPipeIsEventSource = isEventSource;
}

bool EditorApp::isDraggedPipeEventSource() { return s_draggedPipeIsEventSource; }

QIcon EditorApp::getArrowIcon()
{
    QIcon& icon = arrowIcon();
    // The file is added only while the icon is null, so later calls do not add it again.
    if (icon.isNull())
        icon.addFile(QStringLiteral(":/tolvane_editor/Resources/arrow.svg"), QSize(), QIcon::Normal,
                     QIcon::Off);
    return icon;
}

void EditorApp::setShowPipeTooltips(bool show) { s_showPipeTooltips = show; }

bool EditorApp::shouldShowPipeTooltips() { return s_showPipeTooltips; }

std::shared_ptr<QSettings> EditorApp::getSettings()
{
    return std::make_shared<QSettings>(QCoreApplication::organizationName(),
                                       QCoreApplication::applicationName());
}

IEditorMainWindow* getMainWnd()
{
    // The cast gives null when there is no application object or it is of another class.
    auto* app = qobject_cast<EditorApp*>(QCoreApplication::instance());
    return app ? app->editorWnd() : nullptr;
}
