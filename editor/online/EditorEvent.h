#pragma once

#include <map>
#include <string>

// One usage record handed to the telemetry; name is the event's kind.
struct EditorEvent
{
    std::string name;
    std::map<std::string, std::string> values;
};
