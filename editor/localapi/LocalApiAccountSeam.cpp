/*
 * Binds the seam's hooks to the real account library. The caller fetches the configuration and the
 * store through the first two hooks and passes them to the others, which build a short-lived
 * client for each call, so no account state is kept here.
 */
#include "localapi/LocalApiAccountSeam.h"

#include "account/Client.h"

namespace {

bool renewThroughTheAccountClient(const tvaccount::Config& config, tvaccount::SecretStore& secrets,
                                  const DorezoRenewalRequest& request, tvaccount::Failure& failure)
{
    return tvaccount::Client(config, secrets)
        .renewDorezo(request.installation, request.generation, request.credentialRevision,
                     request.force, failure);
}

QJsonObject statusThroughTheAccountClient(const tvaccount::Config& config,
                                          tvaccount::SecretStore& secrets)
{
    QJsonObject status;
    tvaccount::Failure failure;
    // The failure is dropped; callers see only what the client left in the object.
    tvaccount::Client(config, secrets).status(status, failure);
    return status;
}

} // namespace

LocalApiAccountSeam LocalApiAccountSeam::platform()
{
    LocalApiAccountSeam seam;
    seam.config = [] { return tvaccount::Config::current(); };
    seam.secretStore = [] { return tvaccount::SecretStore::platform(); };
    seam.renew = renewThroughTheAccountClient;
    seam.status = statusThroughTheAccountClient;
    return seam;
}
