/*
 * Builds the editor's main window in one pass: setupUi makes the actions first, then the central
 * view, the docks, the status bar and the toolbar, and at the end fills the menus and toolbar with
 * those actions. The small helpers at the top give new objects their parent and object name. Qt
 * parents own what is made here, so the form's members are plain pointers that stay valid as long
 * as the window's object tree keeps the objects. Object names matter to behaviour, since the
 * closing connectSlotsByName call matches slots by them. dockLayouts depends on setupUi having
 * run.
 */
#include "app/Ui_tolvane_editorClass.h"

#include "foundation/HelpBrowser.h"
#include "foundation/LCDescriptionBrowser.h"
#include "monitor/EventMonitor.h"
#include "sharing/LoopcellarBrowser.h"
#include "views/PipelineView.h"

#include <QAction>
#include <QDockWidget>
#include <QHeaderView>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTextBrowser>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

// The window becomes the action's parent and deletes it. That alone shows the action nowhere: it
// still has to be added to a menu or toolbar, which is also what lets its shortcut fire.
QAction* makeAction(QMainWindow* window, const char* name, const QString& text,
                    const QKeySequence& shortcut = {}, bool checkable = false)
{
    auto* action = new QAction(window);
    action->setObjectName(QString::fromLatin1(name));
    action->setText(text);
    // An empty sequence is the default argument, so actions made without a shortcut skip this
    // call.
    if (!shortcut.isEmpty())
        action->setShortcut(shortcut);
    action->setCheckable(checkable);
    return action;
}

// Passing the parent to the constructor installs the layout on it, so the parent must not have a
// layout yet. Spacing and margins are zeroed because the style's defaults would otherwise leave a
// gap around the content.
QVBoxLayout* tightLayout(QWidget* parent, const char* name)
{
    auto* layout = new QVBoxLayout(parent);
    layout->setObjectName(QString::fromLatin1(name));
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    return layout;
}

// Docks sent to the same area line up in the order of these calls, so reordering the calls in
// setupUi changes the initial arrangement.
QDockWidget* makeDock(QMainWindow* window, const char* name, const QString& title,
                      Qt::DockWidgetArea area)
{
    auto* dock = new QDockWidget(window);
    // QMainWindow's saveState and restoreState identify docks by object name, so a rename makes a
    // previously saved layout lose track of this dock.
    dock->setObjectName(QString::fromLatin1(name));
    dock->setWindowTitle(title);
    dock->setAllowedAreas(Qt::AllDockWidgetAreas);
    window->addDockWidget(area, dock);
    return dock;
}

// A dock's content widget with its tight layout holding one named widget.
template <typename W>
W* dockContent(QDockWidget* dock, QVBoxLayout*& layout, const char* layoutName,
               const char* widgetName)
{
    // Created without a parent; setWidget below hands it to the dock. Its name derives from the
    // dock's, so the dock must be named first: contextHelpDockWidget gives
    // contextHelpDockWidgetContent.
    auto* content = new QWidget();
    content->setObjectName(dock->objectName() + QStringLiteral("Content"));
    // The layout parameter is a reference to the caller's pointer, so this assignment fills the
    // form's member while the widget itself goes back as the return value.
    layout = tightLayout(content, layoutName);
    auto* widget = new W(content);
    widget->setObjectName(QString::fromLatin1(widgetName));
    layout->addWidget(widget);
    // Comes after the layout is in place, because QDockWidget expects the content's layout to
    // exist before setWidget is called.
    dock->setWidget(content);
    return widget;
}

// The parent here settles ownership only. A menu becomes visible in its parent once its menuAction
// or the menu itself is added there, which setupUi does later.
QMenu* makeMenu(QWidget* parent, const char* name, const QString& title)
{
    auto* menu = new QMenu(parent);
    menu->setObjectName(QString::fromLatin1(name));
    menu->setTitle(title);
    return menu;
}

// "&Current Preset", separator, "Preset &1".."Preset &8".
void fillPresetMenu(QMenu* menu, QAction* current, QAction* const (&presets)[8])
{
    menu->addAction(current);
    menu->addSeparator();
    // Array order is menu order, so presets[0] becomes the entry "Preset 1". The parameter type
    // accepts arrays of exactly eight, so a form array of another size fails to compile.
    for (QAction* preset : presets)
        menu->addAction(preset);
}

} // namespace

// Expects a window without this form on it. The order matters: menus and toolbar take pointers to
// actions that must already exist, the menu bar must exist before it can be a parent, and names
// must be set before the slots are connected at the end.
void Ui_tolvane_editorClass::setupUi(QMainWindow* window)
{
    // A name already given by the caller is kept, so slots or style rules that refer to it go on
    // matching.
    if (window->objectName().isEmpty())
        window->setObjectName(QStringLiteral("tolvane_editorClass"));
    window->setWindowModality(Qt::NonModal);
    window->resize(1293, 1005);
    // Qt replaces the [*] marker with an asterisk while the window is flagged as modified and
    // hides it otherwise. Without the marker, setWindowModified would have no place in the title
    // to show the state.
    window->setWindowTitle(QStringLiteral("Tolvane Editor [*]"));
    window->setWindowIcon(QIcon(QStringLiteral(":/tolvane_editor/Resources/icon.svg")));
    window->setAutoFillBackground(false);
    window->setIconSize(QSize(32, 32));
    window->setToolButtonStyle(Qt::ToolButtonIconOnly);
    window->setAnimated(true);
    window->setDocumentMode(false);
    window->setDockNestingEnabled(true);
    // This replaces the whole option set, so nesting has to be listed again although it was just
    // enabled. AllowTabbedDocks is left out, which stops the user from dropping one dock onto
    // another to make tabs.
    window->setDockOptions(QMainWindow::AnimatedDocks | QMainWindow::AllowNestedDocks);

    actionNew = makeAction(window, "actionNew", QStringLiteral("&New"),
                           QKeySequence(QStringLiteral("Ctrl+N")));
    actionOpen = makeAction(window, "actionOpen", QStringLiteral("&Open"),
                            QKeySequence(QStringLiteral("Ctrl+O")));
    actionShareOnLoopcellar =
        makeAction(window, "actionShareOnLoopcellar", QStringLiteral("Share on &Loopcellar..."),
                   QKeySequence(QStringLiteral("Ctrl+Shift+P")));
    actionAppendFromFile =
        makeAction(window, "actionAppendFromFile", QStringLiteral("Appen&d from File..."),
                   QKeySequence(QStringLiteral("Ctrl+Shift+A")));
    // This action and the next two show the same text because each heads a different preset
    // submenu. Their object names are what tells them apart when slots are connected.
    actionAppendFromCurrentPreset =
        makeAction(window, "actionAppendFromCurrentPreset", QStringLiteral("&Current Preset"));
    actionStoreCurrentPreset =
        makeAction(window, "actionStoreCurrentPreset", QStringLiteral("&Current Preset"));
    actionLoadCurrentPreset =
        makeAction(window, "actionLoadCurrentPreset", QStringLiteral("&Current Preset"));
    // One pass makes the append, store and load actions for a preset. For n = 3 the text is
    // "Preset &3", with 3 as the mnemonic, and the actions land at index 2 of their arrays.
    for (int n = 1; n <= 8; ++n) {
        const QString text = QStringLiteral("Preset &%1").arg(n);
        // The byte array from toLatin1 lives until the end of this statement, which is long enough
        // because makeAction copies the name into a QString. Keeping the constData pointer in a
        // variable for later would leave it dangling.
        actionAppendFromPreset[n - 1] = makeAction(
            window, QStringLiteral("actionAppendFromPreset%1").arg(n).toLatin1().constData(), text);
        // Store and load names carry an underscore before the digit, as in actionStorePreset_3,
        // while the append names do not, as in actionAppendFromPreset3. Slots matched by name must
        // follow the same spelling.
        actionStorePreset[n - 1] = makeAction(
            window, QStringLiteral("actionStorePreset_%1").arg(n).toLatin1().constData(), text);
        actionLoadPreset[n - 1] = makeAction(
            window, QStringLiteral("actionLoadPreset_%1").arg(n).toLatin1().constData(), text);
    }
    actionOpenExample = makeAction(window, "actionOpenExample", QStringLiteral("Open &Example..."),
                                   QKeySequence(QStringLiteral("Ctrl+E")));
    actionSave = makeAction(window, "actionSave", QStringLiteral("&Save"),
                            QKeySequence(QStringLiteral("Ctrl+S")));
    actionSaveAs = makeAction(window, "actionSaveAs", QStringLiteral("Save &As..."),
                              QKeySequence(QStringLiteral("Ctrl+Shift+S")));
    actionExit = makeAction(window, "actionExit", QStringLiteral("E&xit"),
                            QKeySequence(QStringLiteral("Ctrl+Q")));
    actionDelete = makeAction(window, "actionDelete", QStringLiteral("&Delete"));
    actionClearAllMappings =
        makeAction(window, "actionClearAllMappings", QStringLiteral("&Clear All Mappings"));
    actionAddComment = makeAction(window, "actionAddComment", QStringLiteral("&Add Comment..."));
    // Mnemonics within the Edit menu are D, C, A, P and M. A new entry needs a different letter,
    // or the key would cycle between entries instead of triggering one.
    actionCopyComment =
        makeAction(window, "actionCopyComment", QStringLiteral("Co&py Comment Text"));
    actionDeleteAllComments =
        makeAction(window, "actionDeleteAllComments", QStringLiteral("Delete All Co&mments"));
    // Holds addresses of the members, so the loop can assign through them. The entries must stay
    // in step with percents, as position alone links an action to its value.
    QAction** zooms[] = {&action50,  &action75,  &action100, &action125,
                         &action150, &action175, &action200};
    const int percents[] = {50, 75, 100, 125, 150, 175, 200};
    // The bound must equal the length of both arrays. For i = 2, percents gives 100, so the member
    // action100 receives an action named "action100" with the text "100%". They are checkable,
    // start unchecked and join no action group here.
    for (int i = 0; i < 7; ++i)
        *zooms[i] =
            makeAction(window, QStringLiteral("action%1").arg(percents[i]).toLatin1().constData(),
                       QStringLiteral("%1%").arg(percents[i]), {}, true);
    // Four checkable choices for showing notes. The last three differ in the octave they give note
    // 60, using 3, 4 and 5 as mnemonics. Nothing is checked here, so the initial choice has to be
    // applied after setup.
    actionNoteNumber =
        makeAction(window, "actionNoteNumber", QStringLiteral("&Note Number"), {}, true);
    actionMiddleC_C3 =
        makeAction(window, "actionMiddleC_C3", QStringLiteral("Middle C (60) - C&3"), {}, true);
    actionMiddleC_C4 =
        makeAction(window, "actionMiddleC_C4", QStringLiteral("Middle C (60) - C&4"), {}, true);
    actionMiddleC_C5 =
        makeAction(window, "actionMiddleC_C5", QStringLiteral("Middle C (60) - C&5"), {}, true);
    actionShowTooltips =
        makeAction(window, "actionShowTooltips", QStringLiteral("Show Too&ltips"), {}, true);
    actionEditPortNames =
        makeAction(window, "actionEditPortNames", QStringLiteral("Edit Port &Names..."));
    actionPresetImportPortNames =
        makeAction(window, "actionPresetImportPortNames", QStringLiteral("Import &Port Names..."));
    actionConnect = makeAction(window, "actionConnect", QStringLiteral("&Connect"));
    actionConnect->setIcon(QIcon(QStringLiteral(":/tolvane_editor/Resources/connect.svg")));
    actionDownload = makeAction(window, "actionDownload", QStringLiteral("&Download"));
    actionUpload = makeAction(window, "actionUpload", QStringLiteral("&Upload"));
    actionDeviceStore = makeAction(window, "actionDeviceStore", QStringLiteral("&Store"));
    // Equals what Qt would derive from the text by dropping the ampersand. Once set explicitly,
    // though, the tooltip no longer follows later changes to the text.
    actionDeviceStore->setToolTip(QStringLiteral("Store"));
    actionDeviceStore->setIcon(QIcon(QStringLiteral(":/tolvane_editor/Resources/store.svg")));
    actionDeviceLoad = makeAction(window, "actionDeviceLoad", QStringLiteral("&Load"));
    actionDeviceLoad->setIcon(QIcon(QStringLiteral(":/tolvane_editor/Resources/load.svg")));
    // A single action can appear in a menu and on the toolbar, as actionConnect does. Switching
    // off the menu icon leaves the picture to the toolbar and keeps the menu entry plain text.
    for (QAction* action : {actionConnect, actionDeviceStore, actionDeviceLoad})
        action->setIconVisibleInMenu(false);
    actionManageMicrotunings =
        makeAction(window, "actionManageMicrotunings", QStringLiteral("Manage &Microtunings..."));
    actionEditDefaultPortNames = makeAction(window, "actionEditDefaultPortNames",
                                            QStringLiteral("Edit &Default Port Names..."));
    actionDeviceImportPortNames = makeAction(window, "actionDeviceImportPortNames",
                                             QStringLiteral("Import Default &Port Names..."));
    actionTheButton = makeAction(window, "actionTheButton", QStringLiteral("Se&ttings..."),
                                 QKeySequence(QStringLiteral("Ctrl+,")));
    // The default context fires only while the window holding the action is active. This one makes
    // Ctrl+, work from the application's other windows too.
    actionTheButton->setShortcutContext(Qt::ApplicationShortcut);
    actionImportEverything =
        makeAction(window, "actionImportEverything", QStringLiteral("&Import Everything..."));
    actionExportEverything =
        makeAction(window, "actionExportEverything", QStringLiteral("&Export Everything..."));
    actionFlashFirmware =
        makeAction(window, "actionFlashFirmware", QStringLiteral("&Flash Firmware"));
    actionSendFeedback = makeAction(window, "actionSendFeedback", QStringLiteral("&Send Feedback"));
    actionSendFeedback->setIconText(QStringLiteral("Send Feedback"));
    actionSendFeedback->setToolTip(QStringLiteral("Send Feedback"));
    actionDocumentation =
        makeAction(window, "actionDocumentation", QStringLiteral("&Documentation"));
    actionConfigureAiTools =
        makeAction(window, "actionConfigureAiTools", QStringLiteral("Configure &AI Tools..."));
    actionAITools = makeAction(window, "actionAITools", QStringLiteral("AI Tools"));
    actionWhatsNew = makeAction(window, "actionWhatsNew", QStringLiteral("&What's New?"));
    actionLatestMessage =
        makeAction(window, "actionLatestMessage", QStringLiteral("Latest &Message..."));
    // Hidden but still added to the Help menu below, so it holds its place there and appears as
    // soon as something makes it visible.
    actionLatestMessage->setVisible(false);
    actionUpdateParameterDatabase = makeAction(window, "actionUpdateParameterDatabase",
                                               QStringLiteral("Update CC NRPN Database..."));
    actionCheckForUpdates =
        makeAction(window, "actionCheckForUpdates", QStringLiteral("&Check for Updates Now..."));
    // Starts unchecked, as does the telemetry switch after it. Setup reads no stored preference,
    // so the saved state has to be applied to both afterwards.
    actionAutomaticUpdateCheck =
        makeAction(window, "actionAutomaticUpdateCheck",
                   QStringLiteral("Check for Updates Au&tomatically"), {}, true);
    actionSendAnonymousTelemetry =
        makeAction(window, "actionSendAnonymousTelemetry",
                   QStringLiteral("Se&nd Anonymous Telemetry"), {}, true);
    actionAbout = makeAction(window, "actionAbout", QStringLiteral("&About Tolvane Editor"));
    actionAboutQt = makeAction(window, "actionAboutQt", QStringLiteral("About &Qt"));
    // By default Qt guesses a role from an action's text, and on macOS words such as "Settings" or
    // "Configure" can move the entry into the application menu. NoRole keeps these entries in the
    // menus they are added to.
    for (QAction* action : {actionTheButton, actionConfigureAiTools, actionUpdateParameterDatabase})
        action->setMenuRole(QAction::NoRole);

    centralWidget = new QWidget(window);
    centralWidget->setObjectName(QStringLiteral("centralWidget"));
    verticalLayout = tightLayout(centralWidget, "verticalLayout");
    pipelineView = new PipelineView(centralWidget);
    pipelineView->setObjectName(QStringLiteral("pipelineView"));
    pipelineView->setAcceptDrops(true);
    pipelineView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    pipelineView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Stops clicks and keys from opening an item editor; a direct call to the view's edit function
    // would still open one.
    pipelineView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    pipelineView->setTabKeyNavigation(false);
    // The drop indicator is set through its Qt property, so the name is a string that the compiler
    // doesn't check.
    pipelineView->setProperty("showDropIndicator", false);
    pipelineView->setDragEnabled(true);
    pipelineView->setDragDropOverwriteMode(false);
    // The mode also sets drag enabling and drop acceptance itself, so it has the last word over
    // the two earlier calls. Changing the mode alone is enough to turn either off.
    pipelineView->setDragDropMode(QAbstractItemView::DragDrop);
    // A drag without modifier keys proposes a move, not a copy.
    pipelineView->setDefaultDropAction(Qt::MoveAction);
    // Together with SelectItems this limits the selection to one cell, not a whole row or column.
    pipelineView->setSelectionMode(QAbstractItemView::SingleSelection);
    pipelineView->setSelectionBehavior(QAbstractItemView::SelectItems);
    pipelineView->setTextElideMode(Qt::ElideNone);
    // Scrolling by pixel lets the view stop partway through a cell, where scrolling by item would
    // jump a full row or column at a time.
    pipelineView->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    pipelineView->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalLayout->addWidget(pipelineView);
    // The window takes ownership of the widget here and would delete a central widget set earlier.
    window->setCentralWidget(centralWidget);

    menuBar = new QMenuBar(window);
    menuBar->setObjectName(QStringLiteral("menuBar"));
    window->setMenuBar(menuBar);

    pipesDockWidget =
        makeDock(window, "pipesDockWidget", QStringLiteral("Pipes"), Qt::LeftDockWidgetArea);
    pipesDockWidget->setMinimumSize(181, 181);
    pipesDockWidget->setMaximumSize(524287, 524287);
    pipesDockWidget->setAcceptDrops(true);
    pipesDockWidget->setFloating(false);
    // Replaces the full feature set, so a flag omitted here is turned off. These three match Qt's
    // default, which the other docks keep.
    pipesDockWidget->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable
                                 | QDockWidget::DockWidgetFloatable);
    // Built by hand instead of with dockContent, since the content widget and the scroll area
    // inside it are members of the form and the content has a name of its own.
    dockWidgetContents = new QWidget();
    dockWidgetContents->setObjectName(QStringLiteral("dockWidgetContents"));
    verticalLayoutPipes = tightLayout(dockWidgetContents, "verticalLayoutPipes");
    scrollArea = new QScrollArea(dockWidgetContents);
    scrollArea->setObjectName(QStringLiteral("scrollArea"));
    scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scrollArea->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    // Lets the contents widget follow the size of the viewport. Without it the widget would keep
    // its own size, and rows added to its layout later could stay cut off.
    scrollArea->setWidgetResizable(true);
    scrollArea->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    scrollAreaWidgetContents = new QWidget();
    scrollAreaWidgetContents->setObjectName(QStringLiteral("scrollAreaWidgetContents"));
    scrollAreaWidgetContents->setAutoFillBackground(true);
    // The layout must be installed before setWidget, as QScrollArea won't show contents properly
    // if the layout is added later. Setup leaves it empty, ready for widgets added at run time.
    scrollAreaWidgetContentsLayout =
        tightLayout(scrollAreaWidgetContents, "scrollAreaWidgetContentsLayout");
    scrollArea->setWidget(scrollAreaWidgetContents);
    verticalLayoutPipes->addWidget(scrollArea);
    pipesDockWidget->setWidget(dockWidgetContents);

    statusBar = new QStatusBar(window);
    statusBar->setObjectName(QStringLiteral("statusBar"));
    window->setStatusBar(statusBar);

    toolBar = new QToolBar(window);
    toolBar->setObjectName(QStringLiteral("toolBar"));
    // An explicit size on the toolbar overrides the 32 by 32 icon size that the window set for its
    // toolbars.
    toolBar->setIconSize(QSize(64, 64));
    // The title isn't drawn on a docked toolbar, but it names the entry in the window's context
    // menu that shows and hides toolbars and docks.
    toolBar->setWindowTitle(QStringLiteral("toolBar"));
    window->addToolBar(Qt::TopToolBarArea, toolBar);

    descriptionDockWidget = makeDock(window, "descriptionDockWidget", QStringLiteral("Description"),
                                     Qt::RightDockWidgetArea);
    // Holds a tab widget with two pages, so it too is assembled by hand. The name is the one
    // dockContent would have formed from the dock's name.
    auto* descriptionContent = new QWidget();
    descriptionContent->setObjectName(QStringLiteral("descriptionDockWidgetContent"));
    verticalLayoutDescription = tightLayout(descriptionContent, "verticalLayoutDescription");
    tabWidget = new QTabWidget(descriptionContent);
    tabWidget->setObjectName(QStringLiteral("tabWidget"));
    tabWidget->setTabPosition(QTabWidget::South);
    // The pages are locals, not form members. After setup they can be reached through tabWidget or
    // by the object names "tab" and "tab_2"; addTab gives them their final parent.
    auto* tab = new QWidget();
    tab->setObjectName(QStringLiteral("tab"));
    auto* layout4 = tightLayout(tab, "verticalLayout_4");
    view = new LCDescriptionBrowser(tab);
    view->setObjectName(QStringLiteral("view"));
    layout4->addWidget(view);
    tabWidget->addTab(tab, QStringLiteral("View"));
    auto* tab2 = new QWidget();
    tab2->setObjectName(QStringLiteral("tab_2"));
    auto* layout5 = tightLayout(tab2, "verticalLayout_5");
    // Shares the dock with the view on the first page, but nothing here links the two. Text typed
    // in this editor reaches the view only if other code passes it on.
    edit = new QPlainTextEdit(tab2);
    edit->setObjectName(QStringLiteral("edit"));
    layout5->addWidget(edit);
    tabWidget->addTab(tab2, QStringLiteral("Edit"));
    verticalLayoutDescription->addWidget(tabWidget);
    descriptionDockWidget->setWidget(descriptionContent);

    propertiesDockWidget = makeDock(window, "propertiesDockWidget", QStringLiteral("Properties"),
                                    Qt::RightDockWidgetArea);
    propertiesDockWidgetContent = new QWidget();
    propertiesDockWidgetContent->setObjectName(QStringLiteral("propertiesDockWidgetContent"));
    verticalLayoutProperties = tightLayout(propertiesDockWidgetContent, "verticalLayoutProperties");
    propertiesSplitter = new QSplitter(Qt::Vertical, propertiesDockWidgetContent);
    propertiesSplitter->setObjectName(QStringLiteral("propertiesSplitter"));
    // Keeps the user from dragging a pane down to nothing, which would make the property tree
    // vanish with no obvious way back.
    propertiesSplitter->setChildrenCollapsible(false);
    // Giving the splitter as parent is enough to insert the tree as a pane, so no addWidget call
    // is needed. Further children would become panes below it, as the splitter is vertical.
    properties = new QTreeView(propertiesSplitter);
    properties->setObjectName(QStringLiteral("properties"));
    properties->setIndentation(20);
    properties->header()->setStretchLastSection(true);
    verticalLayoutProperties->addWidget(propertiesSplitter);
    propertiesDockWidget->setWidget(propertiesDockWidgetContent);

    contextHelpDockWidget = makeDock(window, "contextHelpDockWidget",
                                     QStringLiteral("Context Help"), Qt::RightDockWidgetArea);
    // Assigns two members at once: the browser through the return value and verticalLayoutHelp
    // through the reference parameter.
    helpBrowser = dockContent<HelpBrowser>(contextHelpDockWidget, verticalLayoutHelp,
                                            "verticalLayoutHelp", "helpBrowser");

    loopcellarBrowserWidget = makeDock(window, "loopcellarBrowserWidget",
                                       QStringLiteral("Loopcellar"), Qt::BottomDockWidgetArea);
    loopcellarBrowser =
        dockContent<LoopcellarBrowser>(loopcellarBrowserWidget, verticalLayoutLoopcellar,
                                       "verticalLayoutLoopcellar", "loopcellarBrowser");

    // Fourth dock in the right area, after Description, Properties and Context Help.
    eventMonitorWidget = makeDock(window, "eventMonitorWidget", QStringLiteral("MIDI Monitor"),
                                  Qt::RightDockWidgetArea);
    eventMonitor = dockContent<EventMonitor>(eventMonitorWidget, verticalLayoutEventMonitor,
                                             "verticalLayoutEventMonitor", "eventMonitor");

    menu_File = makeMenu(menuBar, "menu_File", QStringLiteral("&File"));
    menuAppendFromPreset =
        makeMenu(menu_File, "menuAppendFromPreset", QStringLiteral("Append from P&reset"));
    menu_Edit = makeMenu(menuBar, "menu_Edit", QStringLiteral("&Edit"));
    menu_view = makeMenu(menuBar, "menu_view", QStringLiteral("&View"));
    menu_Zoom = makeMenu(menu_view, "menu_Zoom", QStringLiteral("&Zoom"));
    menuNoteValueDisplay =
        makeMenu(menu_view, "menuNoteValueDisplay", QStringLiteral("Note &Value Display"));
    menuPreset = makeMenu(menuBar, "menuPreset", QStringLiteral("&Preset"));
    menuConnect = makeMenu(menuBar, "menuConnect", QStringLiteral("&Device"));
    menu_Store = makeMenu(menuConnect, "menu_Store", QStringLiteral("&Store"));
    menu_Load = makeMenu(menuConnect, "menu_Load", QStringLiteral("&Load"));
    menu_Help = makeMenu(menuBar, "menu_Help", QStringLiteral("&Help"));

    // Puts the top-level menus on the bar from left to right in list order. Submenus are absent
    // because they are added to their parent menus below.
    for (QMenu* menu : {menu_File, menu_Edit, menu_view, menuPreset, menuConnect, menu_Help})
        menuBar->addAction(menu->menuAction());

    menu_File->addActions({actionNew, actionOpen, actionShareOnLoopcellar, actionAppendFromFile});
    menu_File->addMenu(menuAppendFromPreset);
    // Filling the submenu after attaching it works because the File menu holds the menu object
    // itself, not a copy of its entries.
    fillPresetMenu(menuAppendFromPreset, actionAppendFromCurrentPreset, actionAppendFromPreset);
    menu_File->addActions({actionOpenExample, actionSave, actionSaveAs});
    menu_File->addSeparator();
    menu_File->addAction(actionExit);

    menu_Edit->addActions({actionDelete, actionClearAllMappings, actionAddComment,
                           actionCopyComment, actionDeleteAllComments});

    menu_view->addMenu(menu_Zoom);
    menu_Zoom->addActions(
        {action50, action75, action100, action125, action150, action175, action200});
    menu_view->addMenu(menuNoteValueDisplay);
    menuNoteValueDisplay->addActions(
        {actionNoteNumber, actionMiddleC_C3, actionMiddleC_C4, actionMiddleC_C5});
    menu_view->addAction(actionShowTooltips);

    menuPreset->addActions({actionEditPortNames, actionPresetImportPortNames});

    menuConnect->addAction(actionConnect);
    menuConnect->addSeparator();
    // In the Device menu, Store and Load are submenus that ask for a preset. The plain
    // actionDeviceStore and actionDeviceLoad go on the toolbar instead.
    menuConnect->addMenu(menu_Store);
    fillPresetMenu(menu_Store, actionStoreCurrentPreset, actionStorePreset);
    menuConnect->addMenu(menu_Load);
    fillPresetMenu(menu_Load, actionLoadCurrentPreset, actionLoadPreset);
    menuConnect->addActions(
        {actionManageMicrotunings, actionEditDefaultPortNames, actionDeviceImportPortNames});
    menuConnect->addSeparator();
    menuConnect->addAction(actionTheButton);
    menuConnect->addSeparator();
    menuConnect->addActions({actionImportEverything, actionExportEverything});
    menuConnect->addSeparator();
    menuConnect->addAction(actionFlashFirmware);

    menu_Help->addAction(actionSendFeedback);
    menu_Help->addSeparator();
    menu_Help->addActions({actionDocumentation, actionConfigureAiTools});
    menu_Help->addSeparator();
    menu_Help->addActions({actionWhatsNew, actionLatestMessage, actionUpdateParameterDatabase,
                           actionCheckForUpdates, actionAutomaticUpdateCheck});
    menu_Help->addSeparator();
    menu_Help->addAction(actionSendAnonymousTelemetry);

    // These are the same action objects the menus use where both show them, so disabling or
    // renaming actionConnect once changes both places. The window style asks for icons only, but
    // Qt falls back to text for an action that has none, as with actionAITools here.
    toolBar->addActions({actionConnect, actionDeviceStore, actionDeviceLoad, actionAITools});

    tabWidget->setCurrentIndex(0);
    // Connects slots of the window named on_<object name>_<signal> to the matching children;
    // on_actionNew_triggered would pair with actionNew. It must stay last, since it finds only
    // children that already exist and have names. A misspelt name gives at most a runtime warning,
    // never a compile error. Running last also means signals sent during setup don't reach these
    // slots.
    QMetaObject::connectSlotsByName(window);
}

// Returns a new list, but the pointers in it are the live layouts, so changes made through them
// show in the docks even though the method is const. The order is fixed and differs from creation
// order: Properties precedes Description. For the pipes dock this is the outer layout around the
// scroll area, not the one inside it.
QList<QVBoxLayout*> Ui_tolvane_editorClass::dockLayouts() const
{
    return {verticalLayoutPipes, verticalLayoutProperties, verticalLayoutDescription,
            verticalLayoutHelp,  verticalLayoutLoopcellar, verticalLayoutEventMonitor};
}
