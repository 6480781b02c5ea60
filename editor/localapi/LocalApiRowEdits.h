#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

class ILiveDeviceInfo;
class IPipeNameProvider;
class ISync;
class PipelineModel;

// Guarded local API edits of a document's rows: the description, adding a
// pipe, duplicating a pipeline, moving a row and removing a pipe; and the
// plain listing of the rows. Nothing binds the edits to a route yet.
// Each checks its members, then `expectedRevision`, then the document, and
// changes it last, as at most one undo step; a refusal changes nothing.
// `status` is 200 on entry to the answer and the refusal's code otherwise.
class LocalApiRowEdits
{
public:
    static QJsonObject applyLocalApiSetDescriptionToModel(PipelineModel& model,
                                                          const QJsonObject& request, int& status);
    static QJsonObject applyLocalApiAddPipeToModel(PipelineModel& model, const QJsonObject& request,
                                                   int& status, ISync& sync, ILiveDeviceInfo* info,
                                                   const IPipeNameProvider& names);
    static QJsonObject applyLocalApiDuplicatePipelineToModel(PipelineModel& model,
                                                             const QJsonObject& request,
                                                             int& status, ISync& sync);
    static QJsonObject applyLocalApiMoveRowToModel(PipelineModel& model, const QJsonObject& request,
                                                   int& status);
    static QJsonObject applyLocalApiRemovePipeToModel(PipelineModel& model,
                                                      const QJsonObject& request, int& status);
    // Every grid row in plain form; false with the message of the first pipe
    // that does not export, the rows before it kept.
    static bool buildLocalApiPlainDocumentRowsForModel(PipelineModel& model, ILiveDeviceInfo* info,
                                                       const IPipeNameProvider& names,
                                                       QJsonArray& rows, QString& error);
};
