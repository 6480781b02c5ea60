#include "sharing/LoopcellarBrowser.h"

#include "sharing/loopcellar/Records.h"

LoopcellarBrowser::LoopcellarBrowser(QWidget* parent) : QWidget(parent) {}

void LoopcellarBrowser::loadPositionSettings(QSettings& settings)
{
    settings.beginGroup(QStringLiteral("loopcellar"));
    m_orderBy = settings.value(QStringLiteral("order_by")).toString();
    settings.endGroup();
}

void LoopcellarBrowser::writePositionSettings(QSettings& settings)
{
    settings.beginGroup(QStringLiteral("loopcellar"));
    if (!m_orderBy.isEmpty())
        settings.setValue(QStringLiteral("order_by"), m_orderBy);
    settings.endGroup();
}

void LoopcellarBrowser::onDpiChanged(qreal) {}

void LoopcellarBrowser::invalidateLayout() { updateGeometry(); }
