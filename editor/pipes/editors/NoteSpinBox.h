#pragma once

#include "pipes/editors/NoteValueValidator.h"
#include "pipes/ValueKinds.h"

#include <QAbstractSpinBox>

// Edits a NoteValue as its text; the validator keeps the limits, display type
// and shift of the value given at construction.
class NoteSpinBox : public QAbstractSpinBox
{
    Q_OBJECT
    Q_PROPERTY(NoteValue value READ value WRITE setValue NOTIFY valueChanged USER true)
public:
    NoteSpinBox(QWidget* parent, const NoteValue& value);

    void stepBy(int steps) override;
    NoteValue value() const;

public slots:
    void setValue(NoteValue value);

signals:
    void valueChanged(NoteValue value);

protected:
    StepEnabled stepEnabled() const override;

private slots:
    void editingFinished();

private:
    NoteValueValidator m_validator;
    NoteValue m_value;
};

// As NoteSpinBox, with "Off" (-1) below the minimum.
class OptionalNoteSpinBox : public QAbstractSpinBox
{
    Q_OBJECT
    Q_PROPERTY(OptionalNoteValue value READ value WRITE setValue NOTIFY valueChanged USER true)
public:
    OptionalNoteSpinBox(QWidget* parent, const OptionalNoteValue& value);

    void stepBy(int steps) override;
    OptionalNoteValue value() const;

public slots:
    void setValue(OptionalNoteValue value);

signals:
    void valueChanged(OptionalNoteValue value);

protected:
    StepEnabled stepEnabled() const override;

private slots:
    void editingFinished();

private:
    OptionalNoteValueValidator m_validator;
    OptionalNoteValue m_value;
};
