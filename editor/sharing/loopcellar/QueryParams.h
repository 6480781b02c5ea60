#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace loopcellar {

// The twenty filter and sort parameters of a patch search, and which of
// them were set. Values count only for the parameters whose used bit is set.
class QueryParams
{
public:
    // The value is the parameter's bit in the used mask.
    enum Param {
        PER_PAGE,
        SEARCH,
        BEFORE,
        AFTER,
        INCLUDE,
        EXCLUDE,
        OFFSET,
        ORDER,
        ORDERBY,
        SLUG,
        AUTHOR,
        AUTHOR_EXCLUDE,
        CATEGORIES,
        CATEGORIES_EXCLUDE,
        PLATFORMS,
        PLATFORMS_EXCLUDE,
        STATES,
        STATES_EXCLUDE,
        TAGS,
        TAGS_EXCLUDE,
        PARAM_COUNT
    };
    enum Order { ASC = 0, DESC = 1 };
    enum OrderBy {
        ORDERBY_AUTHOR,
        ORDERBY_DATE,
        ORDERBY_ID,
        ORDERBY_MODIFIED,
        ORDERBY_RELEVANCE,
        ORDERBY_SLUG,
        ORDERBY_TITLE,
        ORDERBY_VIEW_COUNT,
        ORDERBY_DOWNLOAD_COUNT,
        ORDERBY_LIKE_COUNT,
        ORDERBY_COUNT
    };
    using Ids = std::vector<int32_t>;
    using Texts = std::vector<std::string>;

    QueryParams& setItemsPerPage(uint64_t count) { return setNumber(PER_PAGE, count); }
    QueryParams& setSearchString(const char* text);
    QueryParams& setBefore(int64_t time) { return setNumber(BEFORE, uint64_t(time)); }
    QueryParams& setAfter(int64_t time) { return setNumber(AFTER, uint64_t(time)); }
    QueryParams& setIncludePatchIds(const Ids& ids) { return setIds(INCLUDE, ids); }
    QueryParams& setExcludePatchIds(const Ids& ids) { return setIds(EXCLUDE, ids); }
    QueryParams& setOffset(uint64_t count) { return setNumber(OFFSET, count); }
    QueryParams& setOrder(Order order) { return setNumber(ORDER, uint64_t(order)); }
    QueryParams& setOrderBy(OrderBy orderBy) { return setNumber(ORDERBY, uint64_t(orderBy)); }
    QueryParams& setSlugs(const Texts& slugs);
    QueryParams& setIncludeAuthorIds(const Ids& ids) { return setIds(AUTHOR, ids); }
    QueryParams& setExcludeAuthorIds(const Ids& ids) { return setIds(AUTHOR_EXCLUDE, ids); }
    QueryParams& setIncludeCategoryIds(const Ids& ids) { return setIds(CATEGORIES, ids); }
    QueryParams& setExcludeCategoryIds(const Ids& ids) { return setIds(CATEGORIES_EXCLUDE, ids); }
    QueryParams& setIncludePlatformIds(const Ids& ids) { return setIds(PLATFORMS, ids); }
    QueryParams& setExcludePlatformIds(const Ids& ids) { return setIds(PLATFORMS_EXCLUDE, ids); }
    QueryParams& setIncludeStateIds(const Ids& ids) { return setIds(STATES, ids); }
    QueryParams& setExcludeStateIds(const Ids& ids) { return setIds(STATES_EXCLUDE, ids); }
    QueryParams& setIncludeTagIds(const Ids& ids) { return setIds(TAGS, ids); }
    QueryParams& setExcludeTagIds(const Ids& ids) { return setIds(TAGS_EXCLUDE, ids); }

    // 10 when not set.
    uint64_t getItemsPerPage() const { return isSet(PER_PAGE) ? m_numbers[PER_PAGE] : 10; }
    const char* getSearchString() const { return m_search.c_str(); }
    int64_t getBefore() const { return int64_t(m_numbers[BEFORE]); }
    int64_t getAfter() const { return int64_t(m_numbers[AFTER]); }
    const Ids& getIncludePatchIds() const { return m_ids[INCLUDE]; }
    const Ids& getExcludePatchIds() const { return m_ids[EXCLUDE]; }
    uint64_t getOffset() const { return m_numbers[OFFSET]; }
    Order getOrder() const { return Order(m_numbers[ORDER]); }
    OrderBy getOrderBy() const { return OrderBy(m_numbers[ORDERBY]); }
    const Texts& getSlugs() const { return m_slugs; }
    const Ids& getIncludeAuthorIds() const { return m_ids[AUTHOR]; }
    const Ids& getExcludeAuthorIds() const { return m_ids[AUTHOR_EXCLUDE]; }
    const Ids& getIncludeCategoryIds() const { return m_ids[CATEGORIES]; }
    const Ids& getExcludeCategoryIds() const { return m_ids[CATEGORIES_EXCLUDE]; }
    const Ids& getIncludePlatformIds() const { return m_ids[PLATFORMS]; }
    const Ids& getExcludePlatformIds() const { return m_ids[PLATFORMS_EXCLUDE]; }
    const Ids& getIncludeStateIds() const { return m_ids[STATES]; }
    const Ids& getExcludeStateIds() const { return m_ids[STATES_EXCLUDE]; }
    const Ids& getIncludeTagIds() const { return m_ids[TAGS]; }
    const Ids& getExcludeTagIds() const { return m_ids[TAGS_EXCLUDE]; }

    uint32_t getUsedParams() const { return m_used; }
    bool isSet(Param param) const
    {
        return param >= 0 && param < PARAM_COUNT && (m_used >> param & 1);
    }

    bool operator==(const QueryParams& other) const;
    bool operator!=(const QueryParams& other) const { return !(*this == other); }

    // The wire name ("" outside the table), and back (-1 for an unknown name).
    static const char* paramNameToString(Param param);
    static int stringToParamName(const char* name);

    // The value as written into a query, "" when it is not set.
    std::string paramValueToString(Param param) const;
    // Sets the parameter from its query text; false (nothing changed) when
    // the text is refused.
    bool setParamFromString(Param param, const std::string& text);

private:
    QueryParams& setNumber(Param param, uint64_t value);
    QueryParams& setIds(Param param, const Ids& ids);
    void markSet(Param param) { m_used |= 1u << param; }

    uint32_t m_used = 0;
    // Counts, times (as their two's-complement bits), order and sort key.
    std::array<uint64_t, PARAM_COUNT> m_numbers{0, 0, 0, 0, 0, 0, 0, ASC, ORDERBY_ID};
    std::string m_search;
    Texts m_slugs;
    std::array<Ids, PARAM_COUNT> m_ids; // only the id-list parameters use theirs
};

// Query-string texts of parameter values, and their inverses. Texts are
// percent-encoded byte by byte; lists are joined by "%2c".
std::string url_encode(const std::string& text);
std::string url_encode(const QueryParams::Texts& texts);
std::string url_encode(const QueryParams::Ids& ids);
std::string url_encode(uint64_t count);
std::string url_encode_time(int64_t time);
std::string url_encode(QueryParams::Order order);
std::string url_encode(QueryParams::OrderBy orderBy);

bool url_decode(std::string& target, const std::string& text);
bool url_decode(QueryParams::Texts& target, const std::string& text);
bool url_decode(QueryParams::Ids& target, const std::string& text);
bool url_decode(uint64_t& target, const std::string& text);
bool url_decode_time(int64_t& target, const std::string& text);
bool url_decode(QueryParams::Order& target, const std::string& text);
bool url_decode(QueryParams::OrderBy& target, const std::string& text);

// The patch list's request path for these parameters, without a page.
std::string buildGetPatchesQuery(const QueryParams& params);

} // namespace loopcellar
