/*
 * Draws one random AES-128 session key, wraps it under the intake's RSA key and encrypts event
 * buffers with it. encryptedKey() and encrypt() both start with hasSessionKey(), which makes the
 * draw if none has happened, so either may come first and both use the same key. A failed draw
 * lasts for the object's life, and both then report failure. Successive encrypt() calls share one
 * cipher context and therefore must not overlap.
 */
#include "online/TelemetryEncryption.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>

namespace {

struct PkeyFree
{
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};

} // namespace

Encryption::Encryption(const unsigned char* publicKeyDer, unsigned long length, RandomSource random)
    : m_publicKey(reinterpret_cast<const char*>(publicKeyDer), int(length)),
      m_random(random ? std::move(random)
                      : [](unsigned char* out, int n) { return RAND_bytes(out, n) == 1; }),
      m_cipher(EVP_CIPHER_CTX_new())
{}

const QByteArray& Encryption::sessionKey() const
{
    // A false return from m_random still completes the call_once, so there is no second try: the
    // key keeps size 0 and hasSessionKey() stays false.
    std::call_once(m_keyDrawn, [this] {
        QByteArray key(KEY_LENGTH, '\0');
        if (m_random(reinterpret_cast<unsigned char*>(key.data()), KEY_LENGTH))
            m_sessionKey = key;
    });
    return m_sessionKey;
}

Encryption::~Encryption() { EVP_CIPHER_CTX_free(m_cipher); }

QByteArray Encryption::encryptedKey() const
{
    if (!hasSessionKey())
        return {};
    // d2i_PublicKey advances the pointer it is given, hence a local one.
    const auto* der = reinterpret_cast<const unsigned char*>(m_publicKey.constData());
    std::unique_ptr<EVP_PKEY, PkeyFree> key(
        d2i_PublicKey(EVP_PKEY_RSA, nullptr, &der, long(m_publicKey.size())));
    if (!key)
        return {};
    std::unique_ptr<EVP_PKEY_CTX, PkeyFree> ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) <= 0
        || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) <= 0
        || EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha256()) <= 0
        || EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha256()) <= 0)
        return {};
    const auto* plain = reinterpret_cast<const unsigned char*>(sessionKey().constData());
    size_t outLength = 0;
    // With no output buffer the call gives only an upper bound; the second call sets the real
    // length, to which out is cut.
    if (EVP_PKEY_encrypt(ctx.get(), nullptr, &outLength, plain, KEY_LENGTH) <= 0)
        return {};
    QByteArray out(int(outLength), '\0');
    if (EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &outLength, plain,
                         KEY_LENGTH)
        <= 0)
        return {};
    out.resize(int(outLength));
    return out;
}

bool Encryption::encrypt(QByteArray& data) const
{
    if (!hasSessionKey() || !m_cipher)
        return false;
    // Padding adds 1 to 16 bytes: 15 gives 16, but 16 gives 32 and an empty input 16.
    const int cipherLength = (data.size() + 16) & ~15;
    QByteArray out(IV_LENGTH + cipherLength, '\0');
    auto* iv = reinterpret_cast<unsigned char*>(out.data());
    if (!m_random(iv, IV_LENGTH))
        return false;
    // Clears what the previous call left, even one that failed halfway.
    EVP_CIPHER_CTX_reset(m_cipher);
    const auto* key = reinterpret_cast<const unsigned char*>(sessionKey().constData());
    if (EVP_EncryptInit_ex(m_cipher, EVP_aes_128_cbc(), nullptr, key, iv) != 1)
        return false;
    int length = 0;
    int finalLength = 0;
    auto* cipher = iv + IV_LENGTH;
    if (EVP_EncryptUpdate(m_cipher, cipher, &length,
                          reinterpret_cast<const unsigned char*>(data.constData()), data.size())
            != 1
        || EVP_EncryptFinal_ex(m_cipher, cipher + length, &finalLength) != 1
        || length + finalLength != cipherLength)
        return false;
    data = out;
    return true;
}
