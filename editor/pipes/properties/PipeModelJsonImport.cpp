// The per-pipe JSON import: a record built from a base record and a
// "parameters" object, key by key on a staging store, so that every value
// takes the road of an edit in the properties panel and a key whose
// parameter exists only after another change is applied after it.

#include "pipes/properties/PipeModel.h"

#include "device/HeapPipes.h"
#include "document/PipelineModel.h"
#include "pipes/PipeJsonValues.h"
#include "pipes/properties/PipeModelJsonContext.h"

#include "pipe_library/midi_pipe_factory.h"
#include "pipe_library/midi_pipeline_builder.h"

#include <algorithm>
#include <optional>

using midilib::MidiPipelineBuilder;

namespace {

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

// The record's model on the staging store, its pending keys applied pass by
// pass; false with the message of the first refusal.
class StagedImport
{
public:
    StagedImport(PipeJsonContext& context, MidiPipelineBuilder& builder, midilib::MidiPipes& store,
                 uint8_t stagingId, const QJsonObject& parameters)
        : m_context(context), m_builder(builder), m_store(store), m_id(stagingId)
    {
        for (auto it = parameters.begin(); it != parameters.end(); ++it)
            m_pending.insert(it.key(), it.value());
    }

    bool run(QString* error)
    {
        // Each pass consumes a key or ends the import: at most keys + 1 passes.
        while (!m_pending.isEmpty())
            if (!runPass(error))
                return false;
        return true;
    }

    const pipe_t& record() const { return m_store.at(m_id); }

private:
    bool runPass(QString* error)
    {
        const QSharedPointer<BasePipe> modelPipe = m_context.createModelPipe(record());
        if (!modelPipe) {
            setError(error, QStringLiteral("Failed to inspect pipe parameters for JSON import."));
            return false;
        }
        const std::vector<IParam*> params = modelPipe->getParams();
        // The machine keys as the pass starts; after a change in the pass a
        // key is read from the working record (it may follow another value).
        std::vector<QString> keys;
        for (const IParam* param : params)
            keys.push_back(param ? param->getJsonKey(record()) : QString());
        QSet<ParamIndex> pendingIndexes;
        for (size_t i = 0; i < params.size(); ++i)
            if (params[i] && !params[i]->isLiveOnly() && m_pending.contains(keys[i]))
                pendingIndexes.insert(params[i]->getParamIndex());
        bool changed = false;
        bool progress = false;
        for (size_t i = 0; i < params.size(); ++i) {
            const IParam* param = params[i];
            if (!param || param->isLiveOnly())
                continue;
            // The key first: the edit value of a choice is built afresh on
            // every call, and only pending keys need it.
            const pipe_t working = record();
            const QString key = changed ? param->getJsonKey(working) : keys[i];
            if (!m_pending.contains(key))
                continue;
            if (!param->isEnabled(working))
                continue;
            const QJsonValue json = m_pending.value(key);
            const PipeParamDependencies dependencies =
                modelPipe->getParamDependenciesByIndex(working, param->getParamIndex());
            const bool deferred =
                std::any_of(dependencies.prerequisites.begin(), dependencies.prerequisites.end(),
                            [&](int index) { return pendingIndexes.contains(index); });
            if (deferred)
                continue;
            const QVariant current = param->getEditValue(working);
            if (jsonValueKindOf(current) == JsonValueKind::Button)
                continue;
            // The value the record already holds: converting it back could
            // land on a neighbouring stored value.
            if (isExportedForm(json, current, working, *param)) {
                m_pending.remove(key);
                progress = true;
                continue;
            }
            QVariant value;
            if (!importParameterValue(json, current, working, *param, &value, error))
                return false;
            const update_t update = modelPipe->getStoredValueUpdate(working, *param, value);
            apply(update);
            m_pending.remove(key);
            progress = true;
            if (update.rebuildRows || (dependencies.rebuildsRows && !update.isEmpty()))
                return true;
            changed = changed || !update.isEmpty();
        }
        if (!progress) {
            const QList<QString> left = m_pending.keys();
            setError(error, unknownParametersMessage(QSet<QString>(left.begin(), left.end())));
            return false;
        }
        return true;
    }

    // The changes straight to the staging store; a side action is not run.
    void apply(const update_t& update)
    {
        for (const update_t::Pair& change : update.params) {
            const std::optional<midilib::ParamIndex> index = toPipeLibraryParamIndex(change.first);
            if (index)
                m_builder.setPipeParam(m_id, *index, change.second, nullptr, nullptr);
        }
    }

    PipeJsonContext& m_context;
    MidiPipelineBuilder& m_builder;
    midilib::MidiPipes& m_store;
    uint8_t m_id;
    // The members not applied yet, with their values: a hash finds a key
    // faster than the JSON object does, once per parameter and pass.
    QHash<QString, QJsonValue> m_pending;
};

} // namespace

bool PipeModel::importPipeJson(pipe_id_t /*pipeId*/, PipelineModel* document, ILiveDeviceInfo* info,
                               const IPipeNameProvider& names, const pipe_t& base,
                               const QJsonObject& parameters, pipe_t& out,
                               QHash<QString, ParamIndex>* keys, QString* error, bool firstInRow)
{
    if (!document) {
        setError(error, QStringLiteral("JSON pipe import requires an active pipeline model."));
        return false;
    }
    HeapPipes staging(document->getPipes().getCount(), 0);
    MidiPipelineBuilder builder;
    if (!MidiPipelineBuilder::initializeNew(builder, &staging)) {
        setError(error,
                 QStringLiteral("Failed to initialize temporary pipe builder for JSON import."));
        return false;
    }
    uint8_t stagingId = 0;
    if (!base.isEventSource() || (base.isDualRole() && !firstInRow)) {
        const uint8_t input = builder.addPipe(0, midilib::MidiPipeFactory::createInput(0));
        if (input != 0)
            stagingId = builder.addPipe(input, base);
    } else {
        stagingId = builder.addPipe(0, base);
    }
    if (stagingId == 0) {
        setError(error, QStringLiteral("Failed to stage pipe for JSON import."));
        return false;
    }

    // The type models ask the context for names, catalog and live facts only.
    PipeJsonContext context(names, nullptr, info);
    StagedImport import(context, builder, staging, stagingId, parameters);
    if (!import.run(error))
        return false;
    out = import.record();

    if (keys) {
        const QSharedPointer<BasePipe> modelPipe = context.createModelPipe(out);
        if (!modelPipe) {
            setError(error, QStringLiteral("Failed to inspect imported pipe parameters."));
            return false;
        }
        collectMappingKeys(modelPipe->getParams(), out, *keys);
    }
    return true;
}
