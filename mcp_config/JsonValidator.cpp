/*
 * Validates JSON text and looks values up in it, either through a parsed tree or through a single
 * event pass that builds none. Both ways send the parser's events through a depth limiter and pick
 * the parser flags in one place, so they accept the same texts for the same options. The event
 * pass tracks which container it is in and records the wanted server entries along with the byte
 * range of the object that holds them. Text containing a NUL byte is turned away before a tree or
 * scan parse, and errors are worded as a description followed by line and column.
 */
#include "mcp_config/JsonValidator.h"

#include "mcp_config/Utf8.h"

#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace mcpconfig {
namespace {

using Document = rapidjson::Document;
using Value = rapidjson::Value;

// Forwards every event to `Inner` and stops the parse beyond the depth limit.
template <typename Inner> class DepthLimiter
{
public:
    // With a null inner handler the events are only counted for depth, which is how isValid checks
    // a text without storing anything.
    explicit DepthLimiter(Inner* inner) : m_inner(inner) {}

    bool depthExceeded() const { return m_exceeded; }

    bool Null() { return !m_inner || m_inner->Null(); }
    bool Bool(bool b) { return !m_inner || m_inner->Bool(b); }
    bool Int(int i) { return !m_inner || m_inner->Int(i); }
    bool Uint(unsigned i) { return !m_inner || m_inner->Uint(i); }
    bool Int64(int64_t i) { return !m_inner || m_inner->Int64(i); }
    bool Uint64(uint64_t i) { return !m_inner || m_inner->Uint64(i); }
    bool Double(double d) { return !m_inner || m_inner->Double(d); }
    bool RawNumber(const char* s, rapidjson::SizeType n, bool copy)
    {
        return !m_inner || m_inner->RawNumber(s, n, copy);
    }
    bool String(const char* s, rapidjson::SizeType n, bool copy)
    {
        return !m_inner || m_inner->String(s, n, copy);
    }
    bool Key(const char* s, rapidjson::SizeType n, bool copy)
    {
        return !m_inner || m_inner->Key(s, n, copy);
    }
    bool StartObject() { return enter() && (!m_inner || m_inner->StartObject()); }
    bool EndObject(rapidjson::SizeType n)
    {
        // Undoes the increment made by enter, so siblings do not add up: only containers open at
        // the same time count.
        --m_depth;
        return !m_inner || m_inner->EndObject(n);
    }
    bool StartArray() { return enter() && (!m_inner || m_inner->StartArray()); }
    bool EndArray(rapidjson::SizeType n)
    {
        --m_depth;
        return !m_inner || m_inner->EndArray(n);
    }

private:
    bool enter()
    {
        // The outermost container is depth 1, so 1024 nested ones pass and the 1025th returns
        // false. The parser then stops with a termination error, and m_exceeded lets the caller
        // name the real cause.
        if (++m_depth > JSON_MAX_DEPTH) {
            m_exceeded = true;
            return false;
        }
        return true;
    }

    Inner* m_inner;
    int m_depth = 0;
    bool m_exceeded = false;
};

// Encoding validation is asked of the parser only for a text that is not
// well-formed UTF-8 (see invalidUtf8At), so that it reports the fault as before; a
// well-formed text parses the same without it, and much faster.

template <unsigned Flags, typename Stream, typename Handler>
rapidjson::ParseResult runParse(Stream& stream, bool validate, Handler& handler)
{
    // The flags are template arguments, fixed at compile time, so the run-time choice has to be a
    // branch between two instantiations.
    rapidjson::Reader reader;
    if (validate)
        return reader.Parse<Flags | rapidjson::kParseValidateEncodingFlag>(stream, handler);
    return reader.Parse<Flags>(stream, handler);
}

// Parses [data, data + size) with `options`; `stream` is the parser's, so
// that a handler can ask it for offsets.
template <unsigned ExtraFlags = 0, typename Stream, typename Handler>
rapidjson::ParseResult parseWith(Stream& stream, const char* data, size_t size,
                                 const JsonParseOptions& options, Handler& handler)
{
    using namespace rapidjson;
    // The iterative parser keeps its state on a heap stack, so deeply nested input cannot exhaust
    // the call stack before the limiter stops it.
    constexpr unsigned BASE_FLAGS = kParseIterativeFlag | ExtraFlags;
    const bool validate = invalidUtf8At(data, size) != SIZE_MAX;
    // Each combination of options needs its own instantiation, for the same reason as in runParse;
    // strict JSON is the one left at the end.
    if (options.allowComments && options.allowTrailingCommas)
        return runParse<BASE_FLAGS | kParseCommentsFlag | kParseTrailingCommasFlag>(
            stream, validate, handler);
    if (options.allowComments)
        return runParse<BASE_FLAGS | kParseCommentsFlag>(stream, validate, handler);
    if (options.allowTrailingCommas)
        return runParse<BASE_FLAGS | kParseTrailingCommasFlag>(stream, validate, handler);
    return runParse<BASE_FLAGS>(stream, validate, handler);
}

template <typename Handler>
rapidjson::ParseResult parseWith(const std::string& text, const JsonParseOptions& options,
                                 Handler& handler)
{
    rapidjson::MemoryStream stream(text.data(), text.size());
    return parseWith(stream, text.data(), text.size(), options, handler);
}

std::string positionText(const std::string& text, size_t offset)
{
    if (offset > text.size())
        offset = text.size();
    size_t line = 1;
    size_t lineStart = 0;
    for (size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            lineStart = i + 1;
        }
    }
    return " at line " + std::to_string(line) + " and column "
           + std::to_string(offset - lineStart + 1);
}

std::string describe(rapidjson::ParseErrorCode code)
{
    std::string message = rapidjson::GetParseError_En(code);
    // The library's messages end in a full stop, which would stand in the middle of the sentence
    // once positionText is appended.
    if (!message.empty() && message.back() == '.')
        message.pop_back();
    return message;
}

// The stream reader treats a NUL byte as the end of the text.
bool hasNul(const std::string& text, size_t& at)
{
    at = text.find('\0');
    return at != std::string::npos;
}

// Walks down one object per name and gives null when a step is missing or is not an object. An
// empty path also gives null, so a caller that means the root has to handle that itself, as
// memberCount does.
const Value* findValue(const Value& root, const KeyPath& keyPath)
{
    if (keyPath.empty())
        return nullptr;
    const Value* current = &root;
    for (const std::string& name : keyPath) {
        if (!current->IsObject())
            return nullptr;
        const Value* next = nullptr;
        for (auto it = current->MemberBegin(); it != current->MemberEnd(); ++it) {
            // Comparing by length rather than as C strings keeps names apart that contain an
            // escaped NUL.
            if (it->name.GetStringLength() == name.size()
                && std::equal(name.begin(), name.end(), it->name.GetString())) {
                next = &it->value;
                // Stopping at the first match is what makes the first of several duplicate members
                // win.
                break;
            }
        }
        if (!next)
            return nullptr;
        current = next;
    }
    return current;
}

// Recurses once per nesting level; the depth limit applied while parsing bounds this as well.
nlohmann::json toJson(const Value& v)
{
    switch (v.GetType()) {
    case rapidjson::kNullType: return nullptr;
    case rapidjson::kFalseType: return false;
    case rapidjson::kTrueType: return true;
    case rapidjson::kStringType: return std::string(v.GetString(), v.GetStringLength());
    case rapidjson::kNumberType:
        // The unsigned test comes first, so 5 is kept as unsigned, -5 as signed, and 1.5 or an
        // integer beyond 64 bits as a double. Integers that fit therefore lose no digits.
        if (v.IsUint64())
            return v.GetUint64();
        if (v.IsInt64())
            return v.GetInt64();
        return v.GetDouble();
    case rapidjson::kArrayType: {
        nlohmann::json array = nlohmann::json::array();
        for (const Value& element : v.GetArray())
            array.push_back(toJson(element));
        return array;
    }
    case rapidjson::kObjectType: {
        nlohmann::json object = nlohmann::json::object();
        for (auto it = v.MemberBegin(); it != v.MemberEnd(); ++it) {
            std::string key(it->name.GetString(), it->name.GetStringLength());
            // Plain assignment would let the last duplicate win and disagree with findValue.
            if (!object.contains(key))
                object[key] = toJson(it->value);
        }
        return object;
    }
    }
    return nullptr;
}

// SAX handler behind JsonValidator::scanEntries.
class EntryScanner
{
public:
    // `stream` reports offsets, which are shifted by `base`; with
    // `serversOnly` the text is the servers object itself.
    EntryScanner(const std::string& rootKey, const std::vector<std::string>& names,
                 JsonEntryScan& scan, rapidjson::InsituStringStream& stream, size_t base,
                 bool serversOnly)
        : m_rootKey(rootKey), m_names(names), m_scan(scan), m_stream(stream), m_base(base),
          m_serversOnly(serversOnly)
    {
        m_scan = JsonEntryScan();
        m_scan.counts.assign(names.size(), 0);
        m_scan.entries.assign(names.size(), JsonEntryScan::Entry());
        m_argsValid.assign(names.size(), false);
        m_seenCommand.assign(names.size(), false);
        m_seenArgs.assign(names.size(), false);
    }

    // An args array that held anything but strings reads as no arguments.
    void finish()
    {
        // Must run after a successful parse: strings are collected as they arrive, before it is
        // known whether a later element spoils the array. For ["a", 1] the "a" is dropped here. An
        // "args" that is no array was never marked valid either.
        for (size_t k = 0; k < m_names.size(); ++k)
            if (!m_argsValid[k])
                m_scan.entries[k].args.clear();
    }

    bool Null() { return scalar(); }
    bool Bool(bool) { return scalar(); }
    bool Int(int) { return scalar(); }
    bool Uint(unsigned) { return scalar(); }
    bool Int64(int64_t) { return scalar(); }
    bool Uint64(uint64_t) { return scalar(); }
    bool Double(double) { return scalar(); }
    bool RawNumber(const char*, rapidjson::SizeType, bool) { return scalar(); }
    bool String(const char* s, rapidjson::SizeType n, bool)
    {
        // A string is either the value of the awaited "command" or, when no key is pending and the
        // innermost container is an args array, its next element. Other strings are ignored.
        if (m_pending.role == Role::Command)
            m_scan.entries[m_pending.index].command.assign(s, n);
        else if (m_pending.role == Role::None && top().role == Role::Args)
            m_scan.entries[top().index].args.emplace_back(s, n);
        m_pending = Frame();
        return true;
    }
    // Decides from the enclosing container what the coming value means and leaves that in
    // m_pending for the next value event. The same key elsewhere, such as "command" at the top
    // level, gets no role.
    bool Key(const char* s, rapidjson::SizeType n, bool)
    {
        const std::string_view key(s, n);
        const Frame& frame = top();
        m_pending = Frame();
        if (frame.role == Role::Root && key == m_rootKey) {
            // Repeats of the root key are counted, but only the first one's value is treated as
            // the servers.
            if (++m_scan.rootCount == 1)
                m_pending.role = Role::Servers;
        } else if (frame.role == Role::Servers) {
            for (size_t k = 0; k < m_names.size(); ++k) {
                // The count rises on each match, while only the first match opens an entry. A name
                // that occurs twice ends with a count of 2 and the contents of its first
                // occurrence.
                if (key == m_names[k] && ++m_scan.counts[k] == 1) {
                    m_scan.entries[k].present = true;
                    m_pending = {Role::Entry, k};
                }
            }
        } else if (frame.role == Role::Entry) {
            const size_t k = frame.index;
            if (key == std::string_view("command") && !m_seenCommand[k]) {
                // Marked at the key, not at a usable value: if the first "command" is a number, a
                // later string one is still ignored and the command stays empty.
                m_seenCommand[k] = true;
                m_pending = {Role::Command, k};
            } else if (key == std::string_view("args") && !m_seenArgs[k]) {
                m_seenArgs[k] = true;
                m_pending = {Role::Args, k};
            }
        }
        return true;
    }
    bool StartObject()
    {
        Frame frame;
        // The outermost object has no key before it, so its role comes from the mode of the scan.
        if (m_stack.empty())
            frame.role = m_serversOnly ? Role::Servers : Role::Root;
        else if (m_pending.role == Role::Servers || m_pending.role == Role::Entry)
            frame = m_pending;
        // The iterative parser reports "{" before it takes it.
        if (frame.role == Role::Servers)
            m_scan.serversBegin = m_base + m_stream.Tell();
        // Has to precede the push, because it looks at the container around this one.
        invalidateArgs();
        m_stack.push_back(frame);
        m_pending = Frame();
        return true;
    }
    bool EndObject(rapidjson::SizeType)
    {
        if (top().role == Role::Servers) {
            // The closing brace is also reported before it is taken, hence the 1 to get past it.
            // In {"s":{}} with root key s and base 0, the range is [5, 7).
            m_scan.serversEnd = m_base + m_stream.Tell() + 1;
            m_scan.serversFound = true;
        }
        return end();
    }
    bool StartArray()
    {
        Frame frame;
        if (m_pending.role == Role::Args) {
            frame = m_pending;
            // Provisional: any element that is not a string takes it back through invalidateArgs.
            // An args array inside this one has no pending key and so cannot set it.
            m_argsValid[frame.index] = true;
        }
        invalidateArgs();
        m_stack.push_back(frame);
        m_pending = Frame();
        return true;
    }
    bool EndArray(rapidjson::SizeType) { return end(); }

private:
    // Command occurs only as a pending role, since its value is a string, while Root occurs only
    // on the stack. Args is pending after its key and then on the stack while its array is open.
    enum class Role { None, Root, Servers, Entry, Command, Args };
    struct Frame
    {
        Role role = Role::None;
        size_t index = 0;
    };

    const Frame& top() const
    {
        // An empty frame stands in when nothing is open, so callers can test the role without
        // checking the stack first.
        static const Frame none;
        return m_stack.empty() ? none : m_stack.back();
    }
    // A container or non-string inside an args array.
    void invalidateArgs()
    {
        // A pending role means that the value belongs to a key, so it is no element of the array.
        if (m_pending.role == Role::None && top().role == Role::Args)
            m_argsValid[top().index] = false;
    }
    bool scalar()
    {
        invalidateArgs();
        m_pending = Frame();
        return true;
    }
    bool end()
    {
        if (!m_stack.empty())
            m_stack.pop_back();
        m_pending = Frame();
        return true;
    }

    // The scanner keeps references, not copies; names, result and stream have to outlive the
    // parse.
    const std::string& m_rootKey;
    const std::vector<std::string>& m_names;
    JsonEntryScan& m_scan;
    rapidjson::InsituStringStream& m_stream;
    size_t m_base;
    bool m_serversOnly;
    // One frame per open container, including those without a role, so that each closing event
    // pops its own.
    std::vector<Frame> m_stack;
    // The role given by the last key to its value. Every value event clears it, or it would leak
    // to the next element.
    Frame m_pending;
    // These three run parallel to m_names, as do the counts and entries of the scan.
    std::vector<bool> m_argsValid;
    std::vector<bool> m_seenCommand;
    std::vector<bool> m_seenArgs;
};

} // namespace

struct JsonDocument::Impl
{
    Document document;
    // Lookups test this first, so a document that was never parsed, or whose last parse failed,
    // answers as if it were empty.
    bool parsed = false;
};

JsonDocument::JsonDocument() : d(std::make_unique<Impl>()) {}
// Defined here because destroying the unique_ptr needs the complete Impl, which the header only
// declares.
JsonDocument::~JsonDocument() = default;

bool JsonDocument::parse(const std::string& text)
{
    std::string error;
    return parse(text, JsonParseOptions{true, true}, error);
}

bool JsonDocument::parse(const std::string& text, const JsonParseOptions& options,
                         std::string& error)
{
    d->parsed = false;
    size_t nulAt;
    if (hasNul(text, nulAt)) {
        // Drops the tree of an earlier parse. The call after it is made for its message only, as a
        // text with a NUL is invalid in any case.
        d->document.SetNull();
        JsonValidator::isValid(text, options, error);
        return false;
    }
    Document& document = d->document;
    rapidjson::ParseResult result;
    bool depthExceeded = false;
    // Populate passes the document itself as the event handler and takes over the built root only
    // if the generator returns true. The parse result and the depth flag are carried out by
    // reference, as Populate does not return them.
    auto generator = [&](Document& handler) {
        DepthLimiter<Document> limiter(&handler);
        result = parseWith(text, options, limiter);
        depthExceeded = limiter.depthExceeded();
        return !result.IsError();
    };
    document.Populate(generator);
    d->parsed = !result.IsError() && !document.HasParseError();
    if (!d->parsed) {
        document.SetNull();
        error = (depthExceeded ? std::string("Maximum nesting depth exceeded")
                               : describe(result.Code()))
                + positionText(text, result.Offset());
    }
    return d->parsed;
}

size_t JsonDocument::memberCount(const KeyPath& objectPath, const std::string& name) const
{
    if (!d->parsed)
        return 0;
    const Value* object = objectPath.empty() ? &d->document : findValue(d->document, objectPath);
    if (!object || !object->IsObject())
        return 0;
    size_t count = 0;
    for (auto it = object->MemberBegin(); it != object->MemberEnd(); ++it) {
        if (it->name.GetStringLength() == name.size()
            && std::equal(name.begin(), name.end(), it->name.GetString()))
            ++count;
    }
    return count;
}

bool JsonDocument::hasKey(const KeyPath& keyPath, std::string& valueText) const
{
    const Value* v = d->parsed ? findValue(d->document, keyPath) : nullptr;
    if (!v)
        return false;
    // With the replace handler, bytes that are not valid UTF-8 become a replacement character; the
    // default handler would throw.
    valueText = toJson(*v).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return true;
}

bool JsonDocument::hasKey(const KeyPath& keyPath) const
{
    return d->parsed && findValue(d->document, keyPath);
}

bool JsonDocument::tryGetString(const KeyPath& keyPath, std::string& value) const
{
    const Value* v = d->parsed ? findValue(d->document, keyPath) : nullptr;
    if (!v || !v->IsString())
        return false;
    value.assign(v->GetString(), v->GetStringLength());
    return true;
}

bool JsonDocument::tryGetStringArray(const KeyPath& keyPath, std::vector<std::string>& values) const
{
    const Value* v = d->parsed ? findValue(d->document, keyPath) : nullptr;
    if (!v || !v->IsArray())
        return false;
    // Collected aside, so a non-string element found halfway leaves the caller's vector as it was.
    std::vector<std::string> out;
    for (const Value& element : v->GetArray()) {
        if (!element.IsString())
            return false;
        out.emplace_back(element.GetString(), element.GetStringLength());
    }
    values = std::move(out);
    return true;
}

bool JsonValidator::isValid(const std::string& text, const JsonParseOptions& options,
                            std::string& error)
{
    size_t nulAt;
    if (hasNul(text, nulAt)) {
        // Validate the text before the NUL first so an earlier fault is reported first.
        std::string head = text.substr(0, nulAt);
        DepthLimiter<rapidjson::BaseReaderHandler<>> limiter(nullptr);
        rapidjson::ParseResult result = parseWith(head, options, limiter);
        if (result.IsError() && result.Offset() < nulAt) {
            error = (limiter.depthExceeded() ? std::string("Maximum nesting depth exceeded")
                                             : describe(result.Code()))
                    + positionText(text, result.Offset());
            return false;
        }
        error = "Invalid character" + positionText(text, nulAt);
        return false;
    }
    DepthLimiter<rapidjson::BaseReaderHandler<>> limiter(nullptr);
    rapidjson::ParseResult result = parseWith(text, options, limiter);
    if (!result.IsError())
        return true;
    error = (limiter.depthExceeded() ? std::string("Maximum nesting depth exceeded")
                                     : describe(result.Code()))
            + positionText(text, result.Offset());
    return false;
}

namespace {

// Scans one span of the text while reporting offsets and positions in the whole of it. The span
// must hold no NUL, which would end the stream early; both callers check that first.
bool scanSpan(const std::string& text, size_t begin, size_t end, const JsonParseOptions& options,
              const std::string& rootKey, const std::vector<std::string>& names, bool serversOnly,
              JsonEntryScan& scan, std::string& error)
{
    // Parsed in place, in a copy: the parser then need not copy every string
    // it reads (the bulk of a large file), which is most of its time. The
    // parser's UTF-8 check takes a lead byte's continuation bytes without
    // looking for the end, so a text that ends inside a sequence is read up
    // to three bytes past its terminating NUL: those are NULs of the copy too.
    const size_t size = end - begin;
    constexpr size_t PAST_END = 4;
    std::unique_ptr<char[]> buffer(new char[size + PAST_END]);
    std::memcpy(buffer.get(), text.data() + begin, size);
    std::memset(buffer.get() + size, '\0', PAST_END);
    rapidjson::InsituStringStream stream(buffer.get());
    EntryScanner scanner(rootKey, names, scan, stream, begin, serversOnly);
    DepthLimiter<EntryScanner> limiter(&scanner);
    rapidjson::ParseResult result = parseWith<rapidjson::kParseInsituFlag>(
        stream, text.data() + begin, size, options, limiter);
    if (result.IsError()) {
        // The parser counts from the start of the span: with begin 40, a fault at 3 is reported
        // for offset 43.
        error = (limiter.depthExceeded() ? std::string("Maximum nesting depth exceeded")
                                         : describe(result.Code()))
                + positionText(text, begin + result.Offset());
        return false;
    }
    scanner.finish();
    return true;
}

} // namespace

namespace {
// Atomic, so that scans running on several threads are all counted.
std::atomic<size_t> g_wholeScans{0};
} // namespace

size_t JsonValidator::wholeScans() { return g_wholeScans.load(); }

bool JsonValidator::scanEntries(const std::string& text, const JsonParseOptions& options,
                                const std::string& rootKey, const std::vector<std::string>& names,
                                JsonEntryScan& scan, std::string& error)
{
    ++g_wholeScans;
    size_t nulAt;
    // This path ends in false with a message and leaves scan as the caller passed it.
    if (hasNul(text, nulAt))
        return isValid(text, options, error);
    return scanSpan(text, 0, text.size(), options, rootKey, names, false, scan, error);
}

bool JsonValidator::scanServersObject(const std::string& text, size_t begin, size_t end,
                                      const JsonParseOptions& options,
                                      const std::vector<std::string>& names, JsonEntryScan& scan,
                                      std::string& error)
{
    // The order matters: the first two tests ensure that begin and end - 1 are valid indexes
    // before the braces are read.
    if (begin >= end || end > text.size() || text[begin] != '{' || text[end - 1] != '}'
        || std::memchr(text.data() + begin, '\0', end - begin)) {
        scan = JsonEntryScan();
        error = "the edited object could not be read";
        return false;
    }
    // Not compared with any key: in this mode the outermost object is the servers object, so no
    // frame has the Root role.
    static const std::string noRoot;
    if (!scanSpan(text, begin, end, options, noRoot, names, true, scan, error))
        return false;
    // The root key lies outside the span and cannot be counted, so the single occurrence is filled
    // in.
    scan.rootCount = 1;
    // The braces at both ends need not belong together. With comments allowed, {} // } parses, but
    // its object ends at 2 and not at 7, so the span is rejected.
    return scan.serversFound && scan.serversBegin == begin && scan.serversEnd == end;
}

bool JsonValidator::hasKey(const std::string& text, const KeyPath& keyPath, std::string& valueText)
{
    // Each of these static lookups parses the whole text again; for several lookups in one text, a
    // JsonDocument parses it once.
    JsonDocument document;
    return document.parse(text) && document.hasKey(keyPath, valueText);
}

bool JsonValidator::tryGetString(const std::string& text, const KeyPath& keyPath,
                                 std::string& value)
{
    JsonDocument document;
    return document.parse(text) && document.tryGetString(keyPath, value);
}

bool JsonValidator::tryGetStringArray(const std::string& text, const KeyPath& keyPath,
                                      std::vector<std::string>& values)
{
    JsonDocument document;
    return document.parse(text) && document.tryGetStringArray(keyPath, values);
}

} // namespace mcpconfig
