/*
 * Turns a mapping's trigger source and mode into fixed words by table lookup, with a null pointer
 * for numbers past the table's end.
 */
#include "pipes/properties/MappingTexts.h"

#include <iterator>

namespace {
const char* const TRIGGER_SOURCES[] = {"CC", "Note On", "Note On & Off"};
const char* const MODES[] = {"Scale", "Toggle", "Clip", "Slice"};
} // namespace

const char* toString(midilib::ParamTriggerSource source)
{
    return unsigned(source) < std::size(TRIGGER_SOURCES) ? TRIGGER_SOURCES[source] : nullptr;
}

const char* toString(midilib::ParamMode mode)
{
    return unsigned(mode) < std::size(MODES) ? MODES[mode] : nullptr;
}
