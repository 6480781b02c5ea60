// The user information reader on fuzzer answers: never a crash; a refused
// profile leaves the state as it was, an accepted one leaves a text name or none.
#include "account/ClientInternal.h"
#include "account/StrictJson.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    QJsonObject profile;
    if (!tvaccount::json(bytes, profile))
        return 0;
    const QJsonObject before{{"sub", "user-1"}, {"name", "Old"}, {"email", "e"}};
    QJsonObject state = before;
    tvaccount::Failure failure;
    const bool ok = tvaccount::client::acceptProfile(profile, state, failure);
    if (!ok && (state != before || failure.code != "invalid_profile"))
        std::abort();
    if (ok
        && (state.contains("email") || (state.contains("name") && !state.value("name").isString())
            || profile.value("sub") != QJsonValue("user-1")))
        std::abort();
    return 0;
}
