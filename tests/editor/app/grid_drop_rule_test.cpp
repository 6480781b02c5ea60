// The modifier that turns a dropped preset file from an open into an insert.

#include "app/tolvane_editor.h"

#include <gtest/gtest.h>

// Runs shouldInsertDroppedPreset() over a table of modifiers: Meta selects the insert, while
// Control, Alt or Shift alone leaves the drop an open. The Control with Alt row is compiled only
// on Linux.
TEST(GridDropRuleTest, MetaInsertsAndOnLinuxCtrlAltToo)
{
    const struct
    {
        const char* name;
        Qt::KeyboardModifiers modifiers;
        bool inserts;
    } cases[] = {
        {"none", Qt::NoModifier, false},
        {"Meta", Qt::MetaModifier, true},
        {"Control", Qt::ControlModifier, false},
        {"Alt", Qt::AltModifier, false},
        {"Shift", Qt::ShiftModifier, false},
#ifdef Q_OS_LINUX
        {"Ctrl+Alt", Qt::ControlModifier | Qt::AltModifier, true},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DocumentInsertFlows::shouldInsertDroppedPreset(c.modifiers), c.inserts);
    }
}
