// A JSON preset from outside through the schema check: it answers, and a
// refusal always carries a message (and a report when the schema refused).
// Seeds: fuzz/document/preset_json_seeds (valid presets to mutate).

#include "document/json/EmbeddedPresetSchema.h"

#include <QByteArray>
#include <QJsonDocument>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char*>(data), int(size)));
    if (document.isNull())
        return 0;
    QString error;
    QJsonObject report;
    if (!validatePresetDocumentAgainstEmbeddedSchema(document, &error, &report)) {
        if (error.isEmpty())
            std::abort();
        if (error.startsWith(QStringLiteral("Preset JSON failed schema validation")) && report.isEmpty())
            std::abort();
    }
    return 0;
}
