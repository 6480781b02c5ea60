// Typed texts through the note, range and port-name validators: whatever the
// text, an accepted note lies within its limits, an accepted range list is
// sorted, joined, within its limits and its count, validation leaves note
// and range texts alone, and port names come out upper case, on one line and
// within their byte limit.
//   build-fuzz/fuzz/pipes/editors/fuzz_value_validators -max_total_time=60

#include "pipes/editors/NoteValueValidator.h"
#include "pipes/editors/PortNameValidator.h"
#include "pipes/editors/RangeValueValidator.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {
void require(bool condition)
{
    if (!condition)
        std::abort();
}

void checkNote(const NoteValueValidator& validator, const NoteValue& limits, const QString& text,
               bool optional)
{
    int value = 0;
    if (validator.readValue(value, text))
        require((optional && value == -1) || (limits.min <= value && value <= limits.max));
    QString copy = text;
    int pos = 0;
    validator.validate(copy, pos);
    require(copy == text);
    QString fixed = text;
    validator.fixup(fixed);
}

void checkRanges(const RangeValueValidator& validator, const QString& text, uint64_t maxCount,
                 int lo, int hi)
{
    RangeValue result;
    bool tooMany = false;
    const bool accepted = validator.readValue(result, text, &tooMany);
    require(accepted != tooMany);
    if (!accepted) {
        require(result.ranges.empty());
        return;
    }
    uint64_t count = 0;
    for (size_t i = 0; i < result.ranges.size(); ++i) {
        const RangeValue::Range& r = result.ranges[i];
        require(lo <= r.first && r.first <= r.second && r.second <= hi);
        if (i > 0)
            require(int(result.ranges[i - 1].second) + 1 < int(r.first));
        count += r.first == r.second ? 1 : 2;
    }
    require(count <= maxCount);
    QString copy = text;
    int pos = 0;
    validator.validate(copy, pos);
    require(copy == text);
}

void checkPortName(const QString& text, size_t maxBytes)
{
    const PortNameValidator validator(maxBytes);
    QString shown = text;
    int pos = 0;
    const QValidator::State state = validator.validate(shown, pos);
    require(shown == shown.toUpper() && !shown.contains(QLatin1Char('\t'))
            && !shown.contains(QLatin1Char('\n')));
    require((state == QValidator::Acceptable)
            == (size_t(shown.trimmed().toUtf8().size()) <= maxBytes));
    QString fixed = text;
    validator.fixup(fixed);
    require(!fixed.contains(QLatin1Char('\t')) && !fixed.contains(QLatin1Char('\n')));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    // Three bytes choose the limits and kinds; the rest is the typed text.
    const int lo = data[0] & 0x7F;
    const int hi = std::max(lo, int(data[1] & 0x7F));
    const int type = data[2] & 3;
    const int style = (data[2] >> 2) & 3;
    const int shift = int((data[2] >> 4) & 7) * 3 - 9;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 3), int(size - 3));

    const NoteValue limits(lo, lo, hi, type, style, shift);
    checkNote(NoteValueValidator(limits), limits, text, false);
    checkNote(OptionalNoteValueValidator(limits), limits, text, true);

    const uint64_t maxCount = data[2] >> 5;
    checkRanges(RangeValueValidator(maxCount, uint8_t(lo), uint8_t(hi), false), text, maxCount, lo,
                hi);
    checkRanges(RangeValueValidator(maxCount, uint8_t(lo), uint8_t(hi), true), text, maxCount, lo,
                hi);

    checkPortName(text, data[0] & 0x1F);
    return 0;
}
