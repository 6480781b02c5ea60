/*
 * Builds the JSON objects that describe pipe parameters to a reader of the schema.
 * describeParameterSchema clears its object and fills it from the kind of the edit value: value
 * kind, JSON type, limits, options and default. describeParameterMappingKeys then amends such an
 * object in place, replacing fixed names, keys, limits and defaults with expressions over other
 * parameters, so on a shared object it has to run second. Those expressions name parameters by
 * JSON key, which ties the string literals here to the keys that the models give out.
 * describeMinorScaleCondition stands apart and builds one condition from the scale library.
 */
#include "pipes/PipeJsonSchema.h"

#include "pipes/PipeJsonValues.h"
#include "pipes/PipeNameProvider.h"
#include "pipes/ValueKinds.h"
#include "pipes/models/controllers.h"
#include "pipes/models/scales.h"
#include "pipes/tvmetadata.h"

#include "pipe_library/midi_pipe_fields.h"
#include "pipe_library/midi_pipe_params.h"
#include "pipe_library/midi_pipe_values.h"
#include "pipe_library/scale.h"

#include <QStringList>

namespace {

// `error` may be null; the caller's false return is then the only sign of failure.
void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

const QString KEY_VALUE_KIND = QStringLiteral("valueKind");
const QString KEY_JSON_TYPE = QStringLiteral("jsonType");
const QString KEY_MINIMUM = QStringLiteral("minimum");
const QString KEY_MAXIMUM = QStringLiteral("maximum");
const QString KEY_DEFAULT = QStringLiteral("default");

// A null `jsonType` leaves that key out, as for a button, which has no JSON value.
void setKind(QJsonObject& schema, const char* kind, const char* jsonType)
{
    schema.insert(KEY_VALUE_KIND, QString::fromLatin1(kind));
    if (jsonType)
        schema.insert(KEY_JSON_TYPE, QString::fromLatin1(jsonType));
}

void setLimits(QJsonObject& schema, const QJsonValue& minimum, const QJsonValue& maximum)
{
    schema.insert(KEY_MINIMUM, minimum);
    schema.insert(KEY_MAXIMUM, maximum);
}

void describeNote(QJsonObject& schema, const NoteValue& note, const char* kind)
{
    setKind(schema, kind, "integer");
    setLimits(schema, note.min, note.max);
    schema.insert(QStringLiteral("displayShift"), note.displayShift);
}

// Lists the enabled options alone when there are some, and falls back to all of them when every
// one is disabled. With three options and position 1 disabled, "enum" holds the tokens at 0 and 2;
// with all three disabled it holds all three.
bool describeCombo(const ComboValue& combo, const pipe_t& pipe, const IParam& param,
                   QJsonObject& schema, QString* error)
{
    // The argument is true for a parameter that takes part in the JSON export and false for one
    // flagged as not exportable. A non-empty answer stops the description before anything is added
    // to the schema.
    const QString fault =
        combo.machineDefinitionError(!(param.getFlags() & PARAM_FLAG_NOT_JSON_EXPORTABLE));
    if (!fault.isEmpty()) {
        setError(error, QStringLiteral("%1 [pipe=%2, parameter=%3]")
                            .arg(fault, pipeTypeLabel(pipe), param.getJsonKey(pipe)));
        return false;
    }
    QJsonArray all;
    QJsonArray enabled;
    QJsonArray options;
    for (int i = 0; i < combo.labels.size(); ++i)
        if (!combo.disabled.count(i))
            appendComboOption(combo, i, all, enabled, options);
    // Reached with an empty array when no option is enabled or there are no labels at all; in the
    // latter case "enum" stays empty.
    if (all.isEmpty())
        for (int i = 0; i < combo.labels.size(); ++i)
            appendComboOption(combo, i, all, enabled, options);
    setKind(schema, "enum", "string");
    schema.insert(QStringLiteral("enum"), all);
    schema.insert(QStringLiteral("options"), options);
    // The sizes differ only after the fallback above, where `enabled` is empty, so "enabledEnum"
    // is then written as an empty array. In the ordinary case both arrays hold the same tokens and
    // the key is left out.
    if (enabled.size() != all.size())
        schema.insert(QStringLiteral("enabledEnum"), enabled);
    return true;
}

} // namespace

// Keeps `all` and `options` in step, one entry each per call, while `enabled` grows only for an
// option that is not disabled. The caller chooses the order and which positions to pass.
void appendComboOption(const ComboValue& combo, int index, QJsonArray& all, QJsonArray& enabled,
                       QJsonArray& options)
{
    const QString token = combo.machineTokens.value(index);
    const bool isEnabled = !combo.disabled.count(index);
    all.append(token);
    options.append(QJsonObject{{QStringLiteral("value"), token},
                               {QStringLiteral("label"), combo.labels.value(index)},
                               {QStringLiteral("enabled"), isEnabled}});
    if (isEnabled)
        enabled.append(token);
}

// Returns false with `error` set when the value is invalid, its export fails, its combo is faulty
// or its kind is unknown. After a failure the schema may already hold the default, so it should
// not be used.
bool describeParameterSchema(const QVariant& value, const pipe_t& pipe, const IParam& param,
                             QJsonObject& schema, QString* error)
{
    schema = QJsonObject();
    const QString name = param.getName(pipe);
    if (!value.isValid()) {
        setError(error, QStringLiteral("Missing metadata value for pipe \"%1\" parameter \"%2\".")
                            .arg(pipeTypeLabel(pipe), name));
        return false;
    }
    QJsonValue defaultValue(QJsonValue::Null);
    if (!(param.getFlags() & PARAM_FLAG_NOT_JSON_EXPORTABLE)) {
        // A local string, because a non-empty text is what marks a failed export; `error` may be
        // null and could not show it.
        QString fault;
        defaultValue = exportParameterValue(value, pipe, param, &fault);
        if (!fault.isEmpty()) {
            setError(error, QStringLiteral("%1 [pipe=\"%2\", parameter=\"%3\"]")
                                .arg(fault, pipeTypeLabel(pipe), name));
            return false;
        }
    }
    // A value that exports as null has no "default" key, rather than a null one.
    if (!defaultValue.isNull() && !defaultValue.isUndefined())
        schema.insert(KEY_DEFAULT, defaultValue);

    switch (jsonValueKindOf(value)) {
    case JsonValueKind::Integer: {
        const IntegerValue v = value.value<IntegerValue>();
        setKind(schema, "integer", "integer");
        setLimits(schema, v.min, v.max);
        return true;
    }
    case JsonValueKind::Real: {
        const RealValue v = value.value<RealValue>();
        setKind(schema, "number", "number");
        setLimits(schema, v.min, v.max);
        schema.insert(QStringLiteral("decimals"), v.decimals);
        schema.insert(QStringLiteral("step"), v.step);
        return true;
    }
    case JsonValueKind::Port: {
        setKind(schema, "port", "string");
        schema.insert(QStringLiteral("portDirection"), pipe.getType() == midilib::PIPE_OUTPUT
                                                           ? QStringLiteral("output")
                                                           : QStringLiteral("input"));
        QJsonArray options;
        // Port numbers without a built-in name are skipped, so the list may be shorter than 16.
        // The name serves as both value and label.
        for (uint8_t port = 0; port < 16; ++port) {
            const QString portName = port2builtinstring(port);
            if (!portName.isEmpty())
                options.append(QJsonObject{{QStringLiteral("value"), portName},
                                           {QStringLiteral("label"), portName}});
        }
        schema.insert(QStringLiteral("options"), options);
        return true;
    }
    case JsonValueKind::Bool: {
        const BoolValue v = value.value<BoolValue>();
        setKind(schema, "boolean", "boolean");
        schema.insert(QStringLiteral("trueLabel"), QString::fromLatin1(v.trueLabel));
        schema.insert(QStringLiteral("falseLabel"), QString::fromLatin1(v.falseLabel));
        return true;
    }
    case JsonValueKind::Button:
        setKind(schema, "button", nullptr);
        // describeParameterMappingKeys looks for this mark and drops the default of an object that
        // carries it.
        schema.insert(QStringLiteral("jsonExportable"), false);
        schema.insert(QStringLiteral("caption"),
                      QString::fromLatin1(value.value<ButtonValue>().caption));
        return true;
    case JsonValueKind::Combo:
        return describeCombo(value.value<ComboValue>(), pipe, param, schema, error);
    case JsonValueKind::OptionalNote:
        describeNote(schema, value.value<OptionalNoteValue>(), "optional_note");
        return true;
    case JsonValueKind::Note: describeNote(schema, value.value<NoteValue>(), "note"); return true;
    case JsonValueKind::Range: {
        const RangeValue v = value.value<RangeValue>();
        setKind(schema, "range", "array");
        setLimits(schema, int(v.min), int(v.max));
        schema.insert(QStringLiteral("maxValues"), double(v.maxCount));
        schema.insert(QStringLiteral("allowNotes"), v.notes);
        return true;
    }
    case JsonValueKind::Unknown: break;
    }
    setError(error, QStringLiteral("Unsupported metadata type for parameter \"%1\": %2")
                        .arg(name, describeValueKind(value)));
    return false;
}

// ---------------------------------------------------------------------------
// Availability and keys computed from other parameters

namespace {

using tvmetadata::expression;
using tvmetadata::operation;
using tvmetadata::param;

// Indexed by the zero-based degree: DEGREE_KEYS[0] is "I" and DEGREE_KEYS[14] is "XV".
const char* const DEGREE_KEYS[15] = {"I",  "II", "III", "IV",  "V",    "VI",  "VII", "VIII",
                                     "IX", "X",  "XI",  "XII", "XIII", "XIV", "XV"};
const char* const ORDINALS[8] = {"1st", "2nd", "3rd", "4th", "5th", "6th", "7th", "8th"};
// The order has to follow CCPipeShared::ValueParamType, since one number selects both the suffix
// here and the limits there.
const char* const VALUE_KIND_SUFFIXES[3] = {"Coarse", "Fine", "14bit"};

QJsonObject equals(const QString& key, const QJsonValue& value)
{
    return QJsonObject{{QStringLiteral("eq"), QJsonObject{{QStringLiteral("param"), key},
                                                          {QStringLiteral("value"), value}}}};
}

QJsonObject isDegreeToNote()
{
    return equals(QStringLiteral("type"), QStringLiteral("Degree to Note"));
}

QJsonObject oneOf(const QString& key, const QJsonArray& values)
{
    return QJsonObject{{QStringLiteral("in"), QJsonObject{{QStringLiteral("param"), key},
                                                          {QStringLiteral("values"), values}}}};
}

// {"expr": {"format": {"template": ..., "args": [{"param": key}]}}}
QJsonObject formatOf(const QString& text, const QString& key)
{
    return expression(QJsonObject{
        {QStringLiteral("format"), QJsonObject{{QStringLiteral("template"), text},
                                               {QStringLiteral("args"), QJsonArray{param(key)}}}}});
}

// Describes the note lookup entry at zero-based position `i`, from 0 to 14. `pipe` decides the
// lookup type and the base, while the entries come from `reference`, so the default shows the
// reference's values.
void describeDegree(QJsonObject& object, const pipe_t& pipe, const pipe_t& reference, int i)
{
    const bool degreeToNote = midilib::pipeNLUGetType(pipe) == midilib::NOTE_LOOKUP_DEGREE_TO_NOTE;
    QJsonValue index = i;
    if (!degreeToNote) {
        const int base = midilib::pipeNLUGetBase(pipe);
        // Here the row stands for a fixed note, (base + i) % 12, and its position in the table
        // moves with the "base" parameter. With base 2 and i = 3 the note is 5: a "base" of 2
        // gives index 3, and a "base" of 0 gives index 5.
        index = operation(QStringLiteral("mod"),
                          {operation(QStringLiteral("subtract"),
                                     {(base + i) % 12, param(QStringLiteral("base"))}),
                           12});
    }
    unsigned char entries[16] = {};
    midilib::pipeNLUGetParams(reference, entries);
    QJsonArray values;
    for (int e = 0; e < 15; ++e)
        values.append(entries[e] == midilib::SCALE_OFF ? -1 : int(entries[e]));
    const QJsonObject lookup{
        {QStringLiteral("lookup"),
         QJsonObject{{QStringLiteral("values"), values}, {QStringLiteral("index"), index}}}};
    // Kept without the expression wrapper because the comparison below nests it in an operation;
    // only the "maximum" key, where it stands alone, needs it wrapped.
    const QJsonValue maximum =
        degreeToNote ? QJsonValue(11) : QJsonValue(NoteToDegreePipe::degreeMaximumExpression());
    object.insert(KEY_MAXIMUM, degreeToNote ? maximum : QJsonValue(expression(maximum)));
    const QJsonObject fits =
        expression(operation(QStringLiteral("lessOrEqual"), {lookup, maximum}));
    // An entry above the maximum falls back to -1, the same number that stands for SCALE_OFF. In a
    // degree-to-note lookup, whose maximum is 11, an entry of 11 is kept.
    object.insert(KEY_DEFAULT, expression(tvmetadata::choose(fits, lookup, -1)));
    // Degree `i` exists only while it is below the degree count: with a count of 7, i = 6 is
    // available and i = 7 is not.
    if (degreeToNote)
        object.insert(
            QStringLiteral("availableWhen"),
            QJsonObject{
                {QStringLiteral("allOf"),
                 QJsonArray{isDegreeToNote(),
                            expression(operation(QStringLiteral("lessThan"),
                                                 {i, param(QStringLiteral("degreeCount"))}))}}});
}

// Expects "key" to be in the object already, because the 14-bit default below depends on it.
void describeControllerValue(QJsonObject& object, ParamIndex paramIndex)
{
    namespace cc = midilib::cc_param;
    if (paramIndex >= cc::FIRST_VALUE && paramIndex <= cc::LAST_VALUE) {
        // The values come in runs of three, coarse, fine and 14-bit, so FIRST_VALUE + 4 has kind
        // 1, fine.
        const int kind = (paramIndex - cc::FIRST_VALUE) % 3;
        const QJsonObject limits =
            CCPipeShared::valueLimitExpressions(CCPipeShared::ValueParamType(kind));
        object.insert(KEY_MINIMUM, limits.value(KEY_MINIMUM));
        object.insert(KEY_MAXIMUM, limits.value(KEY_MAXIMUM));
        // Only the first run is named after the selected channel. For FIRST_VALUE + 1 the key
        // becomes "selectedValueFine" and the mapping key's template "selectedCh{0}ValueFine",
        // with {0} filled from "channel".
        if (paramIndex < cc::FIRST_VALUE + 3) {
            const QString suffix = QString::fromLatin1(VALUE_KIND_SUFFIXES[kind]);
            const QString channel = QStringLiteral("channel");
            object.insert(QStringLiteral("name"),
                          formatOf(QStringLiteral("Selected Ch. {0} Value ") + suffix, channel));
            object.insert(QStringLiteral("mappingKey"),
                          formatOf(QStringLiteral("selectedCh{0}Value") + suffix, channel));
            object.insert(QStringLiteral("key"), QStringLiteral("selectedValue") + suffix);
        }
    }
    // The default is put together from the two halves, paramMSB * 128 + paramLSB: 1 and 2 give
    // 130. A row at this index with another key keeps its default.
    if (paramIndex == cc::PARAM_14BIT
        && object.value(QStringLiteral("key")).toString() == QLatin1String("param14bit"))
        object.insert(KEY_DEFAULT,
                      expression(operation(QStringLiteral("add"),
                                           {operation(QStringLiteral("multiply"),
                                                      {param(QStringLiteral("paramMSB")), 128}),
                                            param(QStringLiteral("paramLSB"))})));
}

} // namespace

// Builds the condition under which the parameters of a degree-to-note pipe spell the minor scale:
// the type, a degree count that fits, and the value of each degree that the count takes in.
QJsonObject describeMinorScaleCondition()
{
    const midilib::scale_info_t* minor = midilib::scale_find("Minor");
    const unsigned long long key = minor ? minor->degreeKey : 0;
    unsigned char degrees[16] = {};
    midilib::scale_unpack(degrees, 16, key);

    // Collects the degree counts whose leading degrees pack to the very key of the scale. More
    // than one count may pass, which is why the degrees below need conditions that depend on the
    // count.
    QJsonArray admitted;
    for (unsigned long n = 2; n <= 15; ++n)
        if (midilib::scale_pack(degrees, n) == key)
            admitted.append(int(n));

    const QString countKey = QStringLiteral("degreeCount");
    QJsonArray conditions{isDegreeToNote(), oneOf(countKey, admitted)};
    for (int d = 0; d < 15; ++d) {
        // The counts too small to include degree `d`. If 7 and 8 were admitted, d = 6 would be
        // required outright, d = 7 would be required unless the count is 7, and d = 8 would be
        // skipped.
        QJsonArray shortCounts;
        for (const QJsonValue& n : admitted)
            if (n.toInt() <= d)
                shortCounts.append(n);
        // With no admitted count both sizes are 0; the first test keeps that from skipping every
        // degree.
        if (!admitted.isEmpty() && shortCounts.size() == admitted.size())
            continue;
        const QJsonObject degree = equals(QString::fromLatin1(DEGREE_KEYS[d]),
                                          degrees[d] == midilib::SCALE_OFF ? -1 : int(degrees[d]));
        if (shortCounts.isEmpty())
            conditions.append(degree);
        else
            conditions.append(QJsonObject{
                {QStringLiteral("anyOf"), QJsonArray{oneOf(countKey, shortCounts), degree}}});
    }
    return QJsonObject{{QStringLiteral("allOf"), conditions}};
}

// Changes only note lookup, controller and bank pipes beyond the default removed first; other
// types pass through as they are.
void describeParameterMappingKeys(QJsonObject& object, const pipe_t& pipe, const pipe_t& reference,
                                  ParamIndex paramIndex)
{
    // A missing "jsonExportable" reads as undefined, which does not equal false, so the default
    // stays.
    if (object.value(QStringLiteral("jsonExportable")) == QJsonValue(false))
        object.remove(KEY_DEFAULT);
    switch (pipe.getType()) {
    case midilib::PIPE_NOTE_LOOKUP:
        // Parameters 1 to 15 are the degrees, passed on as 0 to 14.
        if (paramIndex >= 1 && paramIndex <= 15)
            describeDegree(object, pipe, reference, paramIndex - 1);
        break;
    case midilib::PIPE_CC:
    case midilib::PIPE_CC_RPN:
    case midilib::PIPE_CC_NRPN: describeControllerValue(object, paramIndex); break;
    case midilib::PIPE_CC_BANK:
        if (paramIndex >= midilib::cc_bank_param::FIRST_VALUE
            && paramIndex <= midilib::cc_bank_param::LAST_VALUE) {
            // Counted from 1 for the key and from 0 for ORDINALS, whose eight texts bound the
            // number of entries. FIRST_VALUE + 1 is entry 2: its name is formatted from "2ndCCId"
            // and its key is "entry2Value".
            const int entry = paramIndex - midilib::cc_bank_param::FIRST_VALUE + 1;
            const QString ccKey = QString::fromLatin1(ORDINALS[entry - 1]) + QStringLiteral("CCId");
            object.insert(QStringLiteral("name"), formatOf(QStringLiteral("CC {0} Value"), ccKey));
            object.insert(QStringLiteral("mappingKey"),
                          formatOf(QStringLiteral("CC{0}Value"), ccKey));
            object.insert(QStringLiteral("key"), QStringLiteral("entry%1Value").arg(entry));
        }
        break;
    default: break;
    }
}
