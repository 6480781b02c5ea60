#include "online/EditorEventFactory.h"

namespace {

EditorEvent withTools(const char* name, const EditorEventFactory::ToolStates& states, int rejected)
{
    EditorEvent event{name, {}};
    for (const auto& entry : states)
        event.values["tool." + entry.first] = entry.second;
    event.values["rejected"] = std::to_string(rejected);
    return event;
}

std::string flag(bool value) { return value ? "true" : "false"; }

} // namespace

EditorEvent EditorEventFactory::makeLaunch(const std::string& platform, const std::string& version,
                                           bool telemetryEnabled, bool automaticUpdateCheck)
{
    return {"launch",
            {{"platform", platform},
             {"version", version},
             {"telemetry", flag(telemetryEnabled)},
             {"update_check", flag(automaticUpdateCheck)}}};
}

EditorEvent EditorEventFactory::makeExit(const ToolStates& states, int rejected)
{
    return withTools("exit", states, rejected);
}

EditorEvent EditorEventFactory::makeOnInitialized(const ToolStates& states, int rejected,
                                                  bool aiToolsEnabled)
{
    EditorEvent event = withTools("on_initialized", states, rejected);
    event.values["ai_tools"] = flag(aiToolsEnabled);
    return event;
}

EditorEvent EditorEventFactory::makeAiConfigClosed(const ToolStates& states, int rejected,
                                                   bool aiToolsEnabled)
{
    EditorEvent event = withTools("ac_closed", states, rejected);
    event.values["ai_tools"] = flag(aiToolsEnabled);
    return event;
}

EditorEvent EditorEventFactory::makeAiConfigActionTriggered(const std::string& action,
                                                            const std::string* target)
{
    EditorEvent event{"ac_action", {{"action", action}}};
    if (target)
        event.values["target"] = *target;
    return event;
}

EditorEvent EditorEventFactory::makeTelemetrySetEnabled(bool enabled)
{
    return {"setting_change", {{"setting", "telemetry"}, {"value", flag(enabled)}}};
}

EditorEvent EditorEventFactory::makeUpdateCheckSetEnabled(bool enabled)
{
    return {"setting_change", {{"setting", "update_check"}, {"value", flag(enabled)}}};
}

EditorEvent EditorEventFactory::makeLocalApiRequest(const std::string& method,
                                                    const std::string& path, int status)
{
    return {"local_api_request",
            {{"method", method}, {"path", path}, {"status", std::to_string(status)}}};
}

EditorEvent EditorEventFactory::makeLocalApiRequestSummary(int64_t periodMs, int rows)
{
    return {"local_api_summary",
            {{"period", std::to_string(periodMs)}, {"rows", std::to_string(rows)}}};
}
