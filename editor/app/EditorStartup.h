#pragma once

#include <QtGlobal>

#include <chrono>
#include <functional>

class EditorApp;
class QObject;
class QWidget;
class tolvane_editor;

// The process-wide message handler of the editor: drops the two collation
// warnings Qt prints on the posix locale, passes everything else on.
void installEditorMessageHandler();

// The macOS menu and window-tabbing tweaks; nothing to do elsewhere.
namespace MacHacks {
void fixShowTabBar();
}

// Registers the shell's Qt resources (icons under ":/tolvane_editor/").
void initEditorResources();

// SIGINT, SIGTERM and SIGHUP run `end` once from the event loop that is
// running, a modal dialog's nested one too, then leave every event loop with
// code 0; a later signal does nothing more. Should anything keep the process
// after that, it ends `grace` later with a line on standard error and the
// status kTerminationGraceExitStatus (as timeout(1) reports a command that ran
// out of time), so that a cut ending never looks like an orderly one. Never
// asks the user.
inline constexpr int kTerminationGraceSeconds = 10;
inline constexpr int kTerminationGraceExitStatus = 124;
void endOnTerminationSignals(QObject& owner, std::function<void()> end,
                             std::chrono::milliseconds grace =
                                 std::chrono::seconds(kTerminationGraceSeconds));

// Runs `work` once from the event loop after `window`'s first paint has
// finished. A window that is not painted within `fallbackMs` (hidden, or on
// a platform that never exposes it) has it run then. Nothing runs once the
// window is gone.
inline constexpr int kFirstPaintFallbackMs = 2000;
void runAfterFirstPaint(QWidget& window, std::function<void()> work,
                        int fallbackMs = kFirstPaintFallbackMs);

// Shows the main window and queues the automatic update check, which may
// open the what's-new dialog, for after the window's first paint: the
// dialog's construction and the settings it writes do not hold the window
// back.
void showEditorWindow(EditorApp& app, tolvane_editor& window);

// The whole editor process; main() only calls it.
int runEditor(int argc, char** argv);
