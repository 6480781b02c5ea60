/*
 * Exercises DorezoStore against a seeded account, a database and an in-test secret store. The
 * fixture pins the clock and signs an account in; tests then take a DorezoState through read,
 * payload edit and save, or a Snapshot with a dorezoPublication through prepare and Store::save.
 * Raw SQL changes rows behind the store's back and shows what was really written. Refusals are
 * checked by return value and mostly also by error text, unchanged row or unchanged key names. A
 * state is tied to the generation and revision it was read at, so the order of reads and saves
 * matters throughout.
 */
#include "account_db_fixture.h"

#include "account/Crypto.h"
#include "account/DorezoRecovery.h"
#include "account/DorezoStore.h"
#include "account/Identifiers.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>

#include <functional>

using tvaccount::DorezoAvailability;
using tvaccount::DorezoState;
using tvaccount::DorezoStore;
using tvaccount::Snapshot;
using tvaccount::Store;
using tvaccount::testing::SignedInAccount;

namespace {

const QString STALE = "Dorezo account context changed; stale state discarded.";
const QString UNAVAILABLE =
    "Dorezo account storage is unavailable. Open Tolvane Editor and sign in.";
// Seconds. The expiry rows below are offsets from this value, so their boundaries stay exact
// whatever the real time is.
constexpr qint64 NOW_S = 1800000000;

// Milliseconds, a quarter second past the whole second: 1800000000250. The clock is therefore not
// on a second boundary when expiries given in whole seconds are checked.
qint64 fixedNow() { return NOW_S * 1000 + 250; }

class DorezoStoreTest : public AccountDbTest
{
protected:
    void SetUp() override
    {
        // Set before seeding, so anything seeding takes from the wall clock already has the fixed
        // time. The ASSERT below ends SetUp on failure, and googletest then skips the test body.
        tvaccount::setWallClockForTesting(fixedNow);
        QString error;
        ASSERT_TRUE(tvaccount::testing::seedSignedInAccount(config, secrets, account, error))
            << error.toStdString();
    }

    // Reads through the fixture's one long-lived store. A failed read is recorded but does not
    // stop the test; the caller then gets whatever state the read left.
    DorezoState readState()
    {
        DorezoState state;
        QString error;
        EXPECT_TRUE(dorezo.read(state, error)) << error.toStdString();
        return state;
    }
    // Opens a new Store for each call, so nothing is carried between saves except the snapshot
    // itself. The snapshot is passed by reference because a successful save changes it, for
    // example by emptying dorezoPublication.
    bool save(Snapshot& s, QString& error)
    {
        Store store(config);
        return store.open(error) && store.save(s, secrets, error);
    }
    Snapshot snapshot()
    {
        Snapshot snapshot;
        QString error;
        EXPECT_TRUE(Store(config).read(snapshot, secrets, error));
        return snapshot;
    }
    // Names of the vault keys now held. Comparing this list before and after a refused operation
    // shows whether a newly made key was left behind.
    QStringList dorezoKeys() const
    {
        QStringList keys;
        for (const QString& name : secrets.items().keys())
            if (name.startsWith("dorezo-vault-"))
                keys << name;
        return keys;
    }

    SignedInAccount account;
    // Built with the fixture object, before SetUp seeds the account, and kept for the whole test.
    // It must therefore cope with rows that appear or change after its construction.
    DorezoStore dorezo{config, secrets};
};

} // namespace

TEST_F(DorezoStoreTest, SeededContextReadsBack)
{
    const DorezoState state = readState();
    EXPECT_EQ(state.generation, account.generation);
    // The first publication stores revision 1; revision 0 stands for a state that has no row yet.
    EXPECT_EQ(state.revision, 1);
    EXPECT_EQ(state.installation, account.installationId);
    EXPECT_EQ(state.signer, account.signer);
    EXPECT_TRUE(DorezoStore::validId(state.keyRef, "dorezo-vault-"));
    EXPECT_EQ(state.payload.value("jkt"), account.jkt);
    EXPECT_EQ(state.payload.value("chain"), account.chain);
    EXPECT_EQ(state.payload.value("token"), account.token);
    EXPECT_EQ(state.payload.value("expiresAt").toDouble(), double(account.expiresAt));
    // The default of -1 tells a missing or non-numeric position from a stored 0.
    EXPECT_EQ(state.payload.value("position").toInt(-1), 0);
    EXPECT_EQ(state.payload.value("credentialRevision").toInt(-1), 1);
    EXPECT_TRUE(dorezo.current(state));
    EXPECT_EQ(dorezo.availability(), DorezoAvailability::Registered);
    EXPECT_TRUE(snapshot().dorezoPublication.isEmpty());
}

// A successful save advances the revision in the caller's own state, so that object can be saved
// again without a read. Here it goes from 1 to 2 to 3, while the copy taken at the start stays at
// 1 and is refused.
TEST_F(DorezoStoreTest, TwoSavesFromOneCopyAndAStaleCopy)
{
    DorezoState state = readState();
    DorezoState stale = state;
    QString error;
    state.payload.insert("position", 1);
    ASSERT_TRUE(dorezo.save(state, error));
    state.payload.insert("position", 2);
    ASSERT_TRUE(dorezo.save(state, error));
    EXPECT_EQ(state.revision, 3);
    EXPECT_EQ(scalar("SELECT revision FROM dorezo_context"), 3);

    // The sealed bytes are compared, not only the decoded position, so even a rewrite of the same
    // payload by a refused save would be noticed if it changed them.
    const QString before = text("SELECT hex(encrypted_state) FROM dorezo_context");
    stale.payload.insert("position", 9);
    EXPECT_FALSE(dorezo.save(stale, error));
    EXPECT_EQ(error, STALE);
    EXPECT_EQ(text("SELECT hex(encrypted_state) FROM dorezo_context"), before);
    EXPECT_EQ(readState().payload.value("position").toInt(), 2);
    EXPECT_TRUE(writable());
}

// publish runs inside a transaction that the caller opens and ends. It compares the given
// generation and revision with the stored ones before it writes the record.
TEST_F(DorezoStoreTest, PublishOnlyAtCurrentGenerationAndReadRevision)
{
    const DorezoState state = readState();
    // Forty bytes that were never sealed: publish stores the record as given and does not try to
    // decode it.
    const QByteArray record = QByteArray(40, 'x');
    // Takes the state by value and rolls back after the call, so each attempt meets the same row
    // at revision 1, even after one that succeeded.
    const auto publish = [&](DorezoState s) {
        exec("BEGIN IMMEDIATE");
        const bool ok = DorezoStore::publish(raw(), s, record);
        exec("ROLLBACK");
        return ok;
    };
    EXPECT_TRUE(publish(state));
    DorezoState wrongRevision = state;
    // Revision 0 claims that there is no row yet. With a row at revision 1 that claim is outdated,
    // so nothing may be written over it.
    wrongRevision.revision = 0;
    EXPECT_FALSE(publish(wrongRevision));
    DorezoState otherGeneration = state;
    otherGeneration.generation += 1;
    EXPECT_FALSE(publish(otherGeneration)); // a row never moves to another generation

    exec("DELETE FROM dorezo_context");
    DorezoState fresh = state;
    // Now that the row is gone, 0 is the matching revision, which leaves the generation as the
    // only reason for the next refusal.
    fresh.revision = 0;
    fresh.generation = state.generation + 1; // account_context is not there
    EXPECT_FALSE(publish(fresh));
    fresh.generation = state.generation;
    exec("BEGIN IMMEDIATE");
    EXPECT_TRUE(DorezoStore::publish(raw(), fresh, record));
    // Committed this time, so the stored revision can be read back: publishing a state at 0
    // creates the row at 1.
    exec("COMMIT");
    EXPECT_EQ(scalar("SELECT revision FROM dorezo_context"), 1);
}

// Each row changes one field of an otherwise valid token publication, so a refusal can only come
// from that field. The publication carries no chainToken; the chain has to come from the stored
// state.
TEST_F(DorezoStoreTest, PrepareChecksTheCredential)
{
    // A revision equal to the stored one is still accepted and only a lower one is refused, so
    // publishing the same credential revision again does no harm.
    const qint64 storedRevision = account.credentialRevision;
    struct Row
    {
        const char* name;
        // A null value removes the field instead of storing a null, which is how the "no expiry"
        // row gets a publication without expiresAt.
        QJsonObject change; // merged into a valid token publication
        bool accepted;
    };
    // 2^53 - 1, the largest integer up to which doubles hold each whole number exactly. Adding 1
    // gives exactly 2^53, so the two revision rows really differ and sit on either side of the
    // bound.
    const double limit = 9007199254740991.0;
    // Boundaries are tested in pairs: an expiry 259320 seconds ahead is accepted and 259321 is
    // refused, while an expiry equal to the current second already counts as expired.
    const Row rows[] = {
        {"valid", {}, true},
        {"expires now", {{"expiresAt", double(NOW_S)}}, false},
        {"expires at the limit", {{"expiresAt", double(NOW_S + 259320)}}, true},
        {"expires past the limit", {{"expiresAt", double(NOW_S + 259321)}}, false},
        {"fractional expiry", {{"expiresAt", NOW_S + 100.5}}, false},
        {"no expiry", {{"expiresAt", QJsonValue()}}, false},
        {"revision 2^53 - 1", {{"credentialRevision", limit}}, true},
        {"revision 2^53", {{"credentialRevision", limit + 1}}, false},
        {"revision equal", {{"credentialRevision", double(storedRevision)}}, true},
        {"revision lower", {{"credentialRevision", double(storedRevision - 1)}}, false},
        {"fractional revision", {{"credentialRevision", 1.5}}, false},
        {"revision as text", {{"credentialRevision", "2"}}, false},
        {"token without prefix", {{"token", tvaccount::randomId()}}, false},
        {"installation id as token",
         {{"token", QLatin1String(tvaccount::INSTALLATION_ID_PREFIX) + tvaccount::randomId()}},
         false},
        {"bearer token type", {{"tokenType", "Bearer"}}, false},
        {"other audience", {{"audience", "urn:zubrik:tolvane:dorezo"}}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Read anew for each row. prepare does not write the database row, so an accepted row
        // leaves the stored state at revision 1 for the ones after it.
        Snapshot s = snapshot();
        QJsonObject publication{
            {"token", QLatin1String(tvaccount::ACCESS_TOKEN_PREFIX) + tvaccount::randomId()},
            {"tokenType", "DPoP"},
            {"audience", "urn:zubrik:tolvane:oracle"},
            {"credentialRevision", double(storedRevision + 1)},
            {"expiresAt", double(NOW_S + 600)}};
        for (auto it = row.change.begin(); it != row.change.end(); ++it)
            if (it.value().isNull())
                publication.remove(it.key());
            else
                publication.insert(it.key(), it.value());
        s.dorezoPublication = publication;
        DorezoState state;
        QByteArray sealed;
        QString error;
        EXPECT_EQ(DorezoStore::prepare(config, secrets, s, state, sealed, error), row.accepted);
        if (row.accepted) {
            EXPECT_FALSE(sealed.isEmpty());
            // prepare returns the revision it read, not the next one; raising it is left to
            // publish, which needs the old value for its comparison.
            EXPECT_EQ(state.revision, 1);
            EXPECT_EQ(state.payload.value("token"), publication.value("token"));
            EXPECT_EQ(state.payload.value("expiresAt"), publication.value("expiresAt"));
            EXPECT_EQ(state.payload.value("credentialRevision"),
                      publication.value("credentialRevision"));
            EXPECT_EQ(state.payload.value("chain"), account.chain);
        } else {
            // The refused fields share one message, so callers cannot tell from the text which
            // check failed.
            EXPECT_EQ(error, "Invalid Dorezo credential response.");
        }
    }
}

// Separates two kinds of binding failure: values that are malformed in themselves, and well-formed
// values that differ from the stored state. They give different messages. The remaining rows break
// the chain fields of the publication.
TEST_F(DorezoStoreTest, PrepareChecksBindingsAndChain)
{
    // Kept for the last check, which compares the key names with the one stored before the loop.
    const DorezoState stored = readState();
    struct Row
    {
        const char* name;
        // A plain function pointer, so these lambdas cannot capture; each works only on the
        // snapshot it is given.
        void (*change)(Snapshot& s);
        QString message;
    };
    const Row rows[] = {
        {"malformed installation id",
         [](Snapshot& s) { s.state.insert("installation_id", "ins_short"); },
         "Invalid Dorezo installation binding."},
        {"short thumbprint", [](Snapshot& s) { s.state.insert("jkt", QString(42, 'a')); },
         "Invalid Dorezo installation binding."},
        {"another installation",
         [](Snapshot& s) { s.state.insert("installation_id", "ins_" + tvaccount::randomId()); },
         "Dorezo context binding changed."},
        {"another key thumbprint",
         [](Snapshot& s) { s.state.insert("jkt", tvaccount::randomId()); },
         "Dorezo context binding changed."},
        {"another signer", [](Snapshot& s) { s.signer = "installation-" + tvaccount::randomId(); },
         "Dorezo context binding changed."},
        {"chain at position 1", [](Snapshot& s) { s.dorezoPublication.insert("chainPosition", 1); },
         "Invalid Dorezo chain bootstrap."},
        {"chain without position", [](Snapshot& s) { s.dorezoPublication.remove("chainPosition"); },
         "Invalid Dorezo chain bootstrap."},
        {"chain of another installation",
         [](Snapshot& s) {
             // Forty-three Q characters have the form of a valid id, so this row fails on the
             // comparison with the account's installation and not on the format.
             s.dorezoPublication.insert("installationId", "ins_" + QString(43, 'Q'));
         },
         "Invalid Dorezo chain bootstrap."},
        {"chain of another key",
         [](Snapshot& s) { s.dorezoPublication.insert("keyThumbprint", QString(43, 'Q')); },
         "Invalid Dorezo chain bootstrap."},
        {"malformed chain token",
         [](Snapshot& s) { s.dorezoPublication.insert("chainToken", QString(43, '=')); },
         "Invalid Dorezo chain bootstrap."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Snapshot s = snapshot();
        s.dorezoPublication = tvaccount::testing::firstPublication(account);
        row.change(s);
        DorezoState state;
        QByteArray sealed;
        QString error;
        EXPECT_FALSE(DorezoStore::prepare(config, secrets, s, state, sealed, error));
        EXPECT_EQ(error, row.message);
        // A refused prepare hands out no sealed bytes, so a caller that missed the return value
        // would have no record to publish.
        EXPECT_TRUE(sealed.isEmpty());
    }
    // After ten refusals the seeded key is still the only one; none of them left a new key in the
    // secret store.
    EXPECT_EQ(dorezoKeys(), QStringList{stored.keyRef});
}

// Publishing over an existing state merges into it: the chain, the position and other payload
// members such as pending stay, and only the credential part changes.
TEST_F(DorezoStoreTest, PrepareKeepsChainAndPositionAndClearsToken)
{
    DorezoState state = readState();
    QString error;
    state.payload.insert("position", 5);
    state.payload.insert("pending", QJsonArray{1, 2});
    ASSERT_TRUE(dorezo.save(state, error));

    Snapshot s = snapshot();
    s.dorezoPublication = tvaccount::testing::firstPublication(account);
    // Differs from the stored chain on purpose. Were both equal, the check below could not show
    // that the stored chain wins over the published one.
    s.dorezoPublication.insert("chainToken", tvaccount::randomId());
    s.dorezoPublication.remove("token");
    // Removes the expiry together with the token; a state never keeps expiresAt for a token it no
    // longer has.
    s.dorezoPublication.insert("clearToken", true);
    ASSERT_TRUE(save(s, error)) << error.toStdString();
    // Emptied by the successful save, so saving the same snapshot again does not publish a second
    // time.
    EXPECT_TRUE(s.dorezoPublication.isEmpty());

    const DorezoState after = readState();
    // The edit above brought the state to revision 2 and this save to 3. An existing row keeps its
    // key name, so only the record is sealed anew.
    EXPECT_EQ(after.revision, state.revision + 1);
    EXPECT_EQ(after.keyRef, state.keyRef);
    EXPECT_EQ(after.payload.value("chain"), account.chain);
    EXPECT_EQ(after.payload.value("position").toInt(), 5);
    EXPECT_EQ(after.payload.value("pending"), QJsonArray({1, 2}));
    EXPECT_FALSE(after.payload.contains("token"));
    EXPECT_FALSE(after.payload.contains("expiresAt"));
}

// Three starting points: a row whose key cannot be found, no row and no chain in the publication,
// and no row with a full publication. Only the last may begin a new state.
TEST_F(DorezoStoreTest, PrepareWithoutAState)
{
    Snapshot s = snapshot();
    s.dorezoPublication = tvaccount::testing::firstPublication(account);
    s.dorezoPublication.remove("chainToken");
    DorezoState state;
    QByteArray sealed;
    QString error;

    // An unreadable row is never replaced by a new state.
    exec("UPDATE dorezo_context SET key_ref='dorezo-vault-" + QByteArray(43, 'Z') + "'");
    EXPECT_FALSE(DorezoStore::prepare(config, secrets, s, state, sealed, error));
    EXPECT_EQ(error, "Dorezo storage could not be opened safely.");

    // With the row gone a credential alone is not enough, because the chain token can then come
    // from neither the publication nor a stored state. The user is told to sign in again.
    exec("DELETE FROM dorezo_context");
    EXPECT_FALSE(DorezoStore::prepare(config, secrets, s, state, sealed, error));
    EXPECT_EQ(error, "Open Tolvane Editor and sign out, then sign in to set up Tolvane Dorezo.");

    s.dorezoPublication = tvaccount::testing::firstPublication(account);
    ASSERT_TRUE(DorezoStore::prepare(config, secrets, s, state, sealed, error));
    EXPECT_EQ(state.revision, 0);
    EXPECT_EQ(state.payload.value("position").toInt(-1), 0);
    // The new key is in the secret store before any row refers to it. A save that fails after
    // prepare must therefore remove it, which the next test checks.
    EXPECT_EQ(secrets.items().value(state.keyRef).size(), 32);
}

// Two snapshots are copied from the same read. The first saved wins; the second carries a
// publication, so its save makes a key and must take it back when it turns out to be outdated.
TEST_F(DorezoStoreTest, PublishingSaveThatDoesNotCommitDeletesTheNewKey)
{
    exec("DELETE FROM dorezo_context");
    // Taken after the row was deleted by SQL, which does not touch the secret store, so the seeded
    // key is still in this list and must remain there.
    const QStringList before = dorezoKeys();
    Snapshot s = snapshot();
    Snapshot winner = s;
    QString error;
    ASSERT_TRUE(save(winner, error));

    s.dorezoPublication = tvaccount::testing::firstPublication(account);
    Store store(config);
    ASSERT_TRUE(store.open(error));
    EXPECT_FALSE(store.save(s, secrets, error));
    EXPECT_EQ(error, "Account changed in another process; stale result discarded.");
    // Unlike after a success, the publication stays in the snapshot, so the caller still holds the
    // credential that was not stored.
    EXPECT_FALSE(s.dorezoPublication.isEmpty());
    EXPECT_EQ(dorezoKeys(), before);
    EXPECT_EQ(scalar("SELECT count(*) FROM dorezo_context"), 0);
    EXPECT_TRUE(writable());
}

TEST_F(DorezoStoreTest, UnreadableRecordsFailWithTheUnavailableMessage)
{
    const DorezoState state = readState();
    const QString otherKey = "dorezo-vault-" + tvaccount::randomId();
    QString error;
    // The same key bytes under a second name. The row that changes key_ref thus points to a key
    // that exists and is correct, and the read must fail because the name itself no longer matches
    // the record.
    ASSERT_TRUE(secrets.put(otherKey, secrets.items().value(state.keyRef), error));
    struct Row
    {
        const char* name;
        QByteArray change;
    };
    // The generation row changes both tables alike, so they still agree with each other and only
    // the sealed record disagrees. The size rows sit at 0 bytes, at 2097152 and one byte above.
    const Row rows[] = {
        {"installation changed",
         "UPDATE dorezo_context SET installation='ins_" + QByteArray(43, 'Q') + "'"},
        {"generation changed", "UPDATE dorezo_context SET generation=generation+1;"
                               "UPDATE account_context SET generation=generation+1"},
        {"key name changed", "UPDATE dorezo_context SET key_ref='" + otherKey.toUtf8() + "'"},
        {"empty record", "UPDATE dorezo_context SET encrypted_state=X''"},
        {"record one byte too long", "UPDATE dorezo_context SET encrypted_state=zeroblob(2097153)"},
        {"record of the limit, not sealed",
         "UPDATE dorezo_context SET encrypted_state=zeroblob(2097152)"},
    };
    // A copy of the row, used to restore it after each change, so one kind of damage does not hide
    // the next. The sealed bytes come back unchanged.
    exec("CREATE TABLE kept AS SELECT * FROM dorezo_context");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        exec(row.change.constData());
        DorezoState read;
        EXPECT_FALSE(dorezo.read(read, error));
        EXPECT_EQ(error, UNAVAILABLE);
        exec("DELETE FROM dorezo_context; INSERT INTO dorezo_context SELECT * FROM kept;"
             "UPDATE account_context SET generation=(SELECT generation FROM kept)");
    }
}

// The limit is on the encoded payload: 2097124 bytes become a 2097152-byte record, as sealing adds
// 28. The last part checks that prepare keeps to the same limit when it adds a credential.
TEST_F(DorezoStoreTest, StatesUpToTheLimitSaveAndReadBack)
{
    DorezoState state = readState();
    QString error;
    state.payload.insert("pad", QString());
    // Measured with an empty pad already in place, so its name, quotes and separators are counted.
    // Each p then adds exactly one byte.
    const int overhead = tvaccount::encode(state.payload).size();
    state.payload.insert("pad", QString(tvaccount::DOREZO_PAYLOAD_MAX_BYTES - overhead, 'p'));
    ASSERT_EQ(tvaccount::encode(state.payload).size(), 2097124);
    ASSERT_TRUE(dorezo.save(state, error)) << error.toStdString();
    EXPECT_EQ(scalar("SELECT length(encrypted_state) FROM dorezo_context"), 2097152);
    EXPECT_EQ(readState().payload, state.payload);

    const QString stored = text("SELECT hex(encrypted_state) FROM dorezo_context");
    // One byte over, 2097125. The refusal must come before the row is written, hence the
    // comparison of the stored bytes.
    state.payload.insert("pad", state.payload.value("pad").toString() + "p");
    EXPECT_FALSE(dorezo.save(state, error));
    EXPECT_EQ(error, "Dorezo recovery state is too large.");
    EXPECT_EQ(text("SELECT hex(encrypted_state) FROM dorezo_context"), stored);

    // prepare refuses a credential that would make the state too large, and
    // keeps no new key.
    DorezoState tokenless = readState();
    tokenless.payload.remove("token");
    tokenless.payload.remove("expiresAt");
    tokenless.payload.insert("pad", QString());
    const int rest = tvaccount::encode(tokenless.payload).size();
    // Leaves 10 bytes free, fewer than the token member alone needs. This state can be saved, but
    // adding the credential from the publication goes over the limit.
    tokenless.payload.insert("pad", QString(tvaccount::DOREZO_PAYLOAD_MAX_BYTES - rest - 10, 'p'));
    ASSERT_TRUE(dorezo.save(tokenless, error));
    Snapshot s = snapshot();
    s.dorezoPublication = tvaccount::testing::firstPublication(account);
    DorezoState prepared;
    QByteArray sealed;
    const QStringList keys = dorezoKeys();
    EXPECT_FALSE(DorezoStore::prepare(config, secrets, s, prepared, sealed, error));
    EXPECT_EQ(error, "Dorezo recovery state is too large.");
    EXPECT_EQ(dorezoKeys(), keys);
}

// Retiring raises the account generation, which makes states read earlier outdated, and removes
// both the signer key and the vault key. The flag decides whether a notice is left for the user.
TEST_F(DorezoStoreTest, RetireEndsContextAndLeavesANotice)
{
    const DorezoState state = readState();
    QString error;
    ASSERT_TRUE(dorezo.retire(state, true, error));
    DorezoState after;
    // False with an empty error means that there is no context, which callers must tell apart from
    // a context that exists but cannot be read.
    EXPECT_FALSE(dorezo.read(after, error));
    EXPECT_EQ(error, "");
    EXPECT_FALSE(dorezo.current(state));
    EXPECT_EQ(scalar("SELECT generation FROM account_context"), state.generation + 1);
    EXPECT_FALSE(secrets.items().contains(state.signer));
    EXPECT_FALSE(secrets.items().contains(state.keyRef));
    // Nothing is waiting in the cleanup table, because both keys could be removed at once.
    EXPECT_EQ(scalar("SELECT count(*) FROM dorezo_secret_cleanup"), 0);
    EXPECT_EQ(dorezo.availability(), DorezoAvailability::Unknown);

    const QString warning = tvaccount::DorezoRecovery::syncWarning();
    // The last argument consumes the notice. Reading with false can be repeated, the first read
    // with true still returns the text, and the one after it finds nothing.
    EXPECT_EQ(DorezoStore::takeNotice(config, error, false), warning);
    EXPECT_EQ(DorezoStore::takeNotice(config, error, false), warning);
    EXPECT_EQ(DorezoStore::takeNotice(config, error, true), warning);
    EXPECT_EQ(DorezoStore::takeNotice(config, error, true), "");

    // A retirement of an outdated state changes nothing and keeps the keys.
    const auto items = secrets.items();
    const QString row = accountRow();
    EXPECT_FALSE(dorezo.retire(state, false, error));
    EXPECT_EQ(accountRow(), row);
    EXPECT_EQ(secrets.items(), items);
    EXPECT_TRUE(writable());
}

// The generation and revision are current here, so the refusal rests on the installation alone.
// The context and the signer key must survive it.
TEST_F(DorezoStoreTest, RetireOfAnotherInstallationIsRefused)
{
    DorezoState other = readState();
    other.installation = "ins_" + QString(43, 'Q');
    QString error;
    EXPECT_FALSE(dorezo.retire(other, false, error));
    EXPECT_TRUE(dorezo.current(readState()));
    EXPECT_TRUE(secrets.items().contains(account.signer));
}

TEST_F(DorezoStoreTest, NoticeOfAnotherGenerationIsDeletedOnlyWhenConsumed)
{
    exec("INSERT INTO dorezo_notice VALUES(1,99)");
    QString error;
    EXPECT_EQ(DorezoStore::takeNotice(config, error, false), "");
    EXPECT_EQ(scalar("SELECT count(*) FROM dorezo_notice"), 1);
    // Consuming deletes a notice of another generation without showing it; only looking leaves the
    // row where it is.
    EXPECT_EQ(DorezoStore::takeNotice(config, error, true), "");
    EXPECT_EQ(scalar("SELECT count(*) FROM dorezo_notice"), 0);
}

// The cleanup table is a list of key names still to be removed. A name may leave it only after its
// removal succeeded, otherwise the key would stay in the secret store with nothing left to point
// to it.
TEST_F(DorezoStoreTest, CleanupKeepsNamesWhoseRemovalFailed)
{
    const QString name = "dorezo-vault-" + tvaccount::randomId();
    QString error;
    ASSERT_TRUE(secrets.put(name, "k", error));
    exec("INSERT INTO dorezo_secret_cleanup VALUES('" + name.toUtf8() + "')");
    // The fourth flag makes removals fail, so the name has to stay queued for the next cleanup.
    secrets.setFaults({false, false, false, true});
    dorezo.cleanup();
    EXPECT_EQ(text("SELECT key_ref FROM dorezo_secret_cleanup"), name);
    secrets.setFaults({});
    dorezo.cleanup();
    EXPECT_EQ(scalar("SELECT count(*) FROM dorezo_secret_cleanup"), 0);
    EXPECT_FALSE(secrets.items().contains(name));
}

TEST_F(DorezoStoreTest, AvailabilityFollowsTheSnapshot)
{
    QString error;
    Snapshot s = snapshot();
    s.state.insert("dorezoSetupLost", true);
    ASSERT_TRUE(save(s, error));
    EXPECT_EQ(dorezo.availability(), DorezoAvailability::SetupLost);
    // The same snapshot is saved twice without a new read, so a successful save must also leave it
    // current.
    s.state.insert("dorezoSetupLost", false);
    ASSERT_TRUE(save(s, error));
    EXPECT_EQ(dorezo.availability(), DorezoAvailability::Registered);
    ASSERT_TRUE(Store(config).invalidate(error, -1));
    EXPECT_EQ(dorezo.availability(), DorezoAvailability::Unknown);
    EXPECT_FALSE(dorezo.current(DorezoState()));
}

TEST_F(DorezoStoreTest, SignProofUsesTheInstallationKey)
{
    const DorezoState state = readState();
    // Passed through as given: the token's payload equals these claims exactly, so a caller has to
    // supply every claim it needs, iat included.
    const QJsonObject claims{
        {"htm", "POST"}, {"htu", "https://example.test/mcp"}, {"iat", double(NOW_S)}};
    QString jwt, error;
    ASSERT_TRUE(dorezo.signProof(state, claims, jwt, error));
    const QStringList parts = jwt.split('.');
    ASSERT_EQ(parts.size(), 3);
    QJsonObject header, payload;
    ASSERT_TRUE(tvaccount::json(tvaccount::unb64(parts[0]), header));
    ASSERT_TRUE(tvaccount::json(tvaccount::unb64(parts[1]), payload));
    EXPECT_EQ(header.value("typ"), "dpop+jwt");
    EXPECT_EQ(header.value("alg"), "EdDSA");
    EXPECT_EQ(payload, claims);
    const QJsonObject jwk = header.value("jwk").toObject();
    EXPECT_EQ(jwk, tvaccount::publicKey(account.signerKey));
    // The signature covers the two encoded parts as they were sent, joined by the dot. Encoding
    // the decoded JSON again could give other bytes and fail to verify.
    EXPECT_TRUE(
        tvaccount::verify((parts[0] + '.' + parts[1]).toUtf8(), tvaccount::unb64(parts[2]), jwk));

    DorezoState otherKey = state;
    // The signer key is unchanged, but its thumbprint no longer equals the one in the state, so no
    // proof may be made with it.
    otherKey.payload.insert("jkt", tvaccount::randomId());
    EXPECT_FALSE(dorezo.signProof(otherKey, claims, jwt, error));
    // One byte short of a 32-byte key; it must be refused and not padded or cut.
    ASSERT_TRUE(secrets.put(state.signer, tvaccount::randomBytes(31), error));
    EXPECT_FALSE(dorezo.signProof(state, claims, jwt, error));
    // Another key under the same name: not the key made for the last proof.
    ASSERT_TRUE(secrets.put(state.signer, tvaccount::randomBytes(32), error));
    EXPECT_FALSE(dorezo.signProof(state, claims, jwt, error));
    // With the right key back in place, the ended context is the only reason left for the last
    // refusal.
    ASSERT_TRUE(secrets.put(state.signer, account.signerKey, error));
    ASSERT_TRUE(Store(config).invalidate(error, -1));
    EXPECT_FALSE(dorezo.signProof(state, claims, jwt, error));
}

TEST(DorezoIdentifiers, ValidIdTakesExactlyFortyThreeBase64UrlCharacters)
{
    const QString body(43, 'a');
    const struct
    {
        const char* name;
        QString text;
        bool valid;
    } rows[] = {
        {"43", "ins_" + body, true},
        {"alphabet", "ins_" + QString("AZaz09_-").repeated(5) + "abc", true},
        {"42", "ins_" + body.left(42), false},
        {"44", "ins_" + body + "a", false},
        {"trailing =", "ins_" + body.left(42) + "=", false},
        {"another prefix", "dat_" + body, false},
        {"no prefix", body, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(DorezoStore::validId(row.text, "ins_"), row.valid);
    }
    EXPECT_TRUE(DorezoStore::validId(body, ""));
}

// An object keeps its connection and the record it last decoded: whatever
// another writer (another object, or a process) stores in between is read,
// also a record put back byte for byte at a later revision, and a retire
// leaves nothing for a read to find.
TEST_F(DorezoStoreTest, AKeptObjectReadsWhatOtherWritersStored)
{
    DorezoStore other(config, secrets);
    QString error;
    DorezoState mine = readState();
    DorezoState theirs;
    ASSERT_TRUE(other.read(theirs, error));

    // The fixture's object has already decoded the older record, so the read that follows shows
    // whether it looks at the row again.
    theirs.payload.insert("position", 5);
    ASSERT_TRUE(other.save(theirs, error));
    DorezoState read = readState();
    EXPECT_EQ(read.payload.value("position").toInt(), 5);
    EXPECT_EQ(read.revision, theirs.revision);

    // The same bytes put back under a later revision read as that revision.
    mine = read;
    // Based on the state just read; the copy from before the other object's save would be refused
    // as outdated.
    mine.payload.insert("position", 6);
    ASSERT_TRUE(dorezo.save(mine, error));
    // Only the revision moves while the sealed bytes stay. A kept record matched by its bytes
    // alone would come back with the old revision, and the next save from it would then fail.
    exec("UPDATE dorezo_context SET revision=revision+1");
    read = readState();
    EXPECT_EQ(read.payload.value("position").toInt(), 6);
    EXPECT_EQ(read.revision, mine.revision + 1);

    // The other object's copy became outdated with the save above, and retire needs a current
    // state.
    ASSERT_TRUE(other.read(theirs, error));
    ASSERT_TRUE(other.retire(theirs, false, error));
    EXPECT_FALSE(dorezo.read(read, error));
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    EXPECT_FALSE(dorezo.current(mine));
}

// Connections kept between objects are used again only while the folder and
// the database are the files they were opened on, as their open left them:
// whatever was put in their place between two objects is what the next one
// reads, checks or refuses.
TEST_F(DorezoStoreTest, AKeptConnectionIsLeftWhenItsFilesWereChangedBetweenObjects)
{
    const QString folder = stateDir();
    const QString database = databasePath();
    const QString journal = database + "-wal";
    const struct
    {
        const char* name;
        std::function<void()> change;
        bool reads;     // the next object reads a state
        int position;   // ... at this position
        bool safeModes; // and the folder and database are owner-only again
    } rows[] = {
        {"nothing changed", [] {}, true, 7, true},
        {"database replaced by an older copy",
         [&] {
             // The copy holds position 0; the kept connection would read 7.
             QFile::remove(database);
             // The journal files belong to the removed database. Left beside the older copy, they
             // could be taken by SQLite for its own.
             QFile::remove(journal);
             QFile::remove(database + "-shm");
             ASSERT_TRUE(QFile::rename(folder + "/older.db", database));
         },
         true, 0, true},
        {"folder moved away and made anew",
         [&] {
             // The new folder has the same path but is empty. The next object finds no state
             // there, yet the database it creates must be owner-only.
             ASSERT_TRUE(QDir().rename(folder, folder + "-moved"));
             ASSERT_TRUE(QDir().mkpath(folder));
         },
         false, 0, true},
        {"folder opened to others",
         [&] {
             QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                               | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                               | QFileDevice::ExeOther);
         },
         true, 7, true},
        {"database opened to others",
         [&] {
             QFile::setPermissions(database, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                 | QFileDevice::ReadOther);
         },
         true, 7, true},
        {"a link at the journal's path",
         [&] {
             QFile::remove(journal);
             // The target does not exist. The next object has to refuse the link and not create or
             // follow a journal through it.
             ASSERT_TRUE(QFile::link(folder + "/elsewhere", journal));
         },
         false, 0, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The raw connection still has the previous row's files open, so it is closed before the
        // folder is deleted and seeded again.
        closeRaw();
        QDir(stateDir()).removeRecursively();
        QDir(stateDir() + "-moved").removeRecursively();
        SignedInAccount seeded;
        QString error;
        ASSERT_TRUE(tvaccount::testing::seedSignedInAccount(config, secrets, seeded, error))
            << error.toStdString();
        // Copied straight after seeding, so it holds position 0, while the save below stores 7.
        // The position read later shows which file was used.
        exec(("VACUUM INTO '" + stateDir() + "/older.db'").toUtf8().constData());
        closeRaw();

        // One set for each row, so no connection passes to the next row. Declared before the
        // stores that use it, it is also destroyed after them.
        tvaccount::DorezoConnections kept;
        DorezoState state;
        {
            // The inner scope ends this object before the files are changed, so its connection
            // lies unused in the kept set when the next object asks for one.
            DorezoStore first(config, secrets, &kept);
            ASSERT_TRUE(first.read(state, error)) << error.toStdString();
            state.payload.insert("position", 7);
            ASSERT_TRUE(first.save(state, error)) << error.toStdString();
        }
        row.change();
        DorezoStore next(config, secrets, &kept);
        DorezoState read;
        EXPECT_EQ(next.read(read, error), row.reads) << error.toStdString();
        if (row.reads) {
            EXPECT_EQ(read.payload.value("position").toInt(), row.position);
        }
        if (row.safeModes) {
            // User, group and other bits: rwx------ and rw-------.
            EXPECT_EQ(QFileInfo(folder).permissions() & 0x0fff, 0x0700);
            EXPECT_EQ(QFileInfo(database).permissions() & 0x0fff, 0x0600);
        }
    }
}
