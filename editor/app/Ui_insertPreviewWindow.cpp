/*
 * Builds the insert preview window by hand: actions first, then the central pipeline view with its
 * button rows, three docks and the menus. The helpers create and name one object each, and setupUi
 * stores most of them in members for the window's code to use. Qt's parent links own the objects,
 * so nothing is deleted here. The order matters in places, since menus need the actions and each
 * dock's content is filled before the next dock is made.
 */
#include "app/Ui_insertPreviewWindow.h"

#include "foundation/HelpBrowser.h"
#include "foundation/LCDescriptionBrowser.h"
#include "views/PipelineView.h"

#include <QAction>
#include <QDockWidget>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpacerItem>
#include <QSplitter>
#include <QTabWidget>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

// The window owns the action. It shows up nowhere until it is added to a menu.
QAction* makeAction(QMainWindow* window, const char* name, const QString& text,
                    bool checkable = false)
{
    auto* action = new QAction(window);
    action->setObjectName(QString::fromLatin1(name));
    action->setText(text);
    action->setCheckable(checkable);
    return action;
}

// Passing the parent to the constructor installs the layout on that widget, which must not have
// one yet. Zero spacing and margins let the content reach the pane's edges.
QVBoxLayout* tightLayout(QWidget* parent, const char* name)
{
    auto* layout = new QVBoxLayout(parent);
    layout->setObjectName(QString::fromLatin1(name));
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    return layout;
}

// Returns the dock and hands its empty content widget back through the reference. The content's
// name comes from the dock's, as in descriptionDockWidgetContent. QMainWindow saves and restores
// dock positions by object name, so changing a name loses a saved position.
QDockWidget* makeDock(QMainWindow* window, const char* name, const QString& title,
                      QWidget*& content)
{
    auto* dock = new QDockWidget(window);
    dock->setObjectName(QString::fromLatin1(name));
    dock->setWindowTitle(title);
    window->addDockWidget(Qt::RightDockWidgetArea, dock);
    // Made without a parent; setWidget below gives it to the dock.
    content = new QWidget();
    content->setObjectName(dock->objectName() + QStringLiteral("Content"));
    dock->setWidget(content);
    return dock;
}

QPushButton* makeButton(QWidget* parent, const char* name, const QString& text)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

// The parent only owns the menu. It becomes visible in a bar or another menu once its menuAction
// is added there.
QMenu* makeMenu(QWidget* parent, const char* name, const QString& title)
{
    auto* menu = new QMenu(parent);
    menu->setObjectName(QString::fromLatin1(name));
    menu->setTitle(title);
    return menu;
}

} // namespace

void Ui_insertPreviewWindow::setupUi(QMainWindow* window)
{
    window->setObjectName(QStringLiteral("insertPreviewWindow"));
    window->resize(1293, 911);
    // Qt shows an asterisk in place of [*] while the window is marked as modified, and nothing
    // otherwise.
    window->setWindowTitle(QStringLiteral("Tolvane Editor [*]"));
    window->setWindowIcon(QIcon(QStringLiteral(":/tolvane_editor/Resources/icon.svg")));
    window->setIconSize(QSize(32, 32));
    window->setAnimated(true);
    window->setDockNestingEnabled(true);
    // Replaces the whole option set, including what the two calls above changed, so a change to
    // docking behaviour belongs in this value.
    window->setDockOptions(QMainWindow::DockOptions(3));

    actionDelete = makeAction(window, "actionDelete", QStringLiteral("&Delete"));
    actionDocumentation =
        makeAction(window, "actionDocumentation", QStringLiteral("&Documentation"));
    actionClearAllMappings =
        makeAction(window, "actionClearAllMappings", QStringLiteral("&Clear All Mappings"));
    actionEditPortNames =
        makeAction(window, "actionEditPortNames", QStringLiteral("Edit &Port Names..."));
    actionShowTooltips =
        makeAction(window, "actionShowTooltips", QStringLiteral("Show Too&ltips"), true);
    actionAddComment = makeAction(window, "actionAddComment", QStringLiteral("&Add Comment..."));
    actionCopyComment =
        makeAction(window, "actionCopyComment", QStringLiteral("Co&py Comment Text"));
    actionShowComments =
        makeAction(window, "actionShowComments", QStringLiteral("Show &Comments"), true);
    // Comments start out shown; setting the mark here, before anything can be connected to the
    // action, triggers no handler.
    actionShowComments->setChecked(true);
    actionDeleteAllComments =
        makeAction(window, "actionDeleteAllComments", QStringLiteral("Delete All Co&mments"));

    centralWidget = new QWidget(window);
    centralWidget->setObjectName(QStringLiteral("centralWidget"));
    // Installed on the central widget: the pipeline view goes in first, and the two rows of
    // controls follow below it.
    verticalLayoutPipes = new QVBoxLayout(centralWidget);
    verticalLayoutPipes->setObjectName(QStringLiteral("verticalLayoutPipes"));
    pipelineView = new PipelineView(centralWidget);
    pipelineView->setObjectName(QStringLiteral("pipelineView"));
    pipelineView->setFrameShape(QFrame::NoFrame);
    // Permanent scroll bars keep the visible area the same size whether or not the content
    // overflows.
    pipelineView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    pipelineView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Cells never open an editor through clicks or keys; an editor would have to be opened from
    // code.
    pipelineView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    pipelineView->setTabKeyNavigation(false);
    pipelineView->setProperty("showDropIndicator", false);
    pipelineView->setDragEnabled(true);
    pipelineView->setDragDropMode(QAbstractItemView::DragDrop);
    pipelineView->setDefaultDropAction(Qt::MoveAction);
    // After the drag mode, which would accept drops again.
    pipelineView->setAcceptDrops(false);
    // One cell at a time can be selected, not a whole row.
    pipelineView->setSelectionMode(QAbstractItemView::SingleSelection);
    pipelineView->setSelectionBehavior(QAbstractItemView::SelectItems);
    pipelineView->setTextElideMode(Qt::ElideNone);
    pipelineView->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    pipelineView->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalLayoutPipes->addWidget(pipelineView);

    // Created without a parent because it is nested: adding it to verticalLayoutPipes further down
    // gives it its owner.
    verticalLayout = new QVBoxLayout();
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    // The -1 values leave the top and bottom margins to the style; only the sides are fixed at 18.
    verticalLayout->setContentsMargins(18, -1, 18, -1);
    horizontalLayout_2 = new QHBoxLayout();
    horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));
    // The expanding spacer takes up the spare width and pushes the label and radio buttons to the
    // right.
    horizontalLayout_2->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding));
    lblShowNames = new QLabel(QStringLiteral("Show port names as in:"), centralWidget);
    lblShowNames->setObjectName(QStringLiteral("lblShowNames"));
    horizontalLayout_2->addWidget(lblShowNames);
    // Both radio buttons share centralWidget as parent, which makes them exclusive without a
    // button group. Neither is checked here.
    rdMain = new QRadioButton(QStringLiteral("M&ain Preset"), centralWidget);
    rdMain->setObjectName(QStringLiteral("rdMain"));
    horizontalLayout_2->addWidget(rdMain);
    rdPreviewed = new QRadioButton(QStringLiteral("&Previewed Preset"), centralWidget);
    rdPreviewed->setObjectName(QStringLiteral("rdPreviewed"));
    horizontalLayout_2->addWidget(rdPreviewed);
    lblShowNames->setBuddy(rdMain);
    verticalLayout->addLayout(horizontalLayout_2);

    horizontalLayout = new QHBoxLayout();
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    // Pushes the status text and buttons to the right, as in the row above.
    horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding));
    statusText = new QLabel(QStringLiteral("10 / 200 pipes"), centralWidget);
    statusText->setObjectName(QStringLiteral("statusText"));
    horizontalLayout->addWidget(statusText);
    btnMergeNames = makeButton(centralWidget, "btnMergeNames", QStringLiteral("&Merge Names..."));
    horizontalLayout->addWidget(btnMergeNames);
    btnOk = makeButton(centralWidget, "btnOk", QStringLiteral("OK"));
    btnOk->setDefault(true);
    horizontalLayout->addWidget(btnOk);
    btnCancel = makeButton(centralWidget, "btnCancel", QStringLiteral("&Cancel"));
    horizontalLayout->addWidget(btnCancel);
    verticalLayout->addLayout(horizontalLayout);
    verticalLayoutPipes->addLayout(verticalLayout);
    // The window takes ownership of the central widget here.
    window->setCentralWidget(centralWidget);

    // Reused for all three docks: each makeDock call overwrites it, so a dock's widgets must be
    // created before the next call.
    QWidget* content = nullptr;
    descriptionDockWidget =
        makeDock(window, "descriptionDockWidget", QStringLiteral("Description"), content);
    verticalLayoutDescription = tightLayout(content, "verticalLayoutDescription");
    tabWidget = new QTabWidget(content);
    tabWidget->setObjectName(QStringLiteral("tabWidget"));
    tabWidget->setTabPosition(QTabWidget::South);
    // The tab bar hides itself when fewer than two tabs are left, so a single description shows
    // without one.
    tabWidget->setTabBarAutoHide(true);
    // The page has no parent until addTab hands it to the tab widget.
    tab = new QWidget();
    tab->setObjectName(QStringLiteral("tab"));
    loopcellar = new LCDescriptionBrowser(tab);
    loopcellar->setObjectName(QStringLiteral("loopcellar"));
    // This layout is not kept in a member; the page owns it.
    tightLayout(tab, "verticalLayout_3")->addWidget(loopcellar);
    tabWidget->addTab(tab, QStringLiteral("Loopcellar Description"));
    tab_2 = new QWidget();
    tab_2->setObjectName(QStringLiteral("tab_2"));
    embedded = new LCDescriptionBrowser(tab_2);
    embedded->setObjectName(QStringLiteral("embedded"));
    tightLayout(tab_2, "verticalLayout_4")->addWidget(embedded);
    tabWidget->addTab(tab_2, QStringLiteral("Preset Description"));
    verticalLayoutDescription->addWidget(tabWidget);

    propertiesDockWidget =
        makeDock(window, "propertiesDockWidget", QStringLiteral("Properties"), content);
    verticalLayoutProperties = tightLayout(content, "verticalLayoutProperties");
    // Creating the tree with the splitter as its parent is enough to place it inside, so no
    // addWidget call is needed for it.
    propertiesSplitter = new QSplitter(Qt::Vertical, content);
    propertiesSplitter->setObjectName(QStringLiteral("propertiesSplitter"));
    // Keeps the user from dragging a splitter child down to nothing.
    propertiesSplitter->setChildrenCollapsible(false);
    properties = new QTreeView(propertiesSplitter);
    properties->setObjectName(QStringLiteral("properties"));
    properties->setIndentation(20);
    // The last column grows to fill the pane's width.
    properties->header()->setStretchLastSection(true);
    verticalLayoutProperties->addWidget(propertiesSplitter);

    contextHelpDockWidget =
        makeDock(window, "contextHelpDockWidget", QStringLiteral("Context Help"), content);
    verticalLayoutHelp = tightLayout(content, "verticalLayoutHelp");
    helpBrowser = new HelpBrowser(content);
    helpBrowser->setObjectName(QStringLiteral("helpBrowser"));
    verticalLayoutHelp->addWidget(helpBrowser);

    menuBar = new QMenuBar(window);
    menuBar->setObjectName(QStringLiteral("menuBar"));
    // Creates the menus first; the bar shows them in the order of the addAction calls below. The
    // two submenus belong to menu_view and are added to it further down.
    menu_Edit = makeMenu(menuBar, "menu_Edit", QStringLiteral("&Edit"));
    menu_view = makeMenu(menuBar, "menu_view", QStringLiteral("&View"));
    menu_Zoom = makeMenu(menu_view, "menu_Zoom", QStringLiteral("&Zoom"));
    menuNoteValueDisplay =
        makeMenu(menu_view, "menuNoteValueDisplay", QStringLiteral("Note &Value Display"));
    menu_Help = makeMenu(menuBar, "menu_Help", QStringLiteral("&Help"));
    menuBar->addAction(menu_Edit->menuAction());
    menuBar->addAction(menu_view->menuAction());
    menuBar->addAction(menu_Help->menuAction());
    // The list's order is the order of the entries in the menu.
    for (QAction* action : {actionDelete, actionClearAllMappings, actionEditPortNames,
                            actionAddComment, actionCopyComment, actionDeleteAllComments})
        menu_Edit->addAction(action);
    // Both submenus are attached without entries of their own; this method adds none to them.
    menu_view->addAction(menu_Zoom->menuAction());
    menu_view->addAction(menuNoteValueDisplay->menuAction());
    menu_view->addAction(actionShowTooltips);
    menu_Help->addSeparator();
    menu_Help->addAction(actionDocumentation);
    window->setMenuBar(menuBar);

    // Reacts to the press, not the release, so moving the pointer off the button no longer cancels
    // the click. It goes through close(), so the window's close event still runs and can refuse.
    QObject::connect(btnCancel, &QPushButton::pressed, window, &QWidget::close);
}
