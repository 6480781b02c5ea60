#pragma once
#include "account/Config.h"
#include "account/Failure.h"
#include "account/Request.h"
#include "account/Snapshot.h"

#include <QJsonObject>
#include <QString>

#include <atomic>
#include <functional>

namespace tvaccount {

class AccountLockFile;
class SecretStore;
class Store;

// The account session of the editor. A client keeps no session data: every
// operation reads the whole account from account.db, changes its state and
// saves it back under the generation and revision fencing. Operations that
// change the account take login.lock themselves, tried once and never waited
// on; the members that take a store and a snapshot run inside such an
// operation. All are synchronous; call them from a worker thread, never from
// the GUI thread (a save may wait for dorezo.lock).
class Client
{
public:
    // `secrets` is not owned and must outlive the client.
    Client(const Config& config, SecretStore& secrets);

    const Config& config() const { return m_config; }

    // Browser sign-in (ClientLogin.cpp): resumable for 24 hours across calls
    // and processes. `progress` and `openBrowser` run on the calling thread
    // and must both be callable; `cancelled` may be set from any thread.
    bool login(const QString& installationName, std::atomic<bool>& cancelled,
               const std::function<void(QString)>& progress,
               const std::function<void(QString)>& openBrowser, Failure& failure);

    // Session (loading, proofs, tokens).
    bool load(Store& store, Snapshot& snapshot, Failure& failure);
    // One challenge and at most one proved request; never retries.
    Response proved(const Snapshot& snapshot, const QString& path, const QString& method,
                    const QJsonObject& body);
    // True for 2xx; otherwise fills `failure` and logs it.
    bool check(const Response& response, Failure& failure);
    bool authExchange(Store& store, Snapshot& snapshot, Failure& failure);
    // An access token valid for more than 60 s, renewed when needed.
    bool refresh(Store& store, Snapshot& snapshot, Failure& failure);

    // Profile, installation activity and computer name.
    bool syncProfile(Store& store, Snapshot& snapshot, Failure& failure);
    bool syncInstallation(Store& store, Snapshot& snapshot, Failure& failure);
    void acknowledgeLogin(Store& store, Snapshot& snapshot);
    bool renameComputer(const QString& name, const QString& expectedGeneration,
                        qint64 expectedNameRevision, Failure& failure);

    // Upkeep.
    bool maintain(bool startup, Failure& failure);
    bool recordSync(Store& store, Snapshot& snapshot, bool ok, Failure& failure);
    bool scheduleAccountCheck(const QString& expectedGeneration, Failure& failure);

    // Sign-out: effective locally at once; the revocation is queued.
    bool logout(Failure& failure);
    void drainLogout(Store& store, Snapshot& snapshot);

    // Who is signed in, without network or writes.
    bool status(QJsonObject& json, Failure& failure);

    // The assistant credential. An empty `generation` asks for a periodic
    // renewal; otherwise the three texts name the credential the caller holds.
    bool renewDorezo(const QString& installation, const QString& generation,
                     const QString& credentialRevision, bool force, Failure& failure);
    bool maintainDorezo(Failure& failure);

private:
    bool lockAndLoad(Store& store, Snapshot& snapshot, AccountLockFile& lockFile, Failure& failure);
    bool discover(QJsonObject& discovery, Failure& failure);
    bool renewalFailed(Store& store, Snapshot& snapshot, qint64 now, Failure& failure);
    bool deferUpkeep(Store& store, Snapshot& snapshot, Failure& failure);

    Config m_config;
    SecretStore& m_secrets;
};

// Tries `lockFile` once without waiting; "account_busy" when held.
bool lock(AccountLockFile& lockFile, Failure& failure);
// Whether `candidate` lies on the origin of `reference`, without user
// information or a fragment of its own.
bool sameOrigin(const QString& candidate, const QString& reference);
// Queues the revocation of the snapshot's installation and reduces its state
// to the logout queue and the current generation. Does not save.
void queueLogout(Snapshot& snapshot);
// Applies an answer's installation name when its revision is not older.
void acceptInstallationName(Snapshot& snapshot, const QJsonObject& answer);

// The failure of an operation whose service this build names no address for.
QString notConfiguredCode();
QString notConfiguredMessage();

} // namespace tvaccount
