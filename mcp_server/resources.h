#pragma once

#include "mcp_server/editor_client.h"
#include "mcp_shared/tolvane_pipeline_address.h"

#include <QJsonObject>
#include <QString>

// The MCP resources: nine fixed URIs (six live views of the editor, three
// documents of this program) and two templates that take a pipe address.

// {"resources": [...]} and {"resourceTemplates": [...]}, in catalogue order.
QJsonObject buildResourcesListResult();
QJsonObject buildResourceTemplatesListResult();

// The nine fixed URIs compared exactly, and every URI of a template's host
// (its path is checked by validateConcreteReadResourceUri).
bool isKnownResourceUri(const QString& uri);
bool isPipeMappingsUri(const QString& uri);
bool isPipePortOptionsUri(const QString& uri);
// The six live fixed URIs.
bool isSubscribableResourceUri(const QString& uri);

// The address of a template URI in its concrete form; false with the
// message for the client.
bool parsePipeMappingsUri(const QString& uri, TolvanePipelineAddress& segments, QString& error);
bool parsePipePortOptionsUri(const QString& uri, TolvanePipelineAddress& segments, QString& error);
// True for every URI but a template URI whose address does not parse.
bool validateConcreteReadResourceUri(const QString& uri, QString& error);

// The payload behind a known URI, read from the editor now for the live
// ones; a failure becomes a failure payload, never an error.
QJsonObject buildReadResourcePayload(const QString& uri);
// {"contents": [{"uri", "mimeType", "text": the payload as compact JSON}]}
QJsonObject buildReadResourceResult(const QString& uri);
// The same result's compact text, written without the object.
QByteArray readResourceResultJson(const QString& uri);

BackendFetchResult fetchStatusPayload();
BackendFetchResult fetchAvailableDevicesPayload();
BackendFetchResult fetchPipeMappingsPayload(const TolvanePipelineAddress& segments);
BackendFetchResult fetchPipePortOptionsPayload(const TolvanePipelineAddress& segments);

// {"ok": false, "error": message, "uri": uri}
QJsonObject makeResourceUriErrorPayload(const QString& uri, const QString& message);
