#pragma once

#include "McpServersToolBase.h"

namespace mcpconfig {

// The five JSON-configured AI tools. Each honours the "--path" override:
// it replaces every computed path and makes the tool count as installed.
class JsonToolBase : public McpServersToolBase {
public:
    using McpServersToolBase::McpServersToolBase;
    JsonParseOptions parseOptions() const override { return {false, false}; }
};

class ClaudeDesktop : public JsonToolBase {
public:
    using JsonToolBase::JsonToolBase;
    std::string id() const override;
    std::string displayName() const override;
    std::string website() const override;
    bool requiresRestartAfterConfig() const override { return true; }
    bool isInstalled() const override;
    std::string configPath() const override;
    std::vector<std::string> configPaths() const override;
};

class VSCode : public JsonToolBase {
public:
    using JsonToolBase::JsonToolBase;
    std::string id() const override;
    std::string displayName() const override;
    std::string website() const override;
    bool requiresRestartAfterConfig() const override { return false; }
    bool isInstalled() const override;
    std::string configPath() const override;
};

class Cursor : public JsonToolBase {
public:
    using JsonToolBase::JsonToolBase;
    std::string id() const override;
    std::string displayName() const override;
    std::string website() const override;
    bool requiresRestartAfterConfig() const override { return true; }
    bool isInstalled() const override;
    std::string configPath() const override;
};

class GeminiCLI : public JsonToolBase {
public:
    using JsonToolBase::JsonToolBase;
    std::string id() const override;
    std::string displayName() const override;
    std::string website() const override;
    bool requiresRestartAfterConfig() const override { return false; }
    bool isInstalled() const override;
    std::string configPath() const override;
};

class ClaudeCLI : public JsonToolBase {
public:
    using JsonToolBase::JsonToolBase;
    std::string id() const override;
    std::string displayName() const override;
    std::string website() const override;
    bool requiresRestartAfterConfig() const override { return false; }
    bool isInstalled() const override;
    std::string configPath() const override;
};

// The value of `variable` when set, else ~/<homeSubdir> when the home folder
// is known, else "".
std::string userDir(const char* variable, const char* homeSubdir);

} // namespace mcpconfig
