#include "device/session/HubConnection.h"

void HubConnection::setCommApi(ICommAPI& api)
{
    m_finder.reset(); // gives the old interface its listener back first
    m_commApi = &api;
    m_finder = std::make_unique<TolvaneFinder>(api);
}
