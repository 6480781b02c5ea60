#pragma once

// What the pipe texts read of the preset document; the document implements it.

#include "device/PortDir.h"

#include <QString>

class IPipelineModel
{
public:
    // `defaults` true: the document's copy of the hub's default port names,
    // false: the preset's own names. Empty when unset, for a direction above 1
    // or a port above 15.
    virtual QString getPortName(bool defaults, PortDir dir, uint8_t port) const = 0;

protected:
    ~IPipelineModel() = default;
};
