#pragma once
#include "account/Config.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <memory>
#include <mutex>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace tvaccount {

class SecretStore;
struct Snapshot;

// The assistant credential state of this installation: the one row of
// dorezo_context, sealed under a key of its own and fenced by the account
// generation and a revision of its own.
struct DorezoState
{
    qint64 generation = 0; // account generation the state belongs to
    qint64 revision = 0;   // stored revision this copy was read at; 0 when never stored
    QString installation;  // installation identifier on the account service
    QString signer;        // keychain name of the installation's signing key
    QString keyRef;        // keychain name of the state's vault key ("dorezo-vault-" + id)
    QJsonObject
        payload; // jkt, position, credentialRevision, chain, token, expiresAt, and the proxy's own
};

enum class DorezoAvailability { Unknown, Registered, SetupLost };

// The largest payload encoding written: a sealed record (28 bytes longer)
// must stay within the 2 MiB that reading accepts.
constexpr int DOREZO_RECORD_MAX_BYTES = 2097152;
constexpr int DOREZO_PAYLOAD_MAX_BYTES = DOREZO_RECORD_MAX_BYTES - 28;

class DorezoConnection;

// Connections to the account database that a long-lived owner (the
// assistant client) keeps between its DorezoStore objects, each with its
// prepared statements, the record it last decoded and the signing key it
// last made. A kept connection is used again only while the state folder and
// the database are still the files it was opened on, with the owner-only
// modes its open set, and no other file or link stands at a journal's path;
// otherwise it is closed and the next object opens and checks anew.
class DorezoConnections
{
public:
    DorezoConnections();
    ~DorezoConnections();
    DorezoConnections(const DorezoConnections&) = delete;
    DorezoConnections& operator=(const DorezoConnections&) = delete;

private:
    friend class DorezoStore;
    std::unique_ptr<DorezoConnection> take(const QString& databasePath);
    void keep(std::unique_ptr<DorezoConnection> connection);

    std::mutex m_mutex;
    std::vector<std::unique_ptr<DorezoConnection>> m_idle;
};

// The one gateway to the assistant credential state and its notice,
// cleanup and availability tables. An object opens one connection at its
// first operation (or takes one that `kept` holds) and keeps it until it is
// destroyed, when it goes back to `kept` (an exchange of the assistant client
// makes one object); each operation is its own statement or transaction on
// it, so objects may be used in separate processes and on separate threads at
// once, and one object from several threads in turn. A failed open is tried
// again by the next operation. `secrets` and `kept` must outlive the object.
class DorezoStore
{
public:
    DorezoStore(const Config& config, SecretStore& secrets, DorezoConnections* kept = nullptr);
    ~DorezoStore();
    DorezoStore(const DorezoStore&) = delete;
    DorezoStore& operator=(const DorezoStore&) = delete;

    // False with an empty `error` when no state exists for the current generation.
    bool read(DorezoState& state, QString& error);
    // Stores the payload if the row is still the one `state` was read at.
    bool save(DorezoState& state, QString& error);
    // Inside the caller's open transaction; true when exactly one row changed.
    static bool publish(sqlite3* db, const DorezoState& state, const QByteArray& sealed);
    // The state to publish from the snapshot's dorezoPublication, and its record.
    static bool prepare(const Config& config, SecretStore& secrets, const Snapshot& snapshot,
                        DorezoState& state, QByteArray& sealed, QString& error);
    bool signProof(const DorezoState& state, const QJsonObject& claims, QString& jwt,
                   QString& error);
    // Ends the context and starts a new account generation.
    bool retire(const DorezoState& state, bool notice, QString& error);
    // Deletes the queued keychain items; failed removals stay queued.
    void cleanup();
    static QString takeNotice(const Config& config, QString& error, bool consume);
    DorezoAvailability availability();
    bool current(const DorezoState& state);

    // `prefix` followed by exactly 43 base64url characters.
    static bool validId(const QString& text, const QString& prefix);

private:
    // The object's connection, taken from `kept` or opened (after the
    // account database's own checks) when there is none; null with `error`
    // set when it cannot be opened. Callers hold m_mutex.
    sqlite3* connection(QString& error);
    // `sql` (a string literal) prepared once on the connection; null when it
    // does not prepare.
    sqlite3_stmt* statement(sqlite3* db, const char* sql);
    void remember(const DorezoState& state, const QByteArray& record, const QByteArray& key,
                  qint64 version);
    // PRAGMA data_version of the connection; -1 when it cannot be read.
    qint64 dataVersion(sqlite3* db);

    Config m_config;
    SecretStore& m_secrets;
    DorezoConnections* m_kept;
    std::recursive_mutex m_mutex;
    std::unique_ptr<DorezoConnection> m_connection;
};

} // namespace tvaccount
