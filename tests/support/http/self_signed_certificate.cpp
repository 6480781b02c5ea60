/*
 * Builds a short-lived certificate in memory through OpenSSL and exports it as PEM. The fields and
 * extensions are filled in first and the signature comes last, because it covers them all; a
 * failed key, extension or signature yields an object whose valid() is false.
 */
#include "tests/support/http/self_signed_certificate.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

namespace tvtest {

namespace {

bool addExtension(X509* certificate, int nid, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The certificate is both issuer and subject. "hash" is computed from the subject's public
    // key, so the key must be set before extensions are added.
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension)
        return false;
    // X509_add_ext stores a copy, so the extension is freed whether or not this succeeds.
    const bool added = X509_add_ext(certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

} // namespace

SelfSignedCertificate SelfSignedCertificate::make(const std::string& ipAddress)
{
    SelfSignedCertificate result;
    std::shared_ptr<EVP_PKEY> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), FreeKey());
    std::shared_ptr<X509> certificate(X509_new(), FreeCertificate());
    if (!key || !certificate)
        return result;

    X509* c = certificate.get();
    // Versions count from zero: 2 means X.509 v3, which extensions require.
    X509_set_version(c, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c), 1);
    X509_gmtime_adj(X509_getm_notBefore(c), -3600);
    X509_gmtime_adj(X509_getm_notAfter(c), 24 * 3600);
    X509_set_pubkey(c, key.get());
    X509_NAME* name = X509_get_subject_name(c);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(ipAddress.c_str()), -1, -1,
                               0);
    X509_set_issuer_name(c, name);
    // Clients match an IP host against an IP entry, not a DNS one.
    const std::string san = "IP:" + ipAddress;
    if (!addExtension(c, NID_basic_constraints, "critical,CA:TRUE")
        || !addExtension(c, NID_key_usage, "critical,digitalSignature,keyCertSign")
        || !addExtension(c, NID_subject_alt_name, san.c_str())
        || !addExtension(c, NID_subject_key_identifier, "hash")
        || X509_sign(c, key.get(), EVP_sha256()) == 0)
        return result;

    // Handed over only after signing, so callers never see a half-built certificate.
    result.m_key = std::move(key);
    result.m_certificate = std::move(certificate);
    return result;
}

std::string SelfSignedCertificate::certificatePem() const
{
    if (!valid())
        return {};
    BIO* bio = BIO_new(BIO_s_mem());
    std::string pem;
    if (bio && PEM_write_bio_X509(bio, m_certificate.get()) == 1) {
        char* data = nullptr;
        // The data pointer belongs to the BIO, so the text is copied before BIO_free.
        const long size = BIO_get_mem_data(bio, &data);
        pem.assign(data, static_cast<size_t>(size));
    }
    BIO_free(bio);
    return pem;
}

} // namespace tvtest
