// Renewal of the assistant credential through the running editor, and the
// thread that sends queued cancellations to the service.
#include "assistant_proxy/oracle/oracle_client.h"

#include "account/AccountClock.h"
#include "account/SecretStore.h"
#include "account/StateLock.h"
#include "account/StrictJson.h"
#include "assistant_proxy/http_bridge.h"
#include "mcp_shared/tolvane_mcp_current_editor.h"

#include <httplib.h>

#include <QJsonValue>
#include <QUrl>

namespace tvoracle {

namespace {

void adopt(tvaccount::DorezoState& into, const tvaccount::DorezoState& from) { into = from; }

double expiresAt(const tvaccount::DorezoState& state)
{
    return state.payload.value(QStringLiteral("expiresAt")).toDouble();
}

// Only the editor's own listener: http, 127.0.0.1 and a port, nothing else.
int editorPort(const QString& baseUrl)
{
    const QUrl url(baseUrl, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("http")
        || url.host() != QLatin1String("127.0.0.1") || url.port() < 1 || !url.userInfo().isEmpty()
        || url.hasQuery() || url.hasFragment())
        return 0;
    return url.port();
}

} // namespace

bool Client::renew(tvaccount::DorezoState& state, bool force)
{
    if (renewer)
        return renewer(state, force);
    return renewThroughEditor(state, force);
}

// Asks the editor to renew, one process at a time, and reads the result from the shared store.
// `state` is replaced only when the result is true; on false the caller keeps what it had.
bool Client::renewThroughEditor(tvaccount::DorezoState& state, bool force)
{
    tvaccount::StateLock lock(config.stateDir + QStringLiteral("/dorezo-renew.lock"));
    if (!lock.lockWithin(RENEWAL_LOCK_WAIT_MS))
        return false;

    std::unique_ptr<tvaccount::SecretStore> keychain = secrets();
    tvaccount::DorezoStore dorezo(config, *keychain, &connections);
    tvaccount::DorezoState current;
    QString error;
    if (!dorezo.read(current, error) || !sameContext(current, state))
        return false;
    const double now = double(tvaccount::accountNowMilliseconds() / 1000);
    // Tested before `force`, so callers that queued on the lock for a forced renewal take over the
    // one just made instead of each asking for another.
    if (current.payload.value(QStringLiteral("credentialRevision"))
            != state.payload.value(QStringLiteral("credentialRevision"))
        && expiresAt(current) > now) {
        adopt(state, current); // renewed meanwhile by another process
        return true;
    }
    // With now at 1000, a credential expiring at 1301 is kept and one expiring at 1300 is renewed.
    if (!force && expiresAt(current) > now + RENEWAL_MARGIN_S) {
        adopt(state, current);
        return true;
    }

    TolvaneMcpCurrentEditor editor;
    if (!readTolvaneMcpCurrentEditor(editor) || !editor.isValid())
        return false;
    const int port = editorPort(editor.baseUrl);
    if (port == 0)
        return false;

    httplib::Client http("127.0.0.1", port);
    http.set_connection_timeout(2, 0);
    http.set_read_timeout(30, 0);
    http.set_write_timeout(2, 0);
    http.set_follow_location(false);
    const QJsonObject request{
        {"installation", state.installation},
        {"generation", QString::number(state.generation)},
        {"credentialRevision",
         QString::number(
             qint64(state.payload.value(QStringLiteral("credentialRevision")).toDouble()))},
        {"force", force}};
    const httplib::Headers headers{{"X-Tolvane-Auth", editor.authToken.toStdString()}};
    // Only the status of the answer is used; the renewed credential is read from the store below,
    // and its context checked again, since the account may have changed during the call.
    const auto answer = http.Post("/api/v1/account/dorezo/renew", headers,
                                  tvaccount::encode(request).toStdString(), "application/json");
    if (!answer || answer->status != 200)
        return false;

    tvaccount::DorezoState renewed;
    if (!dorezo.read(renewed, error) || !sameContext(renewed, state))
        return false;
    adopt(state, renewed);
    return true;
}

// Sends queued controls one at a time on its own thread. Stopping comes before the queue, so
// controls still waiting at that moment are dropped.
void Client::controlLoop()
{
    for (;;) {
        Control control;
        std::shared_ptr<Cancellation> token;
        {
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait(lock, [this] { return stopping || !controls.empty(); });
            if (stopping)
                return;
            control = std::move(controls.front());
            controls.pop_front();
            // Stored under the same lock that took the control off the queue, so whoever holds the
            // mutex sees either a queued control or the token of the one being sent.
            token = std::make_shared<Cancellation>();
            controlCancellation = token;
        }
        // Runs without the mutex, so threads that need it do not wait for the network.
        sendControl(control, token);
        std::lock_guard<std::mutex> lock(mutex);
        controlCancellation.reset();
    }
}

// One attempt, with each failure dropped silently. It takes no admission lock, saves nothing and
// does not move the chain: the proof reuses the operation and predecessor of the request being
// cancelled.
void Client::sendControl(const Control& control, const std::shared_ptr<Cancellation>& token)
{
    if (config.dorezoMcpUrl.isEmpty())
        return;
    std::unique_ptr<tvaccount::SecretStore> keychain = secrets();
    tvaccount::DorezoStore dorezo(config, *keychain, &connections);
    tvaccount::DorezoState current;
    QString error;
    // After a change of account or installation the request belongs to another context, and a
    // control signed with the current key would not fit it.
    if (!dorezo.read(current, error) || !sameContext(current, control.active->state))
        return;
    const Active& request = *control.active;
    const QByteArray body = QByteArray::fromStdString(control.message);
    QString proof;
    // body_hash covers the cancel message, while the digest names the request to stop; the
    // Tolvane-Request-Digest header below must carry the same digest.
    if (!dorezo.signProof(current,
                          claims(config, current, request.operation, request.predecessor, body,
                                 false, request.digest, QString(), true),
                          proof, error))
        return;

    TransportConfig transport;
    transport.upstream_url = config.dorezoMcpUrl.toStdString();
    ForwardOptions options;
    options.raw_response = true;
    options.response_timeout_ms = SHORT_CALL_MS;
    options.stream_timeout_ms = SHORT_CALL_MS;
    options.cancellation = token;
    options.headers = headers(current, request.operation, request.predecessor, proof);
    options.headers.emplace_back("Tolvane-Control", "cancel");
    options.headers.emplace_back("Tolvane-Request-Digest", request.digest.toStdString());
    try {
        mcp_stdio_http::HttpBridge(transport).forward(control.message, options);
    } catch (const std::exception&) {
        // An unusable address: the control is dropped like any unsent one.
    }
}

} // namespace tvoracle
