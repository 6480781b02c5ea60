/*
 * Talks to the sharing service over HTTP and turns each reply into records or a negative result
 * code. init() loads the four taxonomies through one connection kept for that purpose, while
 * detail requests, downloads and queries each get a connection of their own, built from the stored
 * user agent and CA path. init() should therefore run first, since it sets the path that later
 * requests copy. List requests go through Query, which this class only creates.
 */
#include "sharing/loopcellar/Client.h"
#include "sharing/loopcellar/QueryImpl.h"
#include "sharing/loopcellar/RecordReaders.h"
#include "sharing/loopcellar/ServiceHttp.h"
#include "sharing/loopcellar/ServiceSettings.h"
#include "sharing/loopcellar/api_common.h"

#include <algorithm>

namespace loopcellar {

// The four specialisations differ only in their endpoint. They must stand before fetchObjects(),
// because a template has to be specialised before its first use.
template <> std::string buildGetObjectsQuery<Category>(unsigned page, unsigned perPage)
{
    return (QueryStringBuilder(LOOPCELLAR_EP_CATEGORIES) << "page" << page << "per_page" << perPage)
        .str();
}
template <> std::string buildGetObjectsQuery<Platform>(unsigned page, unsigned perPage)
{
    return (QueryStringBuilder(LOOPCELLAR_EP_PLATFORMS) << "page" << page << "per_page" << perPage)
        .str();
}
template <> std::string buildGetObjectsQuery<State>(unsigned page, unsigned perPage)
{
    return (QueryStringBuilder(LOOPCELLAR_EP_STATES) << "page" << page << "per_page" << perPage)
        .str();
}
template <> std::string buildGetObjectsQuery<License>(unsigned page, unsigned perPage)
{
    return (QueryStringBuilder(LOOPCELLAR_EP_LICENSES) << "page" << page << "per_page" << perPage)
        .str();
}
// The page size also decides how many pages fetchObjects() accepts, so a change here moves that
// limit as well.
template <> unsigned getObjectsPerPageForType<Category>() { return 30; }
template <> unsigned getObjectsPerPageForType<Platform>() { return 30; }
template <> unsigned getObjectsPerPageForType<State>() { return 30; }
template <> unsigned getObjectsPerPageForType<License>() { return 30; }

std::string buildGetPatchQuery(int id) { return LOOPCELLAR_EP_PATCHES + std::to_string(id); }

namespace {

// Slashes in the name become underscores, so that the first slash is the one before the version:
// "My/App" starts the text as "My_App/". A null name gives an empty one, and a null organisation
// gives [''].
std::string buildUserAgent(const char* name, const version_t& version, const char* organisation)
{
    std::string application = name ? name : "";
    std::replace(application.begin(), application.end(), '/', '_');
    return application + '/' + version.toString() + " ['" + (organisation ? organisation : "")
           + "'] " + PLATFORM + " (libloopcellar: " + VERSION + ')';
}

// The paging totals of a reply; false when either header is absent.
bool readTotals(const ServiceReply& reply, unsigned long& items, unsigned long& pages)
{
    std::string itemsText, pagesText;
    if (!reply.header(HEADER_TOTAL_ITEMS, itemsText)
        || !reply.header(HEADER_TOTAL_PAGES, pagesText))
        return false;
    convertHeaderValue(items, itemsText);
    convertHeaderValue(pages, pagesText);
    return true;
}

} // namespace

struct Client::impl
{
    std::string userAgent;
    std::string caPath;
    ServiceConnection connection; // init's own
    bool initialised = false;
    std::vector<Taxonomy> categories, platforms, states, licenses;

    // The connection is built from the userAgent member, since agent has been moved from by then.
    // userAgent must therefore stay declared before connection. The CA path is empty until init()
    // sets it.
    impl(std::string agent) : userAgent(std::move(agent)), connection(userAgent, std::string()) {}

    template <typename Kind> result_t fetchObjects(std::vector<Taxonomy>& list);
};

// Loads a whole taxonomy page by page into list and returns the number of items, or a negative
// code. Kind only selects the path and the page size. On failure list may hold part of the items,
// so callers pass a scratch list.
template <typename Kind> result_t Client::impl::fetchObjects(std::vector<Taxonomy>& list)
{
    const unsigned perPage = getObjectsPerPageForType<Kind>();
    const ServiceReply first =
        connection.get(buildGetObjectsQuery<Kind>(1, perPage), MAX_JSON_BODY, RequestKind::Page);
    // Tested before ok() so that an oversized body is reported as unexpected and not as a failed
    // request.
    if (first.outcome == ServiceReply::TooLarge)
        return RESULT_UNEXPECTED;
    if (!first.ok())
        return RESULT_REQUEST_FAILED;
    unsigned long items = 0, pages = 0;
    if (!readTotals(first, items, pages))
        return RESULT_REQUEST_FAILED;
    // A taxonomy is small; totals beyond what its pages could hold are not
    // trusted for the allocation or the number of requests.
    const uint64_t maxPages = (MAX_TAXONOMY_ITEMS + perPage - 1) / perPage;
    if (items == 0 || pages == 0 || items > MAX_TAXONOMY_ITEMS || pages > maxPages)
        return RESULT_UNEXPECTED;

    list.reserve(items);
    parseObjects(list, first.body.data(), first.body.size()); // a short page fails the count below
    // Page 1 is already in the list. With 65 items at 30 a page the service reports 3 pages, and
    // the loop asks for pages 2 and 3. It stops early once the list holds more than the announced
    // total.
    for (unsigned page = 2; page <= pages && list.size() <= items; ++page) {
        const ServiceReply reply = connection.get(buildGetObjectsQuery<Kind>(page, perPage),
                                                  MAX_JSON_BODY, RequestKind::Page);
        if (reply.outcome == ServiceReply::TooLarge)
            return RESULT_UNEXPECTED;
        if (!reply.ok())
            return RESULT_REQUEST_FAILED;
        parseObjects(list, reply.body.data(), reply.body.size());
    }
    // The count must match exactly. This catches short pages, surplus records and a taxonomy that
    // changed between two requests.
    return list.size() == items ? result_t(items) : RESULT_UNEXPECTED;
}

Client::Client(const char* applicationName, const version_t& applicationVersion,
               const char* organisationName)
    : m_impl(std::make_unique<impl>(
        buildUserAgent(applicationName, applicationVersion, organisationName)))
{}

Client::~Client() = default;

result_t Client::init(const char* caBundlePath)
{
    // The path is stored before the early return, so a repeated call still changes it for later
    // downloads and queries, though the taxonomies are not fetched again.
    m_impl->caPath = caBundlePath ? caBundlePath : "";
    m_impl->connection.setCaPath(m_impl->caPath);
    if (m_impl->initialised)
        return 0;

    // Fetched into locals and moved over only when all four have succeeded. The chain stops at the
    // first failure, so if the states fail, the licenses are never requested and the members stay
    // as they were.
    std::vector<Taxonomy> categories, platforms, states, licenses;
    result_t result = 0;
    if ((result = m_impl->fetchObjects<Category>(categories)) < 0
        || (result = m_impl->fetchObjects<Platform>(platforms)) < 0
        || (result = m_impl->fetchObjects<State>(states)) < 0
        || (result = m_impl->fetchObjects<License>(licenses)) < 0)
        return result;

    m_impl->categories = std::move(categories);
    m_impl->platforms = std::move(platforms);
    m_impl->states = std::move(states);
    m_impl->licenses = std::move(licenses);
    m_impl->initialised = true;
    return 0;
}

bool Client::isInitialised() const { return m_impl->initialised; }

// Also INVALID_ID for a null name, and for every name until init() has succeeded, as the list is
// empty until then.
int Client::getPlatformIdByName(const char* name) const
{
    for (const Taxonomy& platform : m_impl->platforms) {
        if (name && platform.name == name)
            return platform.id;
    }
    return INVALID_ID;
}

const std::vector<Taxonomy>& Client::categories() const { return m_impl->categories; }
const std::vector<Taxonomy>& Client::platforms() const { return m_impl->platforms; }
const std::vector<Taxonomy>& Client::states() const { return m_impl->states; }
const std::vector<Taxonomy>& Client::licenses() const { return m_impl->licenses; }
const std::string& Client::userAgent() const { return m_impl->userAgent; }

// The query gets its own copies of the user agent, CA path and parameters, so a later init() with
// another path does not affect it. The first page is requested by Query::next().
Query Client::startQuery(const QueryParams& params)
{
    return Query(std::make_shared<Query::impl>(m_impl->userAgent, m_impl->caPath, params));
}

result_t Client::fetchPatchExtendedInfo(PatchExtended& target, const Patch& listRecord) const
{
    // A connection per call leaves the one used by init() alone, so this const method changes
    // nothing in the client.
    ServiceConnection connection(m_impl->userAgent, m_impl->caPath);
    const ServiceReply reply =
        connection.get(buildGetPatchQuery(listRecord.id), MAX_JSON_BODY, RequestKind::Page);
    if (reply.outcome == ServiceReply::TooLarge)
        return RESULT_UNEXPECTED;
    if (!reply.ok())
        return RESULT_REQUEST_FAILED;
    return processGetPatchResponse(target, reply.body.data(), reply.body.size(), listRecord);
}

result_t Client::download(std::vector<uint8_t>& target, const std::string& address,
                          RequestKind kind) const
{
    // Cleared before any check, so each failure path returns with an empty target.
    target.clear();
    ServiceConnection connection(m_impl->userAgent, m_impl->caPath);
    // The whole origin must match: a prefix test would let "<origin>.evil" through.
    Origin origin;
    std::string path;
    if (!parseAddress(address, origin, path) || !(origin == connection.origin()))
        return RESULT_UNEXPECTED;

    const ServiceReply reply = connection.get(path, MAX_DOWNLOAD_SIZE, kind);
    // Outcomes without a usable answer are mapped first; the status is looked at only for
    // Answered. A timeout gets the same code as a failed transfer.
    switch (reply.outcome) {
    case ServiceReply::Failed:
    case ServiceReply::TimedOut: return RESULT_DOWNLOAD_FAILED;
    case ServiceReply::TooLarge:
    case ServiceReply::OffOrigin: return RESULT_UNEXPECTED;
    case ServiceReply::Answered: break;
    }
    // Must come before the range test, which would turn a 503 into RESULT_UNEXPECTED and hide that
    // the service is only unavailable.
    if (reply.status == 503)
        return RESULT_UNAVAILABLE;
    // Only a 2xx answer is the file; an error page is not a preset.
    if (reply.status < 200 || reply.status > 299)
        return RESULT_UNEXPECTED;
    target.assign(reply.body.begin(), reply.body.end());
    return 0;
}

} // namespace loopcellar
