/*
 * Checks the three ways JsonValidator reads a text: validation of the whole text, lookups of a
 * value by path, and scans that collect named entries of the servers object. Expected messages are
 * spelled out with line and column where they matter. The scans are tested by comparison instead:
 * against isValid for cut-off texts, and a scan of part of a text against a scan of the whole. The
 * tests share just the two option sets below.
 */
#include "mcp_config/JsonValidator.h"

#include <gtest/gtest.h>

using mcpconfig::JsonParseOptions;
using mcpconfig::JsonValidator;

namespace {

// The first option allows comments, the second trailing commas.
const JsonParseOptions STRICT{false, false};
const JsonParseOptions PERMISSIVE{true, true};

TEST(JsonValidator, StrictRejectsWhatPermissiveAccepts)
{
    // Permissive mode adds comments and trailing commas and nothing more: empty text, a second
    // document, an unclosed object and invalid UTF-8 fail in both modes. The last row passes its
    // length, because a plain literal would end at the zero byte and look like a valid "{}".
    struct Case
    {
        std::string text;
        bool strictOk;
        bool permissiveOk;
    } cases[] = {
        {"{\"a\": 1}", true, true},
        {"{\"a\": 1} // c", false, true},
        {"{/* c */\"a\": 1}", false, true},
        {"{\"a\": [1, 2,],}", false, true},
        {"", false, false},
        {"   ", false, false},
        {"{\"a\": 1} {}", false, false},
        {"{\"a\": 1", false, false},
        {"{\"a\": \"\xff\"}", false, false},
        {"{\"a\": \"ü\"}", true, true},
        {std::string("{}\0x", 4), false, false},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(JsonValidator::isValid(c.text, STRICT, error), c.strictOk) << c.text;
        // The message must be filled exactly when the text is refused.
        EXPECT_EQ(!c.strictOk, !error.empty()) << c.text;
        std::string error2;
        EXPECT_EQ(JsonValidator::isValid(c.text, PERMISSIVE, error2), c.permissiveOk) << c.text;
    }
    std::string error;
    // The two options work independently of each other.
    EXPECT_TRUE(JsonValidator::isValid("{\"a\": 1 /* c */}", {true, false}, error));
    EXPECT_FALSE(JsonValidator::isValid("{\"a\": 1,}", {true, false}, error));
    EXPECT_TRUE(JsonValidator::isValid("{\"a\": 1,}", {false, true}, error));
}

TEST(JsonValidator, MessageNamesLineAndColumn)
{
    std::string error;
    ASSERT_FALSE(JsonValidator::isValid("{\n  \"a\": 1,\n  // c\n}", STRICT, error));
    EXPECT_EQ(error, "Missing a name for object member at line 3 and column 3");
    ASSERT_FALSE(JsonValidator::isValid("", STRICT, error));
    EXPECT_EQ(error, "The document is empty at line 1 and column 1");
    // The literal breaks off where its "e" should stand, at the closing brace in column 10, not at
    // its first letter in column 7.
    ASSERT_FALSE(JsonValidator::isValid("{\"a\": tru}", STRICT, error));
    EXPECT_EQ(error, "Invalid value at line 1 and column 10");
    ASSERT_FALSE(JsonValidator::isValid(std::string("{\n}\0", 4), STRICT, error));
    EXPECT_EQ(error, "Invalid character at line 2 and column 2");
}

TEST(JsonValidator, DepthLimitIsEnforcedWithoutRecursion)
{
    // Builds that many arrays inside one another, properly closed, so depth is the one thing that
    // can be wrong.
    auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    std::string error;
    EXPECT_TRUE(JsonValidator::isValid(nested(1024), STRICT, error)) << error;
    EXPECT_FALSE(JsonValidator::isValid(nested(1025), STRICT, error));
    // Finding the text at position 0 makes this a prefix test; the column is left open.
    EXPECT_EQ(error.rfind("Maximum nesting depth exceeded at line 1 and column ", 0), 0u) << error;

    std::string value;
    // The surrounding object counts as one level: 1023 + 1 reaches the limit of 1024, and one more
    // array exceeds it.
    EXPECT_TRUE(JsonValidator::hasKey("{\"a\": " + nested(1023) + "}", {"a"}, value));
    EXPECT_FALSE(JsonValidator::hasKey("{\"a\": " + nested(1024) + "}", {"a"}, value));
    // Far deeper than any stack would survive recursively.
    EXPECT_FALSE(JsonValidator::isValid(std::string(2000000, '['), STRICT, error));
    EXPECT_FALSE(JsonValidator::hasKey(std::string(2000000, '{'), {"a"}, value));
}

TEST(JsonValidator, LookupsArePermissiveAndFirstWins)
{
    const std::string text =
        "{ // c\n \"mcpServers\": {\"b\": 2, \"a\": {\"z\": 1, \"y\": [true, null]},},\n"
        " \"s\": \"x\", \"s\": \"second\", \"arr\": [\"p\", \"q\",], \"mixed\": [\"a\", 1], \"e\": [] }";
    std::string value;
    ASSERT_TRUE(JsonValidator::hasKey(text, {"mcpServers"}, value));
    // The value comes back in compact form with its keys sorted, without the source's order,
    // spacing and trailing comma.
    EXPECT_EQ(value, "{\"a\":{\"y\":[true,null],\"z\":1},\"b\":2}");
    EXPECT_FALSE(JsonValidator::hasKey(text, {"missing"}, value));
    EXPECT_FALSE(JsonValidator::hasKey(text, {}, value));
    // "s" is a string, so a path cannot go on below it.
    EXPECT_FALSE(JsonValidator::hasKey(text, {"s", "x"}, value));

    ASSERT_TRUE(JsonValidator::tryGetString(text, {"s"}, value));
    EXPECT_EQ(value, "x");
    EXPECT_FALSE(JsonValidator::tryGetString(text, {"arr"}, value));

    // The marker shows whether a failed call touches the output list.
    std::vector<std::string> list{"untouched"};
    ASSERT_TRUE(JsonValidator::tryGetStringArray(text, {"arr"}, list));
    EXPECT_EQ(list, (std::vector<std::string>{"p", "q"}));
    // An empty array is a success and clears the list, unlike a missing or mismatched value.
    ASSERT_TRUE(JsonValidator::tryGetStringArray(text, {"e"}, list));
    EXPECT_TRUE(list.empty());
    list = {"untouched"};
    // One number among the strings refuses the whole array; the "a" before it is not handed over.
    EXPECT_FALSE(JsonValidator::tryGetStringArray(text, {"mixed"}, list));
    EXPECT_FALSE(JsonValidator::tryGetStringArray(text, {"s"}, list));
    EXPECT_EQ(list, std::vector<std::string>{"untouched"});

    EXPECT_FALSE(JsonValidator::hasKey("{\"a\": ", {"a"}, value));
    // First wins also holds for duplicates inside the returned value.
    ASSERT_TRUE(JsonValidator::hasKey("{\"d\": {\"k\": 1, \"k\": 2}}", {"d"}, value));
    EXPECT_EQ(value, "{\"k\":1}");
}

// A string that ends the text inside a multi-byte UTF-8 sequence: the
// in-place scan must not read past its copy of the text, and it reports the
// fault where the stream reader does.
TEST(JsonValidator, EntryScanOfTruncatedUtf8StaysInsideTheText)
{
    const std::vector<std::string> names{"tolvane-mcp"};
    // In these rows the lead byte announces more bytes than the text has left. For example 0xf0
    // starts a sequence of four, and just one byte follows.
    const struct
    {
        const char* name;
        std::string text;
    } rows[] = {
        {"4-byte lead, two bytes after", "\"\xf1\x10\x09"},
        {"4-byte lead alone", "\"\xf1"},
        {"4-byte lead, one tail", "{\"a\": \"\xf0\x9f"},
        {"3-byte lead alone", "{\"\xe2"},
        {"3-byte lead, one tail", "[\"\xe2\x82"},
        {"2-byte lead alone", "\"\xc3"},
        {"lead in a key", "{\"\xf4\x8f\xbf"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        for (const JsonParseOptions& options : {STRICT, PERMISSIVE}) {
            mcpconfig::JsonEntryScan scan;
            std::string scanError;
            EXPECT_FALSE(
                JsonValidator::scanEntries(row.text, options, "mcpServers", names, scan, scanError));
            std::string error;
            EXPECT_FALSE(JsonValidator::isValid(row.text, options, error));
            // Equal messages mean equal line and column too, so the two readers must stop at the
            // same byte.
            EXPECT_EQ(scanError, error);
        }
    }
}

} // namespace

// The check of an edit looks at the servers object alone; the whole-text
// scan is its oracle. Each object is spliced into a document whose rest is
// valid, and both must agree on validity and on what they read.
TEST(JsonValidator, ServersObjectScanAgreesWithTheWholeTextScan)
{
    using mcpconfig::JsonEntryScan;
    const std::vector<std::string> names{"tolvane-mcp", "tolvane-oracle"};
    // The history string holds an escaped quote and closing brackets, which must not end the
    // object early. Its non-ASCII characters take several bytes, so head.size() is an offset in
    // bytes, not in characters.
    const std::string head = "{\n  \"projects\": {\"/p\": {\"history\": [\"ü ✓ \\\" } ]\"]}},\n"
                             "  \"mcpServers\": ";
    const std::string tail = ",\n  \"z\": [1, 2.5e3, null]\n}\n";
    // The rows mix valid objects with faults in structure, escapes and encoding. In "nested
    // lookalikes" the entry's name stands inside a string and must not be counted.
    const struct
    {
        const char* name;
        std::string object;
    } rows[] = {
        {"empty", "{}"},
        {"entries", "{\n    \"tolvane-mcp\": {\"command\": \"/a\", \"args\": [\"x\", \"y\"]},\n"
                    "    \"tolvane-oracle\": {\"command\": \"/b\", \"args\": [1]}\n  }"},
        {"nested lookalikes", "{\"git\": {\"command\": \"{\\\"tolvane-mcp\\\": 1}\"}}"},
        {"duplicate entry", "{\"tolvane-mcp\": {}, \"tolvane-mcp\": {\"command\": \"/c\"}}"},
        {"trailing comma", "{\"tolvane-mcp\": {},}"},
        {"missing colon", "{\"tolvane-mcp\" {}}"},
        {"bad escape", "{\"a\": \"\\q\"}"},
        {"bad surrogate", "{\"a\": \"\\ud800\"}"},
        {"invalid UTF-8", "{\"a\": \"\xc3\x28\"}"},
        {"overlong UTF-8", "{\"a\": \"\xc0\xaf\"}"},
        {"comment", "{/* c */ \"a\": 1}"},
        {"unclosed", "{\"a\": [1}"},
    };
    // Both option sets leave trailing commas off, so that row is refused in both rounds; the
    // comment row changes its outcome.
    for (const JsonParseOptions& options : {STRICT, JsonParseOptions{true, false}}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.name) + (options.allowComments ? " with comments" : ""));
            const std::string text = head + row.object + tail;
            JsonEntryScan whole;
            std::string wholeError;
            const bool wholeOk =
                JsonValidator::scanEntries(text, options, "mcpServers", names, whole, wholeError);
            JsonEntryScan part;
            std::string partError;
            // The span is half open: it begins at the object's opening brace and ends just behind
            // its closing brace.
            const bool partOk =
                JsonValidator::scanServersObject(text, head.size(), head.size() + row.object.size(),
                                                 options, names, part, partError);
            ASSERT_EQ(partOk, wholeOk) << wholeError << " / " << partError;
            // For a refused object just the verdict has to agree; the messages may differ.
            if (!wholeOk)
                continue;
            EXPECT_TRUE(whole.serversFound);
            EXPECT_EQ(whole.serversBegin, head.size());
            EXPECT_EQ(whole.serversEnd, head.size() + row.object.size());
            // The counts reveal duplicates: "tolvane-mcp" occurs twice in one row.
            EXPECT_EQ(part.counts, whole.counts);
            // entries runs parallel to names, so index k means the same server in both scans.
            for (size_t k = 0; k < names.size(); ++k) {
                EXPECT_EQ(part.entries[k].present, whole.entries[k].present);
                EXPECT_EQ(part.entries[k].command, whole.entries[k].command);
                EXPECT_EQ(part.entries[k].args, whole.entries[k].args);
            }
        }
    }
    // A span that is not exactly one object is refused.
    const std::string text = head + "{}" + tail;
    JsonEntryScan scan;
    std::string error;
    // This span takes in the space before "{}", which is already too much.
    EXPECT_FALSE(JsonValidator::scanServersObject(text, head.size() - 1, head.size() + 2, STRICT,
                                                  names, scan, error));
    // The whole text ends in a line break behind its closing brace, so it is not exactly one
    // object.
    EXPECT_FALSE(
        JsonValidator::scanServersObject(text, 0, text.size(), STRICT, names, scan, error));
}
