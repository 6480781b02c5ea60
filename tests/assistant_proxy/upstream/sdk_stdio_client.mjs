// The MCP TypeScript SDK's client over stdio: starts the command given on
// the command line, initializes, lists the tools and prints their names as
// one JSON array on standard output.
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const [command, ...args] = process.argv.slice(2);
const transport = new StdioClientTransport({ command, args, env: process.env, stderr: "inherit" });
const client = new Client({ name: "tolvane-sdk-test", version: "1.0.0" });
await client.connect(transport);
const { tools } = await client.listTools();
process.stdout.write(JSON.stringify(tools.map((tool) => tool.name)) + "\n");
await client.close();
