/*
 * Checks an RSA-PSS signature with SHA-256 over data that arrives in pieces. Call init(), then
 * update() for each piece in signed order, then finalize(), which frees the key and context so
 * that init() can be called again.
 */
#include "online/SignatureVerifier.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>

SignatureVerifier::~SignatureVerifier() { cleanup(); }

bool SignatureVerifier::init(const unsigned char* derKey, unsigned long length)
{
    if (m_key || m_context || !derKey)
        return false;
    // d2i_PublicKey moves the pointer it is given, hence the copy.
    const unsigned char* p = derKey;
    m_key = d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, long(length));
    m_context = EVP_MD_CTX_new();
    EVP_PKEY_CTX* keyContext = nullptr;
    if (!m_key || !m_context
        || EVP_DigestVerifyInit(m_context, &keyContext, EVP_sha256(), nullptr, m_key) != 1
        || EVP_PKEY_CTX_set_rsa_padding(keyContext, RSA_PKCS1_PSS_PADDING) != 1
        || EVP_PKEY_CTX_set_rsa_pss_saltlen(keyContext, RSA_PSS_SALTLEN_MAX) != 1
        || EVP_PKEY_CTX_set_rsa_mgf1_md(keyContext, EVP_sha256()) != 1) {
        cleanup();
        return false;
    }
    return true;
}

bool SignatureVerifier::update(const void* data, unsigned long length)
{
    return m_context && EVP_DigestVerifyUpdate(m_context, data, length) == 1;
}

bool SignatureVerifier::finalize(const void* signature, unsigned long length)
{
    const bool verified =
        m_context
        && EVP_DigestVerifyFinal(m_context, static_cast<const unsigned char*>(signature), length)
               == 1;
    cleanup();
    return verified;
}

void SignatureVerifier::cleanup()
{
    EVP_MD_CTX_free(m_context);
    m_context = nullptr;
    EVP_PKEY_free(m_key);
    m_key = nullptr;
}
