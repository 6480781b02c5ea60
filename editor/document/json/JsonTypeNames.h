#pragma once
// The JSON preset's pipe type names.

#include "pipe_library/midi_pipe.h"

#include <QString>

// The name of a record by its type code (and, for code 38, its kind);
// "Unknown" for a code without one.
QString jsonTypeNameOfPipe(const midilib::pipe_t& pipe);
// The default record of a name, compared exactly; false, with `out`
// untouched, for any other text.
bool pipeFromJsonTypeName(const QString& name, midilib::pipe_t& out);
