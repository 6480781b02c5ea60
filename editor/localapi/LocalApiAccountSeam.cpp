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

} // namespace

LocalApiAccountSeam LocalApiAccountSeam::platform()
{
    LocalApiAccountSeam seam;
    seam.config = [] { return tvaccount::Config::current(); };
    seam.secretStore = [] { return tvaccount::SecretStore::platform(); };
    seam.renew = renewThroughTheAccountClient;
    return seam;
}
