// The snapshot operations of Store: reading, saving, initializing and the
// reset of a sign-in whose secrets are lost.
#include "account/Store.h"

#include "account/Crypto.h"
#include "account/Diagnostics.h"
#include "account/DorezoStore.h"
#include "account/Failure.h"
#include "account/SecretStore.h"
#include "account/SqlStatement.h"
#include "account/StrictJson.h"

#include <QJsonArray>
#include "account/StateLock.h"
#include <QMap>

#include <sqlite3.h>

namespace tvaccount {

namespace {

// Members of the state that are sealed as rows of their own: writeSnapshot() takes them out of the
// state and readSnapshot() puts them back under the same names.
const QString PENDING_AUTH = QStringLiteral("pendingAuth");
const QString PENDING_LOGIN = QStringLiteral("pendingLogin");
const QString LOGOUT_OUTBOX = QStringLiteral("logoutOutbox");

// The associated data ties a record to its vault and kind, so a pendingAuth record copied into the
// pendingLogin row fails authentication instead of being read as a login.
QByteArray pendingAad(const QString& vault, const QString& kind)
{
    return (vault + '/' + kind).toUtf8();
}
QByteArray outboxAad(const QString& vault, const QString& requestId)
{
    return (vault + QStringLiteral("/logout/") + requestId).toUtf8();
}

// A record that fails authentication is sealed under another key or place;
// one that opens but does not parse is damaged storage, not lost secrets.
enum class Opened { ok, unauthentic, unparsable };

Opened open(const QByteArray& record, const QByteArray& key, const QByteArray& aad,
            QJsonObject& object)
{
    QByteArray plaintext;
    if (!unseal(record, key, aad, plaintext))
        return Opened::unauthentic;
    return json(plaintext, object) ? Opened::ok : Opened::unparsable;
}

// Sealed only when the strict reader takes it back, so that no save can
// leave a record that a later read would take for lost secrets.
QByteArray sealReadable(const QJsonObject& object, const QByteArray& key, const QByteArray& aad,
                        bool& readable)
{
    // The flag accumulates over several calls: once one object fails to read back, it stays false
    // and later calls seal nothing. An empty result while the flag is still true therefore means
    // that seal() itself failed.
    const QByteArray plaintext = encode(object);
    QJsonObject back;
    readable = readable && json(plaintext, back);
    return readable ? seal(plaintext, key, aad) : QByteArray();
}

// Whether the state's installation belongs to the generation of the row.
bool currentInstallation(const Snapshot& snapshot)
{
    // The state holds the generation as text, so for a row of generation 3 it must be "3". A
    // missing installation id or an older generation gives false.
    return !snapshot.state.value(QStringLiteral("installation_id")).toString().isEmpty()
           && snapshot.state.value(QStringLiteral("generation")).toString()
                  == QString::number(snapshot.generation);
}

// Deletes a key made for a save that did not commit.
struct KeyGuard
{
    // Used by writeSnapshot(): an empty keyName means there is nothing to delete, and committed is
    // set after COMMIT so that the key then stays.
    SecretStore& secrets;
    QString keyName;
    bool committed = false;
    ~KeyGuard()
    {
        if (!committed && !keyName.isEmpty()) {
            QString ignored;
            secrets.remove(keyName, ignored);
        }
    }
};

const QString STALE = QStringLiteral("Account changed in another process; stale result discarded.");
const QString BUSY = QStringLiteral("Account storage busy. Retry.");

} // namespace

// Passing no secretsLost flag also forbids dropping side records, so a plain read never changes
// the stored data; a record that cannot be opened makes it fail.
bool Store::read(Snapshot& snapshot, SecretStore& secrets, QString& error)
{
    return readSnapshot(snapshot, secrets, error, nullptr);
}

// Copies the rows out in one transaction, then fetches the vault key and opens the records with no
// transaction held. A non-null secretsLost both asks for the reason of a failure and permits
// dropping side records that do not authenticate. It is set when the key does not exist or a
// record fails authentication, but not when the store is unavailable or the database cannot be
// read.
bool Store::readSnapshot(Snapshot& snapshot, SecretStore& secrets, QString& error,
                         bool* secretsLost)
{
    if (secretsLost)
        *secretsLost = false;
    Failure failure{QStringLiteral("storage_error"), QString(), 0, 0};
    diagnostics::Operation operation(diagnostics::Stage::storage, &failure, true);
    if (!open(error)) {
        failure.message = error;
        return false;
    }
    const QString cannotRead = QStringLiteral("Cannot read account snapshot.");
    // One transaction around the three SELECTs, so that the state, the pending operations and the
    // outbox come from the same revision even if another process saves in between.
    if (!executeLogged(m_db, "BEGIN")) {
        error = failure.message = cannotRead;
        return false;
    }
    QByteArray sealedState;
    QMap<QString, QByteArray> pending;
    QMap<QString, QByteArray> outbox;
    bool ok = false;
    {
        SqlStatement row(
            m_db, "SELECT generation,revision,vault,signer,encrypted_state FROM account_context "
                  "WHERE id=1");
        // Without the row with id 1, ok stays false and the read fails.
        if (row.row()) {
            snapshot.generation = row.integer(0);
            snapshot.revision = row.integer(1);
            snapshot.vault = row.text(2);
            snapshot.signer = row.text(3);
            snapshot.state = QJsonObject();
            sealedState = row.bytes(4);
            ok = true;
        }
    }
    if (ok) {
        SqlStatement rows(m_db, "SELECT kind,encrypted_state FROM pending_operations");
        while (rows.row())
            pending.insert(rows.text(0), rows.bytes(1));
        // The loop ends on an error as well as after the last row; only SQLITE_DONE shows that the
        // list is complete.
        ok = rows.code() == SQLITE_DONE;
    }
    if (ok) {
        SqlStatement rows(m_db, "SELECT request_id,encrypted_state FROM logout_outbox");
        while (rows.row())
            outbox.insert(rows.text(0), rows.bytes(1));
        ok = rows.code() == SQLITE_DONE;
    }
    ok = ok && executeLogged(m_db, "COMMIT");
    if (!ok) {
        rollback(m_db);
        error = failure.message = cannotRead;
        return false;
    }
    // An account without a vault has nothing sealed, so the read succeeds with an empty state and
    // without asking the secret store.
    if (snapshot.vault.isEmpty()) {
        operation.succeeded = true;
        return true;
    }

    QByteArray key;
    // secretsLost is passed as the store's notFound flag: a key that does not exist counts as
    // lost, while a locked or unavailable store leaves it false.
    if (!secrets.get(snapshot.vault, key, error, secretsLost)) {
        failure.message = error;
        return false;
    }
    QJsonObject state;
    const Opened opened = tvaccount::open(sealedState, key, snapshot.vault.toUtf8(), state);
    // Damaged content under a working key is a storage error and leaves secretsLost false, so
    // readForSignIn() does not reset the account for it.
    if (opened == Opened::unparsable) {
        error = failure.message = cannotRead;
        return false;
    }
    if (opened != Opened::ok) {
        if (secretsLost)
            *secretsLost = true;
        error = failure.message = QStringLiteral(
            "Account secrets cannot be unlocked. Restore the keyring or sign in as a new installation.");
        return false;
    }
    snapshot.state = state;
    // Dropping needs a caller that asked for it and a main state that holds a current
    // installation; otherwise a side record that does not authenticate counts as lost secrets.
    const bool mayDrop = secretsLost && currentInstallation(snapshot);
    bool dropped = false;
    // A side record that cannot be opened is dropped when allowed, else fails the read.
    const auto unreadable = [&](const char* message) {
        if (mayDrop) {
            dropped = true;
            return true;
        }
        if (secretsLost)
            *secretsLost = true;
        error = failure.message = QString::fromUtf8(message);
        return false;
    };
    const auto unparsable = [&] {
        error = failure.message = cannotRead;
        return false;
    };
    for (auto it = pending.constBegin(); it != pending.constEnd(); ++it) {
        QJsonObject object;
        switch (tvaccount::open(it.value(), key, pendingAad(snapshot.vault, it.key()), object)) {
        case Opened::ok: snapshot.state.insert(it.key(), object); break;
        case Opened::unparsable: return unparsable();
        case Opened::unauthentic:
            if (!unreadable("Pending account operation cannot be decrypted."))
                return false;
        }
    }
    if (!outbox.isEmpty()) {
        QJsonArray entries;
        for (auto it = outbox.constBegin(); it != outbox.constEnd(); ++it) {
            QJsonObject object;
            switch (tvaccount::open(it.value(), key, outboxAad(snapshot.vault, it.key()), object)) {
            case Opened::ok: entries.append(object); break;
            case Opened::unparsable: return unparsable();
            case Opened::unauthentic:
                if (!unreadable("Logout outbox cannot be decrypted."))
                    return false;
            }
        }
        // The entries come out ordered by request id, because the rows went through a QMap, not in
        // the order in which they were added.
        snapshot.state.insert(LOGOUT_OUTBOX, entries);
    }
    // Saving rewrites both side tables from the snapshot, which removes the dropped rows for good.
    // If the save fails, secretsLost is still false, so the caller sees an ordinary failure and no
    // reset follows.
    if (dropped && !save(snapshot, secrets, error)) {
        failure.message = error;
        return false;
    }
    error.clear();
    operation.succeeded = true;
    return true;
}

// Reads the snapshot and, only when its secrets are lost, resets the account to an empty one that
// a new sign-in can fill. Other failures are returned unchanged, since a store that is merely
// locked may work again later.
bool Store::readForSignIn(Snapshot& snapshot, SecretStore& secrets, QString& error)
{
    bool lost = false;
    if (readSnapshot(snapshot, secrets, error, &lost))
        return true;
    if (!lost)
        return false;
    if (!executeLogged(m_db, "BEGIN IMMEDIATE"))
        return false;
    // The row must still have the generation and revision that were read. Row (3, 7) becomes (4,
    // 8); if another process has saved meanwhile, no row matches and the whole reset is rolled
    // back.
    SqlStatement reset(
        m_db, "UPDATE account_context SET generation=generation+1,revision=revision+1,vault='',"
              "signer='',encrypted_state=X'' WHERE id=1 AND generation=? AND revision=?");
    // The key references are copied into the cleanup table before dorezo_context is emptied, or
    // the names of those keys would be gone. The COMMIT is the last statement of the batch, so the
    // reset and the deletions take effect together.
    const bool ok =
        reset.bind(snapshot.generation).bind(snapshot.revision).changedOne()
        && executeLogged(m_db,
                         "INSERT OR IGNORE INTO dorezo_secret_cleanup SELECT key_ref FROM "
                         "dorezo_context; DELETE FROM dorezo_context; DELETE FROM dorezo_notice;"
                         "DELETE FROM pending_operations; DELETE FROM logout_outbox; COMMIT;");
    if (!ok) {
        rollback(m_db);
        error = QStringLiteral("Could not reset the saved sign-in. Please try again.");
        return false;
    }
    // The store items are removed only after the commit, so a reset that was rolled back still has
    // its keys. Failures are ignored because the row no longer refers to these items.
    QString ignored;
    if (!snapshot.signer.isEmpty())
        secrets.remove(snapshot.signer, ignored);
    secrets.remove(snapshot.vault, ignored);
    snapshot = Snapshot();
    // Reads the fresh row without a secretsLost flag, so a second loss cannot lead to another
    // reset.
    return readSnapshot(snapshot, secrets, error, nullptr);
}

// Gives an account without a vault its key and saves it. A snapshot that already names a vault is
// left as it is, so calling this again is harmless.
bool Store::initialize(Snapshot& snapshot, SecretStore& secrets, QString& error)
{
    if (!open(error))
        return false;
    if (!snapshot.vault.isEmpty())
        return true;
    const QString id = randomId();
    const QByteArray key = randomBytes(32);
    if (id.isEmpty() || key.size() != 32) {
        error = QStringLiteral("Could not create the account's vault key.");
        return false;
    }
    const QString vault = QStringLiteral("vault-") + id;
    // The key is stored before the row names it; in the other order, a failure in between would
    // leave a state sealed under a key that exists nowhere.
    if (!secrets.put(vault, key, error))
        return false;
    snapshot.vault = vault;
    return save(snapshot, secrets, error);
}

// Wraps writeSnapshot() in a log operation, so that its early returns are all reported in one
// place with the message they left in error.
bool Store::save(Snapshot& snapshot, SecretStore& secrets, QString& error)
{
    Failure failure{QStringLiteral("storage_error"), QString(), 0, 0};
    diagnostics::Operation operation(diagnostics::Stage::storage, &failure, true);
    operation.succeeded = writeSnapshot(snapshot, secrets, error);
    failure.message = error;
    return operation.succeeded;
}

// Prepares and seals everything first and opens the write transaction last, which keeps the
// database lock short and lets bad input fail before anything is written. The snapshot must carry
// the generation and revision it was read with, because the update is accepted only against that
// row.
bool Store::writeSnapshot(Snapshot& snapshot, SecretStore& secrets, QString& error)
{
    // Held until the transaction has ended, so preparing and publishing the
    // assistant state never interleave with its other writers.
    AccountLockFile lock(m_config.stateDir + QStringLiteral("/dorezo.lock"));
    // Declared after the lock, so on failure the new key is deleted while the lock object still
    // exists.
    KeyGuard guard{secrets, QString()};
    DorezoState prepared;
    QByteArray preparedRecord;
    const bool publishing = !snapshot.dorezoPublication.isEmpty();
    if (publishing) {
        if (!lock.tryWithin(30000)) {
            error = QStringLiteral("Dorezo admission is busy. Retry.");
            return false;
        }
        if (!DorezoStore::prepare(m_config, secrets, snapshot, prepared, preparedRecord, error))
            return false;
        // Only a first record, with revision 0, has its key guarded. At a later revision a failed
        // save leaves the key in place.
        if (prepared.revision == 0)
            guard.keyName = prepared.keyRef;
    }

    QByteArray key;
    // A snapshot without a vault cannot be sealed; initialize() gives it one.
    if (snapshot.vault.isEmpty()) {
        error = SecretStore::unavailableMessage();
        return false;
    }
    if (!secrets.get(snapshot.vault, key, error))
        return false;

    bool readable = true;
    // Works on a copy: take() removes the side records from rest, so they are not sealed twice,
    // while the caller's snapshot keeps them.
    QJsonObject rest = snapshot.state;
    QMap<QString, QByteArray> pending;
    for (const QString& kind : {PENDING_AUTH, PENDING_LOGIN}) {
        const QJsonObject object = rest.take(kind).toObject();
        // An empty or absent object gets no row, so clearing a pending operation in the state
        // deletes its record with this save.
        if (!object.isEmpty())
            pending.insert(kind,
                           sealReadable(object, key, pendingAad(snapshot.vault, kind), readable));
    }
    QMap<QString, QByteArray> outbox;
    for (const QJsonValue& value : rest.take(LOGOUT_OUTBOX).toArray()) {
        const QJsonObject entry = value.toObject();
        const QJsonValue requestId = entry.value(QStringLiteral("requestId"));
        // The id becomes the row's key and part of the associated data, so it cannot be empty.
        // Other operations are refused because the INSERT below writes 'revoke_installation' as a
        // fixed value.
        if (!requestId.isString() || requestId.toString().isEmpty()
            || entry.value(QStringLiteral("operation")) != QLatin1String("revoke_installation")) {
            error = QStringLiteral("Invalid logout operation.");
            return false;
        }
        outbox.insert(
            requestId.toString(),
            sealReadable(entry, key, outboxAad(snapshot.vault, requestId.toString()), readable));
    }
    const QByteArray sealedState = sealReadable(rest, key, snapshot.vault.toUtf8(), readable);
    if (!readable) {
        error = QStringLiteral("Account state is too large.");
        return false;
    }
    // The records have passed the strict reader at this point, so an empty one means that sealing
    // failed. Storing it would leave a row that no later read could open.
    bool sealed = !sealedState.isEmpty();
    for (const QByteArray& record : pending)
        sealed = sealed && !record.isEmpty();
    for (const QByteArray& record : outbox)
        sealed = sealed && !record.isEmpty();
    if (!sealed) {
        error = QStringLiteral("Could not seal the account state.");
        return false;
    }

    if (!m_db || !m_opened) {
        error = BUSY;
        return false;
    }
    // Takes the write lock at the start, so a competing writer shows up here as busy and not
    // halfway through the changes.
    if (!executeLogged(m_db, "BEGIN IMMEDIATE")) {
        error = BUSY;
        return false;
    }
    bool ok;
    {
        // The revision works as a compare-and-swap: if two processes both read revision 7, the
        // first save makes it 8 and the second finds no matching row, so it cannot overwrite the
        // newer state.
        SqlStatement update(m_db, "UPDATE account_context SET revision=revision+1,vault=?,signer=?,"
                                  "encrypted_state=? WHERE id=1 AND generation=? AND revision=?");
        ok = update.bind(snapshot.vault)
                 .bind(snapshot.signer)
                 .blob(sealedState)
                 .bind(snapshot.generation)
                 .bind(snapshot.revision)
                 .changedOne();
    }
    // For a current installation the availability row is replaced in the same transaction, so it
    // cannot disagree with the state saved beside it. A missing dorezoSetupLost counts as false
    // and gives "registered".
    if (ok && currentInstallation(snapshot)) {
        ok = executeLogged(m_db, "DELETE FROM dorezo_notice;");
        const bool lost = snapshot.state.value(QStringLiteral("dorezoSetupLost")).toBool();
        SqlStatement availability(m_db, "INSERT OR REPLACE INTO dorezo_availability VALUES(1,?,?)");
        ok = ok
             && availability.bind(snapshot.generation)
                    .bind(lost ? QStringLiteral("lost") : QStringLiteral("registered"))
                    .run();
    }
    // Publishes inside this transaction, so the assistant record and the account state are
    // committed together or not at all.
    if (ok && publishing)
        ok = DorezoStore::publish(m_db, prepared, preparedRecord);
    // The side tables are replaced as a whole, so whatever the snapshot no longer contains
    // disappears. The loops below stop at the first failed insert, and the rollback then brings
    // the old rows back.
    ok = ok && executeLogged(m_db, "DELETE FROM pending_operations; DELETE FROM logout_outbox;");
    for (auto it = pending.constBegin(); ok && it != pending.constEnd(); ++it) {
        SqlStatement insert(m_db, "INSERT INTO pending_operations VALUES(?,?)");
        ok = insert.bind(it.key()).blob(it.value()).run();
    }
    for (auto it = outbox.constBegin(); ok && it != outbox.constEnd(); ++it) {
        SqlStatement insert(m_db, "INSERT INTO logout_outbox VALUES(?,'revoke_installation',?)");
        ok = insert.bind(it.key()).blob(it.value()).run();
    }
    ok = ok && executeLogged(m_db, "COMMIT");
    if (!ok) {
        rollback(m_db);
        diagnostics::record(diagnostics::Stage::publication, diagnostics::Outcome::rejected,
                            diagnostics::Reason::stale_context);
        error = STALE;
        return false;
    }
    // Set only after COMMIT has succeeded; from here on the published record refers to the key and
    // the guard must leave it.
    guard.committed = true;
    // Cleared so that the next save of this snapshot does not publish again.
    snapshot.dorezoPublication = QJsonObject();
    // Follows the revision=revision+1 of the update, so the same snapshot can be saved again
    // without a new read.
    ++snapshot.revision;
    error.clear();
    return true;
}

} // namespace tvaccount
