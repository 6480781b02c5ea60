#pragma once

#include <QMap>
#include <QSet>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

// The MCP session of this process, owned by the server loop for the whole run.
struct SessionState
{
    // Main thread only.
    QString protocolVersion;
    bool elicitationFormSupported = false;
    bool stayOffline = false;
    qint32 nextRequestId = 1;

    // Shared with the watcher thread; only under `mutex`.
    QSet<QString> subscribedUris;
    QMap<QString, QString> resourceFingerprints;
    QString watcherEditorIdentity;
    QString watcherSessionId;
    QSet<QString> watcherSyncedUris;
    std::uint64_t watcherLatestSeq = 0;
    bool watcherRunning = false;
    bool stopRequested = false;
    std::thread watcherThread;

    std::mutex mutex;
    std::condition_variable condition;
};
