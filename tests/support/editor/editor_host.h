#pragma once
class EditorApp;
class tolvane_editor;

// Start-up shared by the programs that run the real main window offscreen
// for tests written in other languages.

// AI tools on, the editor's resources loaded, the UI test mode set and no
// MCP configuration utility to be found. Call before the window is made.
void prepareEditorHost(EditorApp& app);

// Prints "ready <base URL of the window's local API>" on standard output.
// False, with a line naming `program` on standard error, when the local API
// is not serving.
bool announceEditorHost(const tolvane_editor& window, const char* program);
