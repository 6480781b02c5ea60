/*
 * Lets a test play both sides of a request: sendAsync makes the blocking HTTP call on a second
 * thread, while pumpUntilReady keeps this thread's event loop turning so that work handed to it
 * can run. Calling get() on the future without pumping first would block the very thread the
 * server may be waiting for. CountingHost answers the operations with fixed objects and a count in
 * place of a document.
 */
#pragma once

// An HTTP client for the local API that runs on a thread of its own while
// this thread keeps serving hand-offs, and a window-less host.

#include "localapi/ILocalApiOperations.h"
#include "localapi/TolvaneLocalApiServer.h"

#include <httplib.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>

// One answer as the client saw it; status -1 when the request failed.
struct LocalApiAnswer
{
    int status = -1;
    std::string body;
    httplib::Headers headers;

    QJsonObject json() const
    {
        // A body that is not a JSON object gives an empty object, so a lookup on a failed answer
        // finds undefined values instead of crashing.
        return QJsonDocument::fromJson(QByteArray::fromStdString(body)).object();
    }
    std::string header(const char* name) const
    {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

using ClientCall = std::function<httplib::Result(httplib::Client&)>;

// Runs `call` against `baseUrl` on another thread; this thread processes
// its events meanwhile, as the window's thread does.
inline std::future<LocalApiAnswer> sendAsync(const std::string& baseUrl, ClientCall call)
{
    // The launch policy matters: a deferred task would never report ready to wait_for, and
    // pumpUntilReady would run into its timeout. The URL and the call are captured by copy because
    // the thread outlives this function's arguments.
    return std::async(std::launch::async, [baseUrl, call] {
        httplib::Client client(baseUrl);
        client.set_connection_timeout(2);
        client.set_read_timeout(70);
        LocalApiAnswer answer;
        if (httplib::Result result = call(client)) {
            answer.status = result->status;
            answer.body = result->body;
            answer.headers = result->headers;
        }
        return answer;
    });
}

// Alternates a 1 ms wait with up to 5 ms of event processing. The future is not consumed, so after
// true the caller can take the answer with get(); false means the time ran out.
template <class T> bool pumpUntilReady(std::future<T>& future, int timeoutMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (future.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (timer.elapsed() > timeoutMs)
            return false;
    }
    return true;
}

// Tests the condition before the first pass, so one that already holds returns true without
// processing an event.
inline bool pumpUntil(const std::function<bool()>& condition, int timeoutMs = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (timer.elapsed() > timeoutMs)
            return false;
    }
    return true;
}

// A host without a window: counts the operations that reach it, so a test
// can tell that a released hand-off never ran.
class CountingHost : public QObject, public ILocalApiOperations
{
public:
    // Mutable because the const reads count too, and atomic so that a test may read it from
    // another thread.
    mutable std::atomic<int> operations{0};

    QObject* localApiContext() override { return this; }
    // Echoes the reader's number as a decimal string and reports no changes, whatever the number
    // is.
    QJsonObject buildLocalApiResourceChanges(quint64 sinceSeq) const override
    {
        ++operations;
        return QJsonObject{{"ok", true},
                           {"sinceSeq", QString::number(sinceSeq)},
                           {"latestSeq", "0"},
                           {"changedResources", QJsonArray()}};
    }
    QJsonObject buildLocalApiStatus() const override { return count(); }
    QJsonObject buildLocalApiProbeSlots(QString&) override { return count(); }
    QJsonObject buildLocalApiProbeEvents(int, quint64, quint64, QString&) override
    {
        return count();
    }
    QJsonObject buildLocalApiCurrentPreset(QString&) override { return count(); }
    QJsonObject buildLocalApiPortNames(QString&) override { return count(); }
    QJsonObject buildLocalApiAvailableDevices() override { return count(); }
    QJsonObject buildLocalApiDocumentSnapshot(QString&, bool) override { return count(); }
    QJsonObject buildLocalApiPipePortOptionsResource(int, int, QString&) override
    {
        return count();
    }
    QJsonObject buildLocalApiPipeMappingsResource(int, int, QString&) override { return count(); }
    QJsonObject applyLocalApiProbeSlots(const QJsonObject&, int&) override { return count(); }
    QJsonObject applyLocalApiApplyPresetPatch(const QJsonObject&, int&) override { return count(); }
    QJsonObject buildLocalApiConnectAssessment(const QJsonObject&, int&) override
    {
        return count();
    }
    QJsonObject applyLocalApiConnect(const QJsonObject&, int&) override { return count(); }
    QJsonObject applyLocalApiSetPortNames(const QJsonObject&, int&) override { return count(); }

private:
    // The callers' status and error arguments are left untouched, so they keep the value they came
    // in with.
    QJsonObject count() const
    {
        ++operations;
        return QJsonObject{{"ok", true}};
    }
};
