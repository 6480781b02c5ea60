#pragma once

#include <QValidator>

// Accepts texts of at most a number of UTF-8 bytes; fixup cuts at a
// character boundary.
class StringLengthInBytesValidator : public QValidator
{
public:
    explicit StringLengthInBytesValidator(size_t maxBytes);

    void fixup(QString& input) const override;
    State validate(QString& input, int& pos) const override;
    int bytesUsed(const QString& text) const;

protected:
    size_t m_maxBytes;
};

// Hub names: at most 31 bytes, every character a single ASCII character.
class TolvaneNameValidator : public StringLengthInBytesValidator
{
public:
    TolvaneNameValidator();

    State validate(QString& input, int& pos) const override;
};
