#pragma once
#include "sharing/loopcellar/Records.h"

#include <rapidjson/document.h>

#include <string>
#include <vector>

// The JSON readers of the service's documents. A reader never throws; it
// returns 0 or a negative result code and leaves its target as each
// function says.
namespace loopcellar {

using JsonValue = rapidjson::Value;

// On failure the record is reset to an empty one and RESULT_UNEXPECTED returned.
result_t parse(Taxonomy& target, const JsonValue& value);
result_t parse(Patch& target, const JsonValue& value);
// Writes the detail fields as it reads them; with patchSet the Patch part
// is taken as already filled and not read.
result_t parsePatchExtended(PatchExtended& target, const JsonValue& value, bool patchSet);
// The detail document of `listRecord`: the target is replaced only on success.
result_t processGetPatchResponse(PatchExtended& target, const char* body, std::size_t length,
                                 const Patch& listRecord);

// A page of taxonomy entries or patches appended to `list`. A bad element
// ends the reading; the entries before it stay.
result_t parseObjects(std::vector<Taxonomy>& list, const char* body, std::size_t length);
result_t parsePatches(std::vector<Patch>& list, const char* body, std::size_t length);

} // namespace loopcellar
