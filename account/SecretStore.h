#pragma once
#include "account/Diagnostics.h"
#include "account/Failure.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace tvaccount {

// Named secret items of the account (the vault keys and the installation's
// signing key). Every outcome is one of three: success, "not found" (the
// item does not exist) and unavailable (anything else), so a caller can tell
// a lost key from a store it should retry later.
class SecretStore
{
public:
    virtual ~SecretStore();

    // True and the item's bytes. `notFound`, when given, is true exactly when
    // the item does not exist.
    virtual bool get(const QString& keyName, QByteArray& value, QString& error,
                     bool* notFound = nullptr) = 0;
    // Creates the item or replaces its bytes.
    virtual bool put(const QString& keyName, const QByteArray& value, QString& error) = 0;
    // True also when there was no such item.
    virtual bool remove(const QString& keyName, QString& error) = 0;

    // A new store on this user's items; every object reaches the same items.
    static std::unique_ptr<SecretStore> platform();

    // The message every failure leaves in `error`, and the failure code.
    static QString unavailableMessage();
    static QString failureCode();

protected:
    // One call of a store: a quiet "keyring" scope of the activity log (it
    // writes only when the call fails) and the user message in `error` until
    // the call succeeds.
    class Call
    {
    public:
        Call(QString& error, bool* notFound = nullptr);
        bool done(bool ok);

    private:
        Failure m_failure;
        diagnostics::Operation m_operation;
        QString& m_error;
    };
};

// The three kinds of item name: a prefix and tvaccount::randomId().
bool isSecretName(const QString& keyName);

} // namespace tvaccount
