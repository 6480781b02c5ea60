// Guarded local API edits of rows and pipes on a given document: the
// description, adding, duplicating, moving and removing, and the plain
// listing of the rows. Nothing binds them to a route yet.
#include "localapi/LocalApiRowEdits.h"

#include "localapi/LocalApiOperationSupport.h"
#include "foundation/UiHelpers.h"
#include "mcp_shared/tolvane_pipeline_address.h"
#include "pipe_library/midi_pipeline.h"
#include "pipes/properties/PipeModel.h"

#include <QUndoStack>

using midilib::MidiPipeline;
using midilib::pipe_t;
using namespace localapiops;

namespace {

// The answer of placePipe. An empty `error` means the pipe may go to the asked cell, and
// `asSource` is then passed on to the import so the record is built for the role it will play
// there.
struct Placement
{
    // Set only for an event source placed at column 0; a dual-role pipe further along the row
    // keeps it false and is imported as a step.
    bool asSource = false;
    QString error;
};

// Where the position rules let a pipe of `record`'s kind go; an error text
// when they do not.
Placement placePipe(const PipelineModel& model, const pipe_t& record, int row, int column)
{
    const MidiPipelineTableModel& grid = model.getTableModel();
    const int rows = grid.getRowCount();
    Placement placement;
    // Returns a copy of `placement` with the text filled in, so each rule below can refuse in one
    // statement. `asSource` is still false at that point.
    const auto refuse = [&](const char* text) {
        placement.error = QString::fromLatin1(text);
        return placement;
    };
    // Takes plain sources at whatever column they ask for, and dual-role pipes only at column 0. A
    // dual-role pipe at another column falls through to the step rules.
    if (record.isEventSource() && (column == 0 || !record.isDualRole())) {
        // A source may name the row just past the end, which starts a new row. With 3 rows, row 3
        // passes and row 4 is refused.
        if (row > rows)
            return refuse("Pipe address row is out of range.");
        if (column != 0)
            return refuse("Event source pipes must be inserted at column 0.");
        placement.asSource = true;
        return placement;
    }
    if (record.isEventSource()) {
        // A dual-role pipe behind column 0 goes into an existing row as a step.
        if (row > rows)
            return refuse("Pipe address row is out of range.");
        // The row past the end passed the range check above, but it has no pipeline yet that a
        // step could join, so only column 0 could be used there.
        if (row == rows)
            return refuse("Event source pipes must be inserted at column 0.");
    } else if (row >= rows) {
        // Pipes that are no event source need a row that exists already: with 3 rows, row 2 is the
        // last one accepted.
        return refuse("Pipe address row is out of range.");
    }
    // The row is known to exist from here on, so the grid may be asked about it. This must stay
    // below the range checks.
    if (grid.getRowType(uint16_t(row)) != MidiPipelineTableModel::ROW_PIPELINE)
        return refuse("Pipe address row does not reference a pipeline.");
    const int columns = grid.getColumns(uint16_t(row));
    uint16_t outputColumn = 0;
    const bool hasOutput = grid.findPipeByType(outputColumn, uint16_t(row), midilib::PIPE_OUTPUT);
    // An output closes its row, so there can be one at most and it goes exactly behind the last
    // pipe: a row of 3 pipes takes it at column 3 and nowhere else.
    if (record.getType() == midilib::PIPE_OUTPUT) {
        if (hasOutput)
            return refuse("Pipe address row already contains an output pipe.");
        if (column != columns)
            return refuse("Output pipes must be inserted at the end of a pipeline.");
        return placement;
    }
    // A step may take the output's own column, which puts it in front of the output, but not one
    // behind it. With 4 pipes and the output at column 3, columns 1 to 3 are accepted; with 4
    // pipes and no output, columns 1 to 4 are, the last one appending. Column 0 stays with the
    // sources.
    const int last = hasOutput ? int(outputColumn) : columns;
    if (column < 1 || column > last)
        return refuse("Pipe address column is out of range.");
    return placement;
}

// The preview's verdict on the insertion: an empty text when it may go in,
// else the status and message of the refusal.
QString tryInsertion(const PipelineModel& model, const pipe_t& pipe, int row, int column,
                     int& status)
{
    // The insertion is carried out on a copy, so a pipe that turns out not to fit leaves neither a
    // change nor an undo step in `model`.
    PreviewDocument preview(model);
    // Most refusals are the request's fault, so 400 is set first and only the failed read-back
    // replaces it. It also stands after a success, so callers must judge by the returned text and
    // not by `status`.
    status = 400;
    const QModelIndex target = preview.document.index(row, column);
    if (!target.isValid() || !preview.document.addNewPipe(pipe, target, false).isValid())
        return QStringLiteral("Requested pipe insertion is not allowed.");
    // Reads back the pipe id at the asked cell. An id of 0 means that no pipe is there although
    // the insertion reported success, which is answered as a failure of the preview and not of the
    // request.
    const uint8_t added = preview.document.getTableModel().getAt(uint16_t(row), uint16_t(column));
    if (added == 0) {
        status = 503;
        return QStringLiteral("Failed to preview inserted pipe.");
    }
    // Loads the whole previewed document, not just the new pipe, because an insertion can also
    // upset the pipes around it.
    MidiPipeline pipeline;
    const int code = MidiPipeline::load(pipeline, &preview.document.getPipes(),
                                        &preview.document.getMappings(), nullptr, nullptr);
    const bool broken = preview.document.getPipe(added).isBroken();
    // The load code is tested before the broken flag because it comes with a reason for the
    // message; the flag alone gives the general text.
    if (code != 0)
        return QStringLiteral("Requested pipe insertion would create a broken pipe state (%1).")
            .arg(PipelineModel::verifyResultText(code));
    if (broken)
        return QStringLiteral("Requested pipe insertion would create a broken pipe state.");
    return QString();
}

} // namespace

QJsonObject LocalApiRowEdits::applyLocalApiSetDescriptionToModel(PipelineModel& model,
                                                                 const QJsonObject& request,
                                                                 int& status)
{
    status = 200;
    int expected = 0;
    if (!readLocalApiExpectedRevision(request, expected))
        return badRevision(status);
    const QJsonValue description = request.value(QStringLiteral("description"));
    if (!description.isString())
        return fail(status, 400, QStringLiteral("description must be a string."));
    // Checked before the length, so a caller with an outdated document learns of the mismatch
    // first, even when its text is too long as well.
    if (!localApiRevisionMatches(model, expected))
        return revisionMismatch(status, model, expected);
    const QString text = description.toString();
    // The limit counts encoded bytes, not characters: ten letters of two bytes each use 20. The
    // refusal reports the bytes used so that the caller can shorten the text.
    if (!fitsUtf8ByteLimit(text, LOCAL_API_DESCRIPTION_UTF8_BYTES))
        return fail(
            status, 400,
            QStringLiteral("Description exceeds the UTF-8 byte limit of %1 bytes (%2 used).")
                .arg(LOCAL_API_DESCRIPTION_UTF8_BYTES)
                .arg(utf8BytesUsed(text)),
            {{"revision", expected}});
    // The answer below reads the description and the revision back from the model after this call,
    // so it shows what the document now holds and the revision to send with the next edit.
    model.setDescription(text, true);
    return QJsonObject{{QStringLiteral("ok"), true},
                       {QStringLiteral("operation"), QStringLiteral("set_description")},
                       {QStringLiteral("description"), model.getDescription()},
                       {QStringLiteral("revision"), revisionValue(model)}};
}

QJsonObject LocalApiRowEdits::applyLocalApiAddPipeToModel(PipelineModel& model,
                                                          const QJsonObject& request, int& status,
                                                          ISync& sync, ILiveDeviceInfo* info,
                                                          const IPipeNameProvider& names)
{
    // The kind's default record decides the placement first, then the parameters are imported over
    // it, then the finished pipe is tried on a copy, and only then is the document touched.
    Q_UNUSED(sync); // the trial runs against a quiet session, the change on the document's
    status = 200;
    RevisionAndAddress asked;
    QJsonObject answer;
    // On failure the helper has already filled in both `status` and `answer`, so they are returned
    // as they are.
    if (!readRevisionAndAddress(request, asked, status, answer))
        return answer;
    const int expected = asked.expected;
    const QJsonValue& address = asked.address;
    const QString type = request.value(QStringLiteral("type")).toString();
    // A missing member and one that is not a string both read as an empty text, so this one test
    // refuses them too.
    if (type.isEmpty())
        return fail(status, 400, QStringLiteral("type must be a non-empty string."));
    const QJsonValue parameters = request.value(QStringLiteral("parameters"));
    // Leaving the member out is fine and later reads as an empty object, which gives no
    // parameters. An explicit null is not the same as leaving it out and is refused.
    if (!parameters.isUndefined() && !parameters.isObject())
        return fail(status, 400, QStringLiteral("parameters must be an object when provided."));
    if (!localApiRevisionMatches(model, expected))
        return revisionMismatch(status, model, expected, {{"address", address}});

    // From here on the revision is known to match, so each refusal carries it along with the
    // address, and `more` adds details of the single case.
    const auto refuse = [&](int code, const QString& message, Context more = {}) {
        return fail(status, code, message, {{"address", address}, {"revision", expected}}, more);
    };
    qint32 row = -1;
    qint32 column = -1;
    QString error;
    if (!parseTolvaneSingleSegmentAddressValue(address, row, column, &error))
        return refuse(400, error);
    pipe_t record{};
    if (!PipelineModel::defaultPipeFromJsonTypeName(type, record))
        return refuse(400, QStringLiteral("Unknown pipe type \"%1\".").arg(type));
    // Needs only the kind of the default record, so a wrong place is reported before the
    // parameters are looked at.
    const Placement placement = placePipe(model, record, row, column);
    if (!placement.error.isEmpty())
        return refuse(400, placement.error);

    pipe_t built{};
    // `asSource` has to come from the placement: for a dual-role kind the record alone does not
    // tell which of its roles is wanted.
    if (!PipeModel::importPipeJson(0, &model, info, names, record, parameters.toObject(), built,
                                   nullptr, &error, placement.asSource))
        return refuse(400, error, {{"type", type}});
    int trialStatus = 400;
    const QString refusal = tryInsertion(model, built, row, column, trialStatus);
    if (!refusal.isEmpty())
        return refuse(trialStatus, refusal);

    // Taken before the first change to the document, so that a failed insertion can be wound back
    // to exactly this point of the undo stack.
    const int before = undoIndex(model);
    const QModelIndex target = model.index(row, column);
    if (!target.isValid() || !model.addNewPipe(built, target, false).isValid()) {
        undoBackTo(model, before);
        return refuse(503, QStringLiteral("Failed to insert pipe."));
    }
    return changedPipeAnswer(model, info, names, row, column, before, status);
}

QJsonObject LocalApiRowEdits::applyLocalApiDuplicatePipelineToModel(PipelineModel& model,
                                                                    const QJsonObject& request,
                                                                    int& status, ISync& sync)
{
    Q_UNUSED(sync); // the trial runs against a quiet session, the change on the document's
    status = 200;
    int expected = 0;
    int row = 0;
    if (!readLocalApiExpectedRevision(request, expected))
        return badRevision(status);
    if (!readCount(request, "row", row))
        return fail(status, 400, QStringLiteral("row must be a non-negative integer."));
    const QJsonValue withMappingsValue = request.value(QStringLiteral("withMappings"));
    // There is no default: a request without the member is refused like one with a wrong type, so
    // the caller has to say whether the mappings are copied.
    if (!withMappingsValue.isBool())
        return fail(status, 400, QStringLiteral("withMappings must be a boolean."));
    const bool withMappings = withMappingsValue.toBool();
    if (!localApiRevisionMatches(model, expected))
        return revisionMismatch(status, model, expected, {{"row", row}});

    const auto refuse = [&](int code, const char* message, Context more = {}) {
        return fail(status, code, QString::fromLatin1(message),
                    {{"row", row}, {"revision", expected}}, more);
    };
    const MidiPipelineTableModel& grid = model.getTableModel();
    if (row >= grid.getRowCount())
        return refuse(400, "row is out of range.");
    if (grid.getRowType(uint16_t(row)) != MidiPipelineTableModel::ROW_PIPELINE)
        return refuse(400, "row does not reference a pipeline.");
    const int columns = grid.getColumns(uint16_t(row));
    // An empty row would also make the count checks further down meaningless, since a copy of
    // nothing leaves the count as it was.
    if (columns == 0)
        return refuse(400, "row does not contain pipes.");
    const int usedPipes = model.getUsedPipeCount();
    const int maxPipes = model.getBuilder().getPipeCount();
    // The copy needs one free pipe for each column. With a maximum of 100 and 97 in use, a row of
    // 3 still fits and a row of 4 is refused, with all three numbers in the answer.
    if (usedPipes + columns > maxPipes)
        return refuse(400, "Requested duplication would exceed the pipe capacity limit.",
                      {{"requiredPipeCount", columns},
                       {"usedPipeCount", usedPipes},
                       {"maxPipeCount", maxPipes}});
    // Mappings take up room only when they are copied too. The need is the sum over the row's
    // pipes: pipes with 2, 0 and 5 mappings require 7 free ones.
    if (withMappings) {
        int required = 0;
        for (int c = 0; c < columns; ++c)
            required += grid.getPipeMappings(grid.getAt(uint16_t(row), uint16_t(c))).size();
        const int used = model.getMappings().calcUsedCount();
        // The capacity is worked out as used plus unused entries of the mapping table, so it
        // follows the table's real size.
        const int capacity = used + model.getMappings().calcUnusedCount();
        if (used + required > capacity)
            return refuse(400, "Requested duplication would exceed the mapping capacity limit.",
                          {{"requiredMappingCount", required},
                           {"usedMappingCount", used},
                           {"maxMappingCount", capacity}});
    }

    {
        // The block ends the copy's life before the document itself is changed.
        PreviewDocument preview(model);
        const int previewUsed = preview.document.getUsedPipeCount();
        preview.document.duplicatePipeline(row, withMappings);
        // Success is read from the pipe count, which must grow by exactly the row's width; a
        // partial copy counts as a failure as well.
        if (preview.document.getUsedPipeCount() != previewUsed + columns)
            return refuse(503, "Failed to preview pipeline duplication.");
    }
    const int before = undoIndex(model);
    model.duplicatePipeline(row, withMappings);
    // Compares with `usedPipes` and `columns` as saved before the call. Reading them again from
    // `grid` here would show the changed document, since it refers to the live table.
    if (model.getUsedPipeCount() != usedPipes + columns) {
        undoBackTo(model, before);
        return refuse(503, "Failed to duplicate pipeline.");
    }
    return QJsonObject{{QStringLiteral("ok"), true},
                       {QStringLiteral("sourceRow"), row},
                       {QStringLiteral("duplicatedRow"), row + 1},
                       {QStringLiteral("withMappings"), withMappings},
                       {QStringLiteral("revision"), revisionValue(model)}};
}

QJsonObject LocalApiRowEdits::applyLocalApiMoveRowToModel(PipelineModel& model,
                                                          const QJsonObject& request, int& status)
{
    status = 200;
    int expected = 0;
    int source = 0;
    int destination = 0;
    if (!readLocalApiExpectedRevision(request, expected))
        return badRevision(status);
    if (!readCount(request, "sourceRow", source))
        return fail(status, 400, QStringLiteral("sourceRow must be a non-negative integer."));
    if (!readCount(request, "destinationRow", destination))
        return fail(status, 400, QStringLiteral("destinationRow must be a non-negative integer."));
    if (!localApiRevisionMatches(model, expected))
        return revisionMismatch(status, model, expected,
                                {{"sourceRow", source}, {"destinationRow", destination}});

    const auto refuse = [&](int code, const char* message) {
        return fail(
            status, code, QString::fromLatin1(message),
            {{"sourceRow", source}, {"destinationRow", destination}, {"revision", expected}});
    };
    const int rows = model.getTableModel().getRowCount();
    if (source >= rows)
        return refuse(400, "sourceRow is out of range.");
    // The destination names an existing row, so unlike a new source pipe it cannot be the row past
    // the end: with 4 rows, 3 is the highest value.
    if (destination >= rows)
        return refuse(400, "destinationRow is out of range.");
    // A move onto itself would leave the version unchanged, which the test after the move takes
    // for a failure, so it is refused here with a clearer message.
    if (source == destination)
        return refuse(400, "sourceRow and destinationRow must differ.");
    const QModelIndex from = model.index(source, 0);
    const QModelIndex to = model.index(destination, 0);
    if (!from.isValid() || !to.isValid())
        return refuse(503, "Failed to resolve document row indices for move.");
    const int before = undoIndex(model);
    model.move(from, to);
    // The version tells whether the move took place: `expected` matched the document above, so
    // finding it still there means that nothing was moved.
    if (model.version() == size_t(expected)) {
        // A refused move may still have left an empty step.
        undoBackTo(model, before);
        return refuse(503, "Failed to move row.");
    }
    return QJsonObject{{QStringLiteral("ok"), true},
                       {QStringLiteral("operation"), QStringLiteral("move")},
                       {QStringLiteral("sourceRow"), source},
                       {QStringLiteral("destinationRow"), destination},
                       {QStringLiteral("revision"), revisionValue(model)}};
}

QJsonObject LocalApiRowEdits::applyLocalApiRemovePipeToModel(PipelineModel& model,
                                                             const QJsonObject& request,
                                                             int& status)
{
    status = 200;
    RevisionAndAddress asked;
    QJsonObject answer;
    if (!readRevisionAndAddress(request, asked, status, answer))
        return answer;
    if (!localApiRevisionMatches(model, asked.expected))
        return revisionMismatch(status, model, asked.expected, {{"address", asked.address}});

    const auto refuse = [&](const QString& message) { return refuseAsked(status, asked, message); };
    qint32 row = -1;
    qint32 column = -1;
    QString error;
    if (!parseTolvaneSingleSegmentAddressValue(asked.address, row, column, &error))
        return refuse(error);
    QModelIndex index;
    uint8_t pipeId = 0;
    pipe_t pipe{};
    // Turns the address into the model index that the removal needs, and refuses with the helper's
    // text when it leads to no pipe.
    if (!resolvePipeLocationInModel(&model, row, column, index, pipeId, pipe, error))
        return refuse(error);
    // The model's own rules decide whether this pipe may go. They must be asked before the
    // removal, while a refusal still leaves the document as it was.
    if (!model.canRemovePipe(index))
        return refuse(QStringLiteral("Requested pipe removal is not allowed."));
    model.removePipe(index);
    // The address is built anew from the parsed row and column and names the cell the pipe was
    // taken from.
    return QJsonObject{
        {QStringLiteral("ok"), true},
        {QStringLiteral("address"), buildTolvaneSingleSegmentAddressValue(row, column)},
        {QStringLiteral("revision"), revisionValue(model)}};
}

bool LocalApiRowEdits::buildLocalApiPlainDocumentRowsForModel(PipelineModel& model,
                                                              ILiveDeviceInfo* info,
                                                              const IPipeNameProvider& names,
                                                              QJsonArray& rows, QString& error)
{
    // The `false` selects the plain form of the rows; the shared builder does the rest and fills
    // `rows` and `error`.
    return buildLocalApiDocumentRowsOfModel(model, info, names, false, rows, error);
}
