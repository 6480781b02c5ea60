#pragma once
#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace tvaccount {

// The outcome of one account request.
struct Response
{
    int status = 0; // 0: nothing received or refused before sending; 502: unacceptable body
    int retryAfterSeconds = 0; // the "Retry-After" header when it is a plain integer
    QString error;             // for the user when the transport failed or the body was refused
    QJsonObject json; // the strictly parsed body; {"error":"invalid_response"} when refused
};

// One synchronous request: https, or plain http to the host 127.0.0.1 only;
// no redirects; certificate verification always on. `bearer` and `proof`
// are sent when not empty, `contentType` only with a body. The connection
// time-out is min(timeoutSeconds, 5), reads and writes timeoutSeconds.
// Never throws. Logs the request as a reduced endpoint only.
Response request(const QString& url, const QString& method, const QByteArray& body,
                 const QString& bearer, const QString& proof, const QString& contentType,
                 int timeoutSeconds);

struct RequestTimeouts
{
    int connectSeconds;
    int readSeconds;
    int writeSeconds;
    // The whole request, from connecting to the body's end; past it the
    // request ends as a read time-out.
    qint64 deadlineMilliseconds;
};
RequestTimeouts requestTimeouts(int timeoutSeconds);

// `name` cut to at most maxBytes bytes of UTF-8 without splitting a character.
QString boundedComputerName(const QString& name, int maxBytes);

} // namespace tvaccount
