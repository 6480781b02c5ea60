#pragma once

#include "document/commands/MapCommand.h"

// Removes an existing mapping; undo adds it again and remembers its new entry.
class UnmapCommand : public MapCommand
{
public:
    using MapCommand::MapCommand;

    void undo() override { addMapping(); }
    void redo() override { removeMapping(); }
};
