#pragma once

#include <QJsonObject>

class ILiveDeviceInfo;
class IPipeNameProvider;
class PipelineModel;

// Guarded local API edits of one pipe: its parameters by JSON Patch and its
// mappings (add, update, remove). Nothing binds them to a route yet.
// Each checks its members, then `expectedRevision`, then the document, and
// changes it last, as at most one undo step; a refusal changes nothing.
// `status` is 200 on entry to the answer and the refusal's code otherwise.
class LocalApiPipeEdits
{
public:
    static QJsonObject applyLocalApiPipeParameterPatchToModel(PipelineModel& model,
                                                              const QJsonObject& request,
                                                              int& status, ILiveDeviceInfo* info,
                                                              const IPipeNameProvider& names);
    static QJsonObject applyLocalApiAddPipeMappingToModel(PipelineModel& model,
                                                          const QJsonObject& request, int& status,
                                                          ILiveDeviceInfo* info,
                                                          const IPipeNameProvider& names);
    static QJsonObject applyLocalApiUpdatePipeMappingToModel(PipelineModel& model,
                                                             const QJsonObject& request,
                                                             int& status, ILiveDeviceInfo* info,
                                                             const IPipeNameProvider& names);
    static QJsonObject applyLocalApiRemovePipeMappingToModel(PipelineModel& model,
                                                             const QJsonObject& request,
                                                             int& status);
};
