#pragma once
#include "account/Request.h"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <functional>
#include <mutex>

namespace tvaccount {

// One attempt of a call to the remote assistant service.
struct DorezoRequest
{
    QString installation;
    QString context;        // with installation: the credential context of the request
    QString operation;      // operation identifier of this attempt
    QString replacementFor; // the operation this one replaces; empty for a first attempt
    QByteArray body;        // the JSON-RPC request as sent
};

// What a reply of the assistant service means.
struct DorezoOutcome
{
    enum class Kind {
        Response, // a final JSON-RPC reply is in body
        Terminal, // final execution status whose result cannot be delivered
        Pending,  // still admitted or claimed
        Cancelled,
        Revoked, // the service revoked the installation
        Unrecognized,
        Stale, // the credential context changed, or retiring it failed: discard
    };
    Kind kind = Kind::Unrecognized;
    QByteArray body; // Response: the reply; sync-error revocation: the error reply of run()
    QString reason;  // Revoked: "mcp_sync_error" or empty
    QString message; // the sync warning, when run() handled a sync-error revocation
    bool replacementAllowed = false; // Terminal: the service allows a replacement
};

// The policy for calls cut off after the assistant service admitted them:
// what a reply means, which requests may be computed again under a new
// operation identifier, and a driver that applies both and warns the user
// once per credential context that a sync error revoked.
class DorezoRecovery
{
public:
    using Send = std::function<DorezoOutcome(const DorezoRequest&)>;
    using ContextCheck = std::function<bool(const QString& installation, const QString& context)>;
    using Notify = std::function<void(const QString& message)>;

    static QString syncWarning();
    static DorezoOutcome outcome(const Response& response);
    // b64 of SHA-256 over "dorezo-recompute:<installation>:<operation>": 43 characters.
    static QString replacementOperation(const QString& installation, const QString& operation);
    // A "tools/call" with an id, of one of the read-only tools.
    static bool canRecompute(const QByteArray& body);

    // Sends `request`, recomputes it once when allowed, discards results of a
    // context that is no longer current, retires a context that a sync error
    // revoked and notifies once per context. The callables run outside the
    // lock; all four must be set.
    DorezoOutcome run(const DorezoRequest& request, const Send& send, const ContextCheck& isCurrent,
                      const ContextCheck& retire, const Notify& notify);

private:
    bool firstWarning(const QString& key);

    std::mutex m_mutex;
    QSet<QString> m_warned;
};

} // namespace tvaccount
