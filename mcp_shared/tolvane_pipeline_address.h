#pragma once

#include <QJsonArray>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QtGlobal>

// One step of a pipe address: a cell of the pipeline grid.
struct TolvanePipelineAddressSegment
{
    qint32 row = 0;
    qint32 column = 0;
};

inline bool operator==(const TolvanePipelineAddressSegment& a,
                       const TolvanePipelineAddressSegment& b)
{
    return a.row == b.row && a.column == b.column;
}

using TolvanePipelineAddress = QList<TolvanePipelineAddressSegment>;

// Builders write whatever integers they are given; only the parsers check.
QJsonArray buildTolvanePipelineAddressValue(const TolvanePipelineAddress& segments);
QJsonArray buildTolvaneSingleSegmentAddressValue(qint32 row, qint32 column);
QString tolvanePipelineAddressToCompactJson(const TolvanePipelineAddress& segments);

// Parsers: true on success; errorMessage (optional) is written only on failure.
bool parseTolvanePipelineAddressValue(const QJsonValue& value, TolvanePipelineAddress& segments,
                                      QString* errorMessage = nullptr);
// Sets row and column to -1 before parsing.
bool parseTolvaneSingleSegmentAddressValue(const QJsonValue& value, qint32& row, qint32& column,
                                           QString* errorMessage = nullptr);
bool parseTolvanePipelineAddressJson(const QString& text, TolvanePipelineAddress& segments,
                                     QString* errorMessage = nullptr);
// Leaves row and column alone on failure.
bool parseTolvaneSingleSegmentAddressJson(const QString& text, qint32& row, qint32& column,
                                          QString* errorMessage = nullptr);
