#pragma once

#include "online/WebGetTask.h"

#include <QString>

#include <chrono>

// Where the maker's update and news service lives. This build's address
// comes from the build setting and is empty when it knows no service: the
// update check is then off.
struct UpdateServiceConfig
{
    QString baseUrl; // scheme and host, no trailing slash
    // The whole of the automatic check at start-up, which has no Cancel in
    // the user's mind: a server that trickles keeps every read alive.
    std::chrono::milliseconds startupCheckDeadline{std::chrono::seconds(60)};

    static UpdateServiceConfig fromBuild();
    bool isConfigured() const { return !baseUrl.isEmpty(); }
};

// The news and version document of the update service.
class CheckForUpdatesTask : public WebGetTask
{
    Q_OBJECT
public:
    static constexpr const char* PATH = "/tolvane/version/v4/";
    // A news document is tens of kilobytes.
    static constexpr qint64 MAX_NEWS_SIZE = 4 << 20;

    explicit CheckForUpdatesTask(
        QObject* parent, const UpdateServiceConfig& config = UpdateServiceConfig::fromBuild());
};
