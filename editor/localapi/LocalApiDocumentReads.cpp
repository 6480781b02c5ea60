/*
 * Reads a document into the JSON the local API returns: single pipes, port choices, port names,
 * capacity figures and whole snapshots. A pipe read first checks the address and fetches the pipe,
 * then exports its type, parameters and mappings through a context shared for the whole read, and
 * finally shapes them into an object. The whole snapshot exists in two forms, one built as objects
 * and one written straight to text, and a field added to one has to be added to the other at its
 * sorted place. Failures are reported through an error text next to a false or empty result. The
 * helpers at the end read, compare and report the document's revision.
 */
#include "localapi/LocalApiDocumentReads.h"

#include "document/PipelineModel.h"
#include "foundation/UiHelpers.h"
#include "localapi/LocalApiReaders.h"
#include "mcp_shared/compact_json.h"
#include "mcp_shared/tolvane_pipeline_address.h"
#include "pipe_library/midi_pipe_fields.h"
#include "pipes/properties/PipeModel.h"
#include "pipes/properties/PipeModelJsonContext.h"

using midilib::pipe_t;

const char* const LOCAL_API_NO_DOCUMENT = "No pipeline model is available.";

namespace {

// Gives a failed lookup known contents to hand back, in place of whatever the caller's pipe held
// before.
pipe_t zeroPipe()
{
    pipe_t pipe;
    std::memset(pipe.data, 0, sizeof pipe.data);
    return pipe;
}

// Ports 0-3 DIN, 4-7 USB, 8-15 virtual.
struct PortGroup
{
    const char* prefix;
    int first;
    int count;
};
// The ranges join without gaps or overlap and cover ports 0 to 15. The port summary table further
// down repeats these prefixes and counts, so a change here is needed there too.
constexpr PortGroup PORT_GROUPS[] = {{"MIDI", 0, 4}, {"USB", 4, 4}, {"Virtual", 8, 8}};

} // namespace

// The letter restarts at A in each group: port 5 lies in the group starting at 4, so 'A' + 1 gives
// "USB B", and port 11 gives "Virtual D". A port outside the groups gives a null string.
QString portDisplayName(int port)
{
    for (const PortGroup& group : PORT_GROUPS)
        if (port >= group.first && port < group.first + group.count)
            return QStringLiteral("%1 %2")
                .arg(QLatin1String(group.prefix))
                .arg(QChar('A' + (port - group.first)));
    return QString();
}

// Inverts portDisplayName by trying each port, so the two can't drift apart. The match is exact
// and case-sensitive: "USB B" gives 5, "usb b" gives -1.
int portFromDisplayName(const QString& key)
{
    for (int port = 0; port < LOCAL_API_PORT_COUNT; ++port)
        if (portDisplayName(port) == key)
            return port;
    return -1;
}

// Resets its outputs before the first check, so a refusal leaves an invalid index, id 0 and a
// zeroed pipe. The checks build on each other: the row must exist before its type is asked for,
// and must be a pipeline before its columns are counted.
bool resolvePipeLocationInModel(const PipelineModel* document, int row, int column,
                                QModelIndex& index, uint8_t& pipeId, pipe_t& pipe, QString& error)
{
    error.clear();
    index = QModelIndex();
    pipeId = 0;
    pipe = zeroPipe();
    if (!document) {
        error = QString::fromLatin1(LOCAL_API_NO_DOCUMENT);
        return false;
    }
    const MidiPipelineTableModel& grid = document->getTableModel();
    // Has to come before the casts to uint16_t below: unchecked, row 65536 would wrap to 0 and the
    // lookup would answer for the first row.
    if (row < 0 || row >= int(grid.getRowCount())) {
        error = QStringLiteral("Pipe address row is out of range.");
        return false;
    }
    if (grid.getRowType(uint16_t(row)) != MidiPipelineTableModel::ROW_PIPELINE) {
        error = QStringLiteral("Pipe address row does not reference a pipeline.");
        return false;
    }
    // Unsigned, so that a negative column is out of range too.
    if (unsigned(column) >= unsigned(grid.getColumns(uint16_t(row)))) {
        error = QStringLiteral("Pipe address column is out of range.");
        return false;
    }
    const QModelIndex at = document->index(row, column);
    if (!at.isValid()) {
        error = QStringLiteral("Pipe address does not reference a valid model index.");
        return false;
    }
    const uint8_t id = document->getAt(at);
    // Id 0 means no pipe, so a cell that exists but holds none is refused as well.
    if (id == 0) {
        error = QStringLiteral("Pipe address does not reference a pipe.");
        return false;
    }
    // The outputs are filled together once the last check has passed. `pipe` is a copy, so
    // changing it doesn't change the document.
    index = at;
    pipeId = id;
    pipe = document->getPipe(id);
    return true;
}

// Parses an address value and confirms that a pipe is there. The index, id and pipe found on the
// way are dropped; callers get only the row and column. A missing document is reported before a
// malformed address, and then leaves `row` and `column` untouched.
bool resolvePipeAddressInModel(const PipelineModel* document, const QJsonValue& address, int& row,
                               int& column, QString& error)
{
    if (!document) {
        error = QString::fromLatin1(LOCAL_API_NO_DOCUMENT);
        return false;
    }
    error.clear();
    qint32 parsedRow = -1;
    qint32 parsedColumn = -1;
    const bool parsed =
        parseTolvaneSingleSegmentAddressValue(address, parsedRow, parsedColumn, &error);
    // Copied before the parse result is tested, so after a failed parse the caller sees what the
    // parser left, starting from -1, and not its own old values.
    row = parsedRow;
    column = parsedColumn;
    if (!parsed)
        return false;
    QModelIndex index;
    uint8_t pipeId = 0;
    pipe_t pipe{};
    return resolvePipeLocationInModel(document, row, column, index, pipeId, pipe, error);
}

namespace {

// The pipe JSON export's context, made once for a read; for a read of many
// pipes (`everyPipe`) also every pipe's mapping listing from one walk of the
// table, else the one pipe's own.
struct PipeExportShared
{
    using Listing = std::vector<midilib::MidiMappings::param_info_t>;

    // `table` must stay declared before `listings`, because members are initialised in declaration
    // order and the listings are built from it. Both the reference and the prepared listings
    // reflect the document at construction, so an instance should serve one read and not be kept
    // across a change.
    PipeExportShared(PipelineModel& document, ILiveDeviceInfo* info, const IPipeNameProvider& names,
                     bool everyPipe)
        : context(names, &document, info), table(document.getMappings()),
          listings(everyPipe ? mappingsByPipe(table) : std::vector<Listing>())
    {}

    // Pipe id 0 is no pipe and has none, as in mappingsByPipe.
    const Listing& listingOf(uint8_t pipeId)
    {
        // Filled listings mean a read of many pipes. The index is the pipe id itself and is not
        // bounds-checked, so mappingsByPipe has to supply an entry for each id that can occur.
        if (!listings.empty())
            return listings[pipeId];
        // The next call overwrites this member, so in a single-pipe read the returned reference
        // holds only until then.
        single = pipeId ? table.getPipeParams(pipeId) : Listing();
        return single;
    }

    PipeJsonContext context;
    const midilib::MidiMappings& table;
    std::vector<Listing> listings;
    Listing single;
};

// The pipe's type name, parameters and mappings as its JSON export gives them.
bool exportPipeParts(PipeExportShared& shared, uint8_t pipeId, const pipe_t& pipe, QString& type,
                     QJsonObject& parameters, std::vector<ExportedPipeMapping>& mappings,
                     QString& error)
{
    type = PipelineModel::jsonTypeName(pipe);
    pipe_t defaults;
    // The type name has to lead back to a default pipe, otherwise the export is refused.
    // `defaults` is filled only for this test and not used afterwards.
    if (!PipelineModel::defaultPipeFromJsonTypeName(type, defaults)) {
        error = QStringLiteral("Unsupported pipe type for JSON export: %1").arg(type);
        return false;
    }
    return exportPipeJsonParts(shared.context, pipeId, pipe, shared.listingOf(pipeId), parameters,
                               &mappings, nullptr, &error, nullptr);
}

// Starts by emptying `out` and inserts nothing until the parts have been exported, so a failure
// never leaves a half-filled pipe object.
bool exportResolvedPipe(PipeExportShared& shared, int row, int column, uint8_t pipeId,
                        const pipe_t& pipe, QJsonObject& out, QString& error)
{
    out = QJsonObject();
    error.clear();
    QString type;
    QJsonObject parameters;
    std::vector<ExportedPipeMapping> mappings;
    if (!exportPipeParts(shared, pipeId, pipe, type, parameters, mappings, error))
        return false;
    out.insert(QStringLiteral("address"), buildTolvaneSingleSegmentAddressValue(row, column));
    out.insert(QStringLiteral("type"), type);
    // Written only when true; a reader takes a missing key as not broken.
    if (pipe.isBroken())
        out.insert(QStringLiteral("broken"), true);
    out.insert(QStringLiteral("parameters"), parameters);
    out.insert(QStringLiteral("mappings"), exportedMappingsJson(mappings));
    return true;
}

// The pipe at the address; `out` emptied when there is none.
bool resolveForExport(PipelineModel* document, int row, int column, uint8_t& pipeId, pipe_t& pipe,
                      QJsonObject& out, QString& error)
{
    QModelIndex index;
    if (resolvePipeLocationInModel(document, row, column, index, pipeId, pipe, error))
        return true;
    // exportResolvedPipe empties `out` itself, but it isn't reached when the lookup fails, so that
    // path is covered here.
    out = QJsonObject();
    return false;
}

bool exportPipeObject(PipelineModel* document, PipeExportShared& shared, int row, int column,
                      QJsonObject& out, QString& error)
{
    uint8_t pipeId = 0;
    pipe_t pipe;
    // The && matters: the id and pipe are meaningful only once the lookup has succeeded, and the
    // export must not run before that.
    return resolveForExport(document, row, column, pipeId, pipe, out, error)
           && exportResolvedPipe(shared, row, column, pipeId, pipe, out, error);
}

// Adds the port choices to what exportPipeObject gives. It repeats the lookup and export steps
// because the choices need the resolved id and pipe, which that function keeps to itself.
bool exportPipeSnapshot(PipelineModel* document, PipeExportShared& shared,
                        const IPipeNameProvider& names, int row, int column, bool withPortOptions,
                        QJsonObject& out, QString& error)
{
    uint8_t pipeId = 0;
    pipe_t pipe;
    if (!resolveForExport(document, row, column, pipeId, pipe, out, error)
        || !exportResolvedPipe(shared, row, column, pipeId, pipe, out, error))
        return false;
    if (!withPortOptions)
        return true;
    QJsonObject options;
    describePipePortOptionsInModel(document, names, pipeId, pipe, options);
    // An empty description means the pipe has no port to choose, and the key is then left out. The
    // port options resource relies on that absence to refuse such pipes.
    if (!options.isEmpty())
        out.insert(QStringLiteral("portOptions"), options);
    return true;
}

} // namespace

bool exportPipeObjectFromModel(PipelineModel* document, ILiveDeviceInfo* info,
                               const IPipeNameProvider& names, int row, int column,
                               QJsonObject& out, QString& error)
{
    // The lookup tests for null as well, but the shared context below dereferences the document
    // before the lookup runs.
    if (!document) {
        out = QJsonObject();
        error = QString::fromLatin1(LOCAL_API_NO_DOCUMENT);
        return false;
    }
    // The last argument is false because one pipe is read: its own mappings are fetched on demand
    // and the table isn't walked for the others.
    PipeExportShared shared(*document, info, names, false);
    return exportPipeObject(document, shared, row, column, out, error);
}

// Describes which port an input or output pipe uses and which ones it could use. For other pipe
// types, or without a document, `out` is left empty, and callers treat that as having no port
// options.
void describePipePortOptionsInModel(PipelineModel* document, const IPipeNameProvider& names,
                                    uint8_t pipeId, const pipe_t& pipe, QJsonObject& out)
{
    out = QJsonObject();
    const bool input = pipe.getType() == midilib::PIPE_INPUT;
    if (!document || (!input && pipe.getType() != midilib::PIPE_OUTPUT))
        return;
    bool allowed[LOCAL_API_PORT_COUNT] = {};
    unsigned selected = 0;
    // The direction picks the builder query and the pipe accessor as a pair; mixing them would set
    // the selected port of one direction against the allowed ports of the other.
    if (input) {
        document->getBuilder().getPossibleInputs(allowed, pipeId);
        selected = midilib::pipeInputGetSource(pipe);
    } else {
        document->getBuilder().getPossibleOutputs(allowed, pipeId);
        selected = midilib::pipeOutputGetDestination(pipe);
    }
    out.insert(QStringLiteral("parameter"),
               input ? QStringLiteral("source") : QStringLiteral("destination"));
    out.insert(QStringLiteral("direction"),
               input ? QStringLiteral("input") : QStringLiteral("output"));
    out.insert(QStringLiteral("selectedPortId"), int(selected));
    // A stored port number beyond the known ones is still reported as the id, but it gets no name,
    // and no entry in the list below is marked as selected.
    if (selected < unsigned(LOCAL_API_PORT_COUNT))
        out.insert(QStringLiteral("selectedPortName"),
                   port2string(names, uint8_t(selected), input));
    QJsonArray ports;
    // Lists the disallowed ports too, with their flag. The mask 0x78 drops the lowest three bits,
    // so ports 8 to 15 all become 8 and count as virtual: 13 & 0x78 is 8, while 5 & 0x78 is 0, a
    // physical port.
    for (int port = 0; port < LOCAL_API_PORT_COUNT; ++port)
        ports.append(QJsonObject{
            {QStringLiteral("id"), port},
            {QStringLiteral("name"), port2string(names, uint8_t(port), input)},
            {QStringLiteral("kind"),
             (port & 0x78) == 8 ? QStringLiteral("virtual") : QStringLiteral("physical")},
            {QStringLiteral("allowed"), allowed[port]},
            {QStringLiteral("selected"), unsigned(port) == selected},
        });
    out.insert(QStringLiteral("ports"), ports);
}

bool exportPipeSnapshotFromModel(PipelineModel* document, ILiveDeviceInfo* info,
                                 const IPipeNameProvider& names, int row, int column,
                                 bool withPortOptions, QJsonObject& out, QString& error)
{
    // Tested here for the same reason as in exportPipeObjectFromModel: the shared context needs a
    // document.
    if (!document) {
        out = QJsonObject();
        error = QString::fromLatin1(LOCAL_API_NO_DOCUMENT);
        return false;
    }
    PipeExportShared shared(*document, info, names, false);
    return exportPipeSnapshot(document, shared, names, row, column, withPortOptions, out, error);
}

// Both forms of the snapshot take their capacity figures from here, so a field added here shows up
// in both.
void appendLocalApiCapacityFields(const PipelineModel& document, QJsonObject& object)
{
    const int usedPipes = document.getUsedPipeCount();
    // The builder's capacity is the store's.
    const int maxPipes = document.getPipes().getCount();
    const int usedMappings = document.getMappings().calcUsedCount();
    const int freeMappings = document.getMappings().calcUnusedCount();
    const qint64 commentTotal = qint64(document.getAnnotationSizeLimit());
    const qint64 commentRemaining = qint64(document.getRemainingAnnotationSpaceRaw());
    const int descriptionUsed = utf8BytesUsed(document.getDescription());

    object.insert(QStringLiteral("usedPipeCount"), usedPipes);
    object.insert(QStringLiteral("maxPipeCount"), maxPipes);
    // Never reported as negative, even if more pipes were in use than the store counts.
    object.insert(QStringLiteral("availablePipeCount"), qMax(0, maxPipes - usedPipes));
    object.insert(QStringLiteral("hasMappings"), usedMappings != 0);
    object.insert(QStringLiteral("usedMappingCount"), usedMappings);
    // The maximum is derived, not asked for: 40 used and 216 free mappings give 256. The sum is
    // cut to 16 bits.
    object.insert(QStringLiteral("maxMappingCount"), int(uint16_t(usedMappings + freeMappings)));
    object.insert(QStringLiteral("availableMappingCount"), freeMappings);
    object.insert(QStringLiteral("commentCount"), int(document.getAnnotationCount()));
    object.insert(QStringLiteral("commentStorageBytesTotal"), commentTotal);
    // If more remains than the total, the used figure is 0 and not negative. With a total of 1000,
    // 300 remaining gives 700 used, and 1200 remaining gives 0. The raw remainder is reported
    // unchanged in the next field.
    object.insert(QStringLiteral("commentStorageBytesUsed"),
                  commentRemaining > commentTotal ? 0 : commentTotal - commentRemaining);
    object.insert(QStringLiteral("commentStorageBytesRemainingRaw"), commentRemaining);
    object.insert(QStringLiteral("singleCommentUtf8BytesRemaining"),
                  qint64(document.getTableModel().getRemainingAnnotationSpace(-1)));
    object.insert(QStringLiteral("portNameUtf8BytesTotal"), LOCAL_API_PORT_NAME_UTF8_BYTES);
    object.insert(QStringLiteral("descriptionUtf8BytesTotal"), LOCAL_API_DESCRIPTION_UTF8_BYTES);
    object.insert(QStringLiteral("descriptionUtf8BytesUsed"), descriptionUsed);
    // A description over the limit shows 0 bytes remaining, while the used figure above still
    // gives its real size.
    object.insert(QStringLiteral("descriptionUtf8BytesRemaining"),
                  qMax(0, LOCAL_API_DESCRIPTION_UTF8_BYTES - descriptionUsed));
}

// Each view has a key for every port in both directions, so a reader needn't handle missing keys.
// What an unnamed port shows depends on the source: with no name for port 4, the effective view
// has "USB A" as both key and value, and the other views have null.
QJsonObject buildLocalApiPortNameView(const IPipeNameProvider& names,
                                      IPipeNameProvider::Source source)
{
    QJsonObject view;
    // Direction 0 is filed under inputs and direction 1 under outputs.
    for (PortDir dir : {PortDir(0), PortDir(1)}) {
        QJsonObject ports;
        for (int port = 0; port < LOCAL_API_PORT_COUNT; ++port) {
            const QString key = portDisplayName(port);
            const QString name = names.getPortName(nullptr, dir, uint8_t(port), source);
            if (!name.isEmpty())
                ports.insert(key, name);
            else if (source == IPipeNameProvider::SRC_EFFECTIVE_PRESET)
                ports.insert(key, key);
            else
                ports.insert(key, QJsonValue::Null);
        }
        view.insert(dir == 0 ? QStringLiteral("inputs") : QStringLiteral("outputs"), ports);
    }
    return view;
}

// The count is taken from the port list, so the two can't disagree.
void appendLocalApiPortSummaryRow(QJsonArray& table, const QString& portType,
                                  const QString& direction, const QJsonArray& ports,
                                  const QString& usage)
{
    table.append(QJsonObject{
        {QStringLiteral("portType"), portType},
        {QStringLiteral("direction"), direction},
        {QStringLiteral("count"), ports.size()},
        {QStringLiteral("ports"), ports},
        {QStringLiteral("usage"), usage},
    });
}

// The letters count up from `firstLetter`: "MIDI", 4 and 'A' give "MIDI A" to "MIDI D". From 'A'
// these are the same labels portDisplayName uses as keys in the name views.
QJsonArray buildLocalApiPortLabelList(const QString& prefix, int count, QChar firstLetter)
{
    QJsonArray labels;
    for (int i = 0; i < count; ++i)
        labels.append(QStringLiteral("%1 %2").arg(prefix).arg(QChar(firstLetter.unicode() + i)));
    return labels;
}

QJsonArray buildLocalApiPortSummaryTable()
{
    struct Row
    {
        const char* type;
        const char* prefix;
        int count;
        const char* usage;
    };
    // Has to agree with PORT_GROUPS on prefixes and counts, or the table would list labels that
    // portFromDisplayName doesn't know.
    static const Row rows[] = {
        {"physical_din5", "MIDI", 4, "physical_device_io"},
        {"usb", "USB", 4, "usb_device_io"},
        {"virtual", "Virtual", 8, "internal_preset_routing"},
    };
    QJsonArray table;
    // Three port types in two directions give six rows, the input row before the output row of
    // each type.
    for (const Row& row : rows)
        for (const char* direction : {"input", "output"})
            appendLocalApiPortSummaryRow(
                table, QLatin1String(row.type), QLatin1String(direction),
                buildLocalApiPortLabelList(QLatin1String(row.prefix), row.count, QChar('A')),
                QLatin1String(row.usage));
    return table;
}

// Turns the window's selection into an address value. No selection, an index without a model and a
// row of another kind all give null, so the snapshot's selectedItem key is present either way.
QJsonValue localApiSelectedItemValue(const QModelIndex& index)
{
    if (index.row() < 0 || index.column() < 0 || !index.model())
        return QJsonValue::Null;
    const QVariant kind = index.data(PipelineModel::RowTypeRole);
    if (!kind.isValid())
        return QJsonValue::Null;
    switch (kind.toInt()) {
    case MidiPipelineTableModel::ROW_PIPELINE:
        return buildTolvaneSingleSegmentAddressValue(index.row(), index.column());
    case MidiPipelineTableModel::ROW_COMMENT:
        // A comment is addressed by its row alone, so the column is given as 0 whichever one is
        // selected.
        return buildTolvaneSingleSegmentAddressValue(index.row(), 0);
    default: return QJsonValue::Null;
    }
}

// Builds one object per row, stopping at the first pipe that can't be exported. The rows finished
// by then stay in `rows`, so a caller must discard them on failure, as the snapshot does.
bool buildLocalApiDocumentRowsOfModel(PipelineModel& document, ILiveDeviceInfo* info,
                                      const IPipeNameProvider& names, bool withPortOptions,
                                      QJsonArray& rows, QString& error)
{
    error.clear();
    rows = QJsonArray();
    const MidiPipelineTableModel& grid = document.getTableModel();
    // Passing true prepares the mappings of all pipes in one walk of the table, where asking for
    // each pipe would query the table again every time.
    PipeExportShared shared(document, info, names, true);
    for (int row = 0; row < grid.getRowCount(); ++row) {
        QJsonObject object{{QStringLiteral("row"), row}};
        switch (grid.getRowType(uint16_t(row))) {
        case MidiPipelineTableModel::ROW_PIPELINE: {
            const int columns = grid.getColumns(uint16_t(row));
            QJsonArray pipes;
            for (int column = 0; column < columns; ++column) {
                QJsonObject pipe;
                if (!exportPipeSnapshot(&document, shared, names, row, column, withPortOptions,
                                        pipe, error))
                    return false;
                pipes.append(pipe);
            }
            object.insert(QStringLiteral("rowType"), QStringLiteral("pipeline"));
            object.insert(QStringLiteral("columnCount"), columns);
            object.insert(QStringLiteral("pipes"), pipes);
            break;
        }
        case MidiPipelineTableModel::ROW_COMMENT:
            object.insert(QStringLiteral("rowType"), QStringLiteral("comment"));
            object.insert(QStringLiteral("comment"), grid.getAnnotationByRow(uint16_t(row)));
            break;
        // A row of another kind still gets an entry, which keeps each position in the array equal
        // to the row number.
        default: object.insert(QStringLiteral("rowType"), QStringLiteral("unknown")); break;
        }
        rows.append(object);
    }
    return true;
}

// The filename and selection are passed in because they come from the host and not from the model.
QJsonObject buildLocalApiDocumentSnapshotOfModel(PipelineModel* document, ILiveDeviceInfo* info,
                                                 const IPipeNameProvider& names,
                                                 const QString& filename,
                                                 const QJsonValue& selectedItem,
                                                 bool withPortOptions, QString& error)
{
    error.clear();
    if (!document) {
        error = QString::fromLatin1(LOCAL_API_NO_DOCUMENT);
        return QJsonObject();
    }
    const int rowCount = document->getTableModel().getRowCount();
    QJsonObject snapshot{
        {QStringLiteral("ok"), true},
        {QStringLiteral("filename"), filename},
        {QStringLiteral("description"), document->getDescription()},
        {QStringLiteral("revision"), localApiRevisionOf(*document)},
        {QStringLiteral("rowCount"), rowCount},
    };
    appendLocalApiCapacityFields(*document, snapshot);
    snapshot.insert(QStringLiteral("selectedItem"), selectedItem);

    QJsonArray rows;
    // One failing pipe fails the whole snapshot; returning an empty object here drops the rows
    // already built.
    if (!buildLocalApiDocumentRowsOfModel(*document, info, names, withPortOptions, rows, error))
        return QJsonObject();
    snapshot.insert(QStringLiteral("rows"), rows);
    return snapshot;
}

namespace {

// The pipe's object as exportPipeSnapshot builds it, appended as its compact
// text; the keys in the order the framework sorts them.
bool appendPipeSnapshotText(PipelineModel& document, PipeExportShared& shared,
                            const IPipeNameProvider& names, int row, int column,
                            bool withPortOptions, QByteArray& out, QString& error)
{
    uint8_t pipeId = 0;
    pipe_t pipe;
    QModelIndex index;
    // The lookup and the export both come before the first append, so a pipe that fails adds
    // nothing to `out`.
    if (!resolvePipeLocationInModel(&document, row, column, index, pipeId, pipe, error))
        return false;
    QString type;
    QJsonObject parameters;
    std::vector<ExportedPipeMapping> mappings;
    if (!exportPipeParts(shared, pipeId, pipe, type, parameters, mappings, error))
        return false;
    // The keys are written by hand in sorted order: address, broken, mappings, parameters,
    // portOptions, type. The address is a nested array, so row 2, column 0 gives [[2,0]]. It is
    // always present and comes first, which lets every later key bring its own leading comma,
    // including the optional ones.
    out.append("{\"address\":[[").append(QByteArray::number(row));
    out.append(',').append(QByteArray::number(column)).append("]]");
    if (pipe.isBroken())
        out.append(",\"broken\":true");
    out.append(",\"mappings\":");
    appendExportedMappingsJson(out, mappings);
    out.append(",\"parameters\":");
    appendCompactJson(out, parameters);
    if (withPortOptions) {
        QJsonObject options;
        describePipePortOptionsInModel(&document, names, pipeId, pipe, options);
        if (!options.isEmpty()) {
            out.append(",\"portOptions\":");
            appendCompactJson(out, options);
        }
    }
    out.append(",\"type\":");
    appendJsonString(out, type);
    out.append('}');
    return true;
}

// Text counterpart of buildLocalApiDocumentRowsOfModel. When a pipe fails, the unfinished array
// stays in `out`, and the caller has to throw it away.
bool appendDocumentRowsText(PipelineModel& document, ILiveDeviceInfo* info,
                            const IPipeNameProvider& names, bool withPortOptions, QByteArray& out,
                            QString& error)
{
    const MidiPipelineTableModel& grid = document.getTableModel();
    PipeExportShared shared(document, info, names, true);
    out.append('[');
    for (int row = 0; row < grid.getRowCount(); ++row) {
        if (row != 0)
            out.append(',');
        const QByteArray number = QByteArray::number(row);
        switch (grid.getRowType(uint16_t(row))) {
        case MidiPipelineTableModel::ROW_PIPELINE: {
            const int columns = grid.getColumns(uint16_t(row));
            // Sorted order again: columnCount, pipes, row, rowType. That is why the row number,
            // though known from the start, is written after the pipes.
            out.append("{\"columnCount\":").append(QByteArray::number(columns));
            out.append(",\"pipes\":[");
            for (int column = 0; column < columns; ++column) {
                if (column != 0)
                    out.append(',');
                if (!appendPipeSnapshotText(document, shared, names, row, column, withPortOptions,
                                            out, error))
                    return false;
            }
            out.append("],\"row\":").append(number).append(",\"rowType\":\"pipeline\"}");
            break;
        }
        case MidiPipelineTableModel::ROW_COMMENT:
            out.append("{\"comment\":");
            // Comment text may hold quotes or line breaks, so it goes through the JSON string
            // writer; the literals and numbers around it need no escaping.
            appendJsonString(out, grid.getAnnotationByRow(uint16_t(row)));
            out.append(",\"row\":").append(number).append(",\"rowType\":\"comment\"}");
            break;
        default: out.append("{\"row\":").append(number).append(",\"rowType\":\"unknown\"}"); break;
        }
    }
    out.append(']');
    return true;
}

} // namespace

// Writes the snapshot without first building an object for every row. Only the small fields go
// through a QJsonObject, whose iteration yields its keys in sorted order; the loop slips the rows
// in between them. `text` is either a complete document or empty.
bool writeLocalApiDocumentSnapshotText(PipelineModel* document, ILiveDeviceInfo* info,
                                       const IPipeNameProvider& names, const QString& filename,
                                       const QJsonValue& selectedItem, bool withPortOptions,
                                       QByteArray& text, QString& error)
{
    error.clear();
    text.clear();
    if (!document) {
        error = QString::fromLatin1(LOCAL_API_NO_DOCUMENT);
        return false;
    }
    // The small fields as an object, the rows written in their sorted place.
    QJsonObject head{
        {QStringLiteral("ok"), true},
        {QStringLiteral("filename"), filename},
        {QStringLiteral("description"), document->getDescription()},
        {QStringLiteral("revision"), localApiRevisionOf(*document)},
        {QStringLiteral("rowCount"), document->getTableModel().getRowCount()},
    };
    appendLocalApiCapacityFields(*document, head);
    head.insert(QStringLiteral("selectedItem"), selectedItem);

    const QString rowsKey = QStringLiteral("rows");
    // An estimate that saves reallocations, not a limit: 10 rows and 50 used mappings reserve 4096
    // + 10240 + 8000 = 22336 bytes, and the text grows past that if needed.
    text.reserve(4096 + 1024 * int(document->getTableModel().getRowCount())
                 + 160 * document->getMappings().calcUsedCount());
    text.append('{');
    bool rowsWritten = false;
    // Sets the flag before writing, so that rows which failed part of the way aren't written a
    // second time.
    const auto writeRows = [&] {
        rowsWritten = true;
        text.append("\"rows\":");
        return appendDocumentRowsText(*document, info, names, withPortOptions, text, error);
    };
    for (auto it = head.constBegin(); it != head.constEnd(); ++it) {
        if (it != head.constBegin())
            text.append(',');
        // True at the first key that sorts after "rows". "rowCount" sorts before it, as 'C' is
        // less than 's', and "selectedItem" after it, so the rows land between those two.
        if (!rowsWritten && rowsKey < it.key()) {
            // Leaving the loop is enough on failure: the error text is set by then, and the check
            // after the loop discards what was written.
            if (!writeRows())
                break;
            // The comma before the rows was written at the top of the loop; this one separates
            // them from the key that follows.
            text.append(',');
        }
        appendJsonString(text, it.key());
        text.append(':');
        appendCompactJsonValue(text, it.value());
    }
    // Covers a head without any key sorting after "rows". The present head has such keys, so the
    // loop normally writes the rows. The comma relies on the head not being empty.
    if (error.isEmpty() && !rowsWritten) {
        text.append(',');
        writeRows();
    }
    // The error text decides, not writeRows' result, so a failing export must set a text;
    // otherwise cut-off JSON would be returned as complete.
    if (!error.isEmpty()) {
        text.clear();
        return false;
    }
    text.append('}');
    return true;
}

// Covers only the form of the member; whether the number fits the document is for
// localApiRevisionMatches to say.
bool readLocalApiExpectedRevision(const QJsonObject& body, int& expected)
{
    return readNonNegativeJsonInt(body.value(QStringLiteral("expectedRevision")), expected);
}

bool localApiRevisionMatches(const PipelineModel& document, int expected)
{
    // The sign is tested first because -1 cast to size_t becomes the largest value. Only an exact
    // match passes, so an older and a newer revision are refused alike.
    return expected >= 0 && size_t(expected) == document.version();
}

// Signed 64-bit because QJsonValue stores integers in that type.
qint64 localApiRevisionOf(const PipelineModel& document) { return qint64(document.version()); }

// Returns both numbers, so the client can see how its copy differs from the document and which
// revision is current.
QJsonObject makeLocalApiRevisionMismatch(int expected, const PipelineModel& document)
{
    QJsonObject answer = makeApiErrorObject(QStringLiteral("Revision mismatch."));
    answer.insert(QStringLiteral("expectedRevision"), expected);
    answer.insert(QStringLiteral("revision"), localApiRevisionOf(document));
    return answer;
}

QJsonObject makeLocalApiBadExpectedRevision()
{
    return makeApiErrorObject(QStringLiteral("expectedRevision must be a non-negative integer."));
}
