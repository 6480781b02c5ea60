/*
 * Checks that the SSE parser turns a byte stream into the data of its "message" events. One table
 * of streams and expected messages is used three times: parsed whole, cut in two at every
 * position, and fed byte by byte, so results may not depend on how the body was split. The
 * remaining tests cover a callback that refuses a message and the size limit. A parser is fed
 * first and finished last, since finish() delivers an event that the stream left unterminated.
 */
#include "assistant_proxy/sse_parser.h"

#include <gtest/gtest.h>

using namespace mcp_stdio_http;

namespace {

using Messages = std::vector<std::string>;

struct Case
{
    const char* name;
    std::string stream;
    Messages messages;
};

const std::vector<Case>& cases()
{
    // Some rows show rules that are easy to break: only one space after the colon is dropped, so
    // two leave one; a bare "data" adds an empty line, so with "data: z" the result is "\nz"; and
    // an event whose data is empty gives no message at all.
    static const std::vector<Case> rows = {
        {"two data lines with CR LF", "data: a\r\ndata: b\r\n\r\n", {"a\nb"}},
        {"no space, one space", "data:x\n\ndata: x\n\n", {"x", "x"}},
        {"two spaces keep one", "data:  x\n\n", {" x"}},
        {"comment between events", "data: 1\n\n: keep-alive\n\ndata: 2\n\n", {"1", "2"}},
        {"other event types are skipped",
         "event: ping\ndata: no\n\nevent: message\ndata: yes\n\n",
         {"yes"}},
        {"id and retry ignored", "id: 4\nretry: 10\ndata: d\n\n", {"d"}},
        {"unterminated last event", "data: {\"a\":1}\n\ndata: tail", {"{\"a\":1}", "tail"}},
        {"CR alone ends a line", "data: a\rdata: b\r\r", {"a\nb"}},
        {"empty data is not dispatched", "data\n\ndata:\n\n", {}},
        {"field without colon", "data\ndata: z\n\n", {"\nz"}},
        {"event type reset after dispatch", "event: other\n\ndata: kept\n\n", {"kept"}},
        {"case-sensitive names", "Data: no\nDATA: no\n\n", {}},
        {"empty stream", "", {}},
        {"blank lines only", "\n\r\n\r", {}},
    };
    return rows;
}

TEST(SseParser, TheFormatsCases)
{
    for (const Case& row : cases()) {
        SCOPED_TRACE(row.name);
        const SseMessages result = parse_sse_messages(row.stream);
        EXPECT_TRUE(result.ok);
        EXPECT_EQ(result.messages, row.messages);
    }
}

// The body arrives in chunks of any size: a stream cut at every byte gives
// the same messages, also when a CR LF pair is split.
TEST(SseParser, EveryCutGivesTheSameMessages)
{
    for (const Case& row : cases()) {
        // The range includes 0 and the full size, so an empty first or second chunk is tried too.
        for (std::size_t cut = 0; cut <= row.stream.size(); ++cut) {
            SCOPED_TRACE(std::string(row.name) + " cut at " + std::to_string(cut));
            Messages seen;
            SseParser parser([&](const std::string& data) {
                seen.push_back(data);
                return true;
            });
            ASSERT_TRUE(parser.feed(row.stream.data(), cut));
            ASSERT_TRUE(parser.feed(row.stream.data() + cut, row.stream.size() - cut));
            ASSERT_TRUE(parser.finish());
            EXPECT_EQ(seen, row.messages);
        }
    }
    // Byte by byte.
    for (const Case& row : cases()) {
        SCOPED_TRACE(std::string(row.name) + " byte by byte");
        Messages seen;
        SseParser parser([&](const std::string& data) {
            seen.push_back(data);
            return true;
        });
        for (const char c : row.stream)
            ASSERT_TRUE(parser.feed(&c, 1));
        ASSERT_TRUE(parser.finish());
        EXPECT_EQ(seen, row.messages);
    }
}

TEST(SseParser, ACallbackThatRefusesStopsAtOnce)
{
    Messages seen;
    SseParser parser([&](const std::string& data) {
        seen.push_back(data);
        return false;
    });
    const std::string stream = "data: 1\n\ndata: 2\n\n";
    // Both events are in the one chunk, yet the second never reaches the callback.
    EXPECT_FALSE(parser.feed(stream.data(), stream.size()));
    EXPECT_EQ(seen, Messages{"1"});

    // "data: 1" has no line end, so feed() has nothing to deliver and succeeds; the refusal
    // appears only when finish() delivers the event.
    SseParser at_end([](const std::string&) { return false; });
    EXPECT_TRUE(at_end.feed("data: 1", 7));
    EXPECT_FALSE(at_end.finish());
}

TEST(SseParser, ALineOverSixteenMebibytesIsRefused)
{
    // The field name and colon take 5 bytes, so the whole line is exactly MAX_SSE_BYTES long and
    // is still accepted; one more byte is refused.
    const std::string at_limit = "data:" + std::string(MAX_SSE_BYTES - 5, 'x');
    SseParser fits([](const std::string&) { return true; });
    EXPECT_TRUE(fits.feed(at_limit.data(), at_limit.size()));

    const std::string over = at_limit + "x";
    SseParser parser([](const std::string&) { return true; });
    EXPECT_FALSE(parser.feed(over.data(), over.size()));
    const SseMessages result = parse_sse_messages(over + "\n\n");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "invalid or oversized SSE event");

    // Pending data counts too: two data lines that only together are too big.
    const std::string half = "data: " + std::string(MAX_SSE_BYTES / 2, 'y') + "\n";
    // Each line is well under the limit, but the two halves and the newline that joins them make
    // MAX_SSE_BYTES + 1 bytes of data.
    const SseMessages pair = parse_sse_messages("data: ok\n\n" + half + half + "\n");
    EXPECT_FALSE(pair.ok);
    EXPECT_EQ(pair.messages, Messages{"ok"}) << "what came before the failure is kept";
}

} // namespace
