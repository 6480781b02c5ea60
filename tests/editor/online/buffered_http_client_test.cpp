// The block-reading plain-http client against the library's own client, on
// the same fake service: every answer (error, status, headers, body, the
// last progress report) is the same, for whole bodies, streamed and
// compressed ones, errors, dropped connections, time-outs and kept
// connections.
#include "online/BufferedHttpClient.h"
#include "tests/support/http/fake_http_service.h"

#include <gtest/gtest.h>

#include <httplib.h>

#include <algorithm>
#include <stdexcept>

using tvtest::FakeHttpService;
using tvtest::FakeResponse;
using namespace std::chrono_literals;

namespace {

// What one GET gave, as WebGetTask reads it.
struct Answer
{
    int error = -1;
    int status = 0;
    // A multimap keeps repeated header names as separate entries, so a lost duplicate makes two
    // answers differ.
    std::multimap<std::string, std::string> headers;
    std::string body;
    uint64_t lastReceived = 0;
    uint64_t lastTotal = 0;
    bool progressWentBack = false;

    // Compares every field, progress included. A field added to Answer has to be added here too,
    // or a difference in it goes unnoticed.
    bool operator==(const Answer& o) const
    {
        return error == o.error && status == o.status && headers == o.headers && body == o.body
               && lastReceived == o.lastReceived && lastTotal == o.lastTotal
               && progressWentBack == o.progressWentBack;
    }
};

// Printed by the test library when a comparison fails. Headers and body appear only as counts, so
// two unequal answers can print the same text when just their contents differ.
std::ostream& operator<<(std::ostream& out, const Answer& a)
{
    return out << "error " << a.error << ", status " << a.status << ", " << a.headers.size()
               << " headers, " << a.body.size() << " body bytes, progress " << a.lastReceived << "/"
               << a.lastTotal << (a.progressWentBack ? " (went back)" : "");
}

// A template because httplib::Client wraps a ClientImpl rather than deriving from it, so the two
// clients share no base class to pass.
template <class Client> Answer get(Client& client, const std::string& target)
{
    Answer answer;
    const httplib::Result result = client.Get(
        target,
        [&](const httplib::Response& response) {
            answer.body.clear();
            // Date is left out because the two clients ask one after the other and the second may
            // change in between.
            for (const auto& header : response.headers)
                if (header.first != "Date")
                    answer.headers.insert(header);
            // Returning true lets the transfer go on; false from any of these three callbacks
            // would cancel it and turn the answer into an error.
            return true;
        },
        [&](const char* data, size_t length) {
            answer.body.append(data, length);
            return true;
        },
        [&](uint64_t received, uint64_t total) {
            // Once set, the flag stays set, even if later reports rise again. A repeated equal
            // value does not count as going back.
            answer.progressWentBack |= received < answer.lastReceived;
            answer.lastReceived = received;
            answer.lastTotal = total;
            return true;
        });
    answer.error = int(result.error());
    // A failed request has no response to read, so its status stays 0. Headers and body bytes
    // gathered before the failure are kept and compared as well.
    answer.status = result ? result->status : 0;
    return answer;
}

// Both clients must get the same settings, or their answers could differ for reasons that have
// nothing to do with how they read.
template <class Client> void configure(Client& client, bool keepAlive)
{
    client.set_keep_alive(keepAlive);
    // Redirects are not followed, so the 302 itself is the answer to compare.
    client.set_follow_location(false);
    client.set_decompress(true);
    client.set_default_headers({{"Accept-Encoding", "gzip, deflate"}});
    client.set_connection_timeout(2, 0);
    // 0 seconds plus 300000 microseconds, or 0.3 s: well under the 2000 ms delay of the silent
    // server, so that case ends in a time-out.
    client.set_read_timeout(0, 300000);
    client.set_write_timeout(2, 0);
}

std::string patterned(size_t size)
{
    std::string body(size, '\0');
    // i * 7 alone repeats every 256 bytes, so a lost or doubled block could go unseen. The i /
    // 1021 term shifts the pattern: bytes 0 and 256 are both 0, but byte 1024 is 7168 + 1, which
    // gives 1.
    for (size_t i = 0; i < size; ++i)
        body[i] = char((i * 7 + i / 1021) & 0xff);
    return body;
}

TEST(BufferedHttpClient, AnswersAsTheLibrarysOwnClient)
{
    FakeHttpService service;
    ASSERT_TRUE(service.start());
    const auto octets = [](std::string body) {
        FakeResponse r = FakeResponse::text(200, std::move(body));
        r.contentType = "application/octet-stream";
        r.headers = {{"Last-Modified", "Tue, 01 Dec 2026 10:00:00 GMT"}};
        return r;
    };
    FakeResponse streamed = FakeResponse::text(200, "");
    streamed.contentType = "application/octet-stream";
    // Pieces of 1, 5000, 300000 and 3 bytes, so the reader meets both tiny and large chunks in one
    // body.
    streamed.chunks = {"a", patterned(5000), patterned(300000), "end"};
    // A long run of one letter shrinks well, and the different ending shows that decompression
    // reached the last byte.
    FakeResponse compressed = FakeResponse::text(200, std::string(400000, 'z') + "tail");
    FakeResponse redirect = FakeResponse::empty(302);
    redirect.headers = {{"Location", "/elsewhere"}};
    FakeResponse dropped = octets(patterned(10000));
    dropped.fault = FakeResponse::Fault::Drop;
    FakeResponse cut = streamed;
    cut.fault = FakeResponse::Fault::DropAfterChunks;
    FakeResponse silent = octets("late");
    silent.delay = 2000ms;

    const struct
    {
        const char* name;
        FakeResponse response;
        bool keepAlive;
    } cases[] = {
        {"a small body", octets("hello"), false},
        {"an empty body", FakeResponse::empty(204), false},
        {"a body of many blocks", octets(patterned(3 << 20)), false},
        {"a body of exactly one block", octets(patterned(BufferedHttpClient::READ_BLOCK)), false},
        {"a streamed body", streamed, false},
        {"a compressed body", compressed, false},
        {"an error status", FakeResponse::text(404, "not here"), false},
        {"a redirect", redirect, false},
        {"dropped before the body", dropped, false},
        {"cut in the stream", cut, false},
        {"a silent server", silent, false},
        {"a kept connection", octets(patterned(200000)), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service.route("GET", "/x", c.response);
        // The second request of a kept connection reads what the first left.
        const int requests = c.keepAlive ? 2 : 1;
        // New clients for each case, so no connection or state carries over; within a case the
        // same pair serves all requests, which is what the kept connection needs.
        httplib::Client library(service.baseUrl());
        configure(library, c.keepAlive);
        std::unique_ptr<httplib::ClientImpl> blocks = makeHttpClient(service.baseUrl());
        // Without this check, a factory that returned the library's plain client would compare the
        // library with itself and pass.
        ASSERT_NE(dynamic_cast<BufferedHttpClient*>(blocks.get()), nullptr);
        configure(*blocks, c.keepAlive);
        for (int i = 0; i < requests; ++i) {
            const Answer expected = get(library, "/x?q=1");
            const Answer answer = get(*blocks, "/x?q=1");
            EXPECT_EQ(answer, expected);
            // Checked on its own because the comparison would also pass if both clients went back.
            EXPECT_FALSE(answer.progressWentBack);
        }
    }
    // The compressed case was compressed on the wire.
    service.route("GET", "/x", compressed);
    std::unique_ptr<httplib::ClientImpl> blocks = makeHttpClient(service.baseUrl());
    configure(*blocks, false);
    const Answer answer = get(*blocks, "/x");
    EXPECT_EQ(answer.headers.count("Content-Encoding"), 1u);
    // For a compressed body, progress counts the bytes as received, so it ends below the 400004
    // bytes of the unpacked text, while the body handed over is complete.
    EXPECT_LT(answer.lastReceived, compressed.body.size());
    EXPECT_EQ(answer.body, compressed.body);
}

// Addresses are read as httplib::Client reads them: plain http is read in
// blocks, https keeps the library's TLS client, and an address the library
// cannot read gets its plain client, as before.
TEST(BufferedHttpClient, MadeForTheAddressesTheLibraryClientTakes)
{
    enum Kind { Blocks, Tls, Library };
    const struct
    {
        const char* address;
        Kind kind;
    } cases[] = {
        {"http://127.0.0.1:8080", Blocks}, {"http://example.org", Blocks},
        {"http://[::1]:81", Blocks},       {"https://example.org", Tls},
        {"https://[::1]:8443", Tls},       {"http://[fe80::a]:80", Library},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        const std::unique_ptr<httplib::ClientImpl> client = makeHttpClient(c.address);
        ASSERT_NE(client, nullptr);
        // Library is what remains when neither cast succeeds, so it stands for any other client
        // type. Of the bracketed http hosts, [::1] is expected as Blocks and [fe80::a] as Library.
        const Kind kind = dynamic_cast<BufferedHttpClient*>(client.get())   ? Blocks
                          : dynamic_cast<httplib::SSLClient*>(client.get()) ? Tls
                                                                            : Library;
        EXPECT_EQ(kind, c.kind);
    }
    // An unsupported scheme is refused by an exception when the client is made, not by a null
    // pointer or a failing request later.
    EXPECT_THROW(makeHttpClient("ftp://example.org"), std::invalid_argument);
}

} // namespace
