/*
 * Binds a PipeModel without a view to a document for one call, so type models can be made with
 * that model as owner, and collects a pipe's mappings by target parameter for them.
 */
#include "pipes/properties/PipeModelJsonContext.h"

#include "document/PipelineModel.h"
#include "pipes/models/ModelPipeFactory.h"

PipeJsonContext::PipeJsonContext(const IPipeNameProvider& names, PipelineModel* document,
                                 ILiveDeviceInfo* info)
    : m_model(nullptr, names)
{
    // Pipe id 0: the model only answers the type models' questions and shows no rows.
    m_model.setModelData(0, document, info, 0);
}

QSharedPointer<BasePipe> PipeJsonContext::createModelPipe(const pipe_t& pipe,
                                                          const PipeParamMappings& mappings)
{
    // The leading :: picks the factory's free function; without it the name would find this member
    // again.
    return ::createModelPipe(pipe, &m_model, mappings);
}

PipeParamMappings pipeMappingsOf(const PipelineModel* document, pipe_id_t pipeId)
{
    PipeParamMappings grouped;
    if (!document || pipeId == 0)
        return grouped;
    for (const midilib::MidiMappings::param_info_t& info :
         document->getMappings().getPipeParams(pipeId))
        grouped.emplace(ParamIndex(info.mapping.getParam()), info);
    return grouped;
}
