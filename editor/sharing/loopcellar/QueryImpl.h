#pragma once
#include "sharing/loopcellar/Query.h"
#include "sharing/loopcellar/ServiceHttp.h"

#include <string>

namespace loopcellar {

// The shared state of a Query: its connection, its own copy of the
// parameters, the path built once from them, and the paging position.
class Query::impl
{
public:
    impl(const std::string& userAgent, const std::string& caPath, const QueryParams& params);

    result_t next();
    uint64_t getTotalPageCount() const { return m_totalPages; }
    uint64_t getTotalItemCount() const { return m_totalItems; }
    uint64_t getCurrentPage() const { return m_currentPage; }
    const std::vector<Patch>& patches() const { return m_patches; }
    const QueryParams& params() const { return m_params; }

private:
    ServiceConnection m_connection;
    const QueryParams m_params;
    const std::string m_query;
    uint64_t m_currentPage = 1;
    uint64_t m_totalPages = 0;
    uint64_t m_totalItems = 0;
    std::vector<Patch> m_patches;
};

} // namespace loopcellar
