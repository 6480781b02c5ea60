#pragma once
#include "account/Config.h"
#include "account/Snapshot.h"

#include <QString>

struct sqlite3;

namespace tvaccount {

class SecretStore;

// The handle on account.db, which the editor and any number of
// tolvane-dorezo processes share. Every write is an immediate transaction
// fenced by the account generation and revision, so a process working from
// an outdated copy changes nothing. Used by one thread at a time.
class Store
{
public:
    explicit Store(const Config& config);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Creates, checks and migrates the database once per object.
    bool open(QString& error);
    bool version(qint64& generation, qint64& revision, QString& error);
    // A new generation, unconditionally (`generation` < 0) or only from
    // `generation`; drops the assistant credential context.
    bool invalidate(QString& error, qint64 generation);

    bool read(Snapshot& snapshot, SecretStore& secrets, QString& error);
    // `secretsLost`, when given, tells a lost vault from a failing store and
    // allows dropping unreadable side records of a current installation.
    bool readSnapshot(Snapshot& snapshot, SecretStore& secrets, QString& error, bool* secretsLost);
    // Needs an earlier successful open().
    bool save(Snapshot& snapshot, SecretStore& secrets, QString& error);
    bool initialize(Snapshot& snapshot, SecretStore& secrets, QString& error);
    // read(), but an account whose secrets are lost is reset to a new, empty
    // generation first.
    bool readForSignIn(Snapshot& snapshot, SecretStore& secrets, QString& error);

    // The connection open() made and checked, handed to the caller (who
    // closes it); the object is left unopened.
    sqlite3* takeConnection();

    static QString databasePath(const Config& config);
    static QString unsafeMessage();

private:
    bool openChecked(QString& error);
    bool migrate(int from);
    bool writeSnapshot(Snapshot& snapshot, SecretStore& secrets, QString& error);

    Config m_config;
    sqlite3* m_db = nullptr;
    bool m_opened = false;
};

} // namespace tvaccount
