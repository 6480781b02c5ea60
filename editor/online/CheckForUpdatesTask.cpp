/*
 * Builds the update request's address from the configuration and limits the reply size.
 */
#include "online/CheckForUpdatesTask.h"

UpdateServiceConfig UpdateServiceConfig::fromBuild()
{
    return {QStringLiteral(TOLVANE_UPDATE_BASE_URL)};
}

// An unconfigured service gives an empty address instead of a bare path.
CheckForUpdatesTask::CheckForUpdatesTask(QObject* parent, const UpdateServiceConfig& config)
    : WebGetTask(config.isConfigured() ? QUrl(config.baseUrl + QLatin1String(PATH)) : QUrl(),
                 parent)
{
    m_maxSize = MAX_NEWS_SIZE;
}
