#pragma once

#include <cstdint>

// A parameter number within a pipe type, as the editor's models use it;
// -1 stands for no parameter. The pipe library stores it in one byte.
typedef int32_t ParamIndex;

constexpr ParamIndex NO_PARAM_INDEX = -1;
