/*
 * Parses a typed list of values and ranges into sorted, joined runs and checks them against a
 * count limit. readValue does the work: a regular expression picks out the items, readItem
 * converts each one and tests its bounds, and the runs are then merged and counted. validate only
 * asks whether that succeeded, so it leaves the user's text and cursor alone and never answers
 * Invalid.
 */
#include "pipes/editors/RangeValueValidator.h"

#include "pipes/editors/NoteValueValidator.h"

#include <QRegularExpression>

#include <algorithm>

RangeValueValidator::RangeValueValidator(uint64_t maxCount, uint8_t min, uint8_t max, bool notes)
    : m_notes(notes), m_maxCount(maxCount), m_min(min), m_max(max)
{}

RangeValueValidator::RangeValueValidator(const RangeValue& value)
    : RangeValueValidator(value.maxCount, value.min, value.max, value.notes)
{}

bool RangeValueValidator::readItem(int& result, const QString& item) const
{
    if (m_notes) {
        const NoteValue note(std::min(m_min, m_max), m_min, m_max, NoteValue::Note, -1, 0);
        return NoteValueValidator(note).readValue(result, item);
    }
    bool ok = false;
    // A number too large for int fails the conversion and is dropped like one outside the bounds.
    result = item.toInt(&ok, 10);
    return ok && m_min <= result && result <= m_max;
}

bool RangeValueValidator::readValue(RangeValue& result, const QString& text, bool* tooMany) const
{
    QString t = text.toUpper();
    t.remove(QLatin1Char(' '));
    static const QString numberItem = QStringLiteral("\\d+");
    static const QString noteItem = QStringLiteral("\\d+|[A-Ga-g]#?-?[0-9]");
    static const auto expressionFor = [](const QString& item) {
        return QRegularExpression(QStringLiteral("(?:^|,)(%1)-(%1)|(?:^|,)(%1)").arg(item));
    };
    static const QRegularExpression numbers = expressionFor(numberItem);
    static const QRegularExpression notes = expressionFor(noteItem);

    std::vector<RangeValue::Range> entries;
    auto it = (m_notes ? notes : numbers).globalMatch(t);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        // Group 3 belongs to the single-value alternative, which is tried only after the pair form
        // has failed to match.
        if (m.lastCapturedIndex() == 3) {
            int v = 0;
            if (readItem(v, m.captured(3)))
                entries.emplace_back(uint8_t(v), uint8_t(v));
            continue;
        }
        int a = 0;
        int b = 0;
        // One unreadable end discards the whole range. Reversed ends are swapped, so "9-5" becomes
        // 5 to 9.
        if (readItem(a, m.captured(1)) && readItem(b, m.captured(2)))
            entries.emplace_back(uint8_t(std::min(a, b)), uint8_t(std::max(a, b)));
    }

    // Sorted by low, a single sweep joins every pair that overlaps or touches.
    std::sort(entries.begin(), entries.end());
    std::vector<RangeValue::Range> joined;
    for (const RangeValue::Range& e : entries) {
        if (!joined.empty() && int(e.first) <= int(joined.back().second) + 1)
            joined.back().second = std::max(joined.back().second, e.second);
        else
            joined.push_back(e);
    }

    // Counting follows the joining, so "1-3,4,9" becomes 1-4 and 9 and costs 2 + 1 = 3.
    uint64_t count = 0;
    for (const RangeValue::Range& e : joined)
        count += e.first == e.second ? 1 : 2;
    const bool over = count > m_maxCount;
    if (tooMany)
        *tooMany = over;
    if (over) {
        // On refusal only the limit and the runs are reset; the result's other fields keep their
        // earlier values.
        result.maxCount = 0;
        result.ranges.clear();
        return false;
    }
    result = RangeValue(m_maxCount, m_min, m_max, m_notes, joined);
    return true;
}

QValidator::State RangeValueValidator::validate(QString& input, int&) const
{
    RangeValue value;
    return readValue(value, input, nullptr) ? Acceptable : Intermediate;
}
