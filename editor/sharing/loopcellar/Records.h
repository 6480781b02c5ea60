#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The records, constants and result codes of the preset-sharing service's
// client library. Plain data: no framework types, no exceptions.
namespace loopcellar {

// Zero or a positive count is success; the negative codes name the failure.
using result_t = int;
enum : result_t {
    RESULT_REQUEST_FAILED = -1, // transport error, status other than 200, absent paging header
    RESULT_NO_STATE = -2,       // a query without state
    RESULT_BAD_JSON = -3,       // the body is not well-formed JSON
    RESULT_UNEXPECTED = -4,     // wrong shape, bad totals, unreadable text, address off the service
    RESULT_DOWNLOAD_FAILED = -5, // download: transport error
    RESULT_UNAVAILABLE = -6,     // download: status 503
};

inline constexpr const char* LOOPCELLAR_EP_CATEGORIES = "/api/alpha/categories/";
inline constexpr const char* LOOPCELLAR_EP_PLATFORMS = "/api/alpha/platforms/";
inline constexpr const char* LOOPCELLAR_EP_STATES = "/api/alpha/states/";
inline constexpr const char* LOOPCELLAR_EP_LICENSES = "/api/alpha/licenses/";
inline constexpr const char* LOOPCELLAR_EP_PATCHES = "/api/alpha/patches/";
inline constexpr const char* HEADER_TOTAL_ITEMS = "X-WP-Total";
inline constexpr const char* HEADER_TOTAL_PAGES = "X-WP-TotalPages";
inline constexpr const char* VERSION = "0.9.0-Release";
#ifdef __APPLE__
inline constexpr const char* PLATFORM = "macOS";
#else
inline constexpr const char* PLATFORM = "Linux";
#endif
inline constexpr int INVALID_ID = 0;
inline constexpr int64_t FOREVER = 0; // a time value meaning "no bound"

struct version_t
{
    uint16_t major = 0;
    uint16_t minor = 0;
    uint16_t patch = 0;
    std::string suffix;

    // "1.17.0", or "1.17.0-beta" with a suffix.
    std::string toString() const;
    // Three numbers of at most 65535 joined by ".", optionally "-suffix";
    // RESULT_UNEXPECTED leaves the target as it was.
    static result_t fromString(version_t& target, const char* text);
};

struct Taxonomy
{
    int32_t id = 0;
    std::string self;
    std::string name;
    std::string description;
    std::string slug;
};
// The four taxonomy kinds; each selects its endpoint in the per-kind templates.
struct Category : Taxonomy
{
};
struct Platform : Taxonomy
{
};
struct State : Taxonomy
{
};
struct License : Taxonomy
{
};

// A reference to a taxonomy entry inside a patch.
struct TaxonomyInline
{
    int32_t id = 0;
    std::string slug;
    std::string name;
};

struct Author
{
    int32_t id = 0;
    std::string slug;
    std::string name;
};

struct Artwork
{
    std::string url;
};

// The list record of a shared preset. Times are UTC seconds, -1 when the
// service's text was not a valid time.
struct Patch
{
    int32_t id = 0;
    std::string self;
    std::string link;
    int64_t created_at = 0;
    int64_t updated_at = 0;
    std::string slug;
    std::string title;
    std::string excerpt;
    int64_t comment_count = 0;
    int64_t view_count = 0;
    int64_t like_count = 0;
    int64_t download_count = 0;
    std::vector<TaxonomyInline> categories;
    std::vector<TaxonomyInline> tags;
    TaxonomyInline platform;
    TaxonomyInline state;
    Author author;
    Artwork artwork;
};

struct File
{
    int32_t id = 0;
    std::string url;
    int64_t filesize = 0;
    std::string filename;
};

// The detail record of a shared preset.
struct PatchExtended : Patch
{
    std::string content;
    std::string code;
    std::vector<File> files;
    std::string preview_url;
    std::string source_code_url;
    std::string revision;
    TaxonomyInline license;
};

} // namespace loopcellar
