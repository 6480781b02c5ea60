#pragma once

#include <QString>

// Where the server feeds its handled requests for usage telemetry. A hook
// that aggregates them is given with setTelemetryHook; without one the server
// keeps the null hook, which drops every count.
class LocalApiTelemetryHook
{
public:
    virtual ~LocalApiTelemetryHook() = default;
    // Any thread: one answered request.
    virtual void record(const QString& method, const QString& path, int status) = 0;
    // The server's thread: the flush timer and stop.
    virtual void flush() = 0;
    virtual void stop() = 0;
    virtual void setEnabled(bool enabled) = 0;
};

class NullLocalApiTelemetryHook : public LocalApiTelemetryHook
{
public:
    void record(const QString&, const QString&, int) override {}
    void flush() override {}
    void stop() override {}
    void setEnabled(bool) override {}
};
