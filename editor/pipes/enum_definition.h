#pragma once

// Names for ranges of a number: the value names of an enumerated parameter of
// an external device. The parameter catalog builds them; everyone else shares
// them read-only.

#include <QSharedPointer>
#include <QString>
#include <QVector>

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
};

using EnumDefinitionPtr = QSharedPointer<const EnumDefinition>;
