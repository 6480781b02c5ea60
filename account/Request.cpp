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
#include <memory>

namespace tvaccount {

namespace {

constexpr int MAX_CONNECT_SECONDS = 5;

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
    if (value.empty() || value.size() > 9
        || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 0; // absent, an HTTP date or not a plain integer
    return std::stoi(value);
}

} // namespace

RequestTimeouts requestTimeouts(int timeoutSeconds)
{
    return {std::min(timeoutSeconds, MAX_CONNECT_SECONDS), timeoutSeconds, timeoutSeconds};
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
        diagnostics::http(url, method, number, 0, Reason::invalid_discovery, elapsed(), 0, false);
        return response;
    }
    diagnostics::http(url, method, number, 0, Reason::none, -1, 0, true);
    const QString origin = originOf(parsed);
    const bool tls = parsed.scheme() == QLatin1String("https");

    httplib::Result result(nullptr, httplib::Error::Unknown);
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
        result = client->send(out);
    } catch (...) {
        result = httplib::Result(nullptr, httplib::Error::Unknown);
    }

    if (!result) {
        diagnostics::http(url, method, number, 0, transportErrorReason(result.error()), elapsed(),
                          0, false);
        response.error =
            QStringLiteral(
                "Could not reach the account service at %1. Check the service and network "
                "connection.")
                .arg(origin);
        return response;
    }

    response.status = result->status;
    response.retryAfterSeconds = retryAfter(*result);
    Reason reason = Reason::none;
    const QByteArray answer = QByteArray::fromStdString(result->body);
    if (!answer.isEmpty() && !json(answer, response.json)) {
        response.error =
            QStringLiteral(
                "The account service at %1 returned a non-JSON or invalid response (HTTP "
                "%2). Check that this build uses the intended account service environment.")
                .arg(origin)
                .arg(result->status);
        response.status = 502;
        response.json = QJsonObject{{"error", "invalid_response"}};
        reason = Reason::invalid_response;
    }
    diagnostics::http(url, method, number, result->status, reason, elapsed(),
                      response.retryAfterSeconds, false);
    return response;
}

QString boundedComputerName(const QString& name, int maxBytes)
{
    const QByteArray utf8 = name.toUtf8();
    if (utf8.size() <= maxBytes)
        return name;
    return QString::fromUtf8(utf8.constData(),
                             int(utf8CutLength(utf8.constData(), size_t(utf8.size()), maxBytes)));
}

} // namespace tvaccount
