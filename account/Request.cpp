/*
 * Sends one HTTP request to the account service and reduces whatever happens to a Response.
 * request() checks the URL, sets up a TLS or plain client, streams the body into a bounded buffer
 * and parses it strictly as JSON. A Deadline thread runs beside the blocking send and stops the
 * client when the total time is used up. Failures come back as values: status 0 for a refused URL
 * or a failed transport, 502 for a body that is too long or does not parse. The start and the
 * outcome are both logged under one request number.
 */
#include "account/Request.h"

#include "account/AccountClock.h"
#include "account/Diagnostics.h"
#include "account/StrictJson.h"
#include "account/TransportErrors.h"
#include "account/Utf8Cut.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace tvaccount {

namespace {

constexpr int MAX_CONNECT_SECONDS = 5;
// Time-outs are per read; the whole request may take this many of them.
constexpr int DEADLINE_TIMEOUTS = 2;

bool allowedUrl(const QUrl& url)
{
    if (!url.isValid() || !url.userInfo().isEmpty() || url.hasFragment())
        return false;
    return url.scheme() == QLatin1String("https")
           || (url.scheme() == QLatin1String("http") && url.host() == QLatin1String("127.0.0.1"));
}

QString originOf(const QUrl& url)
{
    QString origin = url.scheme() + QStringLiteral("://") + url.host(QUrl::FullyDecoded);
    if (url.port() != -1)
        origin += QLatin1Char(':') + QString::number(url.port());
    return origin;
}

// The trust file installed beside the program, the first of these that exists.
QString trustFile()
{
    // The link names the running program, so the bundle is found whatever the working directory
    // is. With no bundle the result is empty and request() sets no certificate path.
    const QString dir =
        QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath();
    for (const char* relative : {"/ca-bundle.crt", "/../Resources/ca-bundle.crt",
                                 "/../share/doc/tolvane-editor/ca-bundle.crt"}) {
        const QString path = dir + QLatin1String(relative);
        if (QFileInfo::exists(path))
            return path;
    }
    return {};
}

int retryAfter(const httplib::Response& answer)
{
    const std::string value = answer.get_header_value("Retry-After");
    // At most nine digits keeps std::stoi from overflowing, as 999999999 fits in an int. "120"
    // gives 120, while "-5" and a ten-digit number give 0.
    if (value.empty() || value.size() > 9
        || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 0; // absent, an HTTP date or not a plain integer
    return std::stoi(value);
}

Response invalidResponse(const QString& origin, const httplib::Response& received)
{
    Response response;
    // Replaces the service's own status, which remains visible in the message, so callers see one
    // status for unusable bodies.
    response.status = 502;
    response.retryAfterSeconds = retryAfter(received);
    response.error =
        QStringLiteral("The account service at %1 returned a non-JSON or invalid response (HTTP "
                       "%2). Check that this build uses the intended account service environment.")
            .arg(origin)
            .arg(received.status);
    response.json = QJsonObject{{"error", "invalid_response"}};
    return response;
}

// Stops the client once the request's overall deadline (monotonic clock) has
// passed. A stop that comes before the socket exists is lost, so it is
// repeated until the request ends.
class Deadline
{
public:
    // The thread holds references to the client, so the client must outlive this object.
    Deadline(httplib::ClientImpl& client, qint64 deadlineMs)
        : m_thread([this, &client, deadlineMs] {
              constexpr auto POLL = std::chrono::milliseconds(50);
              std::unique_lock<std::mutex> lock(m_mutex);
              while (!m_finished) {
                  if (monotonicMilliseconds() >= deadlineMs) {
                      m_passed = true;
                      // stop() runs without the mutex, so finish() and passed() are not blocked by
                      // it. A finish() that falls into this gap is noticed after one POLL at the
                      // latest, since the loop tests m_finished again.
                      lock.unlock();
                      client.stop();
                      lock.lock();
                  }
                  m_wake.wait_for(lock, POLL);
              }
          })
    {}
    ~Deadline() { finish(); }
    // Ends and joins the thread. The joinable() test allows a second call, which happens when the
    // destructor follows an explicit finish().
    void finish()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_finished = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }
    bool passed()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_passed;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_finished = false;
    bool m_passed = false;
    std::thread m_thread; // last: it starts once the members above exist
};

} // namespace

RequestTimeouts requestTimeouts(int timeoutSeconds)
{
    // With 30 seconds this gives 5 to connect, 30 to read, 30 to write and a deadline of 60000 ms;
    // with 3 it gives 3, 3, 3 and 6000 ms.
    return {std::min(timeoutSeconds, MAX_CONNECT_SECONDS), timeoutSeconds, timeoutSeconds,
            DEADLINE_TIMEOUTS * 1000 * qint64(timeoutSeconds)};
}

Response request(const QString& url, const QString& method, const QByteArray& body,
                 const QString& bearer, const QString& proof, const QString& contentType,
                 int timeoutSeconds)
{
    using diagnostics::Reason;
    const qint64 startedMs = monotonicMilliseconds();
    const quint64 number = diagnostics::nextRequest();
    auto elapsed = [&] { return monotonicMilliseconds() - startedMs; };
    Response response;

    const QUrl parsed(url, QUrl::TolerantMode);
    if (!allowedUrl(parsed)) {
        // The response returned here is still the default one: status 0 and no error text.
        diagnostics::http(url, method, number, 0, Reason::invalid_discovery, elapsed(), 0, false);
        return response;
    }
    diagnostics::http(url, method, number, 0, Reason::none, -1, 0, true);
    const QString origin = originOf(parsed);
    const bool tls = parsed.scheme() == QLatin1String("https");

    // Starts out as a failure, so that nothing but a completed send can count as an answer.
    httplib::Result result(nullptr, httplib::Error::Unknown);
    httplib::Response received;
    bool overlong = false;
    bool timedOut = false;
    try {
        const std::string host = parsed.host(QUrl::FullyDecoded).toStdString();
        std::unique_ptr<httplib::ClientImpl> client;
        if (tls) {
            auto secure = std::make_unique<httplib::SSLClient>(host, parsed.port(443));
            const QString trust = trustFile();
            if (!trust.isEmpty())
                secure->set_ca_cert_path(QFile::encodeName(trust).constData());
            secure->enable_server_certificate_verification(true);
            client = std::move(secure);
        } else {
            client = std::make_unique<httplib::ClientImpl>(host, parsed.port(80));
        }
        const RequestTimeouts timeouts = requestTimeouts(timeoutSeconds);
        client->set_connection_timeout(timeouts.connectSeconds, 0);
        client->set_read_timeout(timeouts.readSeconds, 0);
        client->set_write_timeout(timeouts.writeSeconds, 0);
        client->set_follow_location(false);
        // The target is encoded below; httplib must not encode it again.
        client->set_url_encode(false);

        httplib::Request out;
        out.method = method.toStdString();
        QString target = parsed.path(QUrl::FullyEncoded);
        if (target.isEmpty())
            target = QStringLiteral("/");
        if (parsed.hasQuery())
            target += QLatin1Char('?') + parsed.query(QUrl::FullyEncoded);
        out.path = target.toStdString();
        out.set_header("Accept", "application/json");
        if (!bearer.isEmpty())
            out.set_header("Authorization", "Bearer " + bearer.toStdString());
        if (!proof.isEmpty())
            out.set_header("Tolvane-Installation-Proof", proof.toStdString());
        if (!body.isEmpty()) {
            out.set_header("Content-Type", contentType.toStdString());
            out.body.assign(body.constData(), size_t(body.size()));
        }
        // The body is taken in as it arrives and no further than one byte
        // past what the strict parse accepts.
        out.response_handler = [&](const httplib::Response& head) {
            // Status and headers are kept as soon as they arrive, because a transfer broken off by
            // the receiver below leaves no response in the result to read them from.
            received.status = head.status;
            received.headers = head.headers;
            return true;
        };
        out.content_receiver = [&](const char* data, size_t length, uint64_t, uint64_t) {
            // Room is counted up to one byte past the limit. For a limit of 10 with 8 bytes held,
            // room is 3: a chunk of 2 fits and reading goes on, a chunk of 5 is cut to 3 and ends
            // the transfer. As reaching that extra byte stops the transfer, the subtraction does
            // not wrap below zero.
            const size_t room = size_t(STRICT_JSON_MAX_BYTES) + 1 - received.body.size();
            received.body.append(data, std::min(length, room));
            overlong = length >= room;
            return !overlong;
        };
        // Declared after the client, so that if send() throws, the thread is joined before the
        // client is destroyed.
        Deadline deadline(*client, startedMs + timeouts.deadlineMilliseconds);
        result = client->send(out);
        deadline.finish();
        // Read after finish(), when the thread can no longer change it. The deadline may pass just
        // as a good answer completes; timedOut is therefore consulted only when the result is a
        // failure.
        timedOut = deadline.passed();
        if (result) { // the handler above is not called for answers without body (204)
            received.status = result->status;
            received.headers = result->headers;
        }
    } catch (...) {
        result = httplib::Result(nullptr, httplib::Error::Unknown);
    }

    // Tested before the result, because breaking off the transfer makes send() fail too, and an
    // oversized answer would be reported as an unreachable service.
    if (overlong) {
        diagnostics::http(url, method, number, received.status, Reason::invalid_response, elapsed(),
                          retryAfter(received), false);
        return invalidResponse(origin, received);
    }
    if (!result) {
        const Reason failure =
            timedOut ? Reason::read_failure : transportErrorReason(result.error());
        diagnostics::http(url, method, number, 0, failure, elapsed(), 0, false);
        response.error =
            QStringLiteral(
                "Could not reach the account service at %1. Check the service and network "
                "connection.")
                .arg(origin);
        return response;
    }

    response.status = received.status;
    response.retryAfterSeconds = retryAfter(received);
    Reason reason = Reason::none;
    // Wraps the received bytes without copying them, so it is valid only while received.body
    // exists unchanged.
    const QByteArray answer =
        QByteArray::fromRawData(received.body.data(), int(received.body.size()));
    // An empty body is accepted and leaves json empty, as for a 204. An error status with valid
    // JSON also passes through, with its own status.
    if (!answer.isEmpty() && !json(answer, response.json)) {
        response = invalidResponse(origin, received);
        reason = Reason::invalid_response;
    }
    diagnostics::http(url, method, number, received.status, reason, elapsed(),
                      response.retryAfterSeconds, false);
    return response;
}

QString boundedComputerName(const QString& name, int maxBytes)
{
    // The limit applies to UTF-8 bytes, not to QString characters: "éé" is 4 bytes, so a limit of
    // 3 leaves "é".
    const QByteArray utf8 = name.toUtf8();
    if (utf8.size() <= maxBytes)
        return name;
    return QString::fromUtf8(utf8.constData(),
                             int(utf8CutLength(utf8.constData(), size_t(utf8.size()), maxBytes)));
}

} // namespace tvaccount
