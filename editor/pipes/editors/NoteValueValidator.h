#pragma once

#include "pipes/ValueKinds.h"

#include <QValidator>

// Reads note names ("C#4"), numbers and scale degrees ("IV#") of a NoteValue's
// display type and shift, within its limits.
class NoteValueValidator : public QValidator
{
public:
    explicit NoteValueValidator(const NoteValue& value) : m_value(value) {}

    State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;
    // Whether the text names an allowed value; `result` is written even when
    // the value lies outside the limits.
    virtual bool readValue(int& result, const QString& text) const;

protected:
    NoteValue m_value;
};

// As NoteValueValidator, and "off" (any case) for -1.
class OptionalNoteValueValidator : public NoteValueValidator
{
public:
    explicit OptionalNoteValueValidator(const NoteValue& value) : NoteValueValidator(value) {}

    State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;
    bool readValue(int& result, const QString& text) const override;
};
