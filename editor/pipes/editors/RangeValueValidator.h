#pragma once

#include "pipes/ValueKinds.h"

#include <QValidator>

// Range lists such as "1-3, 5, 9-13": numbers, or with `notes` also note
// names of the current style. Items that cannot be read are left out; only
// a list longer than the count limit (a value counts 1, a range 2) is
// refused, and then as Intermediate.
class RangeValueValidator : public QValidator
{
public:
    RangeValueValidator(uint64_t maxCount, uint8_t min, uint8_t max, bool notes);
    explicit RangeValueValidator(const RangeValue& value);

    State validate(QString& input, int& pos) const override;
    void fixup(QString&) const override {}
    // The joined, sorted runs that the text names; `tooMany` may be null.
    bool readValue(RangeValue& result, const QString& text, bool* tooMany) const;

private:
    bool readItem(int& result, const QString& item) const;

    bool m_notes;
    uint64_t m_maxCount;
    uint8_t m_min;
    uint8_t m_max;
};
