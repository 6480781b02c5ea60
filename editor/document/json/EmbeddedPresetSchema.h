#pragma once
// The JSON preset format's schema, compiled into the editor, and the check
// of a preset document against it.

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <cstddef>
#include <functional>

namespace tolvane_editor_schema {

// Compact, keys sorted; generated at build time from
// resources/schemas/preset-parameter-rules.json.
extern const char TOLVANE_EDITOR_PRESET_SCHEMA_JSON[];
extern const std::size_t TOLVANE_EDITOR_PRESET_SCHEMA_JSON_LEN;

struct EmbeddedPresetSchema
{
    const char* text = nullptr;
    std::size_t length = 0;
};

using EmbeddedPresetSchemaProvider = std::function<bool(EmbeddedPresetSchema*)>;

void setEmbeddedPresetSchemaProvider(EmbeddedPresetSchemaProvider provider);
// Asks the provider; with none it clears the record and answers false.
bool getEmbeddedPresetSchema(EmbeddedPresetSchema* schema);
// Installs the built-in provider once per process; always true.
bool ensureEmbeddedPresetSchemaRegistration();

} // namespace tolvane_editor_schema

// Compiles the schema once per process (also under concurrent first calls);
// whether a compiled schema exists.
bool prewarmEmbeddedPresetSchemaCache();

// While deferred, new documents do not compile the schema: the first JSON
// check does, or a later prewarm. The editor defers it for the empty document
// its window makes before the first paint, then prewarms after the paint.
void setEmbeddedPresetSchemaPrewarmDeferred(bool deferred);
bool embeddedPresetSchemaPrewarmDeferred();

// True when the document satisfies the schema. Otherwise false with the
// message in `error` and {code, path, message} in `report`, each when given:
// the deepest failing location of the first failing row (or of the root).
bool validatePresetDocumentAgainstEmbeddedSchema(const QJsonDocument& document, QString* error,
                                                 QJsonObject* report);

// The same answer from the full check alone, without the quick reading of a
// valid document first.
bool validatePresetDocumentAgainstEmbeddedSchemaInFull(const QJsonDocument& document,
                                                       QString* error, QJsonObject* report);

enum class QuickSchemaVerdict { Invalid, Valid, Undecided };

// The quick reading's own answer: Valid only where the full check says yes.
QuickSchemaVerdict quickPresetSchemaVerdict(const QJsonDocument& document);
