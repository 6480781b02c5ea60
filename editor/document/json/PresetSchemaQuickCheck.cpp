/*
 * Compiles a JSON Schema into a flat list of nodes that refer to each other by index, then tests
 * Qt JSON values against it with a verdict of valid, invalid or undecided. compile() has to
 * succeed first; when it fails the list is empty and check() answers undecided. A check starts at
 * node 0, the root, and passes() recurses through the subschemas, handing object members to
 * passesObject(). One context travels through the whole recursion, and once it is marked undecided
 * the remaining results lose their meaning. Checking never changes the nodes, so one compiled
 * schema serves many checks.
 */
#include "document/json/PresetSchemaQuickCheck.h"
#include "document/json/PresetJsonText.h"

#include <nlohmann/json.hpp>

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace {

enum TypeBit : unsigned {
    NULL_TYPE = 1,
    BOOLEAN = 2,
    OBJECT = 4,
    ARRAY = 8,
    STRING = 16,
    INTEGER = 32,
    NUMBER = 64,
};

// An unknown name throws, which compile() turns into a refusal of the whole schema.
unsigned typeBit(const std::string& name)
{
    static const std::pair<const char*, unsigned> NAMES[] = {
        {"null", NULL_TYPE}, {"boolean", BOOLEAN}, {"object", OBJECT}, {"array", ARRAY},
        {"string", STRING},  {"integer", INTEGER}, {"number", NUMBER}};
    for (const auto& [text, bit] : NAMES)
        if (name == text)
            return bit;
    throw std::runtime_error("type " + name);
}

// A whole number of any size, as the full check's adapter reads one.
bool isInteger(const QJsonValue& value) { return isWholeJsonNumber(value); }

// Whether the text converts to UTF-8 one to one: no unpaired surrogate.
bool convertsExactly(const QString& text)
{
    const int size = text.size();
    const QChar* data = text.constData();
    for (int i = 0; i < size; ++i) {
        const ushort u = data[i].unicode();
        if (u < 0xD800 || u > 0xDFFF)
            continue;
        // Fails on a low surrogate that comes first, a high one at the end of the text, or a high
        // one without a low one behind it.
        if (u >= 0xDC00 || i + 1 == size || data[i + 1].unicode() < 0xDC00
            || data[i + 1].unicode() > 0xDFFF)
            return false;
        // Steps over the low half of a proper pair. For D83D DE00 the loop would otherwise meet
        // DE00 alone and reject a correct text.
        ++i;
    }
    return true;
}

// Throws if the value is not a string, so a malformed "required" entry makes compile() fail.
QString textOf(const nlohmann::json& value)
{
    return QString::fromStdString(value.get<std::string>());
}

} // namespace

// Created anew for each check(), so nothing from one run carries over into the next.
struct PresetSchemaQuickCheck::Context
{
    // Never reset within a run. Once it is set, a false from passes() only means stop and says
    // nothing about the value.
    bool undecided = false;
};

// Drops the nodes of an earlier schema first. The library's exceptions and those thrown here all
// derive from std::exception, so each of them ends as false with an empty list, never as a
// half-built checker.
bool PresetSchemaQuickCheck::compile(const nlohmann::json& schema)
{
    m_nodes.clear();
    try {
        std::vector<std::pair<std::string, int>> references;
        // The first node made belongs to the whole schema and gets index 0, which is where check()
        // begins.
        compileNode(schema, schema, references);
        return true;
    } catch (const std::exception&) {
        m_nodes.clear();
        return false;
    }
}

// Adds the node for one schema and returns its index. Links are indices and not pointers because
// m_nodes grows, and may move, while children are being compiled.
int PresetSchemaQuickCheck::compileNode(const nlohmann::json& json, const nlohmann::json& root,
                                        std::vector<std::pair<std::string, int>>& references)
{
    if (!json.is_object())
        throw std::runtime_error("a schema that is no object");
    // Returns from within this branch, so keywords standing beside "$ref" are not read.
    if (json.contains("$ref")) {
        const std::string target = json.at("$ref").get<std::string>();
        // A target is compiled once. It is also found here while its own body is still being
        // compiled, which is what lets a schema that refers to itself come to an end.
        for (const auto& [name, index] : references)
            if (name == target)
                return index;
        // Only references into the same document are accepted.
        if (target.rfind("#/", 0) != 0)
            throw std::runtime_error("reference " + target);
        // Dropping the "#" leaves a JSON pointer: "#/$defs/pipe" becomes "/$defs/pipe".
        const nlohmann::json::json_pointer pointer(target.substr(1));
        const int index = int(m_nodes.size());
        m_nodes.emplace_back();
        // Must be recorded before the body is compiled; otherwise a recursive reference would
        // compile the same body again without end.
        references.emplace_back(target, index);
        const int body = compileNode(root.at(pointer), root, references);
        // Users of the reference hold the reserved index, so the finished body is copied there.
        // The copy shares its child indices with the original.
        m_nodes[size_t(index)] = m_nodes[size_t(body)];
        return index;
    }
    // The slot is reserved before any child is compiled, but the node is filled in a local
    // variable: a reference into m_nodes could dangle after a recursive call has added to the
    // list.
    const int index = int(m_nodes.size());
    m_nodes.emplace_back();
    Node node;
    const auto sub = [&](const nlohmann::json& value) {
        return compileNode(value, root, references);
    };
    const auto subs = [&](const nlohmann::json& list) {
        if (!list.is_array())
            throw std::runtime_error("a list of schemas that is no list");
        std::vector<int> out;
        for (const nlohmann::json& item : list)
            out.push_back(sub(item));
        return out;
    };
    // Sorts listed values by kind: [null, "b", "a", 1] sets allowsNull and gives strings a, b and
    // numbers 1. The strings must end up sorted because passes() searches them by halving.
    const auto valueSet = [](const nlohmann::json& values) {
        ValueSet set;
        for (const nlohmann::json& value : values) {
            if (value.is_null())
                set.allowsNull = true;
            else if (value.is_boolean())
                (value.get<bool>() ? set.allowsTrue : set.allowsFalse) = true;
            else if (value.is_number())
                set.numbers.push_back(value.get<double>());
            else if (value.is_string())
                set.strings.push_back(textOf(value));
            else
                throw std::runtime_error("a listed value that is no scalar");
        }
        std::sort(set.strings.begin(), set.strings.end());
        return set;
    };
    for (auto it = json.begin(); it != json.end(); ++it) {
        const std::string& key = it.key();
        const nlohmann::json& value = it.value();
        // These do not restrict a value. Definitions under "$defs" are compiled only when a
        // reference reaches them.
        if (key == "$schema" || key == "$id" || key == "title" || key == "$comment"
            || key == "$defs" || key.rfind("x-", 0) == 0) {
            continue;
        } else if (key == "type") {
            if (value.is_array())
                for (const nlohmann::json& name : value)
                    node.types |= typeBit(name.get<std::string>());
            else
                node.types |= typeBit(value.get<std::string>());
        } else if (key == "enum") {
            if (!value.is_array())
                throw std::runtime_error("enum");
            node.valueSets.push_back(valueSet(value));
        } else if (key == "const") {
            // Treated as an enum of one. Each set is kept apart since a value must be in all of
            // them, as when "enum" and "const" stand together.
            node.valueSets.push_back(valueSet(nlohmann::json::array({value})));
        } else if (key == "minimum") {
            node.hasMinimum = true;
            node.minimum = value.get<double>();
        } else if (key == "maximum") {
            node.hasMaximum = true;
            node.maximum = value.get<double>();
        } else if (key == "minLength") {
            node.minLength = value.get<int>();
        } else if (key == "minItems") {
            node.minItems = value.get<int>();
        } else if (key == "maxItems") {
            node.maxItems = value.get<int>();
        } else if (key == "items") {
            node.items = sub(value);
        } else if (key == "properties") {
            node.hasProperties = true;
            for (auto p = value.begin(); p != value.end(); ++p)
                node.properties.emplace_back(QString::fromStdString(p.key()), sub(p.value()));
            // The order must be QString's own, because passesObject() looks names up with that
            // comparison, and the JSON library orders its keys as byte strings.
            std::sort(node.properties.begin(), node.properties.end(),
                      [](const auto& a, const auto& b) { return a.first < b.first; });
        } else if (key == "additionalProperties") {
            // Set here too, so that passesObject() looks at unlisted keys even when the schema has
            // no "properties". A plain true adds no restriction.
            node.hasProperties = true;
            if (value.is_boolean())
                node.closed = !value.get<bool>();
            else
                node.additional = sub(value);
        } else if (key == "required") {
            for (const nlohmann::json& name : value)
                node.required.push_back(textOf(name));
        } else if (key == "allOf") {
            node.allOf = subs(value);
        } else if (key == "anyOf") {
            node.anyOf = subs(value);
        } else if (key == "oneOf") {
            node.oneOf = subs(value);
        } else if (key == "not") {
            node.notOf = sub(value);
        } else if (key == "if") {
            node.ifOf = sub(value);
        } else if (key == "then") {
            node.thenOf = sub(value);
        } else if (key == "else") {
            node.elseOf = sub(value);
        } else {
            // An unknown keyword is refused, not skipped, so that no value can pass over a rule
            // this checker does not understand.
            throw std::runtime_error("keyword " + key);
        }
    }
    m_nodes[size_t(index)] = std::move(node);
    return index;
}

// The undecided flag is looked at before the result, since a run that was broken off also returns
// false.
QuickSchemaVerdict PresetSchemaQuickCheck::check(const QJsonValue& value) const
{
    if (m_nodes.empty())
        return QuickSchemaVerdict::Undecided;
    Context context;
    const bool pass = passes(0, value, context);
    if (context.undecided)
        return QuickSchemaVerdict::Undecided;
    return pass ? QuickSchemaVerdict::Valid : QuickSchemaVerdict::Invalid;
}

// Tests one value against one node. As in JSON Schema, a keyword for one type does not touch
// values of another: a minimum says nothing about a string. False can mean a failed rule or an
// undecided run.
bool PresetSchemaQuickCheck::passes(int index, const QJsonValue& value, Context& context) const
{
    if (context.undecided)
        return false;
    const Node& node = m_nodes[size_t(index)];
    const QJsonValue::Type type = value.type();
    if (node.types) {
        // An undefined value keeps 0 bits and so fails any "type" rule.
        unsigned bits = 0;
        switch (type) {
        case QJsonValue::Null: bits = NULL_TYPE; break;
        case QJsonValue::Bool: bits = BOOLEAN; break;
        case QJsonValue::Double: bits = NUMBER | (isInteger(value) ? INTEGER : 0u); break;
        case QJsonValue::String: bits = STRING; break;
        case QJsonValue::Array: bits = ARRAY; break;
        case QJsonValue::Object: bits = OBJECT; break;
        case QJsonValue::Undefined: break;
        }
        if (!(node.types & bits))
            return false;
    }
    if (type == QJsonValue::Double && (node.hasMinimum || node.hasMaximum)) {
        const double number = value.toDouble();
        if ((node.hasMinimum && number < node.minimum)
            || (node.hasMaximum && number > node.maximum))
            return false;
    }
    // A minLength of 0 or less cannot fail, so such strings are not even copied out.
    if (type == QJsonValue::String && (node.minLength > 0 || !node.valueSets.empty())) {
        const QString text = value.toString();
        for (const ValueSet& set : node.valueSets) {
            if (std::binary_search(set.strings.begin(), set.strings.end(), text))
                continue;
            // A text that is not one of the names may still convert to one.
            if (!convertsExactly(text))
                context.undecided = true;
            return false;
        }
        if (node.minLength > 0) {
            // Characters as counted on the UTF-8 text, which ends at a NUL.
            int characters = 0;
            // Counts characters, not UTF-16 units: D83D DE00 followed by "a" has size 3 but counts
            // as 2.
            for (int i = 0; i < text.size(); ++i) {
                const ushort u = text.at(i).unicode();
                // The costlier conversion test runs only when a surrogate turns up, so ordinary
                // text does not pay for it.
                if (u == 0 || (u >= 0xD800 && u <= 0xDFFF && !convertsExactly(text))) {
                    context.undecided = true;
                    return false;
                }
                if (u >= 0xD800 && u <= 0xDBFF)
                    ++i;
                ++characters;
            }
            if (characters < node.minLength)
                return false;
        }
    } else {
        for (const ValueSet& set : node.valueSets) {
            bool listed = false;
            switch (type) {
            case QJsonValue::Null: listed = set.allowsNull; break;
            case QJsonValue::Bool:
                listed = value.toBool() ? set.allowsTrue : set.allowsFalse;
                break;
            case QJsonValue::Double:
                listed = std::find(set.numbers.begin(), set.numbers.end(), value.toDouble())
                         != set.numbers.end();
                break;
            // Arrays and objects are never listed, because compile() refuses enum values that are
            // not scalars.
            default: break;
            }
            if (!listed)
                return false;
        }
    }
    // -1 stands for an absent keyword, so a limit of 0 is still a real limit.
    if (type == QJsonValue::Array
        && (node.minItems >= 0 || node.maxItems >= 0 || node.items >= 0)) {
        const QJsonArray array = value.toArray();
        const int size = array.size();
        if ((node.minItems >= 0 && size < node.minItems)
            || (node.maxItems >= 0 && size > node.maxItems))
            return false;
        if (node.items >= 0)
            for (const QJsonValue item : array)
                if (!passes(node.items, item, context))
                    return false;
    }
    if (type == QJsonValue::Object && (node.hasProperties || !node.required.empty())
        && !passesObject(node, value, context))
        return false;
    for (const int sub : node.allOf)
        if (!passes(sub, value, context))
            return false;
    if (!node.anyOf.empty()) {
        bool any = false;
        for (const int sub : node.anyOf) {
            if (passes(sub, value, context)) {
                any = true;
                break;
            }
        }
        if (!any)
            return false;
    }
    if (!node.oneOf.empty()) {
        int count = 0;
        // Stops at the second match, since no later branch can bring the count back to one.
        for (const int sub : node.oneOf)
            if (passes(sub, value, context) && ++count > 1)
                return false;
        if (count != 1)
            return false;
    }
    // An undecided inner check also reads as false and would look like a fulfilled "not". The test
    // of the flag at the end keeps that from counting as a pass.
    if (node.notOf >= 0 && passes(node.notOf, value, context))
        return false;
    if (node.ifOf >= 0) {
        // Without the matching "then" or "else" the branch is -1 and the condition has no effect.
        const int branch = passes(node.ifOf, value, context) ? node.thenOf : node.elseOf;
        if (branch >= 0 && !passes(branch, value, context))
            return false;
    }
    return !context.undecided;
}

// Goes from cheap to costly: required names, then listed members, then whatever keys are left
// over.
bool PresetSchemaQuickCheck::passesObject(const Node& node, const QJsonValue& value,
                                          Context& context) const
{
    const QJsonObject object = value.toObject();
    for (const QString& name : node.required)
        if (!object.contains(name))
            return false;
    if (!node.hasProperties)
        return true;
    // Counts the listed names that are present. If that equals the object's size there are no
    // unlisted keys, and the rest can be skipped: an object with two members, both listed, ends
    // here.
    int matched = 0;
    for (const auto& [name, sub] : node.properties) {
        const auto it = object.constFind(name);
        if (it == object.constEnd())
            continue;
        ++matched;
        if (!passes(sub, it.value(), context))
            return false;
    }
    if (matched == object.size())
        return true;
    if (node.closed) {
        // Unless an unlisted key could convert to a listed name.
        for (auto it = object.constBegin(); it != object.constEnd(); ++it)
            if (!convertsExactly(it.key()))
                context.undecided = true;
        return false;
    }
    if (node.additional < 0)
        return true;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        const QString key = it.key();
        // Finds the first listed name not less than the key. If it equals the key, the member was
        // already tested above.
        const auto at = std::lower_bound(
            node.properties.begin(), node.properties.end(), key,
            [](const std::pair<QString, int>& a, const QString& b) { return a.first < b; });
        if (at != node.properties.end() && at->first == key)
            continue;
        // Two keys may convert to one text: the full check decides.
        if (!convertsExactly(key)) {
            context.undecided = true;
            return false;
        }
        if (!passes(node.additional, it.value(), context))
            return false;
    }
    return true;
}
