/*
 * Walks through a patch search one page per next() call, keeping only the records of the latest
 * page. The service's totals are read anew from each reply, and together with the number of the
 * next page they decide whether more can be fetched. Query itself only forwards to the shared
 * state and answers with neutral values when it has none.
 */
#include "sharing/loopcellar/Query.h"
#include "sharing/loopcellar/QueryImpl.h"
#include "sharing/loopcellar/RecordReaders.h"
#include "sharing/loopcellar/ServiceSettings.h"
#include "sharing/loopcellar/api_common.h"

#include <algorithm>

namespace loopcellar {

namespace {
// Reserved at most, whatever the page size asked for.
constexpr uint64_t MAX_RESERVED_RECORDS = 100;
} // namespace

Query::impl::impl(const std::string& userAgent, const std::string& caPath,
                  const QueryParams& params)
    : m_connection(userAgent, caPath), m_params(params), m_query(buildGetPatchesQuery(m_params))
{
    m_patches.reserve(std::size_t(std::min(m_params.getItemsPerPage(), MAX_RESERVED_RECORDS)));
}

result_t Query::impl::next()
{
    m_patches.clear();
    // The total is 0 until a reply has been accepted, so the first call always sends a request.
    // With 3 pages, the position is 4 after the third read, and a further call returns 0 without a
    // request.
    if (m_totalPages != 0 && m_currentPage > m_totalPages)
        return 0;

    // The stored path already carries per_page, so the page number can be appended with an
    // ampersand.
    const ServiceReply reply = m_connection.get(m_query + "&page=" + std::to_string(m_currentPage),
                                                MAX_JSON_BODY, RequestKind::Page);
    if (reply.outcome == ServiceReply::TooLarge)
        return RESULT_UNEXPECTED;
    if (!reply.ok())
        return RESULT_REQUEST_FAILED;

    std::string itemsText, pagesText;
    if (!reply.header(HEADER_TOTAL_ITEMS, itemsText)
        || !reply.header(HEADER_TOTAL_PAGES, pagesText))
        return RESULT_REQUEST_FAILED;
    unsigned long items = 0, pages = 0;
    convertHeaderValue(items, itemsText);
    convertHeaderValue(pages, pagesText);
    // Both totals must be zero or both non-zero: 0 and 0 is an empty result, 40 and 2 is fine, 40
    // and 0 is refused. The members are set only after this check.
    const bool consistent = items == pages || (items != 0 && pages != 0);
    if (!consistent || items > MAX_QUERY_ITEMS || pages > MAX_QUERY_PAGES)
        return RESULT_UNEXPECTED;
    m_totalItems = items;
    m_totalPages = pages;

    // With 30 a page and 12 items in total, 12 are reserved.
    m_patches.reserve(
        std::size_t(std::min({m_params.getItemsPerPage(), m_totalItems, MAX_RESERVED_RECORDS})));
    const result_t read = parsePatches(m_patches, reply.body.data(), reply.body.size());
    if (read != 0)
        return read;
    // Advanced only after a successful parse, so a page that failed at any step is requested
    // again.
    ++m_currentPage;
    return result_t(m_patches.size());
}

result_t Query::next() { return m_impl ? m_impl->next() : RESULT_NO_STATE; }

bool Query::hasMore() const
{
    // Compares the page to fetch next. Before the first next() this is 1 <= 0, hence false, so the
    // first page must be requested without asking here.
    return m_impl && m_impl->getCurrentPage() <= m_impl->getTotalPageCount();
}

bool Query::isLastPage() const
{
    return !m_impl || m_impl->getCurrentPage() == m_impl->getTotalPageCount();
}

uint64_t Query::getTotalItemCount() const { return m_impl ? m_impl->getTotalItemCount() : 0; }

const std::vector<Patch>& Query::getPatches() const
{
    // A static empty list gives the returned reference something to refer to when there is no
    // state.
    static const std::vector<Patch> none;
    return m_impl ? m_impl->patches() : none;
}

const QueryParams* Query::getParams() const { return m_impl ? &m_impl->params() : nullptr; }

} // namespace loopcellar
