#pragma once

#include "foundation/Validators.h"

// Port names as the hub stores them: upper case, one line, a byte limit.
class PortNameValidator : public StringLengthInBytesValidator
{
public:
    explicit PortNameValidator(size_t maxBytes) : StringLengthInBytesValidator(maxBytes) {}

    // Upper-cases the text and turns line feeds and tabs into spaces while
    // validating, so typing never leaves a lower-case or multi-line name.
    State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;
};
