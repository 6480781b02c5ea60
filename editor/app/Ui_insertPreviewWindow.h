/*
 * Holds the raw pointers to the preview window's actions, widgets, layouts and menus, and declares
 * setupUi, which takes the window they belong to. As the members are just pointers, forward
 * declarations are enough here.
 */
#pragma once

class HelpBrowser;
class LCDescriptionBrowser;
class PipelineView;
class QAction;
class QDockWidget;
class QHBoxLayout;
class QLabel;
class QMainWindow;
class QMenu;
class QMenuBar;
class QPushButton;
class QRadioButton;
class QSplitter;
class QTabWidget;
class QTreeView;
class QVBoxLayout;
class QWidget;

// The insert preview's form: its grid, the name-display switch, the status
// line with the buttons, three docks and the menus, built in code.
class Ui_insertPreviewWindow
{
public:
    // These pointers, like the rest below, have no initialisers, so their values are indeterminate
    // until something assigns them.
    QAction *actionDelete, *actionDocumentation, *actionClearAllMappings, *actionEditPortNames,
        *actionShowTooltips, *actionAddComment, *actionCopyComment, *actionShowComments,
        *actionDeleteAllComments;
    QWidget* centralWidget;
    QVBoxLayout *verticalLayoutPipes, *verticalLayout;
    PipelineView* pipelineView;
    QHBoxLayout *horizontalLayout_2, *horizontalLayout;
    QLabel *lblShowNames, *statusText;
    QRadioButton *rdMain, *rdPreviewed;
    QPushButton *btnMergeNames, *btnOk, *btnCancel;
    QDockWidget *descriptionDockWidget, *propertiesDockWidget, *contextHelpDockWidget;
    QVBoxLayout *verticalLayoutDescription, *verticalLayoutProperties, *verticalLayoutHelp;
    QTabWidget* tabWidget;
    QWidget *tab, *tab_2;
    LCDescriptionBrowser *loopcellar, *embedded;
    QSplitter* propertiesSplitter;
    QTreeView* properties;
    HelpBrowser* helpBrowser;
    QMenuBar* menuBar;
    QMenu *menu_Edit, *menu_view, *menu_Zoom, *menuNoteValueDisplay, *menu_Help;

    // Call this before reading a member. The class has no constructor that would null the
    // pointers, so a null check can't tell whether setup has happened.
    void setupUi(QMainWindow* window);
};
