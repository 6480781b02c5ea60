// The official MCP TypeScript SDK client through tolvane-mcp against the
// real editor window (offscreen, run by the editor host program): it
// subscribes to the current preset, patches it and is told of the change.
// Usage: node sdk_real_editor_test.mjs <tolvane-mcp> <editor host>
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { ResourceUpdatedNotificationSchema } from "@modelcontextprotocol/sdk/types.js";

import { startEditorProcess } from "./editor_process.mjs";

const program = process.argv[2];
const hostProgram = process.argv[3];
if (!program || !hostProgram) {
  console.error("usage: node sdk_real_editor_test.mjs <tolvane-mcp> <editor host>");
  process.exit(2);
}

const PRESET = {
  $schema: "https://www.zubrik.com/schemas/tolvane-preset-v1.schema.json",
  description: "Fixture",
  rows: [
    {
      rowType: "pipeline",
      pipes: [{ type: "Input", parameters: { source: "USB A" } }, { type: "Transpose" }, { type: "Output" }],
    },
  ],
  version: 1,
};

function startHost(stateDir) {
  const presetPath = join(stateDir, "fixture.json");
  writeFileSync(presetPath, JSON.stringify(PRESET));
  return startEditorProcess(hostProgram, [presetPath], {
    TOLVANE_MCP_STATE_DIR: stateDir,
    QT_QPA_PLATFORM: "offscreen",
  });
}

test("SDK client patches the real editor's preset and is told of the change", async () => {
  const stateDir = mkdtempSync(join(tmpdir(), "tolvane-mcp-real-"));
  const editor = await startHost(stateDir);
  const transport = new StdioClientTransport({
    command: program,
    args: [],
    env: { ...process.env, TOLVANE_MCP_STATE_DIR: stateDir },
    stderr: "pipe",
  });
  const client = new Client({ name: "tolvane-sdk-real-editor", version: "1.0.0" }, { capabilities: {} });
  await client.connect(transport);
  try {
    const current = JSON.parse(
      (await client.readResource({ uri: "tolvane-mcp://current-preset" })).contents[0].text,
    );
    assert.equal(current.ok, true);
    assert.equal(current.preset.description, "Fixture");
    assert.equal(String(current.revision), await editor.ask("revision"));

    const updated = new Promise((resolve) =>
      client.setNotificationHandler(ResourceUpdatedNotificationSchema, (n) => {
        if (n.params.uri === "tolvane-mcp://current-preset") resolve(n.params.uri);
      }),
    );
    await client.subscribeResource({ uri: "tolvane-mcp://current-preset" });
    const patch = await client.callTool({
      name: "tolvane_preset_patch",
      arguments: {
        expectedRevision: current.revision,
        patch: [{ op: "replace", path: "/description", value: "By the SDK" }],
      },
    });
    assert.equal(patch.isError, false, JSON.stringify(patch.structuredContent));
    assert.equal(patch.structuredContent.wouldChange, true);
    assert.equal(patch.structuredContent.revision, current.revision + 1);
    assert.equal(patch.structuredContent.documentSnapshot.description, "By the SDK");
    assert.equal(await updated, "tolvane-mcp://current-preset");
    assert.equal(await editor.ask("description"), "By the SDK");

    const stale = await client.callTool({
      name: "tolvane_preset_patch",
      arguments: { expectedRevision: current.revision, patch: [] },
    });
    assert.equal(stale.isError, true);
    assert.equal(stale.structuredContent.error, "Revision mismatch.");
    await client.unsubscribeResource({ uri: "tolvane-mcp://current-preset" });
  } finally {
    await client.close();
    await editor.stop();
    rmSync(stateDir, { recursive: true, force: true });
  }
});
