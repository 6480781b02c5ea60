#pragma once

#include <QtGlobal>

#include <functional>

class QObject;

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
// after that, it ends kTerminationGraceSeconds later. Never asks the user.
inline constexpr int kTerminationGraceSeconds = 10;
void endOnTerminationSignals(QObject& owner, std::function<void()> end);

// The whole editor process; main() only calls it.
int runEditor(int argc, char** argv);
