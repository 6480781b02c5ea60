#pragma once

// The item delegate of a properties view: paints the value column's buttons
// and check boxes and the Map column's mapping buttons, opens the editor that
// fits a value's kind, sends each change of an open editor to the model as a
// live preview and commits or reverts the value when the editor closes.
// Every write of a value is preceded by the record the editor opened on,
// through PipeModel::PipeRole, so a commit is one undo step back to it.

#include <QAbstractItemDelegate>
#include <QModelIndex>
#include <QPoint>
#include <QPointer>
#include <QStyledItemDelegate>

#include <vector>

#include <cstdint>

class ILiveDeviceInfo;
class IPipeNameProvider;
class PipeModel;
class PipelineModel;
class QAbstractItemView;

class ParamDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    // The view becomes the delegate's parent; null for a delegate without view.
    explicit ParamDelegate(QAbstractItemView* view);

    using QStyledItemDelegate::setModelData;
    // The pipe the properties model was pointed at.
    void setModelData(uint8_t pipeId, PipelineModel* document, ILiveDeviceInfo* info,
                      const IPipeNameProvider* names);
    void setUpdatingIndex(const QModelIndex& index) { m_updatingIndex = index; }
    const QModelIndex& getUpdatingIndex() const { return m_updatingIndex; }

    uint8_t getPipeId() const { return m_pipeId; }
    PipelineModel* getDocument() const { return m_document; }
    ILiveDeviceInfo* getLiveDeviceInfo() const { return m_liveInfo; }
    const IPipeNameProvider* getPipeNameProvider() const { return m_nameProvider; }

    // The two Map-column buttons of a cell: [0] learn/unmap, [1] add/edit.
    void getButtonRects(const QRect& cell, QRect rects[2]) const;
    // The Map-cell button at `pos` (viewport coordinates): 0 the first, 1 the
    // second, -1 neither.
    virtual int getMapButtonUnderPos(const QRect& cell, const QWidget* widget,
                                     const QPoint& pos) const;
    // The "Select..." button of a picker cell, left-aligned and clipped to it.
    static QRect pickerButtonRect(const QStyleOptionViewItem& option);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override;
    void destroyEditor(QWidget* editor, const QModelIndex& index) const override;
    // Whether an editor this delegate made is still open in the view.
    bool hasOpenEditor() const;
    // Writes the editor's current value as a preview.
    void previewEditorData(QWidget* editor) const;
    // Buttons, check boxes and Map-column clicks; a press opens other cells.
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    // Editors, the view and its viewport.
    bool eventFilter(QObject* watched, QEvent* event) override;

public slots:
    void onEditorClosed(QWidget* editor, QAbstractItemDelegate::EndEditHint hint);

private:
    QAbstractItemView* view() const;
    // The mouse cursor in the view's viewport.
    QPoint cursorInViewport() const;
    void paintMappingColumn(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const;
    void paintValueButton(QPainter* painter, const QStyleOptionViewItem& option,
                          const QModelIndex& index, const QString& text, QRect rect) const;
    void handleMouseMoveOnMappingColumn(const QModelIndex& index, QAbstractItemModel* model,
                                        const QRect& cell, const QPoint& pos);
    void releaseOnMappingColumn(PipeModel& model, const QModelIndex& index, const QRect& cell,
                                const QPoint& pos);
    bool pickerCellEvent(QEvent* event, PipeModel* model, const QStyleOptionViewItem& option,
                         const QModelIndex& index);
    void connectCCPicker(QWidget* editor, const QModelIndex& index) const;
    void connectRangeFeedback(QWidget* editor) const;
    void scheduleInitialPopup(QWidget* combo) const;
    void fillPortEditor(QWidget* combo) const;

    uint8_t m_pipeId = 0;
    PipelineModel* m_document = nullptr;
    ILiveDeviceInfo* m_liveInfo = nullptr;
    const IPipeNameProvider* m_nameProvider = nullptr;
    QModelIndex m_updatingIndex;
    double m_buttonWidth = 0;
    double m_buttonStep = 1.0;
    QPoint m_lastMousePos;
    // The editors made and not yet given back by the view.
    mutable std::vector<QPointer<QWidget>> m_openEditors;
};

// A delegate without view, so every parameter is a row. It measures text, so
// it needs a GUI application; the JSON functions use PipeModel's constructor
// without delegate instead.
class JsonParamDelegate : public ParamDelegate
{
    Q_OBJECT
public:
    JsonParamDelegate() : ParamDelegate(nullptr) {}
    ~JsonParamDelegate() override;
};
