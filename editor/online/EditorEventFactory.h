#pragma once

#include "online/EditorEvent.h"

#include <cstdint>
#include <map>
#include <string>

// Builds the editor's usage records. Tool states: UTF-8 tool id to state.
class EditorEventFactory
{
public:
    using ToolStates = std::map<std::string, std::string>;

    static EditorEvent makeLaunch(const std::string& platform, const std::string& version,
                                  bool telemetryEnabled, bool automaticUpdateCheck);
    static EditorEvent makeExit(const ToolStates& states, int rejected);
    static EditorEvent makeOnInitialized(const ToolStates& states, int rejected,
                                         bool aiToolsEnabled);
    static EditorEvent makeAiConfigClosed(const ToolStates& states, int rejected,
                                          bool aiToolsEnabled);
    static EditorEvent makeAiConfigActionTriggered(const std::string& action,
                                                   const std::string* target);
    static EditorEvent makeTelemetrySetEnabled(bool enabled);
    static EditorEvent makeUpdateCheckSetEnabled(bool enabled);
    static EditorEvent makeLocalApiRequest(const std::string& method, const std::string& path,
                                           int status);
    static EditorEvent makeLocalApiRequestSummary(int64_t periodMs, int rows);
};
