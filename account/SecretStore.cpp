/*
 * Holds what the secret stores share: the choice of the platform store, the failure texts, the
 * bookkeeping of a call and the check of item names.
 */
#include "account/SecretStore.h"

#include "account/FileSecrets.h"
#include "account/Identifiers.h"

namespace tvaccount {

SecretStore::~SecretStore() = default;

std::unique_ptr<SecretStore> SecretStore::platform() { return std::make_unique<PlatformSecrets>(); }

QString SecretStore::unavailableMessage()
{
    return QStringLiteral(
        "To sync your account information, make sure your computer\u2019s credential store is available and unlocked.");
}

QString SecretStore::failureCode() { return QStringLiteral("secret_store_unavailable"); }

SecretStore::Call::Call(QString& error, bool* notFound)
    : m_failure{failureCode(), unavailableMessage(), 0, 0},
      m_operation(diagnostics::Stage::keyring, &m_failure, true), m_error(error)
{
    if (notFound)
        *notFound = false;
    // The message is set in advance, so that each path that does not reach done(true) leaves it
    // for the user.
    m_error = unavailableMessage();
}

bool SecretStore::Call::done(bool ok)
{
    if (ok) {
        m_error.clear();
        m_operation.succeeded = true;
    }
    return ok;
}

// Accepts a known prefix followed by a 43-character id, so a "vault-" name has 6 + 43 = 49
// characters and anything longer or shorter is refused.
bool isSecretName(const QString& keyName)
{
    // "dorezo-vault-" before "vault-" does not matter: the length check of
    // hasIdForm tells them apart.
    for (const char* prefix : {"vault-", "installation-", "dorezo-vault-"})
        if (hasIdForm(keyName, QLatin1String(prefix)))
            return true;
    return false;
}

} // namespace tvaccount
