/*
 * Builds the tree of rows behind the properties table and answers what each column shows. An item
 * owns its children, so deleting it or clearing its list deletes the whole branch below. A
 * parameter row holds references to its parameter, model pipe and record, which must outlive it. A
 * mapping row instead keeps its own copy of the listing, which has to be replaced when the
 * document's mapping changes.
 */
#include "pipes/properties/PropertiesItem.h"

#include "document/PipelineModel.h"
#include "pipes/PipeNameProvider.h"
#include "pipes/ValueKinds.h"
#include "pipes/properties/MappingTexts.h"
#include "pipes/properties/PipeModel.h"

#include <QCoreApplication>

#include <algorithm>

BaseItem::~BaseItem() { qDeleteAll(m_children); }

void BaseItem::insertChild(int position, IPropertiesItem* item)
{
    // A position out of range is moved to the nearest end: with 3 children, -1 becomes 0 and 9
    // becomes 3.
    m_children.insert(std::clamp(position, 0, int(m_children.size())), item);
}

void BaseItem::removeChildren()
{
    qDeleteAll(m_children);
    m_children.clear();
}

update_t BaseItem::getParamUpdate(const pipe_t&, const QVariant&) const { return NO_UPDATE; }

int BaseItem::row() const
{
    const BaseItem* parent = dynamic_cast<const BaseItem*>(m_parent);
    if (!parent)
        return 0;
    return int(parent->m_children.indexOf(const_cast<BaseItem*>(this)));
}

QVariant HeaderItem::data(const PipeModel&, unsigned long column, DataType) const
{
    switch (column) {
    case 0: return PipeModel::tr("Name");
    case 1: return PipeModel::tr("Value");
    case 2: return PipeModel::tr("Map");
    default: return QVariant();
    }
}

QVariant ParamItem::data(const PipeModel&, unsigned long column, DataType type) const
{
    // These types describe the parameter as a whole, so they are answered before the column is
    // looked at.
    switch (type) {
    case DATA_DEPENDENCIES:
        return QVariant::fromValue(
            m_modelPipe.getParamDependenciesByIndex(m_pipe, m_param.getParamIndex()));
    case DATA_FLAGS: return unsigned(m_param.getFlags());
    case DATA_LIVE_ONLY: return m_param.isLiveOnly();
    default: break;
    }
    switch (column) {
    case 2: return m_beingMapped;
    case 1:
        if (type == DATA_TOOLTIP)
            return m_param.getTooltipValue(m_pipe);
        return type == DATA_EDIT ? m_param.getEditValue(m_pipe) : m_param.getDisplayValue(m_pipe);
    case 0:
        return type == DATA_TOOLTIP ? m_param.getNameValue(m_pipe)
                                    : QVariant(m_param.getName(m_pipe));
    default: return QVariant();
    }
}

void MappingItem::unmap()
{
    // The document needs both the number and the entry index to find the mapping; without a
    // document nothing happens.
    if (m_document)
        m_document->unmapParam(m_info.number, m_info.index);
}

QVariant MappingItem::data(const PipeModel& model, unsigned long column, DataType) const
{
    const midilib::ParamMapping& mapping = m_info.mapping;
    if (column == 0) {
        const uint8_t port = mapping.getPort();
        const IPipeNameProvider* names = model.getPipeNameProvider();
        const QString portName =
            names ? port2string(*names, port, port < 8) : port2builtinstring(port);
        // One multi-argument arg(): a port name holding "%2" stays as it is.
        return QStringLiteral("%1 Ch%2 %3")
            .arg(portName, QString::number(mapping.getChannel() + 1),
                 QString::fromLatin1(toString(mapping.getMode())));
    }
    if (column == 1) {
        const midilib::ParamTriggerSource source = mapping.getTriggerSource();
        // Capped at 127, the top of the range given to NoteValue below; a stored 200 is shown as
        // 127.
        const int number = std::min<int>(m_info.number, 127);
        // Both note sources show the number as a note name, the others as a plain number.
        const bool note = source == midilib::PARAM_TRIGGER_NOTE_ON
                          || source == midilib::PARAM_TRIGGER_NOTE_ON_OFF;
        const QString numberText =
            note ? NoteValue(number, 0, 127, NoteValue::Note).toString() : QString::number(number);
        return QStringLiteral("%1 %2 [%3 %4 %5]")
            .arg(QString::fromLatin1(toString(source)), numberText,
                 QString::number(std::min<int>(mapping.getLow(), 127)), QStringLiteral("\u2194"),
                 QString::number(std::min<int>(mapping.getHigh(), 127)));
    }
    return QVariant();
}
