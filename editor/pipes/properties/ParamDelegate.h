#pragma once

// The item delegate of a properties view. It knows the pipe that the
// properties model shows and the cell whose update the model is applying.
// Painting, the value editors and the Map-column buttons come with the
// delegate's own work; until then it paints as a plain styled delegate and
// opens no editor on a value cell: a generic line edit would commit its text
// over the pipe without the snapshot record that a commit computes from.

#include <QModelIndex>
#include <QStyledItemDelegate>

#include <cstdint>

class ILiveDeviceInfo;
class IPipeNameProvider;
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

    // The Map-cell button under the mouse cursor: 0 the first, 1 the second,
    // -1 neither (always, until the Map-column buttons are drawn).
    virtual int getMapButtonUnderPos(const QRect& cell, const QWidget* widget,
                                     const QPoint& pos) const;

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;

private:
    uint8_t m_pipeId = 0;
    PipelineModel* m_document = nullptr;
    ILiveDeviceInfo* m_liveInfo = nullptr;
    const IPipeNameProvider* m_nameProvider = nullptr;
    QModelIndex m_updatingIndex;
};

// The delegate of the properties models that show no view (the JSON functions
// and the list of mappable parameters): without parent, so every parameter is
// a row.
class JsonParamDelegate : public ParamDelegate
{
    Q_OBJECT
public:
    JsonParamDelegate() : ParamDelegate(nullptr) {}
    ~JsonParamDelegate() override;
};
