#pragma once

#include <QJsonObject>
#include <QString>

struct SessionState;

// The tools "tolvane_connect_assessment" and "tolvane_connect": each returns
// the whole tool result.
QJsonObject buildConnectAssessmentToolResult(const QJsonObject& arguments, SessionState& state);
QJsonObject buildConnectToolResult(const QJsonObject& arguments, SessionState& state);

QString buildConnectedDeviceRefreshGuidance();
QString buildConnectedDeviceStateGuidance();
QString buildAvailableDevicesRefreshGuidance();
// The device title, or "Tolvane" for an empty device or title.
QString buildConnectedDeviceSummary(const QJsonObject& device);
