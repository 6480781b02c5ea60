// verifyJwt on fuzzer tokens: never a crash, never an error code outside
// the two it names. Tokens signed by the fixed key with fuzzer claims
// exercise the checks after the signature.
#include "account/Crypto.h"

#include <QJsonArray>
#include <QStringList>

#include <cstdlib>

namespace {

const QByteArray KEY = QByteArray(32, '\x2a');

QJsonObject keySet()
{
    QJsonObject jwk = tvaccount::publicKey(KEY);
    jwk.insert("kid", "k1");
    return {{"keys", QJsonArray{jwk}}};
}

void check(const QString& token, const QJsonObject& keys)
{
    QJsonObject claims;
    QString error;
    const bool ok = tvaccount::verifyJwt(token, keys, "https://auth.example.test", "https://hub/",
                                         "", 1765000000, claims, error);
    if (ok != error.isEmpty() || (!ok && error != "invalid_token" && error != "token_expired"))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QJsonObject keys = keySet();
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    check(QString::fromUtf8(bytes), keys);

    // The bytes as the claims of a correctly signed token.
    QJsonObject claims;
    if (tvaccount::json(bytes, claims)) {
        const QJsonObject header{{"alg", "EdDSA"}, {"kid", "k1"}, {"typ", "at+jwt"}};
        check(tvaccount::signJwt(header, claims, KEY), keys);
    }
    return 0;
}
