// End to end: the official MCP TypeScript SDK client drives tolvane-mcp over
// stdio against the real editor window (offscreen) with a fake hub on its
// ports: list the hubs, connect with both prompts answered, patch the preset,
// watch a pipe's events and hear of the status and preset changes.
// Usage: node sdk_real_editor_hub_test.mjs <path of tolvane-mcp> <path of tolvane-hub-editor>
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as delay } from "node:timers/promises";

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { ElicitRequestSchema, ResourceUpdatedNotificationSchema } from "@modelcontextprotocol/sdk/types.js";

import { startEditorProcess } from "./editor_process.mjs";

const program = process.argv[2];
const hubEditorProgram = process.argv[3];
if (!program || !hubEditorProgram) {
  console.error("usage: node sdk_real_editor_hub_test.mjs <tolvane-mcp> <tolvane-hub-editor>");
  process.exit(2);
}

function startHubEditor(stateDir) {
  return startEditorProcess(
    hubEditorProgram,
    [],
    { TOLVANE_MCP_STATE_DIR: stateDir, QT_QPA_PLATFORM: "offscreen" },
    "ignore"
  );
}

test("SDK client connects the real editor to a hub and reads a probed pipe's events", async () => {
  const stateDir = mkdtempSync(join(tmpdir(), "tolvane-mcp-e2e-"));
  const editor = await startHubEditor(stateDir);
  const asked = [];
  const transport = new StdioClientTransport({
    command: program,
    args: [],
    env: { ...process.env, TOLVANE_MCP_STATE_DIR: stateDir },
    stderr: "pipe",
  });
  const client = new Client(
    { name: "tolvane-e2e-test", version: "1.0.0" },
    { capabilities: { elicitation: { form: {} } } },
  );
  client.setRequestHandler(ElicitRequestSchema, async (request) => {
    asked.push(request.params);
    const choices = request.params.requestedSchema.properties.selection.oneOf.map((c) => c.const);
    // The hub in the device prompt, Continue in the replace prompt.
    const selection = choices.includes("continue") ? "continue" : choices.find((c) => c.startsWith("serial:"));
    return { action: "accept", content: { selection } };
  });
  const updates = [];
  client.setNotificationHandler(ResourceUpdatedNotificationSchema, (n) => updates.push(n.params.uri));
  await client.connect(transport);
  try {
    const read = async (uri) => JSON.parse((await client.readResource({ uri })).contents[0].text);

    const devices = await read("tolvane-mcp://available-devices");
    assert.equal(devices.ok, true, JSON.stringify(devices));
    assert.equal(devices.deviceCount, 1);
    assert.equal(devices.devices[0].serial, "TV-0000001");
    assert.equal(devices.devices[0].mode, "firmware");
    assert.equal(devices.currentDevice, null);

    await client.subscribeResource({ uri: "tolvane-mcp://status" });
    const before = await read("tolvane-mcp://status");
    assert.equal(before.editor.connected, false, JSON.stringify(before));

    const connected = await client.callTool({ name: "tolvane_connect", arguments: {} });
    assert.equal(connected.isError, false, JSON.stringify(connected.structuredContent));
    assert.equal(connected.structuredContent.state, "applied", JSON.stringify(connected.structuredContent));
    assert.equal(asked.length, 2, JSON.stringify(asked));
    assert.ok(asked[0].requestedSchema.properties.selection.oneOf.some((c) => c.const === "serial:TV-0000001"));
    const revision = connected.structuredContent.revision;
    assert.equal(typeof revision, "number");

    // The status resource changed and the client heard of it.
    for (let i = 0; i < 100 && !updates.includes("tolvane-mcp://status"); ++i) await delay(50);
    assert.ok(updates.includes("tolvane-mcp://status"), JSON.stringify(updates));
    const after = await read("tolvane-mcp://status");
    assert.equal(after.editor.connected, true, JSON.stringify(after));

    // Patch the preset taken over from the hub: no prompt now that a hub is
    // connected, and the current preset's subscribers hear of the change.
    await client.subscribeResource({ uri: "tolvane-mcp://current-preset" });
    const patch = await client.callTool({
      name: "tolvane_preset_patch",
      arguments: {
        expectedRevision: revision,
        patch: [{ op: "replace", path: "/description", value: "Patched on the hub" }],
      },
    });
    assert.equal(patch.isError, false, JSON.stringify(patch.structuredContent));
    assert.equal(patch.structuredContent.revision, revision + 1);
    assert.equal(patch.structuredContent.documentSnapshot.description, "Patched on the hub");
    assert.equal(asked.length, 2, "no further prompt");
    for (let i = 0; i < 100 && !updates.includes("tolvane-mcp://current-preset"); ++i) await delay(50);
    assert.ok(updates.includes("tolvane-mcp://current-preset"), JSON.stringify(updates));
    const preset = await read("tolvane-mcp://current-preset");
    assert.equal(preset.preset.description, "Patched on the hub");
    const patched = await read("tolvane-mcp://status");
    assert.equal(patched.editor.connected, true, "the patch kept the hub");

    const set = await client.callTool({
      name: "tolvane_set_probe_slot",
      arguments: { slot: 1, expectedRevision: patch.structuredContent.revision, address: [[0, 0]] },
    });
    assert.equal(set.isError, false, JSON.stringify(set.structuredContent));
    assert.equal(set.structuredContent.slots[1].enabled, true);

    await editor.command("play 5");
    let groups = [];
    for (let i = 0; i < 100 && groups.length < 5; ++i) {
      const events = await client.callTool({ name: "tolvane_read_probe_events", arguments: { slot: 1 } });
      assert.equal(events.isError, false, JSON.stringify(events.structuredContent));
      groups = events.structuredContent.groups;
      if (groups.length < 5) await delay(50);
    }
    assert.ok(groups.length >= 5, `groups: ${groups.length}`);
    assert.equal(groups[0].source.type, "midi_event_processed");
    assert.equal(groups[0].source.midi.type, "note_on");
    assert.equal(groups[0].source.midi.note, 60);
  } finally {
    await client.close();
    await editor.stop();
    rmSync(stateDir, { recursive: true, force: true });
  }
});
