/*
 * Forwards an MCP message to the configured service, or answers locally when that cannot be done.
 * Public methods go out through a bridge made for the call; others need an open store and readable
 * saved state, then go through exchange, with renewal and retries around it. Cancellation looks up
 * the running call in active and either cancels its token or queues a control for the control
 * thread. mutex guards active, controls and stopping, while storeMutex serialises reopening the
 * store.
 */
#include "assistant_proxy/oracle/oracle_client.h"

#include "account/AccountClock.h"
#include "account/Crypto.h"
#include "account/DorezoRecovery.h"
#include "account/SecretStore.h"
#include "account/Store.h"
#include "account/StrictJson.h"
#include "assistant_proxy/http_bridge.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>

#include <stdexcept>

namespace tvoracle {

namespace {

const QString NOT_CONFIGURED = QStringLiteral("Tolvane Dorezo is not configured in this build.");

// Picks the messages that forward sends without reading the saved sign-in state. A method that is
// not a string becomes an empty name and matches nothing; tools/call qualifies for one exact tool
// name, so a call to another tool takes the signed path.
bool isPublic(const QJsonObject& request)
{
    static const QStringList methods{QStringLiteral("initialize"),
                                     QStringLiteral("ping"),
                                     QStringLiteral("tools/list"),
                                     QStringLiteral("resources/list"),
                                     QStringLiteral("resources/templates/list"),
                                     QStringLiteral("prompts/list"),
                                     QStringLiteral("notifications/initialized")};
    const QJsonValue method = request.value(QStringLiteral("method"));
    const QString name = method.isString() ? method.toString() : QString();
    if (methods.contains(name))
        return true;
    const QJsonValue tool = request.value(QStringLiteral("params")).toObject().value("name");
    return name == QLatin1String("tools/call") && tool.isString()
           && tool.toString() == QLatin1String("tolvane_dorezo_access_help");
}

qint64 nowSeconds() { return tvaccount::accountNowMilliseconds() / 1000; }

// Resolved once: the program does not move while it runs.
QString executableDir()
{
    // Without an application object Qt has no path to report, so the directory comes from the
    // target of the /proc link.
    static const QString dir = QCoreApplication::instance()
                                   ? QCoreApplication::applicationDirPath()
                                   : QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
    return dir;
}

} // namespace

bool sameContext(const tvaccount::DorezoState& a, const tvaccount::DorezoState& b)
{
    return a.generation == b.generation && a.installation == b.installation;
}

// Builds an answer without contacting the service. A request without an id gets no reply message,
// just the error and category. With an id, ok is true even though the reply tells of a failure,
// because there is a message to deliver: tools/call gets a result with isError, another method an
// error object.
UpstreamResponse rpc(const QJsonObject& request, const QString& message, const QString& category)
{
    UpstreamResponse result;
    result.error = message.toStdString();
    result.category = category.toStdString();
    if (!request.contains(QStringLiteral("id")))
        return result;
    QJsonObject reply{{"jsonrpc", "2.0"}, {"id", request.value(QStringLiteral("id"))}};
    if (request.value(QStringLiteral("method")).toString() == QLatin1String("tools/call")) {
        reply.insert(
            "result",
            QJsonObject{{"isError", true},
                        {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", message}}}}});
    } else {
        reply.insert("error", QJsonObject{{"code", -32001},
                                          {"message", message},
                                          {"data", QJsonObject{{"category", category}}}});
    }
    result.ok = true;
    result.messages.push_back(tvaccount::encode(reply).toStdString());
    return result;
}

TransportConfig transportFor(const tvaccount::Config& config)
{
    TransportConfig transport;
    transport.upstream_url = config.dorezoMcpUrl.toStdString();
    transport.client_name = "Tolvane Dorezo";
    transport.connect_timeout_ms = 10000;
    transport.read_timeout_ms = 30000;
    transport.write_timeout_ms = 30000;
    const QString dir = executableDir();
    // The first existing file wins; if none exists, ca_cert_file keeps its default.
    for (const QString& candidate : {dir + "/ca-bundle.crt", dir + "/../Resources/ca-bundle.crt",
                                     dir + "/../share/doc/tolvane-editor/ca-bundle.crt"}) {
        if (QFileInfo(candidate).isFile()) {
            transport.ca_cert_file = candidate.toStdString();
            break;
        }
    }
    return transport;
}

// 32 bytes are 256 bits and 43 Base64 characters carry 258, so 2 bits of the last one are spare.
// Comparing the re-encoded bytes with the text admits just the spelling that b64 itself produces.
bool randomValue(const QString& text)
{
    if (text.size() != 43)
        return false;
    const QByteArray bytes = tvaccount::unb64(text);
    return bytes.size() == 32 && tvaccount::b64(bytes) == text;
}

Client::Client(const tvaccount::Config& config_, SecretsFactory secrets_, Renewer renewer_)
    : config(config_), store(std::make_unique<tvaccount::Store>(config)),
      secrets(std::move(secrets_)), renewer(std::move(renewer_))
{
    if (!secrets)
        secrets = [] { return tvaccount::SecretStore::platform(); };
    TransportConfig transport = transportFor(config);
    transport.read_timeout_ms = REPLY_STREAM_LIMIT_MS;
    transport.connection_idle_ms = CONNECTION_IDLE_MS;
    // An unusable URL makes the bridge throw. The text is kept so that the client still starts,
    // and forward returns it when a signed call finds no bridge.
    try {
        signedBridge = std::make_unique<const mcp_stdio_http::HttpBridge>(transport);
    } catch (const std::exception& e) {
        bridgeError = e.what();
    }
    controlThread = std::thread([this] { controlLoop(); });
    QString error;
    if (!store->open(error))
        storeError = error;
}

UpstreamResponse Client::bridgeFailure(const std::string& error)
{
    UpstreamResponse result;
    result.error = error;
    result.category = "transport_error";
    return result;
}

// Setting stopping under the lock keeps cancel from queueing more and the waiting thread from
// missing the wake-up. Queued controls are dropped and a running one is cancelled. The lock is
// released before join, since a thread woken from a wait must take the mutex again.
Client::~Client()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        controls.clear();
        if (controlCancellation)
            controlCancellation->cancel();
    }
    wake.notify_all();
    controlThread.join();
}

std::size_t Client::queuedControls() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return controls.size();
}

// The key is the token's address, so the entry has to be erased before the token dies; a later
// token at the same address would otherwise find it.
void Client::trackForTesting(Cancellation* token, std::shared_ptr<Active> entry)
{
    std::lock_guard<std::mutex> lock(mutex);
    active[token] = std::move(entry);
}

void Client::untrackForTesting(Cancellation* token)
{
    std::lock_guard<std::mutex> lock(mutex);
    active.erase(token);
}

UpstreamResponse Client::signedOut(const QJsonObject& request)
{
    // The id test comes first so that a notification, which cannot show the text, does not use up
    // the single turn. exchange lets one thread win when several calls arrive together.
    if (request.contains(QStringLiteral("id")) && !noticeShown.exchange(true)) {
        QString error;
        const QString notice = tvaccount::DorezoStore::takeNotice(config, error, false);
        if (!notice.isEmpty())
            return rpc(request, notice, QStringLiteral("installation_revoked"));
    }
    return rpc(request, QStringLiteral("Open Tolvane Editor and sign in to use Tolvane Dorezo."),
               QStringLiteral("authorization_required"));
}

void Client::cancel(const std::string& message, const std::shared_ptr<Cancellation>& cancellation)
{
    if (!cancellation)
        return;
    bool local = false;
    {
        std::unique_lock<std::mutex> lock(mutex);
        const auto entry = active.find(cancellation.get());
        if (entry == active.end()) {
            lock.unlock();
            cancellation->cancel();
            return;
        }
        // The flag is set whichever way the cancellation goes. Under LOCAL_CANCEL_VERSION the
        // token is cancelled once the lock is released; otherwise the message is queued and the
        // token left alone. When the queue is full or the client is stopping, the flag is all that
        // remains.
        entry->second->cancelRequested = true;
        local = entry->second->protocolVersion == QLatin1String(LOCAL_CANCEL_VERSION);
        if (!local && !stopping && controls.size() < CONTROL_QUEUE_BOUND) {
            controls.push_back(Control{message, entry->second});
            wake.notify_one();
        }
    }
    if (local)
        cancellation->cancel();
}

UpstreamResponse Client::forward(const std::string& message, const ForwardOptions& options)
{
    const QByteArray body = QByteArray::fromStdString(message);
    QJsonObject request;
    if (!tvaccount::json(body, request)) {
        UpstreamResponse invalid;
        invalid.error = "Invalid MCP request.";
        invalid.category = "invalid_request";
        return invalid;
    }
    if (isPublic(request)) {
        // A build without the service's address sends nothing anywhere.
        if (config.dorezoMcpUrl.isEmpty())
            return rpc(request, NOT_CONFIGURED, QStringLiteral("service_unconfigured"));
        ForwardOptions open = options;
        open.response_timeout_ms = SHORT_CALL_MS;
        open.stream_timeout_ms = SHORT_CALL_MS;
        try {
            // A new bridge has its own session and connections, so a public call shares neither
            // with signedBridge.
            return mcp_stdio_http::HttpBridge(transportFor(config)).forward(message, open);
        } catch (const std::exception& e) {
            return bridgeFailure(e.what());
        }
    }
    if (!storeError.isEmpty()) {
        // The state folder may have become usable since the start.
        std::lock_guard<std::mutex> lock(storeMutex);
        QString error;
        if (!store->open(error)) {
            UpstreamResponse failed;
            failed.error = (error.isEmpty() ? storeError : error).toStdString();
            failed.category = "storage_error";
            return failed;
        }
    }

    std::unique_ptr<tvaccount::SecretStore> keychain = secrets();
    tvaccount::DorezoStore dorezo(config, *keychain, &connections);
    const tvaccount::DorezoAvailability availability = dorezo.availability();
    if (availability == tvaccount::DorezoAvailability::SetupLost)
        return rpc(request,
                   QStringLiteral(
                       "Sign out and sign in again in Tolvane Editor to set up Tolvane Dorezo."),
                   QStringLiteral("dorezo_setup_lost"));
    tvaccount::DorezoState state;
    QString error;
    // A failed read has three meanings: with error text the credentials are out of reach, without
    // it a Registered installation is still being set up, and otherwise nobody is signed in.
    if (!dorezo.read(state, error)) {
        if (!error.isEmpty())
            return rpc(request,
                       QStringLiteral("Tolvane Dorezo can't access your saved sign-in credentials."
                                      " Open Tolvane Editor and confirm you are signed in. Check "
                                      "that your macOS login keychain is unlocked, then restart "
                                      "your AI app and retry."),
                       QStringLiteral("storage_unavailable"));
        if (availability == tvaccount::DorezoAvailability::Registered)
            return rpc(request,
                       QStringLiteral("Tolvane Dorezo setup is pending. Open Tolvane Editor and "
                                      "try again shortly."),
                       QStringLiteral("dorezo_unavailable"));
        return signedOut(request);
    }
    if (config.dorezoMcpUrl.isEmpty())
        return rpc(request, NOT_CONFIGURED, QStringLiteral("service_unconfigured"));
    if (!signedBridge)
        return bridgeFailure(bridgeError);

    // With a margin of 60, an expiresAt of 1000 renews from second 940 on; a missing value reads
    // as 0 and renews at once. The result is ignored, as a 401 below forces another renewal.
    if (state.payload.value(QStringLiteral("expiresAt")).toDouble()
        <= double(nowSeconds() + RENEWAL_MARGIN_S))
        renew(state, false);

    // Each run below sends this same id, so a retry names the same operation; only the recompute
    // uses another.
    const QString operation = tvaccount::randomId();
    bool answered = false;
    bool admitted = false;
    std::vector<std::string> collected;
    QJsonObject recoveryRecord;
    ForwardOptions exchangeOptions = options;
    // The wrapper notes whether a result or error has gone by, which rules out the retries below:
    // the caller would otherwise get a second answer. It refers to locals of this call and must
    // not outlive it.
    exchangeOptions.on_message = [&answered, &collected,
                                  callerMessage = options.on_message](const std::string& text) {
        QJsonObject parsed;
        if (tvaccount::json(QByteArray::fromStdString(text), parsed)
            && (parsed.contains(QStringLiteral("result")) || parsed.contains("error")))
            answered = true;
        if (callerMessage)
            return callerMessage(text);
        collected.push_back(text);
        return true;
    };
    const auto run = [&](const QString& id, const QString& replacementFor) {
        return exchange(dorezo, body, id, replacementFor, false, exchangeOptions, admitted, state,
                        &recoveryRecord);
    };

    UpstreamResponse reply = run(operation, QString());
    if (!answered && !reply.ok && reply.http_status && *reply.http_status == 401) {
        if (renew(state, true))
            reply = run(operation, QString());
    }
    // An admitted call that failed without an answer is repeated once unless cancelled. This can
    // follow the 401 retry, so the operation id is used in at most three runs.
    if (admitted && !answered && !reply.ok
        && !(options.cancellation && options.cancellation->is_cancelled()))
        reply = run(operation, QString());

    if (reply.messages.size() == 1) {
        QJsonObject only;
        if (tvaccount::json(QByteArray::fromStdString(reply.messages.front()), only)) {
            const QJsonObject data =
                only.value(QStringLiteral("error")).toObject().value("data").toObject();
            if (data.value(QStringLiteral("category")).toString()
                    == QLatin1String("execution_status")
                && data.value(QStringLiteral("replacementAllowed")).toBool(false)
                && tvaccount::DorezoRecovery::canRecompute(body)) {
                // The saved state may have changed while the call ran, so it is read again and the
                // recompute goes ahead only for the same generation and installation. The new id
                // is derived from the installation and the first operation, which is passed along
                // as the one replaced.
                tvaccount::DorezoState fresh;
                QString freshError;
                if (dorezo.read(fresh, freshError) && sameContext(fresh, state)) {
                    const QString replacement = tvaccount::DorezoRecovery::replacementOperation(
                        state.installation, operation);
                    // The recomputed reply is the answer; its messages are
                    // collected the same way as the first one's.
                    reply = exchange(dorezo, body, replacement, operation, false, exchangeOptions,
                                     admitted, state, &recoveryRecord);
                }
            }
        }
    }
    // With a caller callback the messages were already handed over as they arrived; without one
    // they are returned here, after those in the reply itself.
    if (reply.ok && !options.on_message)
        reply.messages.insert(reply.messages.end(), collected.begin(), collected.end());
    return reply;
}

} // namespace tvoracle
