/*
 * Answers questions about the live hub by forwarding them to the sync object while firmware is
 * connected, and with fixed fallbacks otherwise.
 */
#include "app/LiveSessionInfo.h"

#include "device/session/Synchronization.h"
#include "document/PipelineModel.h"

LiveSessionInfo::LiveSessionInfo(TolvaneSync& sync, PipelineModel* const& document)
    : m_sync(sync), m_document(document)
{
    m_offlineMicrotuning.description = QStringLiteral("(Not connected, tuning name unknown)");
}

uint8_t LiveSessionInfo::getMaxMicrotunings() const
{
    return m_sync.isFwConnected() ? m_sync.getMaxMicrotunings() : 8;
}

const Microtuning* LiveSessionInfo::getMicrotuning(uint8_t slot) const
{
    return m_sync.isFwConnected() ? m_sync.getMicrotuning(slot) : &m_offlineMicrotuning;
}

uint32_t LiveSessionInfo::fetchPipeParam(uint8_t pipeId, ParamIndex paramIndex)
{
    // Indexes above 68 are not sent to the hub. They read as 0, just as when disconnected.
    return paramIndex <= 68 && m_sync.isFwConnected()
               ? m_sync.fetchPipeParam(pipeId, midilib::ParamIndex(paramIndex))
               : 0;
}

QString LiveSessionInfo::getPortName(Source* used, PortDir dir, uint8_t port, Source desired) const
{
    // Built per call, so it uses whichever document is current.
    return SyncedPipeNameProvider(m_sync, m_document).getPortName(used, dir, port, desired);
}
