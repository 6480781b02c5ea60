#pragma once

#include "localapi/ProbeSlotLeases.h"

#include <QJsonObject>
#include <QString>

#include <array>
#include <functional>

class PipelineModel;

// The local API's probe operations: slot 0 follows the selection and feeds
// the monitor, helper slots 1 to 3 are set by clients under a lease that
// every set renews (ProbeSlotLeases). Reads give `error` on failure; a set
// gives the refusal with its `status`.
class LocalApiProbeOperations
{
public:
    using ProbeStores = ProbeSlotLeases::Stores;
    using ProbeLeases = ProbeSlotLeases::Leases;
    using ProbeFilterSetter =
        std::function<bool(TolvaneSync&, uint8_t, const pipe_probe_filter_t&)>;
    using ProbePipeSetter = ProbeSlotLeases::PipeSetter;

    // The routes: expired leases end first; a set while `deviceBusy` (a
    // firmware operation) answers 409 and changes nothing.
    static QJsonObject buildLocalApiProbeSlots(ProbeSlotLeases& leases,
                                               const PipelineModel* document, QString& error);
    static QJsonObject buildLocalApiProbeEvents(ProbeSlotLeases& leases,
                                                const PipelineModel* document, int slot,
                                                quint64 sinceSeq, quint64 maxGroups,
                                                QString& error);
    static QJsonObject applyLocalApiProbeSlots(ProbeSlotLeases& leases, PipelineModel* document,
                                               bool deviceBusy, const QJsonObject& body,
                                               int& status);

    static QJsonObject buildLocalApiProbeSlotsPayload(const TolvaneSync& sync,
                                                      const PipelineModel* document,
                                                      QString& error);
    static QJsonObject buildLocalApiProbeEventsPayload(const TolvaneSync& sync,
                                                       const ProbeStores& stores,
                                                       const PipelineModel* document, int slot,
                                                       quint64 sinceSeq, quint64 maxGroups,
                                                       QString& error);
    // Sets a helper slot's filter and target through the setters (the hub's
    // by default); `leases` null keeps no lease, `now` 0 or less asks the
    // monotonic clock.
    static QJsonObject applyLocalApiProbeSlotsToModelWithLeases(
        PipelineModel* document, TolvaneSync& sync, ProbeStores* stores, ProbeLeases* leases,
        const QJsonObject& body, qint64 now, int& status, const ProbeFilterSetter& setFilter,
        const ProbePipeSetter& setPipe);
    static QJsonObject applyLocalApiProbeSlotsToModel(PipelineModel* document, TolvaneSync& sync,
                                                      ProbeStores* stores, const QJsonObject& body,
                                                      int& status,
                                                      const ProbeFilterSetter& setFilter,
                                                      const ProbePipeSetter& setPipe);
    static bool applyProbeFilterViaSync(TolvaneSync& sync, uint8_t slot,
                                        const pipe_probe_filter_t& filter);
    static bool applyProbedPipeIdViaSync(TolvaneSync& sync, uint8_t slot, pipe_id_t pipeId);
};

// One probed event as the local API shows it.
QJsonObject probeEventToJson(const ProbeDecoder::event_t& event);
