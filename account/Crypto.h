#pragma once
#include "account/AccountClock.h"
#include "account/StrictJson.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

struct evp_pkey_st;

// Account primitives: random identifiers, base64url, SHA-256, Ed25519 keys,
// signed tokens and AES-256-GCM sealing. None of them throws or logs:
// failure is an empty result or false. All are reentrant.
namespace tvaccount {

QByteArray randomBytes(int count);          // empty when the random source fails
QString b64(const QByteArray& bytes);       // base64url, no padding
QByteArray unb64(const QString& text);      // empty unless `text` is canonical b64 output
QString randomId();                         // b64 of 32 random bytes: 43 characters
QByteArray digest(const QByteArray& bytes); // SHA-256, 32 bytes

// The public JWK {"crv":"Ed25519","kty":"OKP","x":...} of a 32-byte seed;
// an empty object for another length or a refused key.
QJsonObject publicKey(const QByteArray& privateKey);
// RFC 7638: b64 of SHA-256 over {"crv","kty","x"} of the key, in that order.
QString thumbprint(const QJsonObject& jwk);
// Pure Ed25519 (64 bytes); empty on any failure.
QByteArray sign(const QByteArray& message, const QByteArray& privateKey);
// False for anything but an OKP/Ed25519 public JWK without "d" and a
// 64-byte signature that verifies over `message`.
bool verify(const QByteArray& message, const QByteArray& signature, const QJsonObject& jwk);

// Compact token b64(header).b64(claims).b64(signature); empty on failure.
QString signJwt(const QJsonObject& header, const QJsonObject& claims, const QByteArray& privateKey);

// One Ed25519 key of a 32-byte seed for its public JWK and its signatures:
// making the key from its bytes costs about as much as a signature, so a
// caller needing both makes it once. Results as the functions above.
class SigningKey
{
public:
    explicit SigningKey(const QByteArray& privateKey);
    ~SigningKey();
    SigningKey(const SigningKey&) = delete;
    SigningKey& operator=(const SigningKey&) = delete;

    QJsonObject publicKey() const;
    QByteArray sign(const QByteArray& message) const;
    QString signJwt(const QJsonObject& header, const QJsonObject& claims) const;

private:
    ::evp_pkey_st* m_key = nullptr;
};
// The checks an account token must pass, in order; the first failure
// returns false with `error` "invalid_token" or, for the time window,
// "token_expired". `claims` holds the payload once it decodes, also when a
// later check fails. `now` in seconds.
bool verifyJwt(const QString& token, const QJsonObject& keySet, const QString& issuer,
               const QString& audience, const QString& expectedType, qint64 now,
               QJsonObject& claims, QString& error);

// nonce (12) | tag (16) | ciphertext, AES-256-GCM with a 32-byte key; the
// AAD is not stored. Empty on any failure.
QByteArray seal(const QByteArray& plaintext, const QByteArray& key, const QByteArray& aad);
// True and the plaintext only when the tag verifies; otherwise false and an
// empty plaintext.
bool unseal(const QByteArray& blob, const QByteArray& key, const QByteArray& aad,
            QByteArray& plaintext);

} // namespace tvaccount
