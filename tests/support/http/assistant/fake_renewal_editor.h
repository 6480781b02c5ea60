#pragma once

// The editor's renewal route for tolvane-dorezo's tests: the discovery file
// (in TOLVANE_MCP_STATE_DIR, which the test points at a temporary folder)
// and POST /api/v1/account/dorezo/renew on 127.0.0.1, checking the token
// and the body's four members and then running the test's renewal.

#include "account/Config.h"
#include "account/DorezoStore.h"
#include "tests/support/http/fake_http_service.h"

#include <QJsonObject>
#include <QString>

#include <functional>
#include <mutex>
#include <vector>

namespace tvaccount {
class SecretStore;
}

namespace tvtest {

class FakeRenewalEditor
{
public:
    // Answers 200 when it returns true, 503 otherwise.
    using Renewal = std::function<bool(const QJsonObject& body)>;

    FakeRenewalEditor();
    // Starts the route and writes the discovery file naming it.
    bool start();
    void setRenewal(Renewal renewal);
    // Writes a discovery file with another base URL (for the address guard).
    static bool writeDiscovery(const QString& baseUrl, const QString& token);

    int renewals() const;
    std::vector<QJsonObject> bodies() const;
    QString token() const { return m_token; }
    FakeHttpService& http() { return m_http; }

private:
    FakeHttpService m_http;
    QString m_token;
    mutable std::mutex m_mutex;
    Renewal m_renewal;
    std::vector<QJsonObject> m_bodies;
};

// What the editor's renewal does to the stored state: a new token, expiry
// and credential revision, saved through the account library.
bool renewStoredCredential(const tvaccount::Config& config, tvaccount::SecretStore& secrets,
                           const QString& token, qint64 expiresAt);

} // namespace tvtest
