#pragma once

#include <QString>
#include <QUrl>

// Where the newest parameter database is published: the releases of the
// catalog's repository on a source-hosting service. This build's address
// comes from the build setting and is empty when it knows none: the
// database update then sends nothing.
struct CatalogDownloadConfig
{
    static constexpr const char* ASSET_PATH = "/releases/latest/download/ccnrpn.db";

    QString repositoryUrl; // scheme, host and repository path, no trailing slash

    static CatalogDownloadConfig fromBuild();
    bool isConfigured() const { return !repositoryUrl.isEmpty(); }
    QUrl downloadUrl() const { return QUrl(repositoryUrl + QLatin1String(ASSET_PATH)); }
};
