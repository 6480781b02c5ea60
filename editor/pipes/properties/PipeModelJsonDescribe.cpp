// The description of a pipe's parameters for machines: one object per
// described parameter with its keys, flags, prerequisites and value schema.

#include "pipes/properties/PipeModel.h"

#include "document/PipelineModel.h"
#include "pipes/PipeJsonSchema.h"
#include "pipes/PipeJsonValues.h"
#include "pipes/properties/PipeModelJsonContext.h"

#include "pipe_library/midi_pipe_fields.h"
#include "pipe_library/midi_pipe_params.h"
#include "pipe_library/midi_pipe_values.h"

namespace {

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

// What the first pass learns about one parameter, kept for the second. `param` is borrowed from
// the type model, so entries must not outlive `modelPipe`.
struct Entry
{
    const IParam* param;
    QString name;
    QString key;
    QVariant value;
    PipeParamDependencies dependencies;
    // Set for the two natural minor degrees whether or not they are enabled at the moment.
    bool forced;
};

// The natural 6th and 7th of a Degree to Note pipe are described even while
// disabled: they state when they are available.
bool isForcedMinorDegree(const pipe_t& pipe, ParamIndex paramIndex)
{
    // The pipe type is tested first, so the lookup subtype is read only from a note-lookup record.
    return pipe.getType() == midilib::PIPE_NOTE_LOOKUP
           && midilib::pipeNLUGetType(pipe) == midilib::NOTE_LOOKUP_DEGREE_TO_NOTE
           && (paramIndex == midilib::note_lookup_param::NATURAL_6TH
               || paramIndex == midilib::note_lookup_param::NATURAL_7TH);
}

QJsonArray toJson(const QVector<int>& indexes)
{
    QJsonArray array;
    for (int index : indexes)
        array.append(index);
    return array;
}

} // namespace

// Works in three passes. The first collects the enabled and forced parameters and indexes their
// names and keys, the second builds one object for each with its schema, and the third turns
// prerequisite indexes into names and keys. Objects reach `out` only in the third pass, so a
// failure in the first two leaves it empty, while one in the third can leave the objects finished
// before it. Without a type model the call fails before `out` is touched.
bool PipeModel::describePipeJsonParameters(pipe_id_t pipeId, PipelineModel* document,
                                           ILiveDeviceInfo* info, const IPipeNameProvider& names,
                                           const pipe_t& stored, QJsonArray& out,
                                           QString* error, const pipe_t* reference)
{
    PipeJsonContext context(names, document, info);
    const QSharedPointer<BasePipe> modelPipe =
        context.createModelPipe(stored, pipeMappingsOf(document, pipeId));
    if (!modelPipe) {
        setError(error, QStringLiteral("Failed to inspect pipe parameters for metadata export."));
        return false;
    }
    // Described as exported: each "default" is the value the export writes.
    pipe_t pipe = stored;
    modelPipe->adjustForExport(pipe);
    out = QJsonArray();

    std::vector<Entry> entries;
    QHash<ParamIndex, QString> nameByIndex;
    QHash<ParamIndex, QString> keyByIndex;
    // Must be complete before the second pass reads it, because a parameter may depend on one that
    // comes later in the list.
    QSet<ParamIndex> layoutChanging;
    for (const IParam* param : modelPipe->getParams()) {
        if (!param)
            continue;
        const ParamIndex paramIndex = param->getParamIndex();
        const bool forced = isForcedMinorDegree(pipe, paramIndex);
        // A parameter skipped here enters neither index map, so another one that names it as a
        // prerequisite makes the third pass fail.
        if (!param->isEnabled(pipe) && !forced)
            continue;
        Entry entry{param,
                    param->getName(pipe),
                    param->getJsonKey(pipe),
                    param->getEditValue(pipe),
                    modelPipe->getParamDependenciesByIndex(pipe, paramIndex),
                    forced};
        if (entry.dependencies.rebuildsRows)
            layoutChanging.insert(paramIndex);
        if (entry.key.isEmpty()) {
            setError(error, QStringLiteral("Missing machine parameter key [pipe=%1, paramIndex=%2]")
                                .arg(pipeTypeLabel(pipe), QString::number(paramIndex)));
            return false;
        }
        nameByIndex.insert(paramIndex, entry.name);
        keyByIndex.insert(paramIndex, entry.key);
        // The move empties the entry, so the name and key are copied into the maps first.
        entries.push_back(std::move(entry));
    }

    std::vector<QJsonObject> kept;
    for (Entry& entry : entries) {
        const IParam& param = *entry.param;
        // True when a prerequisite is itself a parameter whose change rebuilds the rows. It
        // matters only when there is no edit value: such a parameter is then left out instead of
        // failing the call.
        const bool excluded = std::any_of(
            entry.dependencies.prerequisites.begin(), entry.dependencies.prerequisites.end(),
            [&](int index) { return layoutChanging.contains(index); });
        QJsonObject object{
            {QStringLiteral("name"), entry.name},
            {QStringLiteral("key"), entry.key},
            {QStringLiteral("paramIndex"), param.getParamIndex()},
            {QStringLiteral("mappable"), param.isMappable()},
            {QStringLiteral("liveOnly"), param.isLiveOnly()},
        };
        // Written only as false; a parameter without the flag gets no such member.
        if (param.getFlags() & PARAM_FLAG_NOT_JSON_EXPORTABLE)
            object.insert(QStringLiteral("jsonExportable"), false);
        if (entry.forced)
            object.insert(QStringLiteral("availableWhen"), describeMinorScaleCondition());
        object.insert(
            QStringLiteral("dependencies"),
            QJsonObject{
                {QStringLiteral("invalidatesLayout"), entry.dependencies.rebuildsRows},
                {QStringLiteral("prerequisiteIndexes"), toJson(entry.dependencies.prerequisites)}});
        if (!entry.value.isValid()) {
            if (excluded)
                continue;
            // Without an edit value only a button is accepted, recognised by its display value,
            // which then stands in for the schema. Anything else fails the whole description.
            const QVariant display = param.getDisplayValue(pipe);
            if (jsonValueKindOf(display) != JsonValueKind::Button) {
                setError(error,
                         QStringLiteral("Missing metadata value for pipe \"%1\" parameter \"%2\".")
                             .arg(pipeTypeLabel(pipe), entry.name));
                return false;
            }
            entry.value = display;
        }
        QJsonObject schema;
        if (!describeParameterSchema(entry.value, pipe, param, schema, error))
            return false;
        // A live-only parameter is described without a default, whatever the schema step wrote.
        if (param.isLiveOnly())
            schema.remove(QStringLiteral("default"));
        // Insertion replaces an existing member, so a schema member with the same name as one set
        // above would win.
        for (auto it = schema.begin(); it != schema.end(); ++it)
            object.insert(it.key(), it.value());
        if (reference)
            describeParameterMappingKeys(object, pipe, *reference, param.getParamIndex());
        kept.push_back(object);
    }

    // The maps also hold parameters that the second pass left out, so a prerequisite on one of
    // those still resolves to its key although `out` has no object for it.
    for (QJsonObject& object : kept) {
        QJsonObject dependencies = object.value(QStringLiteral("dependencies")).toObject();
        QJsonArray prerequisites;
        QJsonArray prerequisiteKeys;
        for (const QJsonValue& item :
             dependencies.value(QStringLiteral("prerequisiteIndexes")).toArray()) {
            const ParamIndex index = item.isDouble() ? item.toInt() : NO_PARAM_INDEX;
            if (nameByIndex.contains(index))
                prerequisites.append(nameByIndex.value(index));
            // Names and keys were indexed together, so both arrays stay parallel. With
            // prerequisites 4 and 7 and only 4 indexed, 4 adds a name and a key, then 7 ends the
            // call with an error.
            if (!keyByIndex.contains(index)) {
                setError(error, QStringLiteral("Unresolved metadata dependency for pipe \"%1\", "
                                               "parameter \"%2\": index %3.")
                                    .arg(pipeTypeLabel(pipe),
                                         object.value(QStringLiteral("key")).toString(),
                                         QString::number(index)));
                return false;
            }
            prerequisiteKeys.append(keyByIndex.value(index));
        }
        dependencies.insert(QStringLiteral("prerequisites"), prerequisites);
        dependencies.insert(QStringLiteral("prerequisiteKeys"), prerequisiteKeys);
        // `toObject` returned a copy, so the extended dependencies must be put back to replace the
        // member that holds only the indexes.
        object.insert(QStringLiteral("dependencies"), dependencies);
        out.append(object);
    }
    return true;
}
