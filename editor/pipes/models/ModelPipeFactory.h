#pragma once

// The one table naming the type models by type code.

#include "pipes/ModelPipe.h"

// A new model for the pipe's type; never null. Unknown types and sub-types
// get an UnknownPipe.
QSharedPointer<BasePipe> createModelPipe(const pipe_t& pipe, IModelPipeOwner* owner,
                                         const PipeParamMappings& mappings = PipeParamMappings());
