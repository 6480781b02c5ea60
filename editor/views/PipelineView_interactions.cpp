// The grid's gestures: drags with their drop preview, preset-file drops,
// the context menu, double click, deletion, pipe tooltips and the
// highlighting of pipes on the selected port. The document decides what
// may be dropped and makes every change; the view translates and previews.

#include "document/PipelineModel.h"
#include "foundation/EditorApp.h"
#include "pipe_library/midi_pipe_fields.h"
#include "pipes/PipeNameProvider.h"
#include "pipes/editors/PipeTooltips.h"
#include "views/IPipelineMenuHandler.h"
#include "views/IPipelineUIActions.h"
#include "views/PipelineItemDelegate.h"
#include "views/PipelineView.h"
#include "views/TempAnnotationProxyModel.h"
#include "document/IModelDataProvider.h"
#include "foundation/catalog/ParameterCatalog.h"

#include <QAbstractProxyModel>
#include <QAction>
#include <QContextMenuEvent>
#include <QDrag>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>
#include <QTimer>
#include <QToolTip>
#include <QUndoCommand>
#include <QUrl>

#include <set>

using midilib::pipe_t;

namespace {

// Also what an invalid index yields, since its missing row type converts to 0.
constexpr int kPipelineRowType = 0;
constexpr int kCommentRowType = 1;

// Part of a deletion's undo step: gives the delete action back the enabled
// state it had before the deletion, and on redo the state the deleted
// cell's removability called for.
class DeleteSetEnabled : public QUndoCommand
{
public:
    // The state for redo comes before the one for undo. Pushing a command onto a QUndoStack runs
    // redo, so the first takes effect with the deletion itself.
    DeleteSetEnabled(QAction* action, bool onRedo, bool onUndo)
        : m_action(action), m_onRedo(onRedo), m_onUndo(onUndo)
    {}
    void redo() override
    {
        if (m_action)
            m_action->setEnabled(m_onRedo);
    }
    void undo() override
    {
        if (m_action)
            m_action->setEnabled(m_onUndo);
    }

private:
    // The undo history can outlive the action, in which case redo and undo do nothing.
    QPointer<QAction> m_action;
    bool m_onRedo;
    bool m_onUndo;
};

// A cell without a record, such as an invalid index, gives a default pipe_t that callers need not
// tell apart.
pipe_t recordOf(const QModelIndex& index)
{
    const QVariant record = index.data(PipelineModel::PipeRecordRole);
    return record.canConvert<pipe_t>() ? record.value<pipe_t>() : pipe_t{};
}

// Only input and output pipes name a port. For other types the result is false and port keeps its
// old value, so test the result before using it.
bool portOf(const pipe_t& pipe, uint8_t& port)
{
    if (pipe.getType() == midilib::PIPE_INPUT) {
        port = midilib::pipeInputGetSource(pipe);
        return true;
    }
    if (pipe.getType() == midilib::PIPE_OUTPUT) {
        port = midilib::pipeOutputGetDestination(pipe);
        return true;
    }
    return false;
}

// Walks down through the proxies until it meets the document. The view's own model is the proxy,
// so the document normally turns up on the second round; a chain that ends in another model gives
// null.
PipelineModel* documentBehind(QAbstractItemModel* model)
{
    while (model) {
        if (auto* document = qobject_cast<PipelineModel*>(model))
            return document;
        auto* proxy = qobject_cast<QAbstractProxyModel*>(model);
        model = proxy ? proxy->sourceModel() : nullptr;
    }
    return nullptr;
}

} // namespace

void PipelineView::setPipelineMenuHandler(IPipelineMenuHandler* handler)
{
    m_menuHandler = handler;
    // Null for a handler that is not a QObject. For one that is, the pointer turns null when it is
    // destroyed, which contextMenuEvent uses to ignore a late choice.
    m_menuHandlerObject = dynamic_cast<QObject*>(handler);
}

// Drop preview -------------------------------------------------------------------------

void PipelineView::setDropIndicatorInfo(const QModelIndex& source, const QModelIndex& target,
                                        DraggedPipeKindMask mask, Qt::DropAction action)
{
    m_dropMask = mask;
    m_dropSource = source;
    // Drag moves arrive in quick succession, so a repaint is asked for when the target or the
    // action changes. The action counts because getDisplayShift can open a gap for a copy where it
    // opens none for a move.
    const bool actionChanged = action != m_dropAction;
    m_dropAction = action;
    if (target != QModelIndex(m_dropTarget)) {
        m_dropTarget = target;
        viewport()->update();
    } else if (actionChanged) {
        viewport()->update();
    }
}

void PipelineView::clearDropIndicatorInfo()
{
    m_dropSource = QModelIndex();
    m_dropAction = Qt::IgnoreAction;
    m_dropMask = 0;
    // Called on many drag moves that show no preview, so the repaint is limited to the case where
    // one was visible.
    if (m_dropTarget.isValid()) {
        m_dropTarget = QModelIndex();
        viewport()->update();
    }
}

// Cells give way by half a cell, downwards for a new or moved pipeline or to the right for a pipe
// inside one, never both. At scale 1 that is 40 pixels down or 32 to the right; at 1.5 it is 60 or
// 48. Without a drop target nothing moves.
void PipelineView::getDisplayShift(int& dx, int& dy, const QModelIndex& index) const
{
    dx = 0;
    dy = 0;
    if (!m_dropTarget.isValid())
        return;
    const double s = EditorApp::getScaleFactor(this);
    const int w = qRound(64 * s);
    const int h = qRound(80 * s);
    const int target = m_dropTarget.row();
    const bool sourceIsPipeline = m_dropSource.isValid() && m_dropSource.column() == 0;
    // A pipe that can both start a pipeline and sit inside one is settled by the target: column 0
    // opens a row, any other column opens a gap in the row. A drag that comes from column 0 moves
    // its whole pipeline, whatever the mask says.
    if (m_dropMask == DRAG_STARTS_PIPELINE
        || (m_dropMask == (DRAG_STARTS_PIPELINE | DRAG_INSIDE_PIPELINE)
            && m_dropTarget.column() == 0)
        || sourceIsPipeline) {
        // A moved row leaves its place above the target first.
        const bool sourceAbove = m_dropSource.isValid() && m_dropSource.row() < target;
        // Row 1 dragged to row 3 ends up behind it, so rows from 4 on move. Row 5 dragged to row 3
        // goes in front of it, as does a pipe from outside, so rows from 3 on move.
        if (sourceAbove ? index.row() > target : index.row() >= target)
            dy = h / 2;
    }
    // With the target in column 2, columns 2 and up of that row move right. An output pipe opens
    // no such gap.
    if (dy == 0 && !(m_dropMask & DRAG_OUTPUT) && (m_dropMask & DRAG_INSIDE_PIPELINE)
        && index.row() == target && index.column() >= m_dropTarget.column()) {
        // Moving a pipe from column 1 to column 2 of its own row would leave it where it is, so no
        // gap is shown. A copy does add a pipe there and gets one.
        const bool rightAfterItself = m_dropAction != Qt::CopyAction && m_dropSource.isValid()
                                      && m_dropSource.row() == target
                                      && m_dropSource.column() == m_dropTarget.column() - 1;
        if (!rightAfterItself)
            dx = w / 2;
    }
}

// Preset files --------------------------------------------------------------------------

QString PipelineView::presetFileOf(const QMimeData* data)
{
    if (!data || !data->hasUrls())
        return {};
    const QList<QUrl> urls = data->urls();
    // Several files at once count as no preset, as does a URL that is not a local file.
    if (urls.size() != 1 || !urls.front().isLocalFile())
        return {};
    const QString path = urls.front().toLocalFile();
    // The suffix is what follows the last dot, so "a.b.JSON" passes: the comparison ignores case.
    const QString suffix = QFileInfo(path).suffix();
    if (suffix.compare(QLatin1String("tvp"), Qt::CaseInsensitive) != 0
        && suffix.compare(QLatin1String("json"), Qt::CaseInsensitive) != 0)
        return {};
    return path;
}

// Finds a row for a point that may lie beside or below the cells. With rows at y 0 to 79 and 80 to
// 159, a free spot at y 100 gives row 1 and one at y 500 the last row. The result is invalid only
// when no row has a visible rectangle.
QModelIndex PipelineView::presetDropRow(const QPoint& point) const
{
    const QModelIndex cell = indexAt(point);
    if (cell.isValid())
        return cell;
    QModelIndex above;
    QAbstractItemModel* m = model();
    for (int row = 0; m && row < m->rowCount(); ++row) {
        const QModelIndex head = m->index(row, 0);
        const QRect rect = visualRect(head);
        // Rows without a rectangle cannot be aimed at and would spoil the comparison of heights.
        if (rect.isEmpty())
            continue;
        if (rect.bottom() >= point.y())
            return head;
        above = head;
    }
    return above;
}

bool PipelineView::insertsDroppedPreset(Qt::KeyboardModifiers modifiers) const
{
    // Until a rule is set, the Meta key asks for insertion.
    return m_insertRule ? m_insertRule(modifiers) : (modifiers & Qt::MetaModifier) != 0;
}

// Drag events ---------------------------------------------------------------------------

void PipelineView::dragEnterEvent(QDragEnterEvent* event)
{
    // Preset files are taken here, ahead of the standard handling, which judges a drag by the
    // formats the model accepts.
    if (!presetFileOf(event->mimeData()).isEmpty() && m_dataProvider) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
        return;
    }
    QTreeView::dragEnterEvent(event);
}

void PipelineView::dragMoveEvent(QDragMoveEvent* event)
{
    if (!presetFileOf(event->mimeData()).isEmpty()) {
        // Without a provider nobody could take the file, so the drag is refused and no old preview
        // is left standing.
        if (!m_dataProvider) {
            clearDropIndicatorInfo();
            event->ignore();
            return;
        }
        const QModelIndex row = presetDropRow(event->pos());
        // An inserted preset is previewed like a new pipeline: there is no source row, so the rows
        // from the target on move down. A file that would be opened shows no gap. It is enough
        // that either reading of the modifiers asks for insertion.
        if (insertsDroppedPreset(event->keyboardModifiers())
            || insertsDroppedPreset(QGuiApplication::keyboardModifiers()))
            setDropIndicatorInfo(QModelIndex(), row, DRAG_STARTS_PIPELINE, Qt::CopyAction);
        else
            clearDropIndicatorInfo();
        event->setDropAction(Qt::CopyAction);
        event->accept();
        return;
    }

    const QModelIndex cell = indexAt(event->pos());
    PipelineModel* document = documentBehind(model());
    const QMimeData* data = event->mimeData();
    if (!document || !cell.isValid() || !data) {
        clearDropIndicatorInfo();
    } else {
        // These stay at -1 unless the dragged data names a grid cell as its origin.
        int row = -1;
        int column = -1;
        PipelineModel::DraggedContentType kind = PipelineModel::DRAGGED_NOTHING;
        pipe_t first{};
        document->peekMimeDataDragInfo(data, row, column, kind, first);
        // The source is brought into view coordinates to compare it with the cell under the
        // cursor, and the cell into document coordinates for the document's own check.
        const QModelIndex source = toView(document->index(row, column));
        const QModelIndex target = toDocument(cell);
        // No preview appears over the dragged cell itself or where the document would refuse the
        // drop.
        if (cell == source
            || !document->canDropMimeData(data, event->dropAction(), target.row(), target.column(),
                                          target.parent())) {
            clearDropIndicatorInfo();
        } else {
            // Content other than pipes is previewed as a pipeline. For pipes the first one
            // decides: a modifier that is no event source gives DRAG_INSIDE_PIPELINE alone, while
            // a dual-role pipe without a source cell that is also an event source gives both bits,
            // and getDisplayShift then goes by the target column.
            int mask = DRAG_STARTS_PIPELINE;
            if (kind == PipelineModel::DRAGGED_PIPES) {
                mask = first.isEventSource() ? DRAG_STARTS_PIPELINE : 0;
                // A dual-role pipe dragged from a grid cell does not get this bit for its dual
                // role, whereas a modifier gets it from anywhere.
                if (((row < 0 || column < 0) && first.isDualRole()) || first.isModifier())
                    mask |= DRAG_INSIDE_PIPELINE;
                if (first.getType() == midilib::PIPE_OUTPUT)
                    mask |= DRAG_OUTPUT;
            }
            setDropIndicatorInfo(source, cell, DraggedPipeKindMask(mask), event->dropAction());
        }
    }
    if (!cell.isValid()) {
        QTreeView::dragMoveEvent(event);
        return;
    }
    // The standard handling sees the cell's middle-left point only, so that
    // it never takes the position for one between two rows.
    const QRect rect = visualRect(cell);
    QDragMoveEvent moved(QPoint(rect.left(), (rect.top() + rect.bottom()) / 2),
                         event->possibleActions(), data, event->mouseButtons(),
                         event->keyboardModifiers());
    // The constructor takes no chosen action, so it is copied in. Afterwards the result is copied
    // back, because Qt reads the answer from the original event.
    moved.setDropAction(event->dropAction());
    QTreeView::dragMoveEvent(&moved);
    event->setDropAction(moved.dropAction());
    event->setAccepted(moved.isAccepted());
}

void PipelineView::dragLeaveEvent(QDragLeaveEvent* event)
{
    clearDropIndicatorInfo();
    QTreeView::dragLeaveEvent(event);
}

void PipelineView::dropEvent(QDropEvent* event)
{
    const QString file = presetFileOf(event->mimeData());
    if (!file.isEmpty()) {
        // The row is looked up as in the preview, so the file lands where the gap was shown.
        const QModelIndex row = toDocument(presetDropRow(event->pos()));
        clearDropIndicatorInfo();
        if (!m_dataProvider) {
            event->ignore();
            return;
        }
        // The provider does all the work for a preset file, and the standard drop is not run.
        m_dataProvider->handleDroppedPresetFile(row, file, event->keyboardModifiers());
        event->setDropAction(Qt::CopyAction);
        event->accept();
        return;
    }

    clearDropIndicatorInfo();
    const QModelIndex cell = indexAt(event->pos());
    const QModelIndex target = toDocument(cell);
    if (cell.isValid()) {
        const QRect rect = visualRect(cell);
        // As in dragMoveEvent, the base class gets the middle of the cell's left edge, so that the
        // drop counts as being on the cell. For a cell from y 80 to 159 that is 80 + 80 * 0.5 =
        // 120.
        QDropEvent moved(QPointF(rect.left(), rect.top() + (rect.bottom() - rect.top() + 1) * 0.5),
                         event->possibleActions(), event->mimeData(), event->mouseButtons(),
                         event->keyboardModifiers());
        moved.setDropAction(event->dropAction());
        QTreeView::dropEvent(&moved);
        event->setDropAction(moved.dropAction());
        event->setAccepted(moved.isAccepted());
    } else {
        QTreeView::dropEvent(event);
    }

    PipelineModel* document = documentBehind(model());
    // The signal below announces drops that were accepted, so a refused one ends here.
    if (!event->isAccepted() || !event->mimeData() || !document)
        return;
    int row = -1;
    int column = -1;
    PipelineModel::DraggedContentType kind = PipelineModel::DRAGGED_NOTHING;
    pipe_t first{};
    // A valid row and column mean that the content came from a cell of the grid. That is a move or
    // copy of known pipes, not a new one, and is not announced.
    if (!document->peekMimeDataDragInfo(event->mimeData(), row, column, kind, first)
        || kind == PipelineModel::DRAGGED_NOTHING || (row >= 0 && column >= 0))
        return;
    // A drop on empty space has no target cell and is announced at the second-last row: with 5
    // rows, row 3.
    const QModelIndex at = target.isValid() ? target : document->index(document->rowCount() - 2, 0);
    // Content other than pipes is announced with an empty record.
    emit newPipeDropped(at, kind == PipelineModel::DRAGGED_PIPES ? first : pipe_t{});
}

void PipelineView::dropped(QDrag* drag, Qt::KeyboardModifiers modifiers, bool overView)
{
    if (m_uiActions && drag)
        m_uiActions->dropped(drag->mimeData(), modifiers, overView);
}

// Menu, double click, delete -----------------------------------------------------------

namespace {

// Builds the menu from a tree of entries, calling itself for each entry that has children. Such an
// entry becomes a submenu and its own action is not used. Both the checked and the unchecked kind
// are made checkable.
void fillMenu(QMenu& menu, const QList<IPipelineMenuHandler::MenuEntry>& entries,
              const std::function<void(IPipelineMenuHandler::MenuAction)>& run)
{
    for (const auto& entry : entries) {
        if (entry.kind == IPipelineMenuHandler::ENTRY_SEPARATOR) {
            menu.addSeparator();
        } else if (!entry.children.isEmpty()) {
            QMenu* sub = menu.addMenu(entry.text);
            sub->setEnabled(entry.enabled);
            fillMenu(*sub, entry.children, run);
        } else {
            QAction* action = menu.addAction(entry.text);
            action->setCheckable(entry.kind == IPipelineMenuHandler::ENTRY_UNCHECKED
                                 || entry.kind == IPipelineMenuHandler::ENTRY_CHECKED);
            action->setChecked(entry.kind == IPipelineMenuHandler::ENTRY_CHECKED);
            action->setEnabled(entry.enabled);
            // Copied because the list of entries is gone by the time the user chooses. The menu is
            // the connection's context, so the connection ends with it.
            const auto chosen = entry.action;
            QObject::connect(action, &QAction::triggered, &menu, [run, chosen] { run(chosen); });
        }
    }
}

} // namespace

void PipelineView::contextMenuEvent(QContextMenuEvent* event)
{
    if (!m_menuHandler || !m_dataProvider)
        return;
    const QModelIndex cell = indexAt(event->pos());
    const QModelIndex at = toDocument(cell);
    // -1 for both tells the handler that the click hit no document cell.
    const int row = at.isValid() ? at.row() : -1;
    const int column = at.isValid() ? at.column() : -1;
    const auto entries = m_menuHandler->getMenuActions(row, column);
    if (entries.isEmpty())
        return;
    // popup() returns at once, so the menu has to outlive this method; it deletes itself when
    // closed.
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The lambda copies these locals and not the view's members, so an open menu keeps the handler
    // and provider it was built with even if others are set meanwhile.
    QPointer<QObject> handler = m_menuHandlerObject;
    IPipelineMenuHandler* target = m_menuHandler;
    IModelDataProvider* provider = m_dataProvider;
    // Tells a handler that has been destroyed from one that was never a QObject. The second kind
    // cannot be watched, so it has to outlive the menu.
    const bool weak = m_menuHandlerObject != nullptr;
    fillMenu(*menu, entries, [=](IPipelineMenuHandler::MenuAction action) {
        // The document may be gone by the time an entry is chosen.
        if (weak && !handler)
            return;
        target->executeMenuAction(*provider, row, column, action);
    });
    // The shared action itself is added, so the entry shows the state that updateCommentActions
    // gave it.
    if (cell.data(PipelineModel::RowTypeRole).toInt() == kCommentRowType && m_copyCommentAction)
        menu->addAction(m_copyCommentAction);
    menu->popup(event->globalPos());
}

void PipelineView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (!m_menuHandler || !m_dataProvider)
        return;
    const QModelIndex cell = indexAt(event->pos());
    const QModelIndex at = toDocument(cell);
    const int row = at.isValid() ? at.row() : -1;
    const int column = at.isValid() ? at.column() : -1;
    // Empty space has no row type and so takes the pipeline branch, with row and column -1.
    const int type = cell.data(PipelineModel::RowTypeRole).toInt();
    if (type == kPipelineRowType) {
        // A place for which the handler offers no menu does not react to a double click either.
        if (!m_menuHandler->getMenuActions(row, column).isEmpty())
            m_menuHandler->executeMenuAction(*m_dataProvider, row, column,
                                             IPipelineMenuHandler::MENU_TOGGLE_BYPASS);
    } else if (type == kCommentRowType) {
        // A comment spans its row and is edited in column 0, whichever column was hit.
        edit(cell.sibling(cell.row(), 0));
    }
}

void PipelineView::onDelete()
{
    if (!m_uiActions || !selectionModel())
        return;
    QList<QModelIndex> cells;
    // Uses this class's selectedIndexes(), so a selected input pipe brings the rest of its
    // pipeline along.
    for (const QModelIndex& cell : selectedIndexes())
        cells.append(toDocument(cell));
    if (cells.isEmpty())
        return;
    // Both states are read before the deletion changes the current cell and the action.
    auto* companion = new DeleteSetEnabled(
        m_removeAction, currentIndex().data(PipelineModel::RemovableRole).toBool(),
        m_removeAction && m_removeAction->isEnabled());
    m_uiActions->deleteIndices(cells, companion);
}

// Port highlighting ---------------------------------------------------------------------

QList<QModelIndex> PipelineView::findMatchingPortPipesToHighlight(const QModelIndex& index) const
{
    QList<QModelIndex> cells;
    const pipe_t selected = recordOf(index);
    uint8_t port = 0;
    if (!portOf(selected, port))
        return cells;
    // Ports 8 to 15 join pipelines within the grid's reach of both directions: selecting an input
    // on port 9 marks inputs and outputs on 9, whereas an input on port 2 marks inputs alone.
    const bool isVirtual = port >= 8 && port <= 15;
    const bool matchInputs = selected.getType() == midilib::PIPE_INPUT || isVirtual;
    const bool matchOutputs = selected.getType() == midilib::PIPE_OUTPUT || isVirtual;
    QAbstractItemModel* m = model();
    for (int row = 0; m && row < m->rowCount(); ++row) {
        const QModelIndex head = m->index(row, 0);
        // Comment rows hold no pipes to compare.
        if (head.data(PipelineModel::RowTypeRole).toInt() != kPipelineRowType)
            continue;
        if (matchInputs) {
            uint8_t p = 0;
            if (!portOf(recordOf(head), p))
                continue;
            if (p == port)
                cells << head;
        }
        if (matchOutputs) {
            // An output is looked for in the last column that is in use: with a count of 4, column
            // 3. A row with a single pipe has no cell besides its head.
            const int n = head.data(PipelineModel::ColumnCountRole).toInt();
            if (n <= 1)
                continue;
            const QModelIndex last = m->index(row, n - 1);
            uint8_t p = 0;
            if (portOf(recordOf(last), p) && p == port)
                cells << last;
        }
    }
    return cells;
}

const QList<QModelIndex>& PipelineView::highlightedPipes() const
{
    return m_cellDelegate->highlightedPipes();
}

void PipelineView::updateHighlightedPipes()
{
    const QModelIndex current = selectionModel() ? selectionModel()->currentIndex() : QModelIndex();
    QList<QModelIndex> fresh = findMatchingPortPipesToHighlight(current);
    // The old list is copied before it is replaced, because cells that lose the outline have to be
    // repainted as well as those that gain it.
    QList<QModelIndex> repaint = m_cellDelegate->highlightedPipes();
    for (const QModelIndex& cell : fresh)
        if (!repaint.contains(cell))
            repaint << cell;
    m_cellDelegate->setHighlightedPipes(std::move(fresh));
    // Cells of the old list may be gone with a structural change.
    QList<QModelIndex> live;
    // The test goes by position, so an old index may now name another pipe's cell, which costs one
    // extra repaint.
    for (const QModelIndex& cell : repaint)
        if (cell.isValid() && cell.model() == model() && cell.row() < model()->rowCount()
            && cell.column() < model()->columnCount())
            live << cell;
    fireDataChangedForIndexList(live);
}

void PipelineView::fireDataChangedForIndexList(const QList<QModelIndex>& indexes)
{
    // Calls the view's own slot, not the model's signal, so this view repaints and nobody else
    // hears of a change.
    for (const QModelIndex& cell : indexes)
        dataChanged(cell, cell, {Qt::DisplayRole});
}

// Tooltips ------------------------------------------------------------------------------

void PipelineView::mouseMoveEvent(QMouseEvent* event)
{
    const QModelIndex cell = indexAt(event->pos());
    if (!cell.isValid())
        return;
    // An id of 0 means that there is no pipe here. Forgetting the cell lets the tooltip appear
    // again when the cursor returns to the same pipe.
    if (cell.data(PipelineModel::PipeIdRole).toUInt() == 0) {
        m_tooltipCell = QModelIndex();
        m_tooltipText.clear();
    } else if (cell != QModelIndex(m_tooltipCell)) {
        showPipeTooltip(cell);
    }
    QTreeView::mouseMoveEvent(event);
}

void PipelineView::showPipeTooltip(const QModelIndex& cell)
{
    // Stays empty without a name provider or with tooltips switched off, which hides a tooltip
    // that is still open.
    QString text;
    if (m_nameProvider && EditorApp::shouldShowPipeTooltips()) {
        const bool shared = cell.data(PipelineModel::PipeStateRole).toUInt()
                            & PipelineModel::STATE_PORT_USED_BY_MAIN;
        const IParameterCatalog* catalog = m_document ? m_document->parameterCatalog() : nullptr;
        text = pipe2tooltip(recordOf(cell), m_liveInfo, *m_nameProvider, shared, catalog);
    }
    // Nothing to do when this cell's text is unchanged, or when none was shown and none is wanted.
    // The same text on another cell goes on, as the tooltip has to move there.
    if (text == m_tooltipText && (cell == QModelIndex(m_tooltipCell) || !m_tooltipCell.isValid()))
        return;
    if (text.isEmpty()) {
        m_tooltipCell = QModelIndex();
        m_tooltipText.clear();
        QToolTip::hideText();
        return;
    }
    m_tooltipCell = cell;
    m_tooltipText = text;
    QToolTip::hideText();
    const QRect rect = visualRect(cell);
    // The tooltip opens below the middle of the cell. Passing the cell's rectangle makes Qt close
    // it once the cursor leaves the cell.
    QToolTip::showText(viewport()->mapToGlobal(QPoint(rect.center().x(), rect.bottom())), text,
                       viewport(), rect);
}

// Comments ------------------------------------------------------------------------------

void PipelineView::onAddCommentRequested(const QModelIndex& index, PipelineModel& document)
{
    // The new row exists in the proxy alone while the user types; the document gets the comment in
    // onTemporaryAnnotationCommitted. The row must be there before the editor can open on it.
    m_proxy->insertTemporaryAnnotation(index.row(), &document);
    edit(m_proxy->temporaryAnnotationIndex());
}

void PipelineView::onTemporaryAnnotationCommitted(int beforeRow, const QString& text,
                                                  PipelineModel*)
{
    PipelineModel* document = documentBehind(model());
    if (!document)
        return;
    // The comment goes in before the row, so afterwards it is found at beforeRow itself, and the
    // row that was there has moved down by one.
    document->addAnnotation(document->index(beforeRow, 0), text, true);
    const QModelIndex cell = toView(document->index(beforeRow, 0));
    if (cell.isValid() && selectionModel()) {
        // The last selection followed the pipe the comment was added to when
        // the row went in above it; the report that the insertion deferred
        // would select that pipe again.
        m_lastSelection = document->index(beforeRow, 0);
        setCurrentIndex(cell);
        selectionModel()->select(cell, QItemSelectionModel::ClearAndSelect);
    }
}

namespace {
const char* const kCommentTooLong = "Comment length exceeded!";
constexpr int kTooltipDelayMs = 100;
constexpr int kTooltipShownMs = 1000;
} // namespace

void PipelineView::showCommentLengthExceededTooltip(const QPoint& globalPos)
{
    const QString text = QString::fromLatin1(kCommentTooLong);
    // The remembered text doubles as a mark that the warning is already up or on its way, so
    // repeated calls start no further timers.
    if (m_tooltipText == text)
        return;
    m_tooltipText = text;
    QPointer<PipelineView> self(this);
    QTimer::singleShot(kTooltipDelayMs, this, [self, globalPos, text] {
        if (!self)
            return;
        QToolTip::hideText();
        QToolTip::showText(globalPos, text, self, QRect(), kTooltipShownMs);
    });
}

void PipelineView::hideCommentLengthExceededTooltip()
{
    // m_tooltipText is shared with the pipe tooltips, so one of those is left alone here.
    if (m_tooltipText != QLatin1String(kCommentTooLong))
        return;
    QToolTip::hideText();
    m_tooltipText.clear();
}
