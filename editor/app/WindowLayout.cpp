/*
 * Arranges the side docks and writes the window's placement to the settings, keeping no state of
 * its own.
 */
#include "app/WindowLayout.h"

#include <QDockWidget>
#include <QMainWindow>
#include <QSettings>

void arrangeSideDocks(QMainWindow& window, QDockWidget* properties, QDockWidget* description,
                      QDockWidget* contextHelp)
{
    // The order counts: the description has to stand beside the properties before the help can
    // split its space.
    window.splitDockWidget(properties, description, Qt::Horizontal);
    window.splitDockWidget(description, contextHelp, Qt::Vertical);
    window.setCorner(Qt::TopLeftCorner, Qt::LeftDockWidgetArea);
    window.setCorner(Qt::BottomLeftCorner, Qt::LeftDockWidgetArea);
    window.setCorner(Qt::TopRightCorner, Qt::RightDockWidgetArea);
    window.setCorner(Qt::BottomRightCorner, Qt::RightDockWidgetArea);
}

void writeWindowPlacement(QSettings& settings, const QMainWindow& window)
{
    settings.setValue(QStringLiteral("geometry"), window.saveGeometry());
    settings.setValue(QStringLiteral("savestate"), window.saveState(0));
    settings.setValue(QStringLiteral("maximized"), window.isMaximized());
    // While maximised, the last normal position and size stay stored instead of being overwritten.
    if (!window.isMaximized()) {
        settings.setValue(QStringLiteral("pos"), window.pos());
        settings.setValue(QStringLiteral("size"), window.size());
    }
}
