// Cancellations in any order against requests in flight of both protocol
// versions: the control queue never holds more than 64, a request of the
// local-cancel version is cancelled at once and never queued, and a token
// with no request in flight is cancelled at once.
#include "assistant_proxy/oracle/oracle_client.h"

#include "account/Config.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include <unistd.h>

using namespace tvoracle;

namespace {

Client& client()
{
    static Client* instance = [] {
        char folder[] = "/tmp/fuzz-control-queue-XXXXXX";
        tvaccount::Config config;
        config.stateDir = QString::fromLocal8Bit(mkdtemp(folder));
        return new Client(config); // no service address: controls are dropped, not sent
    }();
    return *instance;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Client& oracle = client();
    struct Slot
    {
        std::shared_ptr<Cancellation> token = std::make_shared<Cancellation>();
        bool tracked = false;
        bool local = false;
    };
    std::vector<Slot> entries(8);
    const std::string cancel = R"({"jsonrpc":"2.0","method":"notifications/cancelled"})";
    for (size_t i = 0; i < size; ++i) {
        Slot& slot = entries[data[i] & 7];
        switch ((data[i] >> 3) & 3) {
        case 0: {
            auto entry = std::make_shared<Client::Active>();
            slot.local = data[i] & 0x20;
            entry->protocolVersion = slot.local ? "2026-07-28" : "2025-11-25";
            // As an exchange does: an entry ends before its token does.
            oracle.untrackForTesting(slot.token.get());
            slot.token = std::make_shared<Cancellation>();
            oracle.trackForTesting(slot.token.get(), entry);
            slot.tracked = true;
            break;
        }
        case 1:
            oracle.cancel(cancel, slot.token);
            if ((!slot.tracked || slot.local) && !slot.token->is_cancelled())
                std::abort();
            if (slot.tracked && !slot.local && slot.token->is_cancelled())
                std::abort();
            break;
        case 2:
            oracle.untrackForTesting(slot.token.get());
            slot.tracked = false;
            break;
        default: oracle.cancel(cancel, nullptr); break;
        }
        if (oracle.queuedControls() > CONTROL_QUEUE_BOUND)
            std::abort();
    }
    for (Slot& slot : entries)
        oracle.untrackForTesting(slot.token.get());
    return 0;
}
