// Plays tolvane-mcp-config's "manual" command; TV_FAKE_MCP_CONFIG_MODE picks
// the behaviour.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

int main(int argc, char** argv)
{
    if (argc != 2 || std::strcmp(argv[1], "manual") != 0) {
        std::fprintf(stderr, "unexpected arguments\n");
        return 9;
    }
    // Unset means "ok", but a variable set to an empty string matches no mode and ends with status
    // 4.
    const char* env = std::getenv("TV_FAKE_MCP_CONFIG_MODE");
    const std::string mode = env ? env : "ok";
    if (mode == "ok") {
        std::printf("{\"tolvane_mcp\":[\"/opt/t/tolvane-mcp\"],"
                    "\"tolvane_dorezo_mcp\":[\"/opt/t/tolvane-dorezo\",\"--x\"],"
                    "\"tolvane_dorezo_passthrough_environment\":[\"HOME\"],"
                    "\"help\":\"Add both servers.\"}\n");
        return 0;
    }
    if (mode == "stderr") {
        std::fprintf(stderr, "  cannot read the tools\n");
        return 1;
    }
    if (mode == "stdout") {
        std::printf("\n  only stdout text  \n");
        return 2;
    }
    if (mode == "nul") {
        // fwrite with an explicit count is needed because fprintf would stop at the zero byte: 6
        // for "before", 1 for the zero and 5 for "after" make 12.
        std::fwrite("before\0after", 1, 12, stderr);
        return 1;
    }
    if (mode == "silent")
        return 3;
    // abort ends the process by a signal, so the parent sees a crash instead of an exit status.
    if (mode == "crash")
        std::abort();
    if (mode == "array") {
        std::printf("[1,2]");
        return 0;
    }
    if (mode == "hang") {
        std::this_thread::sleep_for(std::chrono::seconds(30));
        return 0;
    }
    return 4;
}
