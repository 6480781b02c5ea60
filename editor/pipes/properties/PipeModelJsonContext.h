#pragma once

// The view-less context that the pipe JSON functions build for one call: a
// properties model without delegate, bound to the document and the live
// facts so that the type models see what they see in the properties panel.

#include "pipes/properties/PipeModel.h"

class PipeJsonContext
{
public:
    PipeJsonContext(const IPipeNameProvider& names, PipelineModel* document, ILiveDeviceInfo* info);

    PipeModel& model() { return m_model; }
    // The record's type model with this context as its owner.
    QSharedPointer<BasePipe> createModelPipe(const pipe_t& pipe,
                                             const PipeParamMappings& mappings = {});

private:
    PipeModel m_model;
};

// The document's mappings of the pipe grouped by target parameter, in the
// document's order; empty without a document or for pipe id 0.
PipeParamMappings pipeMappingsOf(const PipelineModel* document, pipe_id_t pipeId);
