// A real MCP upstream for the proxy library: the SDK's Streamable HTTP
// server on 127.0.0.1 at a port the system picks. Prints the port on its
// first line. Stateless by default (no session id, one server per POST);
// with the argument "stateful" it keeps sessions as the SDK's own example
// does: "initialize" makes one, any other message without its
// Mcp-Session-Id is refused with 400.
import http from 'node:http';
import { randomUUID } from 'node:crypto';
import { McpServer } from '@modelcontextprotocol/sdk/server/mcp.js';
import { StreamableHTTPServerTransport } from '@modelcontextprotocol/sdk/server/streamableHttp.js';
import { isInitializeRequest } from '@modelcontextprotocol/sdk/types.js';
import { z } from 'zod';

const stateful = process.argv[2] === 'stateful';
const sessions = new Map();

function makeServer() {
  const server = new McpServer({ name: 'proxy-upstream', version: '1.0.0' });
  server.registerTool('echo', {
    description: 'Echoes its text.',
    inputSchema: { text: z.string() },
  }, async ({ text }) => ({ content: [{ type: 'text', text }] }));
  // Sends progress notifications on the request's stream before its result.
  server.registerTool('count', {
    description: 'Counts to n, reporting progress.',
    inputSchema: { n: z.number().int().min(1).max(10) },
  }, async ({ n }, extra) => {
    const token = extra._meta?.progressToken;
    for (let i = 1; i <= n; i++) {
      if (token !== undefined)
        await extra.sendNotification({ method: 'notifications/progress', params: { progressToken: token, progress: i, total: n } });
      await new Promise((resolve) => setTimeout(resolve, 10));
    }
    return { content: [{ type: 'text', text: `counted to ${n}` }] };
  });
  return server;
}

const httpServer = http.createServer(async (req, res) => {
  if (req.method !== 'POST' || req.url !== '/mcp') {
    res.writeHead(405).end();
    return;
  }
  let body = '';
  for await (const chunk of req) body += chunk;
  let parsed;
  try {
    parsed = JSON.parse(body);
  } catch {
    res.writeHead(400).end();
    return;
  }
  if (stateful) {
    await handleInSession(req, res, parsed);
    return;
  }
  const server = makeServer();
  const transport = new StreamableHTTPServerTransport({ sessionIdGenerator: undefined });
  res.on('close', () => {
    transport.close();
    server.close();
  });
  await server.connect(transport);
  await transport.handleRequest(req, res, parsed);
});

async function handleInSession(req, res, parsed) {
  const sessionId = req.headers['mcp-session-id'];
  let transport = sessionId ? sessions.get(sessionId) : undefined;
  if (!transport) {
    if (sessionId || !isInitializeRequest(parsed)) {
      res.writeHead(400, { 'Content-Type': 'application/json' }).end(JSON.stringify({
        jsonrpc: '2.0', error: { code: -32000, message: 'Bad Request: No valid session ID provided' }, id: null,
      }));
      return;
    }
    transport = new StreamableHTTPServerTransport({
      sessionIdGenerator: () => randomUUID(),
      onsessioninitialized: (id) => sessions.set(id, transport),
    });
    transport.onclose = () => {
      if (transport.sessionId)
        sessions.delete(transport.sessionId);
    };
    await makeServer().connect(transport);
  }
  await transport.handleRequest(req, res, parsed);
}

httpServer.listen(0, '127.0.0.1', () => {
  process.stdout.write(`${httpServer.address().port}\n`);
});
// The test closes standard input when it is done.
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
