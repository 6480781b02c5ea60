#include "pipes/editors/NoteSpinBox.h"

#include <QLineEdit>

#include <algorithm>
#include <type_traits>

namespace {
int32_t limited(int32_t n, const NoteValue& v) { return std::max(v.min, std::min(n, v.max)); }

// The typed number when the validator accepts it and it differs from the
// stored one; -1 stays Off for the optional kind.
template <typename Value>
bool typedNumber(const NoteValueValidator& validator, const QString& text, const Value& stored,
                 int32_t& number)
{
    int n = 0;
    if (!validator.readValue(n, text) || n == stored.value)
        return false;
    number = n == -1 && std::is_same<Value, OptionalNoteValue>::value ? -1 : limited(n, stored);
    return true;
}

// The rules both note spin boxes share, over their line edit and stored value.

// Shows and stores `v` unless its text is shown already; true when it did.
template <typename Value> bool showValue(QLineEdit* edit, Value& stored, const Value& v)
{
    const QString text = v.toString();
    if (edit->text() == text)
        return false;
    edit->setText(text);
    stored = v;
    return true;
}

// The stored value with the typed number, when there is a new one.
template <typename Value>
Value typedValue(const NoteValueValidator& validator, const QLineEdit* edit, const Value& stored)
{
    Value v = stored;
    typedNumber(validator, edit->text(), stored, v.value);
    return v;
}

// Stores the typed number; true when there was a new one.
template <typename Value>
bool commitTyped(const NoteValueValidator& validator, const QLineEdit* edit, Value& stored)
{
    return typedNumber(validator, edit->text(), stored, stored.value);
}
} // namespace

NoteSpinBox::NoteSpinBox(QWidget* parent, const NoteValue& value)
    : QAbstractSpinBox(parent), m_validator(value), m_value(value)
{
    lineEdit()->setValidator(&m_validator);
    connect(lineEdit(), &QLineEdit::editingFinished, this, &NoteSpinBox::editingFinished);
}

void NoteSpinBox::setValue(NoteValue value)
{
    if (showValue(lineEdit(), m_value, value))
        emit valueChanged(m_value);
}

NoteValue NoteSpinBox::value() const { return typedValue(m_validator, lineEdit(), m_value); }

void NoteSpinBox::stepBy(int steps)
{
    NoteValue v = m_value;
    v.value = limited(int32_t(int64_t(m_value.value) + steps), m_value);
    setValue(v);
}

QAbstractSpinBox::StepEnabled NoteSpinBox::stepEnabled() const
{
    StepEnabled e = StepNone;
    if (m_value.value < m_value.max)
        e |= StepUpEnabled;
    if (m_value.value > m_value.min)
        e |= StepDownEnabled;
    return e;
}

void NoteSpinBox::editingFinished()
{
    if (commitTyped(m_validator, lineEdit(), m_value))
        emit valueChanged(m_value);
}

OptionalNoteSpinBox::OptionalNoteSpinBox(QWidget* parent, const OptionalNoteValue& value)
    : QAbstractSpinBox(parent), m_validator(value),
      m_value(-1, value.min, value.max, value.displayType, value.getDisplayStyle(), 0)
{
    lineEdit()->setValidator(&m_validator);
    lineEdit()->setText(m_value.toString());
    connect(lineEdit(), &QLineEdit::editingFinished, this, &OptionalNoteSpinBox::editingFinished);
}

void OptionalNoteSpinBox::setValue(OptionalNoteValue value)
{
    if (showValue(lineEdit(), m_value, value))
        emit valueChanged(m_value);
}

OptionalNoteValue OptionalNoteSpinBox::value() const
{
    return typedValue(m_validator, lineEdit(), m_value);
}

void OptionalNoteSpinBox::stepBy(int steps)
{
    OptionalNoteValue v = m_value;
    if (m_value.value == -1) {
        if (steps <= 0)
            return;
        v.value = m_value.min;
    } else {
        const int64_t n = int64_t(m_value.value) + steps;
        v.value =
            n < m_value.min ? -1 : limited(int32_t(std::min<int64_t>(n, m_value.max)), m_value);
    }
    setValue(v);
}

QAbstractSpinBox::StepEnabled OptionalNoteSpinBox::stepEnabled() const
{
    if (m_value.value == -1)
        return StepUpEnabled;
    if (m_value.value < m_value.max)
        return StepUpEnabled | StepDownEnabled;
    return StepDownEnabled;
}

void OptionalNoteSpinBox::editingFinished()
{
    if (commitTyped(m_validator, lineEdit(), m_value))
        emit valueChanged(m_value);
}
