// Evaluates arbitrary JSON as a metadata expression, a condition, a document
// to resolve and a parameter-description array. Errors must surface as
// std::runtime_error, never as a crash or an unbounded recursion.
#include "pipes/tvmetadata.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace {

// Names starting with "@expr/" are looked up among the expressions without those six characters:
// "@expr/one" gives 1. The entry "self" refers to its own name and "twice" leads into it, so the
// evaluator's guard against endless references gets exercised. An unknown name gives an undefined
// value.
QJsonValue lookup(const QString& name)
{
    static const QJsonObject values{{"channel", 3}, {"mode", 1}, {"name", "x"}, {"flag", true}};
    static const QJsonObject expressions{
        {"one", 1},
        {"self", QJsonObject{{"ref", "self"}}},
        {"twice", QJsonObject{{"add", QJsonArray{QJsonObject{{"ref", "self"}}, 1}}}}};
    if (name.startsWith("@expr/"))
        return expressions.value(name.mid(6));
    return values.value(name);
}

// Qt's own JSON parser leaks on duplicate keys; build the values from
// nlohmann's parse instead, with a bounded depth.
bool toQt(const nlohmann::json& in, QJsonValue& out, int depth)
{
    // The outermost value has depth 0. One value nested deeper than 200 refuses the whole input,
    // because every caller passes the false on.
    if (depth > 200)
        return false;
    switch (in.type()) {
    case nlohmann::json::value_t::null: out = QJsonValue::Null; return true;
    case nlohmann::json::value_t::boolean: out = in.get<bool>(); return true;
    case nlohmann::json::value_t::string:
        out = QString::fromStdString(in.get<std::string>());
        return true;
    // All numbers become doubles, so integers beyond 2^53 can lose their lowest digits here.
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: out = in.get<double>(); return true;
    case nlohmann::json::value_t::array: {
        QJsonArray array;
        for (const auto& element : in) {
            QJsonValue v;
            if (!toQt(element, v, depth + 1))
                return false;
            array.append(v);
        }
        out = array;
        return true;
    }
    case nlohmann::json::value_t::object: {
        QJsonObject object;
        for (auto it = in.begin(); it != in.end(); ++it) {
            QJsonValue v;
            if (!toQt(it.value(), v, depth + 1))
                return false;
            object.insert(QString::fromStdString(it.key()), v);
        }
        out = object;
        return true;
    }
    default: return false;
    }
}

// Only std::runtime_error counts as an expected answer. Any other exception leaves the harness and
// ends the run as a finding.
template <typename F> void guarded(F&& call)
{
    try {
        call();
    } catch (const std::runtime_error&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The false turns parser exceptions off; malformed text comes back as a discarded value
    // instead.
    const nlohmann::json parsed = nlohmann::json::parse(data, data + size, nullptr, false);
    QJsonValue value;
    if (parsed.is_discarded() || !toQt(parsed, value, 0))
        return 0;
    const tvmetadata::Lookup fn = lookup;

    guarded([&] { tvmetadata::evaluate(value, fn); });
    guarded([&] { tvmetadata::resolve(value, fn); });
    // A value that is not an object converts to an empty one, so conditions are tried with every
    // input.
    guarded([&] { tvmetadata::matches(value.toObject(), fn); });
    // Called without the guard: collecting references has no error to report, so even a
    // std::runtime_error ends the run.
    tvmetadata::references(value);
    if (value.isArray()) {
        const QJsonArray descriptions = value.toArray();
        guarded([&] {
            tvmetadata::resolveParameters(
                descriptions, QJsonObject{{"channel", 3}},
                QJsonObject{{"one", 1}, {"self", QJsonObject{{"ref", "self"}}}});
        });
        // The input also supplies the values: in an array of three whose first element is an
        // object, that object becomes the second argument and the other two the descriptions.
        if (!descriptions.isEmpty() && descriptions.at(0).isObject()) {
            QJsonArray rest = descriptions;
            rest.removeFirst();
            guarded([&] {
                tvmetadata::resolveParameters(rest, descriptions.at(0).toObject(), QJsonObject{});
            });
        }
    }
    return 0;
}
