// The local API's preset patch on a given document, without the window: the
// JSON Patch of the preset and the whole-preset replacement it ends with.
// Each checks everything before it changes anything, and changes the
// document in one step at most.
#include "localapi/LocalApiPresetPatch.h"

#include "localapi/LocalApiOperationSupport.h"
#include "localapi/LocalApiDocumentReads.h"
#include "localapi/LocalApiJsonPatch.h"
#include "device/DummySync.h"
#include "foundation/UiHelpers.h"
#include "localapi/LocalApiReaders.h"
#include "pipe_library/midi_assert.h"

#include <QBuffer>
#include <QDataStream>
#include <QJsonDocument>
#include <QUndoCommand>
#include <QUndoStack>

#include <memory>

using nlohmann::json;
using namespace localapiops;

namespace {

const QString OPERATION_PATCH = QStringLiteral("apply_preset_patch");

// A failure of the patch or trial stage: 400 with the revision and code.
QJsonObject stageFailure(int& status, int revision, const QString& errorCode,
                         const QString& message, int failedIndex = -1)
{
    QJsonObject answer =
        fail(status, 400, message, {{"revision", revision}, {"errorCode", errorCode}});
    if (failedIndex >= 0)
        answer.insert(QStringLiteral("failedOperationIndex"), failedIndex);
    return answer;
}

QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray compact(const QJsonArray& array)
{
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

// What the reads add to rows and pipes and a preset does not carry:
// patches that only touch these change nothing. `changed` tells whether the
// copy differs from `preset`.
QJsonObject withoutReadAnnotations(const QJsonObject& preset, bool& changed)
{
    QJsonObject copy = preset;
    const QJsonValue rowsValue = copy.value(QStringLiteral("rows"));
    changed = !rowsValue.isArray();
    QJsonArray rows = rowsValue.toArray();
    for (int i = 0; i < rows.size(); ++i) {
        changed = changed || !rows.at(i).isObject();
        QJsonObject row = rows.at(i).toObject();
        changed = changed || row.contains(QStringLiteral("row"))
                  || row.contains(QStringLiteral("columnCount"));
        row.remove(QStringLiteral("row"));
        row.remove(QStringLiteral("columnCount"));
        if (row.value(QStringLiteral("rowType")).toString() == QLatin1String("pipeline")) {
            const QJsonValue pipesValue = row.value(QStringLiteral("pipes"));
            changed = changed || !pipesValue.isArray();
            QJsonArray pipes = pipesValue.toArray();
            for (int p = 0; p < pipes.size(); ++p) {
                if (!pipes.at(p).isObject())
                    continue;
                QJsonObject pipe = pipes.at(p).toObject();
                changed = changed || pipe.contains(QStringLiteral("address"))
                          || pipe.contains(QStringLiteral("broken"));
                pipe.remove(QStringLiteral("address"));
                pipe.remove(QStringLiteral("broken"));
                pipes.replace(p, pipe);
            }
            row.insert(QStringLiteral("pipes"), pipes);
        }
        rows.replace(i, row);
    }
    copy.insert(QStringLiteral("rows"), rows);
    return copy;
}

void appendUnique(QStringList& list, const QStringList& more)
{
    for (const QString& item : more)
        if (!list.contains(item))
            list.append(item);
}

bool writeBinary(const PipelineModel& document, QByteArray& bytes)
{
    bytes.clear();
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly))
        return false;
    QDataStream out(&buffer);
    return document.save(out) && out.status() == QDataStream::Ok;
}

// The throw-away copy of the document that the patched preset is tried on,
// with what it started from.
struct Trial
{
    QByteArray before; // the document's binary form
    QObject parent;
    QUndoStack undoStack;
    DummySync sync;
    std::unique_ptr<PipelineModel> staging; // destroyed before the three above
    QStringList warnings;                   // the import's
};

// The patched preset imported into a throw-away copy of the document;
// empty when it would be accepted, else the message. The copy reads
// products with the document's catalog, as the document's own replacement
// does, so that its result is the replacement's.
QString tryOnThrowAwayDocument(const PipelineModel& document, ILiveDeviceInfo* info,
                               IPipeNameProvider& names, const QJsonObject& patched, Trial& trial)
{
    {
        QBuffer buffer(&trial.before);
        if (!buffer.open(QIODevice::WriteOnly))
            return QStringLiteral("Failed to open preset snapshot buffer.");
        QDataStream out(&buffer);
        if (!document.save(out) || out.status() != QDataStream::Ok)
            return QStringLiteral(
                "Failed to serialize the current preset state for dry-run validation.");
    }

    trial.staging = std::make_unique<PipelineModel>(
        &trial.parent, &trial.undoStack, document.getPipes().getCount(),
        document.getMappings().getCount(), nullptr, nullptr, trial.sync, nullptr);
    PipelineModel& staging = *trial.staging;
    staging.setParameterCatalog(document.parameterCatalog());
    staging.setAnnotationSizeLimit(document.getTableModel().getAnnotationSizeLimit());
    {
        QBuffer buffer(&trial.before);
        if (!buffer.open(QIODevice::ReadOnly))
            return QStringLiteral("Failed to open preset snapshot buffer for dry-run validation.");
        QDataStream in(&buffer);
        if (!staging.load(in))
            return QStringLiteral("Failed to initialize dry-run staging state.");
    }
    QByteArray text = compact(patched);
    QBuffer buffer(&text);
    if (!buffer.open(QIODevice::ReadOnly))
        return QStringLiteral("Failed to open patched preset buffer for dry-run validation.");
    // The import itself: the throw-away document needs no undo step, so it
    // is not staged a second time and compared as a replacement would be.
    QString error;
    if (!staging.loadJson(buffer, names, info, &error, nullptr, &trial.warnings))
        return error.isEmpty() ? QStringLiteral("Patched preset failed validation.") : error;
    return QString();
}

// The document's replacement by the state the trial reached, one binary
// form for another.
class AdoptTrialCommand : public QUndoCommand
{
public:
    AdoptTrialCommand(PipelineModel& document, const QByteArray& before, const QByteArray& after)
        : m_document(document), m_before(before), m_after(after)
    {}
    void redo() override
    {
        const bool restored = m_document.restoreSerializedSnapshot(m_after);
        MIDILIB_ASSERT("LocalApiPresetPatch", restored);
    }
    void undo() override
    {
        const bool restored = m_document.restoreSerializedSnapshot(m_before);
        MIDILIB_ASSERT("LocalApiPresetPatch", restored);
    }

private:
    PipelineModel& m_document;
    QByteArray m_before;
    QByteArray m_after;
};

// The replacement of the document by the patched preset that the trial has
// already imported, so that it is not imported a second time. The trial
// imported the same text from the same state with the same catalog, names
// and budgets as the replacement's own staging copy, so it reached the state
// the replacement would reach; this then pushes it as the replacement does:
// one undo step, and none when the binary forms are equal or the two
// presets export as equivalent JSON.
QJsonObject adoptTrial(PipelineModel& document, ILiveDeviceInfo* info, IPipeNameProvider& names,
                       const QJsonObject& exported, Trial& trial, int expected, int& status)
{
    status = 200;
    if (!localApiRevisionMatches(document, expected))
        return revisionMismatch(status, document, expected);
    QByteArray after;
    if (!writeBinary(*trial.staging, after))
        return fail(status, 400, QStringLiteral("Failed to serialize the replacement preset."),
                    {{"revision", expected}});
    bool differs = after != trial.before;
    if (differs) {
        QBuffer buffer;
        if (buffer.open(QIODevice::WriteOnly)
            && trial.staging->saveJson(buffer, names, info, nullptr, nullptr))
            differs = !PipelineModel::jsonValuesEquivalent(
                exported, QJsonDocument::fromJson(buffer.data()).object());
    }
    if (differs) {
        document.beginUndoMacro(QModelIndex());
        document.getUndoStack()->push(new AdoptTrialCommand(document, trial.before, after));
        document.endUndoMacro(QModelIndex());
    }
    return QJsonObject{
        {QStringLiteral("ok"), true},
        {QStringLiteral("operation"), QStringLiteral("replace")},
        {QStringLiteral("revision"), localApiRevisionOf(document)},
    };
}

} // namespace

QJsonObject LocalApiPresetPatch::applyLocalApiApplyPresetPatchToModel(PipelineModel& document,
                                                                      ILiveDeviceInfo* info,
                                                                      IPipeNameProvider& names,
                                                                      const QJsonObject& body,
                                                                      int& status)
{
    status = 200;
    int expected = 0;
    if (!readLocalApiExpectedRevision(body, expected))
        return badRevision(status);
    const QJsonValue patchValue = body.value(QStringLiteral("patch"));
    if (!patchValue.isArray())
        return fail(status, 400, QStringLiteral("patch must be an array of RFC6902 operations."));
    const QJsonArray patch = patchValue.toArray();
    for (int i = 0; i < patch.size(); ++i)
        if (!patch.at(i).isObject())
            return fail(status, 400, QStringLiteral("Each patch operation must be an object."),
                        {{"failedOperationIndex", i}});
    if (!localApiRevisionMatches(document, expected))
        return revisionMismatch(status, document, expected);

    QByteArray exported;
    QStringList exportWarnings;
    {
        QBuffer buffer(&exported);
        if (!buffer.open(QIODevice::WriteOnly))
            return fail(status, 503, QStringLiteral("Failed to open preset export buffer."));
        QString error;
        if (!document.saveJson(buffer, names, info, &error, &exportWarnings))
            return fail(status, 503,
                        error.isEmpty()
                            ? QStringLiteral("Failed to export the current preset JSON.")
                            : error);
    }
    QJsonParseError parseError;
    const QJsonDocument exportedDocument = QJsonDocument::fromJson(exported, &parseError);
    if (parseError.error != QJsonParseError::NoError || !exportedDocument.isObject())
        return fail(status, 503, QStringLiteral("Failed to parse exported preset JSON."));
    const QJsonObject exportedObject = exportedDocument.object();

    json working;
    QString error;
    if (!parseLocalApiJsonText(compact(exportedObject), QStringLiteral("current preset document"),
                               working, &error))
        return stageFailure(status, expected, QStringLiteral("preset_parse_failed"), error);
    // Each operation on its own, in place: the index of a failure is known
    // and the document is never copied per operation.
    for (int i = 0; i < patch.size(); ++i) {
        json operation;
        if (!parseLocalApiJsonText(compact(QJsonArray{patch.at(i)}),
                                   QStringLiteral("patch operation %1").arg(i), operation, &error))
            return stageFailure(status, expected, QStringLiteral("invalid_patch"), error, i);
        const int code = applyLocalApiJsonPatch(working, operation);
        if (code != JSON_PATCH_OK)
            return stageFailure(status, expected, localApiJsonPatchErrorCode(code),
                                QStringLiteral("Patch operation %1 failed: %2.")
                                    .arg(i)
                                    .arg(localApiJsonPatchErrorMessage(code)),
                                i);
    }
    const std::string patchedText = working.dump();
    const QJsonDocument patchedDocument = QJsonDocument::fromJson(
        QByteArray::fromRawData(patchedText.data(), int(patchedText.size())), &parseError);
    if (parseError.error != QJsonParseError::NoError || !patchedDocument.isObject())
        return stageFailure(
            status, expected, QStringLiteral("patched_preset_conversion_failed"),
            QStringLiteral("Failed to convert patched preset JSON back to a Qt JSON object."));
    const QJsonObject patched = patchedDocument.object();

    Trial trial;
    const QString trialError = tryOnThrowAwayDocument(document, info, names, patched, trial);
    if (!trialError.isEmpty())
        return stageFailure(status, expected, QStringLiteral("patched_preset_invalid"), trialError);

    bool annotated = false;
    const QJsonObject normalised = withoutReadAnnotations(patched, annotated);
    if (normalised == exportedObject) {
        QJsonObject answer{
            {QStringLiteral("ok"), true},
            {QStringLiteral("operation"), OPERATION_PATCH},
            {QStringLiteral("revision"), expected},
            {QStringLiteral("wouldChange"), false},
        };
        if (!exportWarnings.isEmpty())
            answer.insert(QStringLiteral("warnings"), QJsonArray::fromStringList(exportWarnings));
        return answer;
    }

    // Without annotations the trial imported exactly what the replacement
    // would import: its result is taken over. Otherwise the document imports
    // the copy without them.
    QJsonObject answer;
    QStringList importWarnings;
    if (!annotated) {
        answer = adoptTrial(document, info, names, exportedObject, trial, expected, status);
        importWarnings = trial.warnings;
    } else {
        const QJsonObject replaceRequest{
            {QStringLiteral("expectedRevision"), expected},
            {QStringLiteral("preset"), normalised},
        };
        answer = applyLocalApiReplacePresetToModel(document, info, names, replaceRequest, status);
        importWarnings = document.importWarnings();
    }
    if (status == 200 && answer.value(QStringLiteral("ok")).toBool()) {
        answer.insert(QStringLiteral("operation"), OPERATION_PATCH);
        answer.insert(QStringLiteral("wouldChange"), !localApiRevisionMatches(document, expected));
    }
    QStringList warnings;
    appendUnique(warnings, exportWarnings);
    appendUnique(warnings, importWarnings);
    if (!warnings.isEmpty())
        answer.insert(QStringLiteral("warnings"), QJsonArray::fromStringList(warnings));
    else
        answer.remove(QStringLiteral("warnings"));
    return answer;
}

QJsonObject LocalApiPresetPatch::applyLocalApiReplacePresetToModel(PipelineModel& document,
                                                                   ILiveDeviceInfo* info,
                                                                   IPipeNameProvider& names,
                                                                   const QJsonObject& body,
                                                                   int& status)
{
    status = 200;
    int expected = 0;
    if (!readLocalApiExpectedRevision(body, expected))
        return badRevision(status);
    const QJsonValue preset = body.value(QStringLiteral("preset"));
    if (!preset.isObject())
        return fail(status, 400, QStringLiteral("preset must be an object."));
    if (!localApiRevisionMatches(document, expected))
        return revisionMismatch(status, document, expected);
    QByteArray text = compact(preset.toObject());
    QBuffer buffer(&text);
    if (!buffer.open(QIODevice::ReadOnly))
        return fail(status, 503, QStringLiteral("Failed to open preset import buffer."));
    QString error;
    if (!document.replacePresetJson(buffer, names, info, &error, nullptr))
        return fail(status, 400,
                    error.isEmpty() ? QStringLiteral("Failed to replace preset.") : error,
                    {{"revision", expected}});
    QJsonObject answer{
        {QStringLiteral("ok"), true},
        {QStringLiteral("operation"), QStringLiteral("replace")},
        {QStringLiteral("revision"), localApiRevisionOf(document)},
    };
    if (!document.importWarnings().isEmpty())
        answer.insert(QStringLiteral("warnings"),
                      QJsonArray::fromStringList(document.importWarnings()));
    return answer;
}
