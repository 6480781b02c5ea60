// The JSON preset writer of the document.
#include "document/PipelineModel.h"

#include "document/json/EmbeddedPresetSchema.h"
#include "document/json/JsonTypeNames.h"
#include "document/json/PresetJsonText.h"
#include "foundation/catalog/ParameterCatalog.h"
#include "mcp_shared/compact_json.h"
#include "mcp_shared/tolvane_preset_schema_id.h"
#include "pipes/PipeNameProvider.h"
#include "pipes/properties/PipeModel.h"
#include "pipes/properties/PipeModelJsonContext.h"
#include "pipes/PipeJsonValues.h"

#include "pipe_library/midi_pipe_fields.h"

#include <QIODevice>

using midilib::pipe_t;

QString PipelineModel::jsonTypeName(const pipe_t& pipe) { return jsonTypeNameOfPipe(pipe); }

// Forwards to the shared table, so the importer and the exporter accept the same set of names.
bool PipelineModel::defaultPipeFromJsonTypeName(const QString& name, pipe_t& out)
{
    return pipeFromJsonTypeName(name, out);
}

namespace {

// These are the types whose product id is handled: saveJson reads the id for them and takes 0 for
// the rest.
bool isControllerType(unsigned type)
{
    return type == midilib::PIPE_CC || type == midilib::PIPE_CC_RPN
           || type == midilib::PIPE_CC_NRPN;
}

// The document's text in the framework's compact form, written as it goes
// instead of built as one nested value and serialised: keys in the order the
// framework sorts them, every value as the framework would write it.
class CompactWriter
{
public:
    // Keeps a reference to the caller's buffer, which must outlive the writer. The writer holds no
    // state about commas or nesting; the caller tracks those, and saveJson also appends mappings
    // to the same buffer directly.
    explicit CompactWriter(QByteArray& out) : m_out(out) {}

    void raw(const char* text) { m_out.append(text); }
    void raw(char c) { m_out.append(c); }
    // A key and its colon, after a comma unless it opens its object.
    void key(const char* name, bool first)
    {
        if (!first)
            m_out.append(',');
        // The name is copied without escaping, so it must be plain text such as the literals used
        // below.
        m_out.append('"').append(name).append("\":");
    }
    // U+FEFF escaped: the framework's parser would drop it from a text's start.
    void string(const QString& text) { appendJsonString(m_out, text, true); }
    void integer(int value) { m_out.append(QByteArray::number(value)); }
    void boolean(bool value) { m_out.append(value ? "true" : "false"); }
    void object(const QJsonObject& value) { appendCompactJson(m_out, value, true); }

private:
    QByteArray& m_out;
};

} // namespace

// Builds the whole document in a memory buffer and hands it to the device at the end, so a pipe or
// row that cannot be exported fails before a byte is written. Nothing sorts the keys afterwards: a
// new key must be added at its sorted place, as in $schema, description, portNames, rows, version.
bool PipelineModel::saveJson(QIODevice& device, const IPipeNameProvider& names,
                             ILiveDeviceInfo* info, QString* error, QStringList* warnings) const
{
    // The list serves export as well as import; clearing it drops what an earlier load or save
    // left behind.
    m_importWarnings.clear();
    // Both outcomes pass through done, so the caller receives the warnings gathered before a
    // failure too.
    const auto done = [&](bool ok) {
        if (warnings)
            *warnings = m_importWarnings;
        return ok;
    };
    const auto fail = [&](const QString& text) {
        if (error)
            *error = text;
        return done(false);
    };

    // A text field's surrogate half without its partner is written as U+FFFD:
    // the reader refuses the escape alone, as no UTF-8 text holds it.
    // `field` names it for the warning.
    const auto writable = [this](const QString& text, const auto& field) {
        // The field argument is a callable, run when a replacement took place, so the label is not
        // built for ordinary text.
        bool replaced = false;
        QString out = withUnpairedSurrogatesReplaced(text, replaced);
        if (replaced)
            m_importWarnings << QStringLiteral("The %1 holds an unpaired UTF-16 surrogate; it is "
                                               "written as U+FFFD.")
                                    .arg(field());
        return out;
    };

    // A size estimate that saves regrowing the buffer: 10 rows and 20 mappings reserve 4096 + 5120
    // + 2560 = 11776 bytes. A longer text still grows it.
    QByteArray text;
    text.reserve(4096 + 512 * int(m_tableModel.getRowCount()) + 128 * m_mappings.getCount());
    CompactWriter out(text);
    out.raw('{');
    out.key("$schema", true);
    out.string(QString::fromLatin1(TOLVANE_PRESET_SCHEMA_ID));
    out.key("description", false);
    out.string(writable(m_description, [] { return QStringLiteral("description"); }));

    QString presetNames[2][16];
    getPortNames(presetNames, false);
    QJsonObject portNames;
    for (int dir = 0; dir < 2; ++dir) {
        QJsonObject entries;
        for (uint8_t port = 0; port < 16; ++port) {
            const QString& name = presetNames[dir][port];
            const QString builtin = port2builtinstring(port);
            // A port is listed when its name is set and differs from the built-in one. The
            // built-in name is the key, as that is what the reader looks up. With no such port the
            // portNames key is left out.
            if (!name.isEmpty() && !builtin.isEmpty() && name != builtin)
                entries.insert(builtin, writable(name, [&] {
                                   return QStringLiteral("name of %1 port \"%2\"")
                                       .arg(dir == 0 ? QStringLiteral("input")
                                                     : QStringLiteral("output"),
                                            builtin);
                               }));
        }
        if (!entries.isEmpty())
            portNames.insert(dir == 0 ? QStringLiteral("inputs") : QStringLiteral("outputs"),
                             entries);
    }
    if (!portNames.isEmpty()) {
        out.key("portNames", false);
        out.object(portNames);
    }

    ParameterCatalog* catalog = parameterCatalog();
    auto* self = const_cast<PipelineModel*>(this); // the per-pipe export reads the document only
    // One context and one walk of the mapping table for every pipe.
    PipeJsonContext context(names, self, info);
    // Indexed by pipe id, so the loop below can take a pipe's mappings without searching the table
    // again.
    const std::vector<std::vector<midilib::MidiMappings::param_info_t>> listings =
        mappingsByPipe(m_mappings);
    std::vector<ExportedPipeMapping> mappings;
    out.key("rows", false);
    out.raw('[');
    // Tracked apart from the row number, because a skipped empty comment at the top must not leave
    // a comma before the first written row.
    bool firstRow = true;
    for (uint16_t row = 0; row < m_tableModel.getRowCount(); ++row) {
        const int kind = m_tableModel.getRowType(row);
        if (kind == MidiPipelineTableModel::ROW_COMMENT) {
            // An empty comment is not written: the format takes none.
            const QString comment = m_tableModel.getAnnotationByRow(row);
            if (comment.isEmpty())
                continue;
            if (!firstRow)
                out.raw(',');
            firstRow = false;
            out.raw('{');
            out.key("comment", true);
            out.string(writable(
                comment, [row] { return QStringLiteral("comment of row %1").arg(row + 1); }));
            out.key("rowType", false);
            out.string(QStringLiteral("comment"));
            out.raw('}');
            continue;
        }
        if (kind != MidiPipelineTableModel::ROW_PIPELINE)
            return fail(QStringLiteral("Unsupported row type for JSON export."));
        if (!firstRow)
            out.raw(',');
        firstRow = false;
        out.raw('{');
        out.key("pipes", true);
        out.raw('[');
        for (uint16_t column = 0; column < m_tableModel.getColumns(row); ++column) {
            const uint8_t id = m_tableModel.getAt(row, column);
            const pipe_t record = m_pipes.at(id);
            const QString type = jsonTypeName(record);
            pipe_t defaults;
            // The default record is not used; the call tests that the reader will know the name. A
            // type named Unknown stops the export here.
            if (!defaultPipeFromJsonTypeName(type, defaults))
                return fail(QStringLiteral("Unsupported pipe type for JSON export: %1").arg(type));
            QJsonObject parameters;
            QString exportError;
            QString adjustment;
            if (!exportPipeJsonParts(context, id, record, listings[id], parameters, &mappings,
                                     nullptr, &exportError, &adjustment))
                return fail(exportError);
            // An adjustment is not an error: the pipe is still written and the note goes to the
            // warnings, with row and column counted from 1.
            if (!adjustment.isEmpty())
                m_importWarnings << QStringLiteral("Row %1 pipe %2: %3.")
                                        .arg(QString::number(row + 1), QString::number(column + 1),
                                             adjustment);
            if (column != 0)
                out.raw(',');
            out.raw('{');
            // Mappings, parameters and product can be absent, so the flag tells the next key
            // whether it needs a comma. The type is written for each pipe and comes last, as its
            // sort order demands.
            bool firstKey = true;
            if (!mappings.empty()) {
                out.key("mappings", firstKey);
                firstKey = false;
                appendExportedMappingsJson(text, mappings);
            }
            if (!parameters.isEmpty()) {
                out.key("parameters", firstKey);
                firstKey = false;
                out.object(parameters);
            }
            // 0 means no product association; the reader stores the same value when the product
            // key is missing.
            const quint16 productId =
                isControllerType(record.getType()) ? midilib::pipeCCNRPNGetProductId(record) : 0;
            if (productId != 0) {
                ProductIdentity identity;
                if (catalog && catalog->product(productId, identity)) {
                    out.key("product", firstKey);
                    firstKey = false;
                    out.raw('{');
                    out.key("manufacturer", true);
                    out.string(identity.manufacturer);
                    out.key("name", false);
                    out.string(identity.name);
                    out.raw('}');
                } else {
                    // An id the catalog cannot name does not stop the export: the product key is
                    // left out, so the pipe loads again with product id 0.
                    m_importWarnings
                        << QStringLiteral("Row %1 pipe %2: product association could not be "
                                          "resolved; exported as custom. %3")
                               .arg(QString::number(row + 1), QString::number(column + 1),
                                    catalog ? catalog->loadError() : QString());
                }
            }
            out.key("type", firstKey);
            out.string(type);
            out.raw('}');
        }
        out.raw(']');
        out.key("rowType", false);
        out.string(QStringLiteral("pipeline"));
        out.raw('}');
    }
    out.raw(']');
    out.key("version", false);
    out.integer(1);
    out.raw('}');

    // A negative result is an error, and the device's own message is passed on.
    if (device.write(text) < 0)
        return fail(device.errorString());
    return done(true);
}
