#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

struct SessionState;

// Protocol versions this server speaks, in order.
const QStringList& supportedProtocolVersions();

// serverInfo of the initialize answer.
QJsonObject buildServerInfo();
// The guidance for the assistant sent with the initialize answer.
QString serverInstructions();

// Dispatches one parsed JSON-RPC message and writes its answer, if any.
void handleJsonRpcRequest(const QJsonObject& message, SessionState& session);
