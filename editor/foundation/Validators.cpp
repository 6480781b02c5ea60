#include "foundation/Validators.h"

#include "foundation/UiHelpers.h"

#include <QTextBoundaryFinder>

StringLengthInBytesValidator::StringLengthInBytesValidator(size_t maxBytes)
    : QValidator(nullptr)
    , m_maxBytes(maxBytes)
{
}

int StringLengthInBytesValidator::bytesUsed(const QString &text) const
{
    return utf8BytesUsed(text);
}

QValidator::State StringLengthInBytesValidator::validate(QString &input, int &) const
{
    return fitsUtf8ByteLimit(input, m_maxBytes) ? Acceptable : Invalid;
}

void StringLengthInBytesValidator::fixup(QString &input) const
{
    QByteArray bytes = input.toUtf8();
    if (size_t(bytes.size()) <= m_maxBytes)
        return;
    int cut = int(m_maxBytes);
    while (cut > 0 && (uchar(bytes.at(cut)) & 0xC0) == 0x80)
        --cut;
    bytes.truncate(cut);
    input = QString::fromUtf8(bytes);
}

TolvaneNameValidator::TolvaneNameValidator()
    : StringLengthInBytesValidator(31)
{
}

QValidator::State TolvaneNameValidator::validate(QString &input, int &pos) const
{
    if (StringLengthInBytesValidator::validate(input, pos) == Invalid)
        return Invalid;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, input);
    int clusters = 0;
    while (finder.toNextBoundary() > 0)
        ++clusters;
    return clusters == bytesUsed(input) ? Acceptable : Invalid;
}
