#pragma once

// The client of the remote assistant service: public methods go out as they
// are; every other request is signed with the installation's key, chained
// to the previous admitted operation and recorded as pending before it is
// sent, so that an interrupted call is recovered instead of run twice.

#include "account/Config.h"
#include "account/DorezoStore.h"
#include "assistant_proxy/records.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace mcp_stdio_http {
class HttpBridge;
}

namespace tvaccount {
class SecretStore;
class Store;
} // namespace tvaccount

namespace tvoracle {

using mcp_stdio_http::Cancellation;
using mcp_stdio_http::ForwardOptions;
using mcp_stdio_http::HeaderList;
using mcp_stdio_http::TransportConfig;
using mcp_stdio_http::UpstreamResponse;

inline constexpr qint64 RENEWAL_MARGIN_S = 300;
inline constexpr int RENEWAL_LOCK_WAIT_MS = 30000;
inline constexpr int ADMISSION_LOCK_WAIT_MS = 30000;
inline constexpr qint64 ADMISSION_BUDGET_MS = 15000;
inline constexpr int ADMISSION_ATTEMPTS = 3;
inline constexpr int REPLY_STREAM_LIMIT_MS = 300000;
inline constexpr int SHORT_CALL_MS = 15000; // public, control and nonce calls
// Below the idle time-outs servers commonly use, so a kept connection is
// seldom closed by the service just as a request goes out on it.
inline constexpr int CONNECTION_IDLE_MS = 4000;
inline constexpr int ADMISSIONS_KEPT = 256;
inline constexpr std::size_t CONTROL_QUEUE_BOUND = 64;
inline constexpr qint64 MAX_CHAIN_POSITION = 9007199254740991LL; // 2^53 - 1
inline constexpr const char* LOCAL_CANCEL_VERSION = "2026-07-28";
inline constexpr const char* DEFAULT_PROTOCOL_VERSION = "2025-11-25";

class Client
{
public:
    using SecretsFactory = std::function<std::unique_ptr<tvaccount::SecretStore>()>;
    using Renewer = std::function<bool(tvaccount::DorezoState&, bool force)>;

    // Empty `secrets` means the platform keychain; empty `renewer` means the
    // renewal through the running editor's local API.
    explicit Client(const tvaccount::Config& config, SecretsFactory secrets = {},
                    Renewer renewer = {});
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // The dispatcher's forward callback; runs on many workers at once.
    UpstreamResponse forward(const std::string& message, const ForwardOptions& options);
    // The dispatcher's cancel callback; never waits for the network.
    void cancel(const std::string& message, const std::shared_ptr<Cancellation>& cancellation);

    // One signed request in flight.
    struct Active
    {
        tvaccount::DorezoState state;
        QString operation;
        QString predecessor;
        QString digest;
        QString protocolVersion;
        std::atomic<bool> cancelRequested{false};
    };
    // One queued cancellation to send to the service.
    struct Control
    {
        std::string message;
        std::shared_ptr<Active> active;
    };

    // For tests: the controls waiting to be sent, and a request entered as
    // its exchange enters it.
    std::size_t queuedControls() const;
    void trackForTesting(Cancellation* token, std::shared_ptr<Active> entry);
    void untrackForTesting(Cancellation* token);

private:
    // `dorezo` is the call's one gateway to the state database.
    UpstreamResponse exchange(tvaccount::DorezoStore& dorezo, const QByteArray& body,
                              const QString& operation, const QString& replacementFor,
                              bool recovery, const ForwardOptions& options, bool& admitted,
                              const tvaccount::DorezoState& state, QJsonObject* recoveryOut);
    UpstreamResponse mapError(const UpstreamResponse& reply, const QJsonObject& request,
                              const tvaccount::DorezoState& current, tvaccount::DorezoStore& store);
    UpstreamResponse signedOut(const QJsonObject& request);
    // The bridge's error as the dispatcher's transport error.
    static UpstreamResponse bridgeFailure(const std::string& error);
    bool renew(tvaccount::DorezoState& state, bool force);
    bool renewThroughEditor(tvaccount::DorezoState& state, bool force);
    void controlLoop();
    void sendControl(const Control& control, const std::shared_ptr<Cancellation>& token);

    tvaccount::Config config;
    std::unique_ptr<tvaccount::Store> store;
    // The state database's connections, kept from one call to the next.
    tvaccount::DorezoConnections connections;
    // The signed requests' transport, its connections kept from one call to
    // the next; null when the service's address is unusable.
    std::unique_ptr<const mcp_stdio_http::HttpBridge> signedBridge;
    // Why the bridge could not be made from a configured address, and why
    // the state store did not open at the start (empty when it did).
    std::string bridgeError;
    QString storeError;
    std::mutex storeMutex;
    SecretsFactory secrets;
    Renewer renewer;
    mutable std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::atomic<bool> noticeShown{false};
    std::map<Cancellation*, std::shared_ptr<Active>> active;
    std::deque<Control> controls;
    std::thread controlThread;
    std::shared_ptr<Cancellation> controlCancellation;
};

// A reply given in place of the service: a tool result with isError for
// "tools/call", error -32001 with the category otherwise; nothing for a
// notification.
UpstreamResponse rpc(const QJsonObject& request, const QString& message, const QString& category);
// The transport of every request to the service but the control requests.
TransportConfig transportFor(const tvaccount::Config& config);
// The canonical unpadded base64url text of 32 bytes.
bool randomValue(const QString& text);

QJsonObject claims(const tvaccount::Config& config, const tvaccount::DorezoState& state,
                   const QString& operation, const QString& predecessor, const QByteArray& body,
                   bool recovery, const QString& digest, const QString& replacementFor,
                   bool control);
HeaderList headers(const tvaccount::DorezoState& state, const QString& operation,
                   const QString& chain, const QString& proof);
// The admission checks of a 2xx reply: one valid Tolvane-Chain-Next (into
// `next`), one Tolvane-Chain-Position equal to `position` (decimal, 1 to
// 2^53 - 1) and one Tolvane-Operation-Id equal to `operation`.
bool successorHeaders(const HeaderList& headers, qint64 position, const QString& operation,
                      QString& next);
// The value of the one header of this name (case-insensitive); "" when
// there is none or more than one.
QString header(const HeaderList& headers, const QString& name);

// Same context: same account generation and installation.
bool sameContext(const tvaccount::DorezoState& a, const tvaccount::DorezoState& b);

} // namespace tvoracle
