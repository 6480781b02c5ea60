#pragma once

#include "mcp_server/editor_client.h"

#include <QJsonObject>
#include <QString>

struct SessionState;

// The editor's connect call and the interactive connect that asks the user
// before the editor's offline document is replaced.

// The available-devices resource, re-read after every connect call.
inline constexpr char AVAILABLE_DEVICES_URI[] = "tolvane-mcp://available-devices";

struct InteractiveConnectOutcome
{
    bool connected = false; // the editor reported a successful connect state
    bool isError = true;    // false on success and when the user cancelled the replacement
    QJsonObject payload;    // the editor's reply on success, else the failure or cancelled payload
};

// POST /api/v1/connect through the editor call sequence.
BackendFetchResult callConnectTool(const QJsonObject& body);
// "serial" when given, else "name" when given, never both; each confirmation only when true.
QJsonObject buildConnectArguments(const QString& serial, const QString& name,
                                  bool confirmDisconnect, bool confirmReplace);
// "applied", "equivalent_applied" and "already_connected", compared exactly.
bool isSuccessfulConnectState(const QString& state);

// {"ok": false, "tool", "error": message, "errorCode" (when given), "details" (when not empty)}
QJsonObject makePreflightErrorPayload(const QString& tool, const QString& message,
                                      const QString& errorCode, const QJsonObject& details);
// {"ok": false, "tool", "state", "canceled": true, "message", "details" (when not empty)}
QJsonObject makeCancelledPayload(const QString& tool, const QString& state, const QString& message,
                                 const QJsonObject& details);

// Connects the target, and when the editor needs "confirmReplace" asks the
// user (if the client can show forms) and connects again with it.
InteractiveConnectOutcome runInteractiveConnectFlow(const QString& tool, const QString& serial,
                                                    const QString& name, bool confirmDisconnect,
                                                    SessionState& state);
