// Log scenarios, one per process: the activity log is switched on once per
// process and writes to standard error, where the test reads it.
#include "account/AccountClock.h"
#include "account/Config.h"
#include "account/Diagnostics.h"
#include "account/Failure.h"
#include "account/Request.h"

#include "tests/support/http/fake_http_service.h"

#include <QCoreApplication>
#include <QString>
#include <QTextStream>

#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace tvaccount;
using namespace tvaccount::diagnostics;

namespace {

std::atomic<qint64> fakeNow{1000000};
qint64 fakeClock() { return fakeNow.load(); }

Config testConfig(const QString& hub = "https://www.example.test/tolvane/hub/")
{
    Config c;
    c.authBaseUrl = "https://auth.example.test";
    c.hubBaseUrl = hub;
    c.accountPageUrl = "https://www.example.test/account/";
    c.accessTokenAudience = hub;
    c.editorVersion = "1.17.0";
    return c;
}

int session()
{
    initialize(testConfig());
    initialize(testConfig()); // writes nothing
    return 0;
}

int endpoints()
{
    initialize(testConfig());
    QTextStream in(stdin);
    for (QString line = in.readLine(); !line.isNull(); line = in.readLine()) {
        const int space = line.indexOf(' ');
        http(line.mid(space + 1), line.left(space), nextRequest(), 200, Reason::none, 5, 0, false);
    }
    return 0;
}

int collapse()
{
    setMonotonicClockForTesting(fakeClock);
    initialize(testConfig());
    Details one;
    one.count = 1;
    Details two;
    two.count = 2;
    record(Stage::storage, Outcome::failed, Reason::lock_busy, one, true); // written
    fakeNow += 1000;
    record(Stage::storage, Outcome::failed, Reason::lock_busy, two, true); // suppressed
    record(Stage::storage, Outcome::failed, Reason::storage_unavailable, one,
           true); // another key: written
    fakeNow += 58999;
    record(Stage::storage, Outcome::failed, Reason::lock_busy, one, true); // 59999 ms: suppressed
    fakeNow += 1;
    record(Stage::storage, Outcome::failed, Reason::lock_busy, two,
           true); // 60000 ms: written, repeated 2
    record(Stage::storage, Outcome::failed, Reason::lock_busy, one, false); // no collapse: written
    failure("whatever", 429, 30);
    failure("storage_error", 0, 0);
    record(Stage(20), Outcome(9), Reason(50));
    return 0;
}

int scopes()
{
    setMonotonicClockForTesting(fakeClock);
    initialize(testConfig());
    const QString id = "ins_" + QString(43, 'A');
    {
        Operation outer(Stage::sync, nullptr);
        outer.installation(id);
        outer.installation("ins_" + QString(42, 'B'));
        outer.installation("xyz_" + QString(43, 'C'));
        {
            Failure failure{"secret_store_unavailable", "MESSAGE_SECRET", 0, 0};
            Operation quietFailed(Stage::keyring, &failure, true);
            fakeNow += 7;
        }
        {
            Operation quietSucceeded(Stage::keyring, nullptr, true);
            quietSucceeded.succeeded = true;
        }
        {
            Operation skipped(Stage::activity, nullptr);
            skipped.skip(Reason::not_due, 30);
        }
        {
            Operation inner(Stage::profile, nullptr);
            failure("unavailable", 503, 0);
        }
        outer.succeeded = true;
    }
    record(Stage::session, Outcome::changed, Reason::none);
    return 0;
}

int threads()
{
    initialize(testConfig());
    std::vector<std::thread> workers;
    for (int t = 0; t < 8; ++t)
        workers.emplace_back([t] {
            for (int i = 0; i < 250; ++i) {
                Operation op(Stage(t % 20), nullptr);
                http("https://www.example.test/tolvane/hub/v1/logout", "POST", nextRequest(), 200,
                     Reason::none, i, 0, false);
                op.succeeded = true;
            }
        });
    for (auto& w : workers)
        w.join();
    return 0;
}

int secrets()
{
    tvtest::FakeHttpService service;
    if (!service.start())
        return 3;
    service.route(
        "POST", "/tolvane/hub/v1/installations/ins_SECRETID/activity",
        tvtest::FakeResponse::json(401, R"({"error":"login_required","detail":"TOKEN_SECRET"})"));
    const QString base = QString::fromStdString(service.baseUrl());
    initialize(testConfig(base + "/tolvane/hub/"));
    request(base + "/tolvane/hub/v1/installations/ins_SECRETID/activity?code=SECRET&state=S",
            "POST", R"({"refresh_token":"TOKEN_SECRET"})", "TOKEN_SECRET", "PROOF_SECRET",
            "application/json", 5);
    request(base + "/callback?code=SECRET&state=S", "GET", {}, {}, {}, {}, 5);
    request("https://user:SECRET@www.example.test/tolvane/hub/v1/logout", "POST", {}, {}, {}, {},
            5);
    http("https://www.example.test/tolvane/hub/v1/logout?code=SECRET#SECRET", "POST", 99, 200,
         Reason::none, 1, 0, false);
    Failure failure{"invalid_grant", "MESSAGE_SECRET", 400, 0};
    {
        Operation op(Stage::exchange, &failure);
        diagnostics::failure(failure.code, failure.httpStatus, 0);
    }
    return 0;
}

int tls()
{
    tvtest::FakeHttpService service(tvtest::FakeHttpService::Scheme::Tls);
    if (!service.start())
        return 3;
    const QString base = QString::fromStdString(service.baseUrl());
    initialize(testConfig(base + "/tolvane/hub/"));
    const Response r =
        request(base + "/tolvane/hub/v1/logout", "POST", "{}", {}, {}, "application/json", 5);
    return r.status == 0 ? 0 : 4;
}

int closedStderr(bool closeOwnFd)
{
    initialize(testConfig());
    if (closeOwnFd)
        ::close(STDERR_FILENO);
    for (int i = 0; i < 2000; ++i)
        record(Stage::sync, Outcome::started, Reason::none, Details(), false);
    std::printf("survived\n");
    std::fflush(stdout);
    return 0;
}

int disabled()
{
    // Never initialized, as in tolvane-dorezo.
    record(Stage::sync, Outcome::started, Reason::none);
    http("https://www.example.test/tolvane/hub/v1/logout", "POST", 1, 200, Reason::none, 1, 0,
         true);
    failure("unavailable", 503, 1);
    Operation op(Stage::sync, nullptr);
    std::printf("%llu %llu %d\n", (unsigned long long)nextRequest(), (unsigned long long)op.id(),
                op.skip(Reason::not_due) ? 1 : 0);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const std::map<std::string, std::function<int()>> scenarios = {
        {"session", session},
        {"endpoints", endpoints},
        {"collapse", collapse},
        {"scopes", scopes},
        {"threads", threads},
        {"secrets", secrets},
        {"tls", tls},
        {"disabled", disabled},
        {"closed-pipe", [] { return closedStderr(false); }},
        {"closed-fd", [] { return closedStderr(true); }},
    };
    const auto it = argc > 1 ? scenarios.find(argv[1]) : scenarios.end();
    return it == scenarios.end() ? 2 : it->second();
}
