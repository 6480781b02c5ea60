// Drives tolvane-mcp over stdio with the official MCP TypeScript SDK client,
// the way AI assistant applications do.
// Usage: node sdk_client_test.mjs <path of tolvane-mcp>
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const program = process.argv[2];
if (!program) {
  console.error("usage: node sdk_client_test.mjs <tolvane-mcp>");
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

async function connect(stateDir) {
  const transport = new StdioClientTransport({
    command: program,
    args: [],
    env: { ...process.env, TOLVANE_MCP_STATE_DIR: stateDir },
    stderr: "pipe",
  });
  const client = new Client({ name: "tolvane-sdk-test", version: "1.0.0" }, { capabilities: {} });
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
