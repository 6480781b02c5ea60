// A JSON preset from outside through the reader's parse and the schema
// check: the parse refuses exactly what the framework's parser refuses, the
// check answers, a refusal always carries a message (and a report when the
// schema refused), and a verdict the quick check decides is the full
// check's.
// Seeds: fuzz/document/preset_json_seeds (valid presets to mutate).

#include "document/json/EmbeddedPresetSchema.h"
#include "document/json/PresetJsonText.h"

#include <QByteArray>
#include <QJsonDocument>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray text = QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size));
    QJsonParseError parseError;
    const QJsonDocument document = parsePresetJsonDocument(text, &parseError);
    if (document.isNull() != QJsonDocument::fromJson(text).isNull())
        std::abort();
    if (document.isNull())
        return 0;
    QString error;
    QJsonObject report;
    const bool valid = validatePresetDocumentAgainstEmbeddedSchema(document, &error, &report);
    if (!valid) {
        if (error.isEmpty())
            std::abort();
        if (error.startsWith(QStringLiteral("Preset JSON failed schema validation")) && report.isEmpty())
            std::abort();
    }
    const QuickSchemaVerdict quick = quickPresetSchemaVerdict(document);
    if (quick != QuickSchemaVerdict::Undecided
        && (quick == QuickSchemaVerdict::Valid)
               != validatePresetDocumentAgainstEmbeddedSchemaInFull(document, nullptr, nullptr))
        std::abort();
    return 0;
}
