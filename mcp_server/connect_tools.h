#pragma once

#include "mcp_server/tool_results.h"

#include <QJsonObject>
#include <QString>

struct SessionState;

// The tools "tolvane_connect_assessment" and "tolvane_connect": each returns
// the whole tool result.
ToolResult buildConnectAssessmentToolResult(const QJsonObject& arguments, SessionState& state);
ToolResult buildConnectToolResult(const QJsonObject& arguments, SessionState& state);

QString buildConnectedDeviceRefreshGuidance();
QString buildConnectedDeviceStateGuidance();
QString buildAvailableDevicesRefreshGuidance();
// The device title, or "Tolvane" for an empty device or title.
QString buildConnectedDeviceSummary(const QJsonObject& device);
