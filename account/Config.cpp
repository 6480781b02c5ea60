#include "account/Config.h"

#include "AccountOrigins.h"
#include "tolvane_version.h"

#include <QStandardPaths>

namespace tvaccount {

Config Config::current()
{
    Config config;
    config.editorVersion = QStringLiteral(TOLVANE_VERSION);
    config.authBaseUrl = QStringLiteral(TOLVANE_ACCOUNT_AUTH_BASE_URL);
    config.hubBaseUrl = QStringLiteral(TOLVANE_ACCOUNT_WEB_ORIGIN "/tolvane/hub/");
    config.accountPageUrl = QStringLiteral(TOLVANE_ACCOUNT_WEB_ORIGIN "/account/");
    config.dorezoMcpUrl = QStringLiteral(TOLVANE_ACCOUNT_WEB_ORIGIN "/tolvane/dorezo/v%1/mcp")
                              .arg(config.editorVersion);
    config.accessTokenAudience = config.hubBaseUrl;
    // No fallback: an empty data location gives the absolute "/Zubrik/...".
    config.stateDir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                      + QStringLiteral("/Zubrik/Tolvane Editor/account");
    return config;
}

QString Config::endpoint(const QString& path) const
{
    if (hubBaseUrl.endsWith(QLatin1Char('/')))
        return hubBaseUrl + path.mid(1);
    return hubBaseUrl + path;
}

} // namespace tvaccount
