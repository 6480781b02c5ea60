// outcome() and canRecompute() on fuzzer bodies: the first byte picks the
// status, the rest is the body.
#include "account/DorezoRecovery.h"
#include "account/StrictJson.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    static const int STATUSES[] = {200, 403, 500, 0};
    const QByteArray body(reinterpret_cast<const char*>(data + 1), int(size - 1));
    tvaccount::Response response;
    response.status = STATUSES[data[0] % 4];
    tvaccount::json(body, response.json);
    const tvaccount::DorezoOutcome o = tvaccount::DorezoRecovery::outcome(response);
    if (o.kind == tvaccount::DorezoOutcome::Kind::Response && o.body.isEmpty())
        std::abort();
    tvaccount::DorezoRecovery::canRecompute(body);
    return 0;
}
