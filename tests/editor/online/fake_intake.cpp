/*
 * A POST to the telemetry route reaches answer(), which lets parseUpload() split the body into
 * length-prefixed records and decrypt them, stores the result under the mutex and replies with the
 * configured status, delay and fault. One RSA key serves both directions: intake() hands its
 * public half to the sender, while unwrap() uses the private half to recover the session key that
 * decryptBlob() needs for the events. The query methods work on copies of the stored uploads, so a
 * test can inspect them while requests still come in.
 */
#include "fake_intake.h"

#include <QJsonDocument>

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace telemetrytest {

const TestKey& TestKey::instance()
{
    // A function-local static is initialised once even with concurrent first calls, so the
    // sender's public key and the private key used here belong to the same pair.
    static const TestKey key{std::shared_ptr<evp_pkey_st>(EVP_RSA_gen(2048), EVP_PKEY_free)};
    return key;
}

QByteArray TestKey::publicDer() const
{
    // Given a null pointer, i2d_PublicKey allocates the buffer itself, so it must go back through
    // OPENSSL_free once QByteArray has copied it. For RSA the result is the bare PKCS#1 key,
    // without an algorithm header.
    unsigned char* der = nullptr;
    const int length = i2d_PublicKey(key.get(), &der);
    QByteArray out(reinterpret_cast<const char*>(der), length);
    OPENSSL_free(der);
    return out;
}

QByteArray TestKey::unwrap(const QByteArray& wrapped) const
{
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key.get(), nullptr);
    // A 2048-bit key decrypts to at most 2048 / 8 = 256 bytes. The length goes in as this capacity
    // and comes back as the real plaintext size.
    QByteArray out(256, '\0');
    size_t length = size_t(out.size());
    // Init must come before the padding and digest settings. Both the OAEP and the MGF1 digest are
    // SHA-256, and a sender that uses another one for either fails here.
    const bool ok = ctx && EVP_PKEY_decrypt_init(ctx) > 0
                    && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) > 0
                    && EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha256()) > 0
                    && EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256()) > 0
                    && EVP_PKEY_decrypt(ctx, reinterpret_cast<unsigned char*>(out.data()), &length,
                                        reinterpret_cast<const unsigned char*>(wrapped.constData()),
                                        size_t(wrapped.size()))
                           > 0;
    EVP_PKEY_CTX_free(ctx);
    if (!ok)
        return {};
    out.resize(int(length));
    return out;
}

QByteArray decryptBlob(const QByteArray& sessionKey, const QByteArray& blob)
{
    // The minimum of 32 is the 16-byte IV plus one cipher block, as padded CBC output is never
    // empty. A blob of 48 bytes passes with two blocks; 47 is refused.
    if (sessionKey.size() != 16 || blob.size() < 32 || (blob.size() - 16) % 16 != 0)
        return {};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    QByteArray out(blob.size(), '\0');
    int length = 0;
    int finalLength = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(blob.constData());
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    // The IV is read from the start of the blob and the ciphertext from byte 16. The final call
    // checks and strips the padding, so its length must be added to that of the update.
    const bool ok =
        EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr,
                           reinterpret_cast<const unsigned char*>(sessionKey.constData()), in)
            == 1
        && EVP_DecryptUpdate(ctx, o, &length, in + 16, blob.size() - 16) == 1
        && EVP_DecryptFinal_ex(ctx, o + length, &finalLength) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok)
        return {};
    out.resize(length + finalLength);
    return out;
}

bool parseUpload(const QByteArray& body, QList<Record>& records)
{
    // Kept across records: a key record opens the events after it until another key record
    // replaces it.
    QByteArray sessionKey;
    int at = 0;
    while (at < body.size()) {
        if (body.size() - at < 4)
            return false;
        // The header is a big-endian word whose top bit marks a key and whose low 31 bits are the
        // length: 80 00 01 00 announces a key record of 256 bytes.
        const auto* p = reinterpret_cast<const unsigned char*>(body.constData() + at);
        const uint32_t word =
            uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
        const bool isKey = word & 0x80000000u;
        const int length = int(word & 0x7fffffffu);
        at += 4;
        // Comparing with the bytes left, instead of adding to the position, cannot overflow even
        // for a length of 0x7fffffff.
        if (length > body.size() - at)
            return false;
        Record record;
        record.isKey = isKey;
        record.bytes = body.mid(at, length);
        at += length;
        if (isKey) {
            sessionKey = TestKey::instance().unwrap(record.bytes);
            record.plaintext = sessionKey;
            if (sessionKey.size() != 16)
                return false;
        } else {
            if (sessionKey.isEmpty())
                return false; // an event before any key
            record.plaintext = decryptBlob(sessionKey, record.bytes);
            // Failed decryption, invalid JSON and an empty object all end as an empty event, so
            // one test refuses the three.
            record.event = QJsonDocument::fromJson(record.plaintext).object();
            if (record.event.isEmpty())
                return false;
        }
        records << record;
    }
    return !records.isEmpty() && records.front().isKey;
}

int Upload::eventCount() const
{
    int n = 0;
    for (const Record& r : records)
        n += r.isKey ? 0 : 1;
    return n;
}

FakeIntake::FakeIntake()
{
    // The route is in place before start(), so no request can find the service without it.
    m_service.route("POST", "/tolvane/telemetry/v1/",
                    [this](const tvtest::FakeRequest& request) { return answer(request); });
    m_service.start();
}

TelemetryIntake FakeIntake::intake() const
{
    TelemetryIntake intake;
    intake.baseUrl = m_service.baseUrl();
    intake.publicKeyDer = TestKey::instance().publicDer();
    intake.connectTimeout = std::chrono::milliseconds(2000);
    intake.readTimeout = std::chrono::milliseconds(2000);
    return intake;
}

tvtest::FakeResponse FakeIntake::answer(const tvtest::FakeRequest& request)
{
    Upload upload;
    // The status is read once and reused for the response, so the stored and the sent value agree
    // even if setStatus() runs in between. A malformed body gets the same status; only wellFormed
    // tells them apart.
    upload.status = m_status;
    upload.body = QByteArray::fromStdString(request.body);
    upload.userAgent = request.header("User-Agent");
    upload.contentType = request.header("Content-Type");
    upload.wellFormed = parseUpload(upload.body, upload.records);
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_uploads.push_back(upload);
    }
    tvtest::FakeResponse response = tvtest::FakeResponse::text(upload.status, "ok");
    response.delay = std::chrono::milliseconds(m_delayMs.load());
    response.fault = m_fault;
    return response;
}

std::vector<Upload> FakeIntake::uploads() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_uploads;
}

QList<QJsonObject> FakeIntake::acceptedEvents() const
{
    QList<QJsonObject> events;
    for (const Upload& upload : uploads()) {
        if (upload.status != 200 || m_fault != tvtest::FakeResponse::Fault::None)
            continue;
        for (const Record& r : upload.records)
            if (!r.isKey)
                events << r.event;
    }
    return events;
}

QStringList FakeIntake::acceptedIds() const
{
    QStringList ids;
    for (const QJsonObject& event : acceptedEvents())
        ids << event.value("i").toString();
    return ids;
}

void FakeIntake::clear()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_uploads.clear();
}

} // namespace telemetrytest
