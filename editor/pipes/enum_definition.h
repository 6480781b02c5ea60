#pragma once

// Names for ranges of a number: the value names of an enumerated parameter of
// an external device. The parameter catalog builds them; everyone else shares
// them read-only.

#include <QMetaType>
#include <QSharedPointer>
#include <QString>
#include <QVector>

#include <algorithm>
#include <cstdint>

struct EnumSegment
{
    enum Kind : int32_t {
        Point = 0,      // one value, min == max
        Discrete = 1,   // the whole segment is one stop, at min
        Continuous = 2, // every value of the segment is a stop
    };

    int32_t min = 0;
    int32_t max = 0;
    int32_t kind = Point;
    QString label;
};

struct EnumDefinition
{
    // Ascending by min, not overlapping.
    QVector<EnumSegment> segments;

    // "Label (value)" of the first segment that covers the value, else the
    // bare number.
    QString format(int32_t value) const
    {
        for (const EnumSegment& s : segments)
            if (s.min <= value && value <= s.max)
                return QStringLiteral("%1 (%2)").arg(s.label, QString::number(value));
        return QString::number(value);
    }

    // The segments cut to [min(a, b), max(a, b)], empty cuts dropped, by min.
    QVector<EnumSegment> clipped(int32_t a, int32_t b) const
    {
        const int32_t lo = std::min(a, b);
        const int32_t hi = std::max(a, b);
        QVector<EnumSegment> cut;
        for (const EnumSegment& s : segments) {
            EnumSegment c = s;
            c.min = std::max(c.min, lo);
            c.max = std::min(c.max, hi);
            if (c.min <= c.max)
                cut.append(c);
        }
        std::stable_sort(cut.begin(), cut.end(),
                         [](const EnumSegment& x, const EnumSegment& y) { return x.min < y.min; });
        return cut;
    }

    // Moves a value by `steps` stops within [lo, hi]: a point or discrete
    // segment is one stop at its min, a continuous one steps by one, and the
    // gaps between segments are skipped. Stops early when nothing is left.
    int32_t step(int32_t value, int32_t steps, int32_t lo, int32_t hi) const
    {
        if (steps == 0)
            return value;
        const QVector<EnumSegment> cut = clipped(lo, hi);
        const int64_t count = steps < 0 ? -int64_t(steps) : int64_t(steps);
        for (int64_t k = 0; k < count; ++k) {
            bool found = false;
            int32_t candidate = value;
            if (steps > 0) {
                for (const EnumSegment& s : cut) {
                    if (s.min > value) {
                        candidate = s.min;
                        found = true;
                    } else if (s.kind == EnumSegment::Continuous && s.min <= value
                               && value < s.max) {
                        candidate = value + 1;
                        found = true;
                    }
                    if (found)
                        break;
                }
            } else {
                for (auto it = cut.crbegin(); it != cut.crend(); ++it) {
                    const EnumSegment& s = *it;
                    if (s.max < value) {
                        candidate = s.kind == EnumSegment::Continuous ? s.max : s.min;
                        found = true;
                    } else if (s.kind == EnumSegment::Continuous && s.min < value
                               && value <= s.max) {
                        candidate = value - 1;
                        found = true;
                    }
                    if (found)
                        break;
                }
            }
            if (!found || candidate == value)
                break;
            value = candidate;
        }
        return value;
    }

    // The value when the segment covers it, else the segment's min.
    static int32_t select(const EnumSegment& segment, int32_t value)
    {
        return segment.min <= value && value <= segment.max ? value : segment.min;
    }
};

using EnumDefinitionPtr = QSharedPointer<const EnumDefinition>;
Q_DECLARE_METATYPE(EnumDefinitionPtr)
