#pragma once

#include <cstdint>
#include <optional>

namespace midilib {
enum ParamIndex : unsigned char;
}

// A parameter number within a pipe type, as the editor's models use it;
// -1 stands for no parameter.
//
// The pipe library has its own midilib::ParamIndex, which holds the number in
// one byte. Where an editor number reaches the pipe library or the hub, convert
// it with toPipeLibraryParamIndex, not with a cast: a cast turns -1 into 255
// and 256 into PARAM_BYPASS. Code that includes this header names the
// library's type in full; under `using namespace midilib` an unqualified
// ParamIndex is ambiguous.
typedef int32_t ParamIndex;

constexpr ParamIndex NO_PARAM_INDEX = -1;

// The pipe library's index for `index`; none for a number that one byte cannot
// hold, NO_PARAM_INDEX among them.
inline std::optional<midilib::ParamIndex> toPipeLibraryParamIndex(ParamIndex index)
{
    if (index < 0 || index > 255)
        return std::nullopt;
    return static_cast<midilib::ParamIndex>(index);
}
