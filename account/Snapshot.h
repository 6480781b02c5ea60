#pragma once
#include <QJsonObject>
#include <QString>

namespace tvaccount {

// The whole stored account as one operation reads, changes and saves it.
struct Snapshot
{
    qint64 generation = 0; // account generation of the row when read
    qint64 revision = 0;   // stored revision when read, plus one per committed save
    QString vault;         // keychain name of the vault key ("vault-" + id), empty when none
    QString signer;        // keychain name of the installation's signing key, or empty
    QJsonObject state;     // the decrypted account state
    QJsonObject dorezoPublication; // assistant credential material the next save publishes
};

} // namespace tvaccount
