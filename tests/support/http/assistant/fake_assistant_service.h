#pragma once

// The remote assistant service's side of the signed MCP exchange, on
// 127.0.0.1: one POST endpoint; public methods without credentials; DPoP
// nonces; full proof verification (header, key thumbprint, every claim);
// admission of exactly one operation per chain position with an idempotent
// replay of an admitted operation; recovery requests; recomputation of the
// read-only tools; control cancels; and knobs for the faults a client must
// survive. Written from the service's contract, not from the client.

#include "tests/support/http/fake_http_service.h"

#include <QJsonObject>
#include <QString>

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tvtest {

class FakeAssistantService
{
public:
    static constexpr const char* PATH = "/tolvane/dorezo/v1.17.0/mcp";

    // What the service knows of the one installation it serves.
    struct Installation
    {
        QString id;
        QString jkt;   // thumbprint of the installation's public key
        QString chain; // chain token at `position`
        qint64 position = 0;
    };

    // Changes to the admission reply's headers (a broken service).
    struct HeaderFault
    {
        std::optional<std::string> position; // sent instead of the true position
        bool duplicateNext = false;          // Tolvane-Chain-Next twice, in two cases
        bool wrongOperation = false;         // another Tolvane-Operation-Id
        bool omitNext = false;
        std::optional<std::string> next; // sent instead of a fresh chain token
        bool replaysOnly = false;        // only for answers to an operation admitted before
    };

    FakeAssistantService();
    bool start();
    // The endpoint URL for Config::dorezoMcpUrl.
    QString url() const;
    FakeHttpService& http() { return m_http; }

    void setInstallation(const Installation& installation);
    // Tokens the service accepts; a signed request with another one gets 401
    // "invalid_token".
    void acceptToken(const QString& token, bool accepted = true);

    // Knobs. Each "next" knob applies to that many signed requests, then ends.
    void challengeNext(int count);                 // 401 use_dpop_nonce with a fresh nonce
    void revokeNext(const std::string& reason);    // 403 installation_revoked (+ reason)
    void failNext(int status, std::string body);   // any status and body
    void dropNextAfterAdmission();                 // headers sent, then the connection closed
    void setHeaderFault(const HeaderFault& fault); // for every admission while set
    void clearHeaderFault();
    void setExecutionStatusFor(const std::string& tool); // first run answers execution_status
    void setPublicAsEventStream(bool stream);
    // Streams a tools/call result as `chunks` events, `delay` apart.
    void setStreamedCalls(int events, std::chrono::milliseconds delay);
    // Control requests are answered after this delay (a stalled control).
    void setControlDelay(std::chrono::milliseconds delay);

    // Observations.
    int executions(const std::string& operation) const; // times the tool really ran
    int totalExecutions() const;
    int admissions() const;
    int replays() const;
    int recoveries() const;
    int controls() const;
    int nonceFetches() const;
    int rejectedProofs() const;
    qint64 position() const;
    QString chain() const;
    std::vector<FakeRequest> signedRequests() const;
    std::string lastProofError() const;
    // Microseconds spent answering requests with (or without) an
    // Authorization header, for benchmarks that subtract the service's share.
    double answeringMicros(bool authorized) const;

private:
    struct Admitted
    {
        qint64 position = 0;
        QString next;
        std::string reply;
        QString digest;
    };

    FakeResponse handle(const FakeRequest& request);
    FakeResponse handlePublic(const FakeRequest& request, const QJsonObject& message);
    FakeResponse challenge(const char* error);
    bool verifyProof(const FakeRequest& request, bool control, std::string& why);
    std::string run(const QJsonObject& message, const FakeRequest& request);
    FakeResponse admittedReply(const QString& operation, const Admitted& admitted, bool raw,
                               bool replay);

    FakeHttpService m_http;
    mutable std::mutex m_mutex;
    double m_answeringMicros[2] = {0, 0}; // [authorized]
    Installation m_installation;
    std::set<QString> m_tokens;
    QString m_nonce;
    std::set<QString> m_jtis;
    std::map<QString, Admitted> m_admitted;
    std::map<std::string, int> m_executions;
    std::set<std::string> m_executionStatus;
    int m_challenges = 0;
    std::string m_revokeReason;
    int m_revokes = 0;
    std::optional<FakeResponse> m_failNext;
    bool m_dropNext = false;
    std::optional<HeaderFault> m_headerFault;
    bool m_publicStream = false;
    int m_streamEvents = 0;
    std::chrono::milliseconds m_streamDelay{0};
    std::chrono::milliseconds m_controlDelay{0};
    int m_replays = 0;
    int m_recoveries = 0;
    int m_controls = 0;
    int m_nonceFetches = 0;
    int m_rejectedProofs = 0;
    std::string m_proofError;
    std::vector<FakeRequest> m_signed;
};

// The public tools the service lists to anyone.
std::vector<std::string> fakeAssistantPublicTools();

} // namespace tvtest
