/*
 * Builds named usage events whose values are all text: each maker sets the event name and its keys
 * and converts numbers and flags to strings. The makers that report tool states share withTools()
 * and add their own fields to its result. Those that report port names share addNameStats(), where
 * a key prefix tells one group of counters from another. The finished event is returned to the
 * caller; nothing is sent or stored here.
 */
#include "online/EditorEventFactory.h"

#include <utility>

namespace {

// The "tool." prefix keeps a tool's name from colliding with "rejected" or with keys that the
// callers add later.
EditorEvent withTools(const char* name, const EditorEventFactory::ToolStates& states, int rejected)
{
    EditorEvent event{name, {}};
    for (const auto& entry : states)
        event.values["tool." + entry.first] = entry.second;
    event.values["rejected"] = std::to_string(rejected);
    return event;
}

std::string flag(bool value) { return value ? "true" : "false"; }

// The nine counters under "<prefix>po" ... "<prefix>avg", sent as unsigned
// 32-bit values.
void addNameStats(EditorEvent& event, const char* prefix, const name_merge_stats_t& stats)
{
    // The prefix is joined directly to the short key: "p" gives "ppo" for the first counter and
    // "pavg" for the last.
    const std::pair<const char*, uint64_t> fields[] = {
        {"po", stats.ownPhysical}, {"pi", stats.incomingPhysical}, {"pc", stats.customPhysical},
        {"vo", stats.ownVirtual},  {"vi", stats.incomingVirtual},  {"vc", stats.customVirtual},
        {"min", stats.shortest},   {"max", stats.longest},         {"avg", stats.average}};
    // The cast keeps the low 32 bits, so 4294967301 would be sent as "5".
    for (const auto& field : fields)
        event.values[std::string(prefix) + field.first] =
            std::to_string(static_cast<uint32_t>(field.second));
}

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
    // Added after withTools(), beside the tool entries, so the flag is present even when no tool
    // state is given.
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
    // A null target leaves the key out, which keeps "no target" distinct from an empty one. The
    // text is copied, so the pointer is not needed after the call.
    if (target)
        event.values["target"] = *target;
    return event;
}

EditorEvent EditorEventFactory::makeTelemetrySetEnabled(bool enabled)
{
    // Shares its event name with makeUpdateCheckSetEnabled(); the "setting" value tells the two
    // apart.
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

// Carries just the period and the row count, without the method, path or status of single
// requests.
EditorEvent EditorEventFactory::makeLocalApiRequestSummary(int64_t periodMs, int rows)
{
    return {"local_api_summary",
            {{"period", std::to_string(periodMs)}, {"rows", std::to_string(rows)}}};
}

EditorEvent EditorEventFactory::makeMergePortNames(int scenario, const name_merge_stats_t& preset,
                                                   const name_merge_stats_t& defaults, int result)
{
    EditorEvent event{"merge_names",
                      {{"s", std::to_string(scenario)}, {"r", std::to_string(result)}}};
    // Both groups go into one map, so their prefixes must differ or the second would overwrite the
    // first. Together they add 18 counters to "s" and "r".
    addNameStats(event, "p", preset);
    addNameStats(event, "d", defaults);
    return event;
}

// Carries one group of counters under the prefixes that makeMergePortNames() uses: scenario 1
// sends "dpo" to "davg", any other scenario "ppo" to "pavg".
EditorEvent EditorEventFactory::makePortNameEdit(int scenario, int result,
                                                 const name_merge_stats_t& stats)
{
    EditorEvent event{"port_name_edit",
                      {{"s", std::to_string(scenario)}, {"r", std::to_string(result)}}};
    // Scenario 1 edits the hub's default names.
    addNameStats(event, scenario == 1 ? "d" : "p", stats);
    return event;
}
