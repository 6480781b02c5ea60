// tolvane-dorezo: the MCP server of the remote assistant service on
// standard input and output. Standard output carries JSON-RPC lines only.
#include "assistant_proxy/oracle/oracle_program.h"

#include "account/Config.h"

int main(int argc, char** argv)
{
    return tvoracle::runProgram(argc, argv, [] { return tvaccount::Config::current(); });
}
