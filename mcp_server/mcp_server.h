#pragma once

#include "mcp_server/json_rpc.h"

// Serves MCP on the given input (JSON-RPC lines) until it ends, then shuts
// the session down in order. Answers go through writeMessage; a line longer
// than maxLineBytes is answered as invalid JSON. Returns the exit status.
int runMcpServer(int inputFd, qsizetype maxLineBytes = LineReader::DEFAULT_MAX_LINE_BYTES);
