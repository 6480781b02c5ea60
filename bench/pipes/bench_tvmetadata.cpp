// Cost of the metadata expressions that the pipe descriptions carry.
#include "pipes/tvmetadata.h"

#include <benchmark/benchmark.h>

using namespace tvmetadata;

namespace {

// The value limit of a CC value parameter: depends on resolution and limits.
QJsonValue ccMaximumExpression()
{
    const QJsonObject is14Bit{{"eq", QJsonObject{{"param", "resolution"}, {"value", "14Bit"}}}};
    // At 14 bits the limit is max itself, otherwise max / 128 rounded down: 16383 gives 127.
    return choose(is14Bit, param("max"), operation("floorDivide", QJsonArray{param("max"), 128}));
}

QJsonValue lookupValue(const QString& key)
{
    if (key == "resolution")
        return "7BitMSB";
    if (key == "max")
        return 16383;
    if (key == "degreeCount")
        return 7;
    // Undefined, not null, marks a name without a value; JSON null would be a value in its own
    // right.
    return QJsonValue(QJsonValue::Undefined);
}

// A full description of a pipe with a few dozen parameters: availability
// conditions, variants and computed limits and defaults.
QJsonArray pipeDescription()
{
    QJsonArray descriptions;
    descriptions.append(QJsonObject{{"key", "resolution"}, {"defaultValue", "7BitMSB"}});
    descriptions.append(QJsonObject{{"key", "max"}, {"defaultValue", 16383}});
    // With the two entries above and degreeCount below, the array holds 51 descriptions.
    for (int i = 0; i < 48; ++i) {
        const QString key = QStringLiteral("value%1").arg(i);
        // Each entry mixes constants with expressions on other parameters. The default is i mod
        // degreeCount, so value10 gets 10 mod 7 = 3, although degreeCount is described only after
        // all of these entries.
        QJsonObject d{
            {"key", key},
            {"minimum", 0},
            {"maximum", expression(ccMaximumExpression())},
            {"defaultValue", expression(operation("mod", QJsonArray{i, param("degreeCount")}))},
            {"caption", expression(QJsonObject{
                            {"format", QJsonObject{{"template", "Value {0} of {1}"},
                                                   {"args", QJsonArray{i, param("max")}}}}})},
            {"availableWhen",
             QJsonObject{{"in", QJsonObject{{"param", "resolution"},
                                            {"values", QJsonArray{"7BitMSB", "14Bit"}}}}}},
            {"variants",
             QJsonArray{QJsonObject{{"when", QJsonObject{{"eq", QJsonObject{{"param", "resolution"},
                                                                            {"value", "14Bit"}}}}},
                                    {"set", QJsonObject{{"unit", "14-bit"}}}}}}};
        descriptions.append(d);
    }
    // The maximum is computed from the parameter's own value, so the set also contains a reference
    // to itself.
    descriptions.append(QJsonObject{
        {"key", "degreeCount"},
        {"defaultValue", 7},
        {"maximum", expression(operation("subtract", QJsonArray{param("degreeCount"), 1}))}});
    return descriptions;
}

void BM_EvaluateCcMaximum(benchmark::State& state)
{
    // Expression and lookup are made once outside the loop, leaving only the evaluation in the
    // time. The lookup answers 7BitMSB, so each pass tests the condition, takes the second branch
    // and does the division.
    const QJsonValue expr = ccMaximumExpression();
    const Lookup lookup = lookupValue;
    for (auto _ : state)
        benchmark::DoNotOptimize(evaluate(expr, lookup));
}
BENCHMARK(BM_EvaluateCcMaximum);

void BM_ResolveParametersFullPipe(benchmark::State& state)
{
    const QJsonArray descriptions = pipeDescription();
    // 14Bit replaces the described default 7BitMSB, so the "when" of every variant holds and the
    // computed maximum takes the undivided branch. No degreeCount is given, which leaves the 7 in
    // its description as the only number for it.
    const QJsonObject values{{"resolution", "14Bit"}, {"max", 16383}};
    for (auto _ : state)
        benchmark::DoNotOptimize(resolveParameters(descriptions, values, QJsonObject{}));
}
BENCHMARK(BM_ResolveParametersFullPipe);

} // namespace

BENCHMARK_MAIN();
