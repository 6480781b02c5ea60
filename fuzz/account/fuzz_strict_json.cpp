// Strict JSON and canonical base64url on arbitrary bytes: never a crash, and
// whatever json() accepts is an object that encodes and parses back equal.
#include "account/Crypto.h"

#include <QJsonDocument>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    QJsonObject object;
    if (tvaccount::json(bytes, object)) {
        QJsonObject again;
        if (!tvaccount::json(tvaccount::encode(object), again) || again != object)
            std::abort();
    }
    const QString text = QString::fromLatin1(bytes);
    const QByteArray decoded = tvaccount::unb64(text);
    if (!decoded.isEmpty() && tvaccount::b64(decoded) != text)
        std::abort();
    if (tvaccount::unb64(tvaccount::b64(bytes)) != bytes)
        std::abort();
    return 0;
}
