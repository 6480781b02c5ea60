/*
 * Pins down the tool list offered to clients: the order, names and hints of the entries and the
 * JSON Schema for each tool's arguments. Small builders are compared as exact text, entries are
 * matched with the builder meant for them, and sample arguments are run through valijson to show
 * what a schema accepts or refuses. The samples use the schema taken from the built list through
 * toolEntry(), so they test what is published. No server or editor takes part.
 */
#include "mcp_server/tool_catalogue.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <valijson/adapters/qtjson_adapter.hpp>
#include <valijson/schema.hpp>
#include <valijson/schema_parser.hpp>
#include <valijson/validator.hpp>

#include <gtest/gtest.h>

#include "tests/support/qtcore/qt_print.h"

namespace {

// QJsonObject keeps its keys sorted, so equal objects give equal text, and the expected strings
// below must list their keys alphabetically.
QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Builds the whole list anew on each call. An unknown name gives an empty object, and so an empty
// schema, which checkCases() guards against.
QJsonObject toolEntry(const QString& name)
{
    for (const QJsonValue& tool : buildToolsListResult().value("tools").toArray()) {
        if (tool.toObject().value("name").toString() == name)
            return tool.toObject();
    }
    return QJsonObject();
}

// Validates a JSON text against a schema as a draft 7 validator does.
bool validates(const QJsonObject& schemaObject, const char* instanceText)
{
    valijson::Schema schema;
    valijson::SchemaParser parser(valijson::SchemaParser::kDraft7);
    const QJsonValue schemaValue(schemaObject);
    parser.populateSchema(valijson::adapters::QtJsonAdapter(schemaValue), schema);
    // The brackets allow a sample of any JSON type, since a QJsonDocument holds an array or an
    // object at its top level. For example, {"slot":1} is parsed as [{"slot":1}] and element 0 is
    // taken out again.
    const QJsonValue instance =
        QJsonDocument::fromJson(QByteArray("[") + instanceText + "]").array().at(0);
    // Malformed sample text leaves the array empty and the element undefined. Without this check,
    // a typo in a sample could pass for a correctly refused case.
    EXPECT_FALSE(instance.isUndefined()) << instanceText;
    valijson::Validator validator;
    // No result collector is passed, so a failing case shows which sample went wrong but not which
    // schema rule decided it.
    return validator.validate(schema, valijson::adapters::QtJsonAdapter(instance), nullptr);
}

TEST(ToolCatalogue, ThirteenEntriesInOrderWithTheirHints)
{
    // Row i is compared with entry i of the list and with toolNames().at(i). A new tool therefore
    // needs its row at the matching position, and the count of 13 has to change in the size check
    // and in the loop.
    const struct
    {
        const char* name;
        const char* title;
        // Same order as the arguments of makeToolAnnotations() below. The compiler does not notice
        // swapped booleans, so take care when adding a row.
        bool readOnly, destructive, idempotent;
    } expected[] = {
        {"tolvane_read_pipe_mappings", "Read Pipe Mappings", true, false, true},
        {"tolvane_connect_assessment", "Assess Tolvane Connection", true, false, true},
        {"tolvane_connect", "Connect Tolvane Editor", false, true, false},
        {"tolvane_list_probe_slots", "List Probe Slots", true, false, true},
        {"tolvane_set_probe_slot", "Configure Probe Slot", false, false, false},
        {"tolvane_read_probe_events", "Read Probe Events", true, false, true},
        {"tolvane_preset_patch", "Apply Preset Patch", false, true, false},
        {"tolvane_set_default_port_names", "Set Default Port Names", false, true, false},
        {"tolvane_resources_list", "List MCP Resources", true, false, true},
        {"tolvane_resources_read", "Read MCP Resource", true, false, true},
        {"tolvane_resource_templates_list", "List MCP Template Resources", true, false, true},
        {"tolvane_resources_subscribe", "Subscribe to MCP Resource Change notifications", false,
         false, true},
        {"tolvane_resources_unsubscribe", "Unsubscribe from MCP Resource Change notifications",
         false, false, true},
    };
    const QJsonObject result = buildToolsListResult();
    EXPECT_EQ(result.keys(), QStringList({"tools"}));
    const QJsonArray tools = result.value("tools").toArray();
    // Has to stop the test on a mismatch, because the loop indexes the list and the table by the
    // same fixed count.
    ASSERT_EQ(tools.size(), 13);
    for (int i = 0; i < 13; ++i) {
        SCOPED_TRACE(expected[i].name);
        const QJsonObject tool = tools.at(i).toObject();
        EXPECT_EQ(tool.keys(), QStringList({"annotations", "description", "inputSchema", "name"}));
        EXPECT_EQ(tool.value("name").toString(), expected[i].name);
        // The list of names and the list of entries are obtained by separate calls, and this holds
        // them to the same order.
        EXPECT_EQ(toolNames().at(i), expected[i].name);
        EXPECT_FALSE(tool.value("description").toString().isEmpty());
        const QJsonObject hints = tool.value("annotations").toObject();
        EXPECT_EQ(compact(hints),
                  compact(makeToolAnnotations(expected[i].title, expected[i].readOnly,
                                              expected[i].destructive, expected[i].idempotent)));
        // The comparison above takes its expected text from the same builder, so it could not
        // reveal a changed openWorldHint. Comparing with QJsonValue(false) also fails when the key
        // is missing, which toBool() would hide.
        EXPECT_EQ(hints.value("openWorldHint"), QJsonValue(false));
        const QJsonObject schema = tool.value("inputSchema").toObject();
        EXPECT_EQ(schema.value("type").toString(), "object");
        // Every tool has a closed schema: an argument that is not declared makes the call invalid.
        EXPECT_EQ(schema.value("additionalProperties"), QJsonValue(false));
    }
    EXPECT_TRUE(isKnownToolName("tolvane_connect"));
    // Names are matched by exact case.
    EXPECT_FALSE(isKnownToolName("Tolvane_connect"));
    EXPECT_FALSE(isKnownToolName(""));
}

TEST(ToolCatalogue, BuildingBlocks)
{
    EXPECT_EQ(
        compact(makeToolAnnotations("T", true, false, true)),
        R"({"destructiveHint":false,"idempotentHint":true,"openWorldHint":false,"readOnlyHint":true,"title":"T"})");
    // Empty input shows what makeToolEntry() supplies by itself: an object schema without
    // properties that refuses additional ones.
    EXPECT_EQ(
        compact(makeToolEntry("n", "d", QJsonObject(), QJsonObject())),
        R"({"annotations":{},"description":"d","inputSchema":{"additionalProperties":false,"properties":{},"type":"object"},"name":"n"})");
    EXPECT_EQ(compact(makeNonNegativeIntegerSchema()), R"({"minimum":0,"type":"integer"})");
    // Port names are free-form keys, and each value may be a string or null; the samples for the
    // port names tool rely on both.
    EXPECT_EQ(
        compact(buildPortNameDirectionPatchSchema()),
        R"({"additionalProperties":{"anyOf":[{"type":"string"},{"type":"null"}]},"type":"object"})");
    // There is no "required" list here, so an empty object is valid, while the schema for reading
    // a resource insists on "uri".
    EXPECT_EQ(
        compact(buildConnectInputSchema()),
        R"({"additionalProperties":false,"properties":{"confirmDisconnect":{"type":"boolean"},"confirmReplace":{"type":"boolean"},"name":{"type":"string"},"serial":{"type":"string"}},"type":"object"})");
    EXPECT_EQ(
        compact(buildResourcesReadInputSchema()),
        R"({"additionalProperties":false,"properties":{"uri":{"type":"string"}},"required":["uri"],"type":"object"})");
    // The outer array needs at least one segment and each segment exactly two integers from 0 up:
    // [[0,1]] fits, [] and [[0]] do not. The adjacent literals join into one string, so the break
    // between them adds no character.
    EXPECT_EQ(
        compact(buildPipeAddressInputSchema()),
        R"({"description":"Reuse the address value exactly as returned by tolvane-mcp://document-snapshot or tolvane-mcp://document-snapshot-with-port-options. Format: raw nested coordinate arrays such as [[0,1]].",)"
        R"("examples":[[[0,1]]],"items":{"description":"One address segment as [row, column].","examples":[[0,1]],"items":{"minimum":0,"type":"integer"},"maxItems":2,"minItems":2,"type":"array"},)"
        R"("minItems":1,"title":"Pipe address","type":"array"})");
}

// Comparing an entry with its builder's output proves that the right schema is attached to the
// right tool, not that the schema itself is right; the samples further down cover its content.
TEST(ToolCatalogue, SchemaOfEachTool)
{
    EXPECT_EQ(toolEntry("tolvane_list_probe_slots").value("inputSchema").toObject(),
              buildEmptyObjectInputSchema());
    EXPECT_EQ(toolEntry("tolvane_resources_list").value("inputSchema").toObject(),
              buildEmptyObjectInputSchema());
    EXPECT_EQ(toolEntry("tolvane_resource_templates_list").value("inputSchema").toObject(),
              buildEmptyObjectInputSchema());
    for (const char* tool : {"tolvane_connect", "tolvane_connect_assessment"})
        EXPECT_EQ(toolEntry(tool).value("inputSchema").toObject(), buildConnectInputSchema());
    EXPECT_FALSE(toolEntry("tolvane_connect").value("inputSchema").toObject().contains("required"));
    for (const char* tool :
         {"tolvane_resources_read", "tolvane_resources_subscribe", "tolvane_resources_unsubscribe"})
        EXPECT_EQ(toolEntry(tool).value("inputSchema").toObject(), buildResourcesReadInputSchema());
    EXPECT_EQ(toolEntry("tolvane_preset_patch").value("inputSchema").toObject(),
              buildPresetPatchInputSchema());
    EXPECT_EQ(toolEntry("tolvane_read_probe_events").value("inputSchema").toObject(),
              buildReadProbeEventsInputSchema());

    const QJsonObject patchProps = buildPresetPatchInputSchema().value("properties").toObject();
    EXPECT_EQ(
        patchProps.value("expectedRevision").toObject().value("description").toString(),
        "Current preset revision that the patch is expected to  to. Read the current preset or document "
        "snapshot first and reuse that revision value.");
    const QJsonObject maxGroups = buildReadProbeEventsInputSchema()
                                      .value("properties")
                                      .toObject()
                                      .value("maxGroups")
                                      .toObject();
    // The text is compared word for word because clients read the default of 50 from it.
    EXPECT_EQ(
        maxGroups.value("description").toString(),
        "Maximum number of committed event groups to return. If omitted, defaults to 50. Responses include "
        "active to show whether the slot is still actively probing.");
    // The tool's own description repeats the figure 50, so a new default has to be written in both
    // texts.
    EXPECT_TRUE(toolEntry("tolvane_read_probe_events")
                    .value("description")
                    .toString()
                    .contains("up to 50 groups"));
}

struct SchemaCase
{
    // JSON text of the complete arguments object, not of a single member.
    const char* instance;
    bool valid;
};

void checkCases(const char* tool, std::initializer_list<SchemaCase> cases)
{
    const QJsonObject schema = toolEntry(tool).value("inputSchema").toObject();
    // An empty schema accepts everything, so with a misspelt tool name the valid cases would pass
    // for no reason. The assertion leaves this helper before any sample is tried.
    ASSERT_FALSE(schema.isEmpty()) << tool;
    // The message names tool and sample because a failure is reported at this shared line, not at
    // the caller's row.
    for (const SchemaCase& c : cases)
        EXPECT_EQ(validates(schema, c.instance), c.valid) << tool << " " << c.instance;
}

TEST(ToolSchemas, ReadProbeEvents)
{
    // sinceSeq may be a number or text, but text must be plain digits: "42" passes, while "+12",
    // "1.5", "1e3" and the empty string fail. Slots count from 0, whereas maxGroups starts at 1.
    // Only slot is required.
    checkCases("tolvane_read_probe_events", {{R"({"slot":1})", true},
                                             {R"({"slot":0,"sinceSeq":42})", true},
                                             {R"({"slot":0,"sinceSeq":12})", true},
                                             {R"({"slot":0,"sinceSeq":"42"})", true},
                                             {R"({"slot":0,"sinceSeq":"12"})", true},
                                             {R"({"slot":0,"sinceSeq":-1})", false},
                                             {R"({"slot":0,"sinceSeq":"-1"})", false},
                                             {R"({"slot":0,"sinceSeq":"+12"})", false},
                                             {R"({"slot":0,"sinceSeq":"1.5"})", false},
                                             {R"({"slot":0,"sinceSeq":"1e3"})", false},
                                             {R"({"slot":0,"sinceSeq":""})", false},
                                             {R"({"slot":0,"maxGroups":0})", false},
                                             {R"({"slot":0,"maxGroups":1})", true},
                                             {R"({"slot":-1})", false},
                                             {R"({"slot":1.5})", false},
                                             {R"({})", false},
                                             {R"({"slot":0,"extra":1})", false}});
}

TEST(ToolSchemas, SetProbeSlot)
{
    // The address may be null or left out, but an empty array is refused, so the two are not
    // interchangeable. expectedRevision is required even for slot 0, and the filter is closed like
    // the outer object: "mask" is refused although its value would be a fine number.
    checkCases(
        "tolvane_set_probe_slot",
        {{R"({"slot":0,"expectedRevision":0})", true},
         {R"({"slot":1,"expectedRevision":3,"address":null})", true},
         {R"({"slot":1,"expectedRevision":3,"address":[[0,1]]})", true},
         {R"({"slot":1,"expectedRevision":3,"address":[]})", false},
         {R"({"slot":1,"expectedRevision":3,"address":[[0]]})", false},
         {R"({"slot":1,"expectedRevision":3,"address":[[0,-1]]})", false},
         {R"({"slot":1,"expectedRevision":3,"filter":{"incomingMask":3,"outgoingChannelMask":1}})",
          true},
         {R"({"slot":1,"expectedRevision":3,"filter":{"mask":3}})", false},
         {R"({"slot":1,"expectedRevision":3,"filter":{"incomingMask":-3}})", false},
         {R"({"slot":1})", false}});
}

TEST(ToolSchemas, PresetPatch)
{
    // An empty patch is valid, but it must be an array. Each operation needs a known "op" and a
    // "path", may not carry undeclared members such as "comment", and takes "from" only as a
    // string. "value" can be text or an object, as the replace and add samples show.
    checkCases(
        "tolvane_preset_patch",
        {{R"({"expectedRevision":0,"patch":[]})", true},
         {R"({"expectedRevision":4,"patch":[{"op":"replace","path":"/description","value":"x"}]})",
          true},
         {R"({"expectedRevision":4,"patch":[{"op":"move","from":"/rows/0","path":"/rows/1"}]})",
          true},
         {R"({"expectedRevision":4,"patch":[{"op":"add","path":"/rows/1","value":{"rowType":"comment"}}]})",
          true},
         {R"({"expectedRevision":4,"patch":[{"op":"remove"}]})", false},
         {R"({"expectedRevision":4,"patch":[{"op":"merge","path":"/a"}]})", false},
         {R"({"expectedRevision":4,"patch":[{"op":"remove","path":"/a","comment":"x"}]})", false},
         {R"({"expectedRevision":4,"patch":[{"op":"copy","path":"/a","from":3}]})", false},
         {R"({"expectedRevision":4,"patch":{}})", false},
         {R"({"patch":[]})", false},
         {R"({"expectedRevision":-1,"patch":[]})", false}});
}

TEST(ToolSchemas, DefaultPortNames)
{
    // "destination" is refused here because the caller has no say in it; the server sets it to
    // "default" itself when it posts to the editor. The directions are limited to "inputs" and
    // "outputs", each of which may be empty or absent.
    checkCases(
        "tolvane_set_default_port_names",
        {{R"({"expectedRevision":0,"portNames":{}})", true},
         {R"({"expectedRevision":0,"portNames":{"inputs":{"MIDI A":"Keys","USB B":null},"outputs":{}}})",
          true},
         {R"({"expectedRevision":0,"portNames":{"inputs":{"MIDI A":5}}})", false},
         {R"({"expectedRevision":0,"portNames":{"both":{}}})", false},
         {R"({"expectedRevision":0,"portNames":{},"destination":"default"})", false},
         {R"({"expectedRevision":0})", false}});
}

TEST(ToolSchemas, SmallSchemas)
{
    checkCases("tolvane_connect",
               {{R"({})", true},
                {R"({"serial":"A1","confirmDisconnect":true,"confirmReplace":false})", true},
                {R"({"serial":5})", false},
                {R"({"confirmReplace":"yes"})", false},
                {R"({"port":1})", false}});
    // An address may have several segments, so the limit of two applies to the numbers inside a
    // segment and not to the outer array.
    checkCases("tolvane_read_pipe_mappings", {{R"({"address":[[0,1]]})", true},
                                              {R"({"address":[[0,1],[2,3]]})", true},
                                              {R"({})", false},
                                              {R"({"address":[[0,1,2]]})", false}});
    checkCases(
        "tolvane_resources_read",
        {{R"({"uri":"tolvane-mcp://status"})", true}, {R"({})", false}, {R"({"uri":1})", false}});
    // A tool without arguments still refuses unknown ones, so {} is the one object it accepts.
    checkCases("tolvane_list_probe_slots", {{R"({})", true}, {R"({"a":1})", false}});
}

} // namespace
