/*
 * Pins how pipe addresses, lists of row and column pairs, turn into JSON and back. The builders
 * write pairs as given, even a negative one or an empty list, while the parsers refuse both and
 * number a bad segment from 0. The value parsers take a ready QJsonValue; the text ones read raw
 * text first and have their own message for text that holds no array. What a failure leaves in the
 * output parameters differs between the functions, so each has its own checks for it.
 */
#include "mcp_shared/tolvane_pipeline_address.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include "tests/support/qtcore/qt_print.h"

namespace {

// The brackets are needed because a Qt JSON document must have an array or object at its top:
// "null" is read as "[null]" and taken out again. Malformed text would give an undefined value
// here, not an error.
QJsonValue json(const char* text)
{
    return QJsonDocument::fromJson(QByteArray("[") + text + "]").array().at(0);
}

TEST(PipeAddressBuild, BuildersWriteWhatTheyAreGiven)
{
    EXPECT_EQ(tolvanePipelineAddressToCompactJson({{3, 4}}), "[[3,4]]");
    EXPECT_EQ(tolvanePipelineAddressToCompactJson({{0, 1}, {2, -3}}), "[[0,1],[2,-3]]");
    EXPECT_EQ(tolvanePipelineAddressToCompactJson({}), "[]");
    EXPECT_TRUE(buildTolvanePipelineAddressValue({}).isEmpty());
    EXPECT_EQ(buildTolvaneSingleSegmentAddressValue(2, 5), json("[[2,5]]").toArray());
    EXPECT_EQ(buildTolvaneSingleSegmentAddressValue(-1, 7), json("[[-1,7]]").toArray());
}

struct ValueCase
{
    const char* text;
    const char* error; // empty: accepted
    // The expected output even on failure: "[[0,0],5]" fails at segment 1 and leaves segment 0 in
    // the list.
    TolvanePipelineAddress segments;
};

TEST(PipeAddressParse, ValueTable)
{
    // A coordinate is judged by its number, not its spelling: 3.0 is a whole number and passes.
    // 2147483647 is the largest qint32, so 2147483648 is refused.
    const ValueCase cases[] = {
        {"[[0,0]]", "", {{0, 0}}},
        {"[[0,0],[1,2]]", "", {{0, 0}, {1, 2}}},
        {"[[3.0,2147483647]]", "", {{3, 2147483647}}},
        {"{}", "Pipe address must be an array of coordinate pairs.", {}},
        {"null", "Pipe address must be an array of coordinate pairs.", {}},
        {"\"[[0,0]]\"", "Pipe address must be an array of coordinate pairs.", {}},
        {"[]", "Pipe address must contain at least one segment.", {}},
        {"[[0,0],5]", "Pipe address segment 1 must be an array.", {{0, 0}}},
        {"[[1]]", "Pipe address segment 0 must contain exactly two coordinates.", {}},
        {"[[1,2,3]]", "Pipe address segment 0 must contain exactly two coordinates.", {}},
        {"[[-1,0]]", "Pipe address row at segment 0 must be a non-negative integer.", {}},
        {"[[1.5,0]]", "Pipe address row at segment 0 must be a non-negative integer.", {}},
        {"[[2147483648,0]]", "Pipe address row at segment 0 must be a non-negative integer.", {}},
        {"[[true,0]]", "Pipe address row at segment 0 must be a non-negative integer.", {}},
        {"[[null,0]]", "Pipe address row at segment 0 must be a non-negative integer.", {}},
        {"[[0,\"1\"]]", "Pipe address column at segment 0 must be a non-negative integer.", {}},
        {"[[0,0],[0,-2]]",
         "Pipe address column at segment 1 must be a non-negative integer.",
         {{0, 0}}},
        {"[[0,1e300]]", "Pipe address column at segment 0 must be a non-negative integer.", {}},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.text);
        // An old pair that must be gone in every case, which shows that the parser empties the
        // list before it adds or fails.
        TolvanePipelineAddress segments{{9, 9}};
        QString error = "untouched";
        const bool ok = parseTolvanePipelineAddressValue(json(c.text), segments, &error);
        EXPECT_EQ(ok, QString(c.error).isEmpty());
        EXPECT_EQ(error, ok ? QString("untouched") : QString(c.error));
        EXPECT_EQ(segments, c.segments);
        EXPECT_EQ(parseTolvanePipelineAddressValue(json(c.text), segments),
                  ok); // no message pointer
    }
}

TEST(PipeAddressParse, TextVariants)
{
    const struct
    {
        const char* text;
        const char* error;
    } cases[] = {
        {"[[0,0]]", ""},
        {" [[0, 0]] ", ""},
        {"{}", "Pipe address must contain a JSON array of coordinate pairs."},
        {"[0", "Pipe address must contain a JSON array of coordinate pairs."},
        {"", "Pipe address must contain a JSON array of coordinate pairs."},
        {"5", "Pipe address must contain a JSON array of coordinate pairs."},
        {"[]", "Pipe address must contain at least one segment."},
        {"[[1]]", "Pipe address segment 0 must contain exactly two coordinates."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TolvanePipelineAddress segments;
        // Starts empty, so an accepted text also proves that no message was written.
        QString error;
        EXPECT_EQ(parseTolvanePipelineAddressJson(c.text, segments, &error),
                  QString(c.error).isEmpty());
        EXPECT_EQ(error, c.error);
    }
}

TEST(PipeAddressParse, SingleSegmentValue)
{
    qint32 row = 7, column = 7;
    QString error;
    ASSERT_TRUE(parseTolvaneSingleSegmentAddressValue(json("[[2,5]]"), row, column, &error));
    EXPECT_EQ(row, 2);
    EXPECT_EQ(column, 5);

    EXPECT_FALSE(parseTolvaneSingleSegmentAddressValue(json("[[0,0],[1,2]]"), row, column, &error));
    EXPECT_EQ(error, "Pipe address must contain exactly one segment in the current build.");
    EXPECT_EQ(row, -1);
    EXPECT_EQ(column, -1);

    // The previous failure left -1 in both; without this reset the checks below would pass even if
    // nothing were written.
    row = column = 7;
    EXPECT_FALSE(parseTolvaneSingleSegmentAddressValue(json("[[-1,0]]"), row, column, &error));
    EXPECT_EQ(error, "Pipe address row at segment 0 must be a non-negative integer.");
    EXPECT_EQ(row, -1);
    EXPECT_EQ(column, -1);
}

TEST(PipeAddressParse, SingleSegmentTextKeepsCallerValuesOnFailure)
{
    // Unlike the value parser, which sets both to -1, the text parser writes them on success
    // alone. Two different numbers would also reveal a swap.
    qint32 row = 7, column = 8;
    QString error;
    EXPECT_FALSE(parseTolvaneSingleSegmentAddressJson("[[0,0],[1,2]]", row, column, &error));
    EXPECT_EQ(error, "Pipe address must contain exactly one segment in the current build.");
    EXPECT_EQ(row, 7);
    EXPECT_EQ(column, 8);
    EXPECT_FALSE(parseTolvaneSingleSegmentAddressJson("{}", row, column, &error));
    EXPECT_EQ(error, "Pipe address must contain a JSON array of coordinate pairs.");
    EXPECT_EQ(row, 7);

    ASSERT_TRUE(parseTolvaneSingleSegmentAddressJson("[[0,0]]", row, column, &error));
    EXPECT_EQ(row, 0);
    EXPECT_EQ(column, 0);
}

} // namespace
