// tv_preset_schema_gen <rules.json> <schema.json> <schema.cpp>
// Lays the parameter-rule table out as the preset document's JSON Schema
// (draft 2020-12 keywords within what a draft-7 validator reads: local
// "#/$defs" references only, nothing beside "$ref", pairs as uniform
// arrays) and writes it compact with sorted keys, as a file and as the C++
// array the editor compiles in.
#include "mcp_shared/tolvane_preset_schema_id.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

using nlohmann::json;

namespace {

// Being noreturn, it may stand at the end of a function that has to return a value, as in
// constraint().
[[noreturn]] void fail(const std::string& message)
{
    std::cerr << "tv_preset_schema_gen: " << message << '\n';
    std::exit(1);
}

// Both bounds are included.
json integerRange(int low, int high)
{
    return {{"type", "integer"}, {"minimum", low}, {"maximum", high}};
}

// One constraint of the table's small language.
json constraint(const json& c)
{
    // A list means alternatives: each part is a constraint of its own, translated by recursion,
    // and one match is enough.
    if (c.is_array()) {
        json any = json::array();
        for (const json& part : c)
            any.push_back(constraint(part));
        return {{"anyOf", any}};
    }
    if (c.is_object()) {
        if (!c.contains("enum"))
            fail("a constraint object needs \"enum\": " + c.dump());
        return {{"enum", c["enum"]}};
    }
    if (!c.is_string())
        fail("unknown constraint: " + c.dump());
    // A text is split at white space into a kind and its arguments: "integer 0 127" becomes type
    // integer, minimum 0, maximum 127.
    std::istringstream words(c.get<std::string>());
    std::string kind;
    words >> kind;
    if (kind == "boolean" || kind == "string")
        return {{"type", kind}};
    // "token period" refers to "#/$defs/periodToken". The name has to match a definition made in
    // schema(), which has noteLengthToken and periodToken.
    if (kind == "token") {
        std::string list;
        words >> list;
        return {{"$ref", "#/$defs/" + list + "Token"}};
    }
    if (kind == "integer" || kind == "number") {
        // Bounds are read as doubles for both kinds. For integers they are cast back, so that the
        // schema says 0 and not 0.0.
        double low = 0, high = 0;
        if (!(words >> low))
            fail("a bound is missing: " + c.dump());
        json out = {{"type", kind}};
        if (kind == "integer")
            out["minimum"] = static_cast<long long>(low);
        else
            out["minimum"] = low;
        // The upper bound may be left out: "number 0" yields a minimum only.
        if (words >> high) {
            if (kind == "integer")
                out["maximum"] = static_cast<long long>(high);
            else
                out["maximum"] = high;
        }
        return out;
    }
    // "ranges 0 127 4" allows an array of up to 4 entries, each either one integer from 0 to 127
    // or an array of exactly two such integers.
    if (kind == "ranges") {
        int low = 0, high = 0, most = 0;
        if (!(words >> low >> high >> most))
            fail("ranges need low, high and a count: " + c.dump());
        const json item = integerRange(low, high);
        const json pair = {{"type", "array"}, {"minItems", 2}, {"maxItems", 2}, {"items", item}};
        return {{"type", "array"}, {"maxItems", most}, {"items", {{"anyOf", {item, pair}}}}};
    }
    fail("unknown constraint: " + c.dump());
}

// {"if": {key: [values]}}: every named key present with one of its values.
json condition(const json& when)
{
    json properties = json::object();
    json required = json::array();
    for (const auto& [key, values] : when.items()) {
        properties[key] = {{"enum", values}};
        // Needed because "properties" is satisfied by an absent key. Without "required" the
        // condition would also hold for parameters that lack the key.
        required.push_back(key);
    }
    return {{"properties", properties}, {"required", required}};
}

// Translates the "then" or "else" part of a rule. Ordinary keys get a tighter constraint, while
// "$forbid" lists keys that must be absent. An empty spec gives an empty schema, which accepts
// everything.
json narrowing(const json& spec)
{
    json out = json::object();
    json properties = json::object();
    json forbidden = json::array();
    for (const auto& [key, c] : spec.items()) {
        if (key == "$forbid") {
            // Each key gets its own "not". A single one around both a and b would only forbid
            // having the two together and let either through alone.
            for (const json& k : c)
                forbidden.push_back({{"not", {{"required", {k}}}}});
        } else {
            properties[key] = constraint(c);
        }
    }
    if (!properties.empty())
        out["properties"] = properties;
    if (!forbidden.empty())
        out["allOf"] = forbidden;
    return out;
}

// Describes one set of parameters a type may have. Keys named in "secondSetOnly" are left out
// unless second is set, and as unlisted keys are refused, they are then invalid in that set. The
// result is wrapped in "properties" so that it can stand as an alternative within a pipe.
json parameterSet(const json& type, bool second)
{
    json properties = json::object();
    const json secondOnly = type.value("secondSetOnly", json::array());
    for (const auto& [key, c] : type["keys"].items()) {
        const bool onlySecond =
            std::find(secondOnly.begin(), secondOnly.end(), key) != secondOnly.end();
        if (!onlySecond || second)
            properties[key] = constraint(c);
    }
    json parameters = {
        {"type", "object"}, {"additionalProperties", false}, {"properties", properties}};
    // All rules go into one "allOf", so each applies independently and several can narrow the same
    // parameters.
    json rules = json::array();
    for (const json& rule : type.value("rules", json::array())) {
        json r = {{"if", condition(rule.at("if"))}};
        if (rule.contains("then"))
            r["then"] = narrowing(rule["then"]);
        if (rule.contains("else"))
            r["else"] = narrowing(rule["else"]);
        rules.push_back(r);
    }
    if (!rules.empty())
        parameters["allOf"] = rules;
    return {{"properties", {{"parameters", parameters}}}};
}

// Builds the full schema for a pipe of one type: the members common to all types, plus an "anyOf"
// over its parameter sets.
json pipeBranch(const json& type)
{
    const std::string name = type.at("name");
    // "additionalProperties" sees only the names listed beside it, so each permitted member has to
    // appear here. That is why "parameters" is listed as a bare object although its contents are
    // described in the sets.
    json properties = {
        {"type", {{"const", name}}},
        {"address",
         {{"type", "array"},
          {"minItems", 1},
          {"items",
           {{"type", "array"},
            {"minItems", 2},
            {"maxItems", 2},
            {"items", integerRange(0, 65535)}}}}},
        {"broken", {{"type", "boolean"}}},
        {"mappings", {{"type", "array"}, {"items", {{"$ref", "#/$defs/mapping"}}}}},
        {"parameters", {{"type", "object"}}},
    };
    // Only these three types accept a product; for the others the member is unlisted and therefore
    // refused.
    if (name == "CC" || name == "CC RPN" || name == "CC NRPN") {
        const json text = {{"type", "string"}, {"minLength", 1}};
        properties["product"] = {{"type", "object"},
                                 {"additionalProperties", false},
                                 {"required", {"manufacturer", "name"}},
                                 {"properties", {{"manufacturer", text}, {"name", text}}}};
    }
    json sets = json::array();
    // One set unless the table says otherwise. With 2, the first is built without the second-only
    // keys and the second with them.
    const int count = type.value("sets", 1);
    for (int set = 0; set < count; ++set)
        sets.push_back(parameterSet(type, set == 1));
    return {{"additionalProperties", false},
            {"required", {"type"}},
            {"properties", properties},
            {"anyOf", sets}};
}

// The rules of the type a pipe names, reached by halving the list of names
// with if/then/else: a validator tests about log2(38) conditions per pipe
// instead of one per type.
json dispatch(const json& names, const json& rules, std::size_t from, std::size_t to)
{
    // The last name left is taken without a test of its own. The "const" on the type in its branch
    // still rejects a pipe that got here under another name.
    if (to - from == 1)
        return rules[from];
    // Splits into [from, middle) and [middle, to): five names give indices 0 to 1 and 2 to 4. The
    // range must not be empty.
    const std::size_t middle = from + (to - from) / 2;
    json half = json::array();
    for (std::size_t i = from; i < middle; ++i)
        half.push_back(names[i]);
    // "required" keeps a pipe without a type from satisfying the condition by absence.
    return {{"if", {{"properties", {{"type", {{"enum", half}}}}}, {"required", {"type"}}}},
            {"then", dispatch(names, rules, from, middle)},
            {"else", dispatch(names, rules, middle, to)}};
}

// Assembles the whole document. Names and branches are filled in step, since dispatch() takes the
// branch at the same index as the name.
json schema(const json& table)
{
    json names = json::array();
    json branches = json::array();
    for (const json& type : table.at("types")) {
        names.push_back(type.at("name"));
        branches.push_back(pipeBranch(type));
    }
    // dispatch() would halve an empty range without end, so an empty table stops here.
    if (names.empty())
        fail("the rule table names no type");
    const json row = integerRange(0, 65535);
    json defs = {
        {"noteLengthToken", {{"enum", table.at("tokens").at("noteLength")}}},
        {"periodToken", {{"enum", table.at("tokens").at("period")}}},
        {"mapping",
         {{"type", "object"},
          {"additionalProperties", false},
          {"properties",
           {{"slot", integerRange(0, 127)},
            {"mappingId", integerRange(1, 65535)},
            {"channel", integerRange(1, 16)},
            {"range",
             {{"type", "array"},
              {"minItems", 2},
              {"maxItems", 2},
              {"items", integerRange(0, 127)}}},
            {"parameter", {{"type", "string"}}},
            {"port", {{"type", "string"}}},
            {"mode", {{"type", "string"}}},
            {"source", {{"type", "string"}}},
            {"skipPipelineProcessing", {{"type", "boolean"}}}}}}},
        {"pipe",
         {{"type", "object"},
          {"required", {"type"}},
          {"properties", {{"type", {{"enum", names}}}}},
          {"allOf", json::array({dispatch(names, branches, 0, names.size())})}}},
        {"pipelineRow",
         {{"type", "object"},
          {"additionalProperties", false},
          {"required", {"rowType", "pipes"}},
          {"properties",
           {{"rowType", {{"const", "pipeline"}}},
            {"pipes", {{"type", "array"}, {"minItems", 1}, {"items", {{"$ref", "#/$defs/pipe"}}}}},
            {"row", row},
            {"columnCount", row}}}}},
        {"commentRow",
         {{"type", "object"},
          {"additionalProperties", false},
          {"required", {"rowType", "comment"}},
          {"properties",
           {{"rowType", {{"const", "comment"}}},
            {"comment", {{"type", "string"}, {"minLength", 1}}},
            {"row", row}}}}},
    };
    // Any keys are allowed as long as their values are strings; used for both inputs and outputs.
    const json strings = {{"type", "object"}, {"additionalProperties", {{"type", "string"}}}};
    // The two row kinds under "oneOf" demand different "rowType" constants, so a row can never
    // match both.
    return {
        {"$schema", "https://json-schema.org/draft/2020-12/schema"},
        {"$id", TOLVANE_PRESET_SCHEMA_ID},
        {"title", "Tolvane Preset"},
        {"$comment",
         "Structural and static precheck only. Complete validation requires Tolvane Editor or tv-sim "
         "--validate-only."},
        {"x-tolvane-requires-semantic-validation", true},
        {"type", "object"},
        {"additionalProperties", false},
        {"required", {"version", "rows"}},
        {"properties",
         {{"$schema", {{"const", TOLVANE_PRESET_SCHEMA_ID}}},
          {"description", {{"type", "string"}}},
          {"name", {{"type", "string"}}},
          {"portNames",
           {{"type", "object"},
            {"additionalProperties", false},
            {"properties", {{"inputs", strings}, {"outputs", strings}}}}},
          {"rows",
           {{"type", "array"},
            {"items",
             {{"oneOf", {{{"$ref", "#/$defs/pipelineRow"}}, {{"$ref", "#/$defs/commentRow"}}}}}}}},
          {"usbFilters", {{"type", "array"}}},
          {"version", {{"const", 1}}}}},
        {"$defs", defs},
    };
}

} // namespace

// Reads the table, builds the schema once and writes the same text to both outputs, so the file
// and the compiled array hold the same bytes.
int main(int argc, char** argv)
{
    if (argc != 4)
        fail("usage: tv_preset_schema_gen <rules.json> <schema.json> <schema.cpp>");
    std::ifstream in(argv[1]);
    if (!in)
        fail(std::string("cannot read ") + argv[1]);
    json table;
    try {
        table = json::parse(in);
    } catch (const std::exception& e) {
        fail(std::string("the rule table does not parse: ") + e.what());
    }
    const std::string text = schema(table).dump();

    std::ofstream(argv[2], std::ios::binary) << text;
    std::ofstream cpp(argv[3], std::ios::binary);
    // The "extern" in the generated definitions is required: a const at namespace scope otherwise
    // has internal linkage in C++ and other sources could not link to it.
    cpp << "// Generated by tv_preset_schema_gen from resources/schemas/preset-parameter-rules.json.\n"
        << "#include \"document/json/EmbeddedPresetSchema.h\"\n\n"
        << "namespace tolvane_editor_schema {\n"
        << "extern const char TOLVANE_EDITOR_PRESET_SCHEMA_JSON[] = {";
    // Writing numbers avoids any escaping and the length limits compilers set on string literals.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i % 16 == 0)
            cpp << "\n    ";
        char byte[8];
        // Bytes above 127 come out negative, for example 0xC3 as -61. Where char is signed, 195
        // would be a narrowing error in the braces. The longest text, "-128,", needs 6 bytes with
        // its terminator and fits into 8.
        std::snprintf(byte, sizeof byte, "%d,",
                      static_cast<int>(static_cast<signed char>(text[i])));
        cpp << byte;
    }
    // The closing 0 lets the array be read as a C string. The length is that of the text and does
    // not count it.
    cpp << "\n    0};\n"
        << "extern const std::size_t TOLVANE_EDITOR_PRESET_SCHEMA_JSON_LEN = " << text.size()
        << ";\n"
        << "} // namespace tolvane_editor_schema\n";
    return cpp ? 0 : 1;
}
