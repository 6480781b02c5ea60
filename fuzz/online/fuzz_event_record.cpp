// An event whose property texts come from the input: its record must stay
// one JSON object that gives those texts back unchanged.
#include "online/EditorEvent.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), int(size));
    const int split = input.indexOf('\0');
    EditorEvent event("ac_trig");
    const QString first = QString::fromUtf8(split < 0 ? input : input.left(split));
    const QString second = QString::fromUtf8(split < 0 ? QByteArray() : input.mid(split + 1));
    event["aia"] = first;
    event["ait"] = second;
    const QJsonObject record = QJsonDocument::fromJson(event.serialize()).object();
    const QJsonObject z = record.value(QStringLiteral("z")).toObject();
    if (z.value(QStringLiteral("aia")).toString() != first
        || z.value(QStringLiteral("ait")).toString() != second)
        std::abort();
    return 0;
}
