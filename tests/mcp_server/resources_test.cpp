/*
 * Tests the resource side of the MCP server against a fake editor: which URIs are listed, which
 * are refused, and what payload each read gives while the editor answers, fails or is gone. A case
 * sends JSON-RPC text through the fixture, unwraps the reply and compares compact JSON text with
 * an expected object. Expected payloads are built from the answers and the discovery record that
 * the fake editor itself holds, so a case has to take or replace those before it reads. Some cases
 * also look at the requests the fake editor recorded, to show what reached it and in what form.
 */
#include "editor_fixture.h"

#include "mcp_server/embedded_documents.h"
#include "mcp_server/resources.h"

#include <QFile>
#include <QJsonArray>

#include "tests/support/qtcore/qt_print.h"

namespace {

using Fault = FakeEditor::Fault;

// QJsonObject keeps its keys sorted, so equal objects give equal bytes whatever the insertion
// order: {"b":1,"a":2} and {"a":2,"b":1} both become {"a":2,"b":1}. This lets the tests compare
// whole payloads at once, and a missing or additional member shows up in the failure text.
QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Rebuilds the discovery member that payloads carry. The time is text while the pid is a number;
// the comparisons are on JSON text, so a change of either type fails them.
QJsonObject discoveryOf(const TolvaneMcpCurrentEditor& record)
{
    return QJsonObject{{"baseUrl", record.baseUrl},
                       {"pid", record.pid},
                       {"updatedAtMs", QString::number(record.updatedAtMs)}};
}

// Adds the two request helpers that the cases share: one for reads that must succeed and one for
// reads that must be refused.
class Resources : public EditorFixture
{
protected:
    // The payload inside the resources/read answer, checking its frame.
    QJsonObject read(const QString& uri)
    {
        const QJsonObject reply =
            send(QByteArray(R"({"jsonrpc":"2.0","id":7,"method":"resources/read","params":{"uri":)")
                 + QJsonDocument(QJsonArray{uri}).toJson(QJsonDocument::Compact).mid(1).chopped(1)
                 + "}}");
        const QJsonArray contents = reply.value("result").toObject().value("contents").toArray();
        // These checks have to be EXPECT, because ASSERT returns without a value and cannot be
        // used in a function that returns one. After a failure the helper carries on, and an error
        // reply ends up as an empty object.
        EXPECT_EQ(contents.size(), 1);
        const QJsonObject content = contents.first().toObject();
        EXPECT_EQ(content.keys(), (QStringList{"mimeType", "text", "uri"}));
        EXPECT_EQ(content.value("uri").toString(), uri);
        EXPECT_EQ(content.value("mimeType").toString(), QStringLiteral("application/json"));
        // The payload travels as text within the reply, not as nested JSON, so it needs a second
        // parse. Text that is not a JSON object comes back as an empty object.
        return QJsonDocument::fromJson(content.value("text").toString().toUtf8()).object();
    }

    // Returns only the error member. If the read succeeded there is none, and the empty object
    // returned cannot match an expected error.
    QJsonObject readError(const QString& uri)
    {
        return send(
                   QByteArray(
                       R"({"jsonrpc":"2.0","id":8,"method":"resources/read","params":{"uri":)")
                   + QJsonDocument(QJsonArray{uri}).toJson(QJsonDocument::Compact).mid(1).chopped(1)
                   + "}}")
            .value("error")
            .toObject();
    }
};

// Pins the order of the list as well as its content: entry i is compared with expected URI i, so
// moving a resource fails here just as removing one does.
TEST_F(Resources, ListsNineResourcesAndTwoTemplatesWithExactlyFourMembers)
{
    const QJsonArray resources = send(R"({"jsonrpc":"2.0","id":1,"method":"resources/list"})")
                                     .value("result")
                                     .toObject()
                                     .value("resources")
                                     .toArray();
    const QStringList expected{"tolvane-mcp://status",
                               "tolvane-mcp://document-snapshot",
                               "tolvane-mcp://document-snapshot-with-port-options",
                               "tolvane-mcp://current-preset",
                               "tolvane-mcp://port-names",
                               "tolvane-mcp://available-devices",
                               "tolvane-mcp://empty-preset",
                               "tolvane-mcp://apply-preset-patch-examples",
                               "tolvane-mcp://probe-filter-mask-guide"};
    // Has to stop the test on a mismatch, since the loop runs over the reply and uses the same
    // index in the nine expected URIs.
    ASSERT_EQ(resources.size(), 9);
    for (int i = 0; i < resources.size(); ++i) {
        const QJsonObject entry = resources[i].toObject();
        // keys() returns sorted names, so this equality rules out both a missing member and an
        // additional one.
        EXPECT_EQ(entry.keys(), (QStringList{"description", "mimeType", "name", "uri"}));
        EXPECT_EQ(entry.value("uri").toString(), expected[i]);
        EXPECT_EQ(entry.value("mimeType").toString(), QStringLiteral("application/json"));
    }
    EXPECT_EQ(resources[0].toObject().value("name").toString(), QStringLiteral("Tolvane status"));
    EXPECT_EQ(resources[7].toObject().value("name").toString(),
              QStringLiteral("Tolvane  preset patch examples"));
    // Matched as a part of the description, so the wording around this sentence may change but the
    // notice about the scan must stay.
    EXPECT_TRUE(resources[5]
                    .toObject()
                    .value("description")
                    .toString()
                    .contains("Each read triggers a fresh device scan."));

    const QJsonArray templates =
        send(R"({"jsonrpc":"2.0","id":2,"method":"resources/templates/list"})")
            .value("result")
            .toObject()
            .value("resourceTemplates")
            .toArray();
    ASSERT_EQ(templates.size(), 2);
    // The whole template is compared as text, with its members in sorted order. The example
    // address in it, %5B%5B0%2C0%5D%5D, decodes to [[0,0]].
    EXPECT_EQ(
        compact(templates[0].toObject()),
        QByteArray(
            R"({"description":"Live port option data for one pipe. Fill {address} with the URI-encoded )"
            R"(compact JSON address from the document snapshot, for example )"
            R"(tolvane-mcp://pipe-port-options/%5B%5B0%2C0%5D%5D.","mimeType":"application/json",)"
            R"("name":"Tolvane pipe port options","uriTemplate":"tolvane-mcp://pipe-port-options/{address}"})"));
    EXPECT_EQ(templates[1].toObject().value("uriTemplate").toString(),
              QStringLiteral("tolvane-mcp://pipe-mappings/{address}"));
    EXPECT_TRUE(templates[1]
                    .toObject()
                    .value("description")
                    .toString()
                    .endsWith("for example tolvane-mcp://pipe-mappings/%5B%5B0%2C0%5D%5D."));
}

// Covers two stages that refuse with different texts: an unrecognised URI gets one general
// message, while a recognised pipe URI with a bad form or address gets a message about that
// defect.
TEST_F(Resources, UriRecognitionAndValidationTexts)
{
    const QString mappingsQuery = QStringLiteral(
        "Pipe mappings resource requires the concrete URI form tolvane-mcp://pipe-mappings/<uri-encoded-address>.");
    const QString mappingsSegment = QStringLiteral(
        "Pipe mappings resource requires exactly one URI-encoded address path segment.");
    const QString optionsSegment = QStringLiteral(
        "Pipe port options resource requires exactly one URI-encoded address path segment.");
    TolvanePipelineAddress ignored;
    QString literalMessage;
    // The expected text is taken from the address parser itself, so the row that reads the
    // unfilled template checks that the parser's message is passed on unchanged, whatever its
    // wording.
    ASSERT_FALSE(
        parseTolvanePipelineAddressJson(QStringLiteral("{address}"), ignored, &literalMessage));
    struct Row
    {
        const char* name;
        const char* uri;
        QString error;
    };
    // The query rows show that a bare "?" is refused like "?x=1", even though it carries nothing.
    // In the last row %5B%5B0%5D%5D decodes to [[0]]: valid JSON, but segment 0 has one coordinate
    // instead of two.
    const Row rows[] = {
        {"status in capitals", "TOLVANE-MCP://STATUS", "Unknown resource URI."},
        {"missing uri", "", "Unknown resource URI."},
        {"unknown host", "tolvane-mcp://pipe-names/%5B%5B0%2C0%5D%5D", "Unknown resource URI."},
        {"query", "tolvane-mcp://pipe-mappings/%5B%5B0%2C0%5D%5D?x=1", mappingsQuery},
        {"empty query", "tolvane-mcp://pipe-mappings/%5B%5B0%2C0%5D%5D?", mappingsQuery},
        {"two segments", "tolvane-mcp://pipe-mappings/%5B%5B0%2C0%5D%5D/more", mappingsSegment},
        {"no segment", "tolvane-mcp://pipe-mappings/", mappingsSegment},
        {"no path", "tolvane-mcp://pipe-port-options", optionsSegment},
        {"the template itself", "tolvane-mcp://pipe-mappings/{address}", literalMessage},
        {"one coordinate", "tolvane-mcp://pipe-mappings/%5B%5B0%5D%5D",
         "Pipe address segment 0 must contain exactly two coordinates."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // -32602 is the JSON-RPC code for invalid params. The data member must be present as an
        // explicit null; leaving it out changes the compact text and fails the row.
        EXPECT_EQ(compact(readError(QString::fromUtf8(row.uri))),
                  compact(QJsonObject{{"code", -32602},
                                      {"message", row.error},
                                      {"data", QJsonValue(QJsonValue::Null)}}));
    }
    // The refusals above were decided without contacting the editor. This check has to stay ahead
    // of the successful read at the end, which does send a request.
    EXPECT_TRUE(editor.requests().isEmpty());
    // Recognition does not count path segments: this URI has three and is still known, although a
    // read of such a path is refused. Case does matter, as the next line shows.
    EXPECT_TRUE(isKnownResourceUri(QStringLiteral("tolvane-mcp://pipe-mappings/anything/at/all")));
    EXPECT_FALSE(isKnownResourceUri(QStringLiteral("tolvane-mcp://Status")));
    // A fragment is ignored.
    EXPECT_TRUE(read(QStringLiteral("tolvane-mcp://pipe-mappings/%5B%5B0%2C0%5D%5D#top"))
                    .value("ok")
                    .toBool());
}

TEST_F(Resources, EveryResourceReadsWithTheEditor)
{
    const TolvaneMcpCurrentEditor record = editor.record();
    const QJsonObject status = editor.readAnswer("/api/v1/status");
    const QJsonObject preset = editor.readAnswer("/api/v1/current-preset");
    const QJsonObject ports = editor.readAnswer("/api/v1/port-names");
    // The port names payload is the editor's answer with two members added at the top level,
    // unlike the status, which is nested under "editor".
    QJsonObject portsPayload = ports;
    portsPayload.insert("editorAvailable", true);
    portsPayload.insert("discovery", discoveryOf(record));
    struct Row
    {
        const char* uri;
        QJsonObject payload;
    };
    // Shows how each payload relates to the editor's answer. The snapshots and devices are passed
    // on as they are, and the current preset is rebuilt from the revision and preset members. The
    // pipe rows expect the decoded address: %5B%5B2%2C1%5D%5D gives [[2,1]].
    const Row rows[] = {
        {"tolvane-mcp://status", QJsonObject{{"ok", true},
                                             {"editorAvailable", true},
                                             {"editor", status},
                                             {"discovery", discoveryOf(record)}}},
        {"tolvane-mcp://document-snapshot", editor.readAnswer("/api/v1/document-snapshot")},
        {"tolvane-mcp://document-snapshot-with-port-options",
         editor.readAnswer("/api/v1/document-snapshot-with-port-options")},
        {"tolvane-mcp://current-preset", QJsonObject{{"ok", true},
                                                     {"editorAvailable", true},
                                                     {"revision", preset.value("revision")},
                                                     {"preset", preset.value("preset")},
                                                     {"discovery", discoveryOf(record)}}},
        {"tolvane-mcp://port-names", portsPayload},
        {"tolvane-mcp://available-devices", editor.readAnswer("/api/v1/available-devices")},
        {"tolvane-mcp://empty-preset",
         QJsonObject{{"$schema", "https://www.zubrik.com/schemas/tolvane-preset-v1.schema.json"},
                     {"description", ""},
                     {"rows", QJsonArray()},
                     {"version", 1}}},
        {"tolvane-mcp://apply-preset-patch-examples", buildPresetPatchExamplesPayload()},
        {"tolvane-mcp://probe-filter-mask-guide", buildProbeFilterMaskGuidePayload()},
        {"tolvane-mcp://pipe-mappings/%5B%5B0%2C0%5D%5D",
         QJsonObject{
             {"ok", true}, {"mappings", QJsonArray()}, {"address", QJsonArray{QJsonArray{0, 0}}}}},
        {"tolvane-mcp://pipe-port-options/%5B%5B2%2C1%5D%5D",
         QJsonObject{{"ok", true},
                     {"portOptions", QJsonObject()},
                     {"address", QJsonArray{QJsonArray{2, 1}}}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.uri);
        EXPECT_EQ(compact(read(QString::fromUtf8(row.uri))), compact(row.payload));
    }
    // The address leaves the URI path and reaches the editor as a query parameter, still
    // percent-encoded. Filtering uses the path, but the target is collected because it includes
    // the query. The expected order is that of the rows above.
    QStringList pipeTargets;
    for (const FakeEditor::Request& request : editor.requests()) {
        if (request.path.startsWith("/api/v1/pipe-"))
            pipeTargets.append(request.target);
    }
    EXPECT_EQ(pipeTargets, (QStringList{"/api/v1/pipe-mappings?address=%5B%5B0%2C0%5D%5D",
                                        "/api/v1/pipe-port-options?address=%5B%5B2%2C1%5D%5D"}));
    // Discovery data is part of several payloads, so this makes sure that the record's token does
    // not come out with it.
    EXPECT_FALSE(allOutput().contains(record.authToken.toUtf8()));
}

// Separates resources that need the editor from those the server builds itself: the former share
// one failure payload, the latter still read normally.
TEST_F(Resources, EveryResourceReadsWithoutAnEditor)
{
    editor.stop(true);
    // With no editor there is no discovery member, and the same text stands under both "error" and
    // "message". Failures of a running editor have a different shape: editorAvailable is true,
    // discovery is present and "message" is absent.
    const QByteArray none =
        R"({"editorAvailable":false,"error":"No running Tolvane Editor detected.",)"
        R"("message":"No running Tolvane Editor detected.","ok":false})";
    for (const char* uri :
         {"tolvane-mcp://status", "tolvane-mcp://document-snapshot",
          "tolvane-mcp://document-snapshot-with-port-options", "tolvane-mcp://current-preset",
          "tolvane-mcp://port-names", "tolvane-mcp://available-devices",
          "tolvane-mcp://pipe-mappings/%5B%5B0%2C0%5D%5D",
          "tolvane-mcp://pipe-port-options/%5B%5B0%2C0%5D%5D"}) {
        SCOPED_TRACE(uri);
        EXPECT_EQ(compact(read(QString::fromUtf8(uri))), none);
    }
    EXPECT_EQ(read("tolvane-mcp://empty-preset").value("version").toInt(), 1);
    EXPECT_EQ(compact(read("tolvane-mcp://probe-filter-mask-guide")),
              compact(buildProbeFilterMaskGuidePayload()));
}

// The result text written without the object is the object's text, escapes
// of the payload's text included.
TEST_F(Resources, TheWrittenReadResultIsTheObjectsText)
{
    for (const char* uri :
         {"tolvane-mcp://empty-preset", "tolvane-mcp://apply-preset-patch-examples",
          "tolvane-mcp://probe-filter-mask-guide", "tolvane-mcp://document-snapshot"}) {
        SCOPED_TRACE(uri);
        // Each side builds its result separately, so the snapshot is fetched twice; the comparison
        // relies on the fake editor giving the same answer both times.
        EXPECT_EQ(readResourceResultJson(QString::fromUtf8(uri)).toStdString(),
                  compact(buildReadResourceResult(QString::fromUtf8(uri))).toStdString());
    }
    // Repeats the comparison for a failure payload, which takes the place of the status once the
    // editor is gone.
    editor.stop(true);
    EXPECT_EQ(readResourceResultJson("tolvane-mcp://status").toStdString(),
              compact(buildReadResourceResult("tolvane-mcp://status")).toStdString());
}

// Sets up one kind of bad answer per path and then reads them all in one table. Malformed answers
// get a message naming the resource, while an HTTP error passes on the editor's own error text.
TEST_F(Resources, AnswersOfTheWrongShapeGiveTheResourcesOwnMessage)
{
    QJsonObject ports = editor.readAnswer("/api/v1/port-names");
    ports.remove("portSummaryTable");
    editor.setReadAnswer("/api/v1/port-names", ports);
    // The summary table is optional: without it the payload is still ok and the member is simply
    // absent. Removing the byte total next turns the same answer into an invalid one, so these
    // reads must come before that step.
    EXPECT_FALSE(read("tolvane-mcp://port-names").contains("portSummaryTable"));
    EXPECT_TRUE(read("tolvane-mcp://port-names").value("ok").toBool());
    ports.remove("portNameUtf8BytesTotal");
    editor.setReadAnswer("/api/v1/port-names", ports);

    QJsonObject preset = editor.readAnswer("/api/v1/current-preset");
    // The revision and preset are still there; "ok" being false is enough to have the preset
    // answer refused.
    preset.insert("ok", false);
    editor.setReadAnswer("/api/v1/current-preset", preset);
    // An "ok" of true with an empty device list is not accepted as a complete devices answer.
    editor.setReadAnswer("/api/v1/available-devices",
                         QJsonObject{{"ok", true}, {"devices", QJsonArray()}});
    // Status 400 here and 503 below lead to the same result: the error text from the body becomes
    // the payload's error, without the status code.
    editor.setFault("/api/v1/pipe-mappings",
                    FakeEditor::FaultRule::answer(
                        400, R"({"ok":false,"error":"Pipe address row is out of range."})"));
    editor.setFault(
        "/api/v1/document-snapshot",
        FakeEditor::FaultRule::answer(503, R"({"ok":false,"error":"No document is available."})"));
    editor.setFault("/api/v1/status", FakeEditor::FaultRule::of(Fault::NonJson));
    const QJsonObject discovery = discoveryOf(editor.record());
    struct Row
    {
        const char* uri;
        const char* error;
    };
    const Row rows[] = {
        {"tolvane-mcp://port-names", "Editor returned invalid port names payload."},
        {"tolvane-mcp://current-preset", "Editor returned invalid current preset payload."},
        {"tolvane-mcp://available-devices", "Editor returned invalid available devices payload."},
        {"tolvane-mcp://pipe-mappings/%5B%5B9%2C0%5D%5D", "Pipe address row is out of range."},
        {"tolvane-mcp://document-snapshot", "No document is available."},
        {"tolvane-mcp://status", "Editor returned invalid JSON."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.uri);
        // The editor was reached in each row, so editorAvailable stays true and the discovery
        // record is included, even where the answer could not be parsed.
        EXPECT_EQ(compact(read(QString::fromUtf8(row.uri))),
                  compact(QJsonObject{{"ok", false},
                                      {"editorAvailable", true},
                                      {"error", row.error},
                                      {"discovery", discovery}}));
    }

    // A 200 answer whose "ok" is false is passed on; only the fetch fails.
    editor.clearFaults();
    // The faults had to be cleared first, as the 400 rule set earlier applies to this same path
    // and would answer in place of this object.
    editor.setReadAnswer("/api/v1/pipe-mappings",
                         QJsonObject{{"ok", false}, {"error", "Nothing mapped."}});
    TolvanePipelineAddress address{{0, 0}};
    // Calls the fetch directly because its result keeps apart what one payload would blend: the
    // editor was available, the fetch was not ok, and the editor's own object is still there to
    // pass on.
    const BackendFetchResult mappings = fetchPipeMappingsPayload(address);
    EXPECT_TRUE(mappings.editorAvailable);
    EXPECT_FALSE(mappings.ok);
    EXPECT_EQ(mappings.payload.value("error").toString(), QStringLiteral("Nothing mapped."));
}

} // namespace
