#pragma once

// The typed edit values of pipe parameters. Each kind travels in a QVariant
// under its own meta-type name; reading a kind out of a variant that holds
// another type gives the kind's default. Variants of these kinds compare by
// value (an equality comparator is registered with the meta type), and the
// limits of IntegerValue and RealValue are kept ordered on the way into and
// out of a QVariant.

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

struct IntegerValue
{
    int32_t value = 0;
    int32_t min = 0;
    int32_t max = 0;

    IntegerValue() = default;
    IntegerValue(int32_t value, int32_t min, int32_t max) : value(value), min(min), max(max) {}

    QString toString() const;
    IntegerValue ordered() const;
    bool operator==(const IntegerValue& o) const
    {
        return value == o.value && min == o.min && max == o.max;
    }
    bool operator!=(const IntegerValue& o) const { return !(*this == o); }
};

struct RealValue
{
    double value = 0;
    double min = 0;
    double max = 0;
    double step = 1.0;
    int32_t decimals = 1;

    RealValue() = default;
    RealValue(double value, double min, double max, double step, int32_t decimals)
        : value(value), min(min), max(max), step(step), decimals(decimals)
    {}

    RealValue ordered() const;
    bool operator==(const RealValue& o) const
    {
        return value == o.value && min == o.min && max == o.max && step == o.step
               && decimals == o.decimals;
    }
    bool operator!=(const RealValue& o) const { return !(*this == o); }
};

struct BoolValue
{
    bool value = false;
    const char* trueLabel = "Yes"; // static text, not owned
    const char* falseLabel = "No";

    BoolValue() = default;
    explicit BoolValue(bool value, const char* trueLabel = "Yes", const char* falseLabel = "No")
        : value(value), trueLabel(trueLabel), falseLabel(falseLabel)
    {}

    const char* label() const { return value ? trueLabel : falseLabel; }
    bool operator==(const BoolValue& o) const;
    bool operator!=(const BoolValue& o) const { return !(*this == o); }
};

struct ComboValue
{
    QStringList labels;
    int32_t value = 0;
    QStringList machineTokens;
    std::set<int32_t> disabled;
    std::set<int32_t> hidden; // a hidden option is always disabled too

    ComboValue() = default;
    ComboValue(const QStringList& labels, int32_t value, const QStringList& machineTokens)
        : labels(labels), value(value), machineTokens(machineTokens)
    {}

    void setEnabled(int32_t index, bool enabled);
    void setVisible(int32_t index, bool visible);
    // Empty when the options are well formed, else the reason.
    QString machineDefinitionError(bool requireSelection) const;

    bool operator==(const ComboValue& o) const
    {
        return labels == o.labels && value == o.value && machineTokens == o.machineTokens
               && disabled == o.disabled && hidden == o.hidden;
    }
    bool operator!=(const ComboValue& o) const { return !(*this == o); }
};

struct ButtonValue
{
    const char* caption = "Uninitialized"; // static text, not owned

    ButtonValue() = default;
    explicit ButtonValue(const char* caption) : caption(caption) {}

    bool operator==(const ButtonValue& o) const;
    bool operator!=(const ButtonValue& o) const { return !(*this == o); }
};

struct PortValue
{
    uint8_t port = 0;

    PortValue() = default;
    explicit PortValue(uint8_t port) : port(port) {}

    bool operator==(const PortValue& o) const { return port == o.port; }
    bool operator!=(const PortValue& o) const { return !(*this == o); }
};

extern const char* const NOTE_LETTERS[12];
extern const char* const ROMAN_NUMERALS[13];
extern const char* const ROMAN_WHOLE_NUMERALS[15];

struct NoteValue
{
    enum DisplayType { PitchClass = 0, Note = 1, ChromaticDegree = 2, Degree = 3 };
    enum DisplayStyle { NoteNumber = 0, MiddleC5 = 1, MiddleC4 = 2, MiddleC3 = 3 };

    // Applies to every value whose own style is -1; written by the editor shell.
    static int32_t s_globalDisplayStyle;

    int32_t value = 0;
    int32_t min = 0;
    int32_t max = 0;
    int32_t displayType = Note;
    int32_t displayStyle = -1;
    int32_t displayShift = 0;

    NoteValue() = default;
    NoteValue(int32_t value, int32_t min, int32_t max, int32_t displayType = Note,
              int32_t displayStyle = -1, int32_t displayShift = 0)
        : value(value), min(min), max(max), displayType(displayType), displayStyle(displayStyle),
          displayShift(displayShift)
    {}

    int32_t getDisplayType() const { return displayType; }
    int32_t getDisplayStyle() const
    {
        return displayStyle == -1 ? s_globalDisplayStyle : displayStyle;
    }
    void setDisplayStyle(int32_t style) { displayStyle = style; }
    QString toString() const;

    bool operator==(const NoteValue& o) const
    {
        return value == o.value && min == o.min && max == o.max && displayType == o.displayType
               && displayStyle == o.displayStyle && displayShift == o.displayShift;
    }
    bool operator!=(const NoteValue& o) const { return !(*this == o); }
};

// A note that may be switched off: value -1 is Off.
struct OptionalNoteValue : NoteValue
{
    OptionalNoteValue() : NoteValue(-1, 0, 0) {}
    OptionalNoteValue(int32_t value, int32_t min, int32_t max, int32_t displayType = Note,
                      int32_t displayStyle = -1, int32_t displayShift = 0)
        : NoteValue(value, min, max, displayType, displayStyle, displayShift)
    {}

    QString toString() const;
};

struct RangeValue
{
    using Range = std::pair<uint8_t, uint8_t>; // low <= high; a single value has low == high

    uint64_t maxCount = 0; // a single value counts 1, a range 2
    uint8_t min = 0;
    uint8_t max = 0;
    bool notes = false;
    std::vector<Range> ranges;

    RangeValue() = default;
    RangeValue(uint64_t maxCount, uint8_t min, uint8_t max, bool notes,
               const std::vector<Range>& ranges)
        : maxCount(maxCount), min(min), max(max), notes(notes), ranges(ranges)
    {}

    std::vector<Range> getRanges() const { return ranges; }

    bool operator==(const RangeValue& o) const
    {
        return maxCount == o.maxCount && min == o.min && max == o.max && notes == o.notes
               && ranges == o.ranges;
    }
    bool operator!=(const RangeValue& o) const { return !(*this == o); }
};

Q_DECLARE_METATYPE(IntegerValue)
Q_DECLARE_METATYPE(RealValue)
Q_DECLARE_METATYPE(BoolValue)
Q_DECLARE_METATYPE(ComboValue)
Q_DECLARE_METATYPE(ButtonValue)
Q_DECLARE_METATYPE(PortValue)
Q_DECLARE_METATYPE(NoteValue)
Q_DECLARE_METATYPE(OptionalNoteValue)
Q_DECLARE_METATYPE(RangeValue)

// Reading an edit back out of its variant.
// A yes/no: a BoolValue, else the variant's own toBool().
bool boolOf(const QVariant& value);
// The value of an IntegerValue, else of a NoteValue; 0 for any other variant.
int32_t numberOf(const QVariant& value);
// The same value less its kind's minimum (a channel edited as 1..16 gives 0..15).
int32_t offsetOf(const QVariant& value);

// Whether an edit holds the value that a row's edit value `current` holds,
// compared in the edit value's own units (a Yes/No also from a plain bool).
// A stored value that reads as the edit is then no change, even where the
// edit would write a neighbouring stored value (127 and 128 both read 50 %).
bool holdsSameValue(const QVariant& current, const QVariant& edit);

// Registers every value kind with its equality comparator, and the text
// converters of IntegerValue, NoteValue and OptionalNoteValue. Idempotent.
void registerValueKinds();

namespace valuekinds_detail {
// Registers the kind's equality comparator once; returns its meta-type id.
template <typename T> int ensureRegistered()
{
    static const int id = [] {
        const int typeId = qMetaTypeId<T>();
        QMetaType::registerEqualsComparator<T>();
        return typeId;
    }();
    return id;
}

template <typename T> T read(const QVariant& v)
{
    const int id = ensureRegistered<T>();
    if (v.userType() == id)
        return *reinterpret_cast<const T*>(v.constData());
    if (v.canConvert(id)) {
        QVariant copy(v);
        if (copy.convert(id))
            return *reinterpret_cast<const T*>(copy.constData());
    }
    return T();
}
} // namespace valuekinds_detail

// Every way into and out of a QVariant (fromValue, setValue, qvariant_cast and
// value) goes through these, so comparators are registered before the first
// comparison and limits stay ordered.
#define TV_VALUE_KIND_VARIANT(T, NORMALISE)                                                        \
    template <> inline QVariant QVariant::fromValue(const T& value)                                \
    {                                                                                              \
        const T stored = NORMALISE(value);                                                         \
        return QVariant(valuekinds_detail::ensureRegistered<T>(), &stored, false);                 \
    }                                                                                              \
    template <> inline void QVariant::setValue(const T& value)                                     \
    {                                                                                              \
        *this = QVariant::fromValue(value);                                                        \
    }                                                                                              \
    template <> inline T qvariant_cast<T>(const QVariant& v)                                       \
    {                                                                                              \
        return NORMALISE(valuekinds_detail::read<T>(v));                                           \
    }

namespace valuekinds_detail {
template <typename T> T asIs(const T& v) { return v; }
template <typename T> T orderedLimits(const T& v) { return v.ordered(); }
} // namespace valuekinds_detail

TV_VALUE_KIND_VARIANT(IntegerValue, valuekinds_detail::orderedLimits)
TV_VALUE_KIND_VARIANT(RealValue, valuekinds_detail::orderedLimits)
TV_VALUE_KIND_VARIANT(BoolValue, valuekinds_detail::asIs)
TV_VALUE_KIND_VARIANT(ComboValue, valuekinds_detail::asIs)
TV_VALUE_KIND_VARIANT(ButtonValue, valuekinds_detail::asIs)
TV_VALUE_KIND_VARIANT(PortValue, valuekinds_detail::asIs)
TV_VALUE_KIND_VARIANT(NoteValue, valuekinds_detail::asIs)
TV_VALUE_KIND_VARIANT(OptionalNoteValue, valuekinds_detail::asIs)
TV_VALUE_KIND_VARIANT(RangeValue, valuekinds_detail::asIs)

#undef TV_VALUE_KIND_VARIANT
