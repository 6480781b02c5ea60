#pragma once

typedef struct evp_pkey_st EVP_PKEY;
typedef struct evp_md_ctx_st EVP_MD_CTX;

// Checks one RSA-PSS signature (SHA-256, MGF1 with SHA-256, maximum salt)
// under an RSA public key given as DER RSAPublicKey. Used once: finalize()
// releases everything, and init() refuses a verifier already set up.
class SignatureVerifier
{
public:
    SignatureVerifier() = default;
    ~SignatureVerifier();
    SignatureVerifier(const SignatureVerifier&) = delete;
    SignatureVerifier& operator=(const SignatureVerifier&) = delete;

    bool init(const unsigned char* derKey, unsigned long length);
    bool update(const void* data, unsigned long length);
    // True only when the signature verifies.
    bool finalize(const void* signature, unsigned long length);
    void cleanup();

private:
    EVP_PKEY* m_key = nullptr;
    EVP_MD_CTX* m_context = nullptr;
};
