/*
 * Stands in for an editor's renewal endpoint: a local POST route checks the auth token and the
 * body, then lets a callback set by the test decide between 200 and 503. start() opens the route
 * before writing the discovery record, which holds its address and token. The callback and the
 * recorded bodies are shared with the HTTP threads under m_mutex. renewStoredCredential() stands
 * apart and edits the stored state directly.
 */
#include "tests/support/http/assistant/fake_renewal_editor.h"

#include "account/Crypto.h"
#include "account/StrictJson.h"
#include "mcp_shared/tolvane_mcp_current_editor.h"

#include <QFile>

#include <unistd.h>

namespace tvtest {

FakeRenewalEditor::FakeRenewalEditor() : m_token(tvaccount::randomId())
{
    m_http.route("POST", "/api/v1/account/dorezo/renew", [this](const FakeRequest& request) {
        if (request.header("X-Tolvane-Auth") != m_token.toStdString())
            return FakeResponse::json(401, R"({"ok":false,"error":"Unauthorized."})");
        QJsonObject body;
        const bool parsed = tvaccount::json(QByteArray::fromStdString(request.body), body);
        Renewal renewal;
        {
            // Bodies are recorded even if malformed, so renewals() counts attempts with the right
            // token. The callback is copied out and run after the lock is released, so it may call
            // renewals() or bodies().
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bodies.push_back(body);
            renewal = m_renewal;
        }
        // Four members, all named here, means that an extra or missing one gives 400.
        const bool shaped =
            parsed && body.size() == 4 && body.value("installation").isString()
            && body.value("generation").isString() && body.value("credentialRevision").isString()
            && body.value("force").isBool() && request.header("Content-Type") == "application/json";
        if (!shaped)
            return FakeResponse::json(400, R"({"ok":false,"error":"Invalid request."})");
        // Without a callback the answer is 503; calling an empty std::function would throw.
        if (!renewal || !renewal(body))
            return FakeResponse::json(503, R"({"ok":false,"error":"Renewal failed."})");
        return FakeResponse::json(200, R"({"ok":true})");
    });
}

bool FakeRenewalEditor::start()
{
    if (!m_http.start())
        return false;
    TolvaneMcpCurrentEditor record;
    record.ownerId = tvaccount::randomId();
    record.authToken = m_token;
    record.baseUrl = QString::fromStdString(m_http.baseUrl());
    record.updatedAtMs = 1;
    record.pid = int(::getpid());
    return writeTolvaneMcpCurrentEditor(record);
}

void FakeRenewalEditor::setRenewal(Renewal renewal)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_renewal = std::move(renewal);
}

bool FakeRenewalEditor::writeDiscovery(const QString& baseUrl, const QString& token)
{
    QFile file(tolvaneMcpCurrentEditorFilePath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QJsonObject record{{"ownerId", "owner"},
                             {"authToken", token},
                             {"baseUrl", baseUrl},
                             {"updatedAtMs", "1"},
                             {"pid", 1}};
    return file.write(tvaccount::encode(record)) > 0;
}

int FakeRenewalEditor::renewals() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return int(m_bodies.size());
}

std::vector<QJsonObject> FakeRenewalEditor::bodies() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bodies;
}

// Reads the whole state, changes three payload members and saves it, so the rest of what was read
// is kept. If the read fails nothing is saved. A missing revision counts as 0 and becomes 1.
bool renewStoredCredential(const tvaccount::Config& config, tvaccount::SecretStore& secrets,
                           const QString& token, qint64 expiresAt)
{
    tvaccount::DorezoStore store(config, secrets);
    tvaccount::DorezoState state;
    QString error;
    if (!store.read(state, error))
        return false;
    state.payload.insert("token", token);
    state.payload.insert("expiresAt", double(expiresAt));
    state.payload.insert("credentialRevision",
                         state.payload.value("credentialRevision").toDouble() + 1);
    return store.save(state, error);
}

} // namespace tvtest
