// WebGetTask against a fake service on 127.0.0.1: results, limits,
// cancellation, "not modified", the catalog download's 403 rule, time-outs.
#include "online/CheckForUpdatesTask.h"
#include "online/WebGetTask.h"
#include "tests/support/http/fake_http_service.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <filesystem>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <tolvane_version.h>

using tvtest::FakeHttpService;
using tvtest::FakeResponse;
using namespace std::chrono_literals;

namespace {

// What a test saw of one run.
struct TaskRun
{
    // A count and not a flag, so that a second emission would show up in the tests that expect
    // exactly 1.
    int finished = 0;
    QList<int> maxima;
    QList<int> progress;
};

// Starts the task and waits (events running) for finished(), at most 10 s.
TaskRun runTask(WebGetTask& task)
{
    TaskRun run;
    QEventLoop loop;
    // With `loop` as the context object the lambdas run on this thread even when the task emits
    // from a pool thread, so `run` needs no lock. The connections also end with the loop, before a
    // later emission could reach a dead `run`.
    QObject::connect(&task, &WebGetTask::finished, &loop, [&] {
        ++run.finished;
        loop.quit();
    });
    QObject::connect(&task, &WebGetTask::progressMaximumChanged, &loop,
                     [&](int m) { run.maxima << m; });
    QObject::connect(&task, &WebGetTask::progressChanged, &loop, [&](int p) { run.progress << p; });
    // When this limit is hit the loop just ends and `finished` stays 0; nothing here fails the
    // test, so callers check the count, the error or the elapsed time.
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    // Started only after the connections are made, so a task that ends at once is still heard. Its
    // queued quit() waits until exec() delivers it, and is therefore not lost if the task finishes
    // before the loop runs.
    task.start();
    loop.exec();
    QCoreApplication::processEvents(); // signals queued behind finished()
    return run;
}

// Runs events, deferred deletes included, until the task `watch` follows is
// gone, at most 10 s.
void waitUntilDeleted(const QPointer<WebGetTask>& watch)
{
    QElapsedTimer wait;
    wait.start();
    while (watch && wait.elapsed() < 10000) {
        // Sent explicitly because processEvents() leaves deferred deletes alone when no event loop
        // is running, as is the case here; without this line a task that used deleteLater() would
        // stay until the time limit.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

class WebGetTaskTest : public ::testing::Test
{
protected:
    // A failed ASSERT here keeps the test body from running. Each test has its own service, so
    // hits() starts at 0.
    void SetUp() override { ASSERT_TRUE(m_service.start()); }
    QUrl url(const std::string& target) const
    {
        return QUrl(QString::fromStdString(m_service.url(target)));
    }

    FakeHttpService m_service;
};

TEST_F(WebGetTaskTest, ABodyAndItsHeaders)
{
    FakeResponse ok = FakeResponse::text(200, "hello");
    ok.contentType = "application/octet-stream"; // sent as it is, not compressed
    ok.headers = {{"Last-Modified", "Tue, 01 Dec 2026 10:00:00 GMT"}};
    // Routes and recorded requests are looked up by path alone; the query is kept apart and
    // checked below.
    m_service.route("GET", "/file", ok);
    WebGetTask task(url("/file?x=1%202"), nullptr);
    const TaskRun run = runTask(task);
    EXPECT_EQ(run.finished, 1);
    EXPECT_EQ(task.m_error, 0);
    EXPECT_EQ(task.m_data, "hello");
    EXPECT_EQ(task.m_lastModified, "Tue, 01 Dec 2026 10:00:00 GMT");
    const tvtest::FakeRequest request = m_service.lastRequest("GET", "/file");
    // The escaped blank must go out as %20, neither decoded nor escaped a second time.
    EXPECT_EQ(request.query, "x=1%202");
    EXPECT_EQ(request.header("User-Agent"), "Tolvane Editor/" TOLVANE_VERSION " ['Zubrik'] Linux");
    EXPECT_EQ(request.header("Accept-Encoding"), "gzip, deflate");
    // The counterpart of the catalog test, where this header is expected: only m_catalogDownload
    // differs in kind between the two tasks.
    EXPECT_FALSE(request.hasHeader("Cache-Control"));
    // The maximum is reported once and is the body's length, 5 for "hello".
    EXPECT_EQ(run.maxima, QList<int>{5});
    EXPECT_EQ(run.progress.first(), 0);
    EXPECT_EQ(run.progress.last(), 5);
}

// Sized bodies of every scale arrive whole; the progress a queued receiver
// sees starts with the total and 0, never goes back, ends at the total, and
// comes in at most a bounded number of reports however many chunks arrive.
TEST_F(WebGetTaskTest, SizedBodiesArriveWholeWithBoundedProgress)
{
    const struct
    {
        const char* name;
        int size;
    } cases[] = {
        {"one byte", 1},
        {"one chunk", 4000},
        {"a few chunks", 100000},
        {"thousands of chunks", 12 << 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string body(size_t(c.size), '\0');
        for (size_t i = 0; i < body.size(); ++i)
            body[i] = char((i * 131 + i / 4093) & 0xff); // no period of a chunk's size
        FakeResponse ok = FakeResponse::text(200, body);
        ok.contentType = "application/octet-stream";
        m_service.route("GET", "/sized", ok);
        WebGetTask task(url("/sized"), nullptr);
        // The limit equals the size exactly, so this also shows that a body of just m_maxSize
        // bytes is accepted.
        task.m_maxSize = c.size;
        const TaskRun run = runTask(task);
        EXPECT_EQ(run.finished, 1);
        EXPECT_EQ(task.m_error, 0);
        // Compared inside EXPECT_TRUE so that a mismatch does not print up to 12 MiB of binary
        // data.
        EXPECT_TRUE(task.m_data == QByteArray::fromStdString(body));
        EXPECT_EQ(run.maxima, QList<int>{c.size});
        // Fatal, because first() and last() below need a list that is not empty. Even the one-byte
        // body has to report both 0 and 1.
        ASSERT_GE(run.progress.size(), 2);
        EXPECT_EQ(run.progress.first(), 0);
        EXPECT_EQ(run.progress.last(), c.size);
        EXPECT_TRUE(std::is_sorted(run.progress.begin(), run.progress.end()));
        // The same bound applies to 1 byte and to 12 << 20 = 12582912 bytes, so the number of
        // reports cannot grow with the number of chunks. Without such a bound a fast download
        // could flood the receiver's event queue.
        EXPECT_LE(run.progress.size(), WebGetTask::PROGRESS_STEPS + 2);
    }
}

TEST_F(WebGetTaskTest, StatusesAndRedirects)
{
    auto redirect = [](const std::string& to) {
        FakeResponse r = FakeResponse::empty(302);
        r.headers = {{"Location", to}};
        return r;
    };
    m_service.route("GET", "/missing", FakeResponse::text(404, "not here"));
    m_service.route("GET", "/a", redirect("/b"));
    // The first hop has a relative Location and this one an absolute URL, so one chain covers both
    // forms.
    m_service.route("GET", "/b", redirect(m_service.url("/c")));
    m_service.route("GET", "/c", FakeResponse::text(200, "final"));

    WebGetTask missing(url("/missing"), nullptr);
    runTask(missing);
    EXPECT_EQ(missing.m_error, 404);
    // The text sent along with the 404 is dropped: a caller never finds an error page in m_data.
    EXPECT_TRUE(missing.m_data.isEmpty());

    WebGetTask chain(url("/a"), nullptr);
    runTask(chain);
    EXPECT_EQ(chain.m_error, 0);
    EXPECT_EQ(chain.m_data, "final");
}

TEST_F(WebGetTaskTest, CancelBeforeTheStartSendsNothing)
{
    m_service.route("GET", "/file", FakeResponse::text(200, "hello"));
    WebGetTask task(url("/file"), nullptr);
    // A task canceled this early must still emit finished() when started, or whoever waits for it
    // would hang.
    task.cancel();
    const TaskRun run = runTask(task);
    EXPECT_EQ(run.finished, 1);
    EXPECT_EQ(task.m_error, WebGetTask::ERROR_CANCELED);
    EXPECT_TRUE(task.m_data.isEmpty());
    // hits() without arguments counts requests for every path, so a request to a wrong address
    // would be noticed too.
    EXPECT_EQ(m_service.hits(), 0);
}

TEST_F(WebGetTaskTest, ABodyOverTheLimitStopsAtTheFirstProgress)
{
    m_service.route("GET", "/big", FakeResponse::text(200, std::string(5000, 'x')));
    WebGetTask task(url("/big"), nullptr);
    task.m_maxSize = 1000;
    const TaskRun run = runTask(task);
    EXPECT_EQ(task.m_error, WebGetTask::ERROR_CANCELED);
    EXPECT_TRUE(task.m_data.isEmpty());
    EXPECT_LE(run.progress.size(), 2); // the first report, then it stops

    // Without a Content-Length, the body itself is counted.
    FakeResponse chunked = FakeResponse::text(200, "");
    // Neither chunk alone is over 1000 bytes, but together they make 1200, so the limit has to be
    // held against the running total and not against the size of a single chunk.
    chunked.chunks = {std::string(600, 'x'), std::string(600, 'y')};
    m_service.route("GET", "/chunked", chunked);
    WebGetTask streamed(url("/chunked"), nullptr);
    streamed.m_maxSize = 1000;
    const TaskRun streamedRun = runTask(streamed);
    EXPECT_EQ(streamed.m_error, WebGetTask::ERROR_CANCELED);
    EXPECT_TRUE(streamedRun.maxima.isEmpty()); // no total: no progress signals
    EXPECT_TRUE(streamedRun.progress.isEmpty());

    WebGetTask fits(url("/chunked"), nullptr);
    // Exactly the total of the two chunks: the limit is inclusive for bodies of unknown length as
    // well.
    fits.m_maxSize = 1200;
    runTask(fits);
    EXPECT_EQ(fits.m_error, 0);
    EXPECT_EQ(fits.m_data.size(), 1200);
}

TEST_F(WebGetTaskTest, NotModifiedWhenTheLocalCopyIsAsNew)
{
    FakeResponse ok = FakeResponse::text(200, std::string(100000, 'x'));
    ok.headers = {{"Last-Modified", "Tue, 01 Dec 2026 10:00:00 GMT"}};
    m_service.route("GET", "/db", ok);
    // Given in UTC to match the GMT header; a local time would shift the comparison by the
    // machine's zone.
    const QDateTime served(QDate(2026, 12, 1), QTime(10, 0), Qt::UTC);

    // The two sides of the boundary: an equal time counts as up to date, while a copy one second
    // older is downloaded again.
    for (const auto& [local, notModified] :
         {std::pair{served, true}, std::pair{served.addSecs(-1), false}}) {
        SCOPED_TRACE(notModified ? "same time" : "older local copy");
        WebGetTask task(url("/db"), nullptr);
        task.m_localTimestamp = local;
        runTask(task);
        EXPECT_EQ(task.m_error, 0);
        // "Not modified" is no error and leaves m_data empty, so a caller has to look at
        // m_notModified before it treats the empty data as a download. m_lastModified is filled in
        // either way.
        EXPECT_EQ(task.m_notModified, notModified);
        EXPECT_EQ(task.m_data.isEmpty(), notModified);
        EXPECT_EQ(task.m_lastModified, "Tue, 01 Dec 2026 10:00:00 GMT");
    }
}

TEST_F(WebGetTaskTest, CatalogForbiddenIsRetriedOnceUnlessRateLimited)
{
    const struct
    {
        const char* name;
        std::vector<std::pair<std::string, std::string>> headers;
        // All requests the service should see, the first one included: 2 means one retry. A
        // remaining count of 0 or a Retry-After header rules the retry out, since asking again at
        // once could not succeed; a remaining count of 10 does not.
        int requests;
    } cases[] = {
        {"rate limit spent", {{"X-RateLimit-Remaining", "0"}}, 1},
        {"retry after", {{"Retry-After", "60"}}, 1},
        {"no rate-limit headers", {}, 2},
        {"rate limit left", {{"X-RateLimit-Remaining", "10"}}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The service is shared by the cases, so without this the hits of earlier cases would add
        // up.
        m_service.clearRequests();
        FakeResponse forbidden = FakeResponse::text(403, "no");
        forbidden.headers = c.headers;
        // A long header unrelated to the limits, present in every case, so the choice to retry
        // must not depend on it.
        forbidden.headers.emplace_back("X-GitHub-Request-Id", std::string(300, 'r'));
        m_service.route("GET", "/ccnrpn.db", forbidden);
        WebGetTask task(url("/ccnrpn.db"), nullptr);
        task.m_catalogDownload = true;
        runTask(task);
        EXPECT_EQ(task.m_error, 403);
        EXPECT_EQ(m_service.hits("GET", "/ccnrpn.db"), c.requests);
        // In the cases with a single request this is also the first one, so the header is sent
        // from the start and not just on the retry.
        EXPECT_EQ(m_service.lastRequest("GET", "/ccnrpn.db").header("Cache-Control"), "no-cache");
    }
    // An ordinary download is never retried.
    m_service.clearRequests();
    // The route of the last case is still in place. Its answer made the catalog download ask
    // twice, so the single hit here comes from m_catalogDownload being unset.
    WebGetTask plain(url("/ccnrpn.db"), nullptr);
    runTask(plain);
    EXPECT_EQ(m_service.hits("GET", "/ccnrpn.db"), 1);
}

TEST_F(WebGetTaskTest, ASilentServerEndsAtTheReadTimeout)
{
    FakeResponse silent = FakeResponse::text(200, "late");
    // The answer would come after 5 s, the read time-out is 0.3 s and the test allows 3 s, so
    // passing means that the task gave up and did not wait for the answer.
    silent.delay = 5000ms;
    m_service.route("GET", "/silent", silent);
    WebGetTask task(url("/silent"), nullptr);
    task.m_readTimeout = 300ms;
    QElapsedTimer timer;
    timer.start();
    runTask(task);
    EXPECT_NE(task.m_error, 0);
    EXPECT_TRUE(task.m_data.isEmpty());
    EXPECT_LT(timer.elapsed(), 3000);
}

// A listening socket whose accept queue is full: a new connect hangs.
class FullListener
{
public:
    FullListener()
    {
        // The steps depend on their order: bind without a port, listen, ask which port was given,
        // then fill the queue. Any failure on the way leaves m_port at 0, which the tests check
        // before they use the listener.
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        // Zeroed, so sin_port is 0 and the system picks a free port; getsockname() below reads it
        // back.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(m_fd, 0) != 0
            || getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        // Nobody calls accept(), so these connections stay in the queue. Four are more than a
        // backlog of 0 holds, which leaves no room for the task's own connect.
        for (int i = 0; i < 4; ++i) {
            // Non-blocking, because the connects that no longer fit would otherwise hang this
            // constructor.
            const int client = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            connect(client, reinterpret_cast<sockaddr*>(&address), length);
            m_clients.push_back(client);
        }
        usleep(100000); // let the handshakes settle into the queue
    }
    ~FullListener()
    {
        for (int fd : m_clients)
            close(fd);
        close(m_fd);
    }
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
    std::vector<int> m_clients;
};

TEST(WebGetTaskConnect, AStalledConnectEndsAtTheConnectTimeout)
{
    FullListener listener;
    ASSERT_NE(listener.port(), 0);
    const QUrl stalled(QStringLiteral("http://127.0.0.1:%1/x").arg(listener.port()));
    WebGetTask task(stalled, nullptr);
    // The bound of 5 s below is under the 10 s limit in runTask(), so a connect that ignored this
    // time-out would fail the test and not pass as a slow one.
    task.m_connectTimeout = 400ms;
    QElapsedTimer timer;
    timer.start();
    runTask(task);
    EXPECT_NE(task.m_error, 0);
    EXPECT_LT(timer.elapsed(), 5000);
}

TEST(WebGetTaskConnect, DiscardingARunningTaskNeverBlocks)
{
    FullListener listener;
    ASSERT_NE(listener.port(), 0);
    // On the heap, because discard() takes the task over and the task later deletes itself.
    auto* task =
        new WebGetTask(QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(listener.port())), nullptr);
    task->m_connectTimeout = 1500ms;
    // Turns null when the task is destroyed, which makes it possible to ask about the task after
    // discard() without touching freed memory.
    QPointer<WebGetTask> watch(task);
    task->start();
    // Gives the pool thread time to get into the connect, so that discard() meets a running task
    // and not one still waiting to start.
    QThread::msleep(50);
    QElapsedTimer timer;
    timer.start();
    WebGetTask::discard(task);
    // Back well before the connect gives up (1.45 s from here): a discard
    // that waited for the task would take that long. A hang bound, not a
    // speed figure; sanitizer builds are slow.
    EXPECT_LT(timer.elapsed(), 1000);
    // It deletes itself once the connect gives up.
    waitUntilDeleted(watch);
    EXPECT_TRUE(watch.isNull());

    // A task never started is deleted at once.
    QPointer<WebGetTask> idle(new WebGetTask(QUrl(QStringLiteral("http://127.0.0.1:1/")), nullptr));
    WebGetTask::discard(idle.data());
    // Checked with no events run in between, so the deletion has to happen inside discard()
    // itself. As the task was never started, its address is not contacted.
    EXPECT_TRUE(idle.isNull());
}

TEST_F(WebGetTaskTest, HttpsTrustsTheCaBundle)
{
    FakeHttpService tls(FakeHttpService::Scheme::Tls);
    ASSERT_TRUE(tls.start());
    tls.route("GET", "/news", FakeResponse::text(200, "signed"));
    // The process id in the name keeps test processes that run side by side from overwriting each
    // other's file.
    const std::string ca =
        (std::filesystem::temp_directory_path() / ("webget-ca-" + std::to_string(getpid())))
            .string();
    ASSERT_TRUE(tls.writeCertificate(ca));
    const QUrl address(QString::fromStdString(tls.url("/news")));

    // The bundle path is static and shared by all tasks of the process. It is set before each task
    // here and put back at the end, so later tests do not inherit it.
    WebGetTask::setCaBundlePath(QString());
    WebGetTask untrusted(address, nullptr);
    runTask(untrusted);
    // The counterpart to the trusted download: address and answer are the same, so the certificate
    // file alone makes the difference.
    EXPECT_NE(untrusted.m_error, 0);

    WebGetTask::setCaBundlePath(QString::fromStdString(ca));
    WebGetTask trusted(address, nullptr);
    runTask(trusted);
    EXPECT_EQ(trusted.m_error, 0);
    EXPECT_EQ(trusted.m_data, "signed");
    WebGetTask::setCaBundlePath(QString());
    std::filesystem::remove(ca);
}

// Every download kind, configured as its flow configures it, on https: a
// redirect to plain http ends the download with the redirect's status and
// nothing kept, and the http server is never asked; https hops are followed.
TEST_F(WebGetTaskTest, AnHttpsDownloadNeverFollowsARedirectToPlainHttp)
{
    FakeHttpService tls(FakeHttpService::Scheme::Tls);
    ASSERT_TRUE(tls.start());
    const std::string ca =
        (std::filesystem::temp_directory_path() / ("webget-ca-" + std::to_string(getpid())))
            .string();
    ASSERT_TRUE(tls.writeCertificate(ca));
    WebGetTask::setCaBundlePath(QString::fromStdString(ca));
    auto redirect = [](int status, const std::string& to) {
        FakeResponse r = FakeResponse::empty(status);
        r.headers = {{"Location", to}};
        return r;
    };
    // The plain http service answers 200 for every path, so a redirect that was followed would
    // succeed and show up both in the data and in hits().
    m_service.fallback(
        [](const tvtest::FakeRequest&) { return FakeResponse::text(200, "from the attacker"); });
    const std::string path = CheckForUpdatesTask::PATH;
    tls.route("GET", path, redirect(302, m_service.url("/x")));
    tls.route("GET", "/fw.zfw", redirect(301, m_service.url("/fw.zfw")));
    tls.route("GET", "/ccnrpn.db", redirect(307, m_service.url("/ccnrpn.db")));
    // Down to http after an https hop.
    tls.route("GET", "/hop", redirect(302, "/ccnrpn.db"));
    tls.route("GET", "/good", redirect(302, tls.url("/final")));
    tls.route("GET", "/final", FakeResponse::text(200, "kept"));

    const auto at = [&](const std::string& target) {
        return QUrl(QString::fromStdString(tls.url(target)));
    };
    struct Case
    {
        const char* name;
        std::unique_ptr<WebGetTask> task;
        int error;
        const char* data;
    };
    // Sets the limit and the catalog flag before the task starts and takes ownership of the raw
    // pointer passed in.
    const auto sized = [](WebGetTask* task, qint64 size, bool catalog) {
        task->m_maxSize = size;
        task->m_catalogDownload = catalog;
        return std::unique_ptr<WebGetTask>(task);
    };
    Case cases[6];
    cases[0] = {"news and update check",
                std::make_unique<CheckForUpdatesTask>(
                    nullptr, UpdateServiceConfig{QString::fromStdString(tls.baseUrl())}),
                302, ""};
    cases[1] = {"firmware", sized(new WebGetTask(at("/fw.zfw"), nullptr), 16 << 20, false), 301,
                ""};
    cases[2] = {"catalog", sized(new WebGetTask(at("/ccnrpn.db"), nullptr), 64 << 20, true), 307,
                ""};
    cases[3] = {"after an https hop", sized(new WebGetTask(at("/hop"), nullptr), 64 << 20, true),
                307, ""};
    // Same address as the firmware case, but m_maxSize keeps its default: the refusal must not
    // depend on a size limit being set.
    cases[4] = {"unsized", std::make_unique<WebGetTask>(at("/fw.zfw"), nullptr), 301, ""};
    // The one case that succeeds, showing that redirects as such still work over https with the
    // same kind of setup.
    cases[5] = {"https to https", sized(new WebGetTask(at("/good"), nullptr), 16 << 20, false), 0,
                "kept"};
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        runTask(*c.task);
        EXPECT_EQ(c.task->m_error, c.error);
        EXPECT_EQ(c.task->m_data, QByteArray(c.data));
    }
    EXPECT_EQ(m_service.hits(), 0) << "plain http was never asked";
    WebGetTask::setCaBundlePath(QString());
    std::filesystem::remove(ca);
}

// Redirects are followed hop by hop; an endless chain ends with the
// library's "too many redirects" code.
TEST_F(WebGetTaskTest, AnEndlessRedirectChainEnds)
{
    FakeResponse loop = FakeResponse::empty(302);
    loop.headers = {{"Location", "/loop"}};
    m_service.route("GET", "/loop", loop);
    WebGetTask task(url("/loop"), nullptr);
    runTask(task);
    EXPECT_EQ(task.m_error, 6);
    EXPECT_TRUE(task.m_data.isEmpty());
    // The first request plus one for each redirect followed. The answer to the last request is a
    // redirect too, but it is no longer followed.
    EXPECT_EQ(m_service.hits("GET", "/loop"), WebGetTask::MAX_REDIRECTS + 1);
}

TEST_F(WebGetTaskTest, TheUpdateCheckAsksTheNewsPathOfItsService)
{
    // Written out and not taken from CheckForUpdatesTask::PATH, so a change to that constant makes
    // this test fail.
    m_service.route("GET", "/tolvane/version/v4/", FakeResponse::text(200, "news"));
    CheckForUpdatesTask task(nullptr,
                             UpdateServiceConfig{QString::fromStdString(m_service.baseUrl())});
    // Checked before the start: the constructor itself sets the limit, so callers need not.
    EXPECT_EQ(task.m_maxSize, CheckForUpdatesTask::MAX_NEWS_SIZE);
    runTask(task);
    EXPECT_EQ(task.m_data, "news");

    // A build without a service asks nobody.
    CheckForUpdatesTask off(nullptr, UpdateServiceConfig{});
    // The first task's request is already counted, so the check compares with this number and not
    // with 0.
    const int before = m_service.hits();
    const TaskRun run = runTask(off);
    EXPECT_EQ(run.finished, 1);
    EXPECT_EQ(off.m_error, WebGetTask::ERROR_CONNECTION);
    EXPECT_EQ(m_service.hits(), before);
}

// The waiter's queued finished() slot may run, and the task go, while the
// pool thread is still inside the emission: a later direct slot holds the
// emission open to show whether the task stays until it ends.
TEST(WebGetTaskLifetime, ATaskOutlivesItsFinishedEmission)
{
    struct Case
    {
        const char* name;
        bool discard; // handed to discard() instead of deleted
    } cases[] = {{"deleted by its owner", false}, {"discarded", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A scheme the task refuses: run() goes straight to finished().
        auto* task = new WebGetTask(QUrl(QStringLiteral("gopher://127.0.0.1/")), nullptr);
        QPointer<WebGetTask> watch(task);
        // Atomic, because the thread that deletes the task sets it while the pool thread reads it.
        std::atomic<bool> destroyed{false};
        std::atomic<bool> destroyedDuringEmission{false};
        QObject::connect(task, &QObject::destroyed, [&] { destroyed = true; });
        QEventLoop loop;
        // Connected before the slot that holds the emission, so quit() is already queued to this
        // thread when the holding starts. That order opens the window in which the waiter can go
        // on and delete the task.
        QObject::connect(task, &WebGetTask::finished, &loop, &QEventLoop::quit);
        // Without a context object this slot runs directly on the emitting pool thread. It waits
        // up to 100 ms for the deletion, leaves early if it sees one, and notes what it saw.
        QObject::connect(task, &WebGetTask::finished, [&] {
            QElapsedTimer held;
            held.start();
            while (!destroyed && held.elapsed() < 100)
                QThread::msleep(1);
            destroyedDuringEmission = destroyed.load();
        });
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        task->start();
        loop.exec();
        // Read before the task is given away; after either branch below the pointer must not be
        // used.
        EXPECT_EQ(task->m_error, WebGetTask::ERROR_CONNECTION);
        if (c.discard)
            WebGetTask::discard(task);
        else
            delete task;
        waitUntilDeleted(watch);
        EXPECT_TRUE(watch.isNull());
        EXPECT_FALSE(destroyedDuringEmission);
        // The holding slot refers to locals of this loop body, so the pool thread has to be done
        // with it before they go out of scope and the next case starts.
        QThreadPool::globalInstance()->waitForDone();
    }
}

} // namespace
