#pragma once

#include <QtGlobal>

// The process-wide message handler of the editor: drops the two collation
// warnings Qt prints on the posix locale, passes everything else on.
void installEditorMessageHandler();

// The macOS menu and window-tabbing tweaks; nothing to do elsewhere.
namespace MacHacks {
void fixShowTabBar();
}

// Registers the shell's Qt resources (icons under ":/tolvane_editor/").
void initEditorResources();

// The whole editor process; main() only calls it.
int runEditor(int argc, char** argv);
