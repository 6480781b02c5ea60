/*
 * Keeps one sealed credential record in the account database, with its vault key in the secret
 * store, and signs proofs with the key the record names. A record counts only while its generation
 * equals that of account_context, so raising that number ends it. prepare() builds and seals a
 * record and publish() writes it on the caller's connection; from then on a store object reads it,
 * saves changes by comparing revisions, and may retire it. An object's operations share one
 * connection and its cache of the decoded record under a recursive mutex, and a pool can pass that
 * connection to later objects.
 */
#include "account/DorezoStore.h"

#include "account/AccountClock.h"
#include "account/Crypto.h"
#include "account/DorezoRecovery.h"
#include "account/Identifiers.h"
#include "account/SecretStore.h"
#include "account/Snapshot.h"
#include "account/SqlStatement.h"
#include "account/Store.h"

#include <QFile>

#include <sqlite3.h>

#include <cerrno>
#include <cmath>
#include <map>
#include <sys/stat.h>

namespace tvaccount {

namespace {

const QString UNAVAILABLE =
    QStringLiteral("Dorezo account storage is unavailable. Open Tolvane Editor and sign in.");
const QString JKT = QStringLiteral("jkt");
const QString CHAIN = QStringLiteral("chain");
const QString TOKEN = QStringLiteral("token");
const QString EXPIRES_AT = QStringLiteral("expiresAt");
const QString CREDENTIAL_REVISION = QStringLiteral("credentialRevision");
constexpr double MAX_CREDENTIAL_REVISION = 9007199254740991.0; // 2^53 - 1
constexpr qint64 MAX_CREDENTIAL_LIFETIME_S = 259320;           // 3 days and 120 seconds

// The statements an object keeps prepared on its connection.
const char* const READ_SQL =
    "SELECT o.generation,o.revision,o.installation,o.signer,o.key_ref,o.encrypted_state "
    "FROM dorezo_context o JOIN account_context a ON a.id=1 AND "
    "a.generation=o.generation WHERE o.id=1";
// Inserts the row at revision 1 or replaces it, but changes nothing unless the account still has
// this generation and an existing row has the revision the writer last saw. With 4 stored, a
// writer bound to 4 leaves 5; a second writer still holding 4 changes no row.
const char* const PUBLISH_SQL =
    "INSERT INTO dorezo_context(id,generation,revision,installation,signer,key_ref,"
    "encrypted_state) SELECT 1,?,1,?,?,?,? WHERE EXISTS(SELECT 1 FROM account_context "
    "WHERE id=1 AND generation=?) ON CONFLICT(id) DO UPDATE SET "
    "generation=excluded.generation,revision=dorezo_context.revision+1,"
    "installation=excluded.installation,signer=excluded.signer,key_ref=excluded.key_ref,"
    "encrypted_state=excluded.encrypted_state WHERE "
    "dorezo_context.generation=excluded.generation AND dorezo_context.revision=?";
// Leaves the revision out, so a state stays current while newer revisions of its record are saved.
const char* const CURRENT_SQL =
    "SELECT 1 FROM dorezo_context o JOIN account_context a ON a.generation=o.generation "
    "WHERE o.id=1 AND a.id=1 AND o.generation=? AND o.installation=?";
const char* const AVAILABILITY_SQL =
    "SELECT status FROM dorezo_availability o JOIN account_context a ON a.id=o.id AND "
    "a.generation=o.generation WHERE o.id=1";
const char* const CLEANUP_SQL = "SELECT key_ref FROM dorezo_secret_cleanup";
const char* const CLEANED_SQL = "DELETE FROM dorezo_secret_cleanup WHERE key_ref=?";
// Changes whenever another connection commits; this one's own commits leave it.
const char* const DATA_VERSION_SQL = "PRAGMA data_version";

// Binds in the order of the placeholders in PUBLISH_SQL: generation appears twice, for the row and
// for the account check, and the expected revision comes last. A change to that statement must be
// matched here.
bool publishWith(SqlStatement& upsert, const DorezoState& state, const QByteArray& sealed)
{
    return upsert.bind(state.generation)
        .bind(state.installation)
        .bind(state.signer)
        .bind(state.keyRef)
        .blob(sealed)
        .bind(state.generation)
        .bind(state.revision)
        .changedOne();
}

// A connection to the account database as its own opener made, checked
// and migrated it. Closing the last connection of a WAL database checkpoints
// it; this one does not, as every commit is already synced in the WAL and
// SQLite checkpoints it as it grows: a checkpoint per assistant call would
// cost more syncs than the call's own saves.
sqlite3* openConnection(const Config& config, QString& error)
{
    Store store(config);
    if (!store.open(error))
        return nullptr;
    sqlite3* db = store.takeConnection();
    if (db && sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        db = nullptr;
    }
    if (!db)
        error = Store::unsafeMessage();
    return db;
}

// A connection for one static operation.
class DB
{
public:
    DB(const Config& config, QString& error) : m_db(openConnection(config, error)) {}
    // Closing null does nothing, so a failed open needs no special case. Statements on the
    // connection must end first, so declare them after this object.
    ~DB() { sqlite3_close(m_db); }
    DB(const DB&) = delete;
    DB& operator=(const DB&) = delete;
    sqlite3* get() const { return m_db; }
    explicit operator bool() const { return m_db != nullptr; }

private:
    sqlite3* m_db = nullptr;
};

// Sealing and unsealing must pass identical bytes, for example dorezo/ID/7/KEY for generation 7,
// so a record moved to another installation, generation or key reference does not open. The
// revision is absent because the database raises it after the record is sealed.
QByteArray aad(const DorezoState& state)
{
    return (QStringLiteral("dorezo/") + state.installation + '/' + QString::number(state.generation)
            + '/' + state.keyRef)
        .toUtf8();
}

// The finite test is needed because infinity equals its own floor.
bool wholeNumber(double value) { return std::isfinite(value) && std::floor(value) == value; }

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// What the account database's open leaves: the folder and the database
// owner-only, and at a journal's path nothing or an owner-only regular file.
bool ownerOnly(const struct stat& info, mode_t type, mode_t mode)
{
    // The mask 07777 takes in the set-id and sticky bits, so mode 04600 fails a test for 0600. The
    // callers use lstat, so a symbolic link shows its own type and fails too.
    return (info.st_mode & S_IFMT) == type && (info.st_mode & 07777) == mode;
}

bool journalSafe(const QByteArray& path)
{
    struct stat info;
    // An absent journal is acceptable, as SQLite creates it when needed; any other lstat error
    // makes the check fail.
    if (::lstat(path.constData(), &info) != 0)
        return errno == ENOENT;
    return ownerOnly(info, S_IFREG, 0600);
}

constexpr std::size_t CONNECTIONS_KEPT = 4;

} // namespace

// One connection to the account database and what it keeps between
// operations.
class DorezoConnection
{
public:
    DorezoConnection(sqlite3* db, const QString& databasePath, const struct stat& folder,
                     const struct stat& database)
        : db(db), path(databasePath), m_folderPath(QFile::encodeName(databasePath)),
          m_databasePath(m_folderPath), m_folder(folder), m_database(database)
    {
        m_folderPath.truncate(m_folderPath.lastIndexOf('/'));
    }
    ~DorezoConnection()
    {
        // Statements go first: sqlite3_close refuses a connection that still has some and would
        // leave it open. An entry whose preparation failed is null, which sqlite3_finalize
        // accepts.
        for (const auto& kept : statements)
            sqlite3_finalize(kept.second);
        sqlite3_close(db);
    }
    DorezoConnection(const DorezoConnection&) = delete;
    DorezoConnection& operator=(const DorezoConnection&) = delete;

    // The folder and the database are still the files this connection was
    // opened on, as their open left them.
    bool stillAtItsPath() const
    {
        struct stat folder;
        struct stat database;
        return ::lstat(m_folderPath.constData(), &folder) == 0 && sameFile(folder, m_folder)
               && ownerOnly(folder, S_IFDIR, 0700)
               && ::lstat(m_databasePath.constData(), &database) == 0
               && sameFile(database, m_database) && ownerOnly(database, S_IFREG, 0600)
               && journalSafe(m_databasePath + "-wal") && journalSafe(m_databasePath + "-shm");
    }

    sqlite3* const db;
    const QString path;
    // Keyed by the address of the SQL text, not its content, so callers pass the shared constants
    // above; equal text at another address would be prepared again.
    std::map<const char*, sqlite3_stmt*> statements;
    // The record last read or saved on this connection (revision 0: none),
    // its sealed bytes and the vault key they were sealed with.
    DorezoState known;
    QByteArray knownRecord;
    QByteArray knownKey;
    // The database's data version when `known` was read or saved; -1: none.
    qint64 knownVersion = -1;
    // The signing key last made, from exactly these private key bytes.
    QByteArray signerBytes;
    std::unique_ptr<SigningKey> signer;
    QJsonObject signerJwk;
    QString signerThumbprint;

private:
    // Must stay declared before m_databasePath, whose initializer copies it while it still holds
    // the full path. The constructor then cuts this one at the last slash: /a/b/c.db becomes /a/b.
    QByteArray m_folderPath;
    const QByteArray m_databasePath;
    const struct stat m_folder;
    const struct stat m_database;
};

DorezoConnections::DorezoConnections() = default;
DorezoConnections::~DorezoConnections() = default;

// Hands out the most recently kept connection that passes the checks and removes it from the pool,
// so one store at a time uses it. Connections tried and found to have another path or changed
// files are closed on the way, not put back.
std::unique_ptr<DorezoConnection> DorezoConnections::take(const QString& databasePath)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    while (!m_idle.empty()) {
        std::unique_ptr<DorezoConnection> connection = std::move(m_idle.back());
        m_idle.pop_back();
        if (connection->path == databasePath && connection->stillAtItsPath())
            return connection;
    }
    return nullptr;
}

void DorezoConnections::keep(std::unique_ptr<DorezoConnection> connection)
{
    // A connection left inside a transaction would hold the database's locks.
    if (!sqlite3_get_autocommit(connection->db))
        return;
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_idle.size() < CONNECTIONS_KEPT)
        m_idle.push_back(std::move(connection));
}

// The pool is borrowed and may be null. If given, it must outlive this object, whose destructor
// hands the connection back to it.
DorezoStore::DorezoStore(const Config& config, SecretStore& secrets, DorezoConnections* kept)
    : m_config(config), m_secrets(secrets), m_kept(kept)
{}

DorezoStore::~DorezoStore()
{
    if (m_kept && m_connection)
        m_kept->keep(std::move(m_connection));
}

// Requires connection() to have succeeded, as the statements live on m_connection. A failed
// preparation leaves a null entry, so the next call tries again.
sqlite3_stmt* DorezoStore::statement(sqlite3* db, const char* sql)
{
    sqlite3_stmt*& kept = m_connection->statements[sql];
    if (!kept
        && sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &kept, nullptr)
               != SQLITE_OK) {
        sqlite3_finalize(kept);
        kept = nullptr;
    }
    return kept;
}

void DorezoStore::remember(const DorezoState& state, const QByteArray& record,
                           const QByteArray& key, qint64 version)
{
    m_connection->known = state;
    m_connection->knownRecord = record;
    m_connection->knownKey = key;
    m_connection->knownVersion = version;
}

// Returns -1 on failure, which keeps read() off its first shortcut and makes save() roll back.
qint64 DorezoStore::dataVersion(sqlite3* db)
{
    SqlStatement row(db, statement(db, DATA_VERSION_SQL));
    return row.row() ? row.integer(0) : -1;
}

// Uses the connection this object holds, else one from the pool, else a new one. Callers hold
// m_mutex, which guards m_connection.
sqlite3* DorezoStore::connection(QString& error)
{
    if (m_connection)
        return m_connection->db;
    const QString path = Store::databasePath(m_config);
    if (m_kept && (m_connection = m_kept->take(path)))
        return m_connection->db;
    // The database the open checks is the one it opens: a file put in its
    // place meanwhile fails this open, and the next operation opens anew.
    const QByteArray database = QFile::encodeName(path);
    struct stat before;
    const bool existed = ::lstat(database.constData(), &before) == 0;
    sqlite3* db = openConnection(m_config, error);
    if (!db)
        return nullptr;
    struct stat folder;
    struct stat opened;
    // If there was no file before the open, there is nothing to compare and both lstat calls need
    // only succeed. Otherwise device and inode must be those seen before it.
    if (::lstat(QFile::encodeName(m_config.stateDir).constData(), &folder) != 0
        || ::lstat(database.constData(), &opened) != 0 || (existed && !sameFile(before, opened))) {
        sqlite3_close(db);
        error = Store::unsafeMessage();
        return nullptr;
    }
    m_connection = std::make_unique<DorezoConnection>(db, path, folder, opened);
    return db;
}

bool DorezoStore::validId(const QString& text, const QString& prefix)
{
    return hasIdForm(text, prefix);
}

// Returns true with the record, false with an empty error when the current generation has none,
// and false with a message on failure. state is written only on success. Two shortcuts, by data
// version and by identical sealed bytes, avoid unsealing the same record again.
bool DorezoStore::read(DorezoState& state, QString& error)
{
    error = UNAVAILABLE;
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    sqlite3* db = connection(error);
    if (!db)
        return false;
    // Taken before the row: a commit in between makes the next read look
    // again, never the other way round.
    const qint64 version = dataVersion(db);
    DorezoConnection& kept = *m_connection;
    if (version >= 0 && kept.known.revision != 0 && version == kept.knownVersion) {
        // No other connection has committed since this one last read or
        // saved the record: it is still the record known, if its key is.
        QByteArray key;
        QString keyError;
        // The key is fetched even on this shortcut, so a change in the secret store is noticed: a
        // failed fetch fails the read, and a different key falls through to the full read.
        if (!m_secrets.get(kept.known.keyRef, key, keyError)) {
            error = keyError;
            return false;
        }
        if (key == kept.knownKey) {
            state = kept.known;
            error.clear();
            return true;
        }
    }
    error = UNAVAILABLE;
    SqlStatement row(db, statement(db, READ_SQL));
    if (!row.row()) {
        // SQLITE_DONE means the query ran and matched nothing, as also happens when the row
        // belongs to another generation. Any other code is a failure and keeps the message.
        if (row.code() == SQLITE_DONE)
            error.clear();
        return false;
    }
    DorezoState read;
    read.generation = row.integer(0);
    read.revision = row.integer(1);
    read.installation = row.text(2);
    read.signer = row.text(3);
    read.keyRef = row.text(4);
    const QByteArray record = row.bytes(5);
    if (record.isEmpty() || record.size() > DOREZO_RECORD_MAX_BYTES)
        return false;
    QByteArray key;
    QString keyError;
    if (!m_secrets.get(read.keyRef, key, keyError)) {
        error = keyError;
        return false;
    }
    // The same sealed bytes under the same key and bindings as last time:
    // they decode to the record already decoded.
    const DorezoConnection& known = *m_connection;
    if (known.known.revision != 0 && known.knownRecord == record && known.knownKey == key
        && known.known.generation == read.generation && known.known.revision == read.revision
        && known.known.installation == read.installation && known.known.signer == read.signer
        && known.known.keyRef == read.keyRef) {
        state = known.known;
        // Reached, for instance, when another connection committed something else; noting the new
        // version lets the next read take the first shortcut.
        m_connection->knownVersion = version;
        error.clear();
        return true;
    }
    QByteArray plaintext;
    if (!unseal(record, key, aad(read), plaintext)
        || !json(plaintext, read.payload, DOREZO_PAYLOAD_MAX_BYTES))
        return false;
    if (!validId(read.installation, QLatin1String(INSTALLATION_ID_PREFIX))
        || read.payload.value(JKT).toString().size() != RANDOM_ID_CHARACTERS)
        return false;
    state = read;
    remember(read, record, key, version);
    error.clear();
    return true;
}

bool DorezoStore::save(DorezoState& state, QString& error)
{
    QByteArray key;
    if (!m_secrets.get(state.keyRef, key, error))
        return false;
    const QByteArray plaintext = encode(state.payload);
    if (plaintext.size() > DOREZO_PAYLOAD_MAX_BYTES) {
        error = QStringLiteral("Dorezo recovery state is too large.");
        return false;
    }
    const QByteArray sealed = seal(plaintext, key, aad(state));
    if (sealed.isEmpty())
        return false;
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    sqlite3* db = connection(error);
    if (!db || !execute(db, "BEGIN IMMEDIATE"))
        return false;
    SqlStatement upsert(db, statement(db, PUBLISH_SQL));
    // Inside the write transaction no one else commits: this is also the
    // version right after the commit.
    qint64 version = -1;
    if (publishWith(upsert, state, sealed) && (version = dataVersion(db)) >= 0
        && execute(db, "COMMIT")) {
        // Follows the stored row, so the caller can save the same object again: 4 becomes 5 here
        // as in the table, and a new state goes from 0 to 1. After a failure the old number stays.
        ++state.revision;
        remember(state, sealed, key, version);
        return true;
    }
    rollback(db);
    error = QStringLiteral("Dorezo account context changed; stale state discarded.");
    return false;
}

// Neither begins nor commits a transaction, so the caller decides what the write is committed
// with. It takes the pair prepare() produced; a record saved in between has a higher revision and
// makes this return false.
bool DorezoStore::publish(sqlite3* db, const DorezoState& state, const QByteArray& sealed)
{
    SqlStatement upsert(db, PUBLISH_SQL);
    return publishWith(upsert, state, sealed);
}

// Starts from the stored record or a new one, applies the snapshot's publication and seals the
// result, leaving the row itself to publish(). state and sealed are set only on success.
bool DorezoStore::prepare(const Config& config, SecretStore& secrets, const Snapshot& snapshot,
                          DorezoState& state, QByteArray& sealed, QString& error)
{
    DorezoState existing;
    QString readError;
    // This temporary store has no pool, so its connection closes with it. False may mean no record
    // or a failure; the branch for a new record tells them apart.
    const bool exists = DorezoStore(config, secrets).read(existing, readError);

    const QJsonObject publication = snapshot.dorezoPublication;
    const QString installation = snapshot.state.value(QStringLiteral("installation_id")).toString();
    const QString jkt = snapshot.state.value(JKT).toString();
    if (!validId(installation, QLatin1String(INSTALLATION_ID_PREFIX))
        || jkt.size() != RANDOM_ID_CHARACTERS) {
        error = QStringLiteral("Invalid Dorezo installation binding.");
        return false;
    }
    DorezoState next;
    if (exists) {
        if (existing.generation != snapshot.generation || existing.installation != installation
            || existing.signer != snapshot.signer
            || existing.payload.value(JKT).toString() != jkt) {
            error = QStringLiteral("Dorezo context binding changed.");
            return false;
        }
        next = existing;
    } else {
        DB db(config, error);
        if (!db)
            return false;
        SqlStatement row(db.get(), "SELECT 1 FROM dorezo_context WHERE id=1");
        // Only a completed query without a row permits a new record. A row that read() could not
        // open, or one of another generation, stops here instead of being replaced under a fresh
        // key.
        if (row.row() || row.code() != SQLITE_DONE) {
            error = QStringLiteral("Dorezo storage could not be opened safely.");
            return false;
        }
        if (!publication.contains(QStringLiteral("chainToken"))) {
            error = QStringLiteral(
                "Open Tolvane Editor and sign out, then sign in to set up Tolvane Dorezo.");
            return false;
        }
        const QString id = randomId();
        if (id.isEmpty()) {
            error = SecretStore::unavailableMessage();
            return false;
        }
        next.generation = snapshot.generation;
        next.installation = installation;
        next.signer = snapshot.signer;
        next.keyRef = QStringLiteral("dorezo-vault-") + id;
        next.payload =
            QJsonObject{{JKT, jkt}, {QStringLiteral("position"), 0}, {CREDENTIAL_REVISION, 0}};
    }

    if (publication.contains(QStringLiteral("chainToken"))) {
        const QJsonValue chain = publication.value(QStringLiteral("chainToken"));
        // The bootstrap must name this installation and key and start at position 0; a missing
        // position reads as -1 and is refused.
        if (publication.value(QStringLiteral("installationId")).toString() != installation
            || publication.value(QStringLiteral("keyThumbprint")).toString() != jkt
            || !chain.isString() || !validId(chain.toString(), QString())
            || publication.value(QStringLiteral("chainPosition")).toDouble(-1) != 0) {
            error = QStringLiteral("Invalid Dorezo chain bootstrap.");
            return false;
        }
        // A chain already in the record stays, so receiving the bootstrap again does not reset it.
        if (!next.payload.contains(CHAIN))
            next.payload.insert(CHAIN, chain.toString());
    }
    // Clearing precedes the new token, so a publication with both ends with the new one. The
    // credential revision remains and still bars a token with a lower one.
    if (publication.value(QStringLiteral("clearToken")).toBool()) {
        next.payload.remove(TOKEN);
        next.payload.remove(EXPIRES_AT);
    }
    if (publication.contains(TOKEN)) {
        const QJsonValue token = publication.value(TOKEN);
        const double revision = publication.value(CREDENTIAL_REVISION).toDouble(-1);
        const double expiresAt = publication.value(EXPIRES_AT).toDouble(0);
        const qint64 now = accountNowMilliseconds() / 1000;
        // Missing numbers fail through their defaults, -1 for the revision and 0 for the expiry.
        // An equal revision is accepted, a lower one is not. With now at 1000000, the expiry may
        // run from 1000001 to 1259320.
        const bool valid =
            token.isString() && validId(token.toString(), QLatin1String(ACCESS_TOKEN_PREFIX))
            && publication.value(QStringLiteral("tokenType")) == QLatin1String("DPoP")
            && publication.value(QStringLiteral("audience"))
                   == QLatin1String("urn:zubrik:tolvane:oracle")
            && wholeNumber(revision) && revision >= 0 && revision <= MAX_CREDENTIAL_REVISION
            && revision >= next.payload.value(CREDENTIAL_REVISION).toDouble(0)
            && wholeNumber(expiresAt) && expiresAt > double(now)
            && expiresAt <= double(now + MAX_CREDENTIAL_LIFETIME_S);
        if (!valid) {
            error = QStringLiteral("Invalid Dorezo credential response.");
            return false;
        }
        next.payload.insert(TOKEN, token.toString());
        next.payload.insert(EXPIRES_AT, expiresAt);
        next.payload.insert(CREDENTIAL_REVISION, revision);
    }

    const QByteArray plaintext = encode(next.payload);
    // Measured before a key is created, so a payload that is too large leaves nothing behind in
    // the secret store.
    if (plaintext.size() > DOREZO_PAYLOAD_MAX_BYTES) {
        error = QStringLiteral("Dorezo recovery state is too large.");
        return false;
    }
    const bool created = !exists;
    if (created) {
        const QByteArray key = randomBytes(32);
        if (key.size() != 32) {
            error = SecretStore::unavailableMessage();
            return false;
        }
        if (!secrets.put(next.keyRef, key, error))
            return false;
    }
    QByteArray key;
    QByteArray record;
    // A key just stored is read back too, so the record is sealed with the bytes the secret store
    // really returns.
    if (secrets.get(next.keyRef, key, error))
        record = seal(plaintext, key, aad(next));
    if (record.isEmpty()) {
        // Only a key made in this call is removed; an existing one is still needed to open the
        // stored record.
        if (created) {
            QString ignored;
            secrets.remove(next.keyRef, ignored);
        }
        return false;
    }
    state = next;
    sealed = record;
    return true;
}

bool DorezoStore::signProof(const DorezoState& state, const QJsonObject& claims, QString& jwt,
                            QString& error)
{
    // Comes first because it also opens the connection on which the signing key is cached.
    if (!current(state))
        return false;
    QByteArray bytes;
    if (!m_secrets.get(state.signer, bytes, error) || bytes.size() != 32)
        return false;
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!m_connection)
        return false;
    // Making the key from its bytes costs more than signing with it.
    DorezoConnection& kept = *m_connection;
    // Comparing the bytes, not the key's name, means a replaced key is noticed. Bytes that give no
    // public key are cached too and refused below.
    if (!kept.signer || kept.signerBytes != bytes) {
        kept.signer = std::make_unique<SigningKey>(bytes);
        kept.signerJwk = kept.signer->publicKey();
        kept.signerThumbprint = kept.signerJwk.isEmpty() ? QString() : thumbprint(kept.signerJwk);
        kept.signerBytes = bytes;
    }
    // A DPoP token is bound to the key with the recorded thumbprint, so a proof signed with
    // another key would not match it.
    if (kept.signerJwk.isEmpty() || kept.signerThumbprint != state.payload.value(JKT).toString())
        return false;
    const QJsonObject header{{QStringLiteral("alg"), QStringLiteral("EdDSA")},
                             {QStringLiteral("typ"), QStringLiteral("dpop+jwt")},
                             {QStringLiteral("jwk"), kept.signerJwk}};
    jwt = kept.signer->signJwt(header, claims);
    return !jwt.isEmpty();
}

// Ends the record by raising the account's generation. With a state of generation 7 the account
// moves to 8 and the notice is written for 8, which is how takeNotice() matches it. A second call
// with the same state changes no row and returns false. The vault key's name is queued in the same
// transaction, so it is not lost if the process stops before cleanup().
bool DorezoStore::retire(const DorezoState& state, bool notice, QString& error)
{
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    sqlite3* db = connection(error);
    if (!db || !execute(db, "BEGIN IMMEDIATE"))
        return false;
    SqlStatement update(db,
                        "UPDATE account_context SET generation=generation+1,revision=revision+1 "
                        "WHERE id=1 AND generation=? AND EXISTS(SELECT 1 FROM dorezo_context WHERE "
                        "installation=? AND generation=?)");
    bool ok =
        update.bind(state.generation).bind(state.installation).bind(state.generation).changedOne()
        && execute(db, "INSERT OR IGNORE INTO dorezo_secret_cleanup SELECT key_ref FROM "
                       "dorezo_context; DELETE FROM dorezo_context;");
    if (ok && notice) {
        SqlStatement insert(db, "INSERT OR REPLACE INTO dorezo_notice(id,generation) VALUES(1,?)");
        ok = insert.bind(state.generation + 1).run();
    }
    // This connection's own commit does not move its data version, so without this step read()
    // could go on returning the deleted record. If the transaction fails, the cost is one full
    // read.
    remember(DorezoState(), QByteArray(), QByteArray(), -1);
    if (!ok || !execute(db, "COMMIT")) {
        rollback(db);
        return false;
    }
    QString ignored;
    // Secrets go only after the commit, since a rollback leaves a record that still needs them.
    m_secrets.remove(state.signer, ignored);
    cleanup();
    return true;
}

// A name leaves the table only after its secret was removed, so a failed or interrupted removal is
// tried again at the next call. The mutex has to be recursive because retire() calls this while
// holding it.
void DorezoStore::cleanup()
{
    QString ignored;
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    sqlite3* db = connection(ignored);
    if (!db)
        return;
    QStringList names;
    {
        SqlStatement rows(db, statement(db, CLEANUP_SQL));
        while (rows.row())
            names << rows.text(0);
    }
    for (const QString& name : names) {
        if (!m_secrets.remove(name, ignored))
            continue;
        SqlStatement remove(db, statement(db, CLEANED_SQL));
        remove.bind(name).run();
    }
}

// Looks and deletes within one write transaction, so two processes cannot both consume the same
// notice; with consume false it stays for a later call. An empty result means no notice for the
// current generation, or a failure.
QString DorezoStore::takeNotice(const Config& config, QString& error, bool consume)
{
    DB db(config, error);
    if (!db || !execute(db.get(), "BEGIN IMMEDIATE"))
        return QString();
    bool pending = false;
    {
        SqlStatement row(db.get(), "SELECT 1 FROM dorezo_notice n JOIN account_context a ON "
                                   "a.generation=n.generation WHERE n.id=1 AND a.id=1");
        pending = row.row();
    }
    if (!execute(db.get(), consume ? "DELETE FROM dorezo_notice; COMMIT;" : "COMMIT;")) {
        rollback(db.get());
        return QString();
    }
    return pending ? DorezoRecovery::syncWarning() : QString();
}

// Unknown covers both a failed open and the lack of a row for the current generation. A status
// other than "lost" counts as Registered.
DorezoAvailability DorezoStore::availability()
{
    QString ignored;
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    sqlite3* db = connection(ignored);
    if (!db)
        return DorezoAvailability::Unknown;
    SqlStatement row(db, statement(db, AVAILABILITY_SQL));
    if (!row.row())
        return DorezoAvailability::Unknown;
    return row.text(0) == QLatin1String("lost") ? DorezoAvailability::SetupLost
                                                : DorezoAvailability::Registered;
}

// A storage failure counts as not current, so signProof() stops when it cannot confirm the state.
bool DorezoStore::current(const DorezoState& state)
{
    QString ignored;
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    sqlite3* db = connection(ignored);
    if (!db)
        return false;
    SqlStatement row(db, statement(db, CURRENT_SQL));
    return row.bind(state.generation).bind(state.installation).row();
}

} // namespace tvaccount
