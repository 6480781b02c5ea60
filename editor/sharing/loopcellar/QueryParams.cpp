/*
 * Converts search parameters to URL text and back, and builds the request path of a patch search
 * from them. The PARAMS table gives each parameter its name and its kind, and the kind selects the
 * matching url_encode or url_decode and the member that holds the value. Setters store a value and
 * mark it as set, and apart from the page size only marked parameters reach the path. Text is
 * decoded into a local first and handed to the setter only on success, so a refused text changes
 * nothing.
 */
#include "sharing/loopcellar/QueryParams.h"
#include "sharing/loopcellar/Records.h"
#include "sharing/loopcellar/api_common.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace loopcellar {

namespace {

// How a parameter is stored and written. Count and Time share the number array, while Ids have one
// list per parameter. A new kind needs a case in both paramValueToString() and
// setParamFromString().
enum class Kind { Count, Text, Time, Ids, Texts, Order, OrderBy };

struct ParamRow
{
    const char* name;
    Kind kind;
};

// Indexed by QueryParams::Param.
constexpr ParamRow PARAMS[QueryParams::PARAM_COUNT] = {
    {"per_page", Kind::Count},  {"search", Kind::Text},
    {"before", Kind::Time},     {"after", Kind::Time},
    {"include", Kind::Ids},     {"exclude", Kind::Ids},
    {"offset", Kind::Count},    {"order", Kind::Order},
    {"orderby", Kind::OrderBy}, {"slug", Kind::Texts},
    {"author", Kind::Ids},      {"author_exclude", Kind::Ids},
    {"categories", Kind::Ids},  {"categories_exclude", Kind::Ids},
    {"platforms", Kind::Ids},   {"platforms_exclude", Kind::Ids},
    {"states", Kind::Ids},      {"states_exclude", Kind::Ids},
    {"tags", Kind::Ids},        {"tags_exclude", Kind::Ids},
};

// Indexed by QueryParams::OrderBy, so the order must follow that enum. A missing name would leave
// a null pointer at the end, which url_decode() would then compare with.
constexpr const char* ORDER_BY_NAMES[QueryParams::ORDERBY_COUNT] = {
    "author", "date",  "id",         "modified",       "relevance",
    "slug",   "title", "view_count", "download_count", "like_count",
};

// Guards the table lookups, since a Param can be cast from any int, such as the -1 of
// stringToParamName().
bool inTable(QueryParams::Param param) { return param >= 0 && param < QueryParams::PARAM_COUNT; }

// Bytes copied as they are: letters, digits and !()*-._ . Everything else,
// control characters and DEL included, is written as %xx, so that no
// user text can reach the request line or headers as it stands.
bool isPlain(unsigned char c)
{
    // The zero test is needed because strchr() also finds the string's terminator, which would
    // make a NUL byte count as plain.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
           || (c != 0 && std::strchr("!()*-._", c) != nullptr);
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Turns %xx into its byte: "%2c" gives 2 * 16 + 12 = 44, a comma. A percent sign without two hex
// digits after it, as in "%4" or "%zz", is copied as it stands, and so is a plus sign.
std::string percentDecode(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0
            && hexValue(text[i + 2]) >= 0) {
            out += char(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            // Skips the two digits; the loop's own step passes the percent sign.
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Keeps empty pieces: "a,,b" gives "a", "" and "b", and an empty text gives one empty piece, so
// the result always has at least one element.
std::vector<std::string> splitAtCommas(const std::string& text)
{
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        // For the last piece comma is npos, and the huge length is cut by substr() to the rest of
        // the text.
        pieces.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos)
            return pieces;
        start = comma + 1;
    }
}

// Joins the encoded items with an encoded comma, so the ids 3 and 7 become "3%2c7". An empty list
// gives an empty string.
template <typename List, typename Encode> std::string joinEncoded(const List& items, Encode encode)
{
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i)
            out += "%2c";
        out += encode(items[i]);
    }
    return out;
}

} // namespace

std::string url_encode(const std::string& text)
{
    static const char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // Without the cast, a byte above 127 could be negative where char is signed, and the shift
        // below would index outside HEX. The UTF-8 bytes c3 a9 come out as "%c3%a9", a space as
        // "%20".
        const auto c = (unsigned char)ch;
        if (isPlain(c)) {
            out += ch;
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    return out;
}

std::string url_encode(const QueryParams::Texts& texts)
{
    return joinEncoded(texts, [](const std::string& t) { return url_encode(t); });
}

std::string url_encode(const QueryParams::Ids& ids)
{
    return joinEncoded(ids, [](int32_t id) { return std::to_string(id); });
}

std::string url_encode(uint64_t count) { return std::to_string(count); }

// A time that cannot be converted gives an empty string.
std::string url_encode_time(int64_t time)
{
    char buffer[21];
    return timestampToISO8601(buffer, time) == 0 ? std::string(buffer) : std::string();
}

// Every value other than ASC is written as "desc".
std::string url_encode(QueryParams::Order order)
{
    return order == QueryParams::ASC ? "asc" : "desc";
}

// An out-of-range value gives "unknown", which is not in the table and so is refused by
// url_decode().
std::string url_encode(QueryParams::OrderBy orderBy)
{
    return orderBy >= 0 && orderBy < QueryParams::ORDERBY_COUNT ? ORDER_BY_NAMES[orderBy]
                                                                : "unknown";
}

bool url_decode(std::string& target, const std::string& text)
{
    target = percentDecode(text);
    return true;
}

// Decoding comes before splitting, because url_encode() writes the separators as %2c and there
// would be no comma to split at.
bool url_decode(QueryParams::Texts& target, const std::string& text)
{
    target = splitAtCommas(percentDecode(text));
    return true;
}

// Pieces that are not whole numbers are dropped and do not cause a failure: "3,,x,7" gives 3 and
// 7.
bool url_decode(QueryParams::Ids& target, const std::string& text)
{
    QueryParams::Ids ids;
    for (const std::string& piece : splitAtCommas(percentDecode(text))) {
        // strtol() would read an empty piece as 0 with its end at the terminator, and the test
        // below would then accept it as an id.
        if (piece.empty())
            continue;
        char* end = nullptr;
        const long value = std::strtol(piece.c_str(), &end, 10);
        if (*end == 0)
            ids.push_back(int32_t(uint32_t(value)));
    }
    target = std::move(ids);
    return true;
}

bool url_decode(uint64_t& target, const std::string& text)
{
    // strtoull() alone would accept leading spaces and signs, and would turn "-1" into a huge
    // count.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    // strtoull() sets errno only on error, so an old value must be cleared first.
    // 18446744073709551616, one above the largest 64-bit value, is refused here.
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    if (errno == ERANGE)
        return false;
    target = value;
    return true;
}

bool url_decode_time(int64_t& target, const std::string& text)
{
    int64_t time = 0;
    if (ISO8601ToTimestamp(time, text.c_str(), text.size()) != 0)
        return false;
    target = time;
    return true;
}

bool url_decode(QueryParams::Order& target, const std::string& text)
{
    if (text != "asc" && text != "desc")
        return false;
    target = text == "asc" ? QueryParams::ASC : QueryParams::DESC;
    return true;
}

bool url_decode(QueryParams::OrderBy& target, const std::string& text)
{
    for (int i = 0; i < QueryParams::ORDERBY_COUNT; ++i) {
        if (text == ORDER_BY_NAMES[i]) {
            target = QueryParams::OrderBy(i);
            return true;
        }
    }
    return false;
}

// Null is stored as an empty text, and the parameter still counts as set.
QueryParams& QueryParams::setSearchString(const char* text)
{
    m_search = text ? text : "";
    markSet(SEARCH);
    return *this;
}

QueryParams& QueryParams::setSlugs(const Texts& slugs)
{
    m_slugs = slugs;
    markSet(SLUG);
    return *this;
}

// The index is not checked here, so callers must pass a valid Param; setParamFromString() tests it
// beforehand.
QueryParams& QueryParams::setNumber(Param param, uint64_t value)
{
    m_numbers[param] = value;
    markSet(param);
    return *this;
}

QueryParams& QueryParams::setIds(Param param, const Ids& ids)
{
    m_ids[param] = ids;
    markSet(param);
    return *this;
}

// The set marks are compared too, so a parameter left unset differs from one set explicitly to the
// same value.
bool QueryParams::operator==(const QueryParams& other) const
{
    return m_used == other.m_used && m_numbers == other.m_numbers && m_search == other.m_search
           && m_slugs == other.m_slugs && m_ids == other.m_ids;
}

const char* QueryParams::paramNameToString(Param param)
{
    return inTable(param) ? PARAMS[param].name : "";
}

// The loop condition also covers a null name, which gives -1 like an unknown one.
int QueryParams::stringToParamName(const char* name)
{
    for (int i = 0; name && i < PARAM_COUNT; ++i) {
        if (std::strcmp(name, PARAMS[i].name) == 0)
            return i;
    }
    return -1;
}

std::string QueryParams::paramValueToString(Param param) const
{
    if (!isSet(param))
        return {};
    switch (PARAMS[param].kind) {
    case Kind::Count: return url_encode(m_numbers[param]);
    case Kind::Text: return url_encode(m_search);
    // Times are kept as unsigned numbers and cast back here, so negative ones survive the round
    // trip.
    case Kind::Time: return url_encode_time(int64_t(m_numbers[param]));
    case Kind::Ids: return url_encode(m_ids[param]);
    case Kind::Texts: return url_encode(m_slugs);
    case Kind::Order: return url_encode(getOrder());
    case Kind::OrderBy: return url_encode(getOrderBy());
    }
    return {};
}

// In the cases that can fail, the setter runs only after a successful decode, and the comma
// operator then yields true in place of the setter's result.
bool QueryParams::setParamFromString(Param param, const std::string& text)
{
    if (!inTable(param))
        return false;
    switch (PARAMS[param].kind) {
    case Kind::Count: {
        uint64_t count = 0;
        return url_decode(count, text) && (setNumber(param, count), true);
    }
    case Kind::Text: {
        std::string search;
        url_decode(search, text);
        setSearchString(search.c_str());
        return true;
    }
    case Kind::Time: {
        int64_t time = 0;
        return url_decode_time(time, text) && (setNumber(param, uint64_t(time)), true);
    }
    // Cannot fail: a text without a valid id sets an empty list and still marks the parameter as
    // set.
    case Kind::Ids: {
        Ids ids;
        url_decode(ids, text);
        setIds(param, ids);
        return true;
    }
    case Kind::Texts: {
        Texts slugs;
        url_decode(slugs, text);
        setSlugs(slugs);
        return true;
    }
    case Kind::Order: {
        Order order = ASC;
        return url_decode(order, text) && (setOrder(order), true);
    }
    case Kind::OrderBy: {
        OrderBy orderBy = ORDERBY_ID;
        return url_decode(orderBy, text) && (setOrderBy(orderBy), true);
    }
    }
    return false;
}

// per_page is written whether or not it was set, so the loop starts at SEARCH, the entry after it.
// The others follow in table order, with values already encoded: a search for "lo fi" is passed on
// as "lo%20fi". The page number is left to Query::impl::next().
std::string buildGetPatchesQuery(const QueryParams& params)
{
    QueryStringBuilder builder(LOOPCELLAR_EP_PATCHES);
    builder << "per_page" << params.getItemsPerPage();
    for (int i = QueryParams::SEARCH; i < QueryParams::PARAM_COUNT; ++i) {
        const auto param = QueryParams::Param(i);
        if (!params.isSet(param))
            continue;
        // A bound of FOREVER means no limit, so the parameter is left out even though it is marked
        // as set.
        const bool unboundedTime =
            PARAMS[i].kind == Kind::Time
            && (param == QueryParams::BEFORE ? params.getBefore() : params.getAfter()) == FOREVER;
        if (!unboundedTime)
            builder << PARAMS[i].name << params.paramValueToString(param);
    }
    return builder.str();
}

} // namespace loopcellar
