#pragma once
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace tvtest {

// A key pair and a self-signed certificate for one IP address, made at run
// time (P-256, valid from an hour ago for a day, the address as its subject
// alternative name, marked CA so that a client can trust it as its own CA
// file). No key is ever written to the source tree.
class SelfSignedCertificate
{
public:
    // Null members if OpenSSL failed.
    static SelfSignedCertificate make(const std::string& ipAddress = "127.0.0.1");

    bool valid() const { return m_key && m_certificate; }
    X509* certificate() const { return m_certificate.get(); }
    EVP_PKEY* key() const { return m_key.get(); }
    std::string certificatePem() const;

private:
    struct FreeKey
    {
        void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
    };
    struct FreeCertificate
    {
        void operator()(X509* c) const { X509_free(c); }
    };
    std::shared_ptr<EVP_PKEY> m_key;
    std::shared_ptr<X509> m_certificate;
};

} // namespace tvtest
