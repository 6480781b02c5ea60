// The cases written for both editors, against the offscreen main window with
// fake hubs on its ports.

#include "real_editor_side.h"

#include "tests/mcp_server/editor_cases.h"

INSTANTIATE_TYPED_TEST_SUITE_P(RealEditor, HubTexts, RealEditorSide);
INSTANTIATE_TYPED_TEST_SUITE_P(RealEditor, PreflightPrompt, RealEditorSide);
INSTANTIATE_TYPED_TEST_SUITE_P(RealEditor, PromptWait, RealEditorSide);
INSTANTIATE_TYPED_TEST_SUITE_P(RealEditor, Subscriptions, RealEditorSide);
