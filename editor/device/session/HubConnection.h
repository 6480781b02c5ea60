#pragma once

#include "device/protocol/tolvane_finder.h"
#include "device/transport/serial_api.h"

#include <memory>

// The hub the editor talks to: the ports every scan goes through (the
// serial ports unless a test plugs fake hubs in), the finder of those scans,
// the hub chosen last and whether a connect to it is under way.
class HubConnection
{
public:
    HubConnection() = default;
    HubConnection(const HubConnection&) = delete;
    HubConnection& operator=(const HubConnection&) = delete;

    // The finder is the interface's listener: swap or reset before the
    // interface goes.
    void setCommApi(ICommAPI& api);
    void resetCommApi() { setCommApi(m_serial); }
    ICommAPI& commApi() { return *m_commApi; }
    TolvaneFinder& finder() { return *m_finder; }

    // The hub last chosen to connect to; empty after a failed connect and a
    // disconnect.
    const TolvaneFinder::Tolvane& target() const { return m_target; }
    void setTarget(const TolvaneFinder::Tolvane& hub) { m_target = hub; }
    void forgetTarget() { m_target = TolvaneFinder::Tolvane(); }

    // Set while the session connects; tests set it to see the answers given
    // while a connect waits.
    bool isConnectInProgress() const { return m_connectInProgress; }
    void setConnectInProgress(bool inProgress) { m_connectInProgress = inProgress; }

private:
    SerialAPI m_serial;
    ICommAPI* m_commApi = &m_serial;
    std::unique_ptr<TolvaneFinder> m_finder = std::make_unique<TolvaneFinder>(m_serial);
    TolvaneFinder::Tolvane m_target;
    bool m_connectInProgress = false;
};
