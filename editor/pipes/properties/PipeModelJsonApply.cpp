// The JSON parameter patch of a live pipe: key by key through a properties
// model bound to the pipe, so every value is an undoable document change made
// as an edit of the properties view would make it.

#include "pipes/properties/PipeModel.h"

#include "document/PipelineModel.h"
#include "pipes/PipeJsonValues.h"

#include <algorithm>

namespace {

// The mapping limit of the patch's own model: it never starts a mapping.
constexpr uint16_t PATCH_MAPPING_LIMIT = 512;

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

class Patch
{
public:
    Patch(pipe_id_t pipeId, PipelineModel& document, ILiveDeviceInfo* info,
          const IPipeNameProvider& names, const QJsonObject& parameters, bool verifyPipeState)
        : m_pipeId(pipeId), m_document(document), m_model(nullptr, names),
          m_parameters(parameters)
    {
        for (auto it = parameters.begin(); it != parameters.end(); ++it)
            m_pending.insert(it.key());
        m_model.setModelData(pipeId, &document, info, PATCH_MAPPING_LIMIT);
        m_model.setVerifyPipeState(verifyPipeState);
    }

    bool run(QString* error)
    {
        while (!m_pending.isEmpty())
            if (!runPass(error))
                return false;
        return true;
    }

private:
    bool runPass(QString* error)
    {
        const QSharedPointer<BasePipe> modelPipe = m_model.getModelPipe();
        if (!modelPipe) {
            setError(error,
                     QStringLiteral("Failed to inspect pipe parameters for JSON application."));
            return false;
        }
        const std::vector<IParam*> params = modelPipe->getParams();
        const QSet<ParamIndex> pendingIndexes =
            collectPendingParamIndexes(params, m_document.getPipe(m_pipeId), m_pending);
        bool progress = false;
        for (const IParam* param : params) {
            if (!param)
                continue;
            // Read for every key: a value applied earlier in this pass is part of it.
            const pipe_t record = m_document.getPipe(m_pipeId);
            // The key first: the edit value of a choice is built afresh on
            // every call, and only pending keys need it.
            QJsonValue json;
            if (param->isLiveOnly())
                continue;
            const QString key = findPendingJsonValue(*param, record, m_pending, m_parameters, json);
            if (key.isEmpty() || !param->isEnabled(record))
                continue;
            const PipeParamDependencies dependencies =
                modelPipe->getParamDependenciesByIndex(record, param->getParamIndex());
            if (std::any_of(dependencies.prerequisites.begin(), dependencies.prerequisites.end(),
                            [&](int index) { return pendingIndexes.contains(index); }))
                continue;
            const QVariant current = param->getEditValue(record);
            if (jsonValueKindOf(current) == JsonValueKind::Button)
                continue;
            // The value the pipe already holds: no change, not even a
            // neighbouring stored value that reads the same.
            if (isExportedForm(json, current, record, *param)) {
                m_pending.remove(key);
                progress = true;
                continue;
            }
            QVariant value;
            if (!importParameterValue(json, current, record, *param, &value, error))
                return false;
            update_t update = param->getParamUpdate(record, value);
            if (update.action) {
                setError(error, QStringLiteral("Parameter \"%1\" requires an interactive action "
                                               "and cannot be imported from JSON.")
                                    .arg(key));
                return false;
            }
            if (dependencies.rebuildsRows && !update.isEmpty())
                update.rebuildRows = true;
            if (!update.isEmpty() && !store(update, *param, key, record, error))
                return false;
            m_pending.remove(key);
            progress = true;
            // A rebuilt model lists other parameters: the next pass reads it.
            if (update.rebuildRows || m_model.getModelPipe() != modelPipe)
                return true;
        }
        if (!progress) {
            setError(error, unknownParametersMessage(m_pending));
            return false;
        }
        return true;
    }

    bool store(update_t& update, const IParam& param, const QString& key, const pipe_t& record,
               QString* error)
    {
        const QModelIndex row = m_model.findParamByIndex(param.getParamIndex());
        const QModelIndex cell = row.isValid() ? m_model.sibling(row.row(), 1, row) : QModelIndex();
        if (!cell.isValid()) {
            setError(
                error,
                QStringLiteral("Failed to locate live model index for parameter \"%1\".").arg(key));
            return false;
        }
        update.pipe = record;
        if (!m_model.performUpdate(update, update.rebuildRows ? QModelIndex() : cell)) {
            const QString& refusal = m_model.getLastUpdateError();
            setError(
                error,
                !refusal.isEmpty()
                    ? refusal
                    : QStringLiteral("Failed to apply JSON value for parameter \"%1\".").arg(key));
            return false;
        }
        // The controller and note-lookup pipes rebuild their rows from the
        // event loop, which does not run within this call: the next pass
        // would read the model of the pipe before the change (a Note to
        // Degree model after a change to Degree to Note).
        m_model.flushConditionalRefresh();
        return true;
    }

    pipe_id_t m_pipeId;
    PipelineModel& m_document;
    PipeModel m_model;
    const QJsonObject& m_parameters;
    QSet<QString> m_pending;
};

} // namespace

bool PipeModel::applyPipeJsonParameters(pipe_id_t pipeId, PipelineModel* document,
                                        ILiveDeviceInfo* info, const IPipeNameProvider& names,
                                        const QJsonObject& parameters, QString* error,
                                        bool verifyPipeState)
{
    if (!document) {
        setError(error, QStringLiteral("JSON pipe application requires an active pipeline model."));
        return false;
    }
    // The id comes from outside: one past the store would be read past its end.
    if (pipeId == 0 || !document->getPipes().isValid(pipeId)) {
        setError(error, QStringLiteral("JSON pipe application requires a valid pipe id."));
        return false;
    }
    Patch patch(pipeId, *document, info, names, parameters, verifyPipeState);
    return patch.run(error);
}
