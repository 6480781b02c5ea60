#pragma once

#include <Qt>

// Whether a preset file dropped on the grid is inserted at the drop row
// rather than opened: the Meta key, in the drop's modifiers or held now.
// Linux desktops commonly keep the Meta (Super) key for themselves, so there
// Ctrl+Alt does the same.
bool shouldInsertDroppedPreset(Qt::KeyboardModifiers modifiers);
