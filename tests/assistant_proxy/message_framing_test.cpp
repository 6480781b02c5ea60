/*
 * Pins down how newline-delimited JSON-RPC messages are read, classified, answered and written.
 * The reading tests call read_message repeatedly on one stream, so each expectation depends on how
 * much input the calls before it consumed. The classification tests feed single lines to
 * inspect_request_payload and compare the kind and the id kept as JSON text. That same text serves
 * as the key that cancelled_request_key must reproduce, and it is what the error replies put back
 * into their id field. Replies are compared as whole strings, so a change in key order or number
 * format fails a test.
 */
#include "assistant_proxy/message_framing.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>

using namespace mcp_stdio_http;

namespace {

TEST(MessageFraming, ReadsLinesAsTheToolWroteThem)
{
    // Four lines in one stream: one ending in CR LF, one with two carriage returns, one holding
    // only a carriage return, and one cut off by the end of input. The reads below must stay in
    // this order.
    std::istringstream in("{\"a\":1}\r\n"
                          "two\r\r\n"
                          "\r\n"
                          "last");
    ReadResult first = read_message(in);
    EXPECT_EQ(first.status, ReadStatus::message);
    EXPECT_EQ(first.message, "{\"a\":1}");
    ReadResult second = read_message(in);
    EXPECT_EQ(second.status, ReadStatus::message);
    EXPECT_EQ(second.message, "two\r") << "only one carriage return is removed";
    // Removing the carriage return leaves nothing, which is reported as an error and not as end of
    // input. The stream stays usable: the next call still returns "last".
    ReadResult empty = read_message(in);
    EXPECT_EQ(empty.status, ReadStatus::error);
    EXPECT_EQ(empty.error, "empty stdin message line");
    ReadResult last = read_message(in);
    EXPECT_EQ(last.status, ReadStatus::message) << "a last line without a line feed still counts";
    EXPECT_EQ(last.message, "last");
    EXPECT_EQ(read_message(in).status, ReadStatus::end_of_input);
    // Asking again after the end gives the same status, so a caller may repeat the call without
    // seeing an error or an empty message.
    EXPECT_EQ(read_message(in).status, ReadStatus::end_of_input);
}

TEST(MessageFraming, AnOversizedLineIsSkippedAndTheNextOneIsRead)
{
    // The limit of 16 counts the text without its line feed: 17 characters are one too many, 16
    // just fit.
    std::istringstream in(std::string(17, 'x') + "\n" + std::string(16, 'y') + "\nnext\n");
    const ReadResult oversized = read_message(in, 16);
    EXPECT_EQ(oversized.status, ReadStatus::oversized);
    EXPECT_TRUE(oversized.message.empty());
    // Getting the y line here proves that the oversized line was consumed through its line feed.
    // Otherwise this read would return leftover x characters as if they were a message.
    const ReadResult limit = read_message(in, 16);
    EXPECT_EQ(limit.status, ReadStatus::message);
    EXPECT_EQ(limit.message, std::string(16, 'y'));
    EXPECT_EQ(read_message(in, 16).message, "next");
}

TEST(MessageFraming, WriteReportsAFailedStream)
{
    std::ostringstream out;
    // The caller passes the message without a line ending; write_message adds the line feed that
    // separates it from the next one.
    EXPECT_TRUE(write_message(out, "{}"));
    EXPECT_EQ(out.str(), "{}\n");
    out.setstate(std::ios::badbit);
    EXPECT_FALSE(write_message(out, "{}"));
}

TEST(MessageFraming, InspectionOfRequestLines)
{
    struct Row
    {
        const char* name;
        std::string text;
        // Holds one of the RequestMetadata kind constants, compared directly with metadata.kind.
        std::int32_t kind;
        bool has_id;
        // The id as JSON text, so a string keeps its quotes: 7 and "7" give different values. It
        // is empty when has_id is false, including for rejected requests whose text did contain an
        // id.
        std::string id;
    };
    // Not const, because the nesting rows are appended once the helper below exists.
    std::vector<Row> rows = {
        {"not JSON", "{\"jsonrpc\":", RequestMetadata::parse_error, false, ""},
        {"array", "[1,2]", RequestMetadata::invalid_request, false, ""},
        {"bare number", "7", RequestMetadata::invalid_request, false, ""},
        {"no jsonrpc", R"({"method":"ping","id":1})", RequestMetadata::invalid_request, false, ""},
        {"jsonrpc 1.0", R"({"jsonrpc":"1.0","method":"ping","id":1})",
         RequestMetadata::invalid_request, false, ""},
        {"jsonrpc number", R"({"jsonrpc":2.0,"method":"ping","id":1})",
         RequestMetadata::invalid_request, false, ""},
        {"response from the tool", R"({"jsonrpc":"2.0","id":3,"result":{}})",
         RequestMetadata::invalid_request, false, ""},
        {"method not a string", R"({"jsonrpc":"2.0","method":5,"id":1})",
         RequestMetadata::invalid_request, false, ""},
        {"params array", R"({"jsonrpc":"2.0","method":"m","params":[1],"id":1})",
         RequestMetadata::invalid_request, false, ""},
        {"id null", R"({"jsonrpc":"2.0","method":"m","id":null})", RequestMetadata::invalid_request,
         false, ""},
        {"id true", R"({"jsonrpc":"2.0","method":"m","id":true})", RequestMetadata::invalid_request,
         false, ""},
        {"id object", R"({"jsonrpc":"2.0","method":"m","id":{}})", RequestMetadata::invalid_request,
         false, ""},
        {"notification", R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
         RequestMetadata::valid, false, ""},
        {"number 7", R"({"jsonrpc":"2.0","method":"m","id":7})", RequestMetadata::valid, true, "7"},
        {"string 7", R"({"jsonrpc":"2.0","method":"m","id":"7"})", RequestMetadata::valid, true,
         "\"7\""},
        {"float 1.0", R"({"jsonrpc":"2.0","method":"m","id":1.0})", RequestMetadata::valid, true,
         "1.0"},
        {"2^64-1", R"({"jsonrpc":"2.0","method":"m","id":18446744073709551615})",
         RequestMetadata::valid, true, "18446744073709551615"},
        {"negative", R"({"jsonrpc":"2.0","method":"m","id":-3})", RequestMetadata::valid, true,
         "-3"},
        {"params object", R"({"jsonrpc":"2.0","method":"m","params":{},"id":"a b"})",
         RequestMetadata::valid, true, "\"a b\""},
        {"trailing CR is white space", "{\"jsonrpc\":\"2.0\",\"method\":\"m\",\"id\":1}\r",
         RequestMetadata::valid, true, "1"},
    };
    // Builds a valid request whose brackets nest exactly depth levels. The outer object and params
    // account for two, hence depth - 2 arrays: nested(4) ends in "params":{"a":[[1]]}}. A depth
    // below 2 would wrap around in the unsigned subtraction.
    const auto nested = [](std::size_t depth, const std::string& inner = "1") {
        return R"({"jsonrpc":"2.0","method":"m","id":1,"params":{"a":)"
               + std::string(depth - 2, '[') + inner + std::string(depth - 2, ']') + "}}";
    };
    rows.push_back(
        {"nested to the limit", nested(MAX_NESTING_DEPTH), RequestMetadata::valid, true, "1"});
    // The text is still well-formed JSON; one level over the limit is enough to report it as a
    // parse error, not as an invalid request.
    rows.push_back({"nested one deeper", nested(MAX_NESTING_DEPTH + 1),
                    RequestMetadata::parse_error, false, ""});
    // The inner value is a JSON string that begins with an escaped quote. A depth count that took
    // that quote for the end of the string would add the six brackets after it and reject a
    // request that is exactly at the limit.
    rows.push_back({"brackets in strings do not count", nested(MAX_NESTING_DEPTH, R"("\"[[[{{{")"),
                    RequestMetadata::valid, true, "1"});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const RequestMetadata metadata = inspect_request_payload(row.text);
        EXPECT_EQ(metadata.kind, row.kind);
        EXPECT_EQ(metadata.has_id, row.has_id);
        EXPECT_EQ(metadata.id, row.id);
    }
}

// An empty key means that no request is named. Wrong types, a missing requestId and params that
// are an array all have to end there without throwing, since an exception would fail the test.
TEST(MessageFraming, OnlyAStringOrNumberRequestIdNamesARequestInFlight)
{
    const std::vector<std::pair<std::string, std::string>> rows = {
        {R"({"params":{"requestId":7}})", "7"},
        {R"({"params":{"requestId":"7"}})", "\"7\""},
        {R"({"params":{"requestId":1.5}})", "1.5"},
        {R"({"params":{"requestId":[7]}})", ""},
        {R"({"params":{"requestId":{"id":7}}})", ""},
        {R"({"params":{"requestId":null}})", ""},
        {R"({"params":{"requestId":true}})", ""},
        {R"({"params":{}})", ""},
        {R"({"params":[7]})", ""},
        {R"({})", ""},
    };
    for (const auto& [text, key] : rows) {
        SCOPED_TRACE(text);
        EXPECT_EQ(cancelled_request_key(nlohmann::json::parse(text)), key);
    }
    // One key comes from a parsed document, the other from the request line, and both must be
    // spelled 1.0. If either side shortened it to 1, a cancellation would not match its request.
    EXPECT_EQ(cancelled_request_key(nlohmann::json::parse(R"({"params":{"requestId":1.0}})")),
              inspect_request_payload(R"({"jsonrpc":"2.0","method":"m","id":1.0})").id)
        << "the same key as the request's own id";
}

// Takes the id as raw JSON text and inserts it unquoted, so a string id must bring its own quotes:
// "\"a\"" yields "id":"a", while 42 yields a number.
RequestMetadata request_with_id(const std::string& id)
{
    return inspect_request_payload(R"({"jsonrpc":"2.0","method":"m","id":)" + id + "}");
}

TEST(MessageFraming, ErrorRepliesByteForByte)
{
    struct Row
    {
        const char* name;
        std::string reply;
        std::string expected;
    };
    // A valid request without an id, used by the last row to show that the reply then carries
    // "id":null.
    const RequestMetadata notification =
        inspect_request_payload(R"({"jsonrpc":"2.0","method":"m"})");
    // The replies are made while this table is built, before the loop compares any of them. The
    // expected keys are in alphabetical order at every level, and httpStatus and details appear
    // only in the row that passes them.
    const std::vector<Row> rows = {
        {"parse error", make_parse_error_response(),
         R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})"},
        {"invalid request", make_invalid_request_response("Invalid Request"),
         R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})"},
        {"number id, no status",
         make_transport_error_response(request_with_id("42"), "request cannot be accepted",
                                       "request_busy"),
         R"({"error":{"code":-32603,"data":{"category":"request_busy"},"message":"request cannot be accepted"},"id":42,"jsonrpc":"2.0"})"},
        {"string id",
         make_transport_error_response(request_with_id("\"a\""), "request cancelled", "cancelled"),
         R"({"error":{"code":-32603,"data":{"category":"cancelled"},"message":"request cancelled"},"id":"a","jsonrpc":"2.0"})"},
        {"string 7 stays a string",
         make_transport_error_response(request_with_id("\"7\""), "x", "c"),
         R"({"error":{"code":-32603,"data":{"category":"c"},"message":"x"},"id":"7","jsonrpc":"2.0"})"},
        {"1.0 stays 1.0", make_transport_error_response(request_with_id("1.0"), "x", "c"),
         R"({"error":{"code":-32603,"data":{"category":"c"},"message":"x"},"id":1.0,"jsonrpc":"2.0"})"},
        {"2^64-1 unchanged",
         make_transport_error_response(request_with_id("18446744073709551615"), "x", "c"),
         R"({"error":{"code":-32603,"data":{"category":"c"},"message":"x"},"id":18446744073709551615,"jsonrpc":"2.0"})"},
        {"status and details",
         make_transport_error_response(request_with_id("1"),
                                       "upstream server returned an HTTP error", "http_error", 401L,
                                       std::string("d")),
         R"({"error":{"code":-32603,"data":{"category":"http_error","details":"d","httpStatus":401},"message":"upstream server returned an HTTP error"},"id":1,"jsonrpc":"2.0"})"},
        {"no id", make_transport_error_response(notification, "x", "c"),
         R"({"error":{"code":-32603,"data":{"category":"c"},"message":"x"},"id":null,"jsonrpc":"2.0"})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.reply, row.expected);
    }
}

} // namespace
