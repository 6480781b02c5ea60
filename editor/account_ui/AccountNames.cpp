/*
 * Builds the default installation name and checks or escapes names for the account interface.
 * Control characters are dropped from a host name, but make a typed name unacceptable.
 */
#include "account_ui/AccountNames.h"

#include "account/Request.h"

namespace accountui {

namespace {

const QString PlatformName = QStringLiteral("Linux");

bool isControl(QChar c) { return c.category() == QChar::Other_Control; }

} // namespace

QString installationNameForHost(const QString& hostName)
{
    QString host;
    for (const QChar c : hostName.trimmed())
        if (!isControl(c))
            host.append(c);
    const QString suffix = QStringLiteral(" \u00b7 ") + PlatformName;
    // The suffix takes 9 bytes in UTF-8, as its dot counts for two, which leaves 111 of the 120
    // for the host.
    const QString cut =
        tvaccount::boundedComputerName(host, ComputerNameMaxBytes - suffix.toUtf8().size());
    return cut.isEmpty() ? PlatformName + QStringLiteral(" computer") : cut + suffix;
}

bool acceptableComputerName(const QString& text, const QString& current)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || trimmed == current)
        return false;
    // Scans the untrimmed text, so a name with a trailing tab is refused although trimming would
    // remove it.
    for (const QChar c : text)
        if (isControl(c))
            return false;
    return true;
}

QString literalMenuText(const QString& text)
{
    // Qt menus read a single "&" as a shortcut mark; "R&D" becomes "R&&D" and shows as typed.
    QString escaped = text;
    return escaped.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

} // namespace accountui
