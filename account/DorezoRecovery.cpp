/*
 * Turns replies of the remote assistant service into outcomes and drives one call to its end.
 * run() passes from a context check to the caller's send function, then to at most one
 * replacement, and last to the handling of a sync-error revocation. outcome() produces the kinds
 * that steer these steps. The one state kept between calls is the mutex-guarded set of contexts
 * already warned about.
 */
#include "account/DorezoRecovery.h"

#include "account/Crypto.h"

#include <QJsonValue>

namespace tvaccount {

namespace {

constexpr int EXECUTION_STATUS_CODE = -32002;
constexpr int REVOKED_REPLY_CODE = -32001;
constexpr int MAX_WARNED_CONTEXTS = 64;
const QString SYNC_ERROR = QStringLiteral("mcp_sync_error");

// Read-only tools: computing one again under a new operation changes nothing.
const char* const RECOMPUTABLE_TOOLS[] = {
    "tolvane_resources_list",
    "tolvane_resources_read",
    "tolvane_resource_templates_list",
    "tolvane_search_reference",
    "tolvane_list_pipes",
    "tolvane_get_pipe",
    "tolvane_list_examples",
    "tolvane_list_mappable_targets",
    "tolvane_minimize_preset",
    "tolvane_scaffold_pipeline",
    "tolvane_validate_preset",
    "tolvane_describe_layout",
    "tolvane_simulate_preset",
};

struct StatusRow
{
    const char* status;
    DorezoOutcome::Kind kind;
};
// A status missing from this table leaves the outcome Unrecognized, so it is neither delivered as
// a reply nor recomputed until it gets a row here.
const StatusRow EXECUTION_STATUSES[] = {
    {"admitted", DorezoOutcome::Kind::Pending},     {"claimed", DorezoOutcome::Kind::Pending},
    {"cancelled", DorezoOutcome::Kind::Cancelled},  {"not_executed", DorezoOutcome::Kind::Terminal},
    {"completed", DorezoOutcome::Kind::Terminal},   {"failed", DorezoOutcome::Kind::Terminal},
    {"interrupted", DorezoOutcome::Kind::Terminal},
};

QByteArray syncErrorReply(const QByteArray& requestBody)
{
    QJsonObject request;
    // The id stays null when the request cannot be parsed or has none, as JSON-RPC 2.0 asks when
    // the id is unknown.
    QJsonValue id = QJsonValue::Null;
    if (json(requestBody, request) && request.contains("id"))
        id = request.value("id");
    const QJsonObject reply{
        {"jsonrpc", "2.0"},
        {"id", id},
        {"error", QJsonObject{{"code", REVOKED_REPLY_CODE},
                              {"message", DorezoRecovery::syncWarning()},
                              {"data", QJsonObject{{"category", "installation_revoked"},
                                                   {"reason", SYNC_ERROR}}}}},
    };
    return encode(reply);
}

} // namespace

QString DorezoRecovery::syncWarning()
{
    return QStringLiteral("MCP Sync error occurred. Please sign in again in Tolvane Editor.");
}

DorezoOutcome DorezoRecovery::outcome(const Response& response)
{
    DorezoOutcome result;
    const QJsonObject& body = response.json;
    // A 403 with any other error stays Unrecognized. The reason is copied only for the sync error,
    // so run() can tell the revocation it handles from those it returns untouched.
    if (response.status == 403) {
        if (body.value("error") == QJsonValue("installation_revoked")) {
            result.kind = DorezoOutcome::Kind::Revoked;
            if (body.value("reason") == QJsonValue(SYNC_ERROR))
                result.reason = SYNC_ERROR;
        }
        return result;
    }
    if (response.status != 200 || body.value("jsonrpc") != QJsonValue("2.0"))
        return result;

    const QJsonObject error = body.value("error").toObject();
    const QJsonObject data = error.value("data").toObject();
    // Must come before the general reply test below: an execution status is itself a JSON-RPC
    // error and would otherwise be passed on as a final Response.
    if (error.value("code").toInt(0) == EXECUTION_STATUS_CODE
        && data.value("category") == QJsonValue("execution_status")) {
        const QString status = data.value("status").toString();
        for (const StatusRow& row : EXECUTION_STATUSES) {
            if (status == QLatin1String(row.status)) {
                result.kind = row.kind;
                if (row.kind == DorezoOutcome::Kind::Terminal)
                    result.replacementAllowed = data.value("replacementAllowed").toBool(false);
            }
        }
        return result;
    }
    if (body.contains("result") || body.contains("error")) {
        result.kind = DorezoOutcome::Kind::Response;
        result.body = encode(body);
    }
    return result;
}

QString DorezoRecovery::replacementOperation(const QString& installation, const QString& operation)
{
    return b64(
        digest(QStringLiteral("dorezo-recompute:%1:%2").arg(installation, operation).toUtf8()));
}

// An unparsable body, a request without an id or a tool outside the list is refused, since a tool
// that changes something could otherwise take effect twice.
bool DorezoRecovery::canRecompute(const QByteArray& body)
{
    QJsonObject request;
    if (!json(body, request) || request.value("method") != QJsonValue("tools/call")
        || !request.contains("id"))
        return false;
    const QString name = request.value("params").toObject().value("name").toString();
    for (const char* tool : RECOMPUTABLE_TOOLS)
        if (name == QLatin1String(tool))
            return true;
    return false;
}

bool DorezoRecovery::firstWarning(const QString& key)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_warned.contains(key))
        return false;
    // Keeps the set bounded: the 65th distinct context empties it and is then inserted alone, so a
    // context warned about earlier can be warned about once more.
    if (m_warned.size() >= MAX_WARNED_CONTEXTS)
        m_warned.clear();
    m_warned.insert(key);
    return true;
}

DorezoOutcome DorezoRecovery::run(const DorezoRequest& request, const Send& send,
                                  const ContextCheck& isCurrent, const ContextCheck& retire,
                                  const Notify& notify)
{
    DorezoOutcome stale;
    stale.kind = DorezoOutcome::Kind::Stale;
    if (!isCurrent(request.installation, request.context))
        return stale;
    DorezoOutcome result = send(request);
    // The context can change while the send is in progress, so it is checked again before the
    // result is used or a replacement is sent.
    if (!isCurrent(request.installation, request.context))
        return stale;

    // An empty replacementFor limits this to first attempts. For example, operation A with a
    // tolvane_get_pipe call, answered "failed" with replacementAllowed true, is sent once more
    // under a derived identifier with replacementFor set to A.
    if (result.kind == DorezoOutcome::Kind::Terminal && result.replacementAllowed
        && request.replacementFor.isEmpty() && canRecompute(request.body)) {
        DorezoRequest replacement = request;
        replacement.replacementFor = request.operation;
        replacement.operation = replacementOperation(request.installation, request.operation);
        result = send(replacement); // final, whatever it is
    }

    if (!isCurrent(request.installation, request.context))
        return stale;
    if (result.kind == DorezoOutcome::Kind::Revoked && result.reason == SYNC_ERROR) {
        // Retiring comes before the warning: if it fails, the result is Stale and the user is told
        // nothing. firstWarning() holds back only a repeated notification; message and body are
        // filled in either way.
        if (!retire(request.installation, request.context))
            return stale;
        if (firstWarning(request.installation + QLatin1Char(':') + request.context))
            notify(syncWarning());
        result.message = syncWarning();
        result.body = syncErrorReply(request.body);
    }
    return result;
}

} // namespace tvaccount
