/*
 * Turns the repository address set at build time into a configuration object.
 */
#include "online/CatalogDownloadConfig.h"

CatalogDownloadConfig CatalogDownloadConfig::fromBuild()
{
    return {QStringLiteral(TOLVANE_CATALOG_REPOSITORY_URL)};
}
