#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QMutex>
#include <QObject>
#include <QRunnable>
#include <QUrl>
#include <QWaitCondition>

#include <chrono>

// One HTTP(S) GET on the global thread pool, keeping the body in memory.
// The creator sets the options below, starts the task with start(), waits
// for finished() while its own event loop runs, reads the results and
// deletes the task (or hands it to discard()). Nothing else touches the
// public members while the task runs.
class WebGetTask : public QObject, public QRunnable
{
    Q_OBJECT
public:
    // The library's own cancel code, which a cancel, a body over m_maxSize
    // and an unusable address report.
    static constexpr int ERROR_CANCELED = 7;
    static constexpr int ERROR_CONNECTION = 2;
    // Stated time-outs: a sized download (m_maxSize set) waits 15 s to
    // connect and between reads; others 10 s to connect and 30 s between reads.
    static constexpr std::chrono::milliseconds SIZED_TIMEOUT{15000};
    static constexpr std::chrono::milliseconds CONNECT_TIMEOUT{10000};
    static constexpr std::chrono::milliseconds READ_TIMEOUT{30000};
    // What an unsized download may hold.
    static constexpr qint64 MAX_UNSIZED_BODY = qint64(1) << 30;
    static constexpr qint64 MAX_RESERVATION = qint64(64) << 20;
    // Hops of a redirect chain; one more ends it with the library's
    // "too many redirects" code.
    static constexpr int MAX_REDIRECTS = 20;
    // A sized body's progress: besides the total, 0 and the first and last
    // counts, at most one report per this fraction of the total, since each
    // one costs a queued receiver an event.
    static constexpr int PROGRESS_STEPS = 1000;

    WebGetTask(const QUrl& url, QObject* parent);
    // Blocks until run() is done with the object, when the task was started:
    // finished() may reach a queued slot before its emission has returned.
    ~WebGetTask() override;

    void start();
    void run() override;
    // For a creator that no longer waits: a started, unfinished task is
    // cancelled and deletes itself once run() ends, so the caller never
    // blocks on a connect in progress; any other task is deleted at once.
    static void discard(WebGetTask* task);

    // The TLS trust file for HTTPS; when it is empty or no file is there,
    // the system's trust store is used.
    static void setCaBundlePath(const QString& path);
    static QString caBundlePath();

    const QUrl& url() const { return m_url; }

    // The header rules of a response, apart for the fuzz targets.
    // A catalog download's one retry: a 403 that is no rate limit.
    static bool retriesForbidden(int status, bool hasRetryAfter,
                                 const QByteArray& rateLimitRemaining);
    // Statuses followed as redirects when they carry a Location.
    static bool isRedirect(int status);
    // A redirect leads to http(s) and never from https down to plain http.
    static bool redirectAllowed(const QUrl& from, const QUrl& to);
    // Last-Modified is no later than the copy the caller has.
    static bool notModifiedSince(const QByteArray& lastModified, const QDateTime& localTimestamp);
    // Room to reserve for an announced body, at most the limit.
    static qint64 reservationFor(const QByteArray& contentLength, qint64 limit);

    // Results, final once finished() has been emitted.
    QMutex m_mutex;
    QWaitCondition m_doneCondition;
    bool m_done = false;
    const QUrl m_url;
    QByteArray m_data;
    QByteArray m_lastModified;
    // Options, set before start().
    bool m_catalogDownload = false;
    qint64 m_maxSize = 0;
    QDateTime m_localTimestamp;
    bool m_notModified = false;
    // 0, the HTTP library's error code, or an HTTP status outside 200-299.
    int m_error = 0;
    // Zero: the stated time-outs above.
    std::chrono::milliseconds m_connectTimeout{0};
    std::chrono::milliseconds m_readTimeout{0};

public slots:
    void cancel();

signals:
    void finished();
    void progressMaximumChanged(int total);
    void progressChanged(int received);

private:
    bool m_started = false;
    bool m_discarded = false;
    // run() has emitted finished() and no longer touches the object.
    bool m_released = false;
};
