// The token endpoint's answer reader on fuzzer answers: never a crash; a
// refused answer leaves the state as it was, an accepted one stores a
// refresh credential and clears the request. The bytes are read both as the
// whole answer and as the claims of an access token signed by the key set.
#include "account/ClientInternal.h"
#include "account/Crypto.h"
#include "account/StrictJson.h"

#include <QJsonArray>

#include <cstdlib>

namespace {

const QByteArray KEY = QByteArray(32, '\x2a');
constexpr qint64 NOW = 1765000000;

tvaccount::Config config()
{
    tvaccount::Config c;
    c.authBaseUrl = "https://auth.example.test";
    c.hubBaseUrl = "https://www.example.test/tolvane/hub/";
    c.accessTokenAudience = c.hubBaseUrl;
    return c;
}

QJsonObject keySet()
{
    QJsonObject jwk = tvaccount::publicKey(KEY);
    jwk.insert("kid", "k1");
    return {{"keys", QJsonArray{jwk}}};
}

void read(const QJsonObject& answer, const QJsonObject& pending)
{
    static const tvaccount::Config c = config();
    static const QJsonObject keys = keySet();
    const QJsonObject before{{"pendingAuth", pending},
                             {"pendingLogin", QJsonObject{{"nonce", "n-1"}}},
                             {"sub", "user-1"},
                             {"sid", "session-1"},
                             {"access_token", "old"}};
    QJsonObject state = before;
    tvaccount::Failure failure;
    const bool ok = tvaccount::client::acceptTokens(c, pending, answer, keys, NOW, state, failure);
    if (!ok && (state != before || failure.code != "invalid_token" || failure.message.isEmpty()))
        std::abort();
    if (ok
        && (state.contains("pendingAuth") || state.value("refresh_token").toString().isEmpty()
            || !state.value("access_token").isString()))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    const QJsonObject refreshGrant{{"grant_type", "refresh_token"}};
    const QJsonObject codeGrant{{"grant_type", "authorization_code"}};
    QJsonObject answer;
    if (tvaccount::json(bytes, answer)) {
        read(answer, refreshGrant);
        read(answer, codeGrant);
    }
    QJsonObject claims;
    if (tvaccount::json(bytes, claims)) {
        const QJsonObject header{{"alg", "EdDSA"}, {"kid", "k1"}, {"typ", "JWT"}};
        const QString token = tvaccount::signJwt(header, claims, KEY);
        const QJsonObject signedAnswer{{"token_type", "Bearer"},
                                       {"access_token", token},
                                       {"id_token", token},
                                       {"refresh_token", "r"}};
        read(signedAnswer, refreshGrant);
        read(signedAnswer, codeGrant);
    }
    return 0;
}
