#pragma once

#include <QJsonObject>

class ISync;
class IPipeNameProvider;
class PipelineModel;

// The local API's port-name change of a document: `destination` "preset"
// changes the document's names as one undo step, "default" the hub's
// default names through `sync`. `status` is 200 on entry; a refusal sets it
// and changes nothing.
class LocalApiPortNameOperations
{
public:
    static QJsonObject applyLocalApiSetPortNamesToModel(PipelineModel& document, ISync& sync,
                                                        IPipeNameProvider& names,
                                                        const QJsonObject& body, int& status);
};
