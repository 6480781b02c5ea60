/*
 * Brings a state folder and a secret store into the signed-in state. The store is read and
 * initialized, new identifiers and a signing key are made, the key goes into the secret store, and
 * the snapshot that names it is saved last. The caller's account is filled only when all of this
 * succeeded.
 */
#include "tests/support/account/SignedInAccount.h"

#include "account/AccountClock.h"
#include "account/Crypto.h"
#include "account/Identifiers.h"
#include "account/SecretStore.h"
#include "account/Store.h"

namespace tvaccount::testing {

Config testConfig(const QString& stateDir)
{
    Config config;
    config.stateDir = stateDir;
    config.editorVersion = QStringLiteral("1.17.0");
    return config;
}

QJsonObject firstPublication(const SignedInAccount& account)
{
    // JSON numbers are doubles, hence the casts of the 64-bit fields.
    return QJsonObject{
        {"installationId", account.installationId},
        {"keyThumbprint", account.jkt},
        {"chainToken", account.chain},
        {"chainPosition", 0},
        {"token", account.token},
        {"tokenType", "DPoP"},
        {"audience", "urn:zubrik:tolvane:oracle"},
        {"credentialRevision", double(account.credentialRevision)},
        {"expiresAt", double(account.expiresAt)},
    };
}

bool seedSignedInAccount(const Config& config, SecretStore& secrets, SignedInAccount& account,
                         QString& error, qint64 lifetimeSeconds)
{
    Store store(config);
    Snapshot snapshot;
    if (!store.readForSignIn(snapshot, secrets, error)
        || !store.initialize(snapshot, secrets, error))
        return false;
    SignedInAccount seeded;
    seeded.generation = snapshot.generation;
    seeded.installationId = QLatin1String(INSTALLATION_ID_PREFIX) + randomId();
    seeded.signer = QStringLiteral("installation-") + randomId();
    seeded.signerKey = randomBytes(32);
    seeded.jkt = thumbprint(publicKey(seeded.signerKey));
    seeded.chain = randomId();
    seeded.token = QLatin1String(ACCESS_TOKEN_PREFIX) + randomId();
    // The clock counts milliseconds and the expiry seconds: 10999 with a lifetime of 3600 gives 10
    // + 3600 = 3610.
    seeded.expiresAt = accountNowMilliseconds() / 1000 + lifetimeSeconds;
    // The key is stored before the snapshot that refers to it, so a failure here saves no snapshot
    // naming an absent key.
    if (!secrets.put(seeded.signer, seeded.signerKey, error))
        return false;

    snapshot.signer = seeded.signer;
    snapshot.state.insert("installation_id", seeded.installationId);
    snapshot.state.insert("jkt", seeded.jkt);
    snapshot.state.insert("generation", QString::number(snapshot.generation));
    snapshot.dorezoPublication = firstPublication(seeded);
    if (!store.save(snapshot, secrets, error))
        return false;
    account = seeded;
    return true;
}

} // namespace tvaccount::testing
