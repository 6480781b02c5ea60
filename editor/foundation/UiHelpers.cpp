/*
 * Turns values into what the editor shows or sends: list row colours, version and user agent
 * texts, relative and ISO 8601 times, UTF-8 lengths and elided multi-line text. The functions keep
 * no state between calls and are mostly independent, though the byte limit test counts through
 * utf8BytesUsed and the hover colour goes through linear. relativeTime also depends on the clock
 * or on an application property, so its answer can change between calls. The two time conversions
 * report failure by a null string or by false.
 */
#include "foundation/UiHelpers.h"

#include "pipe_library/zubrik_utils.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTextLayout>
#include <QTextOption>

#include <cmath>

// The header's extern declarations give these const strings external linkage; without that include
// they would be private to this file.
const QString ARROW_DOWN = QStringLiteral("v");
const QString ARROW_UP = QString(QChar(0x2227));

namespace {

// Undoes the sRGB gamma of one channel, given as 0 to 1, because luminance weights apply to linear
// light only.
double linear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

} // namespace

ListItemColors listItemColors(const QStyleOptionViewItem& option)
{
    // Disabled is tested before active, so a disabled row in the active window still gets the
    // disabled palette.
    const QPalette::ColorGroup group = !(option.state & QStyle::State_Enabled) ? QPalette::Disabled
                                       : (option.state & QStyle::State_Active) ? QPalette::Active
                                                                               : QPalette::Inactive;
    const QColor mint(133, 224, 189);
    ListItemColors colors;
    colors.background = Qt::transparent;
    colors.text = option.palette.color(group, QPalette::Text);
    // Selection wins over hover: a selected row under the mouse keeps the opaque background and
    // fixed dark text, whatever the palette.
    if (option.state & QStyle::State_Selected) {
        colors.background = mint;
        colors.text = QColor(22, 22, 22);
    } else if (option.state & QStyle::State_MouseOver) {
        colors.background = QColor(mint.red(), mint.green(), mint.blue(), 128);
        const QColor base = option.palette.color(group, QPalette::Base);
        // Alpha 128 of 255 shows about half mint and half base, so the mean approximates the
        // colour behind the text. A white base gives 194, 239, 222 and black text; a black base
        // gives 66, 112, 94, a luminance near 0.14 and white text.
        const int r = (mint.red() + base.red()) / 2;
        const int g = (mint.green() + base.green()) / 2;
        const int b = (mint.blue() + base.blue()) / 2;
        const double luminance =
            0.2126 * linear(r / 255.0) + 0.7152 * linear(g / 255.0) + 0.0722 * linear(b / 255.0);
        // Near a luminance of 0.179 black and white text contrast about equally with the
        // background.
        colors.text = luminance > 0.179 ? QColor(Qt::black) : QColor(Qt::white);
    }
    // Copied after the branches, so the secondary text follows whichever text colour was chosen.
    colors.secondaryText = colors.text;
    colors.secondaryText.setAlphaF(0.75);
    return colors;
}

std::string buildUserAgentString(const char* product, const std::string& version,
                                 const char* vendor)
{
    // A slash separates product from version, so those inside the product become underscores:
    // "A/B", "1.2" and "V" give "A_B/1.2 ['V'] Linux". Null product or vendor counts as empty;
    // version and vendor go in unchanged.
    std::string name = product ? product : "";
    for (char& c : name) {
        if (c == '/')
            c = '_';
    }
    // The platform the program runs on, as the sharing client names it.
    return name + "/" + version + " ['" + (vendor ? vendor : "") + "'] Linux";
}

QString verToStr(const version_info_t& version)
{
    return QStringLiteral("%1.%2.%3").arg(version.major).arg(version.minor).arg(version.patch);
}

QString hwVerToStr(const version_info_t& version)
{
    // Major 1 and minor 10 give "1.0a"; the width of 2 is a minimum, so a minor above 255 takes
    // more digits.
    return QStringLiteral("%1.%2").arg(version.major).arg(version.minor, 2, 16, QLatin1Char('0'));
}

QString relativeTime(long secondsSinceEpoch)
{
    // Only the low 32 bits count, as an unsigned number: -1 becomes 4294967295, a moment in 2106,
    // not one before 1970.
    const QDateTime moment =
        QDateTime::fromSecsSinceEpoch(qint64(quint32(secondsSinceEpoch)), Qt::UTC);
    QDateTime now = QDateTime::currentDateTime();
    if (const QCoreApplication* app = QCoreApplication::instance()) {
        const QVariant fixture = app->property("editorUiFixtureNow");
        if (fixture.isValid())
            now = fixture.toDateTime();
    }
    // Negative for a moment still to come, which the first test below then reports as "Moments
    // ago".
    const qint64 age = moment.secsTo(now);
    auto plural = [](qint64 n) { return n == 1 ? QString() : QStringLiteral("s"); };
    auto ago = [&](const char* unit, qint64 n) {
        return QStringLiteral("%1 %2%3 ago").arg(n).arg(QLatin1String(unit), plural(n));
    };
    // The limits rise, so each test relies on the earlier ones having failed, and whole division
    // drops the remainder. A month is 30 days and a year 365: 29 days give "4 weeks ago", 364 days
    // "12 months ago".
    if (age < 60)
        return QStringLiteral("Moments ago");
    if (age < 180)
        return QStringLiteral("A few minutes ago");
    if (age < 3600)
        return ago("minute", age / 60);
    if (age < 86400)
        return ago("hour", age / 3600);
    if (age < 604800)
        return ago("day", age / 86400);
    if (age < 2592000)
        return ago("week", age / 604800);
    if (age < 31536000)
        return ago("month", age / 2592000);
    return ago("year", age / 31536000);
}

QString dateToIso8601WithMsUTC(const QDateTime& dateTime)
{
    // Holds 24 characters, as in 2024-01-02T03:04:05.678Z, and the terminating zero.
    char text[25];
    if (!dateTime.isValid()
        || !zubrik::timestampToISO8601WithMsUTC(text, dateTime.toMSecsSinceEpoch()))
        return QString();
    return QString::fromLatin1(text);
}

bool iso8601ToDateTime(QDateTime& out, const char* text)
{
    // Null text is parsed as empty and fails. The previous value of out is overwritten even then.
    out = QDateTime::fromString(QString::fromUtf8(text ? text : ""), Qt::ISODate);
    return out.isValid();
}

int utf8BytesUsed(const QString& text) { return text.toUtf8().size(); }

bool fitsUtf8ByteLimit(const QString& text, size_t limit)
{
    // A text of exactly limit bytes fits. Bytes count, not characters: "é" takes two.
    return size_t(utf8BytesUsed(text)) <= limit;
}

QString elidedText(const QString& text, const QFont& font, const QTextOption& option,
                   const QFontMetricsF& metrics, qreal width, qreal height)
{
    QStringList paragraphs = text.split(QLatin1Char('\n'));
    QStringList lines;
    qreal used = 0;
    bool cut = false;
    while (height > 0 && height > used && !paragraphs.isEmpty()) {
        const QString paragraph = paragraphs.takeFirst();
        QTextLayout layout(paragraph, font);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // The width decides where the line breaks, so it must be set before the line's length
            // and height are read.
            line.setLineWidth(width);
            if (height > used) {
                lines.append(paragraph.mid(line.textStart(), line.textLength()).trimmed());
                used += line.height() + metrics.leading();
            } else {
                cut = true;
            }
        }
        layout.endLayout();
    }
    // Paragraphs left over also mean lost text. lines is empty when the height is zero or less,
    // and last() needs an entry.
    if (!lines.isEmpty() && (cut || used > height || !paragraphs.isEmpty())) {
        QString last = lines.last();
        QString elided = metrics.elidedText(last, Qt::ElideRight, width);
        // Equal length is taken to mean that the line fitted and got no ellipsis. One is appended
        // to mark the lost text, and eliding again keeps the result within the width.
        if (elided.size() == last.size())
            elided = metrics.elidedText(last + QChar(0x2026), Qt::ElideRight, width);
        lines.last() = elided;
    }
    return lines.join(QLatin1Char('\n'));
}
