// The per-pipe JSON export: the "parameters" object by machine key and the
// "mappings" array in entry order.

#include "pipes/properties/PipeModel.h"

#include "document/PipelineModel.h"
#include "pipes/PipeJsonValues.h"
#include "pipes/PipeNameProvider.h"
#include "pipes/properties/PipeModelJsonContext.h"

#include "mcp_shared/compact_json.h"

#include <algorithm>

using midilib::MidiMappings;

namespace {

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

QJsonObject mappingObject(const MidiMappings::param_info_t& info, const QString& key)
{
    // The channel is written one above its stored value, so a stored 0 comes out as 1. The range
    // is always the pair low, high, in that order.
    const midilib::ParamMapping& m = info.mapping;
    // One byte packs three fields: bits 0 and 1 are the source, bits 5 and 6 the mode, and bit 7
    // the skip flag. For 0xA1 the source is 1, the mode is (0xA1 >> 5) & 3 = 1, and the flag is
    // set.
    const unsigned trigger = m.data[4];
    return QJsonObject{
        {QStringLiteral("slot"), int(info.number)},
        {QStringLiteral("parameter"), key},
        {QStringLiteral("port"), port2builtinstring(m.getPort())},
        {QStringLiteral("channel"), int(m.getChannel()) + 1},
        {QStringLiteral("range"), QJsonArray{int(m.getLow()), int(m.getHigh())}},
        {QStringLiteral("mode"), mappingModeToken((trigger >> 5) & 3)},
        {QStringLiteral("source"), mappingSourceToken(trigger & 3)},
        {QStringLiteral("skipPipelineProcessing"), (trigger & 0x80) != 0},
    };
}

// The machine keys of the mappings, in entry order; false with the message
// when one has no key or shares it with another mappable parameter.
bool exportMappings(const std::vector<IParam*>& params, const pipe_t& pipe,
                    std::vector<MidiMappings::param_info_t> listing,
                    std::vector<ExportedPipeMapping>& mappings, QString* error)
{
    // The listing came in by value, so sorting leaves the caller's order alone. Entries with equal
    // indexes keep their relative order.
    std::stable_sort(listing.begin(), listing.end(),
                     [](const auto& a, const auto& b) { return a.index < b.index; });
    for (const MidiMappings::param_info_t& info : listing) {
        const ParamIndex target = ParamIndex(info.mapping.getParam());
        QString key;
        // The loop has no early exit: if several mappable parameters carry the target index, the
        // key of the last one is taken. If none does, the key stays empty and the check below
        // refuses the mapping.
        for (const IParam* param : params)
            if (param && param->isMappable() && param->getParamIndex() == target)
                key = param->getJsonKey(pipe);
        // The count includes the target parameter itself, so 1 means the key is unique. With 2 or
        // more, a reader could not tell which parameter the mapping belongs to.
        int sharing = 0;
        for (const IParam* param : params)
            if (param && param->isMappable() && param->getJsonKey(pipe) == key)
                ++sharing;
        if (key.isEmpty() || sharing != 1) {
            setError(error,
                     QStringLiteral("Missing or ambiguous mapping machine key '%1' [pipe=%2, "
                                    "paramIndex=%3]")
                         .arg(key, pipeTypeLabel(pipe), QString::number(target)));
            // Entries pushed before the failure are still in the vector; exportPipeJsonParts
            // clears it when this returns false.
            return false;
        }
        mappings.push_back({info, key});
    }
    return true;
}

} // namespace

// Adjusts a copy of the record first, then reads the parameters, the key table and the mappings
// from that same copy, so the three agree with each other. The outputs passed as pointers are
// optional, and a null one skips its step.
bool exportPipeJsonParts(PipeJsonContext& context, pipe_id_t pipeId, const pipe_t& stored,
                         const std::vector<MidiMappings::param_info_t>& listing,
                         QJsonObject& parameters, std::vector<ExportedPipeMapping>* mappings,
                         MappingKeyTable* keys, QString* error, QString* adjustment)
{
    // The model pipe is created with its mappings keyed by target parameter, so the grouping has
    // to come first.
    PipeParamMappings grouped;
    for (const MidiMappings::param_info_t& info : listing)
        grouped.emplace(ParamIndex(info.mapping.getParam()), info);
    const QSharedPointer<BasePipe> modelPipe = context.createModelPipe(stored, grouped);
    if (!modelPipe) {
        setError(error, QStringLiteral("Failed to inspect pipe parameters for JSON export."));
        return false;
    }
    // The record as the model's own edits would hold it: what is written opens again.
    pipe_t pipe = stored;
    // From here on only the adjusted copy is read. Going back to the stored record for a key or a
    // value could mix two states in one export. The change text is handed out at once, so the
    // caller has it even if a later step fails.
    const QString change = modelPipe->adjustForExport(pipe);
    if (adjustment)
        *adjustment = change;
    const std::vector<IParam*> params = modelPipe->getParams();
    // Starting from an empty object lets the loop below use contains() as its test for duplicate
    // keys.
    parameters = QJsonObject();

    for (const IParam* param : params) {
        // A parameter that is live only, disabled for this record or flagged as not exportable is
        // left out without an error.
        if (!param || param->isLiveOnly() || !param->isEnabled(pipe)
            || (param->getFlags() & PARAM_FLAG_NOT_JSON_EXPORTABLE))
            continue;
        const QVariant value = param->getEditValue(pipe);
        // A button has no value to store, so it is skipped before its key is looked at and cannot
        // cause a key error.
        if (!value.isValid() || jsonValueKindOf(value) == JsonValueKind::Button)
            continue;
        const QString key = param->getJsonKey(pipe);
        if (key.isEmpty() || parameters.contains(key)) {
            setError(error,
                     QStringLiteral("Missing or duplicate machine parameter key '%1' "
                                    "[pipe=%2, paramIndex=%3]")
                         .arg(key, pipeTypeLabel(pipe), QString::number(param->getParamIndex())));
            parameters = QJsonObject();
            return false;
        }
        // The export form has no other way to tell a failure than its message.
        QString fault;
        // The converter reports into a local string because the caller's error pointer may be null
        // or may already hold text.
        const QJsonValue json = exportParameterValue(value, pipe, *param, &fault);
        if (!fault.isEmpty()) {
            setError(error, fault);
            parameters = QJsonObject();
            return false;
        }
        parameters.insert(key, json);
    }
    // The table is filled as a local and assigned whole, so nothing the caller's table held before
    // is left in it. This happens before the mappings are exported, so a mapping error does not
    // undo it.
    if (keys) {
        MappingKeyTable table;
        collectMappingKeys(params, pipe, table);
        *keys = table;
    }

    if (mappings) {
        mappings->clear();
        // Pipe id 0 skips the export and still succeeds, with an empty list.
        if (pipeId != 0 && !exportMappings(params, pipe, listing, *mappings, error)) {
            parameters = QJsonObject();
            mappings->clear();
            return false;
        }
    }
    return true;
}

QJsonArray exportedMappingsJson(const std::vector<ExportedPipeMapping>& mappings)
{
    QJsonArray array;
    for (const ExportedPipeMapping& m : mappings)
        array.append(mappingObject(m.info, m.key));
    return array;
}

// Writes the same members as mappingObject, but straight into the byte array without building JSON
// objects. A member added or changed in one of the two has to be changed in the other, at its
// alphabetical place here.
void appendExportedMappingsJson(QByteArray& out, const std::vector<ExportedPipeMapping>& mappings)
{
    // The keys in the order the framework sorts them.
    out.append('[');
    for (size_t i = 0; i < mappings.size(); ++i) {
        const midilib::ParamMapping& m = mappings[i].info.mapping;
        const unsigned trigger = m.data[4];
        if (i != 0)
            out.append(',');
        out.append("{\"channel\":").append(QByteArray::number(int(m.getChannel()) + 1));
        out.append(",\"mode\":");
        appendJsonString(out, mappingModeToken((trigger >> 5) & 3));
        out.append(",\"parameter\":");
        appendJsonString(out, mappings[i].key);
        out.append(",\"port\":");
        appendJsonString(out, port2builtinstring(m.getPort()));
        out.append(",\"range\":[").append(QByteArray::number(int(m.getLow())));
        out.append(',').append(QByteArray::number(int(m.getHigh())));
        out.append("],\"skipPipelineProcessing\":").append((trigger & 0x80) ? "true" : "false");
        out.append(",\"slot\":").append(QByteArray::number(int(mappings[i].info.number)));
        out.append(",\"source\":");
        appendJsonString(out, mappingSourceToken(trigger & 3));
        out.append('}');
    }
    out.append(']');
}

std::vector<std::vector<MidiMappings::param_info_t>> mappingsByPipe(const MidiMappings& table)
{
    // Pipe id 0 is no pipe: it keeps none.
    std::vector<std::vector<MidiMappings::param_info_t>> byPipe = table.getParamsByPipe();
    byPipe[0].clear();
    return byPipe;
}

bool PipeModel::exportPipeJson(pipe_id_t pipeId, PipelineModel* document, ILiveDeviceInfo* info,
                               const IPipeNameProvider& names, const pipe_t& stored,
                               QJsonObject& parameters, QJsonArray* mappings,
                               QHash<QString, ParamIndex>* keys, QString* error,
                               const pipe_t* /*defaultRecord*/, QString* adjustment)
{
    PipeJsonContext context(names, document, info);
    // Without a document, or for pipe id 0, the listing is empty and the model pipe is created
    // without mappings.
    const std::vector<MidiMappings::param_info_t> listing =
        document && pipeId != 0 ? document->getMappings().getPipeParams(pipeId)
                                : std::vector<MidiMappings::param_info_t>();
    std::vector<ExportedPipeMapping> exported;
    // Without a document there is no mapping to write.
    const bool withMappings = mappings && document && pipeId != 0;
    if (!exportPipeJsonParts(context, pipeId, stored, listing, parameters,
                             withMappings ? &exported : nullptr, keys, error, adjustment)) {
        // A failed export leaves the caller an empty array, not the content of an earlier call.
        if (mappings)
            *mappings = QJsonArray();
        return false;
    }
    // If mappings were requested but there was no document or pipe to read them from, the list is
    // still empty and the caller gets an empty array.
    if (mappings)
        *mappings = exportedMappingsJson(exported);
    return true;
}
