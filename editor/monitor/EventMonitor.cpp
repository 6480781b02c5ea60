#include "monitor/EventMonitor.h"

#include "monitor/EventModel.h"

#include <QTableView>
#include <QVBoxLayout>

EventMonitor::EventMonitor(QWidget* parent) : QWidget(parent), m_view(new QTableView(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
}

void EventMonitor::setModel(EventModel* events, QAbstractItemModel*) { m_view->setModel(events); }

void EventMonitor::loadPositionSettings(QSettings&) {}

void EventMonitor::writePositionSettings(QSettings&) {}

void EventMonitor::setTimestampBaseTicks(uint32_t ticks)
{
    m_baseTicks = ticks;
    m_hasBase = true;
}

void EventMonitor::clearTimestampBaseTicks() { m_hasBase = false; }

void EventMonitor::onDpiChanged(qreal) {}

void EventMonitor::refreshData() { m_view->viewport()->update(); }

void EventMonitor::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    emit visibilityChanged(true);
}

void EventMonitor::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    emit visibilityChanged(false);
}

void EventMonitor::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    emit focusGained();
}
