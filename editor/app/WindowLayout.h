#pragma once
// Layout the main window and the insert preview share.

class QDockWidget;
class QMainWindow;
class QSettings;

// The first-run arrangement of the side panes: the description beside the
// properties, the context help below the description, and the left and
// right dock areas taking the window's full height.
void arrangeSideDocks(QMainWindow& window, QDockWidget* properties, QDockWidget* description,
                      QDockWidget* contextHelp);

// Writes the window's geometry, dock state and maximised flag into the
// settings' current group, and its position and size unless maximised.
void writeWindowPlacement(QSettings& settings, const QMainWindow& window);
