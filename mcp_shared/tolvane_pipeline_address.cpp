/*
 * Converts pipe addresses between lists of grid cells and JSON arrays of [row, column] pairs. The
 * builders turn segments into JSON without checking them, and the compact text form is made from
 * the same array. On the way back, the text parser decodes the JSON and passes the array to the
 * value parser, which checks it element by element. The single-segment variants run the general
 * parser first and then require a list of exactly one. The functions share no state, and failures
 * go through one helper.
 */
#include "mcp_shared/tolvane_pipeline_address.h"

#include <QJsonDocument>

#include <cmath>
#include <limits>

namespace {

// Returns false in every case, so a parser can set the optional message and leave in a single
// return statement.
bool fail(QString* errorMessage, const QString& text)
{
    if (errorMessage)
        *errorMessage = text;
    return false;
}

QString singleSegmentMessage()
{
    return QStringLiteral("Pipe address must contain exactly one segment in the current build.");
}

// A JSON number that is a whole, non-negative value within qint32.
bool readCoordinate(const QJsonValue& value, qint32& out)
{
    if (!value.isDouble())
        return false;
    // JSON numbers arrive as doubles, so 3.0 is accepted as 3, while 2.5, -1 and 2147483648 are
    // refused. The range check has to precede the cast, since converting an out-of-range double to
    // an integer is undefined.
    const double d = value.toDouble();
    if (!std::isfinite(d) || d < 0 || d > double(std::numeric_limits<qint32>::max())
        || d != std::floor(d))
        return false;
    out = qint32(d);
    return true;
}

// The one segment of an address that must have exactly one.
bool takeSingleSegment(const TolvanePipelineAddress& segments, qint32& row, qint32& column,
                       QString* errorMessage)
{
    // Row and column are written only after this check, so a longer address leaves the caller's
    // values as they were.
    if (segments.size() != 1)
        return fail(errorMessage, singleSegmentMessage());
    row = segments.first().row;
    column = segments.first().column;
    return true;
}

} // namespace

QJsonArray buildTolvanePipelineAddressValue(const TolvanePipelineAddress& segments)
{
    QJsonArray array;
    // Segments {0,3} and {1,2} become [[0,3],[1,2]], row first, the order the parser reads.
    for (const TolvanePipelineAddressSegment& segment : segments)
        array.append(QJsonArray{segment.row, segment.column});
    return array;
}

QJsonArray buildTolvaneSingleSegmentAddressValue(qint32 row, qint32 column)
{
    return buildTolvanePipelineAddressValue({TolvanePipelineAddressSegment{row, column}});
}

QString tolvanePipelineAddressToCompactJson(const TolvanePipelineAddress& segments)
{
    return QString::fromUtf8(
        QJsonDocument(buildTolvanePipelineAddressValue(segments)).toJson(QJsonDocument::Compact));
}

bool parseTolvanePipelineAddressValue(const QJsonValue& value, TolvanePipelineAddress& segments,
                                      QString* errorMessage)
{
    // Old contents go first, but a failure further on keeps the segments read before it:
    // [[0,1],[2]] fails at segment 1 with {0,1} already in the list.
    segments.clear();
    if (!value.isArray())
        return fail(errorMessage,
                    QStringLiteral("Pipe address must be an array of coordinate pairs."));
    const QJsonArray array = value.toArray();
    if (array.isEmpty())
        return fail(errorMessage,
                    QStringLiteral("Pipe address must contain at least one segment."));
    for (int i = 0; i < array.size(); ++i) {
        const QJsonValue element = array.at(i);
        if (!element.isArray())
            return fail(errorMessage,
                        QStringLiteral("Pipe address segment %1 must be an array.").arg(i));
        const QJsonArray pair = element.toArray();
        if (pair.size() != 2)
            return fail(
                errorMessage,
                QStringLiteral("Pipe address segment %1 must contain exactly two coordinates.")
                    .arg(i));
        TolvanePipelineAddressSegment segment;
        if (!readCoordinate(pair.at(0), segment.row))
            return fail(
                errorMessage,
                QStringLiteral("Pipe address row at segment %1 must be a non-negative integer.")
                    .arg(i));
        if (!readCoordinate(pair.at(1), segment.column))
            return fail(
                errorMessage,
                QStringLiteral("Pipe address column at segment %1 must be a non-negative integer.")
                    .arg(i));
        segments.append(segment);
    }
    return true;
}

bool parseTolvaneSingleSegmentAddressValue(const QJsonValue& value, qint32& row, qint32& column,
                                           QString* errorMessage)
{
    // Set before parsing so that a failure leaves -1, which no valid address can contain.
    row = -1;
    column = -1;
    TolvanePipelineAddress segments;
    return parseTolvanePipelineAddressValue(value, segments, errorMessage)
           && takeSingleSegment(segments, row, column, errorMessage);
}

bool parseTolvanePipelineAddressJson(const QString& text, TolvanePipelineAddress& segments,
                                     QString* errorMessage)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) {
        // The value parser, which normally clears the list, is not reached on this path.
        segments.clear();
        return fail(errorMessage,
                    QStringLiteral("Pipe address must contain a JSON array of coordinate pairs."));
    }
    return parseTolvanePipelineAddressValue(document.array(), segments, errorMessage);
}

bool parseTolvaneSingleSegmentAddressJson(const QString& text, qint32& row, qint32& column,
                                          QString* errorMessage)
{
    TolvanePipelineAddress segments;
    return parseTolvanePipelineAddressJson(text, segments, errorMessage)
           && takeSingleSegment(segments, row, column, errorMessage);
}
