/*
 * Builds signed JSON news documents for tests. documentMembers() writes the text that follows the
 * opening brace, sign() signs that text with the brace put back and sets the Base64 signature in
 * front of it, and publicDer() hands out the public half of the same key for checking. The signed
 * bytes are thus the document with its signature member cut out, so spacing and member order count
 * as much as the values.
 */
#include "news_signing.h"

#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace newstest {

NewsKey::NewsKey() : m_key(EVP_RSA_gen(2048), EVP_PKEY_free) {}

QByteArray NewsKey::publicDer() const
{
    // Given a null pointer, i2d_PublicKey allocates the buffer itself, so it is copied into the
    // QByteArray and then released with OPENSSL_free.
    unsigned char* der = nullptr;
    const int length = i2d_PublicKey(m_key.get(), &der);
    QByteArray out(reinterpret_cast<const char*>(der), length);
    OPENSSL_free(der);
    return out;
}

std::string NewsKey::sign(const std::string& members, const std::string& unsignedTail) const
{
    const std::string signedData = "{" + members;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    // Filled in by EVP_DigestSignInit and owned by `context`, so it is not freed separately.
    EVP_PKEY_CTX* keyContext = nullptr;
    EVP_DigestSignInit(context, &keyContext, EVP_sha256(), nullptr, m_key.get());
    EVP_PKEY_CTX_set_rsa_padding(keyContext, RSA_PKCS1_PSS_PADDING);
    // The longest salt the key allows: with 2048 bits and SHA-256 that is 256 - 32 - 2 = 222
    // bytes.
    EVP_PKEY_CTX_set_rsa_pss_saltlen(keyContext, RSA_PSS_SALTLEN_MAX);
    EVP_PKEY_CTX_set_rsa_mgf1_md(keyContext, EVP_sha256());
    size_t length = 0;
    // A null output only asks for the size, 256 bytes for this key; the second call signs.
    EVP_DigestSign(context, nullptr, &length,
                   reinterpret_cast<const unsigned char*>(signedData.data()), signedData.size());
    std::string signature(length, '\0');
    EVP_DigestSign(context, reinterpret_cast<unsigned char*>(&signature[0]), &length,
                   reinterpret_cast<const unsigned char*>(signedData.data()), signedData.size());
    EVP_MD_CTX_free(context);
    const QByteArray base64 = QByteArray::fromStdString(signature).toBase64();
    return "{\"signature\": \"" + base64.toStdString() + "\", " + members + unsignedTail;
}

// `extra` is pasted in as it is, so unless empty it must end with its own comma. The last literal
// closes the firmware object, "latest" and the document.
std::string documentMembers(const std::string& extra, int version, const std::string& entryDate)
{
    const std::string platform = R"({"url": "https://dl/x", "sha256": "00"})";
    return "\"version\": " + std::to_string(version) + ", " + extra + R"("entries": {")" + entryDate
           + R"(": {"messages": [{"text": "Fixed *things*", "tags": [{"name": "editor", "version": "1.17.1"}]}]}}, )"
           + R"("latest": {"editor": {"version": "1.17.1", "important": true, "platforms": {"Windows": )"
           + platform + R"(, "macOS": {"url": "https://dl/mac", "sha256": "ab"}, "Linux x64": )"
           + platform + R"(, "Linux ARM": )" + platform
           + R"(}}, "firmware": {"version": "1.9.2", "important": false, )"
           + R"("url": "http://127.0.0.1:1/fw.zfw", "sha256": "cafe"}}})";
}

} // namespace newstest
