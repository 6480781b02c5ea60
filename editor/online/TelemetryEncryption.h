#pragma once

#include <QByteArray>

#include <functional>
#include <mutex>

// Fills the buffer with cryptographically random bytes; false on failure.
using RandomSource = std::function<bool(unsigned char* out, int length)>;

class IEncryptionAPI
{
public:
    virtual ~IEncryptionAPI() = default;
    // The session key wrapped for the intake; empty on any failure.
    virtual QByteArray encryptedKey() const = 0;
    // Replaces data by IV || AES-128-CBC(data); false leaves data unchanged.
    virtual bool encrypt(QByteArray& data) const = 0;
};

// Encrypts events under a session key made for this run. The key travels
// wrapped with RSA-OAEP (SHA-256, MGF1-SHA-256) under the intake's RSA
// public key. encrypt() is used by one thread at a time.
//
// The key is drawn on its first use, not at construction: the first draw
// seeds the random generator, which the window's start need not wait for.
class Encryption : public IEncryptionAPI
{
public:
    static constexpr int KEY_LENGTH = 16;
    static constexpr int IV_LENGTH = 16;

    // publicKeyDer: a PKCS#1 RSAPublicKey. An empty random source means
    // OpenSSL's generator. When it fails the session key stays empty.
    Encryption(const unsigned char* publicKeyDer, unsigned long length,
               RandomSource random = RandomSource());
    ~Encryption() override;
    Encryption(const Encryption&) = delete;
    Encryption& operator=(const Encryption&) = delete;

    bool hasSessionKey() const { return sessionKey().size() == KEY_LENGTH; }
    QByteArray encryptedKey() const override;
    bool encrypt(QByteArray& data) const override;

    // IV plus the PKCS#7-padded ciphertext of a plaintext of this length.
    static int blobLength(int plaintextLength)
    {
        return IV_LENGTH + ((plaintextLength + 16) & ~15);
    }

private:
    // Drawn once, on the first call from any thread.
    const QByteArray& sessionKey() const;

    const QByteArray m_publicKey;
    RandomSource m_random;
    mutable std::once_flag m_keyDrawn;
    mutable QByteArray m_sessionKey;
    struct evp_cipher_ctx_st* m_cipher;
};
