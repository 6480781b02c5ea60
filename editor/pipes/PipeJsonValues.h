#pragma once

// The JSON form of one pipe's parameters, value by value: what the per-pipe
// JSON export writes for each edit value kind, what its import accepts back,
// and the lookups that the key-by-key import and patch passes share. These
// take outside input (preset files, the local API): every refusal answers
// false or an error text, and nothing here trusts the JSON's shape.
//
// Messages go to an optional error text; the export of a value has no other
// way to report a failure, so callers always pass one.

#include "pipes/ModelPipe.h"

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QSet>
#include <QString>

// The edit value kinds, in the order in which a value is tested against them.
enum class JsonValueKind {
    Integer,
    Real,
    Port,
    Bool,
    Button,
    Combo,
    OptionalNote,
    Note,
    Range,
    Unknown
};
JsonValueKind jsonValueKindOf(const QVariant& value);

// The kind names of messages: "integer", "real", "port", "boolean", "button",
// "choice", "optional-note", "note", "range-list", else "unknown".
QString describeValueKind(const QVariant& value);

// The label of the record's type code in the messages of the pipe JSON
// functions; code 38 always reads "Note to Degree", unknown codes "Unknown".
QString pipeTypeLabel(const pipe_t& pipe);

// The tokens of a mapping's mode (0-3) and trigger source (0-2; 3 gives "").
QString mappingModeToken(unsigned mode);
QString mappingSourceToken(unsigned source);

// The JSON form of an edit value: null for a button; null with a message for
// a faulty choice value or a value of no known kind.
QJsonValue exportParameterValue(const QVariant& value, const pipe_t& pipe, const IParam& param,
                                QString* error);

// Reads `json` as a new edit value of the kind of `current`. On refusal the
// output is untouched and the message names the parameter.
bool importParameterValue(const QJsonValue& json, const QVariant& current, const pipe_t& pipe,
                          const IParam& param, QVariant* out, QString* error);

// Whether `json` repeats the export form of an integer or real reading that
// lies strictly inside its limits: such a key needs no change. Several stored
// values can read the same (a percentage of a byte), and converting the
// reading back would move the record to a neighbour. A reading on a limit may
// be a clamped one (a stored 0 read as the minimum 2) and is converted as given.
bool isExportedForm(const QJsonValue& json, const QVariant& current, const pipe_t& pipe,
                    const IParam& param);

using MappingKeyTable = QHash<QString, ParamIndex>;

// Clears and fills `keys` with the machine key of every mappable parameter,
// enabled for the record or not. Where two share a key, an enabled one wins
// over a disabled one, else the later one.
void collectMappingKeys(const std::vector<IParam*>& params, const pipe_t& pipe,
                        MappingKeyTable& keys);

// The ParamIndex of every parameter that is not live-only and whose key is pending.
QSet<ParamIndex> collectPendingParamIndexes(const std::vector<IParam*>& params, const pipe_t& pipe,
                                            const QSet<QString>& pending);

// The parameter's key when it is pending and `parameters` has it, with its
// value in `out`; else an empty text.
QString findPendingJsonValue(const IParam& param, const pipe_t& pipe, const QSet<QString>& pending,
                             const QJsonObject& parameters, QJsonValue& out);

// "Unknown or unavailable pipe parameters: a, b" with the keys sorted by
// UTF-16 code units.
QString unknownParametersMessage(const QSet<QString>& pending);

// A value or key from a file as a message quotes it: whole up to 64
// characters, else its first 64 followed by "…", so that a hostile file
// cannot make a message of its own size.
QString elidedForMessage(const QString& text);
// A JSON Pointer with each segment elided so.
QString elidedPointer(const QString& pointer);
// A validator's message with each part between quotes ('…' or "…") elided so.
QString elidedQuotedParts(const QString& text);
// At most 4 KB of UTF-8: a longer text is cut and ends in "…".
QString boundedMessage(const QString& text);
