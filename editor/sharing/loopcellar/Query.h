#pragma once
#include "sharing/loopcellar/QueryParams.h"
#include "sharing/loopcellar/Records.h"

#include <memory>
#include <vector>

namespace loopcellar {

class Client;

// A paged patch search. Copies share one state (with its own connection);
// the last copy frees it. Only one thread at a time may call next() and
// read the results.
class Query
{
public:
    class impl;

    Query() = default; // no state

    bool isValid() const { return bool(m_impl); }
    // Fetches the next page: the number of records read, or a negative code
    // (RESULT_NO_STATE without state). A failed page is asked for again by
    // the next call.
    result_t next();
    bool hasMore() const;
    bool isLastPage() const;
    uint64_t getTotalItemCount() const;
    // The records of the last page; empty without state.
    const std::vector<Patch>& getPatches() const;
    // The query's own copy of the parameters; null without state.
    const QueryParams* getParams() const;

private:
    friend class Client;
    explicit Query(std::shared_ptr<impl> state) : m_impl(std::move(state)) {}

    std::shared_ptr<impl> m_impl;
};

} // namespace loopcellar
