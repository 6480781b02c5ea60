// The baseline for the tools/list round trip: a stdio server made with the
// official MCP TypeScript SDK that answers tools/list with the same catalogue.
// Usage: node sdk_reference_server.mjs <sdk package folder> <tools/list result JSON file>
import { readFileSync } from 'node:fs';
import { pathToFileURL } from 'node:url';

const [sdk, resultFile] = process.argv.slice(2);
const load = (file) => import(pathToFileURL(`${sdk}/dist/esm/${file}`).href);
const { Server } = await load('server/index.js');
const { StdioServerTransport } = await load('server/stdio.js');
const { ListToolsRequestSchema } = await load('types.js');

const result = JSON.parse(readFileSync(resultFile, 'utf8'));
const server = new Server({ name: 'reference', version: '1.0.0' }, { capabilities: { tools: {} } });
server.setRequestHandler(ListToolsRequestSchema, async () => result);
await server.connect(new StdioServerTransport());
