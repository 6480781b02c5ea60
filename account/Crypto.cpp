/*
 * Wraps OpenSSL and Qt's base64 and JSON classes into the account's signing, token checking and
 * sealing. A 32-byte seed becomes a SigningKey, and the free functions that sign or give a public
 * key build a temporary one for each call. Token checking goes from cheap tests of size and shape
 * through key selection to the signature, and looks at issuer, audience and times only after that.
 * Sealing puts nonce, tag and ciphertext into one array, which unsealing takes apart at the same
 * offsets. OpenSSL objects have owners that free them on early returns.
 */
#include "account/Crypto.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cmath>
#include <cstring>
#include <memory>

namespace tvaccount {

namespace {

constexpr int ED25519_KEY_BYTES = 32;
constexpr int ED25519_SIGNATURE_BYTES = 64;
constexpr int AES_KEY_BYTES = 32;
constexpr int GCM_NONCE_BYTES = 12;
constexpr int GCM_TAG_BYTES = 16;
constexpr int MAX_TOKEN_CHARACTERS = 32768;
constexpr qint64 START_LEEWAY_SECONDS = 120;
constexpr double MAX_TIME_CLAIM = 9007199254740991.0; // 2^53 - 1

struct FreeKey
{
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct FreeMdContext
{
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct FreeCipherContext
{
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, FreeKey>;
using MdContext = std::unique_ptr<EVP_MD_CTX, FreeMdContext>;
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, FreeCipherContext>;

// The pointer is valid only while the array lives and is not changed. The non-const overload below
// calls data(), which detaches, so writing through it leaves other copies of a shared QByteArray
// alone.
const unsigned char* bytesOf(const QByteArray& a)
{
    return reinterpret_cast<const unsigned char*>(a.constData());
}
unsigned char* bytesOf(QByteArray& a) { return reinterpret_cast<unsigned char*>(a.data()); }

Key privateKey(const QByteArray& seed)
{
    // OpenSSL reads the raw bytes directly, so the length is settled first. A null key is not an
    // error here: the users of the key test for it and return their own empty result.
    if (seed.size() != ED25519_KEY_BYTES)
        return nullptr;
    return Key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytesOf(seed),
                                            size_t(seed.size())));
}

bool decodeJsonPart(const QString& part, QJsonObject& object) { return json(unb64(part), object); }

// An integral JSON number from 0 to 2^53 - 1.
bool timeClaim(const QJsonObject& claims, const char* name, qint64& value)
{
    const QJsonValue v = claims.value(QLatin1String(name));
    if (!v.isDouble())
        return false;
    const double d = v.toDouble();
    // Up to 2^53 - 1 a double holds every integer exactly, so the cast below loses nothing. The
    // negated form also refuses a NaN, and floor() refuses fractions such as 1.5.
    if (!(d >= 0 && d <= MAX_TIME_CLAIM) || std::floor(d) != d)
        return false;
    value = qint64(d);
    return true;
}

// The audience claim may be one string or an array. In an array one equal string is enough, and
// elements that are not strings are passed over.
bool hasAudience(const QJsonValue& aud, const QString& audience)
{
    if (aud.isString())
        return aud.toString() == audience;
    if (!aud.isArray())
        return false;
    for (const QJsonValue& v : aud.toArray())
        if (v.isString() && v.toString() == audience)
            return true;
    return false;
}

bool nonEmptyString(const QJsonValue& v) { return v.isString() && !v.toString().isEmpty(); }

const QString EDITOR_CLIENT_ID = QStringLiteral("tolvane-editor");

} // namespace

QByteArray randomBytes(int count)
{
    if (count <= 0)
        return {};
    QByteArray bytes(count, Qt::Uninitialized);
    // The array is uninitialised until this succeeds, so a failure must return an empty array and
    // not the buffer.
    if (RAND_bytes(bytesOf(bytes), count) != 1)
        return {};
    return bytes;
}

QString b64(const QByteArray& bytes)
{
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QByteArray unb64(const QString& text)
{
    // Qt's decoder skips stray characters; the round trip refuses them, as
    // well as padding and non-zero unused trailing bits.
    const QByteArray decoded =
        QByteArray::fromBase64(text.toLatin1(), QByteArray::Base64UrlEncoding);
    // "QQ" decodes to "A" and encodes back to "QQ", so it passes. "QR" also decodes to "A" but
    // differs only in unused bits, so it is refused. Empty text gives the same empty result as
    // refused text.
    if (b64(decoded) != text)
        return {};
    return decoded;
}

QString randomId()
{
    const QByteArray bytes = randomBytes(32);
    return bytes.isEmpty() ? QString() : b64(bytes);
}

QByteArray digest(const QByteArray& bytes)
{
    QByteArray out(32, Qt::Uninitialized);
    unsigned int length = 0;
    if (EVP_Digest(bytes.constData(), size_t(bytes.size()), bytesOf(out), &length, EVP_sha256(),
                   nullptr)
            != 1
        || length != 32)
        return {};
    return out;
}

// The key leaves its smart pointer here and belongs to this object, which frees it in the
// destructor. A refused seed leaves m_key null, and the methods then return empty results.
SigningKey::SigningKey(const QByteArray& privateKeyBytes)
    : m_key(privateKey(privateKeyBytes).release())
{}

SigningKey::~SigningKey() { EVP_PKEY_free(m_key); }

QJsonObject SigningKey::publicKey() const
{
    if (!m_key)
        return {};
    QByteArray raw(ED25519_KEY_BYTES, Qt::Uninitialized);
    // Goes in as the room available and comes back as the number of bytes written, hence the
    // second test below.
    size_t length = size_t(raw.size());
    if (EVP_PKEY_get_raw_public_key(m_key, bytesOf(raw), &length) != 1
        || length != ED25519_KEY_BYTES)
        return {};
    return QJsonObject{{"kty", "OKP"}, {"crv", "Ed25519"}, {"x", b64(raw)}};
}

QByteArray SigningKey::sign(const QByteArray& message) const
{
    const MdContext context(EVP_MD_CTX_new());
    // No digest is named because Ed25519 does its own hashing. For the same reason the message is
    // signed by one EVP_DigestSign call and cannot be fed in pieces.
    if (!m_key || !context
        || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, m_key) != 1)
        return {};
    QByteArray signature(ED25519_SIGNATURE_BYTES, Qt::Uninitialized);
    size_t length = size_t(signature.size());
    if (EVP_DigestSign(context.get(), bytesOf(signature), &length, bytesOf(message),
                       size_t(message.size()))
            != 1
        || length != ED25519_SIGNATURE_BYTES)
        return {};
    return signature;
}

QString SigningKey::signJwt(const QJsonObject& header, const QJsonObject& claims) const
{
    // The signature covers exactly this text, and the same string is returned in front of it.
    // Encoding the objects a second time for the result could break that match.
    const QString input = b64(encode(header)) + QLatin1Char('.') + b64(encode(claims));
    const QByteArray signature = sign(input.toLatin1());
    if (signature.isEmpty())
        return {};
    return input + QLatin1Char('.') + b64(signature);
}

QJsonObject publicKey(const QByteArray& privateKeyBytes)
{
    return SigningKey(privateKeyBytes).publicKey();
}

QString thumbprint(const QJsonObject& jwk)
{
    // Written by hand: the members must come in this order with no spaces.
    auto quoted = [](const QJsonValue& v) {
        // QJsonDocument holds only an object or an array, so the value is wrapped in an array and
        // the brackets are cut off: ["OKP"] has 7 characters, and mid(1, 5) leaves "OKP" with its
        // quotes and JSON escapes. Other members of the key, such as "kid", do not affect the
        // thumbprint.
        const QByteArray array = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
        return array.mid(1, array.size() - 2);
    };
    const QByteArray canonical = "{\"crv\":" + quoted(jwk.value("crv"))
                                 + ",\"kty\":" + quoted(jwk.value("kty"))
                                 + ",\"x\":" + quoted(jwk.value("x")) + "}";
    return b64(digest(canonical));
}

QByteArray sign(const QByteArray& message, const QByteArray& privateKeyBytes)
{
    return SigningKey(privateKeyBytes).sign(message);
}

bool verify(const QByteArray& message, const QByteArray& signature, const QJsonObject& jwk)
{
    if (jwk.value("kty") != QJsonValue("OKP") || jwk.value("crv") != QJsonValue("Ed25519")
        || !jwk.value("x").isString() || jwk.contains("d")
        || signature.size() != ED25519_SIGNATURE_BYTES)
        return false;
    const QByteArray x = unb64(jwk.value("x").toString());
    if (x.size() != ED25519_KEY_BYTES)
        return false;
    const Key key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytesOf(x), size_t(x.size())));
    const MdContext context(EVP_MD_CTX_new());
    if (!key || !context
        || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // The result is 1 for a good signature, 0 for a bad one and possibly negative for another
    // error, so it must be compared with 1 and not used as a truth value.
    return EVP_DigestVerify(context.get(), bytesOf(signature), size_t(signature.size()),
                            bytesOf(message), size_t(message.size()))
           == 1;
}

QString signJwt(const QJsonObject& header, const QJsonObject& claims,
                const QByteArray& privateKeyBytes)
{
    return SigningKey(privateKeyBytes).signJwt(header, claims);
}

bool verifyJwt(const QString& token, const QJsonObject& keySet, const QString& issuer,
               const QString& audience, const QString& expectedType, qint64 now,
               QJsonObject& claims, QString& error)
{
    error = QStringLiteral("invalid_token");
    // Tested before splitting and decoding, so that an oversized token costs almost nothing.
    if (token.size() > MAX_TOKEN_CHARACTERS)
        return false;
    const QStringList parts = token.split(QLatin1Char('.'));
    if (parts.size() != 3)
        return false;
    QJsonObject header;
    if (!decodeJsonPart(parts[0], header) || !decodeJsonPart(parts[1], claims))
        return false;
    // The algorithm is fixed here and not taken from the token. The key id must be present because
    // it is the only way a key is chosen below.
    if (header.value("alg") != QJsonValue("EdDSA") || !nonEmptyString(header.value("kid")))
        return false;
    if (!expectedType.isEmpty() && header.value("typ") != QJsonValue(expectedType))
        return false;
    // These members would name or carry another key, or demand an extension that is not handled
    // here. The key may come only from keySet.
    for (const char* forbidden : {"crit", "jku", "jwk", "x5u"})
        if (header.contains(QLatin1String(forbidden)))
            return false;

    const QJsonValue kid = header.value("kid");
    QJsonObject key;
    int matches = 0;
    // The loop does not stop at the first hit, because two keys with the same id must be noticed:
    // a count of 0 or 2 refuses the token.
    for (const QJsonValue& k : keySet.value("keys").toArray()) {
        if (k.isObject() && k.toObject().value("kid") == kid) {
            key = k.toObject();
            ++matches;
        }
    }
    if (matches != 1)
        return false;
    if ((key.contains("alg") && key.value("alg") != QJsonValue("EdDSA"))
        || (key.contains("use") && key.value("use") != QJsonValue("sig")))
        return false;
    // The signature is checked over the two parts as received. Encoding the decoded JSON again
    // could change spacing or member order and fail a good token. A malformed signature part
    // decodes to empty, which verify() refuses by its length.
    const QByteArray signingInput = (parts[0] + QLatin1Char('.') + parts[1]).toLatin1();
    if (!verify(signingInput, unb64(parts[2]), key))
        return false;

    // With no type asked for, the audience decides. The editor's own client id means an ID token:
    // type "JWT" and, if present, token_use "id". Another audience means an access token: "JWT" or
    // "at+jwt", and token_use "access". When a type is given, token_use is not looked at.
    if (expectedType.isEmpty()) {
        const QString type = header.value("typ").toString();
        const bool idToken = audience == EDITOR_CLIENT_ID;
        if (type != QLatin1String("JWT") && type != QLatin1String("at+jwt"))
            return false;
        if (idToken && type != QLatin1String("JWT"))
            return false;
        if (claims.contains("token_use")
            && claims.value("token_use") != QJsonValue(idToken ? "id" : "access"))
            return false;
    }
    if (!hasAudience(claims.value("aud"), audience) || claims.value("iss") != QJsonValue(issuer))
        return false;
    if (!nonEmptyString(claims.value("sub")) || !nonEmptyString(claims.value("sid")))
        return false;

    qint64 iat = 0, exp = 0, nbf = 0;
    if (!timeClaim(claims, "iat", iat) || !timeClaim(claims, "exp", exp))
        return false;
    if (claims.contains("nbf")) {
        if (!timeClaim(claims, "nbf", nbf))
            return false;
    } else {
        nbf = iat;
    }
    // The leeway applies to the start times only. With now = 1000, an iat of 1120 passes and 1121
    // fails, while an exp of 1000 has already expired. A token that is not valid yet also reports
    // "token_expired".
    if (!(exp > iat && exp > now && iat <= now + START_LEEWAY_SECONDS
          && nbf <= now + START_LEEWAY_SECONDS)) {
        error = QStringLiteral("token_expired");
        return false;
    }
    error.clear();
    return true;
}

QByteArray seal(const QByteArray& plaintext, const QByteArray& key, const QByteArray& aad)
{
    if (key.size() != AES_KEY_BYTES)
        return {};
    // A fresh nonce for each call is essential: GCM loses its protection when a nonce repeats
    // under one key. It also makes two seals of the same text differ.
    const QByteArray nonce = randomBytes(GCM_NONCE_BYTES);
    if (nonce.size() != GCM_NONCE_BYTES)
        return {};
    const CipherContext context(EVP_CIPHER_CTX_new());
    QByteArray blob(GCM_NONCE_BYTES + GCM_TAG_BYTES + plaintext.size(), Qt::Uninitialized);
    // The ciphertext starts at offset 12 + 16 = 28, so 5 bytes of plaintext make a blob of 33.
    unsigned char* cipher = bytesOf(blob) + GCM_NONCE_BYTES + GCM_TAG_BYTES;
    unsigned char scratch[16];
    int length = 0;
    // A null output pointer makes the update take its input as AAD. This has to come before any
    // plaintext.
    if (!context
        || EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, bytesOf(key),
                              bytesOf(nonce))
               != 1
        || EVP_EncryptUpdate(context.get(), nullptr, &length, bytesOf(aad), aad.size()) != 1)
        return {};
    // Empty plaintext skips this step and gives a blob of just nonce and tag, 28 bytes, the
    // shortest that unseal() accepts.
    if (!plaintext.isEmpty()
        && (EVP_EncryptUpdate(context.get(), cipher, &length, bytesOf(plaintext), plaintext.size())
                != 1
            || length != plaintext.size()))
        return {};
    // GCM has no padding, so the final call writes nothing and scratch only gives it somewhere to
    // point. The tag can be read only after it.
    if (EVP_EncryptFinal_ex(context.get(), scratch, &length) != 1 || length != 0)
        return {};
    memcpy(blob.data(), nonce.constData(), GCM_NONCE_BYTES);
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, GCM_TAG_BYTES,
                            bytesOf(blob) + GCM_NONCE_BYTES)
        != 1)
        return {};
    return blob;
}

bool unseal(const QByteArray& blob, const QByteArray& key, const QByteArray& aad,
            QByteArray& plaintext)
{
    plaintext.clear();
    if (key.size() != AES_KEY_BYTES || blob.size() < GCM_NONCE_BYTES + GCM_TAG_BYTES)
        return false;
    const unsigned char* nonce = bytesOf(blob);
    QByteArray tag = blob.mid(GCM_NONCE_BYTES, GCM_TAG_BYTES);
    const int cipherLength = blob.size() - GCM_NONCE_BYTES - GCM_TAG_BYTES;
    const CipherContext context(EVP_CIPHER_CTX_new());
    QByteArray out(cipherLength, Qt::Uninitialized);
    unsigned char scratch[16];
    int length = 0;
    if (!context
        || EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, bytesOf(key), nonce) != 1
        || EVP_DecryptUpdate(context.get(), nullptr, &length, bytesOf(aad), aad.size()) != 1)
        return false;
    if (cipherLength > 0
        && (EVP_DecryptUpdate(context.get(), bytesOf(out), &length,
                              bytesOf(blob) + GCM_NONCE_BYTES + GCM_TAG_BYTES, cipherLength)
                != 1
            || length != cipherLength))
        return false;
    // The final call compares the tag, so the tag must be set first. Until it succeeds the bytes
    // in `out` are unverified, which is why they reach the caller only afterwards.
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, GCM_TAG_BYTES, bytesOf(tag)) != 1
        || EVP_DecryptFinal_ex(context.get(), scratch, &length) != 1)
        return false;
    plaintext = out;
    return true;
}

} // namespace tvaccount
