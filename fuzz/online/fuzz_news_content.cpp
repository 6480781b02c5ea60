// The content behind a valid signature: the input becomes the members of a
// document signed here with a key made at start, so the parse, the schema
// and the readers see every input (the signature check passes them on).
#include "online/NewsDocument.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <QByteArray>

#include <string>

namespace {

EVP_PKEY* key()
{
    static EVP_PKEY* k = [] {
        EVP_PKEY* made = EVP_RSA_gen(2048);
        unsigned char* der = nullptr;
        const int length = i2d_PublicKey(made, &der);
        setNewsVerificationKey(QByteArray(reinterpret_cast<const char*>(der), length));
        OPENSSL_free(der);
        return made;
    }();
    return k;
}

std::string signedDocument(const std::string& members)
{
    const std::string signedData = "{" + members;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_PKEY_CTX* keyContext = nullptr;
    EVP_DigestSignInit(context, &keyContext, EVP_sha256(), nullptr, key());
    EVP_PKEY_CTX_set_rsa_padding(keyContext, RSA_PKCS1_PSS_PADDING);
    EVP_PKEY_CTX_set_rsa_pss_saltlen(keyContext, RSA_PSS_SALTLEN_MAX);
    EVP_PKEY_CTX_set_rsa_mgf1_md(keyContext, EVP_sha256());
    size_t length = 256;
    std::string signature(length, '\0');
    EVP_DigestSign(context, reinterpret_cast<unsigned char*>(&signature[0]), &length,
                   reinterpret_cast<const unsigned char*>(signedData.data()), signedData.size());
    EVP_MD_CTX_free(context);
    return "{\"signature\": \"" + QByteArray::fromStdString(signature).toBase64().toStdString()
           + "\", " + members + "\n";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string document =
        signedDocument(std::string(reinterpret_cast<const char*>(data), size));
    for (const bool validate : {false, true}) {
        const NewsDocument parsed =
            parseAndValidateNews(document.data(), document.size(), validate);
        latest_message_t message;
        parseLatestMessage(message, parsed);
        parseNewsForLatestVersionInfo(parsed);
    }
    return 0;
}
