// The local API's preset patch on a given document, without the window: the
// JSON Patch of the preset and the whole-preset replacement it ends with.
// Each checks everything before it changes anything, and changes the
// document in one step at most.
#include "localapi/LocalApiPresetPatch.h"

#include "localapi/LocalApiOperationSupport.h"
#include "localapi/LocalApiDocumentReads.h"
#include "localapi/LocalApiJsonPatch.h"
#include "document/json/PresetJsonText.h"
#include "foundation/UiHelpers.h"
#include "localapi/LocalApiReaders.h"

#include <QBuffer>
#include <QJsonDocument>

using nlohmann::json;
using namespace localapiops;

namespace {

// Applies a JSON Patch to an export of the document, tries the result on a staged copy, and only
// then lets it replace the document. The patch path runs from export to patched text to trial, and
// from there either stops because nothing changed, adopts the trial, or goes through the
// whole-preset replacement. `expected` travels along and is compared with the document at the
// start and again just before the change. The exported object is shared by three steps: it is the
// base of the patch, the measure for "nothing changed", and an argument of the adoption.
const QString OPERATION_PATCH = QStringLiteral("apply_preset_patch");

// A failure of the patch or trial stage: 400 with the revision and code.
QJsonObject stageFailure(int& status, int revision, const QString& errorCode,
                         const QString& message, int failedIndex = -1)
{
    QJsonObject answer =
        fail(status, 400, message, {{"revision", revision}, {"errorCode", errorCode}});
    // Index 0 is a real operation, so -1 stands for a failure that no single operation caused, and
    // the member is then left out.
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
    // A missing or malformed `rows` reads as an empty array and is written back as one below, so
    // the copy already differs from the preset.
    changed = !rowsValue.isArray();
    QJsonArray rows = rowsValue.toArray();
    for (int i = 0; i < rows.size(); ++i) {
        // A row that is not an object becomes an empty object in the copy, which counts as a
        // difference too.
        changed = changed || !rows.at(i).isObject();
        QJsonObject row = rows.at(i).toObject();
        // This has to be tested before the removal, since afterwards the keys are gone and the
        // difference could no longer be seen.
        changed = changed || row.contains(QStringLiteral("row"))
                  || row.contains(QStringLiteral("columnCount"));
        row.remove(QStringLiteral("row"));
        row.remove(QStringLiteral("columnCount"));
        if (row.value(QStringLiteral("rowType")).toString() == QLatin1String("pipeline")) {
            const QJsonValue pipesValue = row.value(QStringLiteral("pipes"));
            changed = changed || !pipesValue.isArray();
            QJsonArray pipes = pipesValue.toArray();
            for (int p = 0; p < pipes.size(); ++p) {
                // Unlike a malformed row, a malformed pipe stays in the copy as it is, so it does
                // not set `changed`.
                if (!pipes.at(p).isObject())
                    continue;
                QJsonObject pipe = pipes.at(p).toObject();
                changed = changed || pipe.contains(QStringLiteral("address"))
                          || pipe.contains(QStringLiteral("broken"));
                pipe.remove(QStringLiteral("address"));
                pipe.remove(QStringLiteral("broken"));
                // The array hands out copies of its elements, so the stripped pipe must be put
                // back, and likewise the pipes into the row and the row into `rows`.
                pipes.replace(p, pipe);
            }
            row.insert(QStringLiteral("pipes"), pipes);
        }
        rows.replace(i, row);
    }
    copy.insert(QStringLiteral("rows"), rows);
    return copy;
}

// Keeps the order of first appearance: "a", "b" followed by "b", "c" gives "a", "b", "c". Repeats
// within `more` are dropped as well.
void appendUnique(QStringList& list, const QStringList& more)
{
    for (const QString& item : more)
        if (!list.contains(item))
            list.append(item);
}

// The patched preset staged on a throw-away copy of the document, as the
// document's own replacement stages it; empty when it would be accepted,
// else the message.
QString tryOnThrowAwayDocument(const PipelineModel& document, ILiveDeviceInfo* info,
                               IPipeNameProvider& names, const QJsonObject& patched,
                               StagedPreset& trial)
{
    // The buffer keeps a pointer to these bytes rather than a copy, so `text` must live as long as
    // the buffer is read.
    QByteArray text = compact(patched);
    QBuffer buffer(&text);
    if (!buffer.open(QIODevice::ReadOnly))
        return QStringLiteral("Failed to open patched preset buffer for dry-run validation.");
    QString error;
    switch (document.stagePresetJson(buffer, names, info, trial, &error)) {
    case StagedPreset::STAGED: return QString();
    case StagedPreset::SNAPSHOT_FAILED:
        return QStringLiteral(
            "Failed to serialize the current preset state for dry-run validation.");
    case StagedPreset::COPY_FAILED:
        return QStringLiteral("Failed to initialize dry-run staging state.");
    case StagedPreset::IMPORT_REFUSED: break;
    }
    // An empty return means acceptance to the caller, so a refusal that came without a message
    // needs this fallback text.
    return error.isEmpty() ? QStringLiteral("Patched preset failed validation.") : error;
}

// The replacement of the document by the patched preset that the trial has
// already staged, so that it is not imported a second time: the trial
// imported the same text from the same state as the replacement's own
// staging would.
QJsonObject adoptTrial(PipelineModel& document, ILiveDeviceInfo* info, IPipeNameProvider& names,
                       const QJsonObject& exported, const StagedPreset& trial, int expected,
                       int& status)
{
    status = 200;
    // The staged result belongs to the state at `expected`; adopting it over another revision
    // would discard whatever had changed since.
    if (!localApiRevisionMatches(document, expected))
        return revisionMismatch(status, document, expected);
    QString error;
    if (!document.adoptStagedPreset(trial, names, info, &exported, &error))
        return fail(status, 400, error, {{"revision", expected}});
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
    // The shape of every operation is checked before the costlier export, and the answer names the
    // first bad one, counted from 0.
    for (int i = 0; i < patch.size(); ++i)
        if (!patch.at(i).isObject())
            return fail(status, 400, QStringLiteral("Each patch operation must be an object."),
                        {{"failedOperationIndex", i}});
    if (!localApiRevisionMatches(document, expected))
        return revisionMismatch(status, document, expected);

    QByteArray exported;
    QStringList exportWarnings;
    {
        // The inner block ends the buffer's hold on `exported` before the bytes are parsed.
        // Failures from here to the parsing answer 503 rather than 400, because they concern the
        // current document and not the request.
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

    // `working` takes all the operations, so a failure at operation 2 drops the effects of 0 and 1
    // together with it.
    json working;
    QString error;
    if (!parseLocalApiJsonText(compact(exportedObject), QStringLiteral("current preset document"),
                               working, &error))
        return stageFailure(status, expected, QStringLiteral("preset_parse_failed"), error);
    // Each operation on its own, in place: the index of a failure is known
    // and the document is never copied per operation.
    for (int i = 0; i < patch.size(); ++i) {
        // A JSON Patch is an array, so the single operation is wrapped in one. Each sees the
        // results of those before it: two removals of "/rows/0" take out the first two rows.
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
    // The parser below is given these bytes without a copy, so the string must stay alive and
    // unchanged until the parsing is done.
    const std::string patchedText = working.dump();
    // Read as a preset file is: the dump writes U+FEFF raw, which Qt's parser
    // alone would drop from the start of a text.
    const QJsonDocument patchedDocument = parsePresetJsonDocument(
        QByteArray::fromRawData(patchedText.data(), int(patchedText.size())), &parseError);
    // This also stops a patch that leaves something other than an object at the root, such as an
    // array.
    if (parseError.error != QJsonParseError::NoError || !patchedDocument.isObject())
        return stageFailure(
            status, expected, QStringLiteral("patched_preset_conversion_failed"),
            QStringLiteral("Failed to convert patched preset JSON back to a Qt JSON object."));
    const QJsonObject patched = patchedDocument.object();

    StagedPreset trial;
    // The trial runs before the test for no change, so even a patch that would change nothing must
    // yield an acceptable preset.
    const QString trialError = tryOnThrowAwayDocument(document, info, names, patched, trial);
    if (!trialError.isEmpty())
        return stageFailure(status, expected, QStringLiteral("patched_preset_invalid"), trialError);

    bool annotated = false;
    const QJsonObject normalised = withoutReadAnnotations(patched, annotated);
    // The stripped copy is compared, not the patched text itself. The document has not been
    // touched at this point, so `expected` is still its revision, and the warnings are those of
    // the export alone.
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
    // Which import supplies these depends on the branch: the trial's when its result is adopted,
    // otherwise those the document holds after importing the stripped copy.
    QStringList importWarnings;
    if (!annotated) {
        answer = adoptTrial(document, info, names, exportedObject, trial, expected, status);
        importWarnings = trial.warnings();
    } else {
        const QJsonObject replaceRequest{
            {QStringLiteral("expectedRevision"), expected},
            {QStringLiteral("preset"), normalised},
        };
        // Goes through the same checks as a direct request. The revision still matches, since
        // everything up to here worked on copies.
        answer = applyLocalApiReplacePresetToModel(document, info, names, replaceRequest, status);
        importWarnings = document.importWarnings();
    }
    // Both paths answer with the operation "replace", so a success is renamed to the one the
    // caller asked for. `wouldChange` comes from the revision itself: with 7 expected and the
    // document now at 8 it is true.
    if (status == 200 && answer.value(QStringLiteral("ok")).toBool()) {
        answer.insert(QStringLiteral("operation"), OPERATION_PATCH);
        answer.insert(QStringLiteral("wouldChange"), !localApiRevisionMatches(document, expected));
    }
    // The merged list takes the place of any the replacement has put into its answer, with export
    // warnings first. A refusal gets it too, since this stands outside the test for success.
    QStringList warnings;
    appendUnique(warnings, exportWarnings);
    appendUnique(warnings, importWarnings);
    if (!warnings.isEmpty())
        answer.insert(QStringLiteral("warnings"), QJsonArray::fromStringList(warnings));
    else
        answer.remove(QStringLiteral("warnings"));
    return answer;
}

// Replaces the whole document from the `preset` member, both for a direct request and for a patch
// whose result had to be stripped. It checks form, then revision, and leaves the judgement of the
// content to the document's import.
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
    // Named so that it outlives the buffer, which reads from it during the import.
    QByteArray text = compact(preset.toObject());
    QBuffer buffer(&text);
    if (!buffer.open(QIODevice::ReadOnly))
        return fail(status, 503, QStringLiteral("Failed to open preset import buffer."));
    QString error;
    // Refused content answers 400 with the revision, whereas the buffer failure above is a 503, as
    // the request is not its cause.
    if (!document.replacePresetJson(buffer, names, info, &error, nullptr))
        return fail(status, 400,
                    error.isEmpty() ? QStringLiteral("Failed to replace preset.") : error,
                    {{"revision", expected}});
    // The revision is read after the replacement, so the caller can send it as `expectedRevision`
    // with its next request.
    QJsonObject answer{
        {QStringLiteral("ok"), true},
        {QStringLiteral("operation"), QStringLiteral("replace")},
        {QStringLiteral("revision"), localApiRevisionOf(document)},
    };
    // The member is present only when there is something to report, so its absence means an import
    // without warnings.
    if (!document.importWarnings().isEmpty())
        answer.insert(QStringLiteral("warnings"),
                      QJsonArray::fromStringList(document.importWarnings()));
    return answer;
}
