/*
 * Gives the value kinds that travel inside a QVariant their behaviour: text for display,
 * comparison, option checks and access to the plain number. Registration makes the kinds known to
 * Qt's meta-type system and adds text converters for integers and notes, so it has to run before
 * code relies on converting such a variant to a string. The free functions look at the kind held
 * by a variant first and then read only its value, leaving labels and limits aside.
 */
#include "pipes/ValueKinds.h"

#include <QSet>

#include <algorithm>
#include <cstring>

// NoteValue::toString indexes these three tables with remainders of 12, 13 and 15, so a table's
// length and its divisor must change together. The thirteenth chromatic degree, "I^", is the
// octave above "I".
const char* const NOTE_LETTERS[12] = {"C",  "C#", "D",  "D#", "E",  "F",
                                      "F#", "G",  "G#", "A",  "A#", "B"};
const char* const ROMAN_NUMERALS[13] = {"I", "I#", "II", "II#", "III", "IV", "IV#",
                                        "V", "V#", "VI", "VI#", "VII", "I^"};
const char* const ROMAN_WHOLE_NUMERALS[15] = {
    "I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX", "X", "XI", "XII", "XIII", "XIV", "XV"};

int32_t NoteValue::s_globalDisplayStyle = NoteValue::MiddleC4;

namespace {

bool sameText(const char* a, const char* b)
{
    // Equal pointers cover the case of two nulls. After that a single null means different, and
    // strcmp is reached only with two real strings.
    if (a == b)
        return true;
    return a && b && std::strcmp(a, b) == 0;
}

// Remainder in [0, m) also for negative numbers.
int32_t wrap(int32_t n, int32_t m)
{
    // The remainder in C++ takes the sign of the dividend: -1 % 12 is -1, which would index before
    // the table. Adding the divisor gives 11.
    const int32_t r = n % m;
    return r < 0 ? r + m : r;
}

// Rounds down where plain division rounds towards zero, for a positive divisor. For -1 and 12 it
// gives -((1 + 11) / 12) = -1, and -12 gives -1 as well. It pairs with wrap, so octave and letter
// agree below zero.
int32_t floorDiv(int32_t n, int32_t d) { return n >= 0 ? n / d : -((-n + d - 1) / d); }

} // namespace

QString IntegerValue::toString() const { return QString::number(value); }

// Swaps reversed limits, so 127 and 0 become 0 and 127. The value itself is not clamped. Both
// limits are read from this object, so overwriting the copy's minimum first does no harm.
IntegerValue IntegerValue::ordered() const
{
    IntegerValue v = *this;
    v.min = std::min(min, max);
    v.max = std::max(min, max);
    return v;
}

RealValue RealValue::ordered() const
{
    RealValue v = *this;
    v.min = std::min(min, max);
    v.max = std::max(min, max);
    return v;
}

// Includes the captions, so two equal states with different labels differ here, although
// holdsSameValue treats them as the same.
bool BoolValue::operator==(const BoolValue& o) const
{
    return value == o.value && sameText(trueLabel, o.trueLabel)
           && sameText(falseLabel, o.falseLabel);
}

bool ButtonValue::operator==(const ButtonValue& o) const { return sameText(caption, o.caption); }

// Only the exceptions are stored: an index missing from the set is enabled. The index is not
// checked against the options.
void ComboValue::setEnabled(int32_t index, bool enabled)
{
    if (enabled)
        disabled.erase(index);
    else
        disabled.insert(index);
}

// Visibility also sets the enabled state. To show an option but keep it disabled, call setVisible
// first and setEnabled afterwards, because showing it enables it again.
void ComboValue::setVisible(int32_t index, bool visible)
{
    if (visible) {
        hidden.erase(index);
        setEnabled(index, true);
    } else {
        hidden.insert(index);
        setEnabled(index, false);
    }
}

// Returns an empty string when the tokens can be used, otherwise the reason. A choice without any
// tokens is an error too.
QString ComboValue::machineDefinitionError(bool requireSelection) const
{
    if (machineTokens.isEmpty() || machineTokens.size() != labels.size())
        return QStringLiteral("Missing or mismatched machine option tokens");
    // Every JSON export and import of a choice asks this: short lists are
    // compared pairwise, without building a set.
    constexpr int PAIRWISE_LIMIT = 24;
    const int count = machineTokens.size();
    // Even at the limit of 24 tokens this takes at most 24 * 23 / 2 = 276 comparisons.
    if (count <= PAIRWISE_LIMIT) {
        for (int i = 0; i < count; ++i) {
            if (machineTokens.at(i).isEmpty())
                return QStringLiteral("Empty or duplicate machine option token");
            for (int j = 0; j < i; ++j)
                if (machineTokens.at(j) == machineTokens.at(i))
                    return QStringLiteral("Empty or duplicate machine option token");
        }
    } else {
        QSet<QString> seen;
        for (const QString& token : machineTokens) {
            if (token.isEmpty() || seen.contains(token))
                return QStringLiteral("Empty or duplicate machine option token");
            seen.insert(token);
        }
    }
    // The value is an index into the tokens. Without requireSelection only the definition is
    // checked, whatever the value.
    if (requireSelection && (value < 0 || value >= machineTokens.size()))
        return QStringLiteral("Invalid selected machine option index");
    return QString();
}

QString NoteValue::toString() const
{
    // The shift affects the text only; the stored value stays as it is.
    const int32_t n = value + displayShift;
    const int32_t style = getDisplayStyle();
    // With other types rejected here, the default branches below can stand for Degree.
    if (displayType < PitchClass || displayType > Degree)
        return QStringLiteral("Unknown display type!");
    if (style == NoteNumber) {
        switch (displayType) {
        case PitchClass: return QString::number(wrap(n, 12));
        case Note: return QString::number(n);
        case ChromaticDegree: return QString::number(wrap(n, 13));
        default: return QString::number(wrap(n, 15));
        }
    }
    if (style < MiddleC5 || style > MiddleC3)
        return QStringLiteral("Unknown display type!");
    switch (displayType) {
    case PitchClass: return QString::fromLatin1(NOTE_LETTERS[wrap(n, 12)]);
    case Note: {
        // Each style step after MiddleC5 lowers the octave by one. In style MiddleC5, 60 gives
        // "C5", and -1 gives octave -1 with letter 11, "B-1".
        const int32_t octave = floorDiv(n, 12) - (style - MiddleC5);
        return QStringLiteral("%1%2").arg(QString::fromLatin1(NOTE_LETTERS[wrap(n, 12)]),
                                          QString::number(octave));
    }
    case ChromaticDegree: return QString::fromLatin1(ROMAN_NUMERALS[wrap(n, 13)]);
    default: return QString::fromLatin1(ROMAN_WHOLE_NUMERALS[wrap(n, 15)]);
    }
}

QString OptionalNoteValue::toString() const
{
    // Tests the stored value before any shift, so -1 means "Off" whatever the display settings
    // are.
    if (value == -1)
        return QStringLiteral("Off");
    return NoteValue::toString();
}

bool boolOf(const QVariant& value)
{
    if (value.userType() == qMetaTypeId<BoolValue>())
        return value.value<BoolValue>().value;
    return value.toBool();
}

// Tells whether an edit would leave the current value unchanged. Limits, labels and display
// settings are ignored. Kinds not handled here, such as buttons, ports and ranges, give false and
// so count as changed.
bool holdsSameValue(const QVariant& current, const QVariant& edit)
{
    const int kind = current.userType();
    // Comes before the check for equal kinds because a plain bool is also accepted as an edit of a
    // BoolValue.
    if (kind == qMetaTypeId<BoolValue>())
        return (edit.userType() == kind || edit.userType() == QMetaType::Bool)
               && boolOf(edit) == boolOf(current);
    if (edit.userType() != kind)
        return false;
    if (kind == qMetaTypeId<IntegerValue>())
        return edit.value<IntegerValue>().value == current.value<IntegerValue>().value;
    if (kind == qMetaTypeId<RealValue>())
        return edit.value<RealValue>().value == current.value<RealValue>().value;
    if (kind == qMetaTypeId<ComboValue>())
        return edit.value<ComboValue>().value == current.value<ComboValue>().value;
    if (kind == qMetaTypeId<OptionalNoteValue>())
        return edit.value<OptionalNoteValue>().value == current.value<OptionalNoteValue>().value;
    if (kind == qMetaTypeId<NoteValue>())
        return edit.value<NoteValue>().value == current.value<NoteValue>().value;
    return false;
}

namespace {

bool holdsInteger(const QVariant& value)
{
    return value.userType() == qMetaTypeId<IntegerValue>() || value.canConvert<IntegerValue>();
}

} // namespace

int32_t numberOf(const QVariant& value)
{
    // Anything that is not an integer and cannot become one is read as a note. A variant that does
    // not convert to a note either yields a default-constructed NoteValue.
    if (holdsInteger(value))
        return value.value<IntegerValue>().value;
    return value.value<NoteValue>().value;
}

int32_t offsetOf(const QVariant& value)
{
    if (holdsInteger(value)) {
        const IntegerValue v = value.value<IntegerValue>();
        // Gives the distance from the minimum: 60 with minimum 21 is 39. The subtraction runs in
        // 64 bits because a large value minus a negative minimum could overflow 32 bits.
        return int32_t(int64_t(v.value) - v.min);
    }
    const NoteValue note = value.value<NoteValue>();
    return int32_t(int64_t(note.value) - note.min);
}

void registerValueKinds()
{
    // The static initialiser runs the registration once, however often the function is called; Qt
    // rejects a second converter for the same pair of types.
    static const bool done = [] {
        using valuekinds_detail::ensureRegistered;
        ensureRegistered<IntegerValue>();
        ensureRegistered<RealValue>();
        ensureRegistered<BoolValue>();
        ensureRegistered<ComboValue>();
        ensureRegistered<ButtonValue>();
        ensureRegistered<PortValue>();
        ensureRegistered<NoteValue>();
        ensureRegistered<OptionalNoteValue>();
        ensureRegistered<RangeValue>();
        QMetaType::registerConverter<IntegerValue, QString>(&IntegerValue::toString);
        QMetaType::registerConverter<NoteValue, QString>(&NoteValue::toString);
        // Needs its own converter because Qt looks converters up by exact type; the one for
        // NoteValue would not apply, and it would not produce "Off".
        QMetaType::registerConverter<OptionalNoteValue, QString>(&OptionalNoteValue::toString);
        return true;
    }();
    (void)done;
}
