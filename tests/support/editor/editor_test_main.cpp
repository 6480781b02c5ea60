// GoogleTest main of the editor's tests: the editor's application object
// offscreen, with settings in a folder of the run's own.

#include "tests/support/editor/offscreen_editor_app.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    OffscreenEditorApp app(argc, argv, QStringLiteral("tolvane-editor-tests"));
    return RUN_ALL_TESTS();
}
