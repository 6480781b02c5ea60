/*
 * Pins down how ConfigEditor edits JSON-like text by comparing whole output strings, so a stray
 * change to spacing, commas or comments shows up. Two parameterized tables drive insertKey and
 * removeKey through one assertion apiece. The scan tests then check the lower-level steps: value
 * ranges, string reading, whitespace skipping, indent detection and range replacement. The last
 * test feeds cut-off texts and checks that returned offsets stay within the text. The tests share
 * no state, since the methods are static and get the text as an argument.
 */
#include "mcp_config/ConfigEditor.h"

#include <gtest/gtest.h>

using mcpconfig::ConfigEditor;
using mcpconfig::KeyPath;

namespace {

// objectPath names the object that receives the new member, not the member itself; an empty path
// means the top-level object.
struct InsertCase
{
    const char* name;
    std::string text;
    KeyPath objectPath;
    std::string expected;
};

// Test names show the case's name, not its bytes.
void PrintTo(const InsertCase& c, std::ostream* os) { *os << c.name; }

class InsertKeyTest : public ::testing::TestWithParam<InsertCase>
{
};

TEST_P(InsertKeyTest, SplicesTheMemberExactly)
{
    const InsertCase& c = GetParam();
    EXPECT_EQ(ConfigEditor::insertKey(c.text, c.objectPath, "k", "1"), c.expected);
}

// The comma goes right after the previous value, so in AfterTrailingComment it lands before "//
// note", where the comment cannot swallow it. An existing trailing comma is reused instead of
// doubled. The new member takes its siblings' indent (8 spaces in NestedKeepsClosingIndent); in an
// empty object it goes one unit deeper than the closing brace, as in TabIndent. A path or
// top-level object that is not there returns the text unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, InsertKeyTest,
    ::testing::Values(
        InsertCase{"EmptyTopLevel", "{}", {}, "{\n  \"k\": 1\n}"},
        InsertCase{"OneLineNestedEmpty",
                   "{\"mcpServers\": {}}",
                   {"mcpServers"},
                   "{\"mcpServers\": {\n  \"k\": 1\n}}"},
        InsertCase{"AfterLastMember", "{\n  \"a\": 1\n}\n", {}, "{\n  \"a\": 1,\n  \"k\": 1\n}\n"},
        InsertCase{"AfterTrailingComment",
                   "{\n  \"a\": 1 // note\n}",
                   {},
                   "{\n  \"a\": 1, // note\n  \"k\": 1\n}"},
        InsertCase{"BesideTrailingComma", "{\n  \"a\": 1,\n}", {}, "{\n  \"a\": 1,\n  \"k\": 1\n}"},
        InsertCase{"NestedKeepsClosingIndent",
                   "{\n    \"s\": {\n        \"x\": 2\n    }\n}",
                   {"s"},
                   "{\n    \"s\": {\n        \"x\": 2,\n        \"k\": 1\n    }\n}"},
        InsertCase{
            "TabIndent", "{\n\t\"s\": {\n\t}\n}", {"s"}, "{\n\t\"s\": {\n\t\t\"k\": 1\n\t}\n}"},
        InsertCase{"CrLfKeepsCrBeforeInsert",
                   "{\r\n  \"a\": 1\r\n}\r\n",
                   {},
                   "{\r\n  \"a\": 1,\n  \"k\": 1\n}\r\n"},
        InsertCase{"AbsentPathUnchanged", "{\"a\": {}}", {"b"}, "{\"a\": {}}"},
        InsertCase{"NoObjectUnchanged", "[1, 2]", {}, "[1, 2]"}),
    [](const auto& info) { return std::string(info.param.name); });

// Unlike objectPath in InsertCase, path ends with the key to remove: {"s", "x"} removes "x" from
// the object "s".
struct RemoveCase
{
    const char* name;
    std::string text;
    KeyPath path;
    std::string expected;
};

// Test names show the case's name, not its bytes.
void PrintTo(const RemoveCase& c, std::ostream* os) { *os << c.name; }

class RemoveKeyTest : public ::testing::TestWithParam<RemoveCase>
{
};

TEST_P(RemoveKeyTest, RemovesTheMemberExactly)
{
    const RemoveCase& c = GetParam();
    EXPECT_EQ(ConfigEditor::removeKey(c.text, c.path), c.expected);
}

// A first or middle member goes together with the comma after it; a last member takes the comma
// before it, or the object would end in a dangling comma. If a comment stands between that comma
// and the last member, just the comma and the member go. In LastAfterALineComment the line break
// must also stay, or the closing brace would become part of the "//" comment. Commas inside
// comments do not count as separators.
INSTANTIATE_TEST_SUITE_P(
    Cases, RemoveKeyTest,
    ::testing::Values(
        RemoveCase{"First",
                   "{\n  \"a\": 1,\n  \"b\": 2,\n  \"c\": 3\n}",
                   {"a"},
                   "{\n  \"b\": 2,\n  \"c\": 3\n}"},
        RemoveCase{"Middle",
                   "{\n  \"a\": 1,\n  \"b\": 2,\n  \"c\": 3\n}",
                   {"b"},
                   "{\n  \"a\": 1,\n  \"c\": 3\n}"},
        RemoveCase{
            "LastJoinsClosingBrace", "{\n  \"a\": 1,\n  \"b\": 2\n}", {"b"}, "{\n  \"a\": 1}"},
        RemoveCase{"Only", "{\n  \"a\": 1\n}", {"a"}, "{\n}"},
        RemoveCase{"SingleLineSecond", "{\"a\": 1, \"b\": 2}", {"b"}, "{\"a\": 1}"},
        RemoveCase{"SingleLineFirst", "{\"a\": 1, \"b\": 2}", {"a"}, "{ \"b\": 2}"},
        RemoveCase{"CrLfMiddle",
                   "{\r\n  \"a\": 1,\r\n  \"b\": 2,\r\n  \"c\": 3\r\n}",
                   {"b"},
                   "{\r\n  \"a\": 1,\r\n  \"c\": 3\r\n}"},
        RemoveCase{
            "CommaOnItsOwnLine", "{\n  \"a\": 1\n  ,\n  \"b\": 2\n}", {"b"}, "{\n  \"a\": 1}"},
        RemoveCase{"NestedObjectValue",
                   "{\"s\": {\n    \"x\": {\"y\": [1, {}]},\n    \"z\": 0\n}}",
                   {"s", "x"},
                   "{\"s\": {\n    \"z\": 0\n}}"},
        // Comments between a member and its separating comma stay byte for byte.
        RemoveCase{"LastAfterALineComment",
                   "{\n  \"a\": 1, // note, \"x\"\n  \"b\": 2\n}",
                   {"b"},
                   "{\n  \"a\": 1 // note, \"x\"\n}"},
        RemoveCase{"LastAfterABlockComment",
                   "{\"a\": 1, /* x, */ \"b\": 2}",
                   {"b"},
                   "{\"a\": 1 /* x, */}"},
        RemoveCase{
            "CommentBeforeTheComma", "{\"a\": 1 /* x */, \"b\": 2}", {"a"}, "{ /* x */ \"b\": 2}"},
        RemoveCase{"NestedLastAfterAComment",
                   "{\"s\": {\r\n  \"x\": 0, // keep\r\n  \"y\": 1\r\n}}",
                   {"s", "y"},
                   "{\"s\": {\r\n  \"x\": 0 // keep\r\n}}"},
        RemoveCase{
            "AbsentPathByteForByte", "{ \"a\" : 1 , /* c */ }", {"zz"}, "{ \"a\" : 1 , /* c */ }"},
        RemoveCase{"EmptyPath", "{\"a\": 1}", {}, "{\"a\": 1}"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConfigEditorScan, FindValueRangeFollowsPathsThroughCommentsAndCommas)
{
    // The text has comments, a doubled comma and a trailing comma, so the lookup must work on
    // input that strict JSON refuses.
    const std::string text =
        "// head\n{ /* x */ \"a\" : { \"q\": [1,2], , \"b\": 1 , }, \"a\": {\"b\": 2}}";
    auto r = ConfigEditor::findValueRange(text, {"a", "b"});
    ASSERT_TRUE(r.found);
    EXPECT_EQ(text.substr(r.begin, r.end - r.begin), "1"); // first duplicate wins

    // A path does not descend into arrays.
    EXPECT_FALSE(ConfigEditor::findValueRange("[{\"a\": 1}]", {"a"}).found);
    EXPECT_FALSE(ConfigEditor::findValueRange("{\"\\u0061\": 1}", {"a"}).found);
    EXPECT_FALSE(ConfigEditor::findValueRange("{\"a\": 1}", {}).found);
    // The path goes on below a number, which has no members.
    EXPECT_FALSE(ConfigEditor::findValueRange("{\"a\": 1}", {"a", "b"}).found);

    // The brace and the escaped quote inside the string must not end the object early.
    const std::string nested = "{\"a\": {\"b\": \"x}\\\"y\"}}";
    r = ConfigEditor::findValueRange(nested, {"a"});
    ASSERT_TRUE(r.found);
    EXPECT_EQ(nested.substr(r.begin, r.end - r.begin), "{\"b\": \"x}\\\"y\"}");
}

TEST(ConfigEditorScan, ReadJsonStringDecodesOnlySimpleEscapes)
{
    size_t pos = 0;
    EXPECT_EQ(ConfigEditor::readJsonString("\"a\\\"b\\n\\u0041\"z", pos), "a\"b\nu0041");
    EXPECT_EQ(pos, 14u);
    pos = 0;
    // An unterminated string gives what was read, and pos stops at the end of the text.
    EXPECT_EQ(ConfigEditor::readJsonString("\"open", pos), "open");
    EXPECT_EQ(pos, 5u);
    pos = 1;
    EXPECT_EQ(ConfigEditor::readJsonString("x\"", pos), "");
    EXPECT_EQ(pos, 2u);
    pos = 0;
    // A lone backslash at the end has nothing to escape and is dropped.
    EXPECT_EQ(ConfigEditor::readJsonString("\"\\", pos), "");
    EXPECT_EQ(pos, 2u);
}

TEST(ConfigEditorScan, SkipWsHandlesCommentsAndTheirTruncatedForms)
{
    // Four whitespace characters, the line comment with its line break (4 to 8) and the block
    // comment (9 to 15) put the "x" at 16.
    EXPECT_EQ(ConfigEditor::skipWS(" \t\r\n// c\n/* d */x", 0), 16u);
    // A single slash opens no comment, so the scan stops on it.
    EXPECT_EQ(ConfigEditor::skipWS("/x", 0), 0u);
    EXPECT_EQ(ConfigEditor::skipWS("/", 0), 0u);
    EXPECT_EQ(ConfigEditor::skipWS("// only", 0), 7u);
    EXPECT_EQ(ConfigEditor::skipWS("/* open x", 0), 8u); // continues at the last character
    // The same cut-off comment, but its last character is a space, which is skipped as well: 9 is
    // the text's length.
    EXPECT_EQ(ConfigEditor::skipWS("/* open  ", 0), 9u);
    EXPECT_EQ(ConfigEditor::skipWS("/*", 0), 2u);
    EXPECT_EQ(ConfigEditor::skipWS("/*/", 0), 2u);
    EXPECT_EQ(ConfigEditor::skipWS("", 0), 0u);
    // A start beyond the end comes back as the text's length.
    EXPECT_EQ(ConfigEditor::skipWS("ab", 5), 2u);
}

TEST(ConfigEditorScan, DetectIndent)
{
    EXPECT_EQ(ConfigEditor::detectIndent("{\n    \"a\": 1\n}").unit, "    ");
    EXPECT_EQ(ConfigEditor::detectIndent("{\n\t\"a\": 1\n}").unit, "\t");
    // With no indented line to learn from, the unit defaults to two spaces.
    EXPECT_EQ(ConfigEditor::detectIndent("{\"a\": 1}").unit, "  ");
    // The first indented line does not decide alone: one space followed by three gives three.
    EXPECT_EQ(ConfigEditor::detectIndent("{\n \"a\": 1,\n   \"b\": 2\n}").unit, "   ");
    EXPECT_TRUE(ConfigEditor::detectIndent("{}\n").trailingNewline);
    EXPECT_FALSE(ConfigEditor::detectIndent("{}").trailingNewline);
    // A line of nothing but spaces counts as well.
    EXPECT_EQ(ConfigEditor::detectIndent("{}\n      ").unit, "      ");
}

TEST(ConfigEditorScan, ReplaceRangeClampsOutOfRangeOffsets)
{
    EXPECT_EQ(ConfigEditor::replaceRange("abcdef", {true, 1, 3}, "X"), "aXdef");
    // The end is cut from 99 to 3, so just the "c" is replaced.
    EXPECT_EQ(ConfigEditor::replaceRange("abc", {true, 2, 99}, "X"), "abX");
    // The begin is cut to 3 and the end lies before it, which leaves an empty range: the text is
    // appended.
    EXPECT_EQ(ConfigEditor::replaceRange("abc", {true, 99, 1}, "X"), "abcX");
}

// Every prefix of a realistic text: the scanner stays in bounds and the
// splice operations return something (ASan/UBSan builds catch the rest).
TEST(ConfigEditorScan, TruncatedTextsStayInBounds)
{
    const std::string text =
        "{\n  // c\n  \"mcpServers\": {\n    \"x\": {\"command\": \"a\\\"b\", \"args\": [\"/*\"]},"
        "\n    /* b */ \"tolvane-mcp\": {\"command\": \"y\"}\n  },\n  \"z\": [1, {\"q\": null}]\n}\n";
    // The cut falls once at each byte, so also inside strings, escapes and comments.
    for (size_t n = 0; n <= text.size(); ++n) {
        const std::string t = text.substr(0, n);
        // The results are ignored on purpose; these calls just have to return.
        ConfigEditor::findValueRange(t, {"mcpServers", "tolvane-mcp"});
        ConfigEditor::insertKey(t, {"mcpServers"}, "k", "{}");
        ConfigEditor::insertKey(t, {}, "k", "{}");
        ConfigEditor::removeKey(t, {"mcpServers", "x"});
        ConfigEditor::removeKey(t, {"z"});
        for (size_t p = 0; p <= t.size(); ++p) {
            EXPECT_LE(ConfigEditor::skipWS(t, p), std::max(p, t.size()));
            EXPECT_LE(ConfigEditor::skipJsonValue(t, p), std::max(p, t.size()));
        }
    }
}

} // namespace
