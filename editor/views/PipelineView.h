#pragma once

#include "device/session/Synchronization.h"
#include "pipe_library/midi_pipes.h"

#include <QHash>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QTreeView>

#include <functional>

class ILiveDeviceInfo;
class IModelDataProvider;
class IPipeNameProvider;
class IPipelineMenuHandler;
class IPipelineUIActions;
class AnnotationDelegate;
class PipelineItemDelegate;
class PipelineModel;
class QAction;
class QDrag;
class QMimeData;
class TempAnnotationProxyModel;

// The pipeline grid: one row per pipeline (input pipe in column 0) and one
// spanned row per comment, shown through a proxy of the document. It owns
// the grid's selection and reports the pipe the user works on; after
// structural changes the report waits for the event loop, so several
// changes in one turn give one report.
class PipelineView : public QTreeView
{
    Q_OBJECT
public:
    // Bits of what a drag carries, for the drop preview.
    enum DraggedPipeKindMask : int {
        DRAG_STARTS_PIPELINE = 1,
        DRAG_INSIDE_PIPELINE = 2,
        DRAG_OUTPUT = 4
    };

    explicit PipelineView(QWidget* parent = nullptr);
    ~PipelineView() override;

    void updateDpi();
    void setPipelineModel(PipelineModel* document);
    PipelineModel* pipelineModel() const { return m_document; }
    void setModel(QAbstractItemModel* model) override;
    TempAnnotationProxyModel* proxy() const { return m_proxy; }

    void setPipelineMenuHandler(IPipelineMenuHandler* handler);
    void setPipelineUIActions(IPipelineUIActions* actions) { m_uiActions = actions; }
    IPipelineUIActions* pipelineUIActions() const { return m_uiActions; }
    void setLiveDeviceInfo(ILiveDeviceInfo* info) { m_liveInfo = info; }
    void setModelDataProvider(IModelDataProvider* provider) { m_dataProvider = provider; }
    void setPipeNameProvider(IPipeNameProvider* provider) { m_nameProvider = provider; }
    void setMenuActions(QAction& remove, QAction& addComment, QAction& copyComment);

    // Document coordinates.
    QModelIndex getLastSelection() const;
    bool isSelected(const QModelIndex& documentIndex) const;
    void selectSingle(const QModelIndex& documentIndex);

    void scheduleSelectedPipeChangedFromLastSelection();
    void beginModelStructureChange();

    // A drag ended without a drop target; overView tells whether the cursor
    // was over this view.
    virtual void dropped(QDrag* drag, Qt::KeyboardModifiers modifiers, bool overView);

    // Whether a dropped preset file is inserted rather than opened: the
    // main window's rule, so that the preview promises what the drop does.
    void setInsertModifierRule(std::function<bool(Qt::KeyboardModifiers)> rule)
    {
        m_insertRule = std::move(rule);
    }

    // The drop preview.
    void setDropIndicatorInfo(const QModelIndex& source, const QModelIndex& target,
                              DraggedPipeKindMask mask, Qt::DropAction action);
    void clearDropIndicatorInfo();
    const QModelIndex dropTarget() const { return m_dropTarget; }
    int dropMask() const { return m_dropMask; }
    // How far a cell moves out of the way of the drop preview.
    void getDisplayShift(int& dx, int& dy, const QModelIndex& index) const;

    // Cells whose pipes share a port with the pipe at `index`.
    QList<QModelIndex> findMatchingPortPipesToHighlight(const QModelIndex& index) const;
    void updateHighlightedPipes();
    const QList<QModelIndex>& highlightedPipes() const;
    PipelineItemDelegate* cellDelegate() const { return m_cellDelegate; }
    AnnotationDelegate* commentDelegate() const { return m_commentDelegate; }

    void showCommentLengthExceededTooltip(const QPoint& globalPos);
    void hideCommentLengthExceededTooltip();
    void fireDataChangedForIndexList(const QList<QModelIndex>& indexes);

signals:
    void selectedPipeChanged(const QModelIndex& index, const midilib::pipe_t& pipe,
                             pipe_id_t pipeId);
    void newPipeDropped(const QModelIndex& index, midilib::pipe_t pipe);
    void commentEditingStarted();
    void commentEdited(size_t bytesUsed, size_t bytesTotal);
    void commentEditingEnded();

public slots:
    void onPipeChanged(const QModelIndex& documentIndex);
    void onPipeChanged(pipe_id_t id, midilib::pipe_t pipe);
    void onPipeSelectionChanged(const QModelIndex& documentIndex);
    void onPipeRemoved(const QModelIndex& documentIndex);
    void onAddCommentRequested(const QModelIndex& index, PipelineModel& document);
    void reset() override;
    void emitSelectedPipeChangedFromLastSelection();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void selectionChanged(const QItemSelection& selected,
                          const QItemSelection& deselected) override;
    QItemSelectionModel::SelectionFlags
    selectionCommand(const QModelIndex& index, const QEvent* event = nullptr) const override;
    QModelIndexList selectedIndexes() const override;

public slots:
    void onDelete();

private slots:
    void onAddComment();
    void onCopyComment();
    void onStructureChanged();
    void onTemporaryAnnotationCommitted(int beforeRow, const QString& text,
                                        PipelineModel* document);
    void onRowsAboutToBeRemovedOrMoved(int first, int last);

private:
    void report(const QModelIndex& viewIndex);
    // Add Comment and Copy Comment by the row type of the current cell.
    void updateCommentActions();
    QModelIndex toDocument(const QModelIndex& viewIndex) const;
    QModelIndex toView(const QModelIndex& documentIndex) const;
    void refreshCommentRows(int first);
    void clearCommentRow(int row);
    // The local preset file a drag carries, empty when it carries none.
    static QString presetFileOf(const QMimeData* data);
    QModelIndex presetDropRow(const QPoint& point) const;
    bool insertsDroppedPreset(Qt::KeyboardModifiers modifiers) const;
    void showPipeTooltip(const QModelIndex& cell);

    TempAnnotationProxyModel* m_proxy = nullptr;
    PipelineItemDelegate* m_cellDelegate = nullptr;
    AnnotationDelegate* m_commentDelegate = nullptr;
    PipelineModel* m_document = nullptr;
    IPipelineMenuHandler* m_menuHandler = nullptr;
    IPipelineUIActions* m_uiActions = nullptr;
    ILiveDeviceInfo* m_liveInfo = nullptr;
    IModelDataProvider* m_dataProvider = nullptr;
    IPipeNameProvider* m_nameProvider = nullptr;
    QPointer<QAction> m_removeAction;
    QPointer<QAction> m_addCommentAction;
    QPointer<QAction> m_copyCommentAction;
    QPersistentModelIndex m_currentCell;
    QPersistentModelIndex m_lastSelection;
    bool m_structureChanging = false;
    bool m_reportPending = false;
    QHash<int, int> m_commentRows;
    std::function<bool(Qt::KeyboardModifiers)> m_insertRule;
    QPointer<QObject> m_menuHandlerObject;

    Qt::DropAction m_dropAction = Qt::IgnoreAction;
    int m_dropMask = 0;
    QPersistentModelIndex m_dropSource;
    QPersistentModelIndex m_dropTarget;
    QPersistentModelIndex m_tooltipCell;
    QString m_tooltipText;
};
