#pragma once

// The part of the device session interface that the port-name provider
// reads. The live session and the offline session implement it; the full
// session interface extends this one.

#include "PortDir.h"

#include <QString>

class ISync
{
public:
    // True while the session is syncing or in sync.
    virtual bool isConnected() const = 0;
    // The hub's default name of a port; empty when the hub gives none, the
    // port is above 15 or no hub is connected.
    virtual QString getDefaultPortName(PortDir dir, uint8_t port) const = 0;

protected:
    ~ISync() = default;
};
