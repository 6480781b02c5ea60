#pragma once
// Asked by pipeline duplication when the row does not fit into the free
// pipes; the editor's insert flows implement it.

#include <cstdint>

class IDuplicateCornerCaseHandler
{
public:
    // True lets the duplication go on, false cancels it.
    virtual bool askForDuplicateResolution(uint16_t freePipes, uint16_t rowPipes) const = 0;

protected:
    ~IDuplicateCornerCaseHandler() = default;
};
