#pragma once

#include "pipes/ILiveDeviceInfo.h"
#include "pipes/PipeNameProvider.h"

class PipelineModel;
class TolvaneSync;

// What the pipe models and the document's readers ask of the live state:
// the connected hub's microtunings and pipe parameters, and port names from
// the open document and the hub. Follows the window's current document
// through a reference to the window's pointer to it.
class LiveSessionInfo : public ILiveDeviceInfo, public BasePipeNameProvider
{
public:
    LiveSessionInfo(TolvaneSync& sync, PipelineModel* const& document);

    uint8_t getMaxMicrotunings() const override;
    // Without a hub with firmware, every slot reads as one unnamed tuning.
    const Microtuning* getMicrotuning(uint8_t slot) const override;
    uint32_t fetchPipeParam(uint8_t pipeId, ParamIndex paramIndex) override;

    QString getPortName(Source* used, PortDir dir, uint8_t port, Source desired) const override;

private:
    TolvaneSync& m_sync;
    PipelineModel* const& m_document;
    Microtuning m_offlineMicrotuning;
};
