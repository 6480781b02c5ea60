/*
 * Derives the whole set of service addresses and the state folder from two origins and the build's
 * version, and joins routes to the account API address.
 */
#include "account/Config.h"

#include "AccountOrigins.h"
#include "tolvane_version.h"

#include <QStandardPaths>

namespace tvaccount {

Config Config::current()
{
    return forOrigins(QStringLiteral(TOLVANE_ACCOUNT_AUTH_BASE_URL),
                      QStringLiteral(TOLVANE_ACCOUNT_WEB_ORIGIN));
}

Config Config::forOrigins(const QString& authOrigin, const QString& webOrigin)
{
    Config config;
    config.editorVersion = QStringLiteral(TOLVANE_VERSION);
    config.authBaseUrl = authOrigin;
    if (!webOrigin.isEmpty()) {
        config.hubBaseUrl = webOrigin + QStringLiteral("/tolvane/hub/");
        config.accountPageUrl = webOrigin + QStringLiteral("/account/");
        config.dorezoMcpUrl =
            webOrigin + QStringLiteral("/tolvane/dorezo/v%1/mcp").arg(config.editorVersion);
    }
    // Copied after the block above, so with an empty web origin the audience is empty too.
    config.accessTokenAudience = config.hubBaseUrl;
    // No fallback: an empty data location gives the absolute "/Zubrik/...".
    config.stateDir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                      + QStringLiteral("/Zubrik/Tolvane Editor/account");
    return config;
}

QString Config::endpoint(const QString& path) const
{
    // mid(1) drops the first character of the route without looking at it, so the route must begin
    // with a slash: "/v1/logout" then gives ".../hub/v1/logout".
    if (hubBaseUrl.endsWith(QLatin1Char('/')))
        return hubBaseUrl + path.mid(1);
    return hubBaseUrl + path;
}

} // namespace tvaccount
