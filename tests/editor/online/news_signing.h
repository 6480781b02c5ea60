#pragma once
#include <QByteArray>

#include <openssl/evp.h>

#include <memory>
#include <string>

namespace newstest {

// An RSA-2048 key made at run time, for signing news fixtures.
class NewsKey
{
public:
    NewsKey();
    bool valid() const { return bool(m_key); }
    // DER RSAPublicKey, as the editor takes it.
    QByteArray publicDer() const;
    // The document laid out as {"signature": "<Base64>", <members>, the
    // signature over "{" and the members; `members` is the text after the
    // opening brace of an unsigned document, and `unsignedTail` is appended
    // after it (the one byte of the input that is not signed).
    std::string sign(const std::string& members, const std::string& unsignedTail = "\n") const;

private:
    std::shared_ptr<EVP_PKEY> m_key;
};

// A valid document's members (after the opening brace), with `extra`
// members inserted after "version" (e.g. "\"wversion\": 43, ").
std::string documentMembers(const std::string& extra = "\"wversion\": 43, ", int version = 1,
                            const std::string& entryDate = "2024.05.01");

} // namespace newstest
