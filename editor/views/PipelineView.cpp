/*
 * Keeps the grid's selection, comment rows and action states in step with the document and reports
 * the current pipe. m_currentCell holds a cell in view coordinates, while m_lastSelection holds a
 * document index that lives through structural changes. Signals announcing a change set
 * m_structureChanging and drop m_currentCell; the signals that end it restyle the comment rows and
 * queue emitSelectedPipeChangedFromLastSelection, which finds the cell again and reports it.
 * Outside such changes selectionChanged reports at once. Code that calls beginModelStructureChange
 * must see that a report is scheduled afterwards, or selection changes stay deferred.
 */
#include "views/PipelineView.h"

#include "document/PipelineModel.h"
#include "foundation/EditorApp.h"
#include "views/AnnotationDelegate.h"
#include "views/IPipelineUIActions.h"
#include "views/PipelineItemDelegate.h"
#include "views/TempAnnotationProxyModel.h"

#include <QAction>
#include <QApplication>
#include <QDrag>
#include <QHeaderView>
#include <QMouseEvent>
#include <QTimer>

using midilib::pipe_t;

namespace {
constexpr int kCommentRowType = 1;
// Width before scaling. getDisplayShift opens its gap with the same 64 written out, so change both
// together.
constexpr int kCellWidth = 64;
} // namespace

PipelineView::PipelineView(QWidget* parent)
    : QTreeView(parent), m_proxy(new TempAnnotationProxyModel(this)),
      m_cellDelegate(new PipelineItemDelegate(this)),
      m_commentDelegate(new AnnotationDelegate(this))
{
    qRegisterMetaType<pipe_id_t>("pipe_id_t");
    qRegisterMetaType<pipe_t>("pipe_t");
    // mouseMoveEvent shows the pipe tooltips and needs moves with no button pressed.
    setMouseTracking(true);
    setItemDelegate(m_cellDelegate);
    // With fixed sections the width changes through the default section size alone, here and in
    // updateDpi.
    header()->setSectionResizeMode(QHeaderView::Fixed);
    header()->hide();
    setRootIsDecorated(false);
    header()->setDefaultSectionSize(int(EditorApp::getScaleFactor(this) * kCellWidth));
    doItemsLayout();
}

// An open comment editor closes only when ~QWidget deletes it, after this
// part of the view is gone; its close must not come back here.
PipelineView::~PipelineView() { disconnect(m_commentDelegate, nullptr, this, nullptr); }

void PipelineView::updateDpi()
{
    header()->setDefaultSectionSize(int(EditorApp::getScaleFactor(this) * kCellWidth));
    doItemsLayout();
}

void PipelineView::setPipelineModel(PipelineModel* document)
{
    // Setting the same document again would connect its signals twice. Null goes on even when no
    // document is set, and setModel decides whether anything is left to do.
    if (document == m_document && document)
        return;
    // Drops the lambdas below as well, since they were connected with this view as context. The
    // old document must still exist here, because m_document is a plain pointer.
    if (m_document)
        disconnect(m_document, nullptr, this, nullptr);
    m_document = document;
    if (document) {
        // Before the proxy attaches, so these run before it forwards a change.
        const auto begin = [this] { beginModelStructureChange(); };
        // Qt runs directly connected slots in the order of their connection. The flag is therefore
        // set by the time the selection model trims its ranges and selectionChanged is called.
        connect(document, &QAbstractItemModel::rowsAboutToBeInserted, this, begin);
        connect(document, &QAbstractItemModel::rowsAboutToBeRemoved, this, begin);
        connect(document, &QAbstractItemModel::rowsAboutToBeMoved, this, begin);
        connect(document, &QAbstractItemModel::columnsAboutToBeInserted, this, begin);
        connect(document, &QAbstractItemModel::columnsAboutToBeRemoved, this, begin);
        connect(document, &QAbstractItemModel::columnsAboutToBeMoved, this, begin);
        connect(document, &QAbstractItemModel::layoutAboutToBeChanged, this, begin);
    }
    setModel(document);
    if (document) {
        connect(document, &PipelineModel::pipeRemoved, this, &PipelineView::onPipeRemoved);
        connect(document, &PipelineModel::addCommentRequested, this,
                &PipelineView::onAddCommentRequested);
    }
}

void PipelineView::setModel(QAbstractItemModel* model)
{
    if (m_proxy->sourceModel() == model && QTreeView::model() == m_proxy)
        return;
    disconnect(m_proxy, nullptr, this, nullptr);
    connect(m_proxy, &TempAnnotationProxyModel::temporaryAnnotationCommitted, this,
            &PipelineView::onTemporaryAnnotationCommitted);
    m_proxy->setSourceModel(model);
    QTreeView::setModel(m_proxy);
    // The proxy is watched as well as the document, so that a change announced by the proxy alone
    // also defers the report.
    const auto begin = [this] { beginModelStructureChange(); };
    connect(m_proxy, &QAbstractItemModel::rowsAboutToBeInserted, this, begin);
    connect(m_proxy, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex&, int first, int last) {
                onRowsAboutToBeRemovedOrMoved(first, last);
            });
    connect(m_proxy, &QAbstractItemModel::rowsAboutToBeMoved, this,
            [this](const QModelIndex&, int first, int last) {
                onRowsAboutToBeRemovedOrMoved(first, last);
            });
    connect(m_proxy, &QAbstractItemModel::columnsAboutToBeInserted, this, begin);
    connect(m_proxy, &QAbstractItemModel::columnsAboutToBeRemoved, this, begin);
    connect(m_proxy, &QAbstractItemModel::columnsAboutToBeMoved, this, begin);
    // A layout change can put any row anywhere, so the styling goes while the row numbers still
    // fit; layoutChanged puts it back. keys() returns a copy, which lets clearCommentRow remove
    // entries during the loop.
    connect(m_proxy, &QAbstractItemModel::layoutAboutToBeChanged, this, [this] {
        beginModelStructureChange();
        for (int row : m_commentRows.keys())
            clearCommentRow(row);
    });
    connect(m_proxy, &QAbstractItemModel::rowsInserted, this, &PipelineView::onStructureChanged);
    connect(m_proxy, &QAbstractItemModel::rowsRemoved, this, &PipelineView::onStructureChanged);
    connect(m_proxy, &QAbstractItemModel::rowsMoved, this, &PipelineView::onStructureChanged);
    connect(m_proxy, &QAbstractItemModel::columnsInserted, this, &PipelineView::onStructureChanged);
    connect(m_proxy, &QAbstractItemModel::columnsRemoved, this, &PipelineView::onStructureChanged);
    connect(m_proxy, &QAbstractItemModel::columnsMoved, this, &PipelineView::onStructureChanged);
    connect(m_proxy, &QAbstractItemModel::layoutChanged, this, &PipelineView::onStructureChanged);
    // Rows that are in the model already send no insertion signal, so their comments are styled
    // here.
    refreshCommentRows(0);
}

// Meant to be called once: connections add up, and a second call with the same actions would run
// each slot twice per click.
void PipelineView::setMenuActions(QAction& remove, QAction& addComment, QAction& copyComment)
{
    m_removeAction = &remove;
    m_addCommentAction = &addComment;
    m_copyCommentAction = &copyComment;
    connect(&remove, &QAction::triggered, this, &PipelineView::onDelete);
    connect(&addComment, &QAction::triggered, this, &PipelineView::onAddComment);
    connect(&copyComment, &QAction::triggered, this, &PipelineView::onCopyComment);
}

// An invalid index or one from another model gives an invalid result, so callers can pass the
// outcome of indexAt unchecked.
QModelIndex PipelineView::toDocument(const QModelIndex& viewIndex) const
{
    return viewIndex.model() == m_proxy ? m_proxy->mapToSource(viewIndex) : QModelIndex();
}

QModelIndex PipelineView::toView(const QModelIndex& documentIndex) const
{
    // mapFromSource expects indexes of the proxy's own source, so an index of another document is
    // turned away here.
    if (!documentIndex.isValid() || documentIndex.model() != m_proxy->sourceModel())
        return {};
    return m_proxy->mapFromSource(documentIndex);
}

// During a structural change m_currentCell is empty while m_lastSelection still follows its pipe,
// hence this order.
QModelIndex PipelineView::getLastSelection() const
{
    if (m_lastSelection.isValid())
        return m_lastSelection;
    return toDocument(m_currentCell);
}

bool PipelineView::isSelected(const QModelIndex& documentIndex) const
{
    const QModelIndex cell = toView(documentIndex);
    return cell.isValid() && selectionModel() && selectionModel()->isSelected(cell);
}

// The report to listeners comes from selectionChanged, which this selection sets off.
void PipelineView::selectSingle(const QModelIndex& documentIndex)
{
    const QModelIndex cell = toView(documentIndex);
    if (cell.isValid() && selectionModel())
        selectionModel()->select(cell, QItemSelectionModel::ClearAndSelect);
}

// An invalid cell is reported with an empty record and id 0, which is how listeners learn that
// nothing is selected.
void PipelineView::report(const QModelIndex& viewIndex)
{
    pipe_t pipe{};
    pipe_id_t id = 0;
    if (viewIndex.isValid()) {
        id = pipe_id_t(viewIndex.data(PipelineModel::PipeIdRole).toUInt());
        const QVariant record = viewIndex.data(PipelineModel::PipeRecordRole);
        if (record.canConvert<pipe_t>())
            pipe = record.value<pipe_t>();
    }
    emit selectedPipeChanged(viewIndex, pipe, id);
}

void PipelineView::mousePressEvent(QMouseEvent* event)
{
    QTreeView::mousePressEvent(event);
    const QModelIndex cell = indexAt(event->pos());
    // In single selection an ordinary click on another cell is finished by now: the base call
    // changed the selection, and selectionChanged set m_currentCell and reported it. A press on
    // empty space is one that goes on from here.
    if (cell == QModelIndex(m_currentCell))
        return;
    // Current before the report: a receiver that clears the selection in
    // answer (the window does, for empty space) must not cause a second one.
    m_currentCell = cell;
    m_lastSelection = toDocument(cell);
    report(cell);
    if (m_removeAction)
        m_removeAction->setEnabled(cell.data(PipelineModel::RemovableRole).toBool());
    // A cell that was selected but not current: no selection change set them.
    if (cell.isValid())
        updateCommentActions();
}

void PipelineView::selectionChanged(const QItemSelection& selected,
                                    const QItemSelection& deselected)
{
    QTreeView::selectionChanged(selected, deselected);
    // The selection model adjusts its ranges in the middle of the change, when cells cannot be
    // reported reliably. m_lastSelection stays untouched, so the deferred report can restore the
    // selection.
    if (m_structureChanging) {
        scheduleSelectedPipeChangedFromLastSelection();
        return;
    }
    // Asks the selection model, not this class's selectedIndexes(), which would add the other
    // cells of a pipeline.
    const QModelIndexList cells = selectionModel()->selectedIndexes();
    if (cells.isEmpty()) {
        // Nothing was current: the invalid cell is reported already.
        const bool hadCell = m_currentCell.isValid();
        m_currentCell = QModelIndex();
        m_lastSelection = QModelIndex();
        if (hadCell)
            report(QModelIndex());
        return;
    }
    if (m_removeAction) {
        // One cell that cannot be removed disables the action for the whole selection.
        bool removable = true;
        for (const QModelIndex& cell : cells) {
            if (!cell.data(PipelineModel::RemovableRole).toBool()) {
                removable = false;
                break;
            }
        }
        m_removeAction->setEnabled(removable);
    }
    const QModelIndex first = cells.first();
    if (first != QModelIndex(m_currentCell)) {
        m_currentCell = first;
        m_lastSelection = toDocument(first);
        report(first);
    }
    // Checked again because a listener may have cleared the selection in answer to the report,
    // which empties m_currentCell.
    if (m_currentCell.isValid())
        setCurrentIndex(m_currentCell);
    updateCommentActions();
    // Comes last because it looks up the port at the selection model's current index, which
    // setCurrentIndex has just moved.
    updateHighlightedPipes();
}

// Without a current cell Copy Comment is disabled and Add Comment keeps its state.
void PipelineView::updateCommentActions()
{
    if (!m_currentCell.isValid()) {
        if (m_copyCommentAction)
            m_copyCommentAction->setEnabled(false);
        return;
    }
    const int rowType = m_currentCell.data(PipelineModel::RowTypeRole).toInt();
    if (m_addCommentAction)
        m_addCommentAction->setEnabled(rowType == 0);
    if (m_copyCommentAction)
        m_copyCommentAction->setEnabled(rowType == kCommentRowType);
}

// For single selection this replaces Qt's rules: a press selects, a second one with Ctrl
// deselects, and a release changes nothing, as the press has done the work.
QItemSelectionModel::SelectionFlags PipelineView::selectionCommand(const QModelIndex& index,
                                                                   const QEvent* event) const
{
    if (selectionMode() == NoSelection)
        return QItemSelectionModel::NoUpdate;
    if (selectionMode() != SingleSelection)
        return QTreeView::selectionCommand(index, event);
    QItemSelectionModel::SelectionFlags behaviour;
    if (selectionBehavior() == SelectRows)
        behaviour = QItemSelectionModel::Rows;
    else if (selectionBehavior() == SelectColumns)
        behaviour = QItemSelectionModel::Columns;
    if (event && event->type() == QEvent::MouseButtonRelease)
        return QItemSelectionModel::NoUpdate;
    if (event && event->type() == QEvent::MouseMove)
        return QItemSelectionModel::ClearAndSelect | behaviour;
    // A call without an event, such as the one setCurrentIndex makes, keeps NoModifier. Selecting
    // from code therefore never turns into a deselection because the user holds Ctrl.
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    if (event) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            modifiers = static_cast<const QMouseEvent*>(event)->modifiers();
            break;
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            modifiers = static_cast<const QKeyEvent*>(event)->modifiers();
            break;
        default: modifiers = QApplication::keyboardModifiers();
        }
    }
    if ((modifiers & Qt::ControlModifier) && selectionModel()
        && selectionModel()->isSelected(index))
        return QItemSelectionModel::Deselect | behaviour;
    return QItemSelectionModel::ClearAndSelect | behaviour;
}

// A selected input pipe stands for its whole pipeline: with a column count of 4, columns 1, 2 and
// 3 are added. onDelete relies on this to remove the complete row. A count of 0 or 1 adds nothing.
QModelIndexList PipelineView::selectedIndexes() const
{
    QModelIndexList cells = QTreeView::selectedIndexes();
    if (!cells.isEmpty() && cells.first().column() == 0) {
        const QModelIndex head = cells.first();
        const int count = head.data(PipelineModel::ColumnCountRole).toInt();
        for (int column = 1; column < count; ++column)
            cells.append(head.sibling(head.row(), column));
    }
    return cells;
}

// A change to a pipe other than the current one needs no report. During a structural change
// m_currentCell is empty, so the report is deferred instead of lost.
void PipelineView::onPipeChanged(const QModelIndex& documentIndex)
{
    if (m_structureChanging) {
        scheduleSelectedPipeChangedFromLastSelection();
        return;
    }
    if (m_currentCell.isValid() && toView(documentIndex) == QModelIndex(m_currentCell))
        report(m_currentCell);
}

// An id names no cell, so the whole viewport is repainted. A tooltip that describes this pipe is
// rebuilt with its new values.
void PipelineView::onPipeChanged(pipe_id_t id, pipe_t)
{
    viewport()->update();
    if (m_tooltipCell.isValid() && m_tooltipCell.data(PipelineModel::PipeIdRole).toUInt() == id)
        showPipeTooltip(m_tooltipCell);
}

void PipelineView::onPipeSelectionChanged(const QModelIndex& documentIndex)
{
    const QModelIndex cell = toView(documentIndex);
    if (!selectionModel() || !cell.isValid())
        return;
    // Set before the selection moves, so that a report deferred by a structural change finds this
    // pipe.
    m_lastSelection = documentIndex;
    if (cell != QModelIndex(m_currentCell)) {
        selectionModel()->select(cell, QItemSelectionModel::ClearAndSelect);
        return;
    }
    // The cell is current already, so selectionChanged may not run and the report is made here.
    setCurrentIndex(cell);
    report(cell);
    updateCommentActions();
}

// Moves the selection to the left neighbour of a removed pipe: after column 3 goes, column 2 is
// selected if it holds a pipe. For column 0 or an empty neighbour the selection is cleared.
// Removing a pipe that is neither current nor last selected leaves everything as it is.
void PipelineView::onPipeRemoved(const QModelIndex& documentIndex)
{
    if (!selectionModel())
        return;
    const QModelIndex currentDoc = toDocument(m_currentCell);
    const bool isLast = documentIndex == QModelIndex(m_lastSelection);
    const bool isCurrent = currentDoc.isValid() && documentIndex == currentDoc;
    if (!isLast && !isCurrent)
        return;
    if (m_document && documentIndex.column() > 0) {
        const QModelIndex left =
            documentIndex.sibling(documentIndex.row(), documentIndex.column() - 1);
        if (left.isValid() && left.data(PipelineModel::PipeIdRole).toUInt() != 0) {
            m_lastSelection = left;
            selectSingle(left);
            return;
        }
    }
    // Deselected while m_currentCell is still set: if that leaves the selection empty,
    // selectionChanged sees that there was a cell and reports its loss.
    if (m_currentCell.isValid())
        selectionModel()->select(m_currentCell, QItemSelectionModel::Deselect);
    m_currentCell = QModelIndex();
    m_lastSelection = QModelIndex();
}

void PipelineView::reset()
{
    m_currentCell = QModelIndex();
    m_lastSelection = QModelIndex();
    QTreeView::reset();
    // Row delegates are kept by row number and outlive the base reset, so a former comment row
    // would go on painting with the comment delegate.
    for (int row : m_commentRows.keys())
        clearCommentRow(row);
    m_commentRows.clear();
}

void PipelineView::beginModelStructureChange()
{
    m_structureChanging = true;
    // m_lastSelection is kept on purpose: as a persistent index it follows its pipe to the new
    // place, and the deferred report starts from it.
    m_currentCell = QModelIndex();
}

void PipelineView::scheduleSelectedPipeChangedFromLastSelection()
{
    // Further requests are dropped until the queued one has run. The timer has this view as its
    // context, so it does not fire after the view is destroyed.
    if (m_reportPending)
        return;
    m_reportPending = true;
    QTimer::singleShot(0, this, &PipelineView::emitSelectedPipeChangedFromLastSelection);
}

void PipelineView::onStructureChanged()
{
    // Starts at row 0 because a move can touch rows at both ends, and delegates and m_commentRows
    // go by row number.
    refreshCommentRows(0);
    scheduleSelectedPipeChangedFromLastSelection();
}

void PipelineView::onRowsAboutToBeRemovedOrMoved(int first, int last)
{
    // The flag is set first; then the leaving rows lose their comment styling while their numbers
    // still mean these rows.
    beginModelStructureChange();
    for (int row = first; row <= last; ++row)
        if (m_commentRows.contains(row))
            clearCommentRow(row);
}

void PipelineView::emitSelectedPipeChangedFromLastSelection()
{
    // Both flags are cleared before anything is selected below. Otherwise selectionChanged would
    // defer again and queue another report.
    m_structureChanging = false;
    m_reportPending = false;
    if (!selectionModel())
        return;
    // While a new comment is typed the current cell stays: a change of the
    // current row submits the proxy, which would drop the empty new row.
    if (m_proxy->hasTemporaryAnnotation())
        return;
    // A selection can hold ranges whose cells are gone: it then names none.
    const QModelIndexList selected = selectionModel()->selectedIndexes();
    // The remembered pipe is gone but something is still selected, so the first selected cell
    // takes its place.
    if (!m_lastSelection.isValid() && !selected.isEmpty()) {
        m_currentCell = selected.first();
        m_lastSelection = toDocument(m_currentCell);
    }
    if (m_lastSelection.isValid()) {
        const QModelIndex cell = toView(m_lastSelection);
        // Set before select(), so that selectionChanged finds the cell current already and the
        // report below is the only one.
        m_currentCell = cell;
        if (!selectionModel()->isSelected(cell))
            selectionModel()->select(cell, QItemSelectionModel::ClearAndSelect);
        setCurrentIndex(cell);
        report(cell);
        // The cell may have been selected already: no selection change set them.
        updateCommentActions();
    } else {
        m_currentCell = QModelIndex();
        // Goes to the selection model directly, as the view's own setCurrentIndex would also apply
        // a selection command.
        selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
        report(QModelIndex());
    }
}

// Styles comment rows and unstyles rows that no longer hold one. If a pipeline is inserted at row
// 1 and a comment moves from row 2 to row 3, row 2 is cleared and row 3 gets the span and the
// delegate. Span and delegate are tested first, so rows that are right already are not set again.
void PipelineView::refreshCommentRows(int first)
{
    const int rows = m_proxy->rowCount();
    for (int row = first; row < rows; ++row) {
        const QModelIndex head = m_proxy->index(row, 0);
        if (head.data(PipelineModel::RowTypeRole).toInt() == kCommentRowType) {
            if (!isFirstColumnSpanned(row, QModelIndex()))
                setFirstColumnSpanned(row, QModelIndex(), true);
            if (itemDelegateForRow(row) != m_commentDelegate)
                setItemDelegateForRow(row, m_commentDelegate);
            m_commentRows.insert(row, sizeHintForRow(row));
        } else if (m_commentRows.contains(row) || isFirstColumnSpanned(row, QModelIndex())) {
            clearCommentRow(row);
        }
    }
    for (int row : m_commentRows.keys())
        if (row >= rows)
            m_commentRows.remove(row);
}

void PipelineView::clearCommentRow(int row)
{
    // With no delegate of its own the row goes back to the view's general one, m_cellDelegate.
    setItemDelegateForRow(row, nullptr);
    setFirstColumnSpanned(row, QModelIndex(), false);
    m_commentRows.remove(row);
}

void PipelineView::resizeEvent(QResizeEvent* event) { QTreeView::resizeEvent(event); }

// Hands over a document index, which is invalid when nothing is selected.
void PipelineView::onAddComment()
{
    if (m_uiActions)
        m_uiActions->addComment(getLastSelection());
}

void PipelineView::onCopyComment()
{
    if (m_uiActions)
        m_uiActions->copyComment(getLastSelection());
}
