// The signed exchange: one request of the AI tool, admitted by the service
// as the next operation of this installation's chain. The pending record is
// saved before anything is sent, so a call cut off anywhere is recovered by
// the next exchange of any process instead of being sent again as new.
#include "assistant_proxy/oracle/oracle_client.h"

#include "account/AccountClock.h"
#include "account/Crypto.h"
#include "account/DorezoRecovery.h"
#include "account/SecretStore.h"
#include "account/StateLock.h"
#include "account/StrictJson.h"
#include "assistant_proxy/http_bridge.h"

#include <algorithm>
#include <stdexcept>

namespace tvoracle {

namespace {

// Carries only a message and a category, with no HTTP status or body; exchange tells failures
// apart by the category when it handles the outcome of a nested recovery.
UpstreamResponse failure(const char* message, const char* category)
{
    UpstreamResponse result;
    result.error = message;
    result.category = category;
    return result;
}

QString hashOf(const QByteArray& bytes) { return tvaccount::b64(tvaccount::digest(bytes)); }

QString text(const QJsonObject& object, const char* key)
{
    return object.value(QLatin1String(key)).toString();
}

// A chain position as the service must send it: plain decimal digits within
// 1 .. 2^53 - 1; 0 when it is anything else.
qint64 chainPosition(const QString& value)
{
    // 2^53 - 1 has 16 digits, so the length check also keeps toLongLong far from overflow.
    // "9007199254740992" gets past it and is refused by the range check below.
    if (value.isEmpty() || value.size() > 16)
        return 0;
    // toLongLong alone would also take a sign or surrounding spaces, such as "+5".
    for (const QChar c : value)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return 0;
    const qint64 position = value.toLongLong();
    return position >= 1 && position <= MAX_CHAIN_POSITION ? position : 0;
}

// Drops the admission with the lowest position (the first in key order on
// ties) until there is room for one more.
void makeRoom(QJsonObject& admissions)
{
    // With 256 entries one is dropped, leaving 255, so the caller's insert brings the table back
    // to 256. An entry without a numeric position reads as 0 and goes first.
    while (admissions.size() >= ADMISSIONS_KEPT) {
        auto lowest = admissions.end();
        double lowestPosition = 0;
        for (auto it = admissions.begin(); it != admissions.end(); ++it) {
            const double position = it.value().toObject().value("position").toDouble();
            if (lowest == admissions.end() || position < lowestPosition) {
                lowest = it;
                lowestPosition = position;
            }
        }
        admissions.erase(lowest);
    }
}

// Lists a signed request under its cancellation token for as long as the object lives, so every
// return from exchange takes it out again. The mutex is held only for the insert and the erase,
// not in between. A null token is not listed at all.
class ActiveEntry
{
public:
    ActiveEntry(std::mutex& mutex, std::map<Cancellation*, std::shared_ptr<Client::Active>>& table,
                Cancellation* token, std::shared_ptr<Client::Active> entry)
        : m_mutex(mutex), m_table(table), m_token(token)
    {
        if (!m_token)
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_table[m_token] = std::move(entry);
    }
    ~ActiveEntry()
    {
        if (!m_token)
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_table.erase(m_token);
    }
    ActiveEntry(const ActiveEntry&) = delete;
    ActiveEntry& operator=(const ActiveEntry&) = delete;

private:
    std::mutex& m_mutex;
    std::map<Cancellation*, std::shared_ptr<Client::Active>>& m_table;
    Cancellation* m_token;
};

} // namespace

bool successorHeaders(const HeaderList& headers, qint64 position, const QString& operation,
                      QString& next)
{
    // `next` is written even when the checks fail, so a caller may use it only after a true
    // result. A missing or repeated header arrives as "" and fails randomValue.
    next = header(headers, QStringLiteral("Tolvane-Chain-Next"));
    // chainPosition gives 0 for malformed text; the separate test for 0 keeps that from matching a
    // record whose own position is 0.
    const qint64 sent = chainPosition(header(headers, QStringLiteral("Tolvane-Chain-Position")));
    return randomValue(next) && sent != 0 && sent == position
           && header(headers, QStringLiteral("Tolvane-Operation-Id")) == operation;
}

QString header(const HeaderList& headers, const QString& name)
{
    const std::string wanted = name.toLower().toStdString();
    const std::string* found = nullptr;
    for (const auto& entry : headers) {
        std::string lowered = entry.first;
        // The unsigned char parameter matters: std::tolower is undefined for negative values other
        // than EOF, which a plain char can hold.
        std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        if (lowered != wanted)
            continue;
        // Choosing either of two values would let an ambiguous reply count as valid; the empty
        // string makes the checks on chain, position, operation and nonce fail instead.
        if (found)
            return QString();
        found = &entry.second;
    }
    return found ? QString::fromStdString(*found) : QString();
}

// Ties a proof to the token, the exact body, the operation and its place in the chain. The jti and
// the time are new on each call, so claims are built again for every attempt and not reused.
QJsonObject claims(const tvaccount::Config& config, const tvaccount::DorezoState& state,
                   const QString& operation, const QString& predecessor, const QByteArray& body,
                   bool recovery, const QString& digest, const QString& replacementFor,
                   bool control)
{
    QJsonObject result{
        {"jti", tvaccount::randomId()},
        {"iat", double(tvaccount::accountNowMilliseconds() / 1000)},
        {"htm", "POST"},
        {"htu", config.dorezoMcpUrl},
        {"ath", hashOf(text(state.payload, "token").toUtf8())},
        {"installation_id", state.installation},
        {"chain_hash", hashOf(predecessor.toUtf8())},
        {"operation_id", operation},
        {"body_hash", hashOf(body)},
        {"recovery", recovery},
    };
    const QString nonce = text(state.payload, "nonce");
    if (!nonce.isEmpty())
        result.insert("nonce", nonce);
    // Here the body being sent is not the original request: a recovery sends "{}" and a control
    // sends the cancel notice. body_hash covers what is sent, and this digest names the request it
    // refers to.
    if (recovery || control)
        result.insert("original_body_hash", digest);
    if (!replacementFor.isEmpty())
        result.insert("replacement_for", replacementFor);
    if (control)
        result.insert("control", "cancel");
    return result;
}

HeaderList headers(const tvaccount::DorezoState& state, const QString& operation,
                   const QString& chain, const QString& proof)
{
    // The chain value travels here in plain form, while the proof holds only its hash in
    // chain_hash; both must come from the same predecessor.
    return HeaderList{
        {"Authorization", "DPoP " + text(state.payload, "token").toStdString()},
        {"DPoP", proof.toStdString()},
        {"Tolvane-Operation-Id", operation.toStdString()},
        {"Tolvane-Chain-Token", chain.toStdString()},
    };
}

// Takes the admission lock, settles which record the operation uses, saves it as pending, then
// signs and sends it until the response headers admit it. Those headers trigger the save of the
// new chain value and the release of the lock, so only the admission is serialized, not the
// streamed reply. `admitted` tells the caller whether the operation entered the chain, whatever
// the returned response says.
UpstreamResponse Client::exchange(tvaccount::DorezoStore& dorezo, const QByteArray& body,
                                  const QString& operation, const QString& replacementFor,
                                  bool recovery, const ForwardOptions& options, bool& admitted,
                                  const tvaccount::DorezoState& state, QJsonObject* recoveryOut)
{
    admitted = false;
    QJsonObject request;
    tvaccount::json(body, request);

    dorezo.cleanup();

    // Held through a pointer so that it can be given up early: before a nested recovery, and in
    // the header callback once the admission is saved. On all other paths it is released on
    // return.
    auto admission =
        std::make_unique<tvaccount::StateLock>(config.stateDir + QStringLiteral("/dorezo.lock"));
    if (!admission->lockWithin(ADMISSION_LOCK_WAIT_MS))
        return failure("Dorezo request admission is busy. Please retry.", "admission_busy");

    tvaccount::DorezoState current;
    QString error;
    if (!dorezo.read(current, error))
        return signedOut(request);
    // The caller read `state` before waiting for the lock; the account or installation may have
    // changed since, and the request must not go out under another one.
    if (!sameContext(current, state))
        return failure("Account changed; stale Dorezo request discarded.", "stale_context");
    // Whole seconds, to match expiresAt. A token expiring at 1000 is already refused when now is
    // 1000, and a missing expiresAt reads as 0 and is refused too.
    const double now = double(tvaccount::accountNowMilliseconds() / 1000);
    if (text(current.payload, "token").isEmpty()
        || now >= current.payload.value("expiresAt").toDouble())
        return failure("Open Tolvane Editor to update your Zubrik Account status.",
                       "authorization_required");

    const QString id = operation.isEmpty() ? tvaccount::randomId() : operation;
    const QJsonObject pending = current.payload.value("pending").toObject();
    if (!pending.isEmpty() && text(pending, "operation") != id) {
        // Another operation was cut off: recover it first, under its own lock.
        admission.reset();
        // The nested exchange takes the admission lock itself, so this call has given up its own.
        // It gets the pending record's own replacementFor, which the match check below compares,
        // and default options, so the caller's callbacks see nothing of the recovery.
        bool recovered = false;
        const UpstreamResponse recoveryReply =
            exchange(dorezo, "{}", text(pending, "operation"), text(pending, "replacementFor"),
                     true, ForwardOptions(), recovered, state, nullptr);
        // Starts over instead of going on, because the recovery may have moved the chain and
        // another process may have left a new pending record meanwhile. Passing `id` keeps the
        // operation the same.
        if (recovered)
            return exchange(dorezo, body, id, replacementFor, recovery, options, admitted, state,
                            recoveryOut);
        // The nested call answered the body "{}", which has no id, so the refusal is built again
        // for the caller's own request.
        if (recoveryReply.category == "installation_revoked")
            return rpc(request, QString::fromStdString(recoveryReply.error),
                       QStringLiteral("installation_revoked"));
        return recoveryReply;
    }

    // The record comes from the first source that knows the operation: its own pending entry, the
    // admissions already stored, the copy kept by the caller, or a new one. Reusing a record keeps
    // the original predecessor and position, so a repeat claims the same place in the chain.
    QJsonObject record = pending;
    if (record.isEmpty()) {
        const QJsonObject admissions = current.payload.value("admissions").toObject();
        if (admissions.contains(id)) {
            record = admissions.value(id).toObject();
        } else if (recoveryOut && text(*recoveryOut, "operation") == id) {
            record = *recoveryOut;
        } else {
            // With a stored position of 7, the new record takes position 8 and the current chain
            // value as predecessor; a missing position counts as 0 and gives 1.
            record = QJsonObject{
                {"operation", id},
                {"predecessor", text(current.payload, "chain")},
                {"digest", hashOf(body)},
                {"position", current.payload.value("position").toDouble() + 1},
                {"replacementFor", replacementFor},
            };
        }
        // A record found in the admissions or handed in by the caller becomes pending again as
        // well, since the header callback accepts a reply only while the stored pending entry
        // names this operation.
        current.payload.insert("pending", record);
        if (!dorezo.save(current, error))
            return failure("Dorezo recovery state could not be saved.", "storage_unavailable");
    }
    // An operation id may not be used again with a different body. A recovery sends "{}" in place
    // of the original, so only its replacementFor can be compared.
    if (text(record, "replacementFor") != replacementFor
        || (!recovery && text(record, "digest") != hashOf(body)))
        return failure("Dorezo recovery request did not match its pending operation.",
                       "invalid_recovery");
    // Handed out before sending, so the caller holds the record even when the send fails.
    if (recoveryOut)
        *recoveryOut = record;

    const QString predecessor = text(record, "predecessor");
    const QString digest = text(record, "digest");
    const qint64 recordPosition = qint64(record.value("position").toDouble());
    auto entry = std::make_shared<Active>();
    // A copy of the state as signed; sendControl later compares its context with the stored one
    // and signs with this operation, predecessor and digest.
    entry->state = current;
    entry->operation = id;
    entry->predecessor = predecessor;
    entry->digest = digest;
    const QJsonValue version = request.value("params").toObject().value("_meta").toObject().value(
        "io.modelcontextprotocol/protocolVersion");
    entry->protocolVersion =
        version.isString() ? version.toString() : QString::fromLatin1(DEFAULT_PROTOCOL_VERSION);
    // Has to be a named object: an unnamed one would be destroyed at the end of this statement and
    // the request would be unlisted before it is sent.
    const ActiveEntry registered(mutex, active, options.cancellation.get(), entry);

    const mcp_stdio_http::HttpBridge* bridge = signedBridge.get();
    if (!bridge && config.dorezoMcpUrl.isEmpty())
        return failure("Tolvane Dorezo is not configured in this build.", "service_unconfigured");
    if (!bridge)
        return bridgeFailure(bridgeError);
    const qint64 started = tvaccount::monotonicMilliseconds();
    const std::string token = text(current.payload, "token").toStdString();

    // Only a 401 that asks for a nonce leads to another round. The id, predecessor, digest and
    // body stay the same throughout, so all attempts are the same operation under new proofs.
    for (int attempt = 0; attempt < ADMISSION_ATTEMPTS; ++attempt) {
        const qint64 elapsed = tvaccount::monotonicMilliseconds() - started;
        // One budget covers all rounds. If the first ends after 14000 ms, the second has a
        // response timeout of 1000 ms; at 15000 ms no further one starts.
        if (elapsed >= ADMISSION_BUDGET_MS)
            break;
        // The pending record is already saved and stays, so a later exchange recovers this
        // operation even though it may not have been sent.
        if (options.cancellation && options.cancellation->is_cancelled())
            return failure("Dorezo request cancelled.", "cancelled");

        // The proof must carry a valid nonce, so one is fetched with an unsigned "{}" call that
        // has nothing of the user's request in it. It is read from the headers whatever the
        // status, and saved for later calls.
        if (!randomValue(text(current.payload, "nonce"))) {
            QString fetched;
            ForwardOptions fetch;
            fetch.raw_response = true;
            fetch.response_timeout_ms = std::int32_t(std::max<qint64>(1, SHORT_CALL_MS - elapsed));
            fetch.stream_timeout_ms = SHORT_CALL_MS;
            fetch.headers = {{"Authorization", "DPoP " + token}};
            fetch.on_response_headers = [&fetched](long, const HeaderList& list) {
                fetched = header(list, QStringLiteral("DPoP-Nonce"));
                return true;
            };
            const UpstreamResponse answer = bridge->forward("{}", fetch);
            if (!randomValue(fetched))
                return mapError(answer, request, current, dorezo);
            current.payload.insert("nonce", fetched);
            if (!dorezo.save(current, error))
                return failure("Dorezo challenge could not be saved.", "storage_unavailable");
        }

        QString proof;
        if (!dorezo.signProof(current,
                              claims(config, current, id, predecessor, body, recovery, digest,
                                     replacementFor, false),
                              proof, error))
            return failure("Dorezo installation key is unavailable. Open Tolvane Editor.",
                           "signer_unavailable");

        // The callbacks below write to these locals by reference while forward runs; they are new
        // for each attempt, so nothing carries over from a refused one.
        QString replyNonce;
        bool successorFailed = false;
        std::string heldBack;
        ForwardOptions send;
        send.raw_response = recovery;
        send.response_timeout_ms = std::int32_t(
            std::max<qint64>(1, SHORT_CALL_MS - (tvaccount::monotonicMilliseconds() - started)));
        send.stream_timeout_ms = REPLY_STREAM_LIMIT_MS;
        send.cancellation = options.cancellation;
        send.headers = headers(current, id, predecessor, proof);
        if (recovery) {
            send.headers.emplace_back("Tolvane-Recovery", "metadata");
            send.headers.emplace_back("Tolvane-Request-Digest", digest.toStdString());
        }
        if (!replacementFor.isEmpty())
            send.headers.emplace_back("Tolvane-Replacement-For", replacementFor.toStdString());

        send.on_response_headers = [&](long status, const HeaderList& list) {
            replyNonce = header(list, QStringLiteral("DPoP-Nonce"));
            // An error status is let through with `admitted` still false; the code after forward
            // then decides between a new nonce and mapError.
            if (status < 200 || status > 299)
                return true;
            QString next;
            if (!successorHeaders(list, recordPosition, id, next))
                return false;
            const qint64 position = recordPosition;
            // Renewal runs under a different lock, so the stored state may have changed while the
            // request was out. Updating a new copy avoids writing back the old one, and the checks
            // make sure that the operation is still pending in the same context.
            tvaccount::DorezoState fresh;
            QString readError;
            if (!dorezo.read(fresh, readError) || !sameContext(fresh, current)
                || text(fresh.payload.value("pending").toObject(), "operation") != id)
                return false;
            current = fresh;
            const qint64 stored = qint64(current.payload.value("position").toDouble());
            // Stored 7 and record 8 moves the chain on. Repeating an operation at 5 when 7 is
            // stored leaves the chain alone, since going back would undo later operations. At
            // equal positions the service must name the same successor, or the reply is refused.
            if (position > stored) {
                current.payload.insert("position", double(position));
                current.payload.insert("chain", next);
            } else if (position == stored && text(current.payload, "chain") != next) {
                return false;
            }
            // The pending entry is removed and the admission added in one save, so the stored
            // state does not lose track of the operation between the two.
            current.payload.remove("pending");
            QJsonObject admissions = current.payload.value("admissions").toObject();
            makeRoom(admissions);
            admissions.insert(id, record);
            current.payload.insert("admissions", admissions);
            QString saveError;
            // The stored state still has the operation pending, so a retry recovers it; the flag
            // tells this case from a reply refused for its headers.
            if (!dorezo.save(current, saveError)) {
                successorFailed = true;
                return false;
            }
            // Comes after the save, as does the release of the lock: a process let in earlier
            // would read the old chain value and find this operation still pending.
            admitted = true;
            admission.reset(); // later requests may be admitted while this reply streams
            // A cancellation marked on the entry before this point is passed on now that the
            // operation is admitted, under the request's own id.
            if (entry->cancelRequested && options.cancellation) {
                const QJsonObject notice{
                    {"jsonrpc", "2.0"},
                    {"method", "notifications/cancelled"},
                    {"params", QJsonObject{{"requestId", request.value("id")}}}};
                cancel(tvaccount::encode(notice).toStdString(), options.cancellation);
            }
            return true;
        };
        send.on_message = [&](const std::string& message) {
            if (!dorezo.current(current))
                return false;
            QJsonObject parsed;
            if (!tvaccount::json(QByteArray::fromStdString(message), parsed))
                return false;
            const QJsonObject data = parsed.value("error").toObject().value("data").toObject();
            // An execution_status error is not streamed to the caller but kept and added to the
            // reply's messages at the end. A later one replaces an earlier one.
            if (data.value("category").toString() == QLatin1String("execution_status")) {
                heldBack = tvaccount::encode(parsed).toStdString();
                return true;
            }
            return options.on_message ? options.on_message(message) : true;
        };

        UpstreamResponse reply = bridge->forward(body.toStdString(), send);
        if (successorFailed)
            return failure("Dorezo successor could not be saved. Retry to recover this request.",
                           "storage_unavailable");
        // An admitted operation already has its place in the chain, so its reply is returned even
        // if the stream broke off, and the loop does not send it again.
        if (admitted) {
            if (!heldBack.empty())
                reply.messages.push_back(heldBack);
            return reply;
        }
        QJsonObject errorBody;
        tvaccount::json(QByteArray::fromStdString(reply.body), errorBody);
        // The error code alone is enough. An unusable replyNonce is then stored, fails the
        // randomValue check in the next round and leads to the separate fetch.
        if (reply.http_status && *reply.http_status == 401
            && (randomValue(replyNonce) || text(errorBody, "error") == "use_dpop_nonce")) {
            current.payload.insert("nonce", replyNonce);
            if (!dorezo.save(current, error))
                return failure("Dorezo proof challenge could not be saved.", "storage_unavailable");
            continue;
        }
        return mapError(reply, request, current, dorezo);
    }
    return failure("Dorezo admission could not be completed. Retry to recover the pending request.",
                   "admission_unavailable");
}

// Turns a refusal into what the caller gets. A revoked or unavailable installation retires the
// stored state, an expired recovery asks for a new sign-in, and everything else passes unchanged.
// An `error` that is an object instead of a string gives an empty code and so also passes.
UpstreamResponse Client::mapError(const UpstreamResponse& reply, const QJsonObject& request,
                                  const tvaccount::DorezoState& current,
                                  tvaccount::DorezoStore& dorezo)
{
    QJsonObject body;
    tvaccount::json(QByteArray::fromStdString(reply.body), body);
    const QString code = body.value("error").toString();
    if (code == QLatin1String("installation_revoked")
        || code == QLatin1String("installation_unavailable")) {
        // A notification gets no reply, so the warning counts as shown only for a request with an
        // id.
        const bool sync = body.value("reason").toString() == QLatin1String("mcp_sync_error");
        if (sync && request.contains("id"))
            noticeShown = true;
        QString error;
        if (!dorezo.retire(current, sync, error))
            return failure("Account changed; stale Dorezo response discarded.", "stale_context");
        return rpc(request,
                   sync ? tvaccount::DorezoRecovery::syncWarning()
                        : QStringLiteral("This installation was signed out. Please sign in again "
                                         "in Tolvane Editor."),
                   QStringLiteral("installation_revoked"));
    }
    if (code == QLatin1String("recovery_expired"))
        return failure("Dorezo recovery expired. Open Tolvane Editor, sign out and sign in again.",
                       "recovery_expired");
    return reply;
}

} // namespace tvoracle
