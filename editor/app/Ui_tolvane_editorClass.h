/*
 * Declares the main window's form as a bare set of pointers that setupUi fills and Qt's parent
 * chain owns. Code using the form calls setupUi once, then works on the members directly or asks
 * dockLayouts for the layouts inside the docks. Nothing is initialised at declaration and no
 * destructor frees anything, so the pointers must not be used before setup or after the window is
 * gone.
 */
#pragma once

#include <QKeySequence>
#include <QList>

class EventMonitor;
class HelpBrowser;
class LCDescriptionBrowser;
class LoopcellarBrowser;
class PipelineView;
class QAction;
class QDockWidget;
class QMainWindow;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QScrollArea;
class QSplitter;
class QStatusBar;
class QTabWidget;
class QTextBrowser;
class QToolBar;
class QTreeView;
class QVBoxLayout;
class QWidget;

// The main window's form: docks, views, menus, toolbar and actions, each
// with its object name, built in code.
class Ui_tolvane_editorClass
{
public:
    // The three preset arrays are indexed from zero, so preset n sits at n - 1. Their length of
    // eight is repeated in the loop in setupUi and in the parameter of fillPresetMenu, and the
    // three must change together.
    QAction *actionNew, *actionOpen, *actionShareOnLoopcellar, *actionAppendFromFile,
        *actionAppendFromCurrentPreset, *actionAppendFromPreset[8], *actionOpenExample, *actionSave,
        *actionSaveAs, *actionExit, *actionDelete, *actionClearAllMappings, *actionAddComment,
        *actionCopyComment, *actionDeleteAllComments, *action50, *action75, *action100, *action125,
        *action150, *action175, *action200, *actionNoteNumber, *actionMiddleC_C3, *actionMiddleC_C4,
        *actionMiddleC_C5, *actionShowTooltips, *actionEditPortNames, *actionPresetImportPortNames,
        *actionConnect, *actionDownload, *actionUpload, *actionDeviceStore, *actionDeviceLoad,
        *actionStoreCurrentPreset, *actionStorePreset[8], *actionLoadCurrentPreset,
        *actionLoadPreset[8], *actionManageMicrotunings, *actionEditDefaultPortNames,
        *actionDeviceImportPortNames, *actionTheButton, *actionImportEverything,
        *actionExportEverything, *actionFlashFirmware, *actionSendFeedback, *actionDocumentation,
        *actionConfigureAiTools, *actionAITools, *actionWhatsNew, *actionLatestMessage,
        *actionUpdateParameterDatabase, *actionCheckForUpdates, *actionAutomaticUpdateCheck,
        *actionSendAnonymousTelemetry, *actionAbout, *actionAboutQt;

    QWidget* centralWidget;
    QVBoxLayout* verticalLayout;
    PipelineView* pipelineView;
    QMenuBar* menuBar;
    QMenu *menu_File, *menuAppendFromPreset, *menu_Edit, *menu_view, *menu_Zoom,
        *menuNoteValueDisplay, *menuPreset, *menuConnect, *menu_Store, *menu_Load, *menu_Help;
    QDockWidget* pipesDockWidget;
    QWidget* dockWidgetContents;
    QVBoxLayout* verticalLayoutPipes;
    QScrollArea* scrollArea;
    QWidget* scrollAreaWidgetContents;
    // The place for widgets in the pipes dock: adding here puts them inside the scroll area, while
    // adding to verticalLayoutPipes would put them outside it, where they don't scroll.
    QVBoxLayout* scrollAreaWidgetContentsLayout;
    QStatusBar* statusBar;
    QToolBar* toolBar;
    QDockWidget* descriptionDockWidget;
    QVBoxLayout* verticalLayoutDescription;
    QTabWidget* tabWidget;
    LCDescriptionBrowser* view;
    QPlainTextEdit* edit;
    QDockWidget* propertiesDockWidget;
    QWidget* propertiesDockWidgetContent;
    QVBoxLayout* verticalLayoutProperties;
    // Has the property tree as its one pane after setup.
    QSplitter* propertiesSplitter;
    QTreeView* properties;
    QDockWidget* contextHelpDockWidget;
    QVBoxLayout* verticalLayoutHelp;
    HelpBrowser* helpBrowser;
    QDockWidget* loopcellarBrowserWidget;
    QVBoxLayout* verticalLayoutLoopcellar;
    LoopcellarBrowser* loopcellarBrowser;
    QDockWidget* eventMonitorWidget;
    QVBoxLayout* verticalLayoutEventMonitor;
    EventMonitor* eventMonitor;

    // Call it once per form. A second call would build another set of objects and overwrite these
    // pointers with it.
    void setupUi(QMainWindow* window);
    // The content layouts of the six docks.
    QList<QVBoxLayout*> dockLayouts() const;
};
