#pragma once

// A small JSON expression language for parameter metadata that depends on the
// values of other parameters. Every failure is thrown as std::runtime_error
// with an English message; nothing is caught here.

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QSet>
#include <QString>

#include <functional>

namespace tvmetadata {

// Answers a parameter key with its current value, or "@expr/<name>" with a
// stored named expression; an undefined value when it knows none.
using Lookup = std::function<QJsonValue(const QString&)>;

// Deepest nesting that an evaluation accepts.
constexpr int MAX_DEPTH = 64;

QJsonValue evaluate(const QJsonValue& expression, const Lookup& lookup);
QJsonValue resolve(const QJsonValue& document, const Lookup& lookup);
bool matches(const QJsonObject& condition, const Lookup& lookup);
QSet<QString> references(const QJsonValue& value);

QJsonObject param(const QString& key);
QJsonObject expression(const QJsonValue& value);
QJsonObject operation(const QString& name, const QJsonArray& arguments);
QJsonObject choose(const QJsonObject& condition, const QJsonValue& thenValue,
                   const QJsonValue& elseValue);

QJsonArray resolveParameters(const QJsonArray& descriptions, const QJsonObject& values,
                             const QJsonObject& expressions);

} // namespace tvmetadata
