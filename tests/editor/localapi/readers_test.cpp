/*
 * Checks how the local API reads typed values from query parameters, request bodies and JSON
 * values, and how it writes a JSON answer. Requests and responses are plain httplib objects built
 * in memory, so no server runs. The readers report success by their return value and deliver the
 * result through a reference. Many cases therefore start that variable at a value no accepted case
 * yields, and look at it again after a refusal to see whether it was touched.
 */
#include "localapi/LocalApiReaders.h"

#include <httplib.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <limits>

namespace {

// The parameters are a multimap, so emplace adds an entry and never replaces one; the
// repeated-value test below relies on the same behaviour.
httplib::Request withQuery(const std::string& name, const std::string& value)
{
    httplib::Request request;
    request.params.emplace(name, value);
    return request;
}

} // namespace

// Accepts digits alone, from 0 to 2147483647, the largest 32-bit int. One more is refused rather
// than wrapped or clamped, and signs, spaces, fractions and hex prefixes are refused too.
TEST(LocalApiReaders, NonNegativeIntQueryAcceptsWholeDigitsThatFit)
{
    struct Case
    {
        const char* name;
        const char* text;
        bool ok;
        int value;
    } cases[] = {
        {"zero", "0", true, 0},
        {"plain", "150", true, 150},
        {"largest", "2147483647", true, 2147483647},
        {"one too many", "2147483648", false, 7},
        {"negative", "-5", false, 7},
        {"blank", "", false, 7},
        {"padded", " 5", false, 7},
        {"trailing text", "5x", false, 7},
        {"fraction", "1.5", false, 7},
        {"hex", "0x10", false, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No accepted row yields 7, so finding 7 afterwards means the reader left the variable
        // alone.
        int value = 7;
        EXPECT_EQ(readNonNegativeIntQuery(withQuery("timeoutMs", c.text), "timeoutMs", value),
                  c.ok);
        EXPECT_EQ(value, c.value);
    }
    // A parameter that is absent is refused just like a blank one, and the caller's default of 7
    // survives.
    int value = 7;
    EXPECT_FALSE(readNonNegativeIntQuery(httplib::Request(), "timeoutMs", value));
    EXPECT_EQ(value, 7);
}

TEST(LocalApiReaders, SinceSeqTakesTheFirstOfRepeatedValuesAndTheWholeUnsignedRange)
{
    httplib::Request request;
    request.params.emplace("sinceSeq", "12");
    request.params.emplace("sinceSeq", "99");
    std::uint64_t seq = 0;
    ASSERT_TRUE(readSinceSeqQuery(request, seq));
    EXPECT_EQ(seq, 12u);

    // This is 2^64 - 1, the largest value the type holds. The text refused below is one higher and
    // would wrap to 0 if overflow went unchecked.
    ASSERT_TRUE(readSinceSeqQuery(withQuery("sinceSeq", "18446744073709551615"), seq));
    EXPECT_EQ(seq, std::numeric_limits<std::uint64_t>::max());
    // Set back to a small number so that the two refusals can be seen to leave it alone.
    seq = 3;
    EXPECT_FALSE(readSinceSeqQuery(withQuery("sinceSeq", "18446744073709551616"), seq));
    EXPECT_FALSE(readSinceSeqQuery(withQuery("sinceSeq", "-1"), seq));
    EXPECT_EQ(seq, 3u);
}

TEST(LocalApiReaders, PipeAddressNeedsTheParameterAndOneCoordinatePair)
{
    // Differs from the coordinates 2 and 3 used below, so the checks show that both were written.
    int row = -9;
    int column = -9;
    QString error;
    EXPECT_FALSE(readPipeAddressQuery(httplib::Request(), row, column, error));
    EXPECT_EQ(error, "address query parameter must contain a JSON array of coordinate pairs.");
    ASSERT_TRUE(readPipeAddressQuery(withQuery("address", "[[2,3]]"), row, column, error));
    EXPECT_EQ(row, 2);
    EXPECT_EQ(column, 3);
    // Two pairs are valid JSON but name more than one position, so they are refused even though
    // the first pair alone would do.
    EXPECT_FALSE(readPipeAddressQuery(withQuery("address", "[[2,3],[1,1]]"), row, column, error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(LocalApiReaders, BodyMustBeAJsonObject)
{
    // Covers an empty body, JSON that isn't an object, an object cut short and a complete object
    // followed by extra text.
    for (const char* body : {"", "[]", "{", "\"text\"", "null", "{\"a\":1}x"}) {
        SCOPED_TRACE(body);
        httplib::Request request;
        request.body = body;
        // Filled beforehand to show that a refused body empties the object, so a caller can't go
        // on with old fields. The number readers differ here: they keep the old value.
        QJsonObject object{{"stale", true}};
        QString error;
        EXPECT_FALSE(parseRequestJsonObject(request, object, error));
        EXPECT_EQ(error, "Request body must be a JSON object.");
        EXPECT_TRUE(object.isEmpty());
    }
    httplib::Request request;
    request.body = R"({"sessionId":"a"})";
    QJsonObject object;
    QString error;
    ASSERT_TRUE(parseRequestJsonObject(request, object, error));
    EXPECT_EQ(object.value("sessionId").toString(), "a");
    EXPECT_TRUE(error.isEmpty());
}

// A number counts as whole by its value, so 7.0 gives 7 while 7.25 is refused. Strings must be
// plain digits: "12" passes, but "1e3" does not, although it names a whole number. Booleans and
// null are refused, not turned into 1 or 0.
TEST(LocalApiReaders, JsonIntAcceptsWholeNumbersAndDecimalStrings)
{
    struct Case
    {
        const char* name;
        QJsonValue value;
        bool ok;
        int result;
    } cases[] = {
        {"zero", QJsonValue(0), true, 0},
        {"seven point zero", QJsonValue(7.0), true, 7},
        {"string twelve", QJsonValue("12"), true, 12},
        {"string forty-two", QJsonValue("42"), true, 42},
        {"fraction", QJsonValue(7.25), false, -4},
        {"negative", QJsonValue(-1), false, -4},
        {"too large", QJsonValue(2147483648.0), false, -4},
        {"boolean", QJsonValue(true), false, -4},
        {"null", QJsonValue(QJsonValue::Null), false, -4},
        {"absent", QJsonValue(QJsonValue::Undefined), false, -4},
        {"array", QJsonValue(QJsonArray{1}), false, -4},
        {"exponent string", QJsonValue("1e3"), false, -4},
        {"negative string", QJsonValue("-3"), false, -4},
        {"text string", QJsonValue("4x"), false, -4},
        {"empty string", QJsonValue(""), false, -4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int result = -4;
        EXPECT_EQ(readNonNegativeJsonInt(c.value, result), c.ok);
        EXPECT_EQ(result, c.result);
    }
}

TEST(LocalApiReaders, AnswersAreCompactJsonWithTheirStatus)
{
    httplib::Response response;
    writeJsonResponse(response, makeApiErrorObject("Unknown MCP session."), 404);
    EXPECT_EQ(response.status, 404);
    // QJsonObject keeps its keys sorted, so "error" comes before "ok" and the text can be compared
    // exactly.
    EXPECT_EQ(response.body, R"({"error":"Unknown MCP session.","ok":false})");
    EXPECT_EQ(response.get_header_value("Content-Type"), "application/json");
}
