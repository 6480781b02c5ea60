/*
 * Checks how account state is saved to a SQLite database, sealed with a vault key from the secret
 * store, and read back. A snapshot is read, initialized once, changed and saved; each of these
 * writes raises the revision, and a save from an outdated snapshot is refused. Pending operations
 * and the logout outbox go to tables of their own and are merged into the state on reading. Many
 * tests then damage a record or remove a key and check whether the sign-in read may reset the
 * account or must leave it alone. A second Store on the same configuration plays the part of
 * another process.
 */
#include "account_db_fixture.h"

#include "account/Crypto.h"
#include "account/StrictJson.h"

#include <QJsonArray>

using tvaccount::SecretStore;
using tvaccount::Snapshot;
using tvaccount::Store;

namespace {

const QString STALE = "Account changed in another process; stale result discarded.";

// The operation and a non-empty string requestId are what save insists on. The credential is
// derived from the id, "c-r1" for "r1", so that mixed-up entries would show.
QJsonObject logoutEntry(const QString& requestId)
{
    return {{"operation", "revoke_installation"},
            {"requestId", requestId},
            {"credential", "c-" + requestId}};
}

class SnapshotTest : public AccountDbTest
{
protected:
    // An initialized account whose state holds `state`.
    Snapshot saved(const QJsonObject& state)
    {
        Snapshot snapshot;
        QString error;
        // read has to come first because it opens the store. initialize then makes revision 1 and
        // save revision 2, which is what callers get back. The checks are EXPECT because ASSERT
        // cannot be used in a function that returns a value.
        EXPECT_TRUE(store.read(snapshot, secrets, error));
        EXPECT_TRUE(store.initialize(snapshot, secrets, error)) << error.toStdString();
        snapshot.state = state;
        EXPECT_TRUE(store.save(snapshot, secrets, error)) << error.toStdString();
        return snapshot;
    }

    Store store{config};
};

} // namespace

TEST_F(SnapshotTest, NewDatabaseReadsEmpty)
{
    Snapshot snapshot;
    // The snapshot and the error start out filled, so read has to clear what an earlier use left
    // behind.
    snapshot.state.insert("left", 1);
    QString error = "stale";
    ASSERT_TRUE(store.read(snapshot, secrets, error));
    EXPECT_EQ(error, "");
    EXPECT_EQ(snapshot.generation, 0);
    EXPECT_EQ(snapshot.revision, 0);
    EXPECT_EQ(snapshot.vault, "");
    EXPECT_TRUE(snapshot.state.isEmpty());
}

TEST_F(SnapshotTest, InitializeMakesVaultAndRevisionOne)
{
    Snapshot snapshot;
    QString error;
    ASSERT_TRUE(store.read(snapshot, secrets, error));
    ASSERT_TRUE(store.initialize(snapshot, secrets, error));
    const QString vault = snapshot.vault;
    EXPECT_TRUE(vault.startsWith("vault-"));
    // 49 is the 6 characters of "vault-" plus a 43-character random id.
    EXPECT_EQ(vault.size(), 49);
    // The snapshot holds the name of the vault; the 32-byte key itself lies in the secret store
    // under that name.
    EXPECT_EQ(secrets.items().value(vault).size(), 32);
    // A second call changes nothing.
    ASSERT_TRUE(store.initialize(snapshot, secrets, error));
    EXPECT_EQ(snapshot.vault, vault);

    Snapshot again;
    ASSERT_TRUE(Store(config).read(again, secrets, error));
    EXPECT_EQ(again.vault, vault);
    // Read through a new Store, so the value comes from the database. It is still 1, which shows
    // that the second initialize wrote nothing.
    EXPECT_EQ(again.revision, 1);
}

TEST_F(SnapshotTest, SideRecordsComeBackInOrder)
{
    // The outbox is deliberately not in the order of its request ids.
    const QJsonObject state{
        {"installation_id", "ins_x"},
        {"pendingLogin", QJsonObject{{"nonce", "n"}, {"handle", "h"}}},
        {"logoutOutbox", QJsonArray{logoutEntry("r2"), logoutEntry("r1")}},
    };
    const Snapshot snapshot = saved(state);
    EXPECT_EQ(scalar("SELECT count(*) FROM pending_operations"), 1);
    EXPECT_EQ(scalar("SELECT count(*) FROM logout_outbox"), 2);
    EXPECT_EQ(snapshot.state, state); // save leaves the state in memory as it was

    Snapshot read;
    QString error;
    ASSERT_TRUE(Store(config).read(read, secrets, error));
    QJsonObject expected = state;
    // Entries come back sorted by request id, r1 before r2, so the order in which they were added
    // is lost once the state is stored.
    expected.insert("logoutOutbox", QJsonArray{logoutEntry("r1"), logoutEntry("r2")});
    EXPECT_EQ(read.state, expected);
    // One step for initialize and one for save; the side records do not raise the revision on
    // their own.
    EXPECT_EQ(read.revision, 2);
}

TEST_F(SnapshotTest, EmptySideRecordsAreNotStored)
{
    saved({{"pendingAuth", QJsonObject()}, {"logoutOutbox", QJsonArray()}, {"kept", true}});
    EXPECT_EQ(scalar("SELECT count(*) FROM pending_operations"), 0);
    Snapshot read;
    QString error;
    ASSERT_TRUE(Store(config).read(read, secrets, error));
    // After a round trip an empty record and an absent one look the same: the keys are gone, not
    // present with empty values.
    EXPECT_EQ(read.state, (QJsonObject{{"kept", true}}));
}

TEST_F(SnapshotTest, MovedRecordFailsByItsAssociatedData)
{
    struct Row
    {
        const char* name;
        const char* move;
        QString message;
    };
    // Each record is sealed together with the vault name and its own place, such as
    // "/pendingLogin" or "/logout/r1". The statements below move a valid record, still under the
    // right key, to another place, so the place alone makes it fail. The message tells which table
    // was affected.
    const Row rows[] = {
        {"pending record under another kind",
         "UPDATE pending_operations SET encrypted_state=(SELECT encrypted_state FROM pending_operations "
         "WHERE kind='pendingLogin') WHERE kind='pendingAuth'",
         "Pending account operation cannot be decrypted."},
        {"outbox entry under another request id",
         "UPDATE logout_outbox SET request_id='r9' WHERE request_id='r1'",
         "Logout outbox cannot be decrypted."},
        {"pending record as the state",
         "UPDATE account_context SET encrypted_state=(SELECT encrypted_state FROM pending_operations LIMIT 1)",
         "Account secrets cannot be unlocked. Restore the keyring or sign in as a new installation."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir other;
        // The damage stays in the database, so each row works in a folder of its own.
        config.stateDir = other.path() + "/state";
        Store first(config);
        Snapshot snapshot;
        QString error;
        ASSERT_TRUE(first.read(snapshot, secrets, error));
        ASSERT_TRUE(first.initialize(snapshot, secrets, error));
        snapshot.state = {{"pendingAuth", QJsonObject{{"code", "a"}}},
                          {"pendingLogin", QJsonObject{{"nonce", "b"}}},
                          {"logoutOutbox", QJsonArray{logoutEntry("r1")}}};
        ASSERT_TRUE(first.save(snapshot, secrets, error));
        // A separate connection changes the table behind the Store's back. It is closed again
        // before the account is read.
        sqlite3* db = nullptr;
        sqlite3_open((config.stateDir + "/account.db").toUtf8().constData(), &db);
        ASSERT_EQ(sqlite3_exec(db, row.move, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);

        Snapshot read;
        EXPECT_FALSE(Store(config).read(read, secrets, error));
        EXPECT_EQ(error, row.message);
    }
}

TEST_F(SnapshotTest, ReadForSignInDropsUnreadablePendingRecordOfCurrentInstallation)
{
    // The state has an installation id, and its generation "0" equals that of the account.
    saved({{"installation_id", "ins_x"},
           {"generation", "0"},
           {"pendingAuth", QJsonObject{{"code", "a"}}},
           {"pendingLogin", QJsonObject{{"nonce", "b"}}}});
    // One zero byte cannot be opened as a sealed record. The state and the pendingLogin record
    // stay intact, so the loss is limited to one pending operation.
    exec("UPDATE pending_operations SET encrypted_state=X'00' WHERE kind='pendingAuth'");

    Snapshot snapshot;
    QString error;
    ASSERT_TRUE(Store(config).readForSignIn(snapshot, secrets, error)) << error.toStdString();
    EXPECT_FALSE(snapshot.state.contains("pendingAuth"));
    EXPECT_EQ(snapshot.state.value("pendingLogin").toObject().value("nonce"), "b");
    // An unchanged generation shows that the account was repaired and not reset.
    EXPECT_EQ(snapshot.generation, 0);
    // Revision 1 comes from initialize, 2 from the save, and 3 from the rewrite without the
    // unreadable record.
    EXPECT_EQ(snapshot.revision, 3); // rewritten at once
    EXPECT_EQ(text("SELECT group_concat(kind) FROM pending_operations"), "pendingLogin");
}

TEST_F(SnapshotTest, StaleSecondSaveIsRefused)
{
    saved({{"n", 0}});
    Snapshot a, b;
    QString error;
    Store other(config);
    // Both copies are read at revision 2. Saving a makes it 3, so b, which still expects 2, must
    // be refused instead of overwriting the newer state.
    ASSERT_TRUE(store.read(a, secrets, error));
    ASSERT_TRUE(other.read(b, secrets, error));
    a.state.insert("n", 1);
    ASSERT_TRUE(store.save(a, secrets, error));
    EXPECT_EQ(a.revision, 3);
    const QString stored = accountRow();

    b.state.insert("n", 2);
    b.dorezoPublication = QJsonObject(); // nothing to publish
    EXPECT_FALSE(other.save(b, secrets, error));
    EXPECT_EQ(error, STALE);
    // A refused save leaves the copy's revision alone, so trying again without a new read fails
    // again.
    EXPECT_EQ(b.revision, 2);
    EXPECT_EQ(accountRow(), stored);
    EXPECT_TRUE(writable());

    // After an invalidation an older copy cannot be saved; a fresh read can.
    ASSERT_TRUE(store.invalidate(error, -1));
    EXPECT_FALSE(store.save(a, secrets, error));
    EXPECT_EQ(error, STALE);
    Snapshot fresh;
    ASSERT_TRUE(store.read(fresh, secrets, error));
    // Invalidation outdates the copies but keeps the stored state: n is the 1 that a saved, and
    // b's refused 2 did not get in.
    EXPECT_EQ(fresh.state.value("n"), 1);
    EXPECT_TRUE(store.save(fresh, secrets, error));
}

TEST_F(SnapshotTest, InvalidLogoutOperationFailsBeforeAnyWrite)
{
    const Snapshot good = saved({});
    const QString stored = accountRow();
    // The numeric id shows that 7 is not converted to "7": the id has to be a string already.
    const std::pair<const char*, QJsonValue> rows[] = {
        {"another operation", QJsonObject{{"operation", "revoke_all"}, {"requestId", "r1"}}},
        {"empty request id", QJsonObject{{"operation", "revoke_installation"}, {"requestId", ""}}},
        {"numeric request id", QJsonObject{{"operation", "revoke_installation"}, {"requestId", 7}}},
        {"not an object", QJsonValue("r1")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.first);
        Snapshot snapshot = good;
        // The valid r0 comes first. If entries were written as they are checked, it would be in
        // the table when the second one fails, and the count below would be 1.
        snapshot.state.insert("logoutOutbox", QJsonArray{logoutEntry("r0"), row.second});
        QString error;
        EXPECT_FALSE(store.save(snapshot, secrets, error));
        EXPECT_EQ(error, "Invalid logout operation.");
        // The snapshot in memory is not advanced either, so a caller can correct the entry and
        // save again.
        EXPECT_EQ(snapshot.revision, good.revision);
        EXPECT_EQ(accountRow(), stored);
        EXPECT_EQ(scalar("SELECT count(*) FROM logout_outbox"), 0);
    }
}

TEST_F(SnapshotTest, SaveNeedsAnOpenedStoreAndAVault)
{
    Snapshot snapshot = saved({});
    QString error;
    // A Store that has not read anything has no open database, so save fails even with a good
    // snapshot. Callers see the same message as for a busy database.
    EXPECT_FALSE(Store(config).save(snapshot, secrets, error));
    EXPECT_EQ(error, "Account storage busy. Retry.");
    // The store is open this time; without a vault name there is no key to seal the state with.
    snapshot.vault.clear();
    EXPECT_FALSE(store.save(snapshot, secrets, error));
    EXPECT_EQ(error, SecretStore::unavailableMessage());
}

TEST_F(SnapshotTest, LostVaultKeyFailsReadAndResetsSignIn)
{
    Snapshot snapshot = saved({{"installation_id", "ins_x"}, {"generation", "0"}});
    QString error;
    // A second secret of the account, which a reset has to delete along with the vault key.
    const QString signer = "installation-" + tvaccount::randomId();
    ASSERT_TRUE(secrets.put(signer, tvaccount::randomBytes(32), error));
    snapshot.signer = signer;
    snapshot.state.insert("pendingLogin", QJsonObject{{"nonce", "n"}});
    ASSERT_TRUE(store.save(snapshot, secrets, error));
    // Rows added by hand so that the reset has something to clear. Their key name is not in the
    // secret store.
    exec("INSERT INTO dorezo_context VALUES(1,0,1,'ins_x','x','dorezo-vault-gone',X'01');"
         "INSERT INTO dorezo_notice VALUES(1,0)");
    // Removes the key itself, so the store answers "not found". A store that merely denies access
    // is a different case, tested below.
    ASSERT_TRUE(secrets.remove(snapshot.vault, error));

    Snapshot read;
    EXPECT_FALSE(Store(config).read(read, secrets, error));
    EXPECT_EQ(error, SecretStore::unavailableMessage());
    bool lost = false;
    // The message is the same as for an unavailable store, so the lost flag is what tells a caller
    // that the key is really gone.
    EXPECT_FALSE(Store(config).readSnapshot(read, secrets, error, &lost));
    EXPECT_TRUE(lost);

    Snapshot reset;
    ASSERT_TRUE(Store(config).readForSignIn(reset, secrets, error)) << error.toStdString();
    EXPECT_EQ(reset.generation, 1);
    // The revision goes on from its old value instead of starting over, so a copy read before the
    // reset cannot match it.
    EXPECT_EQ(reset.revision, snapshot.revision + 1);
    // The reset makes no new vault; that is left to a later initialize.
    EXPECT_EQ(reset.vault, "");
    EXPECT_TRUE(reset.state.isEmpty());
    EXPECT_TRUE(secrets.items().isEmpty()); // signer and vault both gone
    // Counts cannot be negative, so a sum of 0 proves all four tables empty.
    EXPECT_EQ(
        scalar("SELECT (SELECT count(*) FROM dorezo_context)+(SELECT count(*) FROM dorezo_notice)+"
               "(SELECT count(*) FROM pending_operations)+(SELECT count(*) FROM logout_outbox)"),
        0);
    // The key name outlives its context row: it is moved to the cleanup table, so the secret can
    // still be found by name.
    EXPECT_EQ(text("SELECT key_ref FROM dorezo_secret_cleanup"), "dorezo-vault-gone");
}

TEST_F(SnapshotTest, ReadForSignInKeepsAFailingStore)
{
    saved({{"n", 1}});
    secrets.setFaults({false, true, false, false}); // reads denied, not "not found"
    Snapshot snapshot;
    QString error;
    // A denied read may work again later, so the sign-in has to fail here. A reset would raise the
    // generation to 1 and delete the one key that the last check counts.
    EXPECT_FALSE(Store(config).readForSignIn(snapshot, secrets, error));
    EXPECT_EQ(error, SecretStore::unavailableMessage());
    EXPECT_EQ(scalar("SELECT generation FROM account_context"), 0);
    EXPECT_EQ(secrets.items().size(), 1);
}

namespace {

// A JSON object holding itself `depth` deep.
QJsonObject nestedObject(int depth)
{
    // The loop adds depth - 1 layers around the leaf: a depth of 3 gives {"n":{"n":{"leaf":1}}}.
    QJsonObject object{{"leaf", 1}};
    for (int i = 1; i < depth; ++i)
        object = QJsonObject{{"n", object}};
    return object;
}

} // namespace

// A record the strict reader would refuse must never be stored: reading it
// back would report the secrets as lost, and the next sign-in would reset
// the account and delete its keys.
TEST_F(SnapshotTest, SaveRefusesWhatItCouldNotReadBack)
{
    // The text alone fills the whole limit, so the braces and the key around it push any record
    // holding it over.
    const QString big(tvaccount::STRICT_JSON_MAX_BYTES, QLatin1Char('x'));
    struct Row
    {
        const char* name;
        QJsonObject state;
    };
    // The limit applies to each record by itself, so the large text is placed once in the state,
    // once in a pending record and once in an outbox entry. The nested state is under 7 KB: 1099
    // layers of 6 bytes and a leaf of 10. Its depth alone refuses it, with the same message.
    const Row rows[] = {
        {"state above 1 MiB", {{"blob", big}}},
        {"pending record above 1 MiB", {{"pendingLogin", QJsonObject{{"blob", big}}}}},
        {"outbox entry above 1 MiB",
         {{"logoutOutbox",
           QJsonArray{QJsonObject{
               {"operation", "revoke_installation"}, {"requestId", "r1"}, {"blob", big}}}}}},
        {"state nested deeper than the reader takes", {{"deep", nestedObject(1100)}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir other;
        config.stateDir = other.path() + "/state";
        Store first(config);
        Snapshot snapshot;
        QString error;
        ASSERT_TRUE(first.read(snapshot, secrets, error));
        ASSERT_TRUE(first.initialize(snapshot, secrets, error));
        snapshot.state = {{"kept", 1}};
        ASSERT_TRUE(first.save(snapshot, secrets, error));

        // The change is made on a copy, so the original still holds the revision and state to
        // compare with.
        Snapshot changed = snapshot;
        changed.state = row.state;
        EXPECT_FALSE(first.save(changed, secrets, error));
        EXPECT_EQ(error, "Account state is too large.");
        EXPECT_EQ(changed.revision, snapshot.revision);

        Snapshot read;
        // Starts true, so a successful read has to clear it.
        bool lost = true;
        ASSERT_TRUE(Store(config).readSnapshot(read, secrets, error, &lost)) << error.toStdString();
        EXPECT_FALSE(lost);
        EXPECT_EQ(read.revision, snapshot.revision) << "nothing was written";
        EXPECT_EQ(read.state, (QJsonObject{{"kept", 1}}));
    }
}

// Only a record that fails authentication means lost secrets; one that opens
// but does not parse is a fault of the storage, and the sign-in must not
// reset the account over it.
TEST_F(SnapshotTest, ARecordThatOpensButDoesNotParseIsAStorageError)
{
    struct Row
    {
        const char* name;
        const char* sql;
        QByteArray aad; // after the vault name
        QByteArray plaintext;
    };
    // Well-formed JSON that is 11 bytes over the limit, the length of the text around the value.
    const QByteArray big =
        "{\"blob\":\"" + QByteArray(tvaccount::STRICT_JSON_MAX_BYTES, 'x') + "\"}";
    // Each plaintext is sealed with the right key for the right place, so it opens without trouble
    // and parsing is the step that fails. The last one is small and well-formed apart from its
    // repeated key.
    const Row rows[] = {
        {"state above 1 MiB", "UPDATE account_context SET encrypted_state=?", "", big},
        {"state not JSON", "UPDATE account_context SET encrypted_state=?", "", "not json"},
        {"pending record above 1 MiB",
         "UPDATE pending_operations SET encrypted_state=? WHERE kind='pendingLogin'",
         "/pendingLogin", big},
        {"outbox entry with a duplicate key",
         "UPDATE logout_outbox SET encrypted_state=? WHERE request_id='r1'", "/logout/r1",
         R"({"requestId":"r1","requestId":"r1","operation":"revoke_installation"})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir other;
        config.stateDir = other.path() + "/state";
        Store first(config);
        Snapshot snapshot;
        QString error;
        ASSERT_TRUE(first.read(snapshot, secrets, error));
        ASSERT_TRUE(first.initialize(snapshot, secrets, error));
        snapshot.state = {{"installation_id", "ins_x"},
                          {"generation", "0"},
                          {"pendingLogin", QJsonObject{{"nonce", "b"}}},
                          {"logoutOutbox", QJsonArray{logoutEntry("r1")}}};
        ASSERT_TRUE(first.save(snapshot, secrets, error));
        // The real vault key is needed: under any other key the record would fail to open, which
        // is the lost-secrets case instead.
        QByteArray key;
        ASSERT_TRUE(secrets.get(snapshot.vault, key, error));
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((config.stateDir + "/account.db").toUtf8().constData(), &db),
                  SQLITE_OK);
        // The associated data is the vault name followed by the record's place: nothing for the
        // state, "/logout/r1" for the outbox entry.
        const QByteArray sealed =
            tvaccount::seal(row.plaintext, key, snapshot.vault.toUtf8() + row.aad);
        sqlite3_stmt* statement = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, row.sql, -1, &statement, nullptr), SQLITE_OK);
        sqlite3_bind_blob(statement, 1, sealed.constData(), sealed.size(), SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE);
        sqlite3_finalize(statement);
        // An UPDATE that matches no row also ends in SQLITE_DONE. Without this check the good
        // record could still be there and the test would prove nothing.
        EXPECT_EQ(sqlite3_changes(db), 1);

        Snapshot read;
        bool lost = true;
        EXPECT_FALSE(Store(config).readSnapshot(read, secrets, error, &lost));
        // A caller that took this for lost secrets would go on to a reset, so the flag has to be
        // false although the read failed.
        EXPECT_FALSE(lost);
        EXPECT_EQ(error, "Cannot read account snapshot.");
        EXPECT_FALSE(Store(config).readForSignIn(read, secrets, error));
        EXPECT_EQ(error, "Cannot read account snapshot.");
        EXPECT_TRUE(secrets.get(snapshot.vault, key, error)) << "the vault key is kept";
        // Asks the database directly, because no Store can read this account any more. A reset
        // would have raised the generation to 1.
        sqlite3_prepare_v2(db, "SELECT generation FROM account_context", -1, &statement, nullptr);
        ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int64(statement, 0), 0) << "no reset";
        sqlite3_finalize(statement);
        sqlite3_close(db);
    }
}
