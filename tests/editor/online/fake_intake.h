#pragma once
// A telemetry intake on 127.0.0.1 that holds a key pair made at run time,
// decrypts every upload and remembers what it received and answered.

#include "online/TelemetryIntake.h"
#include "tests/support/http/fake_http_service.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

struct evp_pkey_st;

namespace telemetrytest {

// The process's test key pair (made once; RSA-2048).
struct TestKey
{
    static const TestKey& instance();
    QByteArray publicDer() const;
    // RSA-OAEP-SHA-256 decryption; empty on failure.
    QByteArray unwrap(const QByteArray& wrapped) const;
    std::shared_ptr<evp_pkey_st> key;
};

// IV || AES-128-CBC blob to plaintext; empty on failure.
QByteArray decryptBlob(const QByteArray& sessionKey, const QByteArray& blob);

struct Record
{
    bool isKey = false;
    QByteArray bytes;     // the record's bytes as sent
    QByteArray plaintext; // the session key, or the event's JSON
    QJsonObject event;    // parsed event JSON
};

struct Upload
{
    int status = 0;          // what the intake answered
    bool wellFormed = false; // framing and decryption worked
    QByteArray body;
    QList<Record> records;
    std::string userAgent;
    std::string contentType;

    int eventCount() const;
};

class FakeIntake
{
public:
    FakeIntake();
    // The intake the store under test uses: this fake, the test key and
    // short time-outs.
    TelemetryIntake intake() const;

    // Status for the following uploads (default 200).
    void setStatus(int status) { m_status = status; }
    // Delay before each answer.
    void setDelay(std::chrono::milliseconds delay) { m_delayMs = int(delay.count()); }
    void setFault(tvtest::FakeResponse::Fault fault) { m_fault = fault; }

    std::vector<Upload> uploads() const;
    // "i" of every event the intake answered 200, in arrival order.
    QStringList acceptedIds() const;
    QList<QJsonObject> acceptedEvents() const;
    void clear();

    tvtest::FakeHttpService& service() { return m_service; }

private:
    tvtest::FakeResponse answer(const tvtest::FakeRequest& request);

    tvtest::FakeHttpService m_service;
    std::atomic<int> m_status{200};
    std::atomic<int> m_delayMs{0};
    std::atomic<tvtest::FakeResponse::Fault> m_fault{tvtest::FakeResponse::Fault::None};
    mutable std::mutex m_mutex;
    std::vector<Upload> m_uploads;
};

// Parses an upload body; false on bad framing or a record that does not decrypt.
bool parseUpload(const QByteArray& body, QList<Record>& records);

} // namespace telemetrytest
