#pragma once

#include "pipes/ModelPipe.h"

// The model of an unknown type code: Bypass and one "Unknown" row.
class UnknownPipe : public BasePipe
{
public:
    UnknownPipe();
};
