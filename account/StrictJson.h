#pragma once
#include <QByteArray>
#include <QJsonObject>

namespace tvaccount {

// The largest document json() accepts: 1 MiB.
constexpr int STRICT_JSON_MAX_BYTES = 1048576;

// True and the object when `bytes` (at most 1 MiB, an optional UTF-8 byte
// order mark first) are valid UTF-8 JSON whose top-level value is an object
// and in which no object, at any depth, holds a key twice (compared after
// unescaping), no string holds a lone surrogate escape and none opens with
// U+FEFF (Qt's reader would drop it, so encode() could not write it back),
// and every number encode() writes reads back as the same value.
// On false `object` is left as it was. Never throws.
bool json(const QByteArray& bytes, QJsonObject& object);
// The same with another size limit, for authenticated records of our own
// that may be larger than a document from the network.
bool json(const QByteArray& bytes, QJsonObject& object, int maxBytes);

// Compact UTF-8 JSON with the keys in ascending order.
QByteArray encode(const QJsonObject& object);

} // namespace tvaccount
