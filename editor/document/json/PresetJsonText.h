#pragma once
// The text of a JSON preset as the editor reads and writes it, where the
// framework's JSON parser reads otherwise than other readers.

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QString>

#include <cmath>

// The document of `text` as QJsonDocument::fromJson reads it, with two of its
// readings put right first: a string that starts with a raw U+FEFF keeps it
// (the framework drops it), and of a key given twice in one object the last
// copy holds (the framework keeps either, from 17 members on). A byte-order
// mark before the text is skipped, as the framework does; a text the
// framework refuses is refused with its error.
QJsonDocument parsePresetJsonDocument(const QByteArray& text, QJsonParseError* error);

// A surrogate half without its partner (an escaped \ud800 alone) names no
// character: no UTF-8 text holds it.
bool hasUnpairedSurrogate(const QString& text);
// `text` with U+FFFD for each surrogate half without its partner; whether
// there was one in `replaced`.
QString withUnpairedSurrogatesReplaced(const QString& text, bool& replaced);

// A whole number of any size: the schema's "integer".
inline bool isWholeJsonNumber(const QJsonValue& value)
{
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    return std::isfinite(number) && std::floor(number) == number;
}
