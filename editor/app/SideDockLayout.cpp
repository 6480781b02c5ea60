/*
 * Places three existing docks by splitting one after the other, then assigns the window's corners.
 */
#include "app/SideDockLayout.h"

#include <QDockWidget>
#include <QMainWindow>

void arrangeSideDocks(QMainWindow& window, QDockWidget* properties, QDockWidget* description,
                      QDockWidget* contextHelp)
{
    // The description must be placed beside the properties first, because the second split divides
    // the description's own space.
    window.splitDockWidget(properties, description, Qt::Horizontal);
    window.splitDockWidget(description, contextHelp, Qt::Vertical);
    window.setCorner(Qt::TopLeftCorner, Qt::LeftDockWidgetArea);
    window.setCorner(Qt::BottomLeftCorner, Qt::LeftDockWidgetArea);
    window.setCorner(Qt::TopRightCorner, Qt::RightDockWidgetArea);
    window.setCorner(Qt::BottomRightCorner, Qt::RightDockWidgetArea);
}
