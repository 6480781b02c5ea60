// The signed news document: layout, signature, schema and version checks,
// and the readers of the latest releases and the message.
#include "news_signing.h"
#include "online/NewsDocument.h"

#include <gtest/gtest.h>

#include <cstring>

using newstest::documentMembers;

namespace {

// The verification key is global state that parseAndValidateNews() depends on. Each test runs with
// the test key installed, and the build's own key is put back afterwards so that later tests do
// not inherit the change.
class NewsDocumentTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(key().valid());
        m_buildKey = newsVerificationKey();
        setNewsVerificationKey(key().publicDer());
    }
    void TearDown() override { setNewsVerificationKey(m_buildKey); }

    static const newstest::NewsKey& key()
    {
        // Made on first use and then shared by the fixture's tests, so documents signed in one
        // test body match the key that SetUp() installed.
        static const newstest::NewsKey k;
        return k;
    }
    // A refusal can show up as a parse error or as a document that is no object, so both are
    // checked.
    static bool accepted(const std::string& text, bool validate = true)
    {
        const NewsDocument document = parseAndValidateNews(text.data(), text.size(), validate);
        return !document.HasParseError() && document.IsObject();
    }

    QByteArray m_buildKey;
};

TEST_F(NewsDocumentTest, ASignedDocumentIsRead)
{
    const std::string text = key().sign(documentMembers());
    // The layout is fixed: the signature text fills bytes 15 to 358, these three characters
    // follow, and the members start at 362. 365 bytes is one more than the length refused in a
    // test below.
    ASSERT_GE(text.size(), 365u);
    ASSERT_EQ(text.compare(359, 3, "\", "), 0);
    const NewsDocument document = parseAndValidateNews(text.data(), text.size(), true);
    ASSERT_TRUE(document.IsObject());

    const latest_version_info_t info = parseNewsForLatestVersionInfo(document);
    EXPECT_EQ(info.wversion, 43u);
    EXPECT_EQ(info.editorVersion, "1.17.1");
    EXPECT_TRUE(info.editorImportant);
    EXPECT_EQ(info.platforms[1].url, "https://dl/mac");
    EXPECT_EQ(info.platforms[1].sha256, "ab");
    EXPECT_EQ(info.firmwareVersion, "1.9.2");
    EXPECT_EQ(info.firmwareDownload.url, "http://127.0.0.1:1/fw.zfw");
    EXPECT_EQ(info.firmwareDownload.sha256, "cafe");
}

TEST_F(NewsDocumentTest, EverySignedOrLaidOutByteIsChecked)
{
    const std::string text = key().sign(documentMembers());
    const std::size_t last = text.size() - 1;
    struct Region
    {
        const char* name;
        std::size_t from, to; // inclusive
        bool accepted;
    };
    // The regions join without gaps from byte 0 to the last, so a change of layout has to move
    // both neighbours of a boundary.
    const Region regions[] = {
        {"opening brace", 0, 0, false},
        {"key and prefix (layout)", 1, 14, false},
        {"signature text", 15, 358, false},
        {"quote, comma and space after it (layout)", 359, 361, false},
        {"members", 362, last - 1, false},
        {"the unsigned last byte", last, last, true},
    };
    for (const Region& r : regions) {
        // A few positions of each region, its ends included.
        for (std::size_t at : {r.from, (r.from + r.to) / 2, r.to}) {
            SCOPED_TRACE(std::string(r.name) + " at " + std::to_string(at));
            // Other bytes become 'A', or 'B' where an 'A' already stood, so the text is certain to
            // differ from the signed one.
            std::string tampered = text;
            // The last byte is blank space after the document; another blank
            // keeps it JSON, so only the signature check can refuse it.
            tampered[at] = at == last ? ' ' : tampered[at] == 'A' ? 'B' : 'A';
            EXPECT_EQ(accepted(tampered), r.accepted);
        }
    }
    EXPECT_TRUE(accepted(text));
}

TEST_F(NewsDocumentTest, RefusesWhatIsNotOneSignedVersionOneDocument)
{
    // A correct signature from a key that was not installed, so the refusal is down to the key and
    // not the layout.
    const newstest::NewsKey otherKey;
    std::string shortText = key().sign(documentMembers()).substr(0, 364);
    // Cases with validate off show what is refused without the schema: version 2 fails either way,
    // while the hyphenated date fails just with validation on. The last two texts are signed
    // correctly, so it is the parsing that must refuse them.
    const struct
    {
        const char* name;
        std::string text;
        bool validate;
        bool accepted;
    } cases[] = {
        {"364 bytes", shortText, false, false},
        {"another key", otherKey.sign(documentMembers()), true, false},
        {"version 2", key().sign(documentMembers("", 2)), false, false},
        {"version 2 validated", key().sign(documentMembers("", 2)), true, false},
        {"no wversion", key().sign(documentMembers("")), true, true},
        {"hyphen date key validated", key().sign(documentMembers("", 1, "2024-05-01")), true,
         false},
        {"hyphen date key unvalidated", key().sign(documentMembers("", 1, "2024-05-01")), false,
         true},
        {"not JSON after the signature", key().sign("\"version\": 1,"), false, false},
        {"an array member root", key().sign(documentMembers() + "]"), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(accepted(c.text, c.validate), c.accepted);
    }
    // A document without wversion is still valid and reads as 0, so callers can't tell a missing
    // value from a zero.
    const std::string noWversion = key().sign(documentMembers(""));
    EXPECT_EQ(parseNewsForLatestVersionInfo(
                  parseAndValidateNews(noWversion.data(), noWversion.size(), true))
                  .wversion,
              0u);
}

TEST_F(NewsDocumentTest, TheBuiltInCopyVerifiesUnderTheBuildKey)
{
    // SetUp() has installed the test key, under which the embedded document would not verify.
    setNewsVerificationKey(m_buildKey);
    // The length counts the closing NUL, which takes the place of the last byte that the signature
    // does not cover.
    EXPECT_EQ(EMBEDDED_NEWS[EMBEDDED_NEWS_LEN - 1], '\0');
    const NewsDocument document = parseAndValidateNews(EMBEDDED_NEWS, EMBEDDED_NEWS_LEN, false);
    ASSERT_TRUE(document.IsObject());
    const latest_version_info_t info = parseNewsForLatestVersionInfo(document);
    // These expectations describe the embedded document itself and must change along with it.
    EXPECT_EQ(info.wversion, 42u);
    EXPECT_TRUE(info.editorVersion.empty());
    EXPECT_FALSE(info.firmwareVersion.empty());
    // Its latest has no editor, which the schema asks for.
    EXPECT_FALSE(parseAndValidateNews(EMBEDDED_NEWS, EMBEDDED_NEWS_LEN, true).IsObject());
    // The schema itself is what validation reads.
    EXPECT_EQ(TV_NEWS_SCHEMA[TV_NEWS_SCHEMA_LEN - 1], '\0');
    EXPECT_NE(std::strstr(TV_NEWS_SCHEMA, "/json/tv-news-1.json"), nullptr);
}

// Takes the message as raw JSON and puts it before the other members, hence the closing comma. It
// replaces the default argument, so these documents carry no wversion.
std::string withMessage(const std::string& message)
{
    return documentMembers("\"message\": " + message + ", ");
}

TEST_F(NewsDocumentTest, MessagesAreShownOnlyInTheirWindow)
{
    // The windows reach from 2020 to 2999 or end in 2021, so the results do not hang on the day of
    // the run. The version is read even when the message is not shown, as in the ended case; an
    // unreadable start gives -1 instead.
    const struct
    {
        const char* name;
        std::string message;
        bool valid;
        int version;
    } cases[] = {
        {"now inside",
         R"({"version": 3, "start": "2020-01-01T00:00:00Z", "end": "2999-01-01T00:00:00Z", "title": "T", "contents": "<p>Hi</p>"})",
         true, 3},
        {"ended",
         R"({"version": 3, "start": "2020-01-01T00:00:00Z", "end": "2021-01-01T00:00:00Z", "contents": "<p>Hi</p>"})",
         false, 3},
        {"start unreadable",
         R"({"version": 3, "start": "soon", "end": "2999-01-01T00:00:00Z", "contents": "x"})",
         false, -1},
        {"empty contents",
         R"({"version": 3, "start": "2020-01-01T00:00:00Z", "end": "2999-01-01T00:00:00Z", "contents": ""})",
         false, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = key().sign(withMessage(c.message));
        const NewsDocument document = parseAndValidateNews(text.data(), text.size(), true);
        ASSERT_TRUE(document.IsObject());
        latest_message_t message;
        // A value that no case expects, so a parser that leaves the version untouched fails.
        message.version = 99;
        EXPECT_EQ(parseLatestMessage(message, document), c.valid);
        EXPECT_EQ(message.version, c.version);
        // An ended message is refused yet keeps its contents, so the return value alone decides
        // whether to show it.
        if (c.version == 3) {
            EXPECT_EQ(message.contents.isEmpty(), std::string(c.name) == "empty contents");
        }
    }
    const std::string none = key().sign(documentMembers());
    latest_message_t message;
    // Without a message member the old version must be overwritten with -1, not left at 5.
    message.version = 5;
    EXPECT_FALSE(parseLatestMessage(message, parseAndValidateNews(none.data(), none.size(), true)));
    EXPECT_EQ(message.version, -1);
    EXPECT_TRUE(message.title.isEmpty());
}

TEST(NewsVersions, DottedVersionsCompareByNumber)
{
    // Missing parts count as 0, so "1.17" and "1.17.0" are equal and neither is less. Parts
    // compare as numbers, which puts 9 before 10. A part that is no number also acts as 0: "1.2.x"
    // equals "1.2.0" and is less than "1.2.1". Equal pairs are tried in both directions, because a
    // single false could also mean greater.
    const struct
    {
        const char* a;
        const char* b;
        bool less;
    } cases[] = {
        {"1.17.0", "1.17.0", false}, {"1.17", "1.17.0", false},  {"1.17.0", "1.17", false},
        {"1.9.0", "1.10.0", true},   {"1.10.0", "1.9.0", false}, {"", "0.0.1", true},
        {"2", "1.99", false},        {"1.2.x", "1.2.0", false},  {"1.2.0", "1.2.x", false},
        {"1.2.x", "1.2.1", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " < " + c.b);
        EXPECT_EQ(versionIsLess(QString::fromLatin1(c.a), QString::fromLatin1(c.b)), c.less);
    }
}

} // namespace
