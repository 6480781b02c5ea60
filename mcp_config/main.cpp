/*
 * Passes the arguments and standard streams to runMcpConfig, whose result becomes the exit code.
 */
#include "mcp_config/Orchestrator.h"

#include <iostream>

int main(int argc, char** argv)
{
    return mcpconfig::runMcpConfig(argc, argv, std::cout, std::cerr);
}
