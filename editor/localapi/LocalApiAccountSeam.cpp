#include "localapi/LocalApiAccountSeam.h"

namespace {

// The account library has no assistant-credential renewal yet: every call
// fails as a service that cannot be reached would, so the route answers 503
// and tolvane-dorezo keeps its current credential.
bool renewUnavailable(const tvaccount::Config&, tvaccount::SecretStore&,
                      const DorezoRenewalRequest&, tvaccount::Failure& failure)
{
    failure.code = QStringLiteral("unavailable");
    failure.message = QStringLiteral("The account service is not available.");
    failure.httpStatus = 0;
    failure.retryAfterSeconds = 0;
    return false;
}

} // namespace

LocalApiAccountSeam LocalApiAccountSeam::platform()
{
    LocalApiAccountSeam seam;
    seam.config = [] { return tvaccount::Config::current(); };
    seam.secretStore = [] { return tvaccount::SecretStore::platform(); };
    seam.renew = renewUnavailable;
    return seam;
}
