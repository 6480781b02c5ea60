#pragma once

#include <QJsonObject>

class PipelineModel;

// Guarded local API edits of a document's comment rows: insert, update and
// remove. Nothing binds them to a route yet.
// Each checks its members, then `expectedRevision`, then the document, and
// changes it last, as at most one undo step; a refusal changes nothing.
// `status` is 200 on entry to the answer and the refusal's code otherwise.
class LocalApiCommentEdits
{
public:
    static QJsonObject applyLocalApiInsertCommentToModel(PipelineModel& model,
                                                         const QJsonObject& request, int& status);
    static QJsonObject applyLocalApiUpdateCommentToModel(PipelineModel& model,
                                                         const QJsonObject& request, int& status);
    static QJsonObject applyLocalApiRemoveCommentToModel(PipelineModel& model,
                                                         const QJsonObject& request, int& status);
};
