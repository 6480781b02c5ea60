/*
 * Builds the HTML page for a shared preset by putting a list of values into a template with
 * numbered markers. Text from the record is decoded from UTF-8 and escaped before it enters the
 * list, and the filling runs over the template just once. The order of the value list and the
 * marker numbers in the template must therefore change together.
 */
#include "sharing/LoopcellarDescription.h"

#include "foundation/UiHelpers.h"

#include <QDateTime>
#include <QLocale>
#include <QStringList>

#include <cstdint>
#include <limits>

namespace {

// Each line ends with a line feed; the page begins with one of its own.
const char* const kTemplate =
    "\n"
    "<html>\n"
    "\t<head>\n"
    "\t\t<link rel=\"stylesheet\" type=\"text/css\" href=\"tvi:///style\" />\n"
    "\t</head>\n"
    "\t<body>\n"
    "\t\t<p><a class=\"patch-url\" href=\"%1\">View on Loopcellar %10</a></p>\n"
    "\t\t<div class=\"patch-meta\">\n"
    "\t\t\t<span><span style=\"color: black;\">author:</span> %2,</span>\n"
    "\t\t\t<span><span style=\"color: black;\">tags:</span> %3,</span>\n"
    "\t\t\t<span title=\"%4\"><span style=\"color: black;\">modified:</span> "
    "%5,</span>\n"
    "\t\t\t<span><span style=\"color: black;\">downloads:</span> %6%7</span>\n"
    "\t\t\t%8\n"
    "\t\t</div>\n"
    "\t\t<div class=\"patch-description\">%9</div>\n"
    "\t</body>\n"
    "</html>\n";

QString utf8(const std::string& text) { return QString::fromUtf8(text.data(), int(text.size())); }

// Quotes are escaped too, which matters because some values land inside double-quoted attributes
// such as href and title.
QString escaped(const QString& text) { return text.toHtmlEscaped(); }

// Fills the markers %1..%N of the template in one pass: text taken from a
// value is never read again, so a "%2" in an author's name stays as it is.
QString fillMarkers(const QString& pattern, const QStringList& values)
{
    QString out;
    out.reserve(pattern.size() + 256);
    for (int i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        // A percent sign at the end of the pattern, or one with no digit after it, is ordinary
        // text.
        if (c != QLatin1Char('%') || i + 1 >= pattern.size() || !pattern.at(i + 1).isDigit()) {
            out += c;
            continue;
        }
        int number = pattern.at(i + 1).digitValue();
        int length = 1;
        // Two digits are preferred when that many values exist. With ten values "%10" is marker
        // 10; with nine it would be marker 1 followed by a literal 0.
        if (i + 2 < pattern.size() && pattern.at(i + 2).isDigit()) {
            const int two = number * 10 + pattern.at(i + 2).digitValue();
            if (two >= 1 && two <= values.size()) {
                number = two;
                length = 2;
            }
        }
        // For a number without a value only the percent sign is copied here; its digits follow as
        // plain text in the next rounds.
        if (number < 1 || number > values.size()) {
            out += c;
            continue;
        }
        out += values.at(number - 1);
        // Skips the digits of the marker, while the loop's own increment steps over the percent
        // sign.
        i += length;
    }
    return out;
}

QString paragraphs(const QString& content)
{
    QString out;
    // Each line that is not blank becomes one paragraph. Trimming also removes the carriage return
    // left over from a CRLF line end.
    for (const QString& raw : content.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString line = raw.trimmed();
        if (!line.isEmpty())
            out += QStringLiteral("<p>") + escaped(line) + QStringLiteral("</p>");
    }
    return out;
}

QString tagText(const loopcellar::PatchExtended& patch)
{
    QStringList names;
    for (const auto& category : patch.categories)
        names << utf8(category.name);
    for (const auto& tag : patch.tags)
        names << utf8(tag.name);
    return escaped(names.join(QLatin1Char(' ')).toLower());
}

// The service sends -1 for a time it could not read; such a time, and any
// beyond the 32-bit second count, shows no date rather than year 2106.
bool validTime(int64_t seconds)
{
    // Zero is accepted, and 4294967295 is the last second that passes.
    return seconds >= 0 && seconds <= int64_t(std::numeric_limits<uint32_t>::max());
}

} // namespace

QString stylizedLoopcellarDescription(const loopcellar::PatchExtended& patch)
{
    // A licence id of 0 stands for no licence; then both the comma after the download count and
    // the licence span stay empty.
    const bool licensed = patch.license.id != 0;
    QString date, relative;
    if (validTime(patch.updated_at)) {
        const QDateTime when = QDateTime::fromSecsSinceEpoch(patch.updated_at);
        date = escaped(QLocale::system().toString(when, QLocale::ShortFormat));
        relative = escaped(relativeTime(long(patch.updated_at)));
    }
    const QString license =
        licensed ? QStringLiteral("<span><span style=\"color: black;\">license:</span> ")
                       + escaped(utf8(patch.license.name).toLower()) + QStringLiteral("</span>")
                 : QString();
    // The value at position n fills marker n + 1. The exact date is the tooltip (%4) and the
    // relative time the visible text (%5); the arrow comes last because it fills %10, although
    // that marker appears early in the page.
    const QStringList values = {
        escaped(utf8(patch.link)),
        escaped(utf8(patch.author.name)).toLower(),
        tagText(patch),
        date,
        relative,
        QString::number(patch.download_count),
        licensed ? QStringLiteral(",") : QString(),
        license,
        paragraphs(utf8(patch.content)),
        QString(QChar(0x2197)),
    };
    return fillMarkers(QString::fromLatin1(kTemplate), values);
}
