// Construction, destruction, the palette, zoom and DPI, and the actions.
#include "app/tolvane_editor.h"

#include "app/HelpPages.h"
#include "foundation/tvbrowser.h"
#include "device/DummySync.h"
#include "foundation/EditorApp.h"
#include "foundation/HelpBrowser.h"
#include "foundation/LCDescriptionBrowser.h"
#include "foundation/UiHelpers.h"
#include "localapi/TolvaneLocalApiServer.h"
#include "monitor/EventMonitor.h"
#include "online/EditorEventFactory.h"
#include "online/WebGetTask.h"
#include "pipe_library/midi_pipe_factory.h"
#include "pipes/ValueKinds.h"
#include "pipes/editors/PipeIconCache.h"
#include "pipes/properties/ParamDelegate.h"
#include "pipes/properties/PipeModel.h"
#include "sharing/LoopcellarBrowser.h"
#include "views/PipelineView.h"
#include "views/PipesList.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDockWidget>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QScreen>
#include <QScrollArea>
#include <QSpacerItem>
#include <QStatusBar>
#include <QStyle>
#include <QTextBrowser>
#include <QToolBar>
#include <QToolTip>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>

#include <cstring>

#include <tolvane_version.h>

using midilib::MidiPipeFactory;

using midilib::pipe_t;

namespace {

const char* const kDocumentationUrl = "https://www.zubrik.com/tolvane/docs/";
const char* const kFeedbackUrl = "https://www.zubrik.com/tolvane/feedback/";

QWidget* expandingSpacer(QWidget* parent, bool vertical)
{
    // A toolbar has no stretch item, so an empty widget with an expanding policy takes up the
    // spare room.
    auto* spacer = new QWidget(parent);
    spacer->setSizePolicy(QSizePolicy::Expanding,
                          vertical ? QSizePolicy::Expanding : QSizePolicy::Preferred);
    return spacer;
}

} // namespace

// Shared by all windows of the process and set again each time one is constructed.
QString tolvane_editor::s_caBundlePath;

// The order of the steps matters. setupUi() creates the widgets the rest refers to, the icon cache
// is set up before the palette draws its icons, and the actions are wired before one of them is
// triggered to make the first document. Settings are loaded towards the end, once the receivers of
// their changes are connected.
tolvane_editor::tolvane_editor(QWidget* parent)
    : QMainWindow(parent), m_telemetry(this), m_undoStack(new QUndoStack(this))
{
    m_ui.setupUi(this);

    // The cache keeps this window's live info until the destructor calls forget() with the same
    // pointer.
    PipeIconCache::instance()->init(&m_liveInfo);
    setAcceptDrops(true);

    buildPalette();

    QAction* undo = m_undoStack->createUndoAction(this, QStringLiteral("&Undo"));
    undo->setObjectName(QStringLiteral("actionUndo"));
    undo->setShortcut(QKeySequence::Undo);
    QAction* redo = m_undoStack->createRedoAction(this, QStringLiteral("&Redo"));
    redo->setObjectName(QStringLiteral("actionRedo"));
    redo->setShortcut(QKeySequence::Redo);
    // value(0) gives null for an empty menu, and insertActions() then appends, so undo and redo
    // come first either way.
    QAction* firstEdit = m_ui.menu_Edit->actions().value(0);
    m_ui.menu_Edit->insertActions(firstEdit, {undo, redo});
    m_ui.actionDelete->setShortcuts({QKeySequence::Delete, QKeySequence(Qt::Key_Backspace)});
    m_ui.actionCopyComment->setShortcut(QKeySequence::Copy);
    m_ui.pipelineView->setLiveDeviceInfo(&m_liveInfo);
    m_ui.pipelineView->setModelDataProvider(&m_insertFlows);
    m_ui.pipelineView->setPipeNameProvider(&m_liveInfo);
    m_ui.pipelineView->setMenuActions(*m_ui.actionDelete, *m_ui.actionAddComment,
                                      *m_ui.actionCopyComment);

    wireActions();

    for (QAction* toggle :
         {m_ui.contextHelpDockWidget->toggleViewAction(),
          m_ui.descriptionDockWidget->toggleViewAction(),
          m_ui.propertiesDockWidget->toggleViewAction(), m_ui.pipesDockWidget->toggleViewAction(),
          m_ui.loopcellarBrowserWidget->toggleViewAction(),
          m_ui.eventMonitorWidget->toggleViewAction(), m_ui.toolBar->toggleViewAction()})
        m_ui.menu_view->addAction(toggle);
    // These texts must keep the order of the toggle actions added above, as they are matched by
    // position.
    const char* toggleTexts[] = {"&Context Help", "&Description",  "&Properties",  "P&ipes",
                                 "&Loopcellar",   "MIDI &Monitor", "Show &Toolbar"};
    // The menu may hold other entries already, so the seven just added are taken from its end.
    const auto toggles = m_ui.menu_view->actions().mid(m_ui.menu_view->actions().size() - 7);
    for (int i = 0; i < 7; ++i) {
        toggles[i]->setText(QString::fromUtf8(toggleTexts[i]));
        // The docks get F1 to F6 in order: index 0, the context help, is F1 and index 5, the
        // monitor, is F6. The toolbar at index 6 gets no key.
        if (i < 6)
            toggles[i]->setShortcut(QKeySequence(Qt::Key_F1 + i));
    }

    // The session is a member and also a child. Members are destroyed before the base class
    // deletes children, and the session takes itself off the child list then, so it is not deleted
    // twice.
    m_sync.setParent(this);
    connect(this, &tolvane_editor::filenameChanged, this, &tolvane_editor::onFilenameChanged);
    connect(&m_sync, &TolvaneSync::statusChanged, this, &tolvane_editor::onSyncStatusChanged);
    connect(&m_sync, &TolvaneSync::currentPresetChanged, this,
            &tolvane_editor::onCurrentPresetChanged);
    m_ui.view->setReadOnly(true);
    // Where the last edit began: a refused paste puts the cursor back there.
    connect(m_ui.edit->document(), &QTextDocument::contentsChange, this,
            [this](int position, int, int) { m_lastEditPosition = position; });
    connect(m_ui.edit, &QPlainTextEdit::textChanged, this, &tolvane_editor::onDescriptionEdited);
    connect(m_ui.edit, &QPlainTextEdit::modificationChanged, this,
            &tolvane_editor::onDescriptionModificationChanged);
    connect(&m_sync, &TolvaneSync::probedEventsWithMetadata, this,
            &tolvane_editor::onProbedEventsWithMetadata);

    connect(m_ui.eventMonitor, &EventMonitor::visibilityChanged, this,
            &tolvane_editor::onMonitorVisibilityChanged);
    connect(this, &tolvane_editor::dpiChanged, m_ui.eventMonitor, &EventMonitor::onDpiChanged);
    connect(this, &tolvane_editor::noteDisplayChanged, m_ui.eventMonitor,
            &EventMonitor::refreshData);

    m_statusLabel = new QLabel(this);
    m_statusLabel->setObjectName(QStringLiteral("deviceStatusLabel"));
    m_ui.statusBar->addPermanentWidget(m_statusLabel);
    m_commentLabel = new QLabel(this);
    m_commentLabel->hide();
    m_ui.toolBar->addWidget(expandingSpacer(m_ui.toolBar, true));

    initAccount();

    connect(m_ui.pipelineView, &PipelineView::selectedPipeChanged, this,
            &tolvane_editor::onSelectedPipeChanged);
    connect(&m_sync, &TolvaneSync::pipeChanged, m_ui.pipelineView,
            qOverload<pipe_id_t, pipe_t>(&PipelineView::onPipeChanged));

    m_ui.helpBrowser->setOpenExternalLinks(true);

    setUpPropertiesView();
    setUpGrid();

    // Needs m_pipeModel, which setUpPropertiesView() has just created.
    m_ui.eventMonitor->setModel(&m_probeFeed.eventModel(), m_pipeModel);

    connect(this, &tolvane_editor::dpiChanged, m_ui.loopcellarBrowser,
            &LoopcellarBrowser::onDpiChanged);
    for (QDockWidget* dock : {m_ui.pipesDockWidget, m_ui.descriptionDockWidget,
                              m_ui.propertiesDockWidget, m_ui.contextHelpDockWidget})
        connect(dock, &QDockWidget::visibilityChanged, m_ui.loopcellarBrowser,
                &LoopcellarBrowser::invalidateLayout);
    connect(m_ui.loopcellarBrowserWidget, &QDockWidget::dockLocationChanged, m_ui.loopcellarBrowser,
            &LoopcellarBrowser::invalidateLayout);

    // The parent of the program's directory: for a program in /opt/editor/bin this is /opt/editor,
    // and the help pages are looked for in /opt/editor/doc.
    const QString appParent = QFileInfo(QCoreApplication::applicationDirPath()).path();
    HelpPages::setDocPath(appParent + QStringLiteral("/doc"));
    s_caBundlePath = appParent + QStringLiteral("/Resources/ca-bundle.crt");
    // Missing in both places: the second path is used anyway.
    if (!QFileInfo::exists(s_caBundlePath))
        s_caBundlePath = QDir::currentPath() + QStringLiteral("/ca-bundle.crt");
    // Passed on after the fallback is settled, so the browser and the web tasks use the same path.
    m_ui.loopcellarBrowser->setCaBundlePath(s_caBundlePath);
    WebGetTask::setCaBundlePath(s_caBundlePath);

    m_fileDialogs.loadDefaultDirSettings();
    initSharing();
    setHelpPath(HelpPages::getHelpPath(HelpPages::HelpTopic(0)));
    onSelectedPipeChanged(QModelIndex(), pipe_t{}, 0);

    // The current preset label between two expanding spacers, then one more
    // spacer and Send Feedback at the right end.
    m_currentPresetLabel = new QLabel(m_ui.toolBar);
    m_currentPresetLabel->setObjectName(QStringLiteral("currentPresetLabel"));
    // The returned action is kept because a widget in a toolbar is shown and hidden through its
    // action, not through the widget itself.
    m_currentPresetLabelAction = m_ui.toolBar->addWidget(m_currentPresetLabel);
    m_currentPresetLabelAction->setVisible(false);
    m_ui.toolBar->addWidget(expandingSpacer(m_ui.toolBar, true));
    m_ui.toolBar->addWidget(expandingSpacer(m_ui.toolBar, false));
    m_ui.toolBar->addAction(m_ui.actionSendFeedback);

    wireDeviceActions();
    // Goes through the action, so the first document is made by the same newDocument() as a later
    // New.
    m_ui.actionNew->trigger();
    // Called by hand to bring the window in line with the present status, as the signal reports
    // changes only.
    onSyncStatusChanged(m_sync.getStatus());

    loadPositionSettings();
    // Both connections are made before load() and startCheck(), so no signal from either is
    // missed.
    connect(&m_aiTools, &AiToolsState::changed, this, &tolvane_editor::updateAiToolsToolbarAction);
    connect(&m_aiTools, &AiToolsState::checkEnded, this, &tolvane_editor::trackOnInitialized);
    m_aiTools.load();
    loadVersionSettings();
    const bool telemetryEnabled = m_telemetrySwitch.loadSetting(*m_ui.actionSendAnonymousTelemetry);
    m_updates.loadLatestMessageSettings();
    // Under the UI test property the telemetry start after the first paint is left out.
    if (!qApp->property("editorUiTestMode").toBool())
        m_telemetrySwitch.initAfterFirstPaint(*this, telemetryEnabled);

    // Created without a parent, so the destructor deletes it by hand, after taking it away from
    // m_localApiOperations.
    m_localApi = new TolvaneLocalApiServer(m_localApiOperations);
    m_localApiOperations.setServer(m_localApi);
    m_telemetrySwitch.connectServer(m_localApi);

    applyAiToolsEnabledState();

    m_telemetry.track(EditorEventFactory::makeLaunch(telemetryPlatformName(), TOLVANE_VERSION,
                                                     telemetryEnabled,
                                                     m_updates.isAutomaticCheckOn()));
    // When no check starts, no checkEnded signal will follow, so the event is tracked here;
    // otherwise the signal triggers it.
    if (!m_aiTools.startCheck())
        trackOnInitialized();
}

tolvane_editor::~tolvane_editor()
{
    // The icon cache outlives every window, and another window may stay.
    PipeIconCache::instance()->forget(&m_liveInfo);
    m_telemetry.track(
        EditorEventFactory::makeExit(m_aiTools.toolStates(), m_aiTools.rejectedEntries()));
    // The session outlives this body, and a status change or error during the teardown must not
    // reach slots that use what is deleted below.
    disconnect(&m_sync, &TolvaneSync::statusChanged, this, &tolvane_editor::onSyncStatusChanged);
    disconnect(&m_sync, &TolvaneSync::errorOccured, this, &tolvane_editor::onSyncErrorOccured);
    // The operations drop their pointer first, so they do not hold a deleted server.
    m_localApiOperations.setServer(nullptr);
    delete m_localApi;
    m_localApi = nullptr;
    if (m_document) {
        // The view and the property model let go of the document before it is deleted; otherwise
        // they would keep pointers to freed memory.
        m_ui.pipelineView->setPipelineMenuHandler(nullptr);
        m_ui.pipelineView->setPipelineUIActions(nullptr);
        m_ui.pipelineView->setPipelineModel(nullptr);
        m_pipeModel->setModelData(0, nullptr, &m_liveInfo, 0);
        delete m_document;
        m_document = nullptr;
    }
    // The stack and the label are children of the window. Deleting them here ends them while the
    // members still exist, instead of later in the base class, and also removes them from the
    // child list.
    delete m_undoStack;
    m_undoStack = nullptr;
    delete m_commentLabel;
    m_commentLabel = nullptr;
    m_aiTools.end();
    // Telemetry, the session and the other members end in reverse order of
    // their construction, after this body.
    // The base class hides and deletes the docks after the members above are
    // gone; their signals must not reach this window any more.
    for (QObject* child : findChildren<QObject*>())
        QObject::disconnect(child, nullptr, this, nullptr);
}

// Builds the palette from a table, in the order of its rows. A label closes the list before it,
// and the first button after the label opens a new one, so each group gets its own PipesList.
void tolvane_editor::buildPalette()
{
    using F = MidiPipeFactory;
    // The table lives for this call only; addPipeButton() copies each pipe into its list item.
    const struct
    {
        const char* label;
        std::vector<pipe_t> pipes;
    } groups[] = {
        {"Inputs and Outputs",
         {F::createInput(0), F::createOutput(0), F::createInput(4), F::createOutput(4),
          F::createInput(8), F::createOutput(8)}},
        {"Generators",
         {F::createLFO(), F::createBPM(false), F::createCCBank(false), F::createCC(false),
          F::createCCNRPN(false, false), F::createCCNRPN(true, false)}},
        {"Filters",
         {F::createFilterType(0), F::createFilterChannels(0), F::createFilterChannelsRange(0),
          F::createFilterRangeCC(), F::createFilterRangeNote()}},
        {"Modifiers",
         {F::createNoteLength(),
          F::createNoteRepeater(),
          F::createArpeggiator(),
          F::createDelay(),
          F::createTranspose(0),
          F::createHarmonizer(nullptr, 0),
          F::createDispatcher(),
          F::createNoteRemap(0, 127, 0, 127),
          F::createChannelRemap(0, 15, 0, 15),
          F::createCCRemap(0, 127, 0, 127),
          F::createScaleRemap(0, nullptr),
          F::createNoteToDegree(),
          F::createMicroScale(0, 2, 65535),
          F::createVelocityAmp(384),
          F::createEqualizer(),
          F::createSustain(),
          F::createLimiter(),
          F::createRescale(),
          F::createTransform(),
          F::createChance(),
          F::createRandomizer()}},
        {"Tempo", {F::createTempoDivider(1), F::createTempoDelay(0), F::createSyncShiftMs()}},
    };
    for (const auto& group : groups) {
        addLabel(QString::fromUtf8(group.label));
        for (const pipe_t& pipe : group.pipes)
            addPipeButton(pipe);
    }
    // Each list lays out and sizes itself once, with all its buttons.
    for (PipesList* list : m_paletteLists)
        list->onDpiChanged(m_dpi);
    // The expanding spacer takes the leftover height and keeps the groups at the top.
    m_ui.scrollAreaWidgetContentsLayout->addItem(
        new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
}

void tolvane_editor::addLabel(const QString& text)
{
    auto* label = new QLabel(text, m_ui.scrollAreaWidgetContents);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft);
    label->setMargin(int(EditorApp::getScaleFactor() * 5));
    m_ui.scrollAreaWidgetContentsLayout->addWidget(label);
    // Makes the next addPipeButton() start a new list below this label.
    m_openPalette = nullptr;
}

void tolvane_editor::addPipeButton(const pipe_t& pipe)
{
    // The list is created with its first pipe, so a label without pipes would leave no empty list
    // behind.
    if (!m_openPalette) {
        m_openPalette = new PipesList(m_ui.scrollAreaWidgetContents);
        m_paletteLists.push_back(m_openPalette);
        m_ui.scrollAreaWidgetContentsLayout->addWidget(m_openPalette);
        connect(this, &tolvane_editor::dpiChanged, m_openPalette, &PipesList::onDpiChanged);
        // A palette pipe has no place in the pipeline, so it is reported with an invalid index and
        // id 0.
        connect(m_openPalette, &PipesList::pipeTouched, this, [this](const pipe_t& touched) {
            onSelectedPipeChanged(QModelIndex(), touched, 0);
        });
    }
    const double scale = EditorApp::getScaleFactor();
    auto* item = new QListWidgetItem(m_openPalette);
    item->setData(Qt::DecorationRole, pipe2pix(pipe, true, &m_liveInfo));
    // The item carries the raw bytes of the pipe. That holds only while pipe_t is trivially
    // copyable and the reader uses the same layout.
    item->setData(Qt::UserRole, QByteArray(reinterpret_cast<const char*>(&pipe), int(sizeof pipe)));
    // At a scale of 1.5 an item is 96 by 120. setDpi() uses the same 64 for the width of the dock,
    // so the two must change together.
    item->setSizeHint(QSize(qRound(64 * scale), qRound(80 * scale)));
}

void tolvane_editor::setUpPropertiesView()
{
    QTreeView* view = m_ui.properties;
    // The delegate comes first because the model takes a reference to it. The state helper is
    // attached once the view has its model.
    m_paramDelegate = new ParamDelegate(view);
    m_pipeModel = new PipeModel(this, m_ui.verticalLayoutProperties, m_ui.propertiesSplitter,
                                *m_paramDelegate, m_liveInfo);
    view->setItemDelegate(m_paramDelegate);
    view->setModel(m_pipeModel);

    m_propertiesState.attach(this, view, m_pipeModel);
    // Expands a top-level row when it gets children. Rows deeper down are left alone: their parent
    // has a valid parent itself.
    connect(m_pipeModel, &QAbstractItemModel::rowsInserted, this,
            [view](const QModelIndex& parent, int, int) {
                if (parent.isValid() && !parent.parent().isValid() && !view->isExpanded(parent))
                    view->expand(parent);
            });
    connect(m_pipeModel, &PipeModel::editPortNameRequested, this,
            [this](uint16_t pnid) { m_portNameFlows.editPortNames(pnid, false); });

    resetPropertiesColumnLayout();
    // About half the header's width, measured after the columns are laid out: 300 gives (300 + 10)
    // / 2 = 155.
    const int paneMinimum = (view->header()->width() + 10) / 2;
    for (QDockWidget* dock :
         {m_ui.propertiesDockWidget, m_ui.descriptionDockWidget, m_ui.contextHelpDockWidget})
        dock->setMinimumWidth(paneMinimum);

    connect(&m_sync, &TolvaneSync::pipeChanged, m_pipeModel,
            qOverload<pipe_id_t, pipe_t>(&PipeModel::onPipeChanged));
    connect(&m_sync, &TolvaneSync::statusChanged, m_pipeModel, &PipeModel::onSyncStatusChanged);
    setUpPropertiesParams();
}

void tolvane_editor::wireActions()
{
    wireBackupActions();
    wireSelectionFlows();
    wirePortNameActions();
    wireUpdateActions();
    connect(m_ui.actionNew, &QAction::triggered, this, &tolvane_editor::newDocument);
    connect(m_ui.actionOpen, &QAction::triggered, this, &tolvane_editor::openDocument);
    connect(m_ui.actionAppendFromFile, &QAction::triggered, &m_insertFlows,
            &DocumentInsertFlows::appendFromFile);
    connect(this, &tolvane_editor::dpiChanged, &m_insertFlows, &DocumentInsertFlows::dpiChanged);
    connect(m_ui.actionOpenExample, &QAction::triggered, this, &tolvane_editor::openExample);
    connect(m_ui.actionSave, &QAction::triggered, this, &tolvane_editor::saveDocument);
    connect(m_ui.actionSaveAs, &QAction::triggered, this, &tolvane_editor::saveAsDocument);
    connect(m_ui.actionDownload, &QAction::triggered, this, &tolvane_editor::download);
    connect(m_ui.actionClearAllMappings, &QAction::triggered, this,
            &tolvane_editor::clearAllMappings);
    connect(m_ui.actionExit, &QAction::triggered, this, &QWidget::close);
    // The percentages and the actions are matched by position, and zoom() maps each percentage
    // back to its action, so a new step has to be added in all three places.
    const int percents[] = {50, 75, 100, 125, 150, 175, 200};
    QAction* zooms[] = {m_ui.action50,  m_ui.action75,  m_ui.action100, m_ui.action125,
                        m_ui.action150, m_ui.action175, m_ui.action200};
    for (int i = 0; i < 7; ++i) {
        const unsigned percent = unsigned(percents[i]);
        connect(zooms[i], &QAction::triggered, this, [this, percent] { zoom(percent); });
    }
    // The style numbers run against the octaves: 3 stands for C3, 2 for C4 and 1 for C5, with 0
    // for plain numbers. setNoteValueDisplay() holds the reverse mapping and must agree.
    connect(m_ui.actionNoteNumber, &QAction::triggered, this, [this] { setNoteValueDisplay(0); });
    connect(m_ui.actionMiddleC_C3, &QAction::triggered, this, [this] { setNoteValueDisplay(3); });
    connect(m_ui.actionMiddleC_C4, &QAction::triggered, this, [this] { setNoteValueDisplay(2); });
    connect(m_ui.actionMiddleC_C5, &QAction::triggered, this, [this] { setNoteValueDisplay(1); });
    connect(m_ui.actionShowTooltips, &QAction::triggered, this,
            &tolvane_editor::toggleShowTooltips);
    connect(m_ui.actionSendFeedback, &QAction::triggered, this, &tolvane_editor::openSendFeedback);
    connect(m_ui.actionDocumentation, &QAction::triggered, this,
            &tolvane_editor::openDocumentation);
    connect(m_ui.actionConfigureAiTools, &QAction::triggered, this,
            &tolvane_editor::configureAiTools);
    connect(m_ui.actionAITools, &QAction::triggered, this, &tolvane_editor::configureAiTools);
    // The changed signal also fires for text or enabled state; setAutomaticCheck() ignores a call
    // that brings no new value.
    connect(m_ui.actionAutomaticUpdateCheck, &QAction::changed, this,
            [this] { m_updates.setAutomaticCheck(m_ui.actionAutomaticUpdateCheck->isChecked()); });
    connect(m_ui.actionSendAnonymousTelemetry, &QAction::changed, this, [this] {
        m_telemetrySwitch.switchChanged(m_ui.actionSendAnonymousTelemetry->isChecked());
    });
    connect(m_ui.actionAbout, &QAction::triggered, this, &tolvane_editor::about);
    connect(m_ui.actionAboutQt, &QAction::triggered, qApp, &QApplication::aboutQt);
    // Adding an action puts it at the end, so the two About entries follow whatever the menu holds
    // by now.
    m_ui.menu_Help->addAction(m_ui.actionAbout);
    m_ui.menu_Help->addAction(m_ui.actionAboutQt);
}

void tolvane_editor::updatePaletteStates()
{
    // An empty preset takes only event sources: every other pipe needs a
    // pipeline to join.
    const bool anyPipe = m_document && m_document->getUsedPipeCount() > 1;
    // A used count of 0 or 1 counts as an empty preset, and so does having no document. Every list
    // gets the same answer.
    for (PipesList* list : m_paletteLists)
        list->onPipelineChange(anyPipe);
}

// Serves selections in the pipeline, touches in the palette and the constructor's empty start. The
// title and the monitor's probe follow every call; the properties and the help change only if
// selectPipeInGrid() agrees.
void tolvane_editor::onSelectedPipeChanged(const QModelIndex& index, const pipe_t& pipe,
                                           pipe_id_t pipeId)
{
    m_pipeTitle = m_liveInfo.getPipeText(pipe, true);
    probeSelectedPipeForMonitor(index, pipeId);
    if (!selectPipeInGrid(index, pipeId))
        return;
    // Selecting the pipe already shown leaves the model alone, so its rows are not rebuilt.
    if (m_document && m_pipeModel && m_pipeModel->getPipeId() != pipeId) {
        // Must run before setModelData(), which replaces the contents whose view state is being
        // captured.
        m_propertiesState.captureBeforeSelectionChange();
        m_pipeModel->setModelData(pipeId, m_document, &m_liveInfo,
                                  m_document->getMappings().getMappableCount());
    }
    setHelpPath(HelpPages::getHelpPath(pipe));
}

void tolvane_editor::zoom(unsigned percent)
{
    // The old mark is removed before the new one is set, so picking the current zoom again leaves
    // its action checked.
    if (m_checkedZoom)
        m_checkedZoom->setChecked(false);
    QAction* picked = nullptr;
    switch (percent) {
    case 50: picked = m_ui.action50; break;
    case 75: picked = m_ui.action75; break;
    case 100: picked = m_ui.action100; break;
    case 125: picked = m_ui.action125; break;
    case 150: picked = m_ui.action150; break;
    case 175: picked = m_ui.action175; break;
    case 200: picked = m_ui.action200; break;
    // A percentage without a menu entry falls back to 100, for the mark as well as for the scale:
    // 110 becomes 100.
    default: picked = m_ui.action100; percent = 100;
    }
    picked->setChecked(true);
    m_checkedZoom = picked;
    m_zoomPercent = percent;
    // Expresses the zoom per dot per inch, relative to 96 dpi: 150 percent gives 1.5 / 96 =
    // 0.015625.
    EditorApp::setScaleFactor(percent / 100.0 / 96.0);
    // Applies the new scale through the same path as a screen change, so all listeners of
    // dpiChanged resize.
    setDpi(EditorApp::getDpi(nullptr));
}

// The common end of zooming and screen changes: resizes the window's own parts first, then tells
// the others. m_dpi is kept for buildPalette(), which passes it to the lists.
void tolvane_editor::setDpi(double dpi)
{
    m_dpi = dpi;
    const double scale = EditorApp::getScaleFactor();
    m_ui.pipelineView->updateDpi();
    updateToolbarIconSize();
    QStyle* style = QApplication::style();
    const QMargins margins = m_ui.verticalLayoutPipes->contentsMargins();
    // Wide enough for one palette item and the scroll bar. At scale 1, with a 16 pixel scroll bar
    // and no margins, that is 64 + 4 + 16 = 84. The margins are read before the loop below clears
    // those of the dock layouts.
    m_ui.pipesDockWidget->setMinimumWidth(int(scale * 64 + 4
                                              + style->pixelMetric(QStyle::PM_ScrollBarExtent)
                                              + margins.left() + margins.right()));
    for (QVBoxLayout* layout : m_ui.dockLayouts())
        layout->setContentsMargins(0, 0, 0, 0);
    // Emitted last, when the scale and the sizes set above are in place for the receivers.
    emit dpiChanged(dpi);
}

void tolvane_editor::updateToolbarIconSize()
{
    const double scale = EditorApp::getScaleFactor();
    const TolvaneSync::Status status = m_sync.getStatus();
    // A range test, so it depends on the enum's order: every status from connected up to
    // bootloader counts as connected.
    const bool connected =
        status >= TolvaneSync::STATUS_CONNECTED && status <= TolvaneSync::STATUS_BOOTLOADER;
    // At a scale of 1.5 the icons are 48 by 48 while connected and 154 by 48 otherwise, since
    // int() cuts 154.5.
    m_ui.toolBar->setIconSize(QSize(int((connected ? 32 : 103) * scale), int(32 * scale)));
}

void tolvane_editor::initDpi()
{
    QWindow* handle = windowHandle();
    // The native window does not exist until the widget has been created on screen; before that
    // there is no screen to ask.
    if (!handle)
        return;
    setDpi(handle->screen()->logicalDotsPerInch());
    connect(handle, &QWindow::screenChanged, this, [this](QScreen* screen) {
        // Qt can report a null screen, for instance when a screen goes away.
        if (!screen)
            return;
        connect(screen, &QScreen::logicalDotsPerInchChanged, this, &tolvane_editor::setDpi);
        // Moving to another screen does not make that screen report a DPI change, so its value is
        // applied here.
        setDpi(screen->logicalDotsPerInch());
    });
    // screenChanged does not fire for the screen the window is already on, so that one is
    // connected separately.
    connect(handle->screen(), &QScreen::logicalDotsPerInchChanged, this, &tolvane_editor::setDpi);
}

void tolvane_editor::setNoteValueDisplay(int style)
{
    QAction* picked = m_ui.actionMiddleC_C4;
    switch (style) {
    case 0: picked = m_ui.actionNoteNumber; break;
    case 1: picked = m_ui.actionMiddleC_C5; break;
    case 2: picked = m_ui.actionMiddleC_C4; break;
    case 3: picked = m_ui.actionMiddleC_C3; break;
    default: break;
    }
    // Unchecked before the new mark is set, so choosing the current style again keeps its action
    // checked.
    if (m_checkedNoteAction)
        m_checkedNoteAction->setChecked(false);
    picked->setChecked(true);
    m_checkedNoteAction = picked;
    // The style is global to the process and is set before the signal, so receivers that redraw
    // already read the new value.
    NoteValue::s_globalDisplayStyle = style;
    emit noteDisplayChanged(style);
}

void tolvane_editor::toggleShowTooltips()
{
    const bool show = !EditorApp::shouldShowPipeTooltips();
    EditorApp::setShowPipeTooltips(show);
    // The mark follows the stored setting, whatever state the click left the action in.
    m_ui.actionShowTooltips->setChecked(show);
    // An empty text hides a tooltip that is still on screen.
    QToolTip::showText(QPoint(0, 0), QString());
}

void tolvane_editor::about()
{
    // %2 is filled from qVersion(), the Qt library loaded at run time, which can differ from the
    // one the editor was built with.
    QMessageBox::about(
        this, QStringLiteral("About Tolvane Editor"),
        QStringLiteral(
            "<h3>About Tolvane Editor</h3><p>Tolvane Editor version %1</p><p>This software uses libraries "
            "from the Qt project (version %2) licensed under the LGPL version 3. See About Qt for more "
            "details.</p>"
            "<p>This software uses the libserialport library licensed under the LGPL version 3. Its "
            "source is available <a href=\"https://sigrok.org/wiki/Libserialport\">here</a>.</p>"
            "<p>This product includes software developed by the OpenSSL Project for use in the OpenSSL "
            "Toolkit (<a href=\"https://www.openssl.org/\">https://www.openssl.org/</a>).</p>"
            "<p>Tolvane is made by Zubrik. <a href=\"https://www.zubrik.com/\">www.zubrik.com</a></p>")
            .arg(QCoreApplication::applicationVersion(), QString::fromLatin1(qVersion())));
}

void tolvane_editor::openDocumentation()
{
    tvbrowser::open(QUrl(QString::fromLatin1(kDocumentationUrl)));
}

void tolvane_editor::openSendFeedback()
{
    tvbrowser::open(QUrl(QString::fromLatin1(kFeedbackUrl)));
}

void tolvane_editor::closeEvent(QCloseEvent* event)
{
    // Written on every close request, also when the user then cancels.
    writePositionSettings();
    // With m_skipStoreOnClose set, the store question is not asked at all. A false answer from it
    // ignores the event, which keeps the window open.
    if (!m_skipStoreOnClose && !handleStoreScenario(STORE_CLOSE)) {
        event->ignore();
        return;
    }
    event->accept();
}

void tolvane_editor::resizeEvent(QResizeEvent* event) { QMainWindow::resizeEvent(event); }

void tolvane_editor::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Done once, at the first show: the layout is activated first so that the docks have real
    // sizes to be changed.
    if (m_firstRunDockSizesPending) {
        m_firstRunDockSizesPending = false;
        layout()->activate();
        applyFirstRunDockSizes();
    }
}

QWidget* tolvane_editor::pipelineViewWidget() const { return m_ui.pipelineView; }

void tolvane_editor::pipelineViewDropped(QDrag* drag, Qt::KeyboardModifiers modifiers,
                                         bool overView)
{
    m_ui.pipelineView->dropped(drag, modifiers, overView);
}

void tolvane_editor::automaticUpdateCheck()
{
    // A window already closed (a signal ended the editor before the check
    // came round) opens nothing that would keep the application running.
    if (!isVisible())
        return;
    // With the switch off no check is run. The general news opens then, and also when the check
    // failed or found nothing; after an offer or a cancel it stays closed, so the user does not
    // get two dialogs in a row.
    if (!m_updates.isAutomaticCheckOn() || !m_updates.internalCheckForUpdates(true))
        showWhatsNew(WHATS_NEW_AUTOMATIC, false);
}
