#pragma once
// A yes/no reading of the preset schema on the framework's JSON values,
// keeping no locations: the quick answer for a valid document. Its keywords
// are the ones the schema uses; it answers as the full check does, and
// leaves undecided what a text's conversion to UTF-8 could decide.

#include "document/json/EmbeddedPresetSchema.h"

#include <nlohmann/json_fwd.hpp>

#include <QJsonValue>
#include <QString>

#include <vector>

class PresetSchemaQuickCheck
{
public:
    // False, and no checker, for a schema with a form this one does not read.
    bool compile(const nlohmann::json& schema);
    QuickSchemaVerdict check(const QJsonValue& value) const;

private:
    // One constraint of "enum" or "const": the values it admits.
    struct ValueSet
    {
        std::vector<QString> strings; // sorted
        std::vector<double> numbers;
        bool allowsTrue = false;
        bool allowsFalse = false;
        bool allowsNull = false;
    };
    struct Node
    {
        unsigned types = 0; // a bit per type name; 0: any
        std::vector<ValueSet> valueSets;
        bool hasMinimum = false;
        bool hasMaximum = false;
        double minimum = 0;
        double maximum = 0;
        int minLength = -1;
        int minItems = -1;
        int maxItems = -1;
        int items = -1;
        bool hasProperties = false;
        std::vector<std::pair<QString, int>> properties; // sorted by name
        bool closed = false;                             // "additionalProperties": false
        int additional = -1;                             // an "additionalProperties" schema
        std::vector<QString> required;
        std::vector<int> allOf;
        std::vector<int> anyOf;
        std::vector<int> oneOf;
        int notOf = -1;
        int ifOf = -1;
        int thenOf = -1;
        int elseOf = -1;
    };
    struct Context;

    int compileNode(const nlohmann::json& node, const nlohmann::json& root,
                    std::vector<std::pair<std::string, int>>& references);
    bool passes(int node, const QJsonValue& value, Context& context) const;
    bool passesObject(const Node& node, const QJsonValue& value, Context& context) const;

    std::vector<Node> m_nodes;
};
