/*
 * Converts one pipe parameter between its edit value, held in a QVariant, and JSON, and supplies
 * the key lookups and message texts that go with it. The held type picks the branch in both
 * directions. Import takes limits, options and display settings from the current value and puts
 * only the new reading in, so a file cannot widen a range. Output is assigned as the last step
 * before success, which leaves it untouched on refusal. Text from the input is shortened before a
 * message quotes it.
 */
#include "pipes/PipeJsonValues.h"

#include "pipes/PipeNameProvider.h"
#include "pipes/ValueKinds.h"

#include "pipe_library/midi_pipe.h"

#include <QJsonArray>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>

namespace {

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

// Compares type ids exactly and attempts no conversion, so a QVariant that could merely be
// converted to T does not count as holding one.
template <typename T> bool holds(const QVariant& value)
{
    return value.userType() == valuekinds_detail::ensureRegistered<T>();
}

// A JSON number that is whole and fits 32 signed bits; anything else is no integer.
std::optional<int32_t> wholeNumber(const QJsonValue& json)
{
    if (!json.isDouble())
        return std::nullopt;
    const double d = json.toDouble();
    // The limits are tested before the cast because converting a double outside the int32_t range
    // is undefined. 2.0 passes as 2; 2.5 and 2147483648 are refused.
    if (!std::isfinite(d) || std::trunc(d) != d || d < double(INT32_MIN) || d > double(INT32_MAX))
        return std::nullopt;
    return static_cast<int32_t>(d);
}

QString quoted(const char* pattern, const QString& name)
{
    return QString::fromLatin1(pattern).arg(name);
}

QString outOfRange(const QString& name, const QString& low, const QString& high)
{
    // The three texts go into one arg() call, which replaces all markers in a single pass. With
    // chained calls, a "%2" inside a parameter name would be taken for a marker.
    return QStringLiteral("Parameter \"%1\" is out of range [%2, %3].").arg(name, low, high);
}

QString outOfRange(const QString& name, int64_t low, int64_t high)
{
    return outOfRange(name, QString::number(low), QString::number(high));
}

// Names the parameter by its machine key, where the other refusals show the display name: the
// fault is in the parameter's definition, not in the JSON.
QString machineDefinitionMessage(const QString& fault, const pipe_t& pipe, const IParam& param)
{
    return QStringLiteral("%1 [pipe=%2, parameter=%3]")
        .arg(fault, pipeTypeLabel(pipe), param.getJsonKey(pipe));
}

// The display name of the parameter, read only for a message.
using NameOf = std::function<QString()>;

// Checks the items one by one, collecting them as low/high pairs, and builds the new value only
// after the last one has passed. An integer n is kept as the pair (n, n). An empty array is
// accepted and gives an empty list.
bool importRange(const QJsonValue& json, const RangeValue& current, const NameOf& name,
                 QVariant* out, QString* error)
{
    if (!json.isArray()) {
        setError(
            error,
            quoted("Parameter \"%1\" expects an array of integers and [low, high] pairs.", name()));
        return false;
    }
    // Works on the full integer, ahead of the casts to uint8_t below. After the cast, 300 would
    // have become 44 and could pass as a valid item.
    const auto outside = [&current](int32_t v) { return v < current.min || v > current.max; };
    std::vector<RangeValue::Range> ranges;
    // Storage the list will need, in bytes: one for a single value, two for a real pair. [5, [10,
    // 20], [7, 7]] counts 1 + 2 + 1 = 4.
    uint64_t packed = 0;
    for (const QJsonValue& item : json.toArray()) {
        if (const std::optional<int32_t> v = wholeNumber(item)) {
            if (outside(*v)) {
                setError(
                    error,
                    QStringLiteral("Parameter \"%1\" has a range item outside [%2, %3].")
                        .arg(name(), QString::number(current.min), QString::number(current.max)));
                return false;
            }
            ranges.emplace_back(uint8_t(*v), uint8_t(*v));
            packed += 1;
        } else if (item.isArray()) {
            const QJsonArray pair = item.toArray();
            // An array of any length but two leaves both ends empty, so it is refused below with
            // the same message as a pair holding a non-integer.
            const std::optional<int32_t> first =
                pair.size() == 2 ? wholeNumber(pair[0]) : std::nullopt;
            const std::optional<int32_t> second =
                pair.size() == 2 ? wholeNumber(pair[1]) : std::nullopt;
            if (!first || !second) {
                setError(error, quoted("Parameter \"%1\" expects each range pair as [low, high].",
                                       name()));
                return false;
            }
            const int32_t low = *first;
            const int32_t high = *second;
            // A reversed pair such as [20, 10] is refused, not swapped. Equal ends are fine and
            // count as a single value.
            if (high < low || outside(low) || outside(high)) {
                setError(error, QStringLiteral("Parameter \"%1\" has an invalid range [%2, %3].")
                                    .arg(name(), QString::number(low), QString::number(high)));
                return false;
            }
            ranges.emplace_back(uint8_t(low), uint8_t(high));
            packed += low == high ? 1 : 2;
        } else {
            setError(
                error,
                quoted("Parameter \"%1\" expects range items as integers or [low, high] pairs.",
                       name()));
            return false;
        }
    }
    // Tested on the whole list, and a list that fills the storage exactly still fits. Duplicate
    // and overlapping items are not merged before this point, so each takes its own share.
    if (packed > current.maxCount) {
        setError(error, QStringLiteral(
                            "Parameter \"%1\" exceeds the packed range storage limit of %2 bytes.")
                            .arg(name(), QString::number(current.maxCount)));
        return false;
    }
    *out = QVariant::fromValue(
        RangeValue(current.maxCount, current.min, current.max, current.notes, ranges));
    return true;
}

} // namespace

// The one place that maps a held type to a kind; export, import and the messages all branch on its
// result. A value that matches no test, such as an empty QVariant, becomes Unknown, which export
// and import refuse with a message.
JsonValueKind jsonValueKindOf(const QVariant& value)
{
    if (holds<IntegerValue>(value))
        return JsonValueKind::Integer;
    if (holds<RealValue>(value))
        return JsonValueKind::Real;
    if (holds<PortValue>(value))
        return JsonValueKind::Port;
    if (holds<BoolValue>(value))
        return JsonValueKind::Bool;
    if (holds<ButtonValue>(value))
        return JsonValueKind::Button;
    if (holds<ComboValue>(value))
        return JsonValueKind::Combo;
    // Optional notes need a kind of their own, apart from plain notes, because import lets them
    // take -1 outside their limits.
    if (holds<OptionalNoteValue>(value))
        return JsonValueKind::OptionalNote;
    if (holds<NoteValue>(value))
        return JsonValueKind::Note;
    if (holds<RangeValue>(value))
        return JsonValueKind::Range;
    return JsonValueKind::Unknown;
}

QString describeValueKind(const QVariant& value)
{
    // There is no default case, so a compiler that checks enum switches can point here when a kind
    // is added.
    switch (jsonValueKindOf(value)) {
    case JsonValueKind::Integer: return QStringLiteral("integer");
    case JsonValueKind::Real: return QStringLiteral("real");
    case JsonValueKind::Port: return QStringLiteral("port");
    case JsonValueKind::Bool: return QStringLiteral("boolean");
    case JsonValueKind::Button: return QStringLiteral("button");
    case JsonValueKind::Combo: return QStringLiteral("choice");
    case JsonValueKind::OptionalNote: return QStringLiteral("optional-note");
    case JsonValueKind::Note: return QStringLiteral("note");
    case JsonValueKind::Range: return QStringLiteral("range-list");
    case JsonValueKind::Unknown: break;
    }
    return QStringLiteral("unknown");
}

QString pipeTypeLabel(const pipe_t& pipe)
{
    // The position is the type code minus one: code 3 reads LABELS[2], "Note Remap". Inserting an
    // entry in the middle would shift every label after it.
    static const char* const LABELS[] = {
        "Input",
        "Output",
        "Note Remap",
        "Filter",
        "Transpose",
        "Velocity Amp",
        "Channel Remap",
        "Tempo Divider",
        "Sync Delay",
        "Harmonizer",
        "Scale Remap",
        "Micro Scale",
        "Clock",
        "CC LFO",
        "CC LFO",
        "Sustain",
        "Channel Filter",
        "CC Remap",
        "Limiter",
        "Transform",
        "Dispatcher",
        "Chance",
        "Randomizer",
        "Equalizer",
        "Rescale",
        "Note Range Filter",
        "CC Range Filter",
        "Channel Range Filter",
        "Note Repeater",
        "Arpeggiator",
        "Delay",
        "Note Length",
        "Sync Delay Ms",
        "CC Table",
        "CC",
        "CC RPN",
        "CC NRPN",
        "Note to Degree",
    };
    const unsigned type = pipe.getType();
    // Code 0 must be caught before the subtraction below, since 0 - 1 wraps around for an unsigned
    // type. The upper limit follows the table's size, so an appended label is picked up by itself.
    if (type < 1 || type > sizeof(LABELS) / sizeof(LABELS[0]))
        return QStringLiteral("Unknown");
    return QString::fromLatin1(LABELS[type - 1]);
}

QString mappingModeToken(unsigned mode)
{
    static const char* const TOKENS[] = {"Scale", "Toggle", "Clip", "Slice"};
    // The argument is unsigned, so this one comparison also turns away a negative number that was
    // converted on the way in.
    return mode < 4 ? QString::fromLatin1(TOKENS[mode]) : QString();
}

QString mappingSourceToken(unsigned source)
{
    static const char* const TOKENS[] = {"CC", "Note On", "Note On & Off"};
    return source < 3 ? QString::fromLatin1(TOKENS[source]) : QString();
}

// The error text is written on failure but not cleared on success. Since a null result is also the
// normal answer for a button, a caller must pass in an empty text and test it afterwards.
QJsonValue exportParameterValue(const QVariant& value, const pipe_t& pipe, const IParam& param,
                                QString* error)
{
    switch (jsonValueKindOf(value)) {
    case JsonValueKind::Integer: return value.value<IntegerValue>().value;
    case JsonValueKind::Real: {
        const RealValue real = value.value<RealValue>();
        // Rounds to the decimals the value is shown with, which hides single-precision noise: with
        // one decimal, 0.1000000015 becomes 1.000000015, rounds to 1 and is written as 0.1.
        const double scale = std::pow(10.0, real.decimals);
        return std::round(real.value * scale) / scale;
    }
    case JsonValueKind::Port: return port2builtinstring(value.value<PortValue>().port);
    case JsonValueKind::Bool: return value.value<BoolValue>().value;
    case JsonValueKind::Button: return QJsonValue();
    case JsonValueKind::Combo: {
        const ComboValue combo = value.value<ComboValue>();
        // Must stay ahead of the token lookup below, which needs the current option number to lie
        // inside the token list. Import passes false here and does not look up the current option.
        const QString fault = combo.machineDefinitionError(true);
        if (!fault.isEmpty()) {
            setError(error, machineDefinitionMessage(fault, pipe, param));
            return QJsonValue();
        }
        return combo.machineTokens.at(combo.value);
    }
    case JsonValueKind::OptionalNote: return value.value<OptionalNoteValue>().value;
    case JsonValueKind::Note: return value.value<NoteValue>().value;
    case JsonValueKind::Range: {
        QJsonArray items;
        for (const RangeValue::Range& range : value.value<RangeValue>().ranges) {
            // A range of one value is written as a bare integer, so an imported [5, 5] comes back
            // out as 5.
            if (range.first == range.second)
                items.append(int(range.first));
            else
                items.append(QJsonArray{int(range.first), int(range.second)});
        }
        return items;
    }
    case JsonValueKind::Unknown: break;
    }
    setError(error, QStringLiteral("Unsupported JSON export type for parameter \"%1\": %2")
                        .arg(param.getName(pipe), describeValueKind(value)));
    return QJsonValue();
}

// The kind of the current value decides what JSON is acceptable, not the other way round: the JSON
// is never used to guess a type.
bool importParameterValue(const QJsonValue& json, const QVariant& current, const pipe_t& pipe,
                          const IParam& param, QVariant* out, QString* error)
{
    // Wrapped in a function so that the name is looked up only on the way to a refusal. It holds
    // references to the arguments and must not outlive this call.
    const NameOf name = [&param, &pipe] { return param.getName(pipe); };
    // Read once for the integer and note branches; the other branches ignore it. Range items are
    // read one by one in importRange.
    const std::optional<int32_t> whole = wholeNumber(json);
    switch (jsonValueKindOf(current)) {
    case JsonValueKind::Integer: {
        const IntegerValue value = current.value<IntegerValue>();
        if (!whole) {
            setError(error, quoted("Parameter \"%1\" expects an integer.", name()));
            return false;
        }
        if (*whole < value.min || *whole > value.max) {
            setError(error, outOfRange(name(), value.min, value.max));
            return false;
        }
        *out = QVariant::fromValue(IntegerValue(*whole, value.min, value.max));
        return true;
    }
    case JsonValueKind::Real: {
        RealValue value = current.value<RealValue>();
        if (!json.isDouble()) {
            setError(error, quoted("Parameter \"%1\" expects a number.", name()));
            return false;
        }
        const double number = json.toDouble();
        // The limits as written with the value's decimals count too: a value
        // at a limit that is finer than the decimals (a single-precision
        // 0.1 is 0.1000000015) is written as the rounded limit.
        const double scale = std::pow(10.0, value.decimals);
        // Takes whichever is wider, the exact limit or its rounded form. For a minimum of
        // 0.1000000015 with one decimal the written form is 0.1, so low is 0.1. A minimum of 0.26
        // would be written as 0.3, and there the exact 0.26 stays in force.
        const double low = std::min(value.min, std::round(value.min * scale) / scale);
        const double high = std::max(value.max, std::round(value.max * scale) / scale);
        // Phrased as a negation so that a NaN, which fails every comparison, is refused as well.
        if (!(number >= low && number <= high)) {
            setError(error, outOfRange(name(), QString::number(value.min, 'g', 6),
                                       QString::number(value.max, 'g', 6)));
            return false;
        }
        // Brings a number accepted by its rounded limit back inside the exact one: 0.1 is stored
        // as 0.1000000015.
        value.value = std::clamp(number, value.min, value.max);
        *out = QVariant::fromValue(value);
        return true;
    }
    case JsonValueKind::Port: {
        if (!json.isString()) {
            setError(error, quoted("Parameter \"%1\" expects a port name.", name()));
            return false;
        }
        const QString text = json.toString();
        // Tries the built-in name of each port, the same text that export writes, and wants an
        // exact match including case. The sixteen names all differ, so the first hit is the only
        // one. Names a user gave to a port are not recognised.
        for (uint8_t port = 0; port < 16; ++port)
            if (port2builtinstring(port) == text) {
                *out = QVariant::fromValue(PortValue(port));
                return true;
            }
        setError(error, QStringLiteral("Unknown port name \"%1\" for parameter \"%2\".")
                            .arg(elidedForMessage(text), name()));
        return false;
    }
    case JsonValueKind::Bool:
        // Strict about the type: 0, 1 and "true" are refused. The result is a plain bool in the
        // QVariant, not a BoolValue.
        if (!json.isBool()) {
            setError(error, quoted("Parameter \"%1\" expects true or false.", name()));
            return false;
        }
        *out = QVariant(json.toBool());
        return true;
    // Export writes null for a button, yet import refuses the key with any content, null included.
    case JsonValueKind::Button:
        setError(error, quoted("Parameter \"%1\" is not importable.", name()));
        return false;
    case JsonValueKind::Combo: {
        if (!json.isString()) {
            setError(error, quoted("Parameter \"%1\" expects one of its option values as a string.",
                                   name()));
            return false;
        }
        ComboValue value = current.value<ComboValue>();
        const QString fault = value.machineDefinitionError(false);
        if (!fault.isEmpty()) {
            setError(error, machineDefinitionMessage(fault, pipe, param));
            return false;
        }
        // The position of the token in the list is the option number that gets stored, so the
        // order of the tokens has to match the order of the options.
        const int option = value.machineTokens.indexOf(json.toString());
        if (option < 0) {
            setError(error, QStringLiteral("Unknown option \"%1\" for parameter \"%2\".")
                                .arg(elidedForMessage(json.toString()), name()));
            return false;
        }
        value.value = option;
        *out = QVariant::fromValue(value);
        return true;
    }
    case JsonValueKind::OptionalNote:
    case JsonValueKind::Note: {
        const bool optional = jsonValueKindOf(current) == JsonValueKind::OptionalNote;
        // Both kinds are handled through NoteValue, which has the limits and display settings that
        // the new value takes over.
        const NoteValue value =
            optional ? current.value<OptionalNoteValue>() : current.value<NoteValue>();
        if (!whole) {
            setError(error, quoted("Parameter \"%1\" expects a note integer.", name()));
            return false;
        }
        // -1 bypasses the limits for an optional note. With limits 0 to 127, -1 is accepted here
        // but refused for a plain note.
        const bool off = optional && *whole == -1;
        if (!off && (*whole < value.min || *whole > value.max)) {
            setError(error, outOfRange(name(), value.min, value.max));
            return false;
        }
        if (optional)
            *out = QVariant::fromValue(OptionalNoteValue(*whole, value.min, value.max,
                                                         value.displayType, value.displayStyle,
                                                         value.displayShift));
        else
            *out = QVariant::fromValue(NoteValue(*whole, value.min, value.max, value.displayType,
                                                 value.displayStyle, value.displayShift));
        return true;
    }
    case JsonValueKind::Range:
        return importRange(json, current.value<RangeValue>(), name, out, error);
    case JsonValueKind::Unknown: break;
    }
    setError(error, QStringLiteral("Unsupported JSON import type for parameter \"%1\": %2")
                        .arg(name(), describeValueKind(current)));
    return false;
}

bool isExportedForm(const QJsonValue& json, const QVariant& current, const pipe_t& pipe,
                    const IParam& param)
{
    switch (jsonValueKindOf(current)) {
    case JsonValueKind::Integer: {
        const IntegerValue v = current.value<IntegerValue>();
        // Equality counts as being on the limit, so a value there is reported as not repeated and
        // goes through the normal import.
        if (v.value <= v.min || v.value >= v.max)
            return false;
        break;
    }
    case JsonValueKind::Real: {
        const RealValue v = current.value<RealValue>();
        if (!(v.value > v.min && v.value < v.max))
            return false;
        break;
    }
    default: return false;
    }
    QString error;
    const QJsonValue exported = exportParameterValue(current, pipe, param, &error);
    // Compares against a fresh export, so rounding is taken into account: a reading of 33.3333
    // with one decimal exports as 33.3, and a 33.3 in the JSON counts as unchanged.
    return error.isEmpty() && exported == json;
}

void collectMappingKeys(const std::vector<IParam*>& params, const pipe_t& pipe,
                        MappingKeyTable& keys)
{
    keys.clear();
    // A mapping stays on its parameter when a later edit disables it, and
    // the export writes it by that parameter's key: the disabled parameters
    // are in the table too, or the file would not open again.
    QSet<QString> enabled;
    for (const IParam* param : params) {
        if (!param || !param->isMappable())
            continue;
        const QString key = param->getJsonKey(pipe);
        // Suppose three parameters share a key and are disabled, enabled, disabled in that order.
        // The first is entered, the second replaces it and is remembered in the set, and the third
        // is skipped, so the enabled one remains.
        if (param->isEnabled(pipe))
            enabled.insert(key);
        else if (enabled.contains(key))
            continue;
        keys.insert(key, param->getParamIndex());
    }
}

// Parameters that share an index give one entry. A pending key that belongs to no parameter adds
// nothing and raises no error here.
QSet<ParamIndex> collectPendingParamIndexes(const std::vector<IParam*>& params, const pipe_t& pipe,
                                            const QSet<QString>& pending)
{
    QSet<ParamIndex> indexes;
    for (const IParam* param : params)
        if (param && !param->isLiveOnly() && pending.contains(param->getJsonKey(pipe)))
            indexes.insert(param->getParamIndex());
    return indexes;
}

QString findPendingJsonValue(const IParam& param, const pipe_t& pipe, const QSet<QString>& pending,
                             const QJsonObject& parameters, QJsonValue& out)
{
    const QString key = param.getJsonKey(pipe);
    // A key that is in the JSON object but not pending is treated as absent. On both early returns
    // `out` keeps its old content, so the caller must test the returned key, not the value; a JSON
    // null still counts as found.
    if (!pending.contains(key))
        return QString();
    const auto it = parameters.constFind(key);
    if (it == parameters.constEnd())
        return QString();
    out = it.value();
    return key;
}

QString unknownParametersMessage(const QSet<QString>& pending)
{
    QStringList keys(pending.begin(), pending.end());
    // A QSet has no fixed order, so sorting keeps the message the same from run to run. It is done
    // on the full keys, before they are shortened.
    std::sort(keys.begin(), keys.end());
    for (QString& key : keys)
        key = elidedForMessage(key);
    return boundedMessage(QStringLiteral("Unknown or unavailable pipe parameters: %1")
                              .arg(keys.join(QStringLiteral(", "))));
}

namespace {

// Counted in UTF-16 units, as QString::size() does, so a character outside the basic plane counts
// as two.
constexpr int QUOTED_CHARACTERS = 64;
constexpr int MESSAGE_BYTES = 4096;

// At most `count` characters, a surrogate pair kept whole.
QString leftCharacters(const QString& text, int count)
{
    if (text.size() <= count)
        return text;
    // Cutting here would separate the two halves of a pair, so the cut moves back by one and the
    // result is one unit shorter than asked.
    if (count > 0 && text.at(count - 1).isHighSurrogate())
        --count;
    return text.left(count);
}

} // namespace

QString elidedForMessage(const QString& text)
{
    if (text.size() <= QUOTED_CHARACTERS)
        return text;
    return leftCharacters(text, QUOTED_CHARACTERS) + QChar(0x2026);
}

QString elidedPointer(const QString& pointer)
{
    // A slash inside a key is written as ~1 in a JSON Pointer, so splitting at slashes never
    // breaks a key apart. The empty piece before the leading slash survives and brings the slash
    // back on joining.
    QStringList segments = pointer.split(QLatin1Char('/'));
    for (QString& segment : segments)
        segment = elidedForMessage(segment);
    return segments.join(QLatin1Char('/'));
}

// Walks the text from one quoted part to the next, copying what lies between unchanged. For key
// 'abc' bad, the first round copies up to and including the opening quote, then abc, then the
// closing quote; the tail is added after the loop.
QString elidedQuotedParts(const QString& text)
{
    QString out;
    int from = 0;
    while (from < text.size()) {
        const int open = [&] {
            for (int i = from; i < text.size(); ++i)
                if (text.at(i) == QLatin1Char('\'') || text.at(i) == QLatin1Char('"'))
                    return i;
            return -1;
        }();
        if (open < 0)
            break;
        // Only the same kind of quote closes a part, so an apostrophe inside double quotes does
        // not end it. Without a closing quote the rest is copied as it stands.
        const int close = text.indexOf(text.at(open), open + 1);
        if (close < 0)
            break;
        out += text.mid(from, open + 1 - from);
        out += elidedForMessage(text.mid(open + 1, close - open - 1));
        out += text.at(close);
        // Resumes behind the closing quote, which would otherwise be taken as the opening of a new
        // part.
        from = close + 1;
    }
    out += text.mid(from);
    return out;
}

QString boundedMessage(const QString& text)
{
    // A UTF-16 unit takes at most three bytes in UTF-8, so 1024 units or fewer cannot pass 4096
    // bytes and the conversion is skipped.
    if (text.size() <= MESSAGE_BYTES / 4 || text.toUtf8().size() <= MESSAGE_BYTES)
        return text;
    // Three bytes for the "…"; at most four per surrogate pair, three per
    // other character.
    int keep = (MESSAGE_BYTES - 3) / 3;
    // The start value is 4093 / 3 = 1364 units, at most 4092 bytes, so the first cut already fits
    // and the loop is only a guard. Plain ASCII that is too long is therefore cut to 1364
    // characters, well below the limit.
    while (leftCharacters(text, keep).toUtf8().size() > MESSAGE_BYTES - 3)
        keep -= 16;
    return leftCharacters(text, keep) + QChar(0x2026);
}
