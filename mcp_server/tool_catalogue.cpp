/*
 * Describes the tools to the client and decides which tool names exist. One table, built on first
 * use, holds a row per tool with its texts, its behaviour hints and a function that builds its
 * input schema; the tools/list answer and the list of known names are both derived from it, so
 * they cannot disagree. The schemas are put together from a few small builders for closed objects,
 * plain types and non-negative integers. Nothing here checks arguments or runs a tool: a new row
 * also needs a branch in buildToolCallResult, which dispatches on the same names.
 */
#include "mcp_server/tool_catalogue.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// Works on its own copy of the schema, so a shared builder's result can be described differently
// at each use. A description already present is replaced.
QJsonObject withDescription(QJsonObject schema, const QString& description)
{
    schema.insert(QStringLiteral("description"), description);
    return schema;
}

// Builds a closed object: additionalProperties is false, so a misspelt argument violates the
// schema instead of passing unnoticed. An argument that a tool reads must therefore be listed in
// properties, even when it is optional.
QJsonObject objectSchema(const QJsonObject& properties, const QStringList& required = {})
{
    QJsonObject schema{{QStringLiteral("type"), QStringLiteral("object")},
                       {QStringLiteral("additionalProperties"), false},
                       {QStringLiteral("properties"), properties}};
    // An empty list leaves the keyword out altogether, which means the same and also suits JSON
    // Schema drafts that forbid an empty required array.
    if (!required.isEmpty())
        schema.insert(QStringLiteral("required"), QJsonArray::fromStringList(required));
    return schema;
}

QJsonObject typeSchema(const char* type)
{
    return QJsonObject{{QStringLiteral("type"), QLatin1String(type)}};
}

// One step of a pipe address: exactly two non-negative integers, so [0,1] means row 0, column 1,
// while [0] and [0,1,2] do not fit.
QJsonObject addressSegmentSchema()
{
    return QJsonObject{
        {QStringLiteral("description"), QStringLiteral("One address segment as [row, column].")},
        {QStringLiteral("type"), QStringLiteral("array")},
        {QStringLiteral("minItems"), 2},
        {QStringLiteral("maxItems"), 2},
        {QStringLiteral("items"), makeNonNegativeIntegerSchema()},
        {QStringLiteral("examples"), QJsonArray{QJsonArray{0, 1}}}};
}

// The address is the one argument and is required; readPipeMappings reads it under this same name
// and parses it again on its own.
QJsonObject pipeMappingsInputSchema()
{
    return objectSchema({{QStringLiteral("address"), buildPipeAddressInputSchema()}},
                        {QStringLiteral("address")});
}

// Only slot and expectedRevision are required. The arguments are posted to the editor as they
// stand, so the property names here are also the names in the request body.
QJsonObject setProbeSlotInputSchema()
{
    // Either a pipe address or null, where null is the documented way to clear the slot. The
    // description stands beside anyOf and so covers both forms, while the address branch keeps its
    // own text.
    const QJsonObject address{
        {QStringLiteral("anyOf"), QJsonArray{buildPipeAddressInputSchema(), typeSchema("null")}},
        {QStringLiteral("description"),
         QStringLiteral(
             "Pipe address as the raw nested coordinate array returned by the document snapshot "
             "resources. Use null to clear the helper slot immediately. Repeating "
             "tolvane_set_probe_slot for the same slot renews its three-minute lease.")}};
    // No mask is required, so a filter may carry just the ones the caller wants to give, and even
    // an empty object fits.
    const QJsonObject filter =
        objectSchema({{QStringLiteral("incomingMask"), makeNonNegativeIntegerSchema()},
                      {QStringLiteral("outgoingMask"), makeNonNegativeIntegerSchema()},
                      {QStringLiteral("incomingChannelMask"), makeNonNegativeIntegerSchema()},
                      {QStringLiteral("outgoingChannelMask"), makeNonNegativeIntegerSchema()}});
    // The schema itself admits slot 0, as its minimum is 0; that this slot is read-only is told to
    // the client in the description alone.
    return objectSchema(
        {{QStringLiteral("slot"),
          withDescription(
              makeNonNegativeIntegerSchema(),
              QStringLiteral("Helper probe slot index to manage. Slot 0 is editor-owned and "
                             "read-only through this tool."))},
         {QStringLiteral("expectedRevision"), makeNonNegativeIntegerSchema()},
         {QStringLiteral("address"), address},
         {QStringLiteral("filter"), filter}},
        {QStringLiteral("slot"), QStringLiteral("expectedRevision")});
}

// There is no destination property, because setDefaultPortNames adds it to the body itself. Both
// directions are optional, so a call may patch only inputs or only outputs.
QJsonObject defaultPortNamesInputSchema()
{
    const QJsonObject portNames =
        objectSchema({{QStringLiteral("inputs"), buildPortNameDirectionPatchSchema()},
                      {QStringLiteral("outputs"), buildPortNameDirectionPatchSchema()}});
    return objectSchema({{QStringLiteral("expectedRevision"), makeNonNegativeIntegerSchema()},
                         {QStringLiteral("portNames"), portNames}},
                        {QStringLiteral("expectedRevision"), QStringLiteral("portNames")});
}

// Appended to the descriptions of the five resource tools. It has no leading space, so the text in
// front of it must end with one, and a text that follows must start with one. Like LEASE_SENTENCE
// it is a global object, so toolSpecs must not run before this file's globals are initialised.
const QString FALLBACK_SENTENCE = QStringLiteral(
    "Use it as a fallback when the AI host application cannot reach MCP resources directly.");

// Added to the description of tolvane_read_probe_events after its arg call, so the %1 replacement
// works on the row's own text only.
const QString LEASE_SENTENCE = QStringLiteral(
    "Helper probe slots time out after three minutes unless the lease is renewed by repeating "
    "tolvane_set_probe_slot for the slot; clear a slot early with tolvane_set_probe_slot and address = null.");

// One row of the table. Rows are filled by position, and three neighbouring fields are bool, so a
// changed field order would still compile while giving clients wrong hints.
struct ToolSpec
{
    // name and title are plain pointers read through QLatin1String, so they must point to text
    // that outlives the table, such as literals, and stay within Latin-1.
    const char* name;
    const char* title;
    // The three flags become the tool's annotations. They tell a client what to expect and have no
    // influence on how a call is carried out here.
    bool readOnly;
    bool destructive;
    bool idempotent;
    QString description;
    // A function and not a finished object, so a row only names its builder and the schema is made
    // when the list is built. The builder must take no arguments.
    QJsonObject (*schema)();
};

// The table is built once, on the first call, and the returned reference stays valid afterwards.
// The order of the rows is the order in which clients see the tools.
const QList<ToolSpec>& toolSpecs()
{
    static const QList<ToolSpec> specs = {
        {"tolvane_read_pipe_mappings", "Read Pipe Mappings", true, false, true,
         QStringLiteral(
             "Read the MIDI mapping data of one pipe from the active Tolvane Editor instance. The "
             "mappings define how incoming MIDI messages control that pipe's parameters. Reuse the "
             "raw nested-array address value from the document snapshot resources."),
         pipeMappingsInputSchema},
        {"tolvane_connect_assessment", "Assess Tolvane Connection", true, false, true,
         QStringLiteral(
             "Use this when choosing a Tolvane device to connect to or when switching devices. For "
             "an edit, use the current preset directly; for the connection status alone, read "
             "tolvane-mcp://status. With serial or name it also assesses whether connecting to that "
             "detected device would need a confirmation or a disconnect, without connecting. The "
             "proxy rechecks a subscribed tolvane-mcp://available-devices afterwards because the "
             "assessment triggers a fresh device scan."),
         buildConnectInputSchema},
        {"tolvane_connect", "Connect Tolvane Editor", false, true, false,
         QStringLiteral(
             "Connect the active Tolvane Editor to a detected device, optionally prompting for the "
             "device selection and for the confirmation of a destructive replacement. Called without "
             "serial or name while the editor is connected, it reports already_connected and points "
             "to the fresh device-scan and status resources instead of connecting. The proxy "
             "rechecks a subscribed tolvane-mcp://available-devices afterwards because connecting "
             "triggers a fresh device scan."),
         buildConnectInputSchema},
        {"tolvane_list_probe_slots", "List Probe Slots", true, false, true,
         QStringLiteral(
             "List the probe slot state, including slot 0 as a read-only view of the editor-selected "
             "probe target. Each slot reports active, so callers can see that a helper slot timed "
             "out after three minutes without renewal. Renew a slot by repeating "
             "tolvane_set_probe_slot for it; clear it early with tolvane_set_probe_slot and "
             "address = null."),
         buildEmptyObjectInputSchema},
        {"tolvane_set_probe_slot", "Configure Probe Slot", false, false, false,
         QStringLiteral(
             "Configure one helper probe slot. Reuse the raw nested-array address from the document "
             "snapshot resources. Consult tolvane-mcp://probe-filter-mask-guide before setting "
             "incomingMask or outgoingMask. Helper slots time out after three minutes unless the "
             "lease is renewed by repeating this call. Clear slots early with address = null so "
             "that probe resources are not wasted."),
         setProbeSlotInputSchema},
        {"tolvane_read_probe_events", "Read Probe Events", true, false, true,
         QStringLiteral(
             "Read the grouped probe events of one slot, with absolute device ticks and "
             "sequence-based incremental reads. Responses include active. Without maxGroups the "
             "editor returns up to %1 groups. Continue with sinceSeq = resumeAfterSeq while hasMore "
             "is true; hasMore false means the latest retained snapshot was reached, while newer "
             "events may still arrive. ")
                 .arg(DEFAULT_PROBE_EVENT_GROUPS)
             + LEASE_SENTENCE,
         buildReadProbeEventsInputSchema},
        {"tolvane_preset_patch", "Apply Preset Patch", false, true, false,
         QStringLiteral(
             "Edit the current preset, on its already-connected device by default. Applies one atomic "
             "RFC6902 JSON Patch array to the active preset JSON: each operation has op and path, "
             "value for add, replace and test, and from for move and copy. Row and pipe values can "
             "be copied from tolvane-mcp://current-preset or the plain document snapshot, whose "
             "snapshot coordinates and broken state are ignored on import. Examples are in "
             "tolvane-mcp://apply-preset-patch-examples. This is the tool for comment rows, row and "
             "pipe insertion and removal, pipe parameters, mappings, the description and preset "
             "port-name overrides. All operations succeed or the preset stays unchanged. The "
             "description is rendered as Markdown. Comment rows are document rows, not JSON "
             "comments."),
         buildPresetPatchInputSchema},
        {"tolvane_set_default_port_names", "Set Default Port Names", false, true, false,
         QStringLiteral(
             "Set default port-name overrides only. Omitted slots stay unchanged; null or an empty "
             "string clears an override. Preset port names are changed with tolvane_preset_patch."),
         defaultPortNamesInputSchema},
        {"tolvane_resources_list", "List MCP Resources", true, false, true,
         QStringLiteral(
             "List the MCP resources of this server (tolvane-mcp:// URIs). Equivalent to the "
             "resources/list method, without cursor support. ")
             + FALLBACK_SENTENCE,
         buildEmptyObjectInputSchema},
        {"tolvane_resources_read", "Read MCP Resource", true, false, true,
         QStringLiteral("Read an MCP resource. Equivalent to the resources/read method. ")
             + FALLBACK_SENTENCE,
         buildResourcesReadInputSchema},
        {"tolvane_resource_templates_list", "List MCP Template Resources", true, false, true,
         QStringLiteral(
             "List the MCP resource templates. Equivalent to the resources/templates/list method. ")
             + FALLBACK_SENTENCE,
         buildEmptyObjectInputSchema},
        {"tolvane_resources_subscribe", "Subscribe to MCP Resource Change notifications", false,
         false, true,
         QStringLiteral("Subscribe to change notifications of an MCP resource. Equivalent to the "
                        "resources/subscribe method. ")
             + FALLBACK_SENTENCE
             + QStringLiteral(" Notifications are sent as notifications/resources/updated."),
         buildResourcesReadInputSchema},
        {"tolvane_resources_unsubscribe", "Unsubscribe from MCP Resource Change notifications",
         false, false, true,
         QStringLiteral(
             "Unsubscribe from change notifications of an MCP resource. Equivalent to the "
             "resources/unsubscribe method. ")
             + FALLBACK_SENTENCE,
         buildResourcesReadInputSchema},
    };
    return specs;
}

} // namespace

// An empty inputSchema is replaced by the schema of an object without properties, since MCP
// expects a schema object for every tool. The builders in the table never return an empty one, so
// their schemas pass unchanged.
QJsonObject makeToolEntry(const QString& name, const QString& description,
                          const QJsonObject& inputSchema, const QJsonObject& annotations)
{
    return QJsonObject{{QStringLiteral("name"), name},
                       {QStringLiteral("description"), description},
                       {QStringLiteral("inputSchema"),
                        inputSchema.isEmpty() ? buildEmptyObjectInputSchema() : inputSchema},
                       {QStringLiteral("annotations"), annotations}};
}

// openWorldHint is fixed to false for each tool. Under MCP the destructive and idempotent hints
// carry meaning only when readOnlyHint is false, so for the read tools those two values are merely
// informative.
QJsonObject makeToolAnnotations(const QString& title, bool readOnly, bool destructive,
                                bool idempotent)
{
    return QJsonObject{{QStringLiteral("title"), title},
                       {QStringLiteral("readOnlyHint"), readOnly},
                       {QStringLiteral("destructiveHint"), destructive},
                       {QStringLiteral("idempotentHint"), idempotent},
                       {QStringLiteral("openWorldHint"), false}};
}

// Sets no upper limit, so a range such as the number of slots has to be checked by whoever
// receives the value. A caller may tighten the returned copy, as maxGroups does by raising the
// minimum to 1.
QJsonObject makeNonNegativeIntegerSchema()
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("integer")},
                       {QStringLiteral("minimum"), 0}};
}

// Because the object is closed and has no properties, {} is the one value that fits.
QJsonObject buildEmptyObjectInputSchema() { return objectSchema(QJsonObject()); }

// Does not use objectSchema, which would close the object: here the keys are left free and
// additionalProperties constrains the values instead. Each value is a string that sets a name or
// null, which clears it; a number or a nested object does not fit.
QJsonObject buildPortNameDirectionPatchSchema()
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("object")},
                       {QStringLiteral("additionalProperties"),
                        QJsonObject{{QStringLiteral("anyOf"),
                                     QJsonArray{typeSchema("string"), typeSchema("null")}}}}};
}

// Shared by tolvane_connect_assessment and tolvane_connect, so a change here alters both tools.
// Nothing is required: a call with {} fits, and so does one that gives both serial and name.
QJsonObject buildConnectInputSchema()
{
    return objectSchema({{QStringLiteral("serial"), typeSchema("string")},
                         {QStringLiteral("name"), typeSchema("string")},
                         {QStringLiteral("confirmDisconnect"), typeSchema("boolean")},
                         {QStringLiteral("confirmReplace"), typeSchema("boolean")}});
}

// Shared by the tools that read, subscribe and unsubscribe. It asks only for a string; whether the
// URI is known, or can be subscribed to, is decided in buildResourceToolResult.
QJsonObject buildResourcesReadInputSchema()
{
    return objectSchema({{QStringLiteral("uri"), typeSchema("string")}}, {QStringLiteral("uri")});
}

// An address is a list of segments with at least one entry and no upper limit, so [[0,1]] and
// [[0,1],[2,0]] both fit, while [] and the flat [0,1] do not. The mapping tool and the probe slot
// tool share it.
QJsonObject buildPipeAddressInputSchema()
{
    return QJsonObject{
        {QStringLiteral("title"), QStringLiteral("Pipe address")},
        {QStringLiteral("description"),
         QStringLiteral(
             "Reuse the address value exactly as returned by tolvane-mcp://document-snapshot or "
             "tolvane-mcp://document-snapshot-with-port-options. Format: raw nested coordinate "
             "arrays such as [[0,1]].")},
        {QStringLiteral("type"), QStringLiteral("array")},
        {QStringLiteral("minItems"), 1},
        {QStringLiteral("items"), addressSegmentSchema()},
        {QStringLiteral("examples"), QJsonArray{QJsonArray{QJsonArray{0, 1}}}}};
}

QJsonObject buildPresetPatchInputSchema()
{
    // Only op and path are required, because from and value depend on the operation:
    // {"op":"remove","path":"/rows/0/pipes/1"} is complete without either. The schema does not
    // express that dependence, only the descriptions do. Indexes in a JSON Pointer start at 0, so
    // this path names the second pipe of the first row.
    const QJsonObject operation = objectSchema(
        {{QStringLiteral("op"),
          QJsonObject{{QStringLiteral("description"),
                       QStringLiteral(
                           "RFC6902 operation name. Supported operations are add, remove, replace, "
                           "move, copy, and test.")},
                      {QStringLiteral("type"), QStringLiteral("string")},
                      {QStringLiteral("enum"),
                       QJsonArray{QStringLiteral("add"), QStringLiteral("remove"),
                                  QStringLiteral("replace"), QStringLiteral("move"),
                                  QStringLiteral("copy"), QStringLiteral("test")}}}},
         {QStringLiteral("path"),
          withDescription(
              typeSchema("string"),
              QStringLiteral(
                  "JSON Pointer path inside the preset JSON, for example /description or "
                  "/rows/0/pipes/1."))},
         {QStringLiteral("from"),
          withDescription(
              typeSchema("string"),
              QStringLiteral("Source JSON Pointer path used by move and copy operations."))},
         {QStringLiteral("value"),
          QJsonObject{
              {QStringLiteral("description"),
               QStringLiteral("Operation value used by add, replace, and test. The value type must "
                              "match the target location in the preset JSON.")}}}},
        {QStringLiteral("op"), QStringLiteral("path")});
    // The order of the operations matters, since JSON Patch applies each one to the result of
    // those before it. Removing /rows/0 first, for instance, makes the former row 1 the target of
    // a later /rows/0.
    const QJsonObject patch{
        {QStringLiteral("description"),
         QStringLiteral(
             "RFC6902 JSON Patch operation array. The whole sequence is applied atomically: either "
             "every operation succeeds and the preset updates, or the entire patch is rejected and "
             "the preset remains unchanged.")},
        {QStringLiteral("type"), QStringLiteral("array")},
        {QStringLiteral("items"), operation}};
    // Both members are required and go to the editor's route unchanged, so they cannot be renamed
    // here alone. expectedRevision ties the patch to the state the caller has read, which matters
    // because its paths address rows and pipes by position.
    return objectSchema(
        {{QStringLiteral("expectedRevision"),
          withDescription(
              makeNonNegativeIntegerSchema(),
              QStringLiteral("Current preset revision that the patch is expected to  to. Read "
                             "the current preset or document snapshot first and reuse that "
                             "revision value."))},
         {QStringLiteral("patch"), patch}},
        {QStringLiteral("expectedRevision"), QStringLiteral("patch")});
}

QJsonObject buildReadProbeEventsInputSchema()
{
    QJsonObject maxGroups = makeNonNegativeIntegerSchema();
    // Replaces the minimum of 0 set by the shared builder, so asking for 0 groups does not fit the
    // schema.
    maxGroups.insert(QStringLiteral("minimum"), 1);
    maxGroups.insert(
        QStringLiteral("description"),
        QStringLiteral(
            "Maximum number of committed event groups to return. If omitted, defaults to "
            "%1. Responses include active to show whether the slot is still actively "
            "probing.")
            .arg(DEFAULT_PROBE_EVENT_GROUPS));
    // A sequence number may come as an integer or as a string of digits. The string form keeps
    // values above 2^53 exact, which a JSON number read as a double does not, and probeQueryText
    // passes it on unaltered. The anchored pattern rules out an empty string, "-1" and "1.5".
    const QJsonObject sinceSeq{
        {QStringLiteral("anyOf"),
         QJsonArray{makeNonNegativeIntegerSchema(),
                    QJsonObject{{QStringLiteral("type"), QStringLiteral("string")},
                                {QStringLiteral("pattern"), QStringLiteral("^[0-9]+$")}}}}};
    // The names must match the ones readProbeEvents looks up and puts into the query; an argument
    // added only here would never reach the editor.
    return objectSchema({{QStringLiteral("slot"), makeNonNegativeIntegerSchema()},
                         {QStringLiteral("sinceSeq"), sinceSeq},
                         {QStringLiteral("maxGroups"), maxGroups}},
                        {QStringLiteral("slot")});
}

// Builds the whole list anew on each call, running every row's schema function;
// toolsListResultJson keeps the text so that repeated requests avoid this work.
QJsonObject buildToolsListResult()
{
    QJsonArray tools;
    for (const ToolSpec& spec : toolSpecs()) {
        tools.append(makeToolEntry(QLatin1String(spec.name), spec.description, spec.schema(),
                                   makeToolAnnotations(QLatin1String(spec.title), spec.readOnly,
                                                       spec.destructive, spec.idempotent)));
    }
    return QJsonObject{{QStringLiteral("tools"), tools}};
}

const QByteArray& toolsListResultJson()
{
    // Serialised on the first call and kept for the rest of the run, which is sound because the
    // table never changes after it is built. The caller gets a reference to the kept text, not a
    // copy.
    static const QByteArray json =
        QJsonDocument(buildToolsListResult()).toJson(QJsonDocument::Compact);
    return json;
}

const QStringList& toolNames()
{
    // Filled once by the lambda, from the same rows as the tools/list answer, so a tool that is
    // listed is also known by name.
    static const QStringList names = [] {
        QStringList list;
        for (const ToolSpec& spec : toolSpecs())
            list.append(QLatin1String(spec.name));
        return list;
    }();
    return names;
}

// An exact, case-sensitive comparison. It says only that the catalogue has the name; the branch
// that serves it is in buildToolCallResult.
bool isKnownToolName(const QString& name) { return toolNames().contains(name); }
