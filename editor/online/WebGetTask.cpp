/*
 * Fetches one address with GET on a pool thread and keeps the body or an error code for the owner.
 * start() queues run(), which checks the address, follows redirects itself and ends every path in
 * its finish lambda. That stores the outcome, emits finished() and then sets m_released, after
 * which the task may be destroyed. m_mutex guards the state shared with cancel(), discard() and
 * the destructor. The HTTP callbacks poll m_error and stop the transfer once it is set, and finish
 * leaves an error already set alone, so a cancellation survives.
 */
#include "online/WebGetTask.h"

#include "online/BufferedHttpClient.h"
#include "online/HttpClientTimeouts.h"
#include "foundation/UiHelpers.h"
#include "foundation/catalog/ParameterCatalogStorage.h"

#include <tolvane_version.h>

#include <QFileInfo>
#include <QThreadPool>
#include <QtDebug>

#include <httplib.h>

#include <algorithm>
#include <memory>

namespace {

QMutex s_caMutex;
QString s_caBundlePath;

QByteArray headerValue(const httplib::Response& response, const char* name, int limit = -1)
{
    const QByteArray value = QByteArray::fromStdString(response.get_header_value(name));
    return limit < 0 ? value : value.left(limit);
}

} // namespace

bool WebGetTask::retriesForbidden(int status, bool hasRetryAfter,
                                  const QByteArray& rateLimitRemaining)
{
    // A Retry-After header or a remaining count of 0 points to rate limiting, where asking again
    // at once would be refused too. A missing count is empty, not "0", so it permits the retry.
    return status == 403 && !hasRetryAfter && rateLimitRemaining != "0";
}

bool WebGetTask::isRedirect(int status) { return status > 300 && status < 400; }

bool WebGetTask::redirectAllowed(const QUrl& from, const QUrl& to)
{
    const bool https = to.scheme() == QLatin1String("https");
    if (!to.isValid() || to.host().isEmpty() || (!https && to.scheme() != QLatin1String("http")))
        return false;
    return https || from.scheme() != QLatin1String("https");
}

bool WebGetTask::notModifiedSince(const QByteArray& lastModified, const QDateTime& localTimestamp)
{
    const QDateTime modified = ParameterCatalogStorage::parseHttpDate(lastModified);
    // Equal times count as unmodified. A missing or unreadable date on either side gives false, so
    // the download goes ahead.
    return localTimestamp.isValid() && modified.isValid() && modified <= localTimestamp;
}

qint64 WebGetTask::reservationFor(const QByteArray& contentLength, qint64 limit)
{
    bool ok = false;
    const qint64 announced = contentLength.trimmed().toLongLong(&ok);
    // A missing, malformed or negative length reserves nothing; 5000 with a limit of 1000 reserves
    // 1000.
    return ok && announced > 0 ? std::min(announced, limit) : 0;
}

WebGetTask::WebGetTask(const QUrl& url, QObject* parent) : QObject(parent), m_url(url)
{
    setAutoDelete(false);
}

WebGetTask::~WebGetTask()
{
    // Deleting a started task blocks until finish has released it; one never started goes at once.
    QMutexLocker lock(&m_mutex);
    while (m_started && !m_released)
        m_doneCondition.wait(&m_mutex);
}

void WebGetTask::start()
{
    {
        // Set before queuing: otherwise the destructor would see nothing to wait for and the task
        // could be destroyed while the pool still held it.
        QMutexLocker lock(&m_mutex);
        m_started = true;
    }
    QThreadPool::globalInstance()->start(this, 0);
}

void WebGetTask::discard(WebGetTask* task)
{
    if (!task)
        return;
    // Detached first, so that the parent's destructor neither deletes the task as well nor waits
    // for it.
    task->setParent(nullptr);
    {
        QMutexLocker lock(&task->m_mutex);
        // m_released is tested under the mutex that finish holds when setting it, so exactly one
        // side deletes: run() if the task is still in use, the code below otherwise.
        if (task->m_started && !task->m_released) {
            task->m_discarded = true;
            if (!task->m_done && task->m_error == 0)
                task->m_error = ERROR_CANCELED;
            return;
        }
    }
    delete task;
}

void WebGetTask::setCaBundlePath(const QString& path)
{
    QMutexLocker lock(&s_caMutex);
    s_caBundlePath = path;
}

QString WebGetTask::caBundlePath()
{
    QMutexLocker lock(&s_caMutex);
    return s_caBundlePath;
}

void WebGetTask::cancel()
{
    QMutexLocker lock(&m_mutex);
    // After completion the result stands and a late cancel has no effect.
    if (!m_done)
        m_error = ERROR_CANCELED;
}

void WebGetTask::run()
{
    const auto finish = [this](int clientError, const QByteArray* body, int status) {
        {
            QMutexLocker lock(&m_mutex);
            // Stopping the transfer for an unmodified file also makes the client report an error,
            // so m_notModified suppresses it: m_error stays 0 and m_data is left alone. Otherwise
            // a client error comes first, then a non-2xx status, so 404 becomes error 404.
            if (m_error == 0 && !m_notModified) {
                m_error = clientError;
                if (m_error == 0 && status >= 200 && status <= 299 && body)
                    m_data = *body;
                else if (m_error == 0)
                    m_error = status;
            }
            m_done = true;
        }
        // A queued slot may run, and its owner delete the task, while this
        // thread is still inside the emission: the owner's delete waits for
        // the release below, and nothing here touches the task after it.
        emit finished();
        // Copied to a local because the owner may delete the task as soon as the lock drops. When
        // it is true no owner is left to do so, and deleteLater() is valid.
        bool discarded = false;
        {
            QMutexLocker lock(&m_mutex);
            m_released = true;
            discarded = m_discarded;
            m_doneCondition.wakeAll();
        }
        if (discarded)
            deleteLater();
    };

    const bool https = m_url.scheme() == QLatin1String("https");
    if (!m_url.isValid() || m_url.host().isEmpty()
        || (!https && m_url.scheme() != QLatin1String("http"))) {
        finish(ERROR_CONNECTION, nullptr, 0);
        return;
    }
    httplib::Headers headers = {
        {"User-Agent", buildUserAgentString("Tolvane Editor", TOLVANE_VERSION, "Zubrik")},
        {"Accept-Encoding", "gzip, deflate"},
    };
    if (m_catalogDownload)
        headers.emplace("Cache-Control", "no-cache");

    qint64 maxSize = 0;
    {
        QMutexLocker lock(&m_mutex);
        // A cancel that came while the task was queued ends it before any connection; finish takes
        // the mutex itself, hence the unlock.
        if (m_error != 0) {
            lock.unlock();
            finish(0, nullptr, 0);
            return;
        }
        maxSize = m_maxSize;
    }
    const std::chrono::milliseconds connect = m_connectTimeout.count() ? m_connectTimeout
                                              : maxSize                ? SIZED_TIMEOUT
                                                                       : CONNECT_TIMEOUT;
    const std::chrono::milliseconds read = m_readTimeout.count() ? m_readTimeout
                                           : maxSize             ? SIZED_TIMEOUT
                                                                 : READ_TIMEOUT;
    // One client per origin of the chain: redirects are followed here, not
    // by the library, so that none leads from https to plain http. Plain
    // http reads the socket in blocks rather than the library's 4 KiB reads.
    const auto clientFor = [&](const QUrl& url) {
        const std::string origin =
            (url.scheme() + QLatin1String("://") + url.authority(QUrl::FullyEncoded)).toStdString();
        std::unique_ptr<httplib::ClientImpl> client = makeHttpClient(origin);
        if (url.scheme() == QLatin1String("https")) {
            // Without a bundle file the library's default certificates apply; verification is on
            // either way.
            const QString ca = caBundlePath();
            if (!ca.isEmpty() && QFileInfo(ca).isFile())
                client->set_ca_cert_path(ca.toLocal8Bit().toStdString());
            client->enable_server_certificate_verification(true);
        }
        client->set_default_headers(headers);
        client->set_follow_location(false);
        client->set_decompress(true);
        setHttpClientTimeouts(*client, connect, read);
        return client;
    };
    const qint64 bodyLimit = maxSize ? maxSize : MAX_UNSIZED_BODY;

    QString host = m_url.host(); // the host that answers, for the 403 diagnostics
    QByteArray body;
    // The GET of one address; `next` is set when the answer redirects.
    const auto getOnce = [&](const QUrl& url, QUrl& next, int& redirectStatus) {
        std::string target = url.path(QUrl::FullyEncoded).toStdString();
        if (target.empty())
            target = "/";
        if (url.hasQuery())
            target += '?' + url.query(QUrl::FullyEncoded).toStdString();
        bool statusOk = false;
        bool progressStarted = false;
        uint64_t nextReport = 0; // the count at which progress is reported again
        const auto onResponse = [&](const httplib::Response& response) {
            // body outlives one request, so what an earlier answer left is dropped.
            body.clear();
            progressStarted = false;
            statusOk = response.status >= 200 && response.status <= 299;
            QMutexLocker lock(&m_mutex);
            if (m_error != 0)
                return false;
            // A redirect's body is never read.
            if (isRedirect(response.status) && response.has_header("Location")) {
                next = url.resolved(QUrl::fromEncoded(
                    QByteArray::fromStdString(response.get_header_value("Location"))));
                redirectStatus = response.status;
                if (!next.host().isEmpty())
                    host = next.host();
                return false;
            }
            // An error body is read too, but finish stores only 2xx bodies.
            if (!statusOk)
                return true;
            m_lastModified = headerValue(response, "Last-Modified");
            if (notModifiedSince(m_lastModified, m_localTimestamp)) {
                m_notModified = true;
                return false;
            }
            // Reserved up front at most as much as a real download needs, so a
            // false Content-Length costs no more than that; beyond, it grows.
            body.reserve(int(reservationFor(headerValue(response, "Content-Length"),
                                            std::min(bodyLimit, MAX_RESERVATION))));
            return true;
        };
        const auto onContent = [&](const char* data, size_t length) {
            QMutexLocker lock(&m_mutex);
            // Counted after decompression, so a small compressed reply can't grow past the limit;
            // exactly bodyLimit bytes are accepted.
            if (m_error != 0 || qint64(body.size()) + qint64(length) > bodyLimit)
                return false;
            body.append(data, int(length));
            return true;
        };
        const auto onProgress = [&](uint64_t received, uint64_t total) {
            if (total != 0 && statusOk) {
                if (!progressStarted) {
                    progressStarted = true;
                    nextReport = 0;
                    emit progressMaximumChanged(int(total));
                    emit progressChanged(0);
                }
                if (received >= nextReport || received >= total) {
                    // Limits the signals to about PROGRESS_STEPS per download; the step is at
                    // least 1, and the last count is reported even between steps.
                    nextReport = received + std::max<uint64_t>(total / PROGRESS_STEPS, 1);
                    emit progressChanged(int(received));
                }
            }
            QMutexLocker lock(&m_mutex);
            // Gives up once the announced size exceeds the limit, without reading the rest.
            return m_error == 0 && !(maxSize && uint64_t(maxSize) < total);
        };
        return clientFor(url)->Get(target, onResponse, onContent, onProgress);
    };
    // The whole chain from m_url. A refused redirect ends it with the
    // redirect's status as the error.
    struct Outcome
    {
        httplib::Result result;
        int refusedStatus = 0;
    };
    const auto get = [&]() {
        host = m_url.host();
        // A retry starts from m_url again, so it gets new redirects rather than going straight to
        // the last address.
        QUrl url = m_url;
        for (int hops = 0;; ++hops) {
            QUrl next;
            int redirectStatus = 0;
            httplib::Result result = getOnce(url, next, redirectStatus);
            // next decides, not result: stopping at a redirect makes the client report an error.
            if (next.isEmpty())
                return Outcome{std::move(result)};
            // Tested after the request, so MAX_REDIRECTS redirects are followed and one more
            // fails.
            if (hops == MAX_REDIRECTS)
                return Outcome{httplib::Result(nullptr, httplib::Error::ExceedRedirectCount)};
            if (!redirectAllowed(url, next))
                return Outcome{std::move(result), redirectStatus};
            url = next;
        }
    };

    Outcome outcome = get();
    // Stays valid after the retry, which assigns into the same outcome.
    const httplib::Result* result = &outcome.result;
    if (m_catalogDownload && outcome.refusedStatus == 0 && *result && (*result)->status == 403) {
        qWarning() << "Catalog download HTTP 403 from" << host << "request ID"
                   << headerValue(result->value(), "X-GitHub-Request-Id", 128)
                   << "storage request ID" << headerValue(result->value(), "X-Ms-Request-Id", 128)
                   << "storage error" << headerValue(result->value(), "X-Ms-Error-Code", 128);
        bool canceled = false;
        {
            QMutexLocker lock(&m_mutex);
            canceled = m_error != 0;
        }
        if (!canceled
            && retriesForbidden((*result)->status, (*result)->has_header("Retry-After"),
                                headerValue(result->value(), "X-RateLimit-Remaining"))) {
            outcome = get();
        }
    }
    // The client's error here comes only from stopping at the redirect, so 0 is passed and the
    // status, such as 302, becomes the error.
    if (outcome.refusedStatus != 0)
        finish(0, nullptr, outcome.refusedStatus);
    else
        finish(int(result->error()), &body, *result ? (*result)->status : 0);
}
