/*
 * Forces port names into upper-case, single-line form while they are checked or repaired, and
 * leaves the length test to the base class.
 */
#include "pipes/editors/PortNameValidator.h"

namespace {
void normalise(QString& text)
{
    text = text.toUpper();
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\t'), QLatin1Char(' '));
}
} // namespace

QValidator::State PortNameValidator::validate(QString& input, int& pos) const
{
    normalise(input);
    // The base class sees a trimmed copy, so outer spaces stay in the input but are not part of
    // the check.
    QString trimmed = input.trimmed();
    return StringLengthInBytesValidator::validate(trimmed, pos);
}

void PortNameValidator::fixup(QString& input) const
{
    StringLengthInBytesValidator::fixup(input);
    normalise(input);
}
