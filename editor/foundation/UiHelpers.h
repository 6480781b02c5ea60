#pragma once

// Small helpers shared by the editor's windows, dialogs, delegates and
// downloads.

#include <QColor>
#include <QDateTime>
#include <QString>

#include <string>

#include "device/version_info.h"

class QFont;
class QFontMetricsF;
class QStyleOptionViewItem;
class QTextOption;

struct ListItemColors
{
    QColor background;
    QColor text;
    QColor secondaryText;
};

// Drop-down and sort-direction marks.
extern const QString ARROW_DOWN;
extern const QString ARROW_UP;

ListItemColors listItemColors(const QStyleOptionViewItem& option);
// "<product with / as _>/<version> ['<vendor>'] <platform>", the platform being "Linux" here
std::string buildUserAgentString(const char* product, const std::string& version,
                                 const char* vendor);
QString verToStr(const version_info_t& version);
// Major in decimal, minor in two hexadecimal digits.
QString hwVerToStr(const version_info_t& version);
// "Moments ago", "3 hours ago", ...; now is the application's property
// "editorUiFixtureNow" when set.
QString relativeTime(long secondsSinceEpoch);
QString dateToIso8601WithMsUTC(const QDateTime& dateTime);
bool iso8601ToDateTime(QDateTime& out, const char* text);
int utf8BytesUsed(const QString& text);
bool fitsUtf8ByteLimit(const QString& text, size_t limit);
// The text laid out in a width x height box, its last kept line elided.
QString elidedText(const QString& text, const QFont& font, const QTextOption& option,
                   const QFontMetricsF& metrics, qreal width, qreal height);
