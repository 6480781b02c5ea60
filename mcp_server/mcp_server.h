#pragma once

// Serves MCP on the given input (JSON-RPC lines) until it ends, then shuts
// the session down in order. Answers go through writeMessage. Returns the
// exit status.
int runMcpServer(int inputFd);
