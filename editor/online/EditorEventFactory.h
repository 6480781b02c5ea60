#pragma once

#include "online/EditorEvent.h"
#include "online/NameMergeStats.h"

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
    // "merge_names": result -1 no names offered, -2 nothing differs, else
    // the merge dialog's result. "port_name_edit": the port names dialog's
    // result. Scenarios are the editor actions' merge and edit scenarios.
    static EditorEvent makeMergePortNames(int scenario, const name_merge_stats_t& preset,
                                          const name_merge_stats_t& defaults, int result);
    static EditorEvent makePortNameEdit(int scenario, int result, const name_merge_stats_t& stats);
};
