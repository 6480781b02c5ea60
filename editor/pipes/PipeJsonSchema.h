#pragma once

// The machine-readable description of one parameter: its value schema (kind,
// JSON type, limits, options, default) and, for the note-lookup, controller
// and CC Table pipes, the metadata expressions that compute names, machine
// keys, limits, defaults and availability from the pipe's other parameters.

#include "pipes/ModelPipe.h"

#include <QJsonArray>
#include <QJsonObject>

struct ComboValue;

// Empties `schema` and fills it for the value; false with a message when the
// value is missing, its export form fails, its choice definition is faulty or
// its kind is unknown.
bool describeParameterSchema(const QVariant& value, const pipe_t& pipe, const IParam& param,
                             QJsonObject& schema, QString* error);

// Option `index` of the choice: its token to `all` and, unless disabled, to
// `enabled`; {"value", "label", "enabled"} to `options`.
void appendComboOption(const ComboValue& combo, int index, QJsonArray& all, QJsonArray& enabled,
                       QJsonArray& options);

// The condition under which a Degree to Note pipe holds the built-in minor
// scale: {"allOf": [type, admitted degree counts, one condition per degree]}.
QJsonObject describeMinorScaleCondition();

// Completes a description object from a reference record (the note-lookup
// table for the degree defaults); never fails.
void describeParameterMappingKeys(QJsonObject& object, const pipe_t& pipe, const pipe_t& reference,
                                  ParamIndex paramIndex);
