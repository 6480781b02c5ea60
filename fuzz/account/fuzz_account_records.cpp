// Plaintexts sealed under a fixed test key into the account state, a pending
// sign-in step, a logout entry and the assistant credential state: every
// read fails with its message or succeeds, and nothing crashes. The first
// byte picks the record, the rest is the plaintext.
#include "account/Crypto.h"
#include "account/DorezoStore.h"
#include "account/MemorySecrets.h"
#include "account/Store.h"

#include "tests/support/account/SignedInAccount.h"

#include <QTemporaryDir>

#include <sqlite3.h>

#include <cstdlib>

using namespace tvaccount;

namespace {

// The first input builds one World: a signed-in account saved again under this key, with copies of
// its context rows. Each run then seals its plaintext under the same key, writes it into one
// table, reads through both stores and restores the tables, so that the plaintext reaches the
// parsing behind the decryption.
const QByteArray KEY(32, '\x5a');

struct World
{
    QTemporaryDir dir;
    MemorySecrets secrets;
    // Initialised from dir, which therefore has to be declared before it.
    Config config = testing::testConfig(dir.path() + "/state");
    Snapshot snapshot;
    DorezoState state;
    sqlite3* db = nullptr;

    World()
    {
        QString error;
        testing::SignedInAccount account;
        Store store(config);
        DorezoStore dorezo(config, secrets);
        if (!testing::seedSignedInAccount(config, secrets, account, error)
            || !store.read(snapshot, secrets, error) || !dorezo.read(state, error))
            std::abort();
        // Everything sealed again under the fixed key.
        secrets.put(snapshot.vault, KEY, error);
        secrets.put(state.keyRef, KEY, error);
        // Saving after the keys are replaced rewrites the records under the fixed key.
        if (!store.save(snapshot, secrets, error) || !dorezo.save(state, error))
            std::abort();
        sqlite3_open(Store::databasePath(config).toUtf8().constData(), &db);
        // The copies must follow the saves above, as restore() returns to them. Temporary tables
        // belong to this connection, so it stays open.
        sqlite3_exec(db,
                     "CREATE TEMP TABLE a AS SELECT * FROM account_context;"
                     "CREATE TEMP TABLE d AS SELECT * FROM dorezo_context;",
                     nullptr, nullptr, nullptr);
    }

    // The statement takes the record as its single parameter. SQLITE_TRANSIENT makes SQLite copy
    // the bytes.
    void write(const char* sql, const QByteArray& record)
    {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
        sqlite3_bind_blob(statement, 1, record.constData(), record.size(), SQLITE_TRANSIENT);
        sqlite3_step(statement);
        sqlite3_finalize(statement);
    }
    void restore()
    {
        // Tables that cases insert into are emptied; those they update are refilled from the
        // copies.
        sqlite3_exec(db,
                     "DELETE FROM pending_operations; DELETE FROM logout_outbox;"
                     "DELETE FROM account_context; INSERT INTO account_context SELECT * FROM a;"
                     "DELETE FROM dorezo_context; INSERT INTO dorezo_context SELECT * FROM d;",
                     nullptr, nullptr, nullptr);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static World world;
    // Without a first byte there is no record to pick, and size - 1 below would wrap around.
    if (size == 0)
        return 0;
    const QByteArray plaintext(reinterpret_cast<const char*>(data) + 1, int(size - 1));
    const QString vault = world.snapshot.vault;
    const DorezoState& state = world.state;
    // A first byte of 6 gives 6 % 4 = 2, the logout entry.
    switch (data[0] % 4) {
    case 0:
        world.write("UPDATE account_context SET encrypted_state=?",
                    seal(plaintext, KEY, vault.toUtf8()));
        break;
    case 1:
        // The last argument to seal() differs by record: the vault alone for the account state,
        // with a suffix naming the entry here and for the logout.
        world.write("INSERT INTO pending_operations VALUES('pendingLogin',?)",
                    seal(plaintext, KEY, (vault + "/pendingLogin").toUtf8()));
        break;
    case 2:
        world.write("INSERT INTO logout_outbox VALUES('r1','revoke_installation',?)",
                    seal(plaintext, KEY, (vault + "/logout/r1").toUtf8()));
        break;
    default:
        // With installation "i", generation 3 and key reference "k", the context is
        // "dorezo/i/3/k".
        world.write("UPDATE dorezo_context SET encrypted_state=?",
                    seal(plaintext, KEY,
                         ("dorezo/" + state.installation + "/" + QString::number(state.generation)
                          + "/" + state.keyRef)
                             .toUtf8()));
        break;
    }
    QString error;
    Store store(world.config);
    Snapshot snapshot;
    if (!store.read(snapshot, world.secrets, error) && error.isEmpty())
        std::abort();
    DorezoStore dorezo(world.config, world.secrets);
    DorezoState read;
    // Checks both directions: success must leave the message empty, even if the store's read above
    // has just filled it.
    if (dorezo.read(read, error) != error.isEmpty())
        std::abort();
    // Without this, a row from one input would still be there for the next, and a failure might
    // not repeat from its input alone.
    world.restore();
    return 0;
}
