/*
 * Gives json() texts with a known verdict, then checks that what it accepts survives a trip
 * through encode() and back. json() fills the caller's object only on success. Beyond ordinary
 * syntax it refuses duplicate keys, damaged Unicode, trailing bytes, excessive depth and values
 * that would come back changed. In the tables each row's name goes into the failure trace, so a
 * wrong verdict can be matched to its text.
 */
#include "account/StrictJson.h"

#include <QJsonArray>

#include <gtest/gtest.h>

using tvaccount::json;

namespace {

// An object of exactly `size` bytes: {"k":"xxx...x"}.
QByteArray objectOfSize(int size)
{
    // The frame is 8 bytes, so a size of 1048576 leaves 1048568 letters. A size below 8 could not
    // give the promised length.
    const QByteArray frame = "{\"k\":\"\"}";
    return "{\"k\":\"" + QByteArray(size - frame.size(), 'x') + "\"}";
}

} // namespace

TEST(StrictJson, SizeLimitIsOneMebibyte)
{
    QJsonObject object;
    EXPECT_TRUE(json(objectOfSize(1048576), object));
    EXPECT_EQ(object.value("k").toString().size(), 1048576 - 8);
    // The limit itself is allowed; a single byte more is refused, although the text is valid JSON.
    EXPECT_FALSE(json(objectOfSize(1048577), object));
}

TEST(StrictJson, RefusesWhatALenientParserAccepts)
{
    struct Row
    {
        const char* name;
        // The two NUL rows pass their length, 8 for seven characters and the NUL, 10 with "xx"
        // after it. Built from the bare literal, the array would end before the NUL and hold a
        // valid object.
        QByteArray text;
        bool accepted;
    };
    const Row rows[] = {
        {"plain object", R"({"a":1,"b":[1,{"c":null}]})", true},
        {"byte order mark", "\xEF\xBB\xBF{\"a\":1}", true},
        {"white space around", " \n\t{\"a\":1}\r\n ", true},
        {"same key in sibling objects", R"({"a":{"x":1},"b":{"x":2}})", true},
        {"same key at two depths", R"({"x":{"x":1}})", true},
        {"top-level array", "[{\"a\":1}]", false},
        {"top-level string", "\"a\"", false},
        {"empty", "", false},
        {"duplicate key", R"({"a":1,"a":2})", false},
        {"duplicate key through an escape", R"({"a":1,"\u0061":2})", false},
        {"duplicate in a nested object", R"({"o":{"k":1,"k":1}})", false},
        {"duplicate in an object inside an array", R"({"l":[{"k":1},{"k":1,"k":2}]})", false},
        {"duplicate after a nested object closes", R"({"a":{"b":1},"a":2})", false},
        {"trailing garbage", R"({"a":1}x)", false},
        {"second value", R"({"a":1}{})", false},
        {"trailing NUL", QByteArray("{\"a\":1}\0", 8), false},
        {"NUL then garbage", QByteArray("{\"a\":1}\0xx", 10), false},
        {"trailing comma", R"({"a":1,})", false},
        {"bad UTF-8 in a string", "{\"a\":\"\xC3\x28\"}", false},
        {"overlong UTF-8", "{\"a\":\"\xC0\xAF\"}", false},
        {"bad UTF-8 in a key", "{\"\xFF\":1}", false},
        {"lone surrogate escape", R"({"a":"\ud800"})", false},
        {"lone low surrogate escape", R"({"a":"\udc00"})", false},
        {"lone low surrogate escape in a key", R"({"\udfff":1})", false},
        {"low surrogate before a high one", R"({"a":"\udc00\ud800"})", false},
        {"surrogate pair", R"({"a":"\ud83d\ude00"})", true},
        {"single quotes", "{'a':1}", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A member is there beforehand, so a parse that clears or partly fills its output before
        // failing is caught.
        QJsonObject object{{"before", true}};
        EXPECT_EQ(json(row.text, object), row.accepted);
        if (!row.accepted) {
            EXPECT_EQ(object, (QJsonObject{{"before", true}}))
                << "a refused parse leaves the object";
        }
    }
}

TEST(StrictJson, DeepNestingIsRefusedWithoutACrash)
{
    QJsonObject object;
    // Exactly at the size limit, so size is not the reason for refusal. A parser that recursed for
    // each bracket could run out of stack here.
    EXPECT_FALSE(json(QByteArray(1048576, '['), object));
    // Balanced and 1000006 bytes long, below the size limit, so depth alone decides.
    EXPECT_FALSE(json("{\"a\":" + QByteArray(500000, '[') + QByteArray(500000, ']') + "}", object));
    // Deep but valid: RapidJSON accepts it iteratively; Qt's own limit then refuses.
    const QByteArray deep = "{\"a\":" + QByteArray(100000, '[') + QByteArray(100000, ']') + "}";
    EXPECT_FALSE(json(deep, object));
}

TEST(StrictJson, EncodeIsCompactWithSortedKeys)
{
    const QJsonObject object{
        {"b", 1}, {"a", QJsonArray{true, "x"}}, {"c", QJsonObject{{"z", 1}, {"y", 2}}}};
    // QJsonObject orders its members by key, so "b" given first comes out second, in nested
    // objects too; array elements keep their order.
    EXPECT_EQ(tvaccount::encode(object), R"({"a":[true,"x"],"b":1,"c":{"y":2,"z":1}})");
}

// What json() accepts, encode() writes so that json() reads it back equal
// (the sealed records are written so and read again); what could not be
// written back is refused.
TEST(StrictJson, AcceptedObjectsEncodeAndReadBackEqual)
{
    const struct
    {
        const char* name;
        // A byte order mark may open the whole text, but U+FEFF may not open a key or a string
        // value, escaped or not. Further inside a string it is accepted.
        QByteArray text;
        // Above 2^53 doubles lie 2 apart, so 9007199254740993 falls between two of them and is
        // refused. From 2^54 they lie 4 apart: 22222222222222224 fits, 22222222222222225 does not.
        // For doubles the written digits matter: 1.152921504606846976e18 is 2^60, but its shortest
        // digits give 1152921504606847000, another integer. 123456789012345678.0 is stored as
        // 123456789012345680, and its digits say just that.
        bool accepted;
    } rows[] = {
        {"key opening with U+FEFF", "{\"\xEF\xBB\xBFx\":5}", false},
        {"key that is U+FEFF", "{\"\xEF\xBB\xBF\":5}", false},
        {"U+FEFF escaped opening a key", R"({"\ufeffx":5,"x":6})", false},
        {"U+FEFF key in a nested object", "{\"o\":{\"\xEF\xBB\xBFk\":[1]}}", false},
        {"U+FEFF key after a byte order mark", "\xEF\xBB\xBF{\"\xEF\xBB\xBFx\":5}", false},
        {"U+FEFF opening a value", "{\"a\":[\"\xEF\xBB\xBFv\"]}", false},
        {"U+FEFF escaped opening a value", R"({"a":"\uFEFF"})", false},
        {"U+FEFF inside a key and a value", "{\"x\xEF\xBB\xBF\":\"v\\ufeff\"}", true},
        {"surrogate pair", R"({"a":"\ud83d\ude00","\ud83d\ude00":1})", true},
        {"noncharacters", "{\"a\":\"\xEF\xBF\xBE\xEF\xBF\xBF\xEF\xB7\x90\xF4\x8F\xBF\xBF\"}", true},
        {"escapes", R"({"a":"\"\\\/\b\f\n\r\t\u0001\u007f"})", true},
        // Qt keeps such an integer whole but writes it through a double.
        {"integer a double cannot hold", R"({"L":22222222222222225})", false},
        {"integer 2^53 + 1", R"({"a":9007199254740993})", false},
        {"negative integer -2^53 - 1", R"({"a":[-9007199254740993]})", false},
        {"integers a double holds",
         R"({"a":9007199254740992,"b":-9007199254740994,"c":22222222222222224})", true},
        {"64-bit limits", R"({"a":-9223372036854775808,"b":18446744073709551615})", false},
        {"integer past 64 bits, read as a double", R"({"a":99999999999999999999})", true},
        {"large numbers with an exponent or a fraction", R"({"a":2.2222222222222225e16,"b":0.1})",
         true},
        // Qt writes such a double's shortest digits as an integer and reads
        // them back as that integer, which is not the double's value.
        {"fraction written back as another integer",
         R"({"":{"":44444444444444444.44444444444444441}})", false},
        {"exponent written back as another integer", R"({"a":[1.152921504606846976e18]})", false},
        {"fraction written back as an integer a double cannot hold",
         R"({"":9993002003764205192.2659})", false},
        {"large fractions written back as their values",
         R"({"a":123456789012345678.0,"b":1e17,"c":1e300,"d":-4.5e15})", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QJsonObject object;
        // ASSERT ends the whole test at the first wrong verdict, because the steps below make
        // sense only for an object that was rightly accepted.
        ASSERT_EQ(json(row.text, object), row.accepted);
        if (!row.accepted)
            continue;
        const QByteArray encoded = tvaccount::encode(object);
        QJsonObject again;
        // Printed as hex, since U+FEFF, noncharacters and control characters would not show in a
        // message.
        EXPECT_TRUE(json(encoded, again)) << encoded.toHex(' ').constData();
        // Objects are compared, not texts: encode() may spell escapes and numbers differently from
        // the row, as long as they read back as the same values.
        EXPECT_EQ(again, object) << encoded.toHex(' ').constData();
    }
}
