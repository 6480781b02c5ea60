/*
 * Checks a small expression language written in JSON: evaluate works out expressions, matches
 * tests conditions, resolve replaces wrapped expressions inside a document, and resolveParameters
 * turns parameter descriptions into their final form. The tables hold JSON text, which json
 * parses; results are mostly printed by dump and compared as text, while failures are compared by
 * exact message through errorOf. Names are answered by fixtureLookup until the resolveParameters
 * tests, which pass current values and named expressions instead. Several tests pin the nesting
 * limit of 64, which also ends reference loops.
 */
#include "pipes/tvmetadata.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace tvmetadata;

namespace {

// The text is wrapped in brackets so that a scalar such as 5 becomes the document [5], with an
// array at its root; element 0 is then the value. Bad text is reported by a nonfatal expectation,
// and the helper still returns, with an undefined value taken from the empty array.
QJsonValue json(const char* text)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray("[") + text + "]", &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
    return doc.array().at(0);
}

// The value is printed inside an array so that scalars can be printed too: 65 comes out as [65].
// QJsonObject keeps its keys sorted, so objects that differ just in key order print alike. An
// undefined value turns into null once it is put in the array.
std::string dump(const QJsonValue& value)
{
    return QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).toStdString();
}

// Values: "channel" 3, "nothing" null, "degreeCount" 7; named expressions
// "@expr/one" = 1 and "@expr/loop" refers to itself.
QJsonValue fixtureLookup(const QString& name)
{
    if (name == "channel")
        return 3;
    if (name == "nothing")
        return QJsonValue::Null;
    if (name == "degreeCount")
        return 7;
    if (name == "@expr/one")
        return 1;
    // A named expression is answered with its JSON, not with its result, so evaluating this one
    // meets the same reference again.
    if (name == "@expr/loop")
        return json(R"({"ref": "loop"})");
    // This loop needs two names: condLoop tests condLoopBool in its condition, and condLoopBool
    // compares condLoop with 1, which leads back to the start.
    if (name == "@expr/condLoop")
        return json(
            R"({"choose": {"when": {"expr": {"ref": "condLoopBool"}}, "then": 1, "else": 2}})");
    if (name == "@expr/condLoopBool")
        return json(R"({"equal": [{"ref": "condLoop"}, 1]})");
    // Undefined marks an unknown name. It must stay distinct from null, which "nothing" returns as
    // a real value.
    return QJsonValue(QJsonValue::Undefined);
}

// Catches std::runtime_error and its subclasses; an exception of another kind escapes and fails
// the test.
std::string errorOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    // This text matches none of the expected messages, so a call that wrongly succeeds shows up as
    // a plain mismatch.
    return "<no error>";
}

// Each pass makes the previous expression the left operand of a new add, so the starting 1 ends up
// below depth operations. The result is depth + 1: for depth 2, (1 + 1) + 1 is 3.
QJsonValue chainOfAdds(int depth)
{
    QJsonValue expr = 1;
    for (int i = 0; i < depth; ++i)
        expr = operation("add", QJsonArray{expr, 1});
    return expr;
}

// Lookups nested through their index, or through their values.
QJsonValue chainOfLookups(int depth, bool throughValues)
{
    // When nesting through the values, 7 is wrapped in one array per level, because each lookup at
    // index 0 takes one layer off: with depth 2, [[7]] gives [7] and then 7. When nesting through
    // the index, the same [0] serves at each level, and its result 0 is the index of the lookup
    // around it.
    QJsonValue values = throughValues ? QJsonValue(7) : QJsonValue(QJsonArray{0});
    if (throughValues)
        for (int i = 0; i < depth; ++i)
            values = QJsonArray{values};
    QJsonValue expr = throughValues ? values : QJsonValue(0);
    for (int i = 0; i < depth; ++i)
        expr = QJsonObject{{"lookup", throughValues
                                          ? QJsonObject{{"values", expr}, {"index", 0}}
                                          : QJsonObject{{"values", values}, {"index", expr}}}};
    return expr;
}

} // namespace

TEST(TvMetadataEvaluate, ValuesOfExpressions)
{
    struct Case
    {
        // A plain array is returned as it stands, without evaluating its elements. That is why
        // {"param": "x"} can sit inside one although the fixture knows no "x"; literal protects an
        // object in the same way.
        const char* expr;
        const char* expected;
    };
    // Division and modulo round towards minus infinity: -7 / 2 is -3.5 and gives -4, and -1 mod 3
    // gives 2. Format fills its placeholders one after the other in the text built so far: "{0}
    // {2}" first becomes "{1} {2}", since argument 0 is itself "{1}", and then "b {2}". A
    // placeholder without an argument stays in the text.
    const Case cases[] = {
        {"5", "5"},
        {R"("text")", R"("text")"},
        {"true", "true"},
        {"null", "null"},
        {R"([1, {"param": "x"}])", R"([1,{"param":"x"}])"},
        {R"({"literal": {"param": "channel"}})", R"({"param":"channel"})"},
        {R"({"param": "channel"})", "3"},
        {R"({"param": "nothing"})", "null"},
        {R"({"ref": "one"})", "1"},
        {R"({"equal": [1, 1.0]})", "true"},
        {R"({"equal": ["1", 1]})", "false"},
        {R"({"equal": [[1, {"a": 2}], [1, {"a": 2}]]})", "true"},
        {R"({"and": [false, 5]})", "false"},
        {R"({"and": [true, false]})", "false"},
        {R"({"or": [true, "channel"]})", "true"},
        {R"({"or": [false, true]})", "true"},
        {R"({"lessThan": [1, 2]})", "true"},
        {R"({"lessThan": [2, 2]})", "false"},
        {R"({"lessOrEqual": [2, 2]})", "true"},
        {R"({"add": [2, 3]})", "5"},
        {R"({"subtract": [{"param": "degreeCount"}, 1]})", "6"},
        {R"({"multiply": [4, 0.5]})", "2"},
        {R"({"floorDivide": [-7, 2]})", "-4"},
        {R"({"floorDivide": [7, 2]})", "3"},
        {R"({"mod": [-1, 3]})", "2"},
        {R"({"mod": [5.5, 2]})", "1.5"},
        {R"({"mod": [7, 3]})", "1"},
        {R"({"min": [4, 2]})", "2"},
        {R"({"max": [4, 2]})", "4"},
        {R"({"lookup": {"values": ["1st", "2nd"], "index": 1}})", R"("2nd")"},
        {R"({"lookup": {"values": [[1], {"param": "x"}], "index": 1}})", R"({"param":"x"})"},
        {R"({"format": {"template": "CC {0} Value", "args": [7]}})", R"("CC 7 Value")"},
        {R"({"format": {"template": "{0}/{1}", "args": [true, 0.5]}})", R"("true/0.5")"},
        {R"({"format": {"template": "{0} and {0}", "args": ["x"]}})", R"("x and x")"},
        {R"({"format": {"template": "{0} {2}", "args": ["{1}", "b"]}})", R"("b {2}")"},
        {R"({"format": {"template": "Ch {0}", "args": [{"add": [{"param": "channel"}, 1]}]}})",
         R"("Ch 4")"},
        {R"({"choose": {"when": {}, "then": 1, "else": {"param": "degreeCount"}}})", "1"},
        {R"({"choose": {"when": {"eq": {"param": "channel", "value": 4}}, "then": 1, "else": 2}})",
         "2"},
        {R"({"choose": {"when": {"expr": {"lessThan": [{"param": "channel"}, 4]}}, "then": "lo", "else": "hi"}})",
         R"("lo")"},
    };
    // The expected text is parsed and printed too, so spacing and key order in the table do not
    // matter. Streaming the expression names the failing row.
    for (const Case& c : cases)
        EXPECT_EQ(dump(evaluate(json(c.expr), fixtureLookup)), dump(json(c.expected))) << c.expr;
}

TEST(TvMetadataEvaluate, EveryErrorMessage)
{
    struct Case
    {
        const char* expr;
        const char* message;
    };
    // The pow rows fix the order of the checks: the operand pair comes first, then the numeric
    // type of the operands, and the operation name last. So pow with 2 is an invalid binary
    // expression, pow with [true, 3] lacks a finite number, and just pow with [2, 3] is unknown.
    // In the same way a lookup index of "0" fails as a number before its range is looked at. The
    // product of 1e308 and 10 overflows a double to infinity, which is rejected as a result.
    const Case cases[] = {
        {"{}", "Expression must contain exactly one operation"},
        {R"({"add": [1, 2], "max": [1, 2]})", "Expression must contain exactly one operation"},
        {R"({"ref": 5})", "Expression reference must be a name"},
        {R"({"ref": "missing"})", "Unknown expression reference: missing"},
        {R"({"param": 5})", "Parameter reference must be a key"},
        {R"({"param": "missing"})", "Unknown or valueless parameter: missing"},
        {R"({"choose": {"when": {}, "then": 1}})", "Invalid choose expression"},
        {R"({"choose": 5})", "Invalid choose expression"},
        {R"({"lookup": {"values": ["a", "b"], "index": 1.5}})", "Invalid expression lookup index"},
        {R"({"lookup": {"values": ["a", "b"], "index": -1}})", "Invalid expression lookup index"},
        {R"({"lookup": {"values": ["a", "b"], "index": 2}})", "Invalid expression lookup index"},
        {R"({"lookup": {"values": "ab", "index": 0}})", "Invalid expression lookup index"},
        {R"({"lookup": {"values": ["a"], "index": "0"}})", "Expression requires a finite number"},
        {R"({"format": {"template": 5, "args": []}})", "Invalid format expression"},
        {R"({"format": {"template": "x", "args": 5}})", "Invalid format expression"},
        {R"({"format": {"template": "{0}", "args": [null]}})", "Invalid format argument"},
        {R"({"format": {"template": "{0}", "args": [[1]]}})", "Invalid format argument"},
        {R"({"add": [1]})", "Invalid binary expression: add"},
        {R"({"add": 1})", "Invalid binary expression: add"},
        {R"({"and": [true, 5]})", "Expression requires a boolean"},
        {R"({"or": ["x", true]})", "Expression requires a boolean"},
        {R"({"add": [1, true]})", "Expression requires a finite number"},
        {R"({"add": [null, 1]})", "Expression requires a finite number"},
        {R"({"floorDivide": [1, 0]})", "Expression division by zero"},
        {R"({"mod": [1, 0]})", "Expression modulo requires a positive divisor"},
        {R"({"mod": [1, -3]})", "Expression modulo requires a positive divisor"},
        {R"({"pow": [2, 3]})", "Unknown expression operation: pow"},
        {R"({"pow": 2})", "Invalid binary expression: pow"},
        {R"({"pow": [true, 3]})", "Expression requires a finite number"},
        {R"({"Add": [2, 3]})", "Unknown expression operation: Add"},
        {R"({"multiply": [1e308, 10]})", "Nonfinite expression result"},
        {R"({"choose": {"when": {"a": 1, "b": 2}, "then": 1, "else": 2}})",
         "Condition must contain exactly one operation"},
        {R"({"choose": {"when": {"xor": []}, "then": 1, "else": 2}})",
         "Unknown condition operation"},
        {R"({"choose": {"when": {"expr": 1}, "then": 1, "else": 2}})",
         "Expression requires a boolean"},
        // Both operands are always evaluated.
        {R"({"and": [false, {"param": "missing"}]})", "Unknown or valueless parameter: missing"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(errorOf([&] { evaluate(json(c.expr), fixtureLookup); }), c.message) << c.expr;
}

TEST(TvMetadataEvaluate, NestingLimit)
{
    // With the outermost add at depth 0, the innermost 1 sits at depth 64 and still passes. One
    // more add moves it to 65, which throws.
    EXPECT_EQ(dump(evaluate(chainOfAdds(64), fixtureLookup)), "[65]");
    EXPECT_EQ(errorOf([] { evaluate(chainOfAdds(65), fixtureLookup); }),
              "Expression nesting exceeds 64");
    // Following a reference must add to the depth as well, or this loop would recurse without end.
    EXPECT_EQ(errorOf([] { evaluate(json(R"({"ref": "loop"})"), fixtureLookup); }),
              "Expression nesting exceeds 64");
}

TEST(TvMetadataEvaluate, NestingLimitCountsLookupParts)
{
    // Both parts of a lookup sit one level below it.
    for (const bool throughValues : {false, true}) {
        // Both forms run the same assertions, so the trace tells which one failed.
        SCOPED_TRACE(throughValues ? "values" : "index");
        EXPECT_EQ(dump(evaluate(chainOfLookups(64, throughValues), fixtureLookup)),
                  throughValues ? "[7]" : "[0]");
        EXPECT_EQ(errorOf([&] { evaluate(chainOfLookups(65, throughValues), fixtureLookup); }),
                  "Expression nesting exceeds 64");
    }
}

TEST(TvMetadataEvaluate, ReferenceLoopThroughConditionIsBounded)
{
    // The condition of a choose carries the depth of its expression, so a
    // loop of named expressions through it ends at the nesting limit.
    EXPECT_EQ(errorOf([] { evaluate(json(R"({"ref": "condLoop"})"), fixtureLookup); }),
              "Expression nesting exceeds 64");
}

// A null from the lookup is an answer, whereas undefined leads to the "Unknown or valueless
// parameter" error.
TEST(TvMetadataEvaluate, NullParameterIsAValue)
{
    // The printed forms of null and undefined are alike; check the kind.
    const QJsonValue value = evaluate(json(R"({"param": "nothing"})"), fixtureLookup);
    EXPECT_TRUE(value.isNull());
    EXPECT_FALSE(value.isUndefined());
}

// Calling an empty std::function throws std::bad_function_call, which is not a runtime_error, so
// errorOf would not catch it. The expression is a param because that has to call the lookup.
TEST(TvMetadataEvaluate, EmptyLookupThrowsBadFunctionCall)
{
    EXPECT_THROW(evaluate(json(R"({"param": "x"})"), Lookup()), std::bad_function_call);
}

// The closing check measures depth inside a condition: lessThan is at depth 0, the chain of 63
// adds starts at 1, and its innermost 1 lands on 64, just within the limit. The chain gives 64,
// which is below 100.
TEST(TvMetadataConditions, Table)
{
    struct Case
    {
        const char* condition;
        bool holds;
    };
    // An eq without a value compares with undefined, so it holds for an unknown parameter, while
    // an explicit null does not. An empty allOf holds and an empty anyOf does not. Both stop at
    // the first deciding entry: {"bogus": 1} would throw if it were reached, so these rows fail if
    // the stop is lost. The and/or expressions differ, as they evaluate both operands.
    const Case cases[] = {
        {"{}", true},
        {R"({"expr": true})", true},
        {R"({"eq": {"param": "channel", "value": 3}})", true},
        {R"({"eq": {"param": "channel", "value": 3.0}})", true},
        {R"({"eq": {"param": "channel", "value": "3"}})", false},
        {R"({"eq": {"param": "missing"}})", true},
        {R"({"eq": {"param": "missing", "value": null}})", false},
        {R"({"in": {"param": "channel", "values": [1, 3]}})", true},
        {R"({"in": {"param": "channel", "values": [1, 2]}})", false},
        {R"({"in": {"param": "channel", "values": 3}})", false},
        {R"({"not": {"eq": {"param": "channel", "value": 3}}})", false},
        {R"({"not": 5})", false},
        {R"({"allOf": []})", true},
        {R"({"anyOf": []})", false},
        {R"({"allOf": [{}, {"eq": {"param": "channel", "value": 3}}]})", true},
        {R"({"allOf": [{"expr": false}, {"bogus": 1}]})", false},
        {R"({"anyOf": [{"expr": true}, {"bogus": 1}]})", true},
        {R"({"anyOf": [{"expr": false}, {"eq": {"param": "degreeCount", "value": 7}}]})", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(matches(json(c.condition).toObject(), fixtureLookup), c.holds) << c.condition;

    EXPECT_EQ(errorOf([] { matches(json(R"({"expr": 1, "eq": {}})").toObject(), fixtureLookup); }),
              "Condition must contain exactly one operation");
    EXPECT_EQ(errorOf([] { matches(json(R"({"bogus": 1})").toObject(), fixtureLookup); }),
              "Unknown condition operation");
    EXPECT_EQ(errorOf([] { matches(json(R"({"expr": "yes"})").toObject(), fixtureLookup); }),
              "Expression requires a boolean");
    // A condition's expression starts at depth 0.
    EXPECT_TRUE(matches(expression(operation("lessThan", QJsonArray{chainOfAdds(63), 100})),
                        fixtureLookup));
}

TEST(TvMetadataResolve, ReplacesWrappersOnly)
{
    // The string "channel" is also a name the lookup knows, yet it must stay a string, because
    // just objects of the form {"expr": ...} are replaced. The wrapper under "other" shows that
    // the walk goes on into objects inside arrays.
    const QJsonValue doc = json(R"({"key": "channel", "minimum": {"expr": {"param": "channel"}},
                                    "list": [{"expr": {"add": [1, 1]}}, {"other": {"expr": true}}]})");
    EXPECT_EQ(dump(resolve(doc, fixtureLookup)),
              dump(json(R"({"key": "channel", "minimum": 3, "list": [2, {"other": true}]})")));
    // A second key beside expr is an error; the object is not passed through as ordinary data.
    EXPECT_EQ(errorOf([] { resolve(json(R"({"expr": 1, "key": 2})"), fixtureLookup); }),
              "Expression wrapper must contain only expr");
    EXPECT_EQ(dump(resolve(json(R"("plain")"), fixtureLookup)), R"(["plain"])");
}

TEST(TvMetadataReferences, CollectsParamKeys)
{
    const QJsonValue doc = json(R"({"a": {"param": "x"}, "b": [{"literal": {"param": "hidden"}},
        {"choose": {"when": {"eq": {"param": "y", "value": 1}}, "then": {"ref": "z"}, "else": {"param": 5}}}]})");
    // "hidden" is left out because it is under literal, "z" because a ref names an expression and
    // not a parameter, and 5 because it is no string. "y" counts although it appears in a
    // condition.
    EXPECT_EQ(references(doc), (QSet<QString>{"x", "y"}));
    EXPECT_TRUE(references(json("3")).isEmpty());
}

TEST(TvMetadataBuilders, Shapes)
{
    EXPECT_EQ(dump(param("channel")), R"([{"param":"channel"}])");
    EXPECT_EQ(dump(expression(1)), R"([{"expr":1}])");
    EXPECT_EQ(dump(operation("subtract", QJsonArray{param("degreeCount"), 1})),
              R"([{"subtract":[{"param":"degreeCount"},1]}])");
    const QJsonObject chosen = choose(QJsonObject{{"expr", true}}, 1, 2);
    // The keys print in sorted order, not in the order of the arguments to choose.
    EXPECT_EQ(dump(chosen), R"([{"choose":{"else":2,"then":1,"when":{"expr":true}}}])");
    EXPECT_EQ(dump(evaluate(chosen, fixtureLookup)), "[1]");
}

namespace {

// The named expressions use bare keys here: {"base": 10} answers {"ref": "base"}, without the
// "@expr/" prefix that fixtureLookup has to handle.
QJsonArray resolved(const char* descriptions, const char* values = "{}",
                    const char* expressions = "{}")
{
    return resolveParameters(json(descriptions).toArray(), json(values).toObject(),
                             json(expressions).toObject());
}

std::string resolveError(const char* descriptions, const char* values = "{}")
{
    return errorOf([&] { resolved(descriptions, values); });
}

} // namespace

TEST(TvMetadataResolveParameters, KeysMustBePresentAndUnique)
{
    EXPECT_EQ(resolveError(R"([{"minimum": 1}])"), "Missing or duplicate metadata key");
    EXPECT_EQ(resolveError(R"([{"key": ""}])"), "Missing or duplicate metadata key");
    EXPECT_EQ(resolveError(R"([{"key": "a"}, {"key": "a"}])"), "Missing or duplicate metadata key");
    // An entry that is not an object has no key, so it gets the same error.
    EXPECT_EQ(resolveError(R"([5])"), "Missing or duplicate metadata key");
}

TEST(TvMetadataResolveParameters, VariantsAndAvailability)
{
    const char* descriptions = R"([
        {"key": "mode", "defaultValue": 0},
        {"key": "value", "maximum": 127, "minimum": {"expr": {"param": "mode"}},
         "variants": [{"when": {"eq": {"param": "mode", "value": 2}}, "set": {"maximum": null, "unit": "x"}}]},
        {"key": "fine", "availableWhen": {"eq": {"param": "mode", "value": 2}}}
    ])";
    // With mode 1 the variant does not apply and "fine" is dropped. The current value feeds the
    // minimum, but the defaultValue of "mode" stays 0 in the result.
    EXPECT_EQ(dump(resolved(descriptions, R"({"mode": 1})")),
              dump(json(R"([{"key": "mode", "defaultValue": 0},
                             {"key": "value", "maximum": 127, "minimum": 1}])")));
    // With mode 2 the variant's null removes maximum instead of storing a null, and unit is added.
    // The keys variants and availableWhen do not appear in the output.
    EXPECT_EQ(dump(resolved(descriptions, R"({"mode": 2})")),
              dump(json(R"([{"key": "mode", "defaultValue": 0},
                             {"key": "value", "minimum": 2, "unit": "x"},
                             {"key": "fine"}])")));
    // Without a current value the default of "mode" answers.
    EXPECT_EQ(dump(resolved(descriptions)), dump(json(R"([{"key": "mode", "defaultValue": 0},
                             {"key": "value", "maximum": 127, "minimum": 0}])")));

    // Two matching variants are an error even when, as here, they set different keys.
    EXPECT_EQ(resolveError(R"([{"key": "a", "variants": [{"when": {}, "set": {"x": 1}},
                                                         {"when": {"expr": true}, "set": {"y": 1}}]}])"),
              "Overlapping metadata variants at a");
}

TEST(TvMetadataResolveParameters, ComputedDefaults)
{
    // "b" is computed from "c", which comes later and is itself unavailable.
    const QJsonArray out = resolved(R"([
        {"key": "b", "defaultValue": {"expr": {"add": [{"param": "c"}, 1]}}},
        {"key": "c", "availableWhen": {"expr": false}, "defaultValue": {"expr": {"ref": "base"}}},
        {"key": "d", "defaultValue": 1,
         "variants": [{"when": {"eq": {"param": "b", "value": 11}}, "set": {"defaultValue": 5}}]},
        {"key": "e", "defaultValue": {"expr": {"param": "d"}}}
    ])",
                                    "{}", R"({"base": 10})");
    // The chain runs base 10, c 10, b 11. That makes the variant of "d" match and replace its
    // default 1 with 5, and "e" sees the replaced value. "c" is missing from the output but still
    // supplied its default.
    EXPECT_EQ(dump(out), dump(json(R"([{"key": "b", "defaultValue": 11},
                                        {"key": "d", "defaultValue": 5},
                                        {"key": "e", "defaultValue": 5}])")));

    // Current values win over descriptions with the same key.
    EXPECT_EQ(dump(resolved(R"([{"key": "x", "defaultValue": {"expr": {"param": "y"}}},
                                {"key": "y", "defaultValue": 1}])",
                            R"({"y": 9})")),
              dump(json(R"([{"key": "x", "defaultValue": 9}, {"key": "y", "defaultValue": 1}])")));

    EXPECT_EQ(resolveError(R"([{"key": "a", "defaultValue": {"expr": {"param": "a"}}}])"),
              "Cyclic metadata defaults at a");
    // The reported key is the one asked for twice: the expression of "a" asks for "b", that of "b"
    // asks for "a", and "a" then asks for "b" again.
    EXPECT_EQ(resolveError(R"([{"key": "a", "defaultValue": {"expr": {"param": "b"}}},
                               {"key": "b", "defaultValue": {"expr": {"param": "a"}}}])"),
              "Cyclic metadata defaults at b");
    // A name with neither a current value nor a description gets this wording, not the one
    // evaluate uses for an undefined lookup result.
    EXPECT_EQ(resolveError(R"([{"key": "a", "defaultValue": {"expr": {"param": "nowhere"}}}])"),
              "Unknown metadata parameter: nowhere");
    // The order of the entries matters: "b" comes first and needs the default of "a", so the
    // overlap is met while looking up that default and has its own message, unlike the metadata
    // overlap above.
    EXPECT_EQ(resolveError(R"([{"key": "b", "defaultValue": {"expr": {"param": "a"}}},
                               {"key": "a", "defaultValue": 0, "variants": [
                                   {"when": {}, "set": {"defaultValue": 1}},
                                   {"when": {}, "set": {"defaultValue": 2}}]}])"),
              "Overlapping default variants at a");
}

TEST(TvMetadataResolveParameters, LongDefaultChainsAreBounded)
{
    // Each default depends on the next: a chain far beyond the nesting limit
    // fails cleanly instead of exhausting the stack.
    QJsonArray descriptions;
    for (int i = 0; i < 5000; ++i)
        descriptions.append(
            QJsonObject{{"key", QString::number(i)},
                        {"defaultValue", expression(param(QString::number(i + 1)))}});
    // The last key has a plain default, so the chain has neither a cycle nor an unknown name and
    // can fail by its depth alone.
    descriptions.append(QJsonObject{{"key", "5000"}, {"defaultValue", 0}});
    EXPECT_EQ(errorOf([&] { resolveParameters(descriptions, {}, {}); }),
              "Expression nesting exceeds 64");

    QJsonArray shortChain;
    for (int i = 0; i < 20; ++i)
        shortChain.append(QJsonObject{{"key", QString::number(i)},
                                      {"defaultValue", expression(param(QString::number(i + 1)))}});
    shortChain.append(QJsonObject{{"key", "20"}, {"defaultValue", 7}});
    const QJsonArray out = resolveParameters(shortChain, {}, {});
    // The size is asserted, not just expected, because element 0 is read next. Its 7 has come from
    // key "20" through twenty expressions.
    ASSERT_EQ(out.size(), 21);
    EXPECT_EQ(out.at(0).toObject().value("defaultValue").toDouble(), 7);
}
