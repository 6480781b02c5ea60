#pragma once

#include <QList>
#include <QString>

class IModelDataProvider;

// The grid's context menu for a cell; the document implements it.
class IPipelineMenuHandler
{
public:
    enum MenuAction : int {
        MENU_NONE = -1,
        MENU_REMOVE = 0,
        MENU_DUPLICATE = 1,
        MENU_DUPLICATE_WITH_MAPPINGS = 2,
        MENU_TOGGLE_BYPASS = 3,
        MENU_INSERT_FILE = 4,
        MENU_CHANGE_PORT = 5,
        MENU_INSERT_CURRENT_PRESET = 6,
        MENU_INSERT_STORED_PRESET_FIRST = 7, // 7 to 14: device slots 0 to 7
        MENU_INSERT_STORED_PRESET_LAST = 14,
        MENU_ADD_COMMENT = 15
    };

    enum EntryKind : int {
        ENTRY_PLAIN = 0,
        ENTRY_UNCHECKED = 1,
        ENTRY_CHECKED = 2,
        ENTRY_SEPARATOR = 3
    };

    struct MenuEntry
    {
        QString text; // mnemonic marked with "&"
        int kind = ENTRY_PLAIN;
        MenuAction action = MENU_NONE; // MENU_NONE for a separator or a submenu
        bool enabled = true;
        QList<MenuEntry> children; // not empty only for a submenu
    };
    // The view's name for an entry.
    using MenuItem = MenuEntry;

    virtual QList<MenuEntry> getMenuActions(int row, int column) const = 0;
    virtual void executeMenuAction(IModelDataProvider& provider, int row, int column,
                                   MenuAction action) = 0;

protected:
    ~IPipelineMenuHandler() = default;
};
