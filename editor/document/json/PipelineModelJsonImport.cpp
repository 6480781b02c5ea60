// The JSON preset reader of the document. The whole text is read and checked
// into a parsed preset first, without touching the document; only then is the
// document rebuilt from it, and a failure there brings back its binary
// snapshot.
#include "document/PipelineModel.h"

#include "document/json/EmbeddedPresetSchema.h"
#include "document/json/PresetJsonText.h"
#include "foundation/catalog/ParameterCatalog.h"
#include "foundation/UiHelpers.h"
#include "pipes/PipeJsonValues.h"
#include "pipes/PipeNameProvider.h"
#include "pipes/properties/PipeModel.h"

#include "pipe_library/midi_pipe_fields.h"

#include <QBuffer>
#include <QHash>
#include <QIODevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <algorithm>
#include <vector>

using midilib::ParamMapping;
using midilib::pipe_t;

namespace {

constexpr int DESCRIPTION_BYTE_LIMIT = 1024;
// A mapping slot is the CC or note number whose list holds the mapping.
constexpr int MAPPING_SLOT_COUNT = 128;

// A mapping as the file gives it. Byte 1 of its data, the pipe id, stays 0 until applyParsedPreset
// has created the pipe and mapWithoutUndo fills it in.
struct ParsedMapping
{
    uint8_t slot = 0;
    ParamMapping mapping{};
};

struct ParsedPipe
{
    pipe_t record{};
    std::vector<ParsedMapping> mappings;
};

// The kind decides which member counts: a pipeline row has at least one pipe, which
// applyParsedPreset relies on when it takes front(), and a comment row has a non-empty text.
// readRows refuses rows that break this.
struct ParsedRow
{
    int kind = MidiPipelineTableModel::ROW_PIPELINE;
    std::vector<ParsedPipe> pipes;
    QString comment;
};

// The reader's whole result. The comments member collects the texts just to measure their storage;
// the rebuild takes them from the rows, where their position is known.
struct ParsedPreset
{
    QString description;
    QString portNames[2][16];
    std::vector<ParsedRow> rows;
    Annotations comments;
};

using KeySet = QSet<QString>;

// Keys let through by the check after the schema pass. The keys name and usbFilters are accepted
// but not copied into ParsedPreset, so they have no effect on the document.
const KeySet& rootKeys()
{
    static const KeySet keys{"$schema",   "version",    "description", "name",
                             "portNames", "usbFilters", "rows"};
    return keys;
}
const KeySet& pipelineRowKeys()
{
    static const KeySet keys{"rowType", "pipes", "row", "columnCount"};
    return keys;
}
const KeySet& commentRowKeys()
{
    static const KeySet keys{"rowType", "comment", "row"};
    return keys;
}
// The keys address and broken are accepted and not read; ids are assigned afresh during the
// rebuild.
const KeySet& pipeKeys()
{
    static const KeySet keys{"type", "product", "parameters", "mappings", "address", "broken"};
    return keys;
}
const KeySet& mappingKeys()
{
    static const KeySet keys{"slot",  "parameter", "port",   "channel",
                             "range", "mode",      "source", "skipPipelineProcessing"};
    return keys;
}

bool checkAllowedJsonKeys(const QJsonObject& object, const KeySet& allowed, const QString& context,
                          QString* error)
{
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!allowed.contains(it.key())) {
            if (error)
                *error = QStringLiteral("%1 contains unsupported key \"%2\".")
                             .arg(context, elidedForMessage(it.key()));
            return false;
        }
    }
    return true;
}

// Escapes a key for use as one JSON Pointer step. The tilde must go first, or the one in a fresh
// ~1 would be escaped again: a/b~c becomes a/b~0c and then a~1b~0c.
QString pointerEscape(QString key)
{
    key.replace(QLatin1Char('~'), QStringLiteral("~0"));
    key.replace(QLatin1Char('/'), QStringLiteral("~1"));
    return key;
}

bool isControllerType(unsigned type)
{
    return type == midilib::PIPE_CC || type == midilib::PIPE_CC_RPN
           || type == midilib::PIPE_CC_NRPN;
}

// Turns a built-in port name into its number from 0 to 15, or -1 when none matches. Names set by
// the user are not considered here.
int builtinPort(const QString& name)
{
    for (uint8_t port = 0; port < 16; ++port)
        if (port2builtinstring(port) == name)
            return port;
    return -1;
}

// The position in the list is the code stored in the mapping, so the order must not change: Scale
// is 0, Slice is 3, and -1 marks an unknown text. sourceCode works the same way.
int modeCode(const QString& text)
{
    static const QStringList modes{"Scale", "Toggle", "Clip", "Slice"};
    return modes.indexOf(text);
}

int sourceCode(const QString& text)
{
    static const QStringList sources{"CC", "Note On", "Note On & Off"};
    return sources.indexOf(text);
}

} // namespace

// The reading half: everything a file can get wrong is found here, before
// the document is touched.
class PresetJsonReader
{
public:
    PresetJsonReader(PipelineModel& document, const IPipeNameProvider& names, ILiveDeviceInfo* info,
                     QString* error, QJsonObject* report)
        : m_doc(document), m_names(names), m_info(info), m_error(error), m_report(report)
    {}

    bool read(const QByteArray& bytes, ParsedPreset& out);

private:
    // Returns false so that a check can end with return fail(...). The text is bounded because it
    // may quote parts of the file.
    bool fail(const QString& text)
    {
        if (m_error)
            *m_error = boundedMessage(text);
        return false;
    }
    // Fills the report with a machine-readable location, then sets the error. The path is a JSON
    // Pointer with indexes from 0, whereas the message text counts rows and pipes from 1.
    bool failWithReport(const QString& text, const QString& code, const QString& path,
                        const QString& message)
    {
        if (m_report)
            *m_report = QJsonObject{{"code", code},
                                    {"path", elidedPointer(path)},
                                    {"message", boundedMessage(message)}};
        return fail(text);
    }
    bool readPortNames(const QJsonObject& root, ParsedPreset& out);
    bool readRows(const QJsonArray& rows, ParsedPreset& out);
    bool readPipe(const QJsonValue& value, int r, int p, int n, ParsedPipe& out);
    bool readMapping(const QJsonValue& value, int r, int p, const QHash<QString, ParamIndex>& keys,
                     ParsedPipe& pipe);

    // Not const because readPipe appends to the document's import warnings; its pipes and texts
    // are left alone until the apply step.
    PipelineModel& m_doc;
    const IPipeNameProvider& m_names;
    ILiveDeviceInfo* m_info;
    QString* m_error;
    QJsonObject* m_report;
};

// Runs the checks from broad to detailed: syntax, size, schema, then the fields one at a time. The
// first failure ends the read, and loadJson then drops the partly filled result.
bool PresetJsonReader::read(const QByteArray& bytes, ParsedPreset& out)
{
    QJsonParseError parseError;
    const QJsonDocument document = parsePresetJsonDocument(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return fail(parseError.errorString());
    if (!document.isObject())
        return fail(QStringLiteral("Preset JSON root must be an object."));
    const QJsonObject root = document.object();

    // A file with more pipes or mappings than the document can hold would be
    // refused when applied anyway; refusing it here spares the schema pass
    // over a huge text.
    {
        // toArray and toObject give an empty value for a wrong type, so a malformed row or pipe
        // counts as nothing here and is left for the schema check to report.
        qint64 pipes = 0;
        qint64 mappings = 0;
        for (const QJsonValue& row : root.value(QStringLiteral("rows")).toArray())
            for (const QJsonValue& pipe : row.toObject().value(QStringLiteral("pipes")).toArray()) {
                ++pipes;
                mappings += pipe.toObject().value(QStringLiteral("mappings")).toArray().size();
            }
        // One record is not available for pipes, as id 0 means no pipe. With a store of 256
        // records, 255 pipes pass and 256 are refused.
        if (pipes > qint64(m_doc.getPipes().getCount()) - 1)
            return fail(QStringLiteral("Failed to rebuild pipeline during JSON import: the preset "
                                       "has %1 pipes, and a preset holds at most %2.")
                            .arg(pipes)
                            .arg(m_doc.getPipes().getCount() - 1));
        if (mappings > qint64(m_doc.getMappings().getCount()) - 1)
            return fail(QStringLiteral("Failed to restore mapping for imported preset."));
    }

    if (!validatePresetDocumentAgainstEmbeddedSchema(document, m_error, m_report))
        return false;
    if (!checkAllowedJsonKeys(root, rootKeys(), QStringLiteral("Preset root"), m_error))
        return false;
    if (root.value(QStringLiteral("version")).toInt(0) != 1)
        return fail(QStringLiteral("Unsupported preset JSON version."));
    // An absent description is allowed and becomes an empty string, which replaces the current one
    // on apply; a null value counts as present and is refused.
    const QJsonValue description = root.value(QStringLiteral("description"));
    if (!description.isUndefined() && !description.isString())
        return fail(QStringLiteral("Preset field \"description\" must be a string."));
    out.description = description.toString();
    if (hasUnpairedSurrogate(out.description))
        return fail(
            QStringLiteral("Preset field \"description\" contains an unpaired UTF-16 surrogate."));
    // The limit counts UTF-8 bytes, not characters: 600 letters of two bytes each make 1200 and
    // are refused.
    if (!fitsUtf8ByteLimit(out.description, DESCRIPTION_BYTE_LIMIT))
        return fail(
            QStringLiteral("Description exceeds the UTF-8 byte limit of %1 bytes (%2 used).")
                .arg(DESCRIPTION_BYTE_LIMIT)
                .arg(utf8BytesUsed(out.description)));
    if (!readPortNames(root, out))
        return false;
    const QJsonValue rows = root.value(QStringLiteral("rows"));
    if (!rows.isArray())
        return fail(QStringLiteral("Preset field \"rows\" must be an array."));
    return readRows(rows.toArray(), out);
}

// Fills the names by direction, 0 for inputs and 1 for outputs, and by built-in port number. Ports
// that the file does not mention keep an empty name, and the apply step writes those too, so
// earlier names of the document are cleared.
bool PresetJsonReader::readPortNames(const QJsonObject& root, ParsedPreset& out)
{
    const QJsonValue portNames = root.value(QStringLiteral("portNames"));
    if (portNames.isUndefined())
        return true;
    if (!portNames.isObject())
        return fail(QStringLiteral("Preset field \"portNames\" must be an object."));
    for (int dir = 0; dir < 2; ++dir) {
        const QJsonObject names =
            portNames.toObject()
                .value(dir == 0 ? QStringLiteral("inputs") : QStringLiteral("outputs"))
                .toObject();
        for (auto it = names.begin(); it != names.end(); ++it) {
            if (!it.value().isString())
                return fail(QStringLiteral("Port name override for \"%1\" must be a string.")
                                .arg(elidedForMessage(it.key())));
            const int port = builtinPort(it.key());
            if (port < 0)
                return fail(QStringLiteral("Unknown canonical port name \"%1\".")
                                .arg(elidedForMessage(it.key())));
            if (hasUnpairedSurrogate(it.value().toString()))
                return fail(QStringLiteral("Port name override for \"%1\" contains an unpaired "
                                           "UTF-16 surrogate.")
                                .arg(it.key()));
            out.portNames[dir][port] = it.value().toString();
        }
    }
    return true;
}

// Appends rows in file order, since the position of a comment depends on the pipelines around it.
// The index r counts from 0 for report paths and is raised by 1 for messages: the third row is Row
// 3 and /rows/2.
bool PresetJsonReader::readRows(const QJsonArray& rows, ParsedPreset& out)
{
    out.rows.reserve(size_t(rows.size()));
    for (int r = 0; r < rows.size(); ++r) {
        const QString rowName = QStringLiteral("Row %1").arg(r + 1);
        if (!rows[r].isObject())
            return fail(QStringLiteral("Row %1 must be an object.").arg(r + 1));
        const QJsonObject row = rows[r].toObject();
        const QString kind = row.value(QStringLiteral("rowType")).toString();
        if (kind == QLatin1String("pipeline")) {
            if (!checkAllowedJsonKeys(row, pipelineRowKeys(), rowName, m_error))
                return false;
            const QJsonValue pipesValue = row.value(QStringLiteral("pipes"));
            if (!pipesValue.isArray())
                return fail(
                    QStringLiteral("Row %1 pipeline field \"pipes\" must be an array.").arg(r + 1));
            const QJsonArray pipes = pipesValue.toArray();
            if (pipes.isEmpty())
                return fail(
                    QStringLiteral("Row %1 pipeline must contain at least one pipe.").arg(r + 1));
            ParsedRow parsed;
            parsed.pipes.resize(size_t(pipes.size()));
            for (int p = 0; p < pipes.size(); ++p)
                if (!readPipe(pipes[p], r, p, pipes.size(), parsed.pipes[size_t(p)]))
                    return false;
            out.rows.push_back(std::move(parsed));
        } else if (kind == QLatin1String("comment")) {
            if (!checkAllowedJsonKeys(row, commentRowKeys(), rowName, m_error))
                return false;
            const QJsonValue comment = row.value(QStringLiteral("comment"));
            if (!comment.isString())
                return fail(QStringLiteral("Row %1 comment field must be a string.").arg(r + 1));
            if (comment.toString().isEmpty())
                return fail(
                    QStringLiteral("Row %1 comment field must be a non-empty string.").arg(r + 1));
            if (hasUnpairedSurrogate(comment.toString()))
                return fail(QStringLiteral("Row %1 comment field contains an unpaired UTF-16 "
                                           "surrogate.")
                                .arg(r + 1));
            // Comment texts are added one by one and the total is measured after each, so the
            // report points to the first comment that no longer fits. Needing exactly the budget
            // is still accepted.
            out.comments.set(quint16(out.comments.size()), comment.toString());
            const unsigned long needed = out.comments.getSpaceRequired();
            const size_t budget = m_doc.getAnnotationSizeLimit();
            if (needed > budget) {
                const QString text =
                    QStringLiteral("Imported preset comments exceed the annotation capacity of the "
                                   "current device or profile (%1 of %2 bytes required).")
                        .arg(needed)
                        .arg(budget);
                return failWithReport(text, QStringLiteral("comment-storage-capacity"),
                                      QStringLiteral("/rows/%1/comment").arg(r), text);
            }
            ParsedRow parsed;
            parsed.kind = MidiPipelineTableModel::ROW_COMMENT;
            parsed.comment = comment.toString();
            out.rows.push_back(std::move(parsed));
        } else {
            return fail(QStringLiteral("Row %1 has unsupported rowType \"%2\".")
                            .arg(r + 1)
                            .arg(elidedForMessage(kind)));
        }
    }
    return true;
}

// Turns one pipe object into a record and its mappings; p is the column from 0 and n the number of
// pipes in the row. The default record of the type settles the position rules and is the base for
// importPipeJson. readMapping then resolves its parameter names through the key table which that
// call filled.
bool PresetJsonReader::readPipe(const QJsonValue& value, int r, int p, int n, ParsedPipe& out)
{
    const QString row = QString::number(r + 1);
    const QString column = QString::number(p + 1);
    if (!value.isObject())
        return fail(QStringLiteral("Row %1 pipe %2 must be an object.").arg(row, column));
    const QJsonObject pipe = value.toObject();
    if (!checkAllowedJsonKeys(pipe, pipeKeys(), QStringLiteral("Row %1 pipe %2").arg(row, column),
                              m_error))
        return false;
    const QString type = pipe.value(QStringLiteral("type")).toString();
    pipe_t defaults;
    if (!PipelineModel::defaultPipeFromJsonTypeName(type, defaults))
        return fail(
            QStringLiteral("Unknown pipe type \"%1\" in row %2.").arg(elidedForMessage(type), row));

    if (p == 0 && !defaults.isEventSource())
        return failWithReport(
            QStringLiteral("Row %1 pipeline must start with an input or generator pipe.").arg(row),
            QStringLiteral("invalid-pipe-position"), QStringLiteral("/rows/%1/pipes/0/type").arg(r),
            QStringLiteral("Pipeline must start with an input or generator pipe."));
    // After the first column a pure source is refused, while a dual-role one may stay. An output
    // must be last: in a row of three pipes it fits at p = 2 and not at p = 1.
    if ((p > 0 && defaults.isEventSource() && !defaults.isDualRole())
        || (defaults.getType() == midilib::PIPE_OUTPUT && p != n - 1)) {
        const QString text =
            QStringLiteral("Pipe \"%1\" cannot occupy column %2 in row %3.").arg(type, column, row);
        return failWithReport(text, QStringLiteral("invalid-pipe-position"),
                              QStringLiteral("/rows/%1/pipes/%2/type").arg(r).arg(p), text);
    }

    const QJsonValue parametersValue = pipe.value(QStringLiteral("parameters"));
    if (!parametersValue.isUndefined() && !parametersValue.isObject())
        return fail(
            QStringLiteral("Row %1 pipe %2: \"parameters\" must be an object.").arg(row, column));
    const QJsonObject parameters = parametersValue.toObject();
    QHash<QString, ParamIndex> keys;
    QString modelError;
    // Pipe id 0 is passed because the pipe is not in the document yet. On success the call leaves
    // the record in out.record and the parameter names with their indexes in keys.
    if (!PipeModel::importPipeJson(0, &m_doc, m_info, m_names, defaults, parameters, out.record,
                                   &keys, &modelError, p == 0)) {
        if (m_report) {
            // Narrows the path to the parameter whose quoted name occurs in the message, taking
            // the first match in key order. Without a match the path stays on the parameters
            // object.
            QString path = QStringLiteral("/rows/%1/pipes/%2/parameters").arg(r).arg(p);
            for (auto it = parameters.begin(); it != parameters.end(); ++it)
                if (modelError.contains(QLatin1Char('"') + it.key() + QLatin1Char('"'))) {
                    path += QLatin1Char('/') + pointerEscape(it.key());
                    break;
                }
            // The values in force when the check failed: described defaults go in first, then the
            // file's own values overwrite them. With a default of 0 and a file value of 5 for one
            // key, the report shows 5.
            QJsonObject controllers;
            QJsonArray described;
            if (PipeModel::describePipeJsonParameters(0, &m_doc, m_info, m_names, defaults,
                                                      described, nullptr, nullptr))
                for (const QJsonValue& entry : described) {
                    const QJsonObject object = entry.toObject();
                    if (object.contains(QStringLiteral("default")))
                        controllers.insert(object.value(QStringLiteral("key")).toString(),
                                           object.value(QStringLiteral("default")));
                }
            for (auto it = parameters.begin(); it != parameters.end(); ++it)
                controllers.insert(it.key(), it.value());
            *m_report = QJsonObject{{"code", "active-parameter-constraint"},
                                    {"path", path},
                                    {"message", modelError},
                                    {"controllers", controllers}};
        }
        return fail(QStringLiteral("Row %1, pipe %2: %3").arg(row, column, modelError));
    }

    const unsigned builtType = out.record.getType();
    const QJsonValue product = pipe.value(QStringLiteral("product"));
    if (!product.isUndefined()) {
        const QJsonObject identity = product.toObject();
        const QJsonValue manufacturer = identity.value(QStringLiteral("manufacturer"));
        const QJsonValue name = identity.value(QStringLiteral("name"));
        // The object must have exactly two members, both strings with more than blanks. The size
        // test refuses extra keys, and a null product fails isObject.
        if (!isControllerType(builtType) || !product.isObject() || identity.size() != 2
            || !manufacturer.isString() || !name.isString()
            || manufacturer.toString().trimmed().isEmpty() || name.toString().trimmed().isEmpty())
            return fail(
                QStringLiteral("Row %1 pipe %2: invalid product identity.").arg(row, column));
        ParameterCatalog* catalog = m_doc.parameterCatalog();
        quint16 productId = 0;
        // An unresolved product does not fail the import: the id is set back to 0, in case resolve
        // wrote to it, and a warning is added.
        if (!catalog
            || !catalog->resolve(ProductIdentity{manufacturer.toString(), name.toString()},
                                 productId)) {
            productId = 0;
            m_doc.m_importWarnings.append(
                QStringLiteral("Row %1 pipe %2: unknown or ambiguous product %3 / %4; imported as "
                               "custom. %5")
                    .arg(row, column, elidedForMessage(manufacturer.toString()),
                         elidedForMessage(name.toString()),
                         catalog ? catalog->loadError() : QString()));
        }
        midilib::pipeCCNRPNSetProductId(out.record, productId);
    } else if (isControllerType(builtType)) {
        // Without a product key the id is cleared, so the result does not depend on what the
        // default record or the parameters left there.
        midilib::pipeCCNRPNSetProductId(out.record, 0);
    }

    const QJsonArray mappings = pipe.value(QStringLiteral("mappings")).toArray();
    for (const QJsonValue& mapping : mappings)
        if (!readMapping(mapping, r, p, keys, out))
            return false;
    return true;
}

// Checks one mapping and packs it into six data bytes: port and channel, pipe id, low, high,
// flags, parameter index. The result joins the parsed pipe; the document's mapping table is not
// touched.
bool PresetJsonReader::readMapping(const QJsonValue& value, int r, int p,
                                   const QHash<QString, ParamIndex>& keys, ParsedPipe& pipe)
{
    const QString row = QString::number(r + 1);
    const QString column = QString::number(p + 1);
    if (!value.isObject())
        return fail(
            QStringLiteral("Row %1 pipe %2 mappings must contain only objects.").arg(row, column));
    const QJsonObject object = value.toObject();
    if (!checkAllowedJsonKeys(object, mappingKeys(),
                              QStringLiteral("Row %1 pipe %2 mapping").arg(row, column), m_error))
        return false;
    const QString parameter = object.value(QStringLiteral("parameter")).toString();
    const QString quoted = elidedForMessage(parameter);
    // The table holds the parameters of this very pipe. A name that is not in it and one without a
    // library index are refused with the same message.
    const auto key = keys.constFind(parameter);
    const auto libraryIndex =
        key == keys.constEnd() ? std::nullopt : toPipeLibraryParamIndex(key.value());
    if (!libraryIndex)
        return fail(QStringLiteral("Unknown mapped parameter \"%1\" in row %2.").arg(quoted, row));
    const int mode = modeCode(object.value(QStringLiteral("mode")).toString());
    if (mode < 0)
        return fail(QStringLiteral("Unknown mapping mode for parameter \"%1\".").arg(quoted));
    const int source = sourceCode(object.value(QStringLiteral("source")).toString());
    if (source < 0)
        return fail(QStringLiteral("Unknown mapping source for parameter \"%1\".").arg(quoted));
    const QJsonValue portValue = object.value(QStringLiteral("port"));
    // The built-in name is tried first, then the names from the provider. The loop condition stops
    // at the first hit, so a user name that equals another port's built-in name does not win.
    int port = portValue.isString() ? builtinPort(portValue.toString()) : -1;
    for (uint8_t candidate = 0; port < 0 && portValue.isString() && candidate < 16; ++candidate)
        if (port2string(m_names, candidate, true) == portValue.toString())
            port = candidate;
    if (port < 0)
        return fail(QStringLiteral("Unknown mapping port for parameter \"%1\".").arg(quoted));
    const QJsonValue range = object.value(QStringLiteral("range"));
    if (!range.isArray() || range.toArray().size() != 2)
        return fail(
            QStringLiteral("Mapping range for parameter \"%1\" must be [low, high].").arg(quoted));
    // The slot names the CC or note number; the table's capacity limits the
    // number of mappings, not the numbers they sit under.
    const int slot = object.value(QStringLiteral("slot")).toInt(-1);
    if (slot < 0 || slot >= MAPPING_SLOT_COUNT)
        return fail(
            QStringLiteral("Mapping slot for parameter \"%1\" is out of range.").arg(quoted));

    // A missing channel means 1. Channels are stored from 0: 1 becomes 0, 16 becomes 15.
    const int channel = std::max(1, object.value(QStringLiteral("channel")).toInt(1));
    ParsedMapping parsed;
    parsed.slot = uint8_t(slot);
    parsed.mapping = ParamMapping::fromU64(0);
    // Port in the high four bits, channel in the low four: port 2 with channel 10 gives 0x20 | 9 =
    // 0x29.
    parsed.mapping.data[0] = uint8_t((port << 4) | ((channel - 1) % 16));
    parsed.mapping.data[1] = 0;
    parsed.mapping.data[2] = uint8_t(range.toArray()[0].toInt(0) & 0x7F);
    parsed.mapping.data[3] = uint8_t(range.toArray()[1].toInt(0) & 0x7F);
    // The source sits in the lowest bits, the mode in bits 5 and 6, and bit 7 is the skip flag:
    // Note On with Clip gives 1 | 64 = 0x41, and 0xC1 with the flag set.
    parsed.mapping.data[4] = uint8_t(
        source | (mode << 5)
        | (object.value(QStringLiteral("skipPipelineProcessing")).toBool(false) ? 0x80 : 0));
    parsed.mapping.data[5] = uint8_t(*libraryIndex);
    // Within a pipe, a repeat of the same slot and the same six bytes is refused here, while the
    // document is still untouched. Mappings that differ in range or mode go on to the target check
    // in mapWithoutUndo.
    for (const ParsedMapping& earlier : pipe.mappings)
        if (earlier.slot == parsed.slot
            && std::equal(earlier.mapping.data, earlier.mapping.data + 6, parsed.mapping.data))
            return fail(QStringLiteral("Mapping slot %1 is assigned more than once to the same "
                                       "parameter on the same pipe.")
                            .arg(slot));
    pipe.mappings.push_back(parsed);
    return true;
}

// Reads, then applies; applyParsedPreset runs on a preset that passed the reader as a whole. The
// warnings are cleared first since readPipe appends to them, and are handed over on failure too.
// The report is filled by the reading half alone.
bool PipelineModel::loadJson(QIODevice& device, const IPipeNameProvider& names,
                             ILiveDeviceInfo* info, QString* error, QJsonObject* report,
                             QStringList* warnings)
{
    m_importWarnings.clear();
    ParsedPreset parsed;
    PresetJsonReader reader(*this, names, info, error, report);
    bool ok = reader.read(device.readAll(), parsed);
    if (ok)
        ok = applyParsedPreset(&parsed, error);
    if (warnings)
        *warnings = m_importWarnings;
    return ok;
}

// The application half. The parsed preset is passed opaquely so that its
// types stay local to this file.
bool PipelineModel::applyParsedPreset(const void* parsedPreset, QString* error)
{
    const ParsedPreset& parsed = *static_cast<const ParsedPreset*>(parsedPreset);
    // Comments need a pipeline to stand by; known before anything changes,
    // so the document need not be rebuilt and restored to refuse them.
    const auto isPipeline = [](const ParsedRow& row) {
        return row.kind == MidiPipelineTableModel::ROW_PIPELINE;
    };
    // A preset without rows passes this test and leads to an empty pipeline table.
    if (!parsed.rows.empty() && std::none_of(parsed.rows.begin(), parsed.rows.end(), isPipeline))
        return failImport(
            error, QStringLiteral("Cannot import comment rows without at least one pipeline row."));
    // The inner block ends the stream and closes the buffer before restore reads the snapshot.
    // Failures inside it return directly, as nothing has been changed yet.
    QByteArray snapshot;
    {
        QBuffer buffer(&snapshot);
        if (!buffer.open(QIODevice::WriteOnly))
            return failImport(error,
                              QStringLiteral("Failed to create preset backup before JSON import."));
        QDataStream out(&buffer);
        if (!save(out))
            return failImport(error,
                              QStringLiteral("Failed to create preset backup before JSON import."));
    }

    // Every row and column may change: the views start over.
    beginResetModel();
    // Starting the store over resets its bracket state: the bracket opens
    // on the empty store.
    m_tableModel.clear();
    m_tableModel.beginChanges();
    // Undoes a partial rebuild. The change bracket and the model reset are closed first, so load
    // starts with neither open. Failures from here on must go through it; failImport alone would
    // leave both open and the document half built.
    const auto restore = [&](const QString& text) {
        m_tableModel.endChanges();
        endResetModel();
        QBuffer buffer(&snapshot);
        buffer.open(QIODevice::ReadOnly);
        QDataStream in(&buffer);
        load(in);
        return failImport(error, text);
    };

    m_description = parsed.description;
    for (int dir = 0; dir < 2; ++dir)
        for (int port = 0; port < 16; ++port)
            m_portNames[0][dir][port] = parsed.portNames[dir][port];

    const QString rebuildFailed = QStringLiteral("Failed to rebuild pipeline during JSON import.");
    // New ids by pipeline and column. The first index counts pipeline rows and leaves comments
    // out, so with pipeline, comment, pipeline in the file the last row is ids[1].
    std::vector<std::vector<uint8_t>> ids;
    for (const ParsedRow& row : parsed.rows) {
        if (row.kind != MidiPipelineTableModel::ROW_PIPELINE)
            continue;
        std::vector<uint8_t> rowIds;
        // The first pipe starts a new chain. It is a copy whose broken flag and next link are
        // cleared, so no link from the parsed record gets into the store.
        pipe_t first = row.pipes.front().record;
        first.data[midilib::PIPE_BYTE_FLAGS] &= uint8_t(~midilib::PIPE_BROKEN_FLAG);
        first.data[midilib::PIPE_BYTE_NEXT] = 0;
        const uint8_t head = m_tableModel.builder().addPipe(0, first);
        // Brings the grid up to date with the new chain; gridRow below counts on that chain being
        // the last row.
        m_tableModel.analyze();
        if (head == 0)
            return restore(rebuildFailed);
        rowIds.push_back(head);
        const uint16_t gridRow = uint16_t(m_tableModel.getRowCount() - 1);
        for (size_t k = 1; k < row.pipes.size(); ++k) {
            // Later pipes go in one column at a time, left to right, so the k pipes before column
            // k are in place when it is filled.
            const uint8_t id =
                m_tableModel.insert(gridRow, uint16_t(k), row.pipes[k].record, false);
            if (id == 0)
                return restore(rebuildFailed);
            rowIds.push_back(id);
        }
        ids.push_back(std::move(rowIds));
    }

    // Mappings wait until the pipes exist, as mapWithoutUndo needs a pipe's id and looks it up in
    // the table. The counter advances with pipeline rows, in step with ids.
    size_t pipeline = 0;
    for (const ParsedRow& row : parsed.rows) {
        if (row.kind != MidiPipelineTableModel::ROW_PIPELINE)
            continue;
        for (size_t k = 0; k < row.pipes.size(); ++k)
            for (const auto& mapping : row.pipes[k].mappings)
                if (mapWithoutUndo(ids[pipeline][k], mapping.slot, mapping.mapping) == 0)
                    return restore(
                        QStringLiteral("Failed to restore mapping for imported preset."));
        ++pipeline;
    }

    // Comments: each run goes directly above the pipeline that follows it in
    // the file, or to the bottom after the last pipeline.
    size_t passed = 0;
    // The loop head has no step: a pipeline advances i by one, and a run of comments is consumed
    // by the inner loop. For comment, pipeline, comment, comment, pipeline, comment the runs go
    // above ids[0], above ids[1] and to the bottom, as passed is 0, 1 and 2.
    for (size_t i = 0; i < parsed.rows.size();) {
        if (parsed.rows[i].kind == MidiPipelineTableModel::ROW_PIPELINE) {
            ++passed;
            ++i;
            continue;
        }
        // insertComment's flag: true puts the comment below the anchor's row.
        QModelIndex anchor;
        bool below = false;
        if (passed < ids.size()) {
            // The pipeline is looked up by the id of its first pipe and not by row number, since
            // comments inserted earlier can have moved the rows down.
            const uint8_t wanted = ids[passed].empty() ? 0 : ids[passed].front();
            int found = -1;
            for (uint16_t r = 0; wanted != 0 && found < 0 && r < m_tableModel.getRowCount(); ++r) {
                if (m_tableModel.getRowType(r) != MidiPipelineTableModel::ROW_PIPELINE)
                    continue;
                for (uint16_t c = 0; c < m_tableModel.getColumns(r); ++c)
                    if (m_tableModel.getAt(r, c) == wanted)
                        found = r;
            }
            if (found < 0)
                return restore(
                    QStringLiteral("Failed to locate imported pipeline for comment restoration."));
            anchor = index(found, 0);
        } else {
            if (ids.empty())
                return restore(QStringLiteral(
                    "Cannot import comment rows without at least one pipeline row."));
            anchor = index(m_tableModel.getRowCount(), 0);
            below = true;
        }
        for (; i < parsed.rows.size() && parsed.rows[i].kind == MidiPipelineTableModel::ROW_COMMENT;
             ++i) {
            QString reason;
            if (!canAddComment(anchor, &reason))
                return restore(
                    QStringLiteral("Row %1 comment import failed: %2").arg(i + 1).arg(reason));
            // This is the row the new comment will take, worked out before the insertion shifts
            // rows. With the pipeline at row 4, the first comment takes row 4; the second goes
            // below it to row 5, and the pipeline ends at row 6.
            int next = anchor.row();
            if (below && anchor.isValid()
                && data(anchor, RowTypeRole).toInt() == MidiPipelineTableModel::ROW_COMMENT)
                ++next;
            insertComment(anchor, parsed.rows[i].comment, below);
            anchor = index(next, 0);
            below = true;
            if (!anchor.isValid())
                return restore(QStringLiteral(
                    "Failed to preserve imported comment position during comment restoration."));
        }
    }

    // Closed in the same order as in restore. The signal follows the reset, so its receivers read
    // the finished document.
    m_tableModel.endChanges();
    endResetModel();
    emit descriptionChanged();
    return true;
}

bool PipelineModel::failImport(QString* error, const QString& text)
{
    if (error)
        *error = boundedMessage(text);
    return false;
}

// The document's map checks without an undo command or a version step: the
// import's mappings belong to the content it builds, not to an edit.
uint16_t PipelineModel::mapWithoutUndo(uint8_t pipeId, uint8_t slot, ParamMapping mapping)
{
    // A result of 0 means failure, which applyParsedPreset turns into a restore. Editing must be
    // allowed and the pipe must already stand in the table.
    if (!(m_allowedActions & ACTION_EDIT) || pipeId == 0 || !getIndex(pipeId).isValid())
        return 0;
    mapping.data[1] = pipeId;
    // The same target on the same slot: only the slot's own list can hold it.
    bool taken = false;
    const ParamMapping* entries = m_mappings.getEntries();
    // Returning false ends the walk at the first hit. Without that the next entry would overwrite
    // taken.
    m_mappings.forEachInList(slot, [&](unsigned short i) {
        taken = entries[i].sameTarget(mapping);
        return !taken;
    });
    if (taken)
        return 0;
    if (m_mappings.isFull())
        return 0;
    unsigned short prev = 0;
    return m_mappings.map(prev, pipeId, slot, mapping);
}
