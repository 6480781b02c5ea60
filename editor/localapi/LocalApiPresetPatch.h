#pragma once

#include <QJsonObject>

class ILiveDeviceInfo;
class IPipeNameProvider;
class PipelineModel;

// The local API's preset patch of a document: an RFC 6902 patch of its
// preset JSON, tried on a throw-away document on every request, and the
// whole-preset replacement it ends with. `status` is 200 on entry; a
// refusal sets it and leaves the document as it was.
class LocalApiPresetPatch
{
public:
    static QJsonObject applyLocalApiApplyPresetPatchToModel(PipelineModel& document,
                                                            ILiveDeviceInfo* info,
                                                            IPipeNameProvider& names,
                                                            const QJsonObject& body, int& status);
    static QJsonObject applyLocalApiReplacePresetToModel(PipelineModel& document,
                                                         ILiveDeviceInfo* info,
                                                         IPipeNameProvider& names,
                                                         const QJsonObject& body, int& status);
};
