/*
 * Turns the raw bytes of a signed news document into checked JSON and reads release and message
 * data from it. parseAndValidateNews() checks length, layout and signature on the bytes before it
 * parses them, then checks the schema on request and the version. The reading functions take the
 * resulting document and treat missing or wrongly typed members as absent, so an empty document
 * gives default values. The verification key is the only changeable state shared between calls,
 * and a mutex guards it.
 */
#include "online/NewsDocument.h"
#include "online/SignatureVerifier.h"

#include "foundation/UiHelpers.h"

#include <QMutex>
#include <QStringList>

#include <valijson/adapters/rapidjson_adapter.hpp>
#include <valijson/schema.hpp>
#include <valijson/schema_parser.hpp>
#include <valijson/validator.hpp>

#include <cstring>

namespace {

// Offsets of the fixed layout: {"signature": "<Base64>", <next member>
constexpr char SIGNATURE_PREFIX[] = "{\"signature\": \"";
// The prefix takes bytes 0 to 14 and the 344 Base64 characters bytes 15 to 358, which puts the
// closing quote at 359. A comma and a space follow, so the other members start at 362.
constexpr unsigned long PREFIX_LENGTH = 15;
constexpr unsigned long SIGNATURE_END = 359; // the closing quote
constexpr unsigned long MEMBERS_START = 362;
constexpr unsigned long MIN_LENGTH = 365;

QMutex s_keyMutex;

// Call this only with s_keyMutex held, since it returns a reference to the shared key.
QByteArray& verificationKey()
{
    static QByteArray key = QByteArray::fromHex(TOLVANE_NEWS_PUBLIC_KEY);
    return key;
}

// The signature covers the document as if it had no signature member: the opening brace, then
// everything from MEMBERS_START up to but not including the last byte. At the minimum length of
// 365 that is byte 0 and bytes 362 and 363. Changing either range makes existing signatures fail.
bool signatureVerifies(const char* data, unsigned long length)
{
    // Bytes outside the Base64 alphabet (the closing quote) are skipped.
    const QByteArray signature = QByteArray::fromBase64(
        QByteArray::fromRawData(data + PREFIX_LENGTH, int(SIGNATURE_END + 1 - PREFIX_LENGTH)));
    // Taking a copy means the mutex is not held while the signature is checked.
    const QByteArray key = newsVerificationKey();
    SignatureVerifier verifier;
    return verifier.init(reinterpret_cast<const unsigned char*>(key.constData()), key.size())
           && verifier.update(data, 1)
           && verifier.update(data + MEMBERS_START, length - MEMBERS_START - 1)
           && verifier.finalize(signature.constData(), signature.size());
}

unsigned long byteOrderMarkLength(const char* data, unsigned long length)
{
    return length >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
}

// The iterative flag keeps deeply nested input from using up the call stack. A news document has
// passed the layout check and starts with a brace, so only the schema text can have a mark to
// skip.
template <typename Document>
void parseSkippingMark(Document& document, const char* data, unsigned long length)
{
    const unsigned long mark = byteOrderMarkLength(data, length);
    document.template Parse<rapidjson::kParseIterativeFlag>(data + mark, length - mark);
}

// Draft-04 validation through valijson over the RapidJSON values (the
// packaged RapidJSON's own schema validator fails on nested objects under
// additionalProperties). valijson is used without its exceptions here, so
// RapidJSON keeps its one assertion macro in every file; the schema is our
// own and loads (a test reads it).
bool conformsToSchema(const rapidjson::Value& document, const rapidjson::Value& schemaJson)
{
    valijson::Schema schema;
    valijson::SchemaParser parser(valijson::SchemaParser::kDraft4);
    parser.populateSchema(valijson::adapters::RapidJsonAdapter(schemaJson), schema);
    valijson::Validator validator;
    return validator.validate(schema, valijson::adapters::RapidJsonAdapter(document), nullptr);
}

// Null when the value is no object or lacks the key; FindMember may not be called on anything but
// an object. The pointer leads into the document and is valid only while that lives unchanged.
const rapidjson::Value* member(const rapidjson::Value& object, const char* key)
{
    if (!object.IsObject())
        return nullptr;
    const auto it = object.FindMember(key);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

// A missing member, one of another type and an empty string all give the same empty result.
std::string text(const rapidjson::Value& object, const char* key)
{
    const rapidjson::Value* v = member(object, key);
    return v && v->IsString() ? std::string(v->GetString(), v->GetStringLength()) : std::string();
}

bool flag(const rapidjson::Value& object, const char* key)
{
    const rapidjson::Value* v = member(object, key);
    return v && v->IsBool() && v->GetBool();
}

latest_version_info_t::Download download(const rapidjson::Value* object)
{
    if (!object)
        return {};
    return {text(*object, "url"), text(*object, "sha256")};
}

} // namespace

QByteArray newsVerificationKey()
{
    QMutexLocker lock(&s_keyMutex);
    return verificationKey();
}

void setNewsVerificationKey(const QByteArray& derKey)
{
    QMutexLocker lock(&s_keyMutex);
    verificationKey() = derKey;
}

NewsDocument parseAndValidateNews(const char* data, unsigned long length, bool validate)
{
    NewsDocument empty;
    // This check must come first, because the comparisons and the signature ranges below use fixed
    // offsets without looking at the length again.
    if (!data || length < MIN_LENGTH)
        return empty;
    // The layout around the signature is fixed; its bytes are not signed, so
    // they are checked here rather than trusted.
    if (std::memcmp(data, SIGNATURE_PREFIX, PREFIX_LENGTH) != 0
        || std::memcmp(data + SIGNATURE_END, "\", ", 3) != 0)
        return empty;
    // Checking the signature before parsing keeps unsigned content away from the JSON parser.
    if (!signatureVerifies(data, length))
        return empty;

    NewsDocument document;
    parseSkippingMark(document, data, length);
    if (document.HasParseError())
        return empty;
    if (validate) {
        rapidjson::Document schemaJson;
        parseSkippingMark(schemaJson, TV_NEWS_SCHEMA, TV_NEWS_SCHEMA_LEN);
        if (schemaJson.HasParseError())
            return empty;
        if (!conformsToSchema(document, schemaJson))
            return empty;
    }
    if (!document.IsObject())
        return empty;
    // A version that is present must be the integer 1: both 2 and the string "1" give an empty
    // document. An absent one passes this check.
    const rapidjson::Value* version = member(document, "version");
    if (version && !(version->IsInt64() && version->GetInt64() == 1))
        return empty;
    return document;
}

latest_version_info_t parseNewsForLatestVersionInfo(const NewsDocument& document)
{
    latest_version_info_t info;
    const rapidjson::Value* wversion = member(document, "wversion");
    if (wversion && wversion->IsUint())
        info.wversion = wversion->GetUint();
    const rapidjson::Value* latest = member(document, "latest");
    if (!latest)
        return info;
    if (const rapidjson::Value* editor = member(*latest, "editor")) {
        info.editorVersion = text(*editor, "version");
        info.editorImportant = flag(*editor, "important");
        const rapidjson::Value* platforms = member(*editor, "platforms");
        // Entry i belongs to PLATFORM_NAMES[i]; a platform the document does not list gets an
        // empty url and sha256.
        for (int i = 0; i < 4 && platforms; ++i)
            info.platforms[i] =
                download(member(*platforms, latest_version_info_t::PLATFORM_NAMES[i]));
    }
    if (const rapidjson::Value* firmware = member(*latest, "firmware")) {
        info.firmwareVersion = text(*firmware, "version");
        info.firmwareImportant = flag(*firmware, "important");
        info.firmwareDownload = download(firmware);
    }
    return info;
}

bool parseLatestMessage(latest_message_t& message, const NewsDocument& document)
{
    // Clearing the message first means a failed read leaves no older message behind. The new one
    // is built apart and copied over only when its version is at least 1 and both times parse. A
    // message that is complete but not valid now is still stored, although the result is false.
    message = latest_message_t();
    const rapidjson::Value* object = member(document, "message");
    if (!object)
        return false;
    const rapidjson::Value* version = member(*object, "version");
    latest_message_t read;
    read.version = version && version->IsInt() ? version->GetInt() : -1;
    const bool usable = read.version >= 1
                        && iso8601ToDateTime(read.start, text(*object, "start").c_str())
                        && iso8601ToDateTime(read.end, text(*object, "end").c_str());
    if (!usable)
        return false;
    read.title = QString::fromStdString(text(*object, "title"));
    read.contents = QString::fromStdString(text(*object, "contents"));
    message = read;
    return message.isValid();
}

// Parts compare as numbers, so "1.9" is less than "1.10". "1.2" is less than "1.2.1" because the
// missing part counts as 0, while "1.2" and "1.2.0" are equal and give false either way round.
bool versionIsLess(const QString& a, const QString& b)
{
    const QStringList left = a.split(QLatin1Char('.'));
    const QStringList right = b.split(QLatin1Char('.'));
    const auto number = [](const QStringList& parts, int i) {
        return i < parts.size() ? parts[i].toLongLong() : 0; // 0 when not a number
    };
    for (int i = 0; i < std::max(left.size(), right.size()); ++i) {
        const qlonglong x = number(left, i), y = number(right, i);
        if (x != y)
            return x < y;
    }
    return false;
}
