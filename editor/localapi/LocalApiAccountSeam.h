#pragma once

#include "account/Config.h"
#include "account/Failure.h"
#include "account/SecretStore.h"

#include <QJsonObject>
#include <QString>

#include <functional>
#include <memory>

// What the renewal route needs of the account library: the configuration,
// the secret store, and the renewal itself. Product code takes the build's
// configuration and the platform store; tests set their own.
struct DorezoRenewalRequest
{
    QString installation;
    QString generation;
    QString credentialRevision;
    bool force = false;
};

struct LocalApiAccountSeam
{
    std::function<tvaccount::Config()> config;
    std::function<std::unique_ptr<tvaccount::SecretStore>()> secretStore;
    // True when the credential was renewed; false with `failure` filled.
    std::function<bool(const tvaccount::Config&, tvaccount::SecretStore&,
                       const DorezoRenewalRequest&, tvaccount::Failure&)>
        renew;
    // The account client's status object (`signedIn` and the rest); empty
    // when it cannot be read.
    std::function<QJsonObject(const tvaccount::Config&, tvaccount::SecretStore&)> status;

    // Config::current, SecretStore::platform and the account client's renewal.
    static LocalApiAccountSeam platform();
};
