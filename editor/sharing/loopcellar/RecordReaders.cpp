/*
 * Turns JSON replies into plain records, in layers. The lowest helpers look up one key, check its
 * type and copy it out; the record readers chain them with &&, so the first failing field ends the
 * record. Above them, one template parses a whole array body, and processGetPatchResponse() parses
 * a single detail document. Required fields fail the record, while inline taxonomy references,
 * files and authors that can't be read become empty entries, so one damaged reference doesn't cost
 * the whole patch.
 */
#include "sharing/loopcellar/RecordReaders.h"
#include "sharing/loopcellar/ServiceSettings.h"
#include "sharing/loopcellar/api_common.h"

namespace loopcellar {

namespace {

// Iterative, so that deep nesting in a reply costs heap, not stack.
constexpr unsigned PARSE_FLAGS = rapidjson::kParseIterativeFlag;

// The value must be an object, since FindMember() requires one; the callers test IsObject() first.
// The pointer refers into the parsed document and is good only while that document lives.
const JsonValue* member(const JsonValue& object, const char* key)
{
    const auto it = object.FindMember(key);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

// A JSON number written as an integer within the signed 32-bit range.
bool readInt32(const JsonValue& object, const char* key, int32_t& target)
{
    // IsInt() refuses 3.0, which is parsed as a double, and 2147483648, which is one past the
    // range.
    const JsonValue* v = member(object, key);
    if (!v || !v->IsInt())
        return false;
    target = v->GetInt();
    return true;
}

// Goes through readInt32(), so a count above 2147483647 fails although the field is 64 bits wide.
// The target is written only on success.
bool readCount(const JsonValue& object, const char* key, int64_t& target)
{
    int32_t value = 0;
    if (!readInt32(object, key, value))
        return false;
    target = value;
    return true;
}

// Copied up to its first NUL character.
bool readText(const JsonValue& object, const char* key, std::string& target)
{
    const JsonValue* v = member(object, key);
    if (!v || !v->IsString())
        return false;
    target = v->GetString();
    return true;
}

// An unreadable time text is -1 in the field, not a failure.
bool readTime(const JsonValue& object, const char* key, int64_t& target)
{
    const JsonValue* v = member(object, key);
    if (!v || !v->IsString())
        return false;
    ISO8601ToTimestamp(target, v->GetString(), v->GetStringLength());
    return true;
}

// All or nothing: when a later field fails, the id already read is dropped too, so callers see id
// 0 (INVALID_ID) rather than a half-filled reference.
TaxonomyInline readInline(const JsonValue& value)
{
    TaxonomyInline entry;
    if (!value.IsObject() || !readInt32(value, "id", entry.id)
        || !readText(value, "slug", entry.slug) || !readText(value, "name", entry.name))
        return {};
    return entry;
}

// Fails only when the key is absent or not an array. A bad element keeps its place as an empty
// entry: three elements with a nameless second give three entries, the second with id 0.
bool readInlineList(const JsonValue& object, const char* key, std::vector<TaxonomyInline>& target)
{
    const JsonValue* v = member(object, key);
    if (!v || !v->IsArray())
        return false;
    target.clear();
    target.reserve(v->Size());
    for (const JsonValue& element : v->GetArray())
        target.push_back(readInline(element));
    return true;
}

// The key must hold an object, but that object's own fields may be unreadable; the result is then
// an empty reference and still true.
bool readInlineObject(const JsonValue& object, const char* key, TaxonomyInline& target)
{
    const JsonValue* v = member(object, key);
    if (!v || !v->IsObject())
        return false;
    target = readInline(*v);
    return true;
}

// Absent and null artwork both count as "none" and succeed. Another type than an object fails the
// patch, while an object without a text url just leaves the artwork empty.
bool readArtwork(const JsonValue& object, Artwork& target)
{
    target = {};
    const JsonValue* v = member(object, "artwork");
    if (!v || v->IsNull())
        return true;
    if (!v->IsObject())
        return false;
    if (!readText(*v, "url", target.url))
        target = {};
    return true;
}

// Has no failure to report: whatever can't be read leaves an empty author with id 0. The reset
// comes first so that the early return leaves no former author behind.
void readAuthor(const JsonValue& object, Author& target)
{
    target = {};
    const JsonValue* v = member(object, "author");
    if (!v || !v->IsObject())
        return;
    if (!readInt32(*v, "id", target.id) || !readText(*v, "slug", target.slug)
        || !readText(*v, "name", target.name))
        target = {};
}

// An unreadable file becomes an empty one with id 0 and no url, which keeps the others in the list
// usable.
File readFile(const JsonValue& value)
{
    File file;
    if (!value.IsObject() || !readInt32(value, "id", file.id) || !readText(value, "url", file.url)
        || !readCount(value, "filesize", file.filesize)
        || !readText(value, "filename", file.filename))
        return {};
    // A size no download could have is not believed: readers reserve by it.
    if (file.filesize < 0 || uint64_t(file.filesize) > MAX_DOWNLOAD_SIZE)
        return {};
    return file;
}

// On false the patch is partly filled, so callers pass a local and discard it. readAuthor()
// returns nothing; the comma expression runs it and yields true, keeping it in the chain without
// letting it fail.
bool readPatchFields(const JsonValue& v, Patch& p)
{
    return v.IsObject() && readInt32(v, "id", p.id) && readText(v, "self", p.self)
           && readText(v, "link", p.link) && readTime(v, "created_at", p.created_at)
           && readTime(v, "updated_at", p.updated_at) && readText(v, "slug", p.slug)
           && readText(v, "title", p.title) && readText(v, "excerpt", p.excerpt)
           && readCount(v, "comment_count", p.comment_count)
           && readCount(v, "view_count", p.view_count) && readCount(v, "like_count", p.like_count)
           && readCount(v, "download_count", p.download_count)
           && readInlineList(v, "categories", p.categories) && readInlineList(v, "tags", p.tags)
           && readInlineObject(v, "platform", p.platform) && readInlineObject(v, "state", p.state)
           && readArtwork(v, p.artwork) && (readAuthor(v, p.author), true);
}

// Appends without clearing, so successive pages can collect in one list. If the third of five
// elements is bad, the first two are appended and RESULT_UNEXPECTED is returned.
template <typename Record, typename Read>
result_t parseArray(std::vector<Record>& list, const char* body, std::size_t length, Read read)
{
    rapidjson::Document document;
    // Parsing by length means the body needs no terminating NUL.
    document.Parse<PARSE_FLAGS>(body, length);
    if (document.HasParseError())
        return RESULT_BAD_JSON;
    if (!document.IsArray())
        return RESULT_UNEXPECTED;
    for (const JsonValue& element : document.GetArray()) {
        Record record;
        if (!element.IsObject() || read(record, element) != 0)
            return RESULT_UNEXPECTED;
        list.push_back(std::move(record));
    }
    return 0;
}

} // namespace

// Fields go into a local first, because the helpers write as they succeed and a late failure would
// otherwise show a mixture of old and new.
result_t parse(Taxonomy& target, const JsonValue& value)
{
    Taxonomy entry;
    if (!value.IsObject() || !readInt32(value, "id", entry.id)
        || !readText(value, "self", entry.self) || !readText(value, "name", entry.name)
        || !readText(value, "description", entry.description)
        || !readText(value, "slug", entry.slug)) {
        target = {};
        return RESULT_UNEXPECTED;
    }
    target = std::move(entry);
    return 0;
}

result_t parse(Patch& target, const JsonValue& value)
{
    Patch patch;
    if (!readPatchFields(value, patch)) {
        target = {};
        return RESULT_UNEXPECTED;
    }
    target = std::move(patch);
    return 0;
}

// Not atomic: a failure can leave the earlier detail fields already written. Callers that need all
// or nothing pass a scratch record, as processGetPatchResponse() does.
result_t parsePatchExtended(PatchExtended& target, const JsonValue& value, bool patchSet)
{
    if (!patchSet) {
        const result_t result = parse(static_cast<Patch&>(target), value);
        if (result != 0)
            return result;
    }
    if (!value.IsObject() || !readText(value, "content", target.content)
        || !readText(value, "code", target.code))
        return RESULT_UNEXPECTED;
    const JsonValue* files = member(value, "files");
    if (!files || !files->IsArray())
        return RESULT_UNEXPECTED;
    std::vector<File> list;
    list.reserve(files->Size());
    for (const JsonValue& element : files->GetArray())
        list.push_back(readFile(element));
    // Replaces the former files rather than adding to them.
    target.files = std::move(list);
    if (!readText(value, "preview_url", target.preview_url)
        || !readText(value, "source_code_url", target.source_code_url)
        || !readText(value, "revision", target.revision))
        return RESULT_UNEXPECTED;
    // The license is optional: absent or null leaves the field as it was passed in. An object with
    // unreadable fields gives an empty license, not a failure.
    const JsonValue* license = member(value, "license");
    if (license && !license->IsNull()) {
        if (!license->IsObject())
            return RESULT_UNEXPECTED;
        target.license = readInline(*license);
    }
    return 0;
}

result_t processGetPatchResponse(PatchExtended& target, const char* body, std::size_t length,
                                 const Patch& listRecord)
{
    rapidjson::Document document;
    document.Parse<PARSE_FLAGS>(body, length);
    if (document.HasParseError())
        return RESULT_BAD_JSON;
    if (!document.IsObject())
        return RESULT_UNEXPECTED;
    // The list part comes from listRecord, and the document's own values for those fields are not
    // looked at. Working on a copy keeps the target whole if a detail field fails.
    PatchExtended copy;
    static_cast<Patch&>(copy) = listRecord;
    if (parsePatchExtended(copy, document, true) != 0)
        return RESULT_UNEXPECTED;
    target = std::move(copy);
    return 0;
}

// parse() is overloaded, so it can't be handed to the template by name; the lambda's record type
// picks the overload.
result_t parseObjects(std::vector<Taxonomy>& list, const char* body, std::size_t length)
{
    return parseArray(list, body, length, [](Taxonomy& record, const JsonValue& value) {
        return parse(record, value);
    });
}

result_t parsePatches(std::vector<Patch>& list, const char* body, std::size_t length)
{
    return parseArray(list, body, length,
                      [](Patch& record, const JsonValue& value) { return parse(record, value); });
}

} // namespace loopcellar
