#pragma once
#include <QString>

namespace tvaccount {

// The addresses, version and state folder every account operation needs.
// current() gives the build's own record; tests build one by hand, pointed
// at a fake service on 127.0.0.1.
struct Config
{
    QString authBaseUrl;         // authorization server origin, no trailing slash
    QString hubBaseUrl;          // account service API, ends in "/tolvane/hub/"
    QString accountPageUrl;      // account web pages, ends in "/account/"
    QString accessTokenAudience; // the same text as hubBaseUrl
    QString stateDir;            // folder of account.db and the lock files, no trailing slash
    QString editorVersion;       // "1.17.0"
    QString dorezoMcpUrl;        // the assistant service's MCP endpoint for this version

    // Builds the record of this build; no input or output (stateDir is not created).
    static Config current();
    // The record for an authorization origin and a web origin. An empty
    // origin leaves every address derived from it empty: the service is
    // not configured, and nothing is sent to it.
    static Config forOrigins(const QString& authOrigin, const QString& webOrigin);

    // hubBaseUrl joined to a route beginning with "/" by exactly one slash
    // when hubBaseUrl ends with "/"; otherwise the route is appended as is.
    QString endpoint(const QString& path) const;
};

} // namespace tvaccount
