#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// Pieces of the tools/list catalogue. Each builder returns a new object.
QJsonObject makeToolEntry(const QString& name, const QString& description,
                          const QJsonObject& inputSchema, const QJsonObject& annotations);
QJsonObject makeToolAnnotations(const QString& title, bool readOnly, bool destructive,
                                bool idempotent);

QJsonObject makeNonNegativeIntegerSchema();
QJsonObject buildEmptyObjectInputSchema();
QJsonObject buildPortNameDirectionPatchSchema();
QJsonObject buildConnectInputSchema();
QJsonObject buildResourcesReadInputSchema();
QJsonObject buildPipeAddressInputSchema();
QJsonObject buildPresetPatchInputSchema();
QJsonObject buildReadProbeEventsInputSchema();

// {"tools": [the thirteen entries in catalogue order]}
QJsonObject buildToolsListResult();
// buildToolsListResult() serialized compactly, built once: the answer never changes.
const QByteArray& toolsListResultJson();

// The thirteen tool names in catalogue order.
const QStringList& toolNames();
bool isKnownToolName(const QString& name);

// Groups returned by the probe-event read when maxGroups is left out.
constexpr int DEFAULT_PROBE_EVENT_GROUPS = 50;
