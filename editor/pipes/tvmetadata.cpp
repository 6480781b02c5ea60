/*
 * Evaluates JSON expressions and conditions, and uses them to turn parameter descriptions into
 * finished metadata. Expressions and conditions are JSON objects keyed by one operation; their
 * evaluators call each other and reach outside data only through the Lookup they are handed.
 * resolve() walks a whole document and replaces {"expr": ...} wrappers with their values.
 * resolveParameters() builds a Lookup of its own that answers from current values first and
 * otherwise computes defaults, which may ask that same Lookup for further parameters. A depth
 * limit, a set of keys in progress and a cache keep that recursion bounded.
 */
#include "pipes/tvmetadata.h"

#include <QHash>

#include <cmath>
#include <stdexcept>

namespace tvmetadata {

namespace {

// Keeps named expressions apart from parameter keys, since both go through the same Lookup.
// "@expr/swing" asks for the stored expression "swing", while plain "swing" asks for a parameter.
const QString EXPR_PREFIX = QStringLiteral("@expr/");

// Being noreturn, it can end a function or branch that would otherwise owe a return value or an
// assignment, as in formatArgumentText() and the final else of the arithmetic chain.
[[noreturn]] void fail(const QString& message) { throw std::runtime_error(message.toStdString()); }

// Accepts JSON numbers only: strings, booleans and null are rejected, not converted.
double requireFiniteNumber(const QJsonValue& value)
{
    if (!value.isDouble() || !std::isfinite(value.toDouble()))
        fail(QStringLiteral("Expression requires a finite number"));
    return value.toDouble();
}

// Null, arrays and objects have no text form here and make the expression fail.
QString formatArgumentText(const QJsonValue& value)
{
    if (value.isString())
        return value.toString();
    if (value.isBool())
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    // 17 significant digits are enough to carry a double through text without loss; whole numbers
    // still print plainly, so 3 gives "3".
    if (value.isDouble())
        return QString::number(value.toDouble(), 'g', 17);
    fail(QStringLiteral("Invalid format argument"));
}

// Declared ahead because conditions and expressions evaluate each other: "choose" needs a
// condition, and an "expr" condition needs an expression.
bool matchesAt(const QJsonObject& condition, const Lookup& lookup, int depth);

// Recursive core of evaluate(). Operands are evaluated with depth + 1, so each nested operation
// uses up one level, whichever operation it is.
QJsonValue evaluateExpression(const QJsonValue& expression, const Lookup& lookup, int depth)
{
    // The outermost expression has depth 0, so depth 64 still runs and 65 fails. This is also what
    // stops a named expression that refers back to itself.
    if (depth > MAX_DEPTH)
        fail(QStringLiteral("Expression nesting exceeds 64"));
    // Scalars and arrays stand for themselves. The elements of an array are not evaluated, so an
    // expression inside one comes back as written.
    if (!expression.isObject())
        return expression;

    const QJsonObject object = expression.toObject();
    // Also rules out the empty object, so constBegin() below points at a real entry.
    if (object.size() != 1)
        fail(QStringLiteral("Expression must contain exactly one operation"));
    const QString name = object.constBegin().key();
    const QJsonValue argument = object.constBegin().value();

    // Returned unevaluated, which is the way to have an object as a plain value: anywhere else it
    // would be read as an operation.
    if (name == QLatin1String("literal"))
        return argument;

    if (name == QLatin1String("ref")) {
        if (!argument.isString())
            fail(QStringLiteral("Expression reference must be a name"));
        const QJsonValue target = lookup(EXPR_PREFIX + argument.toString());
        if (target.isUndefined())
            fail(QStringLiteral("Unknown expression reference: ") + argument.toString());
        // The stored expression runs against the same lookup as its caller, so its parameters are
        // read from the current context.
        return evaluateExpression(target, lookup, depth + 1);
    }

    if (name == QLatin1String("param")) {
        if (!argument.isString())
            fail(QStringLiteral("Parameter reference must be a key"));
        const QJsonValue value = lookup(argument.toString());
        // A lookup may know a parameter and still have no value for it, for example when its
        // description has no default; both cases end here.
        if (value.isUndefined())
            fail(QStringLiteral("Unknown or valueless parameter: ") + argument.toString());
        return value;
    }

    if (name == QLatin1String("choose")) {
        const QJsonObject parts = argument.toObject();
        if (!parts.contains(QLatin1String("when")) || !parts.contains(QLatin1String("then"))
            || !parts.contains(QLatin1String("else")))
            fail(QStringLiteral("Invalid choose expression"));
        // The condition is an operand of this expression: it carries the depth.
        const bool holds =
            matchesAt(parts.value(QLatin1String("when")).toObject(), lookup, depth + 1);
        // Just the chosen branch is evaluated, so the other may hold something that would fail,
        // such as a division by zero that the condition guards against.
        return evaluateExpression(
            parts.value(holds ? QLatin1String("then") : QLatin1String("else")), lookup, depth + 1);
    }

    if (name == QLatin1String("lookup")) {
        const QJsonObject parts = argument.toObject();
        const QJsonValue values =
            evaluateExpression(parts.value(QLatin1String("values")), lookup, depth + 1);
        const double index = requireFiniteNumber(
            evaluateExpression(parts.value(QLatin1String("index")), lookup, depth + 1));
        // The index must be whole and inside the array: with three values 0, 1 and 2 pass, while
        // 1.5, -1 and 3 fail. Checking the double first keeps the cast to int below within range.
        if (index != std::floor(index) || index < 0 || !values.isArray()
            || index >= values.toArray().size())
            fail(QStringLiteral("Invalid expression lookup index"));
        return values.toArray().at(static_cast<int>(index));
    }

    if (name == QLatin1String("format")) {
        const QJsonObject parts = argument.toObject();
        const QJsonValue templ = parts.value(QLatin1String("template"));
        const QJsonValue args = parts.value(QLatin1String("args"));
        if (!templ.isString() || !args.isArray())
            fail(QStringLiteral("Invalid format expression"));
        QString text = templ.toString();
        const QJsonArray list = args.toArray();
        // Argument i fills each occurrence of "{i}": the template "{0} of {1}" with the arguments
        // 3 and 8 gives "3 of 8". A placeholder without an argument stays in the text.
        for (int i = 0; i < list.size(); ++i) {
            const QString argText =
                formatArgumentText(evaluateExpression(list.at(i), lookup, depth + 1));
            text.replace(QLatin1Char('{') + QString::number(i) + QLatin1Char('}'), argText);
        }
        return text;
    }

    // The remaining operations take an array of exactly two operands. An unknown name gets this
    // far too, and is reported here if its argument has another shape.
    if (!argument.isArray() || argument.toArray().size() != 2)
        fail(QStringLiteral("Invalid binary expression: ") + name);
    const QJsonArray operands = argument.toArray();
    // Both operands are evaluated before the operation is looked at, so an error in the second
    // surfaces even where "and" or "or" could be settled by the first.
    const QJsonValue a = evaluateExpression(operands.at(0), lookup, depth + 1);
    const QJsonValue b = evaluateExpression(operands.at(1), lookup, depth + 1);

    // Compares JSON values of any type, before the numeric check below, so the number 1 and the
    // string "1" are simply unequal.
    if (name == QLatin1String("equal"))
        return a == b;
    if (name == QLatin1String("and") || name == QLatin1String("or")) {
        const bool isAnd = name == QLatin1String("and");
        if (!a.isBool())
            fail(QStringLiteral("Expression requires a boolean"));
        // The first operand settles the result when it is false for "and" or true for "or".
        // Otherwise the result is the second operand, whose type is checked only then.
        if (a.toBool() != isAnd)
            return a;
        if (!b.isBool())
            fail(QStringLiteral("Expression requires a boolean"));
        return b;
    }

    const double x = requireFiniteNumber(a);
    const double y = requireFiniteNumber(b);
    if (name == QLatin1String("lessThan"))
        return x < y;
    if (name == QLatin1String("lessOrEqual"))
        return x <= y;

    double result;
    if (name == QLatin1String("add")) {
        result = x + y;
    } else if (name == QLatin1String("subtract")) {
        result = x - y;
    } else if (name == QLatin1String("multiply")) {
        result = x * y;
    } else if (name == QLatin1String("floorDivide")) {
        if (y == 0)
            fail(QStringLiteral("Expression division by zero"));
        // Rounds towards negative infinity, not towards zero: -7 divided by 2 gives -4.
        result = std::floor(x / y);
    } else if (name == QLatin1String("mod")) {
        if (y <= 0)
            fail(QStringLiteral("Expression modulo requires a positive divisor"));
        // fmod keeps the sign of x, so the divisor is added and the remainder taken again to land
        // in 0 up to y. For -1 mod 12: -1, then 11, then 11. For 13 mod 12: 1, then 13, then 1.
        const double r = std::fmod(x, y);
        result = std::fmod(r + y, y);
    } else if (name == QLatin1String("min")) {
        result = y < x ? y : x;
    } else if (name == QLatin1String("max")) {
        result = y > x ? y : x;
    } else {
        fail(QStringLiteral("Unknown expression operation: ") + name);
    }
    // Finite operands can still overflow, as 1e308 times 10 does, and JSON has no way to write
    // infinity.
    if (!std::isfinite(result))
        fail(QStringLiteral("Nonfinite expression result"));
    return result;
}

// Evaluates one condition object. "not", "allOf" and "anyOf" nest further conditions, and "expr"
// hands over to the expression evaluator.
bool matchesAt(const QJsonObject& condition, const Lookup& lookup, int depth)
{
    // An absent "when" reaches this as an empty object through toObject(), so a variant without a
    // condition applies unconditionally.
    if (condition.isEmpty())
        return true;
    if (condition.size() > 1)
        fail(QStringLiteral("Condition must contain exactly one operation"));
    const QString name = condition.constBegin().key();
    const QJsonValue member = condition.constBegin().value();

    if (name == QLatin1String("expr")) {
        const QJsonValue value = evaluateExpression(member, lookup, depth);
        if (!value.isBool())
            fail(QStringLiteral("Expression requires a boolean"));
        return value.toBool();
    }
    // Compares whatever the lookup returns without demanding a value, unlike the "param"
    // expression, which fails on an undefined one.
    if (name == QLatin1String("eq")) {
        const QJsonObject test = member.toObject();
        return lookup(test.value(QLatin1String("param")).toString())
               == test.value(QLatin1String("value"));
    }
    if (name == QLatin1String("in")) {
        const QJsonObject test = member.toObject();
        return test.value(QLatin1String("values"))
            .toArray()
            .contains(lookup(test.value(QLatin1String("param")).toString()));
    }
    if (name == QLatin1String("not"))
        return !matchesAt(member.toObject(), lookup, depth);
    // Stops at the first element that fails. An empty list holds here, whereas an empty "anyOf"
    // does not.
    if (name == QLatin1String("allOf")) {
        for (const QJsonValue& element : member.toArray())
            if (!matchesAt(element.toObject(), lookup, depth))
                return false;
        return true;
    }
    if (name == QLatin1String("anyOf")) {
        for (const QJsonValue& element : member.toArray())
            if (matchesAt(element.toObject(), lookup, depth))
                return true;
        return false;
    }
    fail(QStringLiteral("Unknown condition operation"));
}

// Walks the JSON without evaluating it, so it finds parameters in both branches of a "choose" as
// well as those named by "eq" and "in" conditions. Expressions named by "ref" are not followed.
void collectReferences(const QJsonValue& value, QSet<QString>& keys)
{
    if (value.isArray()) {
        for (const QJsonValue& element : value.toArray())
            collectReferences(element, keys);
    } else if (value.isObject()) {
        const QJsonObject object = value.toObject();
        // Content under "literal" is data, so a "param" member inside it is no reference.
        if (object.contains(QLatin1String("literal")))
            return;
        const QJsonValue key = object.value(QLatin1String("param"));
        if (key.isString())
            keys.insert(key.toString());
        for (auto it = object.constBegin(); it != object.constEnd(); ++it)
            collectReferences(it.value(), keys);
    }
}

// The lookup of one resolveParameters call: current values first, then
// defaults computed on demand from the descriptions.
class ParameterResolver
{
public:
    // Keeps references to all three arguments, which must outlive the resolver. The stored lambda
    // captures this, so a copied resolver would carry a lookup that still calls the original.
    ParameterResolver(const QHash<QString, QJsonObject>& descriptions, const QJsonObject& values,
                      const QJsonObject& expressions)
        : m_descriptions(descriptions), m_values(values), m_expressions(expressions)
    {
        m_lookup = [this](const QString& name) { return answer(name); };
    }

    const Lookup& lookup() const { return m_lookup; }

private:
    // The order of the steps sets the precedence: named expression, current value, cached default,
    // new default. A missing named expression comes back undefined and is reported by "ref"; an
    // unknown parameter throws at once.
    QJsonValue answer(const QString& name)
    {
        if (name.startsWith(EXPR_PREFIX))
            return m_expressions.value(name.mid(EXPR_PREFIX.size()));
        if (m_values.contains(name))
            return m_values.value(name);
        const auto cached = m_cache.constFind(name);
        if (cached != m_cache.constEnd())
            return cached.value();
        const auto description = m_descriptions.constFind(name);
        if (description == m_descriptions.constEnd())
            fail(QStringLiteral("Unknown metadata parameter: ") + name);
        return computeDefault(name, description.value());
    }

    // Takes the description by value because a matching variant overwrites its default; the stored
    // original must stay as it was.
    QJsonValue computeDefault(const QString& key, QJsonObject description)
    {
        // If the default of a needs b and that of b needs a, the second request for a finds it
        // still in progress and stops here instead of recursing forever.
        if (m_inProgress.contains(key))
            fail(QStringLiteral("Cyclic metadata defaults at ") + key);
        // Defaults that depend on further defaults recurse; keep the chain bounded.
        if (m_inProgress.size() >= MAX_DEPTH)
            fail(QStringLiteral("Expression nesting exceeds 64"));
        m_inProgress.insert(key);

        int held = 0;
        for (const QJsonValue& element : description.value(QLatin1String("variants")).toArray()) {
            const QJsonObject variant = element.toObject();
            const QJsonObject set = variant.value(QLatin1String("set")).toObject();
            // Variants that leave the default alone are skipped before their condition is tested,
            // so those conditions cannot cause needless cycles.
            if (!set.contains(QLatin1String("defaultValue")))
                continue;
            if (matches(variant.value(QLatin1String("when")).toObject(), m_lookup)) {
                description.insert(QLatin1String("defaultValue"),
                                   set.value(QLatin1String("defaultValue")));
                ++held;
            }
        }
        // The loop runs to the end instead of stopping at the first match, so that two matching
        // variants are an error and not a matter of order.
        if (held > 1)
            fail(QStringLiteral("Overlapping default variants at ") + key);
        const QJsonValue value =
            resolve(description.value(QLatin1String("defaultValue")), m_lookup);

        // The key leaves the in-progress set only once its value is ready to be cached; later
        // requests are then answered from the cache.
        m_inProgress.remove(key);
        m_cache.insert(key, value);
        return value;
    }

    const QHash<QString, QJsonObject>& m_descriptions;
    const QJsonObject& m_values;
    const QJsonObject& m_expressions;
    QHash<QString, QJsonValue> m_cache;
    QSet<QString> m_inProgress;
    Lookup m_lookup;
};

} // namespace

QJsonValue evaluate(const QJsonValue& expression, const Lookup& lookup)
{
    return evaluateExpression(expression, lookup, 0);
}

bool matches(const QJsonObject& condition, const Lookup& lookup)
{
    return matchesAt(condition, lookup, 0);
}

// Rebuilds the document with its wrappers evaluated: {"max": {"expr": {"add": [1, 2]}}} becomes
// {"max": 3}. The value of a wrapper is used as it is and not searched for further wrappers.
QJsonValue resolve(const QJsonValue& document, const Lookup& lookup)
{
    if (document.isArray()) {
        QJsonArray result;
        for (const QJsonValue& element : document.toArray())
            result.append(resolve(element, lookup));
        return result;
    }
    if (!document.isObject())
        return document;
    const QJsonObject object = document.toObject();
    if (object.contains(QLatin1String("expr"))) {
        // Members beside "expr" would be lost when the wrapper is replaced, so they are refused.
        if (object.size() != 1)
            fail(QStringLiteral("Expression wrapper must contain only expr"));
        return evaluate(object.value(QLatin1String("expr")), lookup);
    }
    QJsonObject result;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it)
        result.insert(it.key(), resolve(it.value(), lookup));
    return result;
}

QSet<QString> references(const QJsonValue& value)
{
    QSet<QString> keys;
    collectReferences(value, keys);
    return keys;
}

QJsonObject param(const QString& key) { return QJsonObject{{QStringLiteral("param"), key}}; }

// Makes the wrapper that resolve() looks for. The objects built by param(), operation() and
// choose() are left as data by resolve() unless they sit inside one.
QJsonObject expression(const QJsonValue& value)
{
    return QJsonObject{{QStringLiteral("expr"), value}};
}

// For example, "add" with param("steps") and 1 gives {"add": [{"param": "steps"}, 1]}.
QJsonObject operation(const QString& name, const QJsonArray& arguments)
{
    return QJsonObject{{name, arguments}};
}

QJsonObject choose(const QJsonObject& condition, const QJsonValue& thenValue,
                   const QJsonValue& elseValue)
{
    return QJsonObject{
        {QStringLiteral("choose"), QJsonObject{{QStringLiteral("when"), condition},
                                               {QStringLiteral("then"), thenValue},
                                               {QStringLiteral("else"), elseValue}}}};
}

// Indexes all descriptions before resolving any, so a condition may name a parameter that comes
// later in the list. The result keeps the input order and leaves out unavailable parameters,
// though their defaults can still be looked up by others.
QJsonArray resolveParameters(const QJsonArray& descriptions, const QJsonObject& values,
                             const QJsonObject& expressions)
{
    QHash<QString, QJsonObject> byKey;
    QVector<QJsonObject> ordered;
    ordered.reserve(descriptions.size());
    for (const QJsonValue& element : descriptions) {
        const QJsonObject description = element.toObject();
        const QString key = description.value(QLatin1String("key")).toString();
        if (key.isEmpty() || byKey.contains(key))
            fail(QStringLiteral("Missing or duplicate metadata key"));
        byKey.insert(key, description);
        ordered.append(description);
    }

    ParameterResolver resolver(byKey, values, expressions);
    const Lookup& lookup = resolver.lookup();

    QJsonArray result;
    // Works on a copy, so variant changes made here don't reach the descriptions from which the
    // resolver computes defaults.
    for (QJsonObject description : ordered) {
        if (description.contains(QLatin1String("availableWhen"))
            && !matches(description.value(QLatin1String("availableWhen")).toObject(), lookup))
            continue;
        const QString key = description.value(QLatin1String("key")).toString();
        bool held = false;
        for (const QJsonValue& element : description.value(QLatin1String("variants")).toArray()) {
            const QJsonObject variant = element.toObject();
            if (!matches(variant.value(QLatin1String("when")).toObject(), lookup))
                continue;
            if (held)
                fail(QStringLiteral("Overlapping metadata variants at ") + key);
            held = true;
            const QJsonObject set = variant.value(QLatin1String("set")).toObject();
            for (auto it = set.constBegin(); it != set.constEnd(); ++it) {
                // Null in a variant's "set" takes the member away; any other value adds or
                // replaces it.
                if (it.value().isNull())
                    description.remove(it.key());
                else
                    description.insert(it.key(), it.value());
            }
        }
        // Both have done their work, and resolve() would otherwise evaluate the "expr" conditions
        // inside them and put the results in the output.
        description.remove(QLatin1String("availableWhen"));
        description.remove(QLatin1String("variants"));
        result.append(resolve(description, lookup));
    }
    return result;
}

} // namespace tvmetadata
