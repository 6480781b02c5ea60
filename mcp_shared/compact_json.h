#pragma once
// Compact JSON text byte for byte as Qt's writer gives it, written without
// building a QJsonDocument.

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// Appends `text` as a JSON string exactly as Qt's writer escapes it: the
// two-letter escapes, \u00xx for other controls, UTF-8 for the rest and
// \uxxxx for a lone surrogate. With `escapeByteOrderMark` U+FEFF is written
// as \ufeff too, unlike Qt: Qt's parser drops a raw U+FEFF that a string
// starts with, and keeps an escaped one.
void appendJsonString(QByteArray& out, const QString& text, bool escapeByteOrderMark = false);
// The same for a text that is well-formed UTF-8 and holds no encoded
// surrogate, such as what the writers below give: the bytes of its non-ASCII
// characters are copied as they are, without a round trip through QString.
void appendUtf8JsonString(QByteArray& out, const QByteArray& utf8);
// The compact JSON of `object`, byte for byte what QJsonDocument writes:
// members in the object's order, numbers through a double as Qt writes them;
// `escapeByteOrderMark` as above, for every key and string.
void appendCompactJson(QByteArray& out, const QJsonObject& object,
                       bool escapeByteOrderMark = false);
// The compact JSON of any value, as above.
void appendCompactJsonValue(QByteArray& out, const QJsonValue& value,
                            bool escapeByteOrderMark = false);
QByteArray compactJson(const QJsonObject& object);
