/*
 * Shows an incoming preset document in a grid through a wrapping preview model, beside a property
 * tree and help and description panes. Selecting a pipe in the grid, or touching one in the
 * document, refills the property tree, and each version change of the document reruns the limit
 * check that sets the status text and the insert button. Pressing that button first merges port
 * names if they differ, then sets the result and closes; closing saves the layout and emits
 * finished once. The main document sits behind a guarded pointer that turns null when it is
 * destroyed, so the methods test it before reading.
 */
#include "app/InsertPreview.h"

#include "app/HelpPages.h"
#include "app/ICommonEditorActions.h"
#include "app/InsertPreviewLimits.h"
#include "app/WindowLayout.h"
#include "document/PipelineModel.h"
#include "foundation/EditorApp.h"
#include "foundation/HelpBrowser.h"
#include "foundation/LCDescriptionBrowser.h"
#include "pipes/properties/ParamDelegate.h"
#include "sharing/LoopcellarDescription.h"
#include "views/PipelineView.h"
#include "views/PreviewPipelineModel.h"

#include <QAction>
#include <QCloseEvent>
#include <QDockWidget>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTabWidget>
#include <QToolTip>
#include <QTreeView>
#include <QUndoStack>
#include <QVBoxLayout>

namespace {

// The second group is opened inside the first, so the column widths are stored per window.
// Renaming either one orphans the layouts users have saved.
const char* const kSettingsGroup = "importpreviewwindow";
const char* const kPropertiesGroup = "propertieswindow";

} // namespace

// The order of the setup matters: the property model must exist before its signals are connected,
// and the dock minimum widths must be set before the first-run layout reads them.
InsertPreview::InsertPreview(const QList<QAction*>& zoomActions,
                             const QList<QAction*>& noteValueActions, ILiveDeviceInfo* info,
                             ICommonEditorActions* actions, PipelineModel& previewed,
                             const PipelineModel& main, QUndoStack& undoStack,
                             unsigned short freePipes, unsigned short freeMappings,
                             const loopcellar::PatchExtended* patch, const QImage& image,
                             bool deviceConnected, QWidget* parent, Qt::WindowFlags flags)
    : QMainWindow(parent, flags), m_info(info), m_actions(actions), m_previewed(previewed),
      m_main(&main), m_undoStack(undoStack), m_nameProvider(m_dummySync, &previewed),
      m_freePipes(freePipes), m_freeMappings(freeMappings), m_deviceConnected(deviceConnected)
{
    m_previewModel = new PreviewPipelineModel(previewed, main);
    m_previewModel->setParent(this);
    m_ui.setupUi(this);
    // destroyed is emitted by the QObject base destructor, when the document part of the object is
    // already gone, so the slot may drop the pointer but not read through it.
    connect(&main, &QObject::destroyed, this, &InsertPreview::onMainDocumentDestroyed);

    // Checked before the toggled signals are connected, because their slot dereferences
    // m_pipeModel, which is still null here.
    m_ui.rdPreviewed->setChecked(true);
    connect(m_ui.rdMain, &QRadioButton::toggled, this, &InsertPreview::onPresetNameDisplayToggled);
    connect(m_ui.rdPreviewed, &QRadioButton::toggled, this,
            &InsertPreview::onPresetNameDisplayToggled);
    // Passes true for savesDefaultsInUndo since the window stays open after this merge; okPressed
    // passes false and closes straight afterwards.
    connect(m_ui.btnMergeNames, &QPushButton::pressed, this, [this] { mergePortNames(true); });

    // Without a hub there are no default names to keep apart: what the
    // incoming preset shows becomes its preset names.
    if (!deviceConnected) {
        QString presetNames[2][16];
        const QString noDefaults[2][16];
        for (PortDir dir = 0; dir < 2; ++dir)
            for (uint8_t port = 0; port < 16; ++port) {
                // A port with only the default name "Synth" gets "Synth" as its preset name; a
                // port with both names keeps the preset one and loses the default.
                const QString name = previewed.getPortName(false, dir, port);
                presetNames[dir][port] =
                    name.isEmpty() ? previewed.getPortName(true, dir, port) : name;
            }
        // Both sets are written only after all 32 names have been collected, because the fallback
        // above reads the defaults that are blanked here.
        previewed.setPortNames(false, presetNames, false);
        previewed.setPortNames(true, noDefaults, false);
    }
    previewed.setPipeNameProvider(&m_nameProvider);

    m_ui.actionCopyComment->setShortcut(QKeySequence::Copy);
    m_ui.actionDelete->setShortcuts({QKeySequence::Delete, QKeySequence(Qt::Key_Backspace)});

    PipelineView* grid = m_ui.pipelineView;
    grid->setPipelineMenuHandler(&previewed);
    grid->setPipelineUIActions(&previewed);
    grid->setMenuActions(*m_ui.actionDelete, *m_ui.actionAddComment, *m_ui.actionCopyComment);
    grid->setPipelineModel(&previewed);
    // The view shows the wrapper while the handlers above receive the source document, so a source
    // index must go through mapFromSource before the grid can use it.
    grid->setModel(m_previewModel);
    // The grid works in the preview model's indexes, removals too.
    disconnect(&previewed, &PipelineModel::pipeRemoved, grid, &PipelineView::onPipeRemoved);
    connect(&previewed, &PipelineModel::pipeRemoved, grid, [this](const QModelIndex& index) {
        m_ui.pipelineView->onPipeRemoved(m_previewModel->mapFromSource(index));
    });
    grid->setPipeNameProvider(&m_nameProvider);
    grid->setLiveDeviceInfo(info);

    const char* toggleTexts[] = {"&Context Help", "&Description", "&Properties"};
    const QDockWidget* docks[] = {m_ui.contextHelpDockWidget, m_ui.descriptionDockWidget,
                                  m_ui.propertiesDockWidget};
    for (int i = 0; i < 3; ++i) {
        QAction* toggle = docks[i]->toggleViewAction();
        toggle->setText(QString::fromUtf8(toggleTexts[i]));
        // Gives F1 to help, F2 to the description and F3 to the properties. The two arrays are
        // matched by position and must keep the same order.
        toggle->setShortcut(QKeySequence(Qt::Key_F1 + i));
        m_ui.menu_view->addAction(toggle);
    }

    // Grid selections and document touches share one slot although their indexes come from
    // different models, which is why the slot looks up the row by pipe id.
    connect(grid, &PipelineView::selectedPipeChanged, this, &InsertPreview::onSelectedPipeChanged);
    connect(&previewed, &PipelineModel::pipeTouched, this, &InsertPreview::onSelectedPipeChanged);
    connect(m_previewModel, &PreviewPipelineModel::pipeChanged, grid,
            qOverload<const QModelIndex&>(&PipelineView::onPipeChanged));
    connect(m_previewModel, &PreviewPipelineModel::pipeSelectionChanged, grid,
            &PipelineView::onPipeSelectionChanged);
    connect(m_ui.actionDeleteAllComments, &QAction::triggered, this, [this] {
        m_previewed.deleteAllAnnotations();
        // The limit check looks after the delete-all action but not after this one, so it is
        // switched off here.
        m_ui.actionCopyComment->setEnabled(false);
    });
    connect(&previewed, &PipelineModel::addCommentRequested, grid,
            &PipelineView::onAddCommentRequested);

    // Creates m_pipeModel, which the connections below use as sender and context.
    setUpProperties();

    m_ui.menu_Zoom->addActions(zoomActions);
    m_ui.menuNoteValueDisplay->addActions(noteValueActions);
    // Only the way note values are displayed changes, not the model's data, so layoutChanged is
    // emitted by hand to make the view fetch its texts again.
    for (QAction* action : noteValueActions)
        connect(action, &QAction::triggered, m_pipeModel,
                [this] { emit m_pipeModel->layoutChanged(); });

    connect(m_pipeModel, &PipeModel::mappingStarted, this, &InsertPreview::onMappingStarted);
    connect(m_pipeModel, &PipeModel::mappingFinished, this, &InsertPreview::onMappingFinished);
    connect(m_pipeModel, &PipeModel::editPortNameRequested, this, &InsertPreview::editPortNames);
    connect(m_ui.actionEditPortNames, &QAction::triggered, this, [this] { editPortNames(32); });
    m_ui.actionShowTooltips->setChecked(EditorApp::shouldShowPipeTooltips());
    connect(m_ui.actionShowTooltips, &QAction::triggered, this, &InsertPreview::toggleShowTooltips);

    m_undoAction = undoStack.createUndoAction(this, QStringLiteral("&Undo"));
    m_undoAction->setShortcut(QKeySequence::Undo);
    m_redoAction = undoStack.createRedoAction(this, QStringLiteral("&Redo"));
    m_redoAction->setShortcut(QKeySequence::Redo);
    // value(0) is null for an empty menu, and insertActions then appends; otherwise undo and redo
    // go to the top.
    m_ui.menu_Edit->insertActions(m_ui.menu_Edit->actions().value(0), {m_undoAction, m_redoAction});

    connect(m_ui.btnOk, &QPushButton::pressed, this, &InsertPreview::okPressed);
    connect(&previewed, &PipelineModel::versionChanged, this, &InsertPreview::versionChanged);
    connect(m_ui.actionClearAllMappings, &QAction::triggered, this,
            &InsertPreview::clearAllMappings);

    setUpDescription(patch, image);

    // No version change has been signalled yet, so this first call fills the status text and sets
    // the button states.
    versionChanged(previewed.version());
    // Without a parent the rectangle is invalid, and a first run then leaves the window's size and
    // position alone.
    loadPositionSettings(parent ? parent->geometry() : QRect());
    for (QVBoxLayout* layout :
         {m_ui.verticalLayoutDescription, m_ui.verticalLayoutProperties, m_ui.verticalLayoutHelp})
        layout->setContentsMargins(0, 0, 0, 0);
    showHelp(HelpPages::getHelpPath(HelpPages::HELP_INSERT_PREVIEW));
}

InsertPreview::~InsertPreview()
{
    // The incoming document outlives the window when it is merged; it must
    // not keep the window's name provider, nor steps that point into it.
    m_previewed.setPipeNameProvider(nullptr);
    m_undoStack.clear();
}

void InsertPreview::setUpProperties()
{
    // The delegate comes first because the model takes a reference to it. The model must be set
    // before the column widths, since a header without columns has no sections to resize.
    QTreeView* view = m_ui.properties;
    m_paramDelegate = new ParamDelegate(view);
    m_pipeModel = new PipeModel(this, m_ui.verticalLayoutProperties, m_ui.propertiesSplitter,
                                *m_paramDelegate, m_nameProvider);
    // Id 0 stands for no selected pipe.
    m_pipeModel->setModelData(0, &m_previewed, m_info, m_freeMappings);
    view->setItemDelegate(m_paramDelegate);
    view->setModel(m_pipeModel);
    const QFontMetrics metrics(view->font());
    // The sample strings, trailing blanks included, are measured in the view's font. These widths
    // are also the fallback when loadPositionSettings finds none saved.
    view->setColumnWidth(0, metrics.horizontalAdvance(QStringLiteral("Manual Retrigger        ")));
    view->setColumnWidth(1, metrics.horizontalAdvance(QStringLiteral("AAAAAAAAAAAA   ")));
    view->setColumnWidth(2, metrics.horizontalAdvance(QStringLiteral("Map")));
    view->header()->setSectionsMovable(false);
    // Half the table width plus a little slack: columns adding up to 300 pixels give (300 + 10) /
    // 2 = 155 as the minimum for each dock.
    const int paneMinimum = (view->header()->length() + 10) / 2;
    for (QDockWidget* dock :
         {m_ui.propertiesDockWidget, m_ui.descriptionDockWidget, m_ui.contextHelpDockWidget})
        dock->setMinimumWidth(paneMinimum);
}

// With a patch, one tab shows its page and image and the other the preset's own description.
// Without one, the first browser takes over the preset's description and the second tab goes away.
void InsertPreview::setUpDescription(const loopcellar::PatchExtended* patch, const QImage& image)
{
    const QString description = HelpPages::stylizedDescription(m_previewed.getDescription());
    if (patch) {
        m_ui.loopcellar->setImage(image);
        m_ui.loopcellar->setHtml(stylizedLoopcellarDescription(*patch));
        m_ui.embedded->setHtml(description);
        return;
    }
    m_ui.loopcellar->setHtml(description);
    // removeTab takes the page out but does not delete it, hence the explicit delete. Both
    // pointers are cleared so that callers of ui() find null instead of a dangling pointer.
    m_ui.tabWidget->removeTab(m_ui.tabWidget->indexOf(m_ui.tab_2));
    delete m_ui.tab_2;
    m_ui.tab_2 = nullptr;
    m_ui.embedded = nullptr;
}

void InsertPreview::setMainButtonText(const QString& text) { m_ui.btnOk->setText(text); }

void InsertPreview::setModelDataProvider(IModelDataProvider* provider)
{
    m_ui.pipelineView->setModelDataProvider(provider);
}

QPushButton* InsertPreview::mainButton() const { return m_ui.btnOk; }

void InsertPreview::disableInsert()
{
    // Disabled directly as well, because versionChanged returns early once the main document is
    // gone. Nothing in this class resets m_insertDisabled, so the state lasts as long as the
    // window.
    m_ui.btnOk->setEnabled(false);
    m_insertDisabled = true;
    versionChanged(m_previewed.version());
}

size_t InsertPreview::previewedVersion() const { return m_previewed.version(); }

void InsertPreview::versionChanged(size_t)
{
    if (!m_main)
        return;
    // The free pipe and mapping counts are those given at construction and are not refreshed; the
    // remaining comment space is read from the main document on each check.
    InsertPreviewLimitInputs inputs;
    inputs.freePipes = m_freePipes;
    inputs.freeMappings = m_freeMappings;
    inputs.insertDisabled = m_insertDisabled;
    inputs.defaultsChanging = m_defaultsChanging;
    const InsertPreviewLimitResult limits = checkInsertPreviewLimits(m_previewed, *m_main, inputs);
    m_ui.statusText->setText(limits.status);
    m_ui.btnOk->setEnabled(limits.insertEnabled);
    m_ui.actionClearAllMappings->setEnabled(limits.clearMappingsEnabled);
    m_ui.actionDeleteAllComments->setEnabled(limits.deleteCommentsEnabled);
}

void InsertPreview::onMainDocumentDestroyed()
{
    m_main = nullptr;
    // The provider may show the main document's names.
    m_nameProvider.setModel(&m_previewed);
    // A result of 1 would ask the opener to merge into a document that no longer exists.
    m_result = 0;
    close();
}

void InsertPreview::okPressed()
{
    if (!m_main)
        return;
    // The dialog appears only if no merge has been recorded yet and some name differs. Declining
    // it keeps the window open.
    if (!m_namesMerged && !arePortNamesIdentical() && !mergePortNames(false))
        return;
    // Set before close(), which emits finished synchronously: a listener reading result() must
    // already see the final value. An emptied preset closes with 0, so nothing is merged.
    m_result = m_previewed.isEmpty() ? 0 : 1;
    close();
}

// Compares the 16 names of each direction and stops at the first difference. Both providers share
// one DummySync, so only the documents can make the answers differ. A missing main document counts
// as different.
bool InsertPreview::arePortNamesIdentical() const
{
    if (!m_main)
        return false;
    const DummySync sync;
    const SyncedPipeNameProvider previewed(sync, &m_previewed);
    const SyncedPipeNameProvider main(sync, m_main.data());
    for (PortDir dir = 0; dir < 2; ++dir)
        for (uint8_t port = 0; port < 16; ++port)
            if (previewed.getPortName(nullptr, dir, port, IPipeNameProvider::SRC_EFFECTIVE_PRESET)
                != main.getPortName(nullptr, dir, port, IPipeNameProvider::SRC_EFFECTIVE_PRESET))
                return false;
    return true;
}

// Lets the user settle the names in a dialog and applies the outcome to the incoming document as a
// single undo step. The main document is only asked what would change in it.
bool InsertPreview::mergePortNames(bool savesDefaultsInUndo)
{
    if (!m_main || !m_actions)
        return false;
    showHelp(HelpPages::getHelpPath(HelpPages::HELP_PORT_NAMING));
    ++m_stats.mergeDialogsShown;
    // Taken before the dialog runs, because the dialog gets a pointer to m_mergeMask and may
    // change it; undo needs the earlier value.
    const PrefsUpdateCommand::State before{m_mergeMask, m_namesMerged, m_defaultsChanging};
    // The first index is 0 for preset names and 1 for default names, followed by direction and
    // port.
    QString results[2][2][16];
    const bool accepted = m_actions->handleNameMerge(
        ICommonEditorActions::MERGE_INSERT_PREVIEW, this, QStringLiteral("Merge Port Names..."),
        results, *m_main, m_previewed,
        m_deviceConnected ? ICommonEditorActions::MERGE_SHOW_BOTH
                          : ICommonEditorActions::MERGE_SHOW_PRESET,
        true, true, &m_mergeMask, m_namesMerged, savesDefaultsInUndo);
    // The dialog runs its own loop: the main document may be gone now.
    if (!accepted || !m_main)
        return false;
    bool previewedChanges[2] = {};
    bool mainChanges[2] = {};
    m_previewed.getNameChanges(previewedChanges, results);
    m_main->getNameChanges(mainChanges, results);
    if (previewedChanges[0] || previewedChanges[1]) {
        // The macro joins up to two name changes and the state command, so one undo reverts them
        // together.
        m_undoStack.beginMacro(QString());
        if (previewedChanges[0])
            m_previewed.setPortNames(false, results[0], true);
        if (previewedChanges[1])
            m_previewed.setPortNames(true, results[1], true);
        // mainChanges[1] says whether the main side's default names would change, and becomes the
        // defaultsChanging flag behind the notice in the status text.
        const PrefsUpdateCommand::State after{m_mergeMask, true, mainChanges[1]};
        m_undoStack.push(new PrefsUpdateCommand(this, &m_mergeMask, &m_namesMerged, before, after));
        m_undoStack.endMacro();
    }
    ++m_stats.mergesAccepted;
    return true;
}

void InsertPreview::editPortNames(uint16_t port)
{
    if (!m_actions)
        return;
    showHelp(HelpPages::getHelpPath(HelpPages::HELP_PORT_NAMING));
    // If the main names were showing, this runs onPresetNameDisplayToggled at once and points
    // m_nameProvider back at the incoming document, so the dialog starts from the names it will
    // edit.
    m_ui.rdPreviewed->setChecked(true);
    QString names[2][16];
    if (m_actions->handlePortNameEdit(ICommonEditorActions::PORT_NAME_EDIT_PREVIEWED, names, this,
                                      m_nameProvider, false, false, port))
        m_previewed.setPortNames(false, names, true);
}

void InsertPreview::onPresetNameDisplayToggled(bool checked)
{
    // Switching the radio buttons emits toggled twice, off for one and on for the other. Only the
    // second is handled, so the work is done once.
    if (!checked)
        return;
    showHelp(HelpPages::getHelpPath(HelpPages::HELP_PORT_NAMING));
    if (m_ui.rdMain->isChecked() && m_main) {
        ++m_stats.ownNamesShown;
        m_nameProvider.setModel(m_main.data());
    } else {
        ++m_stats.incomingNamesShown;
        m_nameProvider.setModel(&m_previewed);
    }
    // The names come from the provider, so no model notices the switch by itself; the whole range
    // is reported as changed, (0, 0) to (9, 2) for 10 rows and 3 columns. Empty models are skipped
    // because they have no valid corner indexes.
    const auto announce = [](QAbstractItemModel& model) {
        const int rows = model.rowCount();
        const int columns = model.columnCount();
        if (rows > 0 && columns > 0)
            emit model.dataChanged(model.index(0, 0), model.index(rows - 1, columns - 1));
    };
    announce(m_previewed);
    announce(*m_pipeModel);
}

void InsertPreview::onSelectedPipeChanged(const QModelIndex& index, const midilib::pipe_t& pipe,
                                          pipe_id_t pipeId)
{
    QModelIndex previewIndex;
    if (pipeId != 0)
        previewIndex = m_previewModel->mapFromSource(m_previewed.getIndex(pipeId));
    PipelineView* grid = m_ui.pipelineView;
    if (grid->selectionModel()) {
        // While a mapping runs and its pipe is still selected, other pipes must not take over the
        // property tree, so the event is dropped.
        if (m_mappingIndex.isValid() && grid->isSelected(m_mappingIndex))
            return;
        // An invalid index yields an empty variant, which converts to 0, so it takes the selecting
        // path too. For id 0 the preview index is invalid.
        if (index.data(PipelineModel::RowTypeRole).toInt() != 1)
            grid->selectSingle(previewIndex);
    }
    m_pipeModel->setModelData(pipeId, &m_previewed, m_info, m_freeMappings);
    // A pipe's own page appears only if the browser already has a page open; otherwise the general
    // page is loaded.
    if (pipeId != 0 && !m_ui.helpBrowser->source().isEmpty())
        showHelp(HelpPages::getHelpPath(pipe));
    else
        showHelp(HelpPages::getHelpPath(HelpPages::HELP_INSERT_PREVIEW));
}

void InsertPreview::onMappingStarted(pipe_id_t pipeId, const QModelIndex& index, MappingOp op)
{
    // Kept as a preview model index because onSelectedPipeChanged hands it to the grid. It is
    // persistent, so it follows its row if rows move during the mapping.
    if (pipeId != 0)
        m_mappingIndex = m_previewModel->mapFromSource(m_previewed.getIndex(pipeId));
    if (m_actions)
        m_actions->handleMappingStarted(*m_pipeModel, pipeId, this, index, op);
}

// An invalid index lifts the block on selection changes.
void InsertPreview::onMappingFinished() { m_mappingIndex = QModelIndex(); }

void InsertPreview::clearAllMappings() { m_previewed.clearAllMappings(); }

void InsertPreview::toggleShowTooltips()
{
    // Derived from the shared setting rather than the action's check mark, which is then set to
    // match. setChecked does not emit triggered, so this does not call itself again.
    const bool show = !EditorApp::shouldShowPipeTooltips();
    EditorApp::setShowPipeTooltips(show);
    m_ui.actionShowTooltips->setChecked(show);
    // Removes a tooltip that is already on screen when tooltips are turned off.
    QToolTip::hideText();
}

void InsertPreview::onSyncStatusChanged(TolvaneSync::Status status)
{
    m_pipeModel->onSyncStatusChanged(status);
    // The flag test skips the recheck when bootloader status is reported repeatedly.
    if (status == TolvaneSync::STATUS_BOOTLOADER && !m_insertDisabled)
        disableInsert();
}

void InsertPreview::onDocumentVersionChanged(size_t version)
{
    m_pipeModel->onDocumentVersionChanged(version);
}

void InsertPreview::onDpiChanged(qreal) { m_ui.pipelineView->updateDpi(); }

void InsertPreview::showHelp(const QUrl& url)
{
    // Selection changes call this often; a page that is already open is left alone instead of
    // being loaded again.
    if (m_ui.helpBrowser->source() != url)
        m_ui.helpBrowser->setSource(url);
}

void InsertPreview::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Cancel)) {
        close();
        return;
    }
    // Return counts without modifiers, and Enter also with the keypad modifier that the numeric
    // pad adds. Shift+Return, for example, is passed on.
    const bool enter =
        (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        && (event->modifiers() == Qt::NoModifier
            || (event->key() == Qt::Key_Enter && event->modifiers() == Qt::KeypadModifier));
    if (!enter) {
        event->ignore();
        return;
    }
    // A main window has no default button handling like a dialog's, so the first visible default
    // button is looked up here. If it is disabled the key does nothing, and no other button is
    // tried.
    for (QPushButton* button : findChildren<QPushButton*>()) {
        if (!button->isDefault() || !button->isVisible())
            continue;
        // click() also emits pressed, the signal the insert button is connected to.
        if (button->isEnabled())
            button->click();
        break;
    }
}

void InsertPreview::closeEvent(QCloseEvent* event)
{
    writePositionSettings();
    QMainWindow::closeEvent(event);
    if (!event->isAccepted())
        return;
    // close() can arrive again, for instance when the main document dies after OK. The flag is set
    // before the signal goes out, so listeners see isFinished() as true and the signal is not
    // repeated.
    const bool first = !m_finished;
    m_finished = true;
    if (first)
        emit finished();
}

void InsertPreview::loadPositionSettings(const QRect& parentGeometry)
{
    auto settings = EditorApp::getSettings();
    settings->beginGroup(QLatin1String(kSettingsGroup));
    const QByteArray geometry = settings->value(QStringLiteral("geometry")).toByteArray();
    // No stored geometry means the window has not been saved before.
    if (geometry.isEmpty()) {
        applyFirstRunLayout(parentGeometry);
    } else {
        restoreGeometry(geometry);
        // The current state is the fallback, so a missing key changes nothing. restoreState
        // rejects data saved under a version number other than the 0 given here.
        restoreState(settings->value(QStringLiteral("savestate"), saveState(0)).toByteArray(), 0);
        // When maximized, the stored position and size are not applied.
        if (settings->value(QStringLiteral("maximized"), isMaximized()).toBool()) {
            setWindowState(windowState() | Qt::WindowMaximized);
        } else {
            move(settings->value(QStringLiteral("pos"), pos()).toPoint());
            resize(settings->value(QStringLiteral("size"), size()).toSize());
        }
    }
    settings->beginGroup(QLatin1String(kPropertiesGroup));
    QTreeView* view = m_ui.properties;
    const char* keys[] = {"nameWidth", "valueWidth", "mapWidth"};
    for (int column = 0; column < 3; ++column)
        view->setColumnWidth(
            column,
            settings->value(QLatin1String(keys[column]), view->columnWidth(column)).toInt());
    settings->endGroup();
    settings->endGroup();
}

void InsertPreview::applyFirstRunLayout(const QRect& parentGeometry)
{
    // A parent of 1000 by 800 at (100, 50) gives a window of 800 by 640 at (200, 130), centred
    // over it.
    if (parentGeometry.isValid()) {
        const int width = int(parentGeometry.width() * 0.8);
        const int height = int(parentGeometry.height() * 0.8);
        resize(width, height);
        move(parentGeometry.x() + (parentGeometry.width() - width) / 2,
             parentGeometry.y() + (parentGeometry.height() - height) / 2);
    }
    arrangeSideDocks(*this, m_ui.propertiesDockWidget, m_ui.descriptionDockWidget,
                     m_ui.contextHelpDockWidget);
    // The minimum is about half the property table's width, so twice that shows all its columns:
    // 155 becomes 310.
    const int width = 2 * m_ui.descriptionDockWidget->minimumWidth();
    resizeDocks({m_ui.propertiesDockWidget, m_ui.descriptionDockWidget, m_ui.contextHelpDockWidget},
                {width, width, width}, Qt::Horizontal);
}

void InsertPreview::writePositionSettings()
{
    // The groups and the three width keys must match those read in loadPositionSettings, or saved
    // widths are silently lost.
    auto settings = EditorApp::getSettings();
    settings->beginGroup(QLatin1String(kSettingsGroup));
    writeWindowPlacement(*settings, *this);
    settings->beginGroup(QLatin1String(kPropertiesGroup));
    settings->setValue(QStringLiteral("nameWidth"), m_ui.properties->columnWidth(0));
    settings->setValue(QStringLiteral("valueWidth"), m_ui.properties->columnWidth(1));
    settings->setValue(QStringLiteral("mapWidth"), m_ui.properties->columnWidth(2));
    settings->endGroup();
    settings->endGroup();
}
