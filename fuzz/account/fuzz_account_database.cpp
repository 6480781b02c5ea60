// Arbitrary bytes as account.db through every read of the account database
// and the assistant credential state: each read fails with a message or
// succeeds, and nothing crashes. With TV_FUZZ_SEED_DIR set, a signed-in
// account database whose keys this process holds is written there first,
// so that mutations of it reach the sealed records.
#include "account/DorezoStore.h"
#include "account/MemorySecrets.h"
#include "account/Store.h"

#include "tests/support/account/SignedInAccount.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <cstdlib>

using namespace tvaccount;

namespace {

// Each run writes the input over the account database in a process-wide temporary folder, then
// opens it with a fresh store for each pass. The folder and the in-memory secrets are function
// statics shared by the seed writer and the runs, so keys made while seeding are still there when
// a mutated seed is read.
QTemporaryDir& folder()
{
    static QTemporaryDir dir;
    return dir;
}
MemorySecrets& secrets()
{
    static MemorySecrets store;
    return store;
}
Config config() { return testing::testConfig(folder().path() + "/state"); }

void writeSeed(const QString& seedDir)
{
    // The seed lives beside the state folder, not in it, so the runs never delete or overwrite it.
    const Config seeded = testing::testConfig(folder().path() + "/seed");
    testing::SignedInAccount account;
    QString error;
    if (!testing::seedSignedInAccount(seeded, secrets(), account, error))
        std::abort();
    Snapshot snapshot;
    Store store(seeded);
    store.read(snapshot, secrets(), error);
    // Adds a pending sign-in step, so the seed holds that record besides the account itself.
    snapshot.state.insert("pendingLogin", QJsonObject{{"nonce", "n"}});
    store.save(snapshot, secrets(), error);
    sqlite3* db = nullptr;
    sqlite3_open(Store::databasePath(seeded).toUtf8().constData(), &db);
    // Only the main file is copied below. The checkpoint moves pages still in the write-ahead log
    // into it; without that the seed could lack the latest save.
    sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    QDir().mkpath(seedDir);
    // QFile::copy refuses to overwrite, so an older seed has to go first.
    QFile::remove(seedDir + "/account.db");
    QFile::copy(Store::databasePath(seeded), seedDir + "/account.db");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (const char* seedDir = std::getenv("TV_FUZZ_SEED_DIR"))
        writeSeed(QString::fromLocal8Bit(seedDir));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Config config = ::config();
    QDir().mkpath(config.stateDir);
    const QString path = Store::databasePath(config);
    // A log left by the previous input could be replayed over the new bytes, and the result would
    // then depend on more than this input.
    for (const QString& file : {path, path + "-wal", path + "-shm"})
        QFile::remove(file);
    {
        // The scope closes the file, which flushes the bytes before SQLite opens it.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            std::abort();
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }

    QString error;
    {
        Store store(config);
        Snapshot snapshot;
        if (!store.read(snapshot, secrets(), error) && error.isEmpty())
            std::abort();
    }
    {
        // The result is ignored: this call only has to return.
        Store store(config);
        qint64 generation = 0, revision = 0;
        store.version(generation, revision, error);
    }
    DorezoStore dorezo(config, secrets());
    DorezoState state;
    // A failed read is not a reason to stop; the calls below must cope with whatever state it
    // leaves.
    dorezo.read(state, error);
    dorezo.availability();
    dorezo.current(state);
    DorezoStore::takeNotice(config, error, false);
    {
        Store store(config);
        Snapshot snapshot;
        if (!store.readForSignIn(snapshot, secrets(), error) && error.isEmpty())
            std::abort();
    }
    return 0;
}
