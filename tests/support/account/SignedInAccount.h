#pragma once
#include "account/Config.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace tvaccount {
class SecretStore;
}

namespace tvaccount::testing {

// What seedSignedInAccount() stored, for the assertions and requests of a test.
struct SignedInAccount
{
    qint64 generation = 0;
    QString installationId; // "ins_" + 43 characters
    QString signer;         // keychain name of the Ed25519 signing key
    QByteArray signerKey;   // its 32-byte seed
    QString jkt;            // thumbprint of its public key
    QString chain;          // chain token at position 0
    QString token;          // access token
    qint64 expiresAt = 0;   // whole seconds since the epoch
    qint64 credentialRevision = 1;
};

// A configuration for tests: only the state folder is set.
Config testConfig(const QString& stateDir);

// The dorezoPublication of a first credential for `account`: chain
// bootstrap at position 0 and a DPoP token.
QJsonObject firstPublication(const SignedInAccount& account);

// Signs in a fresh or existing state folder: a new vault, a signing key, the
// installation binding of the current generation and a published assistant
// credential context, all through the account library's own operations.
// The token expires `lifetimeSeconds` after the library's clock.
bool seedSignedInAccount(const Config& config, SecretStore& secrets, SignedInAccount& account,
                         QString& error, qint64 lifetimeSeconds = 3600);

} // namespace tvaccount::testing
