/*
 * Checks the fake HTTP service with real httplib clients over loopback. The tests cover routing
 * and recording of raw requests, then delays, dropped connections and chunked replies, and last
 * TLS with the service's own certificate. Each test starts its own service on a port the system
 * picks, so no routes or hit counts carry over between them.
 */
#include "tests/support/http/fake_http_service.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <thread>

using tvtest::FakeHttpService;
using tvtest::FakeResponse;

namespace {

// Both timeouts are in seconds, so a reply that never comes fails the request instead of hanging
// the test.
httplib::Client plainClient(const FakeHttpService& service)
{
    httplib::Client client("127.0.0.1", service.port());
    client.set_connection_timeout(2);
    client.set_read_timeout(2);
    return client;
}

} // namespace

TEST(FakeHttpService, AnswersRoutesAndRecordsRawRequests)
{
    FakeHttpService service;
    ASSERT_TRUE(service.start());
    EXPECT_EQ(service.baseUrl(), "http://127.0.0.1:" + std::to_string(service.port()));

    FakeResponse created = FakeResponse::json(201, R"({"ok":true})");
    created.headers = {{"Retry-After", "7"}};
    service.route("POST", "/v1/items", created);
    service.routeSequence("GET", "/v1/turn",
                          {FakeResponse::text(200, "one"), FakeResponse::text(200, "two")});
    // Reads the hit count from inside the handler, which would deadlock if the service held its
    // mutex while calling it. The reply "1" also shows that a request is recorded before its
    // handler runs.
    service.route("GET", "/v1/count", [&service](const tvtest::FakeRequest&) {
        return FakeResponse::text(200, std::to_string(service.hits("GET", "/v1/count")));
    });

    auto client = plainClient(service);
    const auto posted =
        client.Post("/v1/items?name=a%20b&x=1", {{"X-Probe", "p1"}}, "{}", "application/json");
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted->status, 201);
    EXPECT_EQ(posted->body, R"({"ok":true})");
    EXPECT_EQ(posted->get_header_value("Retry-After"), "7");

    const auto seen = service.lastRequest("POST", "/v1/items");
    // %20 must arrive undecoded, while the route still matched on the path without the query.
    EXPECT_EQ(seen.target, "/v1/items?name=a%20b&x=1");
    EXPECT_EQ(seen.query, "name=a%20b&x=1");
    // The lower-case name finds the header sent as X-Probe.
    EXPECT_EQ(seen.header("x-probe"), "p1");
    EXPECT_EQ(seen.header("content-type"), "application/json");
    EXPECT_EQ(seen.body, "{}");

    EXPECT_EQ(client.Get("/v1/turn")->body, "one");
    EXPECT_EQ(client.Get("/v1/turn")->body, "two");
    // The queue has two replies, so the third request repeats the last one.
    EXPECT_EQ(client.Get("/v1/turn")->body, "two");
    EXPECT_EQ(client.Get("/nowhere")->status, 404);
    EXPECT_EQ(client.Get("/v1/count")->body, "1") << "a handler may call the service";

    EXPECT_EQ(service.hits("GET", "/v1/turn"), 3);
    EXPECT_EQ(service.hits("GET", "/nowhere"), 1);
    // The POST to the same path must not count here: hits are kept by method and path.
    EXPECT_EQ(service.hits("DELETE", "/v1/items"), 0);
    // One POST, three /v1/turn, one /nowhere and one /v1/count; the unmatched request counts too.
    EXPECT_EQ(service.hits(), 6);
}

TEST(FakeHttpService, DelaysDropsAndStreams)
{
    FakeHttpService service;
    ASSERT_TRUE(service.start());
    FakeResponse slow = FakeResponse::text(200, "late");
    // Must be well above both the client's 200 ms read timeout and the 1000 ms limit on stop()
    // below.
    slow.delay = std::chrono::milliseconds(1500);
    service.route("GET", "/slow", slow);
    FakeResponse dropped = FakeResponse::json(200, R"({"never":"sent"})");
    dropped.fault = FakeResponse::Fault::Drop;
    service.route("GET", "/drop", dropped);
    FakeResponse streamed = FakeResponse::text(200, "");
    streamed.contentType = "text/event-stream";
    streamed.chunks = {"data: 1\n\n", "data: 2\n\n"};
    streamed.chunkDelay = std::chrono::milliseconds(10);
    service.route("GET", "/events", streamed);

    httplib::Client client("127.0.0.1", service.port());
    // The second argument is in microseconds: 200 * 1000 is 200 ms.
    client.set_read_timeout(0, 200 * 1000);
    const auto timedOut = client.Get("/slow");
    EXPECT_FALSE(timedOut);
    EXPECT_EQ(timedOut.error(), httplib::Error::Read);

    const auto cut = client.Get("/drop");
    // The status line and headers do arrive, but without the promised body the client must report
    // a failure.
    EXPECT_FALSE(cut);

    client.set_read_timeout(2);
    const auto events = client.Get("/events");
    ASSERT_TRUE(events);
    // The client joins the chunks, so this checks their content and order, not their timing.
    EXPECT_EQ(events->body, "data: 1\n\ndata: 2\n\n");

    // stop() wakes the delayed reply still waiting for /slow.
    const auto before = std::chrono::steady_clock::now();
    // The client gave up after about 200 ms, so some 1300 ms of the delay are left. A stop() that
    // sat them out would exceed the limit.
    service.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1000));
}

TEST(FakeHttpService, TlsIsTrustedOnlyThroughItsCertificate)
{
    FakeHttpService service(FakeHttpService::Scheme::Tls);
    ASSERT_TRUE(service.start());
    // rfind with position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(service.baseUrl().rfind("https://127.0.0.1:", 0), 0u);
    service.route("GET", "/hello", FakeResponse::text(200, "hi"));

    {
        // This client is given no CA file, so verification must reject the self-signed
        // certificate.
        httplib::SSLClient client("127.0.0.1", service.port());
        client.enable_server_certificate_verification(true);
        client.set_connection_timeout(2);
        const auto refused = client.Get("/hello");
        EXPECT_FALSE(refused);
        EXPECT_EQ(refused.error(), httplib::Error::SSLServerVerification);
    }

    // The process id keeps test processes running at the same time from sharing the file.
    const std::string caFile = (std::filesystem::temp_directory_path()
                                / ("fake_http_ca_" + std::to_string(::getpid()) + ".pem"))
                                   .string();
    ASSERT_TRUE(service.writeCertificate(caFile));
    httplib::SSLClient client("127.0.0.1", service.port());
    client.set_ca_cert_path(caFile.c_str());
    client.enable_server_certificate_verification(true);
    const auto trusted = client.Get("/hello");
    // Removed before the assertion, which would leave the test early and the file behind.
    std::remove(caFile.c_str());
    ASSERT_TRUE(trusted) << httplib::to_string(trusted.error());
    EXPECT_EQ(trusted->body, "hi");
    // The refused client failed in the handshake, so its request never reached the service and
    // only the trusted one counts.
    EXPECT_EQ(service.hits("GET", "/hello"), 1);
}
