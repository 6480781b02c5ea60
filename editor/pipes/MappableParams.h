#pragma once

// Which parameters of a pipe apply to its current settings, and which of them
// can carry a MIDI mapping. The pipe properties model and the document's
// catalog binding share these answers.

#include "pipes/ParamIndex.h"

#include <QSet>
#include <QString>

namespace midilib {
struct pipe_t;
}

// Empty when parameter `param` applies to the record; otherwise the text that
// says why not. `enabled` is the parameter's own isEnabled for the record.
QString inactiveParamText(const midilib::pipe_t& pipe, ParamIndex param, bool enabled);

// The parameters of the record's type model that are mappable, enabled for
// the record and active.
QSet<ParamIndex> supportedMappingParams(const midilib::pipe_t& pipe);
