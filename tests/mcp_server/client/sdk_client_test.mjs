// Drives tolvane-mcp over stdio with the official MCP TypeScript SDK client,
// the way AI assistant applications do.
// Usage: node sdk_client_test.mjs <path of tolvane-mcp> <path of tolvane-fake-editor>
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { ElicitRequestSchema, ResourceUpdatedNotificationSchema } from "@modelcontextprotocol/sdk/types.js";

import { startEditorProcess } from "./editor_process.mjs";

const program = process.argv[2];
const fakeEditorProgram = process.argv[3];
if (!program || !fakeEditorProgram) {
  console.error("usage: node sdk_client_test.mjs <tolvane-mcp> <tolvane-fake-editor>");
  process.exit(2);
}

const TOOL_NAMES = [
  "tolvane_read_pipe_mappings",
  "tolvane_connect_assessment",
  "tolvane_connect",
  "tolvane_list_probe_slots",
  "tolvane_set_probe_slot",
  "tolvane_read_probe_events",
  "tolvane_preset_patch",
  "tolvane_set_default_port_names",
  "tolvane_resources_list",
  "tolvane_resources_read",
  "tolvane_resource_templates_list",
  "tolvane_resources_subscribe",
  "tolvane_resources_unsubscribe",
];

// `prepare` may register handlers for the capabilities it is given.
async function connect(stateDir, capabilities = {}, prepare = () => {}) {
  const transport = new StdioClientTransport({
    command: program,
    args: [],
    env: { ...process.env, TOLVANE_MCP_STATE_DIR: stateDir },
    stderr: "pipe",
  });
  const client = new Client({ name: "tolvane-sdk-test", version: "1.0.0" }, { capabilities });
  prepare(client);
  await client.connect(transport);
  return client;
}

// What a client that reads only `content` sees: the text of the first block.
function contentJson(result) {
  assert.ok(Array.isArray(result.content) && result.content.length === 1);
  assert.equal(result.content[0].type, "text");
  return JSON.parse(result.content[0].text);
}

test("SDK client connects, pings, lists the tools and calls one", async () => {
  const stateDir = mkdtempSync(join(tmpdir(), "tolvane-mcp-sdk-"));
  const client = await connect(stateDir);
  try {
    const info = client.getServerVersion();
    assert.equal(info.name, "tolvane-mcp-proxy");
    assert.equal(info.title, "Tolvane MCP Proxy");
    assert.equal(info.version, "0.1.0");
    assert.ok(client.getInstructions().includes("tolvane_preset_patch"));
    assert.deepEqual(client.getServerCapabilities(), {
      resources: { listChanged: false, subscribe: true },
      tools: { listChanged: false },
    });

    assert.deepEqual(await client.ping(), {});

    const { tools } = await client.listTools();
    assert.deepEqual(tools.map((t) => t.name), TOOL_NAMES);
    for (const tool of tools) {
      assert.equal(tool.annotations.openWorldHint, false, tool.name);
      assert.equal(tool.inputSchema.type, "object", tool.name);
    }

    const slots = await client.callTool({ name: "tolvane_list_probe_slots", arguments: {} });
    assert.equal(slots.isError, true);
    assert.deepEqual(slots.structuredContent, {
      ok: false,
      editorAvailable: false,
      error: "No running Tolvane Editor detected.",
      message: "No running Tolvane Editor detected.",
    });
    assert.deepEqual(contentJson(slots), slots.structuredContent);

    const mappings = await client.callTool({ name: "tolvane_read_pipe_mappings", arguments: { address: [[0]] } });
    assert.equal(mappings.isError, true);
    assert.equal(contentJson(mappings).error, "Pipe address segment 0 must contain exactly two coordinates.");

    await assert.rejects(client.callTool({ name: "no_such_tool", arguments: {} }), /Unknown tool\./);
  } finally {
    await client.close();
    rmSync(stateDir, { recursive: true, force: true });
  }
});

// The fake editor program in the state folder: resolves once it listens,
// with a function that sends one command and waits for its "done".
function startFakeEditor(stateDir) {
  return startEditorProcess(fakeEditorProgram, [], { TOLVANE_MCP_STATE_DIR: stateDir });
}

test("SDK client lists and reads resources and is told of an update", async () => {
  const stateDir = mkdtempSync(join(tmpdir(), "tolvane-mcp-sdk-"));
  const editor = await startFakeEditor(stateDir);
  const client = await connect(stateDir);
  try {
    const { resources } = await client.listResources();
    assert.equal(resources.length, 9);
    assert.equal(resources[0].uri, "tolvane-mcp://status");
    const { resourceTemplates } = await client.listResourceTemplates();
    assert.deepEqual(
      resourceTemplates.map((t) => t.uriTemplate),
      ["tolvane-mcp://pipe-port-options/{address}", "tolvane-mcp://pipe-mappings/{address}"],
    );

    const read = await client.readResource({ uri: "tolvane-mcp://status" });
    assert.equal(read.contents.length, 1);
    const status = JSON.parse(read.contents[0].text);
    assert.equal(status.ok, true);
    assert.equal(status.editorAvailable, true);
    assert.equal(status.editor.connected, false);
    const mappings = await client.readResource({ uri: "tolvane-mcp://pipe-mappings/%5B%5B0%2C0%5D%5D" });
    assert.deepEqual(JSON.parse(mappings.contents[0].text).address, [[0, 0]]);
    await assert.rejects(client.readResource({ uri: "tolvane-mcp://pipe-mappings/{address}" }), /-32602/);

    const updated = new Promise((resolve) =>
      client.setNotificationHandler(ResourceUpdatedNotificationSchema, (n) => resolve(n.params.uri)),
    );
    await client.subscribeResource({ uri: "tolvane-mcp://status" });
    await editor.command('status {"connected":true}');
    assert.equal(await updated, "tolvane-mcp://status");
    const after = JSON.parse((await client.readResource({ uri: "tolvane-mcp://status" })).contents[0].text);
    assert.equal(after.editor.connected, true);
    await client.unsubscribeResource({ uri: "tolvane-mcp://status" });
  } finally {
    await client.close();
    await editor.stop();
    rmSync(stateDir, { recursive: true, force: true });
  }
});

test("SDK client answers a form elicitation and calls one tool of each kind", async () => {
  const stateDir = mkdtempSync(join(tmpdir(), "tolvane-mcp-sdk-"));
  const editor = await startFakeEditor(stateDir);
  await editor.command(
    'hubs [{"name":"Studio","serial":"S1","hardwareVersion":"1.0","firmwareVersion":"2.3.4","mode":"firmware","deviceType":"tolvane"}]',
  );
  const asked = [];
  const client = await connect(stateDir, { elicitation: { form: {} } }, (c) =>
    c.setRequestHandler(ElicitRequestSchema, async (request) => {
      asked.push(request.params);
      return { action: "accept", content: { selection: "work_offline" } };
    }),
  );
  try {
    // The offline preflight asks; the answer lets the patch go ahead offline.
    const patch = await client.callTool({ name: "tolvane_preset_patch", arguments: { expectedRevision: 1, patch: [] } });
    assert.equal(patch.isError, false, JSON.stringify(patch.structuredContent));
    assert.equal(asked.length, 1);
    assert.equal(asked[0].mode, "form");
    assert.deepEqual(asked[0].requestedSchema.properties.selection.oneOf, [
      { const: "serial:S1", title: "Studio (S1, HW 1.0, FW 2.3.4, firmware)" },
      { const: "work_offline", title: "Work offline" },
    ]);
    assert.deepEqual(patch.structuredContent.warnings, [
      "Tolvane Editor is disconnected. Continuing offline for this MCP session.",
    ]);
    assert.deepEqual(contentJson(patch), patch.structuredContent);
    // Asked once per session.
    await client.callTool({ name: "tolvane_preset_patch", arguments: { expectedRevision: 1, patch: [] } });
    assert.equal(asked.length, 1);

    const slots = await client.callTool({ name: "tolvane_list_probe_slots", arguments: {} });
    assert.equal(slots.isError, false);
    assert.equal(slots.structuredContent.ok, true);

    const names = await client.callTool({
      name: "tolvane_set_default_port_names",
      arguments: { expectedRevision: 1, destination: "preset", portNames: {} },
    });
    assert.equal(names.isError, false);

    const assessment = await client.callTool({ name: "tolvane_connect_assessment", arguments: {} });
    assert.equal(assessment.isError, false);
    assert.equal(assessment.structuredContent.availableDevicesRefreshed, true);
    assert.equal(assessment.structuredContent.availableDevices.deviceCount, 1);

    const connected = await client.callTool({ name: "tolvane_connect", arguments: { serial: "S1", confirmReplace: true } });
    assert.equal(connected.isError, false);
    assert.equal(connected.structuredContent.state, "equivalent_applied");
    assert.equal(asked.length, 1);

    const empty = await client.callTool({ name: "tolvane_resources_read", arguments: { uri: "tolvane-mcp://empty-preset" } });
    assert.equal(empty.isError, false);
    assert.equal(JSON.parse(empty.structuredContent.contents[0].text).version, 1);
  } finally {
    await client.close();
    await editor.stop();
    rmSync(stateDir, { recursive: true, force: true });
  }
});
