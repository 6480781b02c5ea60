/*
 * Answers the MCP resource requests: what can be listed, which URIs are valid, and what a read
 * returns. Two constant tables drive it, one of fixed URIs matched by their whole text and one of
 * pipe templates matched by scheme and host. buildReadResourcePayload looks in them in that order;
 * live entries then ask the editor through fetchShaped or fetchPipeResource, the others are built
 * locally. Failures become JSON objects too, so a read has a payload in either case. Nothing here
 * keeps state between calls.
 */
#include "mcp_server/resources.h"

#include "mcp_server/embedded_documents.h"
#include "mcp_server/json_rpc.h"
#include "mcp_shared/tolvane_preset_schema_id.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

namespace {

const char MIME_TYPE[] = "application/json";
const char SCHEME[] = "tolvane-mcp";

// The editor's answers, shaped into what the client is shown; a shape
// returns false when the answer lacks what it needs.
using Shape = bool (*)(const QJsonObject& answer, const TolvaneMcpCurrentEditor& editor,
                       QJsonObject& payload);

// Runs a request and then its shape. A failed request is returned as it came; an answer the shape
// refuses becomes a failure with invalidMessage, both in error and in the payload shown to the
// client. asReceived and shapeStatus accept every answer, so the message given with them is not
// used.
BackendFetchResult fetchShaped(const char* path, const char* invalidMessage, Shape shape)
{
    BackendFetchResult result = fetchEditorJson(path);
    if (!result.ok)
        return result;
    QJsonObject payload;
    if (!shape(result.payload, result.editor, payload)) {
        result.ok = false;
        result.error = QLatin1String(invalidMessage);
        result.payload = makeBackendErrorPayload(result.editor, result.error);
        return result;
    }
    result.payload = payload;
    return result;
}

// Not even "ok" is tested: the editor's answer reaches the client unchanged, without a discovery
// member.
bool asReceived(const QJsonObject& answer, const TolvaneMcpCurrentEditor&, QJsonObject& payload)
{
    payload = answer;
    return true;
}

bool shapeStatus(const QJsonObject& answer, const TolvaneMcpCurrentEditor& editor,
                 QJsonObject& payload)
{
    // The answer is nested under "editor", where resourcePayloadFingerprint removes the sync
    // status; renaming this member would make changes of that status trigger notifications.
    payload = QJsonObject{{QStringLiteral("ok"), true},
                          {QStringLiteral("editorAvailable"), true},
                          {QStringLiteral("editor"), answer},
                          {QStringLiteral("discovery"), makeDiscoveryObject(editor)}};
    return true;
}

bool shapeCurrentPreset(const QJsonObject& answer, const TolvaneMcpCurrentEditor& editor,
                        QJsonObject& payload)
{
    // The revision must be present but may have any type, as it is passed through unread. An
    // answer of {"ok": true, "preset": {}} is refused for lack of it.
    if (answer.value(QStringLiteral("ok")) != QJsonValue(true)
        || !answer.value(QStringLiteral("preset")).isObject()
        || !answer.contains(QStringLiteral("revision")))
        return false;
    payload = QJsonObject{{QStringLiteral("ok"), true},
                          {QStringLiteral("editorAvailable"), true},
                          {QStringLiteral("revision"), answer.value(QStringLiteral("revision"))},
                          {QStringLiteral("preset"), answer.value(QStringLiteral("preset"))},
                          {QStringLiteral("discovery"), makeDiscoveryObject(editor)}};
    return true;
}

bool shapePortNames(const QJsonObject& answer, const TolvaneMcpCurrentEditor& editor,
                    QJsonObject& payload)
{
    const char* views[] = {"presetPortNames", "defaultPortNames", "effectivePortNames"};
    if (answer.value(QStringLiteral("ok")) != QJsonValue(true))
        return false;
    for (const char* view : views) {
        if (!answer.value(QLatin1String(view)).isObject())
            return false;
    }
    // "connected" is not among the required members: when it is missing or not a boolean, the
    // payload says false.
    if (!answer.value(QStringLiteral("portNameOverrideOrder")).isArray()
        || !answer.contains(QStringLiteral("revision"))
        || !answer.contains(QStringLiteral("portNameUtf8BytesTotal")))
        return false;
    payload = QJsonObject{
        {QStringLiteral("ok"), true},
        {QStringLiteral("editorAvailable"), true},
        {QStringLiteral("revision"), answer.value(QStringLiteral("revision"))},
        {QStringLiteral("connected"), answer.value(QStringLiteral("connected")).toBool(false)},
        {QStringLiteral("portNameOverrideOrder"),
         answer.value(QStringLiteral("portNameOverrideOrder"))},
        {QStringLiteral("portNameUtf8BytesTotal"),
         answer.value(QStringLiteral("portNameUtf8BytesTotal"))},
        {QStringLiteral("discovery"), makeDiscoveryObject(editor)}};
    for (const char* view : views)
        payload.insert(QLatin1String(view), answer.value(QLatin1String(view)));
    // Optional: an answer without the table, or with something other than an array there, is still
    // valid, and the member is left out.
    if (answer.value(QStringLiteral("portSummaryTable")).isArray())
        payload.insert(QStringLiteral("portSummaryTable"),
                       answer.value(QStringLiteral("portSummaryTable")));
    return true;
}

bool shapeAvailableDevices(const QJsonObject& answer, const TolvaneMcpCurrentEditor&,
                           QJsonObject& payload)
{
    // Checks types alone; deviceCount is not compared with the length of devices. The answer is
    // then passed on whole, including members not named here.
    if (answer.value(QStringLiteral("ok")) != QJsonValue(true)
        || !answer.value(QStringLiteral("devices")).isArray()
        || !answer.value(QStringLiteral("deviceCount")).isDouble())
        return false;
    payload = answer;
    return true;
}

QJsonObject emptyPresetPayload()
{
    return QJsonObject{{QStringLiteral("$schema"), QString::fromLatin1(TOLVANE_PRESET_SCHEMA_ID)},
                       {QStringLiteral("description"), QString()},
                       {QStringLiteral("rows"), QJsonArray()},
                       {QStringLiteral("version"), 1}};
}

// The table below needs functions without arguments that return just the object. The fetch's ok
// and error are dropped on the way, because a failure is described in the payload itself.
QJsonObject statusPayload() { return fetchStatusPayload().payload; }
QJsonObject documentSnapshotPayload()
{
    return fetchShaped("/api/v1/document-snapshot", "", asReceived).payload;
}
QJsonObject documentSnapshotWithPortOptionsPayload()
{
    return fetchShaped("/api/v1/document-snapshot-with-port-options", "", asReceived).payload;
}
QJsonObject currentPresetPayload()
{
    return fetchShaped("/api/v1/current-preset", "Editor returned invalid current preset payload.",
                       shapeCurrentPreset)
        .payload;
}
QJsonObject portNamesPayload()
{
    return fetchShaped("/api/v1/port-names", "Editor returned invalid port names payload.",
                       shapePortNames)
        .payload;
}
QJsonObject availableDevicesPayload() { return fetchAvailableDevicesPayload().payload; }

// One fixed URI. A new entry is listed, readable and, if live, subscribable without other changes,
// since all lookups go through the table.
struct StaticResource
{
    const char* uri;
    const char* name;
    const char* description;
    bool live; // read from the editor; may be subscribed
    QJsonObject (*payload)();
};

// The order here is the order of resources/list. Entries marked live have payload functions that
// call the editor, so reading them blocks on a request.
const StaticResource STATIC_RESOURCES[] = {
    {"tolvane-mcp://status", "Tolvane status", "Current connectivity and editor status.", true,
     statusPayload},
    {"tolvane-mcp://document-snapshot", "Tolvane document snapshot",
     "Current editor document snapshot with revision and reusable raw nested-array pipe addresses for tools and "
     "resource templates.",
     true, documentSnapshotPayload},
    {"tolvane-mcp://document-snapshot-with-port-options",
     "Tolvane document snapshot with port options",
     "Current editor document snapshot enriched with live input/output port option data and the same reusable raw "
     "nested-array pipe addresses. Read this for the latest connected device-backed document state.",
     true, documentSnapshotWithPortOptionsPayload},
    {"tolvane-mcp://current-preset", "Tolvane current preset",
     "Current preset exported from the active Tolvane Editor instance, with the matching top-level revision.",
     true, currentPresetPayload},
    {"tolvane-mcp://port-names", "Tolvane port names",
     "Current preset, default, and effective port-name views, plus precedence metadata, a portSummaryTable for "
     "DIN-5, USB, and virtual ports, and the UTF-8 byte limit.",
     true, portNamesPayload},
    {"tolvane-mcp://available-devices", "Tolvane available devices",
     "Detected Tolvane hubs available for connection, including the current device when connected. Each read "
     "triggers a fresh device scan. The resource supports subscriptions, and the server emits updates after rescans "
     "triggered by tolvane_connect_assessment or tolvane_connect when the scanned contents change.",
     true, availableDevicesPayload},
    {"tolvane-mcp://empty-preset", "Tolvane empty preset",
     "Minimal preset JSON example showing the smallest valid preset shape.", false,
     emptyPresetPayload},
    {"tolvane-mcp://apply-preset-patch-examples", "Tolvane  preset patch examples",
     "Task-oriented RFC6902 patch snippets for comment rows, pipes, parameters, mappings, description, port-name "
     "overrides, row moves, pipe moves, and test operations. These examples contain patch arrays only, not full "
     "tool-call argument objects.",
     false, buildPresetPatchExamplesPayload},
    {"tolvane-mcp://probe-filter-mask-guide", "Tolvane probe filter mask guide",
     "Documentation for incoming/outgoing probe filter masks and channel masks used when setting probe slots.",
     false, buildProbeFilterMaskGuidePayload},
};

const StaticResource* findStaticResource(const QString& uri)
{
    for (const StaticResource& resource : STATIC_RESOURCES) {
        if (uri == QLatin1String(resource.uri))
            return &resource;
    }
    return nullptr;
}

// One family of URIs that differ in the pipe address. The host selects the template;
// concreteFormMessage answers a URI with a query, segmentMessage one whose path is not a single
// segment.
struct PipeTemplate
{
    const char* host;
    const char* name;
    const char* description;
    const char* concreteFormMessage;
    const char* segmentMessage;
    const char* route; // followed by "?address=..."
};

const PipeTemplate PIPE_PORT_OPTIONS = {
    "pipe-port-options",
    "Tolvane pipe port options",
    "Live port option data for one pipe. Fill {address} with the URI-encoded compact JSON address from the document "
    "snapshot, for example tolvane-mcp://pipe-port-options/%5B%5B0%2C0%5D%5D.",
    "Pipe port options resource requires the concrete URI form "
    "tolvane-mcp://pipe-port-options/<uri-encoded-address>.",
    "Pipe port options resource requires exactly one URI-encoded address path segment.",
    "/api/v1/pipe-port-options"};

const PipeTemplate PIPE_MAPPINGS = {
    "pipe-mappings",
    "Tolvane pipe mappings",
    "Live mapping data for one pipe. Fill {address} with the URI-encoded compact JSON address from the document "
    "snapshot, for example tolvane-mcp://pipe-mappings/%5B%5B0%2C0%5D%5D.",
    "Pipe mappings resource requires the concrete URI form tolvane-mcp://pipe-mappings/<uri-encoded-address>.",
    "Pipe mappings resource requires exactly one URI-encoded address path segment.",
    "/api/v1/pipe-mappings"};

// In the order of resources/templates/list.
const PipeTemplate* const PIPE_TEMPLATES[] = {&PIPE_PORT_OPTIONS, &PIPE_MAPPINGS};

QString uriTemplateOf(const PipeTemplate& pipeTemplate)
{
    return QStringLiteral("%1://%2/{address}")
        .arg(QLatin1String(SCHEME), QLatin1String(pipeTemplate.host));
}

bool hasTemplateHost(const QString& uri, const PipeTemplate& pipeTemplate)
{
    const QUrl url(uri, QUrl::TolerantMode);
    return url.isValid() && url.scheme() == QLatin1String(SCHEME)
           && url.host(QUrl::FullyDecoded) == QLatin1String(pipeTemplate.host);
}

const PipeTemplate* findPipeTemplate(const QString& uri)
{
    for (const PipeTemplate* pipeTemplate : PIPE_TEMPLATES) {
        if (hasTemplateHost(uri, *pipeTemplate))
            return pipeTemplate;
    }
    return nullptr;
}

bool parsePipeTemplateUri(const PipeTemplate& pipeTemplate, const QString& uri,
                          TolvanePipelineAddress& segments, QString& error)
{
    // Cleared first, so that the early returns below leave no address from an earlier call.
    segments.clear();
    error.clear();
    if (!hasTemplateHost(uri, pipeTemplate)) {
        error = QStringLiteral("Unknown resource URI.");
        return false;
    }
    const QUrl url(uri, QUrl::TolerantMode);
    if (url.hasQuery()) {
        error = QLatin1String(pipeTemplate.concreteFormMessage);
        return false;
    }
    // Refuses an empty path, a lone "/" and a second slash. As the path is already decoded, an
    // encoded slash (%2F) counts as a second one too.
    const QString path = url.path(QUrl::FullyDecoded);
    if (!path.startsWith(QLatin1Char('/')) || path.size() <= 1
        || path.indexOf(QLatin1Char('/'), 1) >= 0) {
        error = QLatin1String(pipeTemplate.segmentMessage);
        return false;
    }
    // The URL parser decoded the segment once; the address inside it was
    // encoded on its own.
    const QString address =
        QString::fromUtf8(QByteArray::fromPercentEncoding(path.mid(1).toUtf8()));
    // For "/%5B%5B0%2C0%5D%5D" the path is "/[[0,0]]" and the address "[[0,0]]", which the second
    // decoding leaves alone. A segment encoded twice, starting "%255B", becomes "%5B" in the path
    // and "[" after the second decoding, so both forms reach the parser alike.
    return parseTolvanePipelineAddressJson(address, segments, &error);
}

BackendFetchResult fetchPipeResource(const PipeTemplate& pipeTemplate,
                                     const TolvanePipelineAddress& segments)
{
    // The address is written anew from the parsed segments, so the editor gets one form however
    // the client encoded it: [[0,0]] gives "/api/v1/pipe-mappings?address=%5B%5B0%2C0%5D%5D".
    const QByteArray path =
        QByteArray(pipeTemplate.route)
        + "?address=" + QUrl::toPercentEncoding(tolvanePipelineAddressToCompactJson(segments));
    BackendFetchResult result = fetchEditorJson(path.constData());
    // A request can succeed while the editor's answer says "ok": false, or has no such member. The
    // result then counts as failed, but the payload stays the editor's own, with whatever reason
    // it gives.
    if (result.ok)
        result.ok = result.payload.value(QStringLiteral("ok")).toBool(false);
    return result;
}

QJsonObject pipeResourcePayload(const PipeTemplate& pipeTemplate, const QString& uri)
{
    TolvanePipelineAddress segments;
    QString error;
    // A URI that doesn't parse is answered here, without a request to the editor.
    if (!parsePipeTemplateUri(pipeTemplate, uri, segments, error))
        return makeResourceUriErrorPayload(uri, error);
    return fetchPipeResource(pipeTemplate, segments).payload;
}

// Both lists use the same entry form; key is "uri" for a fixed resource and "uriTemplate" for a
// template.
QJsonObject makeEntry(const char* key, const QString& address, const char* name,
                      const char* description)
{
    return QJsonObject{{QLatin1String(key), address},
                       {QStringLiteral("name"), QLatin1String(name)},
                       {QStringLiteral("description"), QLatin1String(description)},
                       {QStringLiteral("mimeType"), QLatin1String(MIME_TYPE)}};
}

} // namespace

QJsonObject buildResourcesListResult()
{
    QJsonArray resources;
    for (const StaticResource& resource : STATIC_RESOURCES)
        resources.append(
            makeEntry("uri", QLatin1String(resource.uri), resource.name, resource.description));
    return QJsonObject{{QStringLiteral("resources"), resources}};
}

QJsonObject buildResourceTemplatesListResult()
{
    QJsonArray templates;
    for (const PipeTemplate* pipeTemplate : PIPE_TEMPLATES)
        templates.append(makeEntry("uriTemplate", uriTemplateOf(*pipeTemplate), pipeTemplate->name,
                                   pipeTemplate->description));
    return QJsonObject{{QStringLiteral("resourceTemplates"), templates}};
}

bool isKnownResourceUri(const QString& uri)
{
    return findStaticResource(uri) || findPipeTemplate(uri);
}

bool isPipeMappingsUri(const QString& uri) { return hasTemplateHost(uri, PIPE_MAPPINGS); }

bool isPipePortOptionsUri(const QString& uri) { return hasTemplateHost(uri, PIPE_PORT_OPTIONS); }

bool isSubscribableResourceUri(const QString& uri)
{
    // Pipe URIs are not in the fixed table, so they are refused even though their data is live
    // too.
    const StaticResource* resource = findStaticResource(uri);
    return resource && resource->live;
}

bool parsePipeMappingsUri(const QString& uri, TolvanePipelineAddress& segments, QString& error)
{
    return parsePipeTemplateUri(PIPE_MAPPINGS, uri, segments, error);
}

bool parsePipePortOptionsUri(const QString& uri, TolvanePipelineAddress& segments, QString& error)
{
    return parsePipeTemplateUri(PIPE_PORT_OPTIONS, uri, segments, error);
}

bool validateConcreteReadResourceUri(const QString& uri, QString& error)
{
    error.clear();
    // True for an unknown URI as well: this judges the address of pipe URIs, and leaves unknown
    // ones to isKnownResourceUri or to the error payload of the read.
    const PipeTemplate* pipeTemplate = findStaticResource(uri) ? nullptr : findPipeTemplate(uri);
    if (!pipeTemplate)
        return true;
    TolvanePipelineAddress segments;
    return parsePipeTemplateUri(*pipeTemplate, uri, segments, error);
}

// Returns an object for any text, an error object if nothing matches. Live resources are fetched
// anew at each call, as no result is kept, so callers should not hold a lock that others need.
QJsonObject buildReadResourcePayload(const QString& uri)
{
    if (const StaticResource* resource = findStaticResource(uri))
        return resource->payload();
    if (const PipeTemplate* pipeTemplate = findPipeTemplate(uri))
        return pipeResourcePayload(*pipeTemplate, uri);
    return makeResourceUriErrorPayload(uri, QStringLiteral("Unknown resource URI."));
}

QJsonObject buildReadResourceResult(const QString& uri)
{
    // The payload travels as a string inside the result, so the client has to parse JSON twice:
    // the reply, then "text".
    const QString text = QString::fromUtf8(
        QJsonDocument(buildReadResourcePayload(uri)).toJson(QJsonDocument::Compact));
    const QJsonObject content{{QStringLiteral("uri"), uri},
                              {QStringLiteral("mimeType"), QLatin1String(MIME_TYPE)},
                              {QStringLiteral("text"), text}};
    return QJsonObject{{QStringLiteral("contents"), QJsonArray{content}}};
}

// Gives the result of buildReadResourceResult as finished JSON, escaping the payload's bytes
// straight into the output instead of going through a QString and a second QJsonDocument.
QByteArray readResourceResultJson(const QString& uri)
{
    // Members in Qt's order: by key. The text is the payload's JSON, escaped.
    const QByteArray payload = compactJson(buildReadResourcePayload(uri));
    QByteArray out;
    // Escaping turns a quote or backslash into two bytes, so 9/4 of the payload leaves room even
    // if all of it doubled: 4000 bytes reserve 9000. The 96 covers the fixed text and the MIME
    // type, 65 bytes with plain quoting. A low estimate would cost a reallocation, not
    // correctness.
    out.reserve(payload.size() * 9 / 4 + uri.size() + 96);
    out.append("{\"contents\":[{\"mimeType\":");
    appendJsonString(out, QLatin1String(MIME_TYPE));
    out.append(",\"text\":");
    appendUtf8JsonString(out, payload);
    out.append(",\"uri\":");
    appendJsonString(out, uri);
    out.append("}]}");
    return out;
}

// Returns the whole fetch result, for callers that need ok or error; statusPayload takes just the
// object from it.
BackendFetchResult fetchStatusPayload() { return fetchShaped("/api/v1/status", "", shapeStatus); }

BackendFetchResult fetchAvailableDevicesPayload()
{
    return fetchShaped("/api/v1/available-devices",
                       "Editor returned invalid available devices payload.", shapeAvailableDevices);
}

// For callers that already hold a parsed address; a read by URI gets to the same request through
// pipeResourcePayload.
BackendFetchResult fetchPipeMappingsPayload(const TolvanePipelineAddress& segments)
{
    return fetchPipeResource(PIPE_MAPPINGS, segments);
}

BackendFetchResult fetchPipePortOptionsPayload(const TolvanePipelineAddress& segments)
{
    return fetchPipeResource(PIPE_PORT_OPTIONS, segments);
}

// Has no editorAvailable or discovery member, because a bad URI is found before any editor is
// asked.
QJsonObject makeResourceUriErrorPayload(const QString& uri, const QString& message)
{
    return QJsonObject{{QStringLiteral("ok"), false},
                       {QStringLiteral("error"), message},
                       {QStringLiteral("uri"), uri}};
}
