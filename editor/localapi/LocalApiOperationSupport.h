#pragma once

// What the guarded document operations of the local API share besides the
// revision guard: the error object with its context members, the opening
// members of a change at an address, the preview copy, putting the document
// back when a change that had passed its trial still failed, and the answer
// of a changed pipe.

#include "localapi/LocalApiDocumentReads.h"
#include "device/DummySync.h"
#include "document/PipelineModel.h"
#include "localapi/LocalApiReaders.h"
#include "mcp_shared/tolvane_pipeline_address.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUndoStack>

#include <initializer_list>
#include <utility>

namespace localapiops {

using Context = std::initializer_list<std::pair<const char*, QJsonValue>>;

inline QJsonValue revisionValue(const PipelineModel& model)
{
    return QJsonValue(localApiRevisionOf(model));
}

// The error object with `context` added, and the status set.
inline QJsonObject fail(int& status, int code, const QString& message, Context context = {})
{
    status = code;
    QJsonObject answer = makeApiErrorObject(message);
    for (const auto& member : context)
        answer.insert(QLatin1String(member.first), member.second);
    return answer;
}

// fail() with the members of `where`, then those of `more`.
inline QJsonObject fail(int& status, int code, const QString& message, Context where, Context more)
{
    QJsonObject answer = fail(status, code, message, where);
    for (const auto& member : more)
        answer.insert(QLatin1String(member.first), member.second);
    return answer;
}

// `key` as a non-negative integer, a JSON number or a decimal string.
inline bool readCount(const QJsonObject& request, const char* key, int& value)
{
    return readNonNegativeJsonInt(request.value(QLatin1String(key)), value);
}

// The 409 answer of a stale revision; `context` adds the location members.
inline QJsonObject revisionMismatch(int& status, const PipelineModel& model, int expected,
                                    Context context = {})
{
    status = 409;
    QJsonObject answer = makeLocalApiRevisionMismatch(expected, model);
    for (const auto& member : context)
        answer.insert(QLatin1String(member.first), member.second);
    return answer;
}

inline QJsonObject badRevision(int& status)
{
    status = 400;
    return makeLocalApiBadExpectedRevision();
}

// The members a change at an address starts with.
struct RevisionAndAddress
{
    int expected = 0;
    QJsonValue address;
};

// Reads `expectedRevision` and `address`, in that order. On false `answer`
// is the refusal.
inline bool readRevisionAndAddress(const QJsonObject& request, RevisionAndAddress& asked,
                                   int& status, QJsonObject& answer)
{
    if (!readLocalApiExpectedRevision(request, asked.expected)) {
        answer = badRevision(status);
        return false;
    }
    asked.address = request.value(QStringLiteral("address"));
    if (!asked.address.isArray()) {
        answer = fail(status, 400, QStringLiteral("address must be an array."));
        return false;
    }
    return true;
}

// A refusal once the revision passed: it names the address and the revision
// as they were asked for.
inline QJsonObject refuseAsked(int& status, const RevisionAndAddress& asked, const QString& message)
{
    return fail(status, 400, message, {{"address", asked.address}, {"revision", asked.expected}});
}

// Undoes what a change left on the stack since `indexBefore` when a later
// step of its request failed, so that a failure never leaves an edit behind.
inline void undoBackTo(PipelineModel& model, int indexBefore)
{
    QUndoStack* stack = model.getUndoStack();
    while (stack && stack->index() > indexBefore && stack->canUndo())
        stack->undo();
}

// A trial copy of the document: its pipes, mappings and comments on an undo
// stack of its own. The rows must be the document's rows, so the comments
// come along; and a trial must reach no hub, so it runs against a session
// that sends nothing: a new pipeline renumbers the comments and would hand
// them to its session.
struct PreviewDocument
{
    explicit PreviewDocument(const PipelineModel& model)
        : document(nullptr, &stack, model.getPipes(), model.getMappings(), nullptr, nullptr, quiet,
                   nullptr)
    {
        document.setAllowedActions(model.allowedActions());
        document.setParameterCatalog(model.parameterCatalog());
        document.setAnnotationSizeLimit(model.getAnnotationSizeLimit());
        document.getTableModel().setAnnotations(model.getAnnotations());
    }
    DummySync quiet;
    QUndoStack stack;
    PipelineModel document;
};

inline int undoIndex(const PipelineModel& model)
{
    return model.getUndoStack() ? model.getUndoStack()->index() : 0;
}

// The answer of a change to the pipe at (row, column) that went through: the
// pipe as it now stands, with `more` added. When the pipe cannot be exported
// the change is undone back to `indexBefore`, so that a failure leaves none.
inline QJsonObject changedPipeAnswer(PipelineModel& model, ILiveDeviceInfo* info,
                                     const IPipeNameProvider& names, int row, int column,
                                     int indexBefore, int& status, Context more = {})
{
    QJsonObject pipe;
    QString error;
    if (!exportPipeObjectFromModel(&model, info, names, row, column, pipe, error)) {
        undoBackTo(model, indexBefore);
        return fail(status, 503, error);
    }
    QJsonObject answer{
        {QStringLiteral("ok"), true},
        {QStringLiteral("address"), buildTolvaneSingleSegmentAddressValue(row, column)},
        {QStringLiteral("revision"), revisionValue(model)},
        {QStringLiteral("pipe"), pipe}};
    for (const auto& member : more)
        answer.insert(QLatin1String(member.first), member.second);
    return answer;
}

} // namespace localapiops
