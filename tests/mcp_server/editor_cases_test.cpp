// The cases written for both editors, against the fake one.

#include "fake_editor_side.h"

#include "editor_cases.h"

#include "tests/support/qtcore/qt_print.h"

INSTANTIATE_TYPED_TEST_SUITE_P(FakeEditor, HubTexts, FakeEditorSide);
INSTANTIATE_TYPED_TEST_SUITE_P(FakeEditor, PreflightPrompt, FakeEditorSide);
INSTANTIATE_TYPED_TEST_SUITE_P(FakeEditor, PromptWait, FakeEditorSide);
INSTANTIATE_TYPED_TEST_SUITE_P(FakeEditor, Subscriptions, FakeEditorSide);
