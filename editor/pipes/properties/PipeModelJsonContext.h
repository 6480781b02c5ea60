#pragma once

// The view-less context that the pipe JSON functions build for one call: a
// properties model without delegate, bound to the document and the live
// facts so that the type models see what they see in the properties panel.

#include "pipes/properties/PipeModel.h"

class PipeJsonContext
{
public:
    PipeJsonContext(const IPipeNameProvider& names, PipelineModel* document, ILiveDeviceInfo* info);

    PipeModel& model() { return m_model; }
    // The record's type model with this context as its owner.
    QSharedPointer<BasePipe> createModelPipe(const pipe_t& pipe,
                                             const PipeParamMappings& mappings = {});

private:
    PipeModel m_model;
};

// The document's mappings of the pipe grouped by target parameter, in the
// document's order; empty without a document or for pipe id 0.
PipeParamMappings pipeMappingsOf(const PipelineModel* document, pipe_id_t pipeId);

// One mapping as the pipe export writes it: the entry and the machine key of
// its parameter.
struct ExportedPipeMapping
{
    midilib::MidiMappings::param_info_t info;
    QString key;
};

// `PipeModel::exportPipeJson` for a writer of many pipes: one context serves
// every pipe of the call, `listing` is the pipe's `getPipeParams` (empty
// without a document), and the mappings come out as entries with their keys.
bool exportPipeJsonParts(PipeJsonContext& context, pipe_id_t pipeId, const pipe_t& pipe,
                         const std::vector<midilib::MidiMappings::param_info_t>& listing,
                         QJsonObject& parameters, std::vector<ExportedPipeMapping>* mappings,
                         QHash<QString, ParamIndex>* keys, QString* error, QString* adjustment);

// The "mappings" array of exported mappings, in their order.
QJsonArray exportedMappingsJson(const std::vector<ExportedPipeMapping>& mappings);
// The same array's compact text appended to `out`, byte for byte what
// QJsonDocument writes for it.
void appendExportedMappingsJson(QByteArray& out, const std::vector<ExportedPipeMapping>& mappings);

// Every pipe's `getPipeParams`, in its order, from one walk of the table;
// indexed by pipe id, and empty for id 0 as `pipeMappingsOf` gives it.
std::vector<std::vector<midilib::MidiMappings::param_info_t>>
mappingsByPipe(const midilib::MidiMappings& table);
