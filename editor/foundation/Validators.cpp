/*
 * Limits typed text by its size in UTF-8 bytes, and hub names also to single-byte characters. Both
 * validate methods answer Acceptable or Invalid, never Intermediate, and leave the input as it is;
 * fixup alone shortens it. The name check runs the byte check first and shares its limit.
 */
#include "foundation/Validators.h"

#include "account/Utf8Cut.h"
#include "foundation/UiHelpers.h"

#include <QTextBoundaryFinder>

// Built without a parent, so no Qt parent deletes it; its creator must.
StringLengthInBytesValidator::StringLengthInBytesValidator(size_t maxBytes)
    : QValidator(nullptr), m_maxBytes(maxBytes)
{}

int StringLengthInBytesValidator::bytesUsed(const QString& text) const
{
    return utf8BytesUsed(text);
}

QValidator::State StringLengthInBytesValidator::validate(QString& input, int&) const
{
    return fitsUtf8ByteLimit(input, m_maxBytes) ? Acceptable : Invalid;
}

void StringLengthInBytesValidator::fixup(QString& input) const
{
    const QByteArray bytes = input.toUtf8();
    if (size_t(bytes.size()) <= m_maxBytes)
        return;
    // Cutting inside a multi-byte character would decode to a replacement character, so the length
    // comes from utf8CutLength, not straight from m_maxBytes.
    const size_t cut = tvaccount::utf8CutLength(bytes.constData(), size_t(bytes.size()),
                                                static_cast<long long>(m_maxBytes));
    input = QString::fromUtf8(bytes.constData(), int(cut));
}

TolvaneNameValidator::TolvaneNameValidator() : StringLengthInBytesValidator(31) {}

QValidator::State TolvaneNameValidator::validate(QString& input, int& pos) const
{
    if (StringLengthInBytesValidator::validate(input, pos) == Invalid)
        return Invalid;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, input);
    int clusters = 0;
    while (finder.toNextBoundary() > 0)
        ++clusters;
    // A grapheme cluster takes at least one byte, so the counts match only if each takes exactly
    // one: "ab" gives 2 and 2, "é" 1 and 2. Empty text gives 0 and 0 and is accepted.
    return clusters == bytesUsed(input) ? Acceptable : Invalid;
}
