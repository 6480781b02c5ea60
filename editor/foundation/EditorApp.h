#pragma once

// The editor's application object: the dialog parent, DPI and scale factor,
// settings, the pipe drag state, and the end of drags that found no target.

#include <QApplication>
#include <QIcon>
#include <QSettings>

#include <functional>
#include <memory>

class IEditorMainWindow;
class QDrag;

class EditorApp : public QApplication
{
    Q_OBJECT
public:
    EditorApp(int& argc, char** argv);
    ~EditorApp() override;

    bool notify(QObject* receiver, QEvent* event) override;

    void setEditorWnd(IEditorMainWindow* window);
    IEditorMainWindow* editorWnd() const { return m_mainWnd; }
    // Runs the main window's automatic update check from the event loop.
    void runUpdateCheck();

    static QWidget* getDialogParent();
    static double getDpi(const QWidget* widget = nullptr);
    static double getScaleFactor(const QWidget* widget = nullptr);
    static double getScaleFactorRaw();
    // Zoom fraction divided by 96: the main window stores zoom % / 9600.
    static void setScaleFactor(double factor);
    static void setDraggedIsEventSource(bool isEventSource);
    static bool isDraggedPipeEventSource();
    static QIcon getArrowIcon();
    static void setShowPipeTooltips(bool show);
    static bool shouldShowPipeTooltips();
    // A new settings object on the store of the organisation and application.
    static std::shared_ptr<QSettings> getSettings();

    // The end of a drag that is being deleted: focuses its target, or hands
    // a drag without target to the main window's pipeline view.
    static void handleDragEnd(IEditorMainWindow* window, QDrag* drag, QWidget* widgetUnderCursor,
                              Qt::KeyboardModifiers modifiers);

private slots:
    void _runUpdateCheck();

private:
    IEditorMainWindow* m_mainWnd = nullptr;

    static QWidget* s_dialogParent;
    static std::function<double()> s_windowDpi;
    static double s_scaleFactor;
    static bool s_draggedPipeIsEventSource;
    static bool s_showPipeTooltips;
};

// The main window of the running application object, or null.
IEditorMainWindow* getMainWnd();
