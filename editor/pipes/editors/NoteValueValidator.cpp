/*
 * Turns typed note text into a stored number and grades unfinished input for the line edit. Both
 * validators decide acceptance through readValue(), which tries the numeral and letter tables,
 * then a plain number, then a letter with an octave. The optional kind puts "off" in front of that
 * chain.
 */
#include "pipes/editors/NoteValueValidator.h"

#include <QRegularExpression>

namespace {
QString compact(const QString& text)
{
    QString t = text.toUpper();
    t.remove(QLatin1Char(' '));
    return t;
}

bool isOff(const QString& text)
{
    return text.trimmed().compare(QLatin1String("off"), Qt::CaseInsensitive) == 0;
}
} // namespace

// The display shift is taken off whatever was typed: with a shift of 12, "60" gives 48, and the
// limits apply to the 48. `result` may be written even when false is returned.
bool NoteValueValidator::readValue(int& result, const QString& text) const
{
    const int32_t shift = m_value.displayShift;
    const int32_t style = m_value.getDisplayStyle();
    const QString t = compact(text);
    const auto allowed = [&] { return m_value.min <= result && result <= m_value.max; };

    if (m_value.displayType == NoteValue::Degree) {
        for (int i = 0; i < 15; ++i) {
            if (t == QLatin1String(ROMAN_WHOLE_NUMERALS[i])) {
                result = i - shift;
                return allowed();
            }
        }
        return false;
    }
    // The numeral table has one entry more than the letter table, hence the extra bound on i.
    for (int i = 0; i <= 12; ++i) {
        if (t == QLatin1String(ROMAN_NUMERALS[i])
            || (i <= 11 && t == QLatin1String(NOTE_LETTERS[i]))) {
            result = i - shift;
            return allowed();
        }
    }
    bool isNumber = false;
    const int n = text.toInt(&isNumber, 10);
    if (isNumber) {
        result = n - shift;
        return allowed();
    }
    static const QRegularExpression noteName(QStringLiteral("^([A-Ga-g]#?)(-?[0-9])$"));
    const QRegularExpressionMatch m = noteName.match(text);
    if (!m.hasMatch())
        return false;
    const QString letter = m.captured(1);
    for (int j = 0; j < 12; ++j) {
        if (letter == QLatin1String(NOTE_LETTERS[j])) {
            const int octave = m.captured(2).toInt();
            const int a = style == NoteValue::MiddleC3 ? 1 : style == NoteValue::MiddleC5 ? -1 : 0;
            // Octave 3 under MiddleC3, 4 under MiddleC4 and 5 under MiddleC5 all become 4 here, so
            // j = 0 without a shift gives 4 * 12 + 12 = 60.
            result = (octave + a) * 12 + j + 12 - shift;
            return allowed();
        }
    }
    return false;
}

QValidator::State NoteValueValidator::validate(QString& input, int&) const
{
    int value = 0;
    if (readValue(value, input))
        return Acceptable;
    // Short text may still grow into a name such as "C#-1"; from 4 characters on, unreadable input
    // is refused.
    return input.size() < 4 ? Intermediate : Invalid;
}

// Note names are matched with their case and without spaces, so this gives such input a second
// chance.
void NoteValueValidator::fixup(QString& input) const { input = compact(input); }

bool OptionalNoteValueValidator::readValue(int& result, const QString& text) const
{
    // Comes first because -1 counts as Off even when it lies outside the limits.
    if (isOff(text)) {
        result = -1;
        return true;
    }
    return NoteValueValidator::readValue(result, text);
}

QValidator::State OptionalNoteValueValidator::validate(QString& input, int& pos) const
{
    int value = 0;
    if (readValue(value, input))
        return Acceptable;
    // Empty text is a prefix too, so the field can be cleared while typing.
    if (QStringLiteral("off").startsWith(input.trimmed().toLower()))
        return Intermediate;
    return NoteValueValidator::validate(input, pos);
}

void OptionalNoteValueValidator::fixup(QString& input) const
{
    input = input.trimmed();
    if (input.isEmpty() || isOff(input))
        return;
    NoteValueValidator::fixup(input);
}
