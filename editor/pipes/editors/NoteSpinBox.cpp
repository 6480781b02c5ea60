#include "pipes/editors/NoteSpinBox.h"

#include <QLineEdit>

#include <algorithm>
#include <type_traits>

namespace {
int32_t limited(int32_t n, const NoteValue& v)
{
    return std::max(v.min, std::min(n, v.max));
}

// The typed number when the validator accepts it and it differs from the
// stored one; -1 stays Off for the optional kind.
template <typename Value>
bool typedNumber(const NoteValueValidator& validator, const QString& text, const Value& stored, int32_t& number)
{
    int n = 0;
    if (!validator.readValue(n, text) || n == stored.value)
        return false;
    number = n == -1 && std::is_same<Value, OptionalNoteValue>::value ? -1 : limited(n, stored);
    return true;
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
    const QString text = value.toString();
    if (lineEdit()->text() == text)
        return;
    lineEdit()->setText(text);
    m_value = value;
    emit valueChanged(m_value);
}

NoteValue NoteSpinBox::value() const
{
    NoteValue v = m_value;
    typedNumber(m_validator, lineEdit()->text(), m_value, v.value);
    return v;
}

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
    int32_t n = 0;
    if (!typedNumber(m_validator, lineEdit()->text(), m_value, n))
        return;
    m_value.value = n;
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
    const QString text = value.toString();
    if (lineEdit()->text() == text)
        return;
    lineEdit()->setText(text);
    m_value = value;
    emit valueChanged(m_value);
}

OptionalNoteValue OptionalNoteSpinBox::value() const
{
    OptionalNoteValue v = m_value;
    typedNumber(m_validator, lineEdit()->text(), m_value, v.value);
    return v;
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
        v.value = n < m_value.min ? -1 : limited(int32_t(std::min<int64_t>(n, m_value.max)), m_value);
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
    int32_t n = 0;
    if (!typedNumber(m_validator, lineEdit()->text(), m_value, n))
        return;
    m_value.value = n;
    emit valueChanged(m_value);
}
