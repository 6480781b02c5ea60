/*
 * Keeps one process-wide hook that decides whether a given file step should fail, and asks it on
 * demand.
 */
#include "mcp_config/FileFaults.h"

namespace mcpconfig {
namespace {

std::function<bool(FileStep)>& hook()
{
    static std::function<bool(FileStep)> faults;
    return faults;
}

} // namespace

void setFileFaults(std::function<bool(FileStep)> faults) { hook() = std::move(faults); }

bool fileFaultAt(FileStep step) { return hook() && hook()(step); }

} // namespace mcpconfig
