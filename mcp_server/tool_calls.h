#pragma once

#include "mcp_server/tool_results.h"

#include <QJsonObject>
#include <QString>

struct SessionState;

// Carries out one of the thirteen tools (the name was checked) and returns
// its tool result.
ToolResult buildToolCallResult(const QString& name, const QJsonObject& arguments,
                               SessionState& session);
