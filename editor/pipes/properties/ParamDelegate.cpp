#include "pipes/properties/ParamDelegate.h"

#include <QAbstractItemView>

namespace {
const int kValueColumn = 1;
}

ParamDelegate::ParamDelegate(QAbstractItemView* view) : QStyledItemDelegate(view) {}

void ParamDelegate::setModelData(uint8_t pipeId, PipelineModel* document, ILiveDeviceInfo* info,
                                 const IPipeNameProvider* names)
{
    m_pipeId = pipeId;
    m_document = document;
    m_liveInfo = info;
    m_nameProvider = names;
}

int ParamDelegate::getMapButtonUnderPos(const QRect&, const QWidget*, const QPoint&) const
{
    return -1;
}

QWidget* ParamDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const
{
    if (index.column() == kValueColumn)
        return nullptr;
    return QStyledItemDelegate::createEditor(parent, option, index);
}

JsonParamDelegate::~JsonParamDelegate() = default;
