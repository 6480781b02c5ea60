/*
 * Checks a preset document against a built-in schema and reports one failing place as code, path
 * and message. A replaceable provider supplies the schema text, which is compiled once per process
 * into a schema for the whole document and one for a single row. A check first asks for a plain
 * yes or no, from the quick reading where allowed and able, else from valijson. Only a failure
 * runs valijson again to collect errors, on one row or on the document with its rows emptied. A
 * mutex guards the provider, a once flag the compiled cache.
 */
#include "document/json/EmbeddedPresetSchema.h"
#include "document/json/PresetJsonAdapter.h"
#include "document/json/PresetSchemaQuickCheck.h"

#include "mcp_shared/tolvane_preset_schema_id.h"
#include "pipes/PipeJsonValues.h"

#include <nlohmann/json.hpp>
#include <valijson/adapters/nlohmann_json_adapter.hpp>
#include <valijson/schema.hpp>
#include <valijson/schema_parser.hpp>
#include <valijson/validation_results.hpp>
#include <valijson/validator.hpp>

#include <QJsonArray>
#include <QMutex>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <mutex>

namespace tolvane_editor_schema {

namespace {
QMutex s_providerMutex;
EmbeddedPresetSchemaProvider& provider()
{
    static EmbeddedPresetSchemaProvider p;
    return p;
}
} // namespace

void setEmbeddedPresetSchemaProvider(EmbeddedPresetSchemaProvider p)
{
    QMutexLocker lock(&s_providerMutex);
    provider() = std::move(p);
}

bool getEmbeddedPresetSchema(EmbeddedPresetSchema* schema)
{
    EmbeddedPresetSchemaProvider p;
    {
        // The provider is copied under the lock and called outside it; one that itself sets
        // another provider would otherwise deadlock on this mutex.
        QMutexLocker lock(&s_providerMutex);
        p = provider();
    }
    if (!p) {
        // The caller's struct is cleared, so that a failure leaves no earlier text in it.
        if (schema)
            *schema = EmbeddedPresetSchema();
        return false;
    }
    return p(schema);
}

bool ensureEmbeddedPresetSchemaRegistration()
{
    static std::once_flag once;
    // The built-in text is installed at the first call only, so a provider set after that stays in
    // place.
    std::call_once(once, [] {
        setEmbeddedPresetSchemaProvider([](EmbeddedPresetSchema* schema) {
            if (schema)
                *schema = {TOLVANE_EDITOR_PRESET_SCHEMA_JSON,
                           TOLVANE_EDITOR_PRESET_SCHEMA_JSON_LEN};
            return true;
        });
    });
    return true;
}

} // namespace tolvane_editor_schema

namespace {

using Adapter = valijson::adapters::NlohmannJsonAdapter;
// Documents are checked as the application framework holds them, with no
// second text and parse: its numbers are doubles, and a whole number of any
// size counts as an integer, as it would once written out.
using DocumentAdapter = PresetJsonAdapter;

// The compiled schema, and the same schema with a row as its root, which
// checks one row at a time: a report is built from the first failing row
// alone, so a huge document cannot make the report huge.
struct CompiledSchema
{
    valijson::Schema document;
    valijson::Schema row;
    // The yes/no readings of both, which answer first where they decide.
    PresetSchemaQuickCheck quick;
    PresetSchemaQuickCheck quickRow;
    // Speaks for the two valijson schemas, which must not be used while it is false; the quick
    // readings are compiled after it is set.
    bool ready = false;
    QString error;
};

// Turns the parser's exception into false and a message that names `label`; `out` is assigned only
// on success, and `error` may be null.
bool parsePresetJsonText(const QByteArray& text, const QString& label, nlohmann::json& out,
                         QString* error)
{
    try {
        out = nlohmann::json::parse(text.constData(), text.constData() + text.size());
        return true;
    } catch (const std::exception& e) {
        if (error)
            *error =
                QStringLiteral("Failed to parse %1: %2").arg(label, QString::fromUtf8(e.what()));
        return false;
    }
}

void compileEmbeddedPresetSchema(CompiledSchema& cache)
{
    using namespace tolvane_editor_schema;
    ensureEmbeddedPresetSchemaRegistration();
    EmbeddedPresetSchema text;
    if (!getEmbeddedPresetSchema(&text) || !text.text || text.length == 0) {
        cache.error = QStringLiteral("Failed to load embedded preset schema.");
        return;
    }
    nlohmann::json parsed;
    // fromRawData wraps the provider's text without copying it, so that text must stay alive until
    // the parse returns.
    if (!parsePresetJsonText(QByteArray::fromRawData(text.text, int(text.length)),
                             QStringLiteral("embedded preset schema"), parsed, &cache.error))
        return;
    try {
        valijson::SchemaParser parser(valijson::SchemaParser::kDraft7);
        parser.populateSchema(Adapter(parsed), cache.document);
        // The row schema starts as a copy of the whole, so whatever else stands at the root stays
        // within reach of references. The keywords that describe the document object are dropped,
        // or a row would be held to them.
        nlohmann::json rowRoot = parsed;
        for (const char* key : {"properties", "required", "additionalProperties", "type"})
            rowRoot.erase(key);
        // at() throws on a missing key, so a schema without this path ends in the catch below as a
        // compile error.
        rowRoot["oneOf"] = parsed.at("properties").at("rows").at("items").at("oneOf");
        parser.populateSchema(Adapter(rowRoot), cache.row);
        cache.ready = true;
        cache.quick.compile(parsed);
        cache.quickRow.compile(rowRoot);
    } catch (const std::exception& e) {
        cache.error = QStringLiteral("Failed to compile embedded preset schema: %1")
                          .arg(QString::fromUtf8(e.what()));
    }
}

const CompiledSchema& compiledSchema()
{
    static CompiledSchema cache;
    static std::once_flag once;
    // Other threads wait here while one compiles. A failure counts as done too: it is not retried,
    // and later callers get the same error.
    std::call_once(once, [] { compileEmbeddedPresetSchema(cache); });
    return cache;
}

// valijson names no keyword; the keyword is read off its message.
QString keywordOf(const std::string& description)
{
    static const std::pair<const char*, const char*> KEYWORDS[] = {
        {"enum", "enum"},
        {"'type'", "type"},
        {"type constraint", "type"},
        {"additionalProperties", "additionalProperties"},
        {"required property", "required"},
        {"anyOf", "anyOf"},
        {"oneOf", "oneOf"},
        {"allOf", "allOf"},
        {"'not'", "not"},
        {"'then'", "then"},
        {"'else'", "else"},
        {"greater than or equal", "minimum"},
        {"less than or equal", "maximum"},
        {"minimum", "minimum"},
        {"maximum", "maximum"},
        {"minLength", "minLength"},
        {"string length", "minLength"},
        {"fewer items", "minItems"},
        {"more items", "maxItems"},
        {"minItems", "minItems"},
        {"maxItems", "maxItems"},
        {"const", "const"},
        {"property name", "properties"},
        {"items", "items"},
    };
    // The first text found wins, so the table's order matters: "fewer items" also contains
    // "items", and "type constraint" also contains "const", but the more specific entries stand
    // earlier.
    for (const auto& [text, keyword] : KEYWORDS) {
        if (description.find(text) != std::string::npos)
            return QString::fromLatin1(keyword);
    }
    return QStringLiteral("schema");
}

// valijson's context ("<root>", "[rows]", "[2]", …) as a JSON Pointer.
QString pointerOf(const std::vector<std::string>& context, const QString& prefix)
{
    // With the prefix "/rows/3", the context "<root>", "[pipes]", "[0]" gives "/rows/3/pipes/0".
    QString pointer = prefix;
    for (const std::string& part : context) {
        if (part == "<root>")
            continue;
        std::string token = part;
        if (token.size() >= 2 && token.front() == '[' && token.back() == ']')
            token = token.substr(1, token.size() - 2);
        if (token.size() >= 2 && token.front() == '"' && token.back() == '"')
            token = token.substr(1, token.size() - 2);
        QString escaped = QString::fromStdString(token);
        // The tilde is escaped first: in the other order the one in a new "~1" would be escaped
        // again, and "a/b" would end as "a~01b" instead of "a~1b".
        escaped.replace(QLatin1Char('~'), QStringLiteral("~0"))
            .replace(QLatin1Char('/'), QStringLiteral("~1"));
        pointer += QLatin1Char('/') + escaped;
    }
    return pointer;
}

// The deepest failing location wins, the later one among equally deep.
void report(const valijson::ValidationResults& results, const QString& prefix, QString* error,
            QJsonObject* reportObject)
{
    QString path = prefix;
    // Stands if the results hold no error; its code then comes out as "schema".
    std::string message = "validation failed";
    bool first = true;
    for (const valijson::ValidationResults::Error& e : results) {
        const QString pointer = pointerOf(e.context, prefix);
        // The pointer's length in characters serves as its depth, and >= lets a later error of
        // equal length replace the earlier one.
        if (first || pointer.size() >= path.size()) {
            path = pointer;
            message = e.description;
            first = false;
        }
    }
    // The location and the message name keys and values of the file: a
    // hostile one is quoted in part.
    path = elidedPointer(path);
    // The keyword is read from the full message, since the shortening below could cut out the
    // words it is found by.
    const QString code = keywordOf(message);
    const QString text = boundedMessage(elidedQuotedParts(QString::fromStdString(message)));
    if (reportObject)
        *reportObject = QJsonObject{{QStringLiteral("code"), code},
                                    {QStringLiteral("path"), path},
                                    {QStringLiteral("message"), text}};
    if (error)
        *error = QStringLiteral(
                     "Preset JSON failed schema validation at %1 against %2 with keyword %3: %4")
                     .arg(path.isEmpty() ? QStringLiteral("#") : path,
                          QString::fromLatin1(TOLVANE_PRESET_SCHEMA_ID), code, text);
}

// A pipe type longer than any name fails the schema as any unknown name
// does, but the schema's type dispatch converts the text again for each of
// its comparisons: such a type is checked as the empty text, which fails
// the same way at the same place with the same message.
QJsonValue withLongTypesShortened(const QJsonValue& root)
{
    // A type of 64 UTF-16 units is kept, one of 65 becomes empty.
    constexpr int LONGEST_NAME = 64;
    // Qt's toObject and toArray give empty values for any other kind, so malformed rows or pipes
    // are passed over unchanged and left for the schema to judge.
    QJsonObject document = root.toObject();
    QJsonArray rows = document.value(QStringLiteral("rows")).toArray();
    bool shortened = false;
    for (int r = 0; r < rows.size(); ++r) {
        QJsonObject row = rows[r].toObject();
        QJsonArray pipes = row.value(QStringLiteral("pipes")).toArray();
        bool rowShortened = false;
        for (int p = 0; p < pipes.size(); ++p) {
            const QJsonValue type = pipes[p].toObject().value(QStringLiteral("type"));
            if (!type.isString() || type.toString().size() <= LONGEST_NAME)
                continue;
            // Qt hands out these values as copies, so a change has to be written back at each
            // level: pipe into pipes, pipes into row, row into rows.
            QJsonObject pipe = pipes[p].toObject();
            pipe.insert(QStringLiteral("type"), QString());
            pipes[p] = pipe;
            rowShortened = true;
        }
        if (!rowShortened)
            continue;
        row.insert(QStringLiteral("pipes"), pipes);
        rows[r] = row;
        shortened = true;
    }
    if (!shortened)
        return root;
    document.insert(QStringLiteral("rows"), rows);
    return document;
}

} // namespace

// Compiles on the first call, so that later checks need not wait for it; false means that the
// compile failed.
bool prewarmEmbeddedPresetSchemaCache() { return compiledSchema().ready; }

namespace {
// Only stored and handed back here: compiledSchema does not consult it. Atomic, so that threads
// can set and read it without a lock.
std::atomic<bool> s_prewarmDeferred{false};
} // namespace

void setEmbeddedPresetSchemaPrewarmDeferred(bool deferred) { s_prewarmDeferred = deferred; }

bool embeddedPresetSchemaPrewarmDeferred() { return s_prewarmDeferred; }

namespace {

// An array root has no rows to shorten and goes through as it is; a null document becomes an empty
// object.
QJsonValue rootOf(const QJsonDocument& document)
{
    return document.isArray() ? QJsonValue(document.array())
                              : withLongTypesShortened(QJsonValue(document.object()));
}

// True if the document passes. Both outputs may be null and are written only on failure; a schema
// that is not ready, or an exception, fills `error` but leaves `reportObject` untouched.
bool validate(const QJsonDocument& document, QString* error, QJsonObject* reportObject,
              bool quickFirst)
{
    const CompiledSchema& schema = compiledSchema();
    if (!schema.ready) {
        if (error)
            *error = schema.error.isEmpty()
                         ? QStringLiteral("Failed to compile embedded preset schema.")
                         : schema.error;
        return false;
    }
    const QJsonValue root = rootOf(document);
    // The yes/no answers from a quick reading without the full check's
    // bookkeeping of locations where it decides, as the full check would;
    // every report comes from the full check.
    const auto passes = [quickFirst](const PresetSchemaQuickCheck& quick,
                                     const valijson::Schema& full, const QJsonValue& value,
                                     valijson::Validator& validator) {
        const QuickSchemaVerdict verdict =
            quickFirst ? quick.check(value) : QuickSchemaVerdict::Undecided;
        if (verdict != QuickSchemaVerdict::Undecided)
            return verdict == QuickSchemaVerdict::Valid;
        // Without a results object valijson returns only the yes or no.
        return validator.validate(full, DocumentAdapter(value), nullptr);
    };
    try {
        valijson::Validator validator;
        if (passes(schema.quick, schema.document, root, validator))
            return true;
        // The first failing row alone, else the root with its rows left out.
        QJsonValue rest = root;
        const QJsonValue rows = root.toObject().value(QStringLiteral("rows"));
        if (rows.isArray()) {
            const QJsonArray list = rows.toArray();
            for (int i = 0; i < list.size(); ++i) {
                if (passes(schema.quickRow, schema.row, list[i], validator))
                    continue;
                valijson::ValidationResults results;
                // This second run covers the one failing row and goes to valijson even if the
                // quick reading rejected it, because the report needs its locations and messages.
                validator.validate(schema.row, DocumentAdapter(list[i]), &results);
                report(results, QStringLiteral("/rows/%1").arg(i), error, reportObject);
                return false;
            }
            // Each row has passed on its own by now, so the rows are left out of the report; an
            // empty array keeps the key present for a schema that requires it.
            QJsonObject withoutRows = root.toObject();
            withoutRows.insert(QStringLiteral("rows"), QJsonArray());
            rest = withoutRows;
        }
        valijson::ValidationResults results;
        validator.validate(schema.document, DocumentAdapter(rest), &results);
        report(results, QString(), error, reportObject);
        return false;
    } catch (const std::exception& e) {
        if (error)
            *error =
                QStringLiteral("Failed to validate preset JSON against embedded preset schema: %1")
                    .arg(QString::fromUtf8(e.what()));
        return false;
    }
}

} // namespace

// Lets the quick reading answer where it can decide, which spares a passing document the full
// check.
bool validatePresetDocumentAgainstEmbeddedSchema(const QJsonDocument& document, QString* error,
                                                 QJsonObject* reportObject)
{
    return validate(document, error, reportObject, true);
}

// Passes over the quick reading, so the verdict on the document and on its rows comes from
// valijson alone.
bool validatePresetDocumentAgainstEmbeddedSchemaInFull(const QJsonDocument& document,
                                                       QString* error, QJsonObject* reportObject)
{
    return validate(document, error, reportObject, false);
}

// Gives the quick reading's own answer with no fall back to the full check; Undecided also stands
// for a schema that did not compile. The root is prepared by rootOf as in validate, so both judge
// the same input.
QuickSchemaVerdict quickPresetSchemaVerdict(const QJsonDocument& document)
{
    const CompiledSchema& schema = compiledSchema();
    if (!schema.ready)
        return QuickSchemaVerdict::Undecided;
    return schema.quick.check(rootOf(document));
}
