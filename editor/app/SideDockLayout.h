#pragma once
class QDockWidget;
class QMainWindow;

// The first-run arrangement of the side panes the main window and the
// insert preview share: the description beside the properties, the context
// help below the description, and the left and right dock areas taking the
// window's full height.
void arrangeSideDocks(QMainWindow& window, QDockWidget* properties, QDockWidget* description,
                      QDockWidget* contextHelp);
