#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class LineReader;

// The MCP session of this process, owned by the server loop for the whole run.
struct SessionState
{
    // Main thread only.
    QString protocolVersion;
    bool elicitationFormSupported = false;
    bool stayOffline = false;
    qint32 nextRequestId = 1;
    // The client's input, read by the main loop and by every prompt's wait.
    LineReader* input = nullptr;
    // Ids of the prompts whose waits are open, outermost first, and the
    // answers to outer ones that an inner wait read before its own.
    QList<qint32> pendingPromptIds;
    QMap<qint32, QJsonObject> stashedResponses;
    // The ids of the tool calls being served, outermost first (a prompt
    // belongs to the last), and those the client cancelled meanwhile: their
    // prompts end, nothing more is done for them and they get no answer.
    QList<QJsonValue> runningCalls;
    QList<QJsonValue> cancelledCalls;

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
