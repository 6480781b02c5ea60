#include "document/json/EmbeddedPresetSchema.h"

#include "mcp_shared/tolvane_preset_schema_id.h"
#include "pipes/PipeJsonValues.h"

#include <nlohmann/json.hpp>
#include <valijson/adapters/nlohmann_json_adapter.hpp>
#include <valijson/adapters/qtjson_adapter.hpp>
#include <valijson/schema.hpp>
#include <valijson/schema_parser.hpp>
#include <valijson/validation_results.hpp>
#include <valijson/validator.hpp>

#include <QJsonArray>
#include <QMutex>

#include <algorithm>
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
        QMutexLocker lock(&s_providerMutex);
        p = provider();
    }
    if (!p) {
        if (schema)
            *schema = EmbeddedPresetSchema();
        return false;
    }
    return p(schema);
}

bool ensureEmbeddedPresetSchemaRegistration()
{
    static std::once_flag once;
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
// second text and parse: its numbers are doubles, and a whole number counts
// as an integer, as it would once written out.
using DocumentAdapter = valijson::adapters::QtJsonAdapter;

// The compiled schema, and the same schema with a row as its root, which
// checks one row at a time: a report is built from the first failing row
// alone, so a huge document cannot make the report huge.
struct CompiledSchema
{
    valijson::Schema document;
    valijson::Schema row;
    // For the check of a valid document: the schema with the items of a
    // pipeline row's "pipes" free, and the pipe's schema by type name. A
    // document that passes the first, each of whose pipes passes the schema
    // of its name, passes the whole schema.
    valijson::Schema withoutPipes;
    // The pipe's schema for one type name: the branch of the type dispatch
    // that a pipe of that name reaches, in place of the whole dispatch.
    std::map<std::string, std::unique_ptr<valijson::Schema>> pipeByType;
    bool split = false;
    bool ready = false;
    QString error;
};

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

// The dispatch node's type names when it has the one form the split reads:
// "if" the pipe's "type" is one of a list of names.
const nlohmann::json* dispatchNames(const nlohmann::json& node)
{
    if (!node.is_object() || !node.contains("if"))
        return nullptr;
    const nlohmann::json& condition = node.at("if");
    if (!condition.is_object() || condition.size() != 2
        || condition.value("required", nlohmann::json()) != nlohmann::json::array({"type"}))
        return nullptr;
    const nlohmann::json properties = condition.value("properties", nlohmann::json());
    if (!properties.is_object() || properties.size() != 1 || !properties.contains("type"))
        return nullptr;
    const nlohmann::json& type = properties.at("type");
    if (!type.is_object() || type.size() != 1 || !type.contains("enum")
        || !type.at("enum").is_array())
        return nullptr;
    for (const nlohmann::json& name : type.at("enum"))
        if (!name.is_string())
            return nullptr;
    return &condition.at("properties").at("type").at("enum");
}

// For each name of the pipe's type list, the pipe's schema with its type
// dispatch (one "allOf" of nested if/then/else on the name) replaced by the
// branch that a pipe of that name reaches. A name whose road meets another
// form of condition, or whose branch needs a definition not given, gets none.
void compilePipeTypeBranches(valijson::SchemaParser& parser, const nlohmann::json& pipe,
                             const nlohmann::json& definitions,
                             std::map<std::string, std::unique_ptr<valijson::Schema>>& out)
{
    const nlohmann::json::json_pointer names("/properties/type/enum");
    if (!pipe.contains(names) || !pipe.at(names).is_array() || !pipe.contains("allOf")
        || !pipe.at("allOf").is_array() || pipe.at("allOf").size() != 1)
        return;
    nlohmann::json typeRoot = pipe;
    typeRoot.erase("allOf");
    typeRoot["$defs"] = definitions;
    static const nlohmann::json any = nlohmann::json::object();
    for (const nlohmann::json& name : pipe.at(names)) {
        if (!name.is_string())
            return;
        const nlohmann::json* node = &pipe.at("allOf").at(0);
        bool readable = true;
        while (node->is_object() && node->contains("if")) {
            const nlohmann::json* list = dispatchNames(*node);
            if (!list) {
                readable = false;
                break;
            }
            const bool listed = std::find(list->begin(), list->end(), name) != list->end();
            const char* branch = listed ? "then" : "else";
            node = node->contains(branch) ? &node->at(branch) : &any;
        }
        if (!readable)
            continue;
        typeRoot["allOf"] = nlohmann::json::array({*node});
        auto schema = std::make_unique<valijson::Schema>();
        try {
            parser.populateSchema(Adapter(typeRoot), *schema);
        } catch (const std::exception&) {
            continue;
        }
        out[name.get<std::string>()] = std::move(schema);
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
    if (!parsePresetJsonText(QByteArray::fromRawData(text.text, int(text.length)),
                             QStringLiteral("embedded preset schema"), parsed, &cache.error))
        return;
    try {
        valijson::SchemaParser parser(valijson::SchemaParser::kDraft7);
        parser.populateSchema(Adapter(parsed), cache.document);
        nlohmann::json rowRoot = parsed;
        for (const char* key : {"properties", "required", "additionalProperties", "type"})
            rowRoot.erase(key);
        rowRoot["oneOf"] = parsed.at("properties").at("rows").at("items").at("oneOf");
        parser.populateSchema(Adapter(rowRoot), cache.row);
        cache.ready = true;
        // The split, where the schema has the form it is made for.
        const nlohmann::json::json_pointer items("/$defs/pipelineRow/properties/pipes/items");
        const nlohmann::json::json_pointer pipeDef("/$defs/pipe");
        if (parsed.contains(items) && parsed.at(items) == nlohmann::json{{"$ref", "#/$defs/pipe"}}
            && parsed.contains(pipeDef) && parsed.at(pipeDef).is_object()) {
            nlohmann::json withoutPipes = std::move(parsed);
            const nlohmann::json pipe = std::move(withoutPipes[pipeDef]);
            withoutPipes["$defs"].erase("pipe");
            withoutPipes[items] = nlohmann::json::object();
            parser.populateSchema(Adapter(withoutPipes), cache.withoutPipes);
            // The definitions the pipe's branches refer to, without the rows.
            nlohmann::json definitions = std::move(withoutPipes["$defs"]);
            for (const char* unused : {"pipelineRow", "commentRow"})
                definitions.erase(unused);
            compilePipeTypeBranches(parser, pipe, definitions, cache.pipeByType);
            cache.split = !cache.pipeByType.empty();
        }
    } catch (const std::exception& e) {
        cache.error = QStringLiteral("Failed to compile embedded preset schema: %1")
                          .arg(QString::fromUtf8(e.what()));
    }
}

const CompiledSchema& compiledSchema()
{
    static CompiledSchema cache;
    static std::once_flag once;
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
    for (const auto& [text, keyword] : KEYWORDS) {
        if (description.find(text) != std::string::npos)
            return QString::fromLatin1(keyword);
    }
    return QStringLiteral("schema");
}

// valijson's context ("<root>", "[rows]", "[2]", …) as a JSON Pointer.
QString pointerOf(const std::vector<std::string>& context, const QString& prefix)
{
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
    std::string message = "validation failed";
    bool first = true;
    for (const valijson::ValidationResults::Error& e : results) {
        const QString pointer = pointerOf(e.context, prefix);
        if (first || pointer.size() >= path.size()) {
            path = pointer;
            message = e.description;
            first = false;
        }
    }
    // The location and the message name keys and values of the file: a
    // hostile one is quoted in part.
    path = elidedPointer(path);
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
    constexpr int LONGEST_NAME = 64;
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

// The text in UTF-8 as the framework's adapter converts it; plain ASCII
// without the detour through a byte array.
std::string utf8Of(const QString& text)
{
    std::string out(size_t(text.size()), '\0');
    for (int i = 0; i < text.size(); ++i) {
        const ushort u = text.at(i).unicode();
        if (u >= 0x80)
            return text.toStdString();
        out[size_t(i)] = char(u);
    }
    return out;
}

// The document as the JSON dependency's value, for the check of a valid
// document: strings and keys converted as the framework's adapter converts
// them, and a number an integer exactly where that adapter takes it for one
// (a whole number within the int range). False when two keys of an object
// convert to the same text: such a document is checked as it is.
bool toCheckedValue(const QJsonValue& value, nlohmann::json& out)
{
    switch (value.type()) {
    case QJsonValue::Null: out = nullptr; return true;
    case QJsonValue::Bool: out = value.toBool(); return true;
    case QJsonValue::Double: {
        const int whole = value.toInt(0);
        if (whole == value.toInt(1))
            out = std::int64_t(whole);
        else
            out = value.toDouble();
        return true;
    }
    case QJsonValue::String: out = utf8Of(value.toString()); return true;
    case QJsonValue::Array: {
        const QJsonArray array = value.toArray();
        out = nlohmann::json::array();
        out.get_ref<nlohmann::json::array_t&>().reserve(size_t(array.size()));
        for (const QJsonValue item : array) {
            nlohmann::json converted;
            if (!toCheckedValue(item, converted))
                return false;
            out.push_back(std::move(converted));
        }
        return true;
    }
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        out = nlohmann::json::object();
        for (auto it = object.begin(); it != object.end(); ++it) {
            nlohmann::json converted;
            if (!toCheckedValue(it.value(), converted))
                return false;
            if (!out.emplace(utf8Of(it.key()), std::move(converted)).second)
                return false;
        }
        return true;
    }
    case QJsonValue::Undefined: break;
    }
    return false;
}

} // namespace

bool prewarmEmbeddedPresetSchemaCache() { return compiledSchema().ready; }

bool validatePresetDocumentAgainstEmbeddedSchema(const QJsonDocument& document, QString* error,
                                                 QJsonObject* reportObject)
{
    const CompiledSchema& schema = compiledSchema();
    if (!schema.ready) {
        if (error)
            *error = schema.error.isEmpty()
                         ? QStringLiteral("Failed to compile embedded preset schema.")
                         : schema.error;
        return false;
    }
    const QJsonValue root = document.isArray()
                                ? QJsonValue(document.array())
                                : withLongTypesShortened(QJsonValue(document.object()));
    try {
        valijson::Validator validator;
        // A valid document is recognised on the dependency's own values,
        // which the validator reads without converting each text again;
        // every other answer, and every report, comes from the document as
        // the framework holds it.
        nlohmann::json checked;
        if (schema.split && toCheckedValue(root, checked)
            && validator.validate(schema.withoutPipes, Adapter(checked), nullptr)) {
            bool pipesPass = true;
            const nlohmann::json& rows = checked.at("rows");
            for (const nlohmann::json& row : rows) {
                const auto pipes = row.find("pipes");
                if (pipes == row.end())
                    continue;
                for (const nlohmann::json& pipe : *pipes) {
                    // A pipe of a name without a branch: the document is
                    // checked whole.
                    const auto type = pipe.find("type");
                    const auto branch =
                        type != pipe.end() && type->is_string()
                            ? schema.pipeByType.find(type->get_ref<const std::string&>())
                            : schema.pipeByType.end();
                    pipesPass = pipesPass && branch != schema.pipeByType.end()
                                && validator.validate(*branch->second, Adapter(pipe), nullptr);
                }
            }
            if (pipesPass)
                return true;
        }
        if (validator.validate(schema.document, DocumentAdapter(root), nullptr))
            return true;
        // The first failing row alone, else the root with its rows left out.
        QJsonValue rest = root;
        const QJsonValue rows = root.toObject().value(QStringLiteral("rows"));
        if (rows.isArray()) {
            const QJsonArray list = rows.toArray();
            for (int i = 0; i < list.size(); ++i) {
                if (validator.validate(schema.row, DocumentAdapter(list[i]), nullptr))
                    continue;
                valijson::ValidationResults results;
                validator.validate(schema.row, DocumentAdapter(list[i]), &results);
                report(results, QStringLiteral("/rows/%1").arg(i), error, reportObject);
                return false;
            }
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
