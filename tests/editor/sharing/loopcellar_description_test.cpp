// The shared preset's page in the insert preview: the page byte for byte,
// remote text escaped and never taken for a placeholder, and update times
// the service could not read.

#include "sharing/LoopcellarDescription.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>

#include <gtest/gtest.h>

namespace {

// Seconds since the epoch. The record's update time, the expected date and the fixed "now" in
// SetUp are all worked out from this one value, so it can change without touching the expected
// page.
constexpr int64_t kUpdated = 1700000000;

// The values are picked so that the page has to change them: an ampersand to escape, capitals that
// come out in lower case, and blank lines in the description. The licence stays unset, and tests
// that want one fill it in.
loopcellar::PatchExtended fixture()
{
    loopcellar::PatchExtended patch;
    patch.link = "https://loopcellar.example/patches/night-set/";
    patch.author.name = "Jane & Co";
    patch.categories = {{1, "arp", "Arpeggios"}};
    patch.tags = {{2, "live", "Live"}, {3, "dark", "Dark"}};
    patch.updated_at = kUpdated;
    patch.download_count = 42;
    // The line holding just spaces separates paragraphs like an empty one, and the blanks around
    // the second text are trimmed. The result is two paragraphs, "First line." and "Second
    // &lt;b&gt;line&lt;/b&gt;.", with no empty one between them.
    patch.content = "First line.\n\n   \n  Second <b>line</b>.  \n";
    return patch;
}

// The two arguments are the places where a licence changes the page: the comma after the download
// count and the licence span itself. With both empty, the line after the downloads still holds its
// three tabs, which a byte-for-byte comparison notices.
QString expectedPage(const QString& downloadsTail, const QString& licenseLine)
{
    // Formatted here with the system locale and local time, because a literal date would match on
    // some machines and not on others.
    const QString date =
        QLocale::system().toString(QDateTime::fromSecsSinceEpoch(kUpdated), QLocale::ShortFormat);
    return QStringLiteral(
               "\n<html>\n\t<head>\n"
               "\t\t<link rel=\"stylesheet\" type=\"text/css\" href=\"tvi:///style\" />\n"
               "\t</head>\n\t<body>\n"
               "\t\t<p><a class=\"patch-url\" "
               "href=\"https://loopcellar.example/patches/night-set/\">View on "
               "Loopcellar \u2197</a></p>\n"
               "\t\t<div class=\"patch-meta\">\n"
               "\t\t\t<span><span style=\"color: black;\">author:</span> jane &amp; "
               "co,</span>\n"
               "\t\t\t<span><span style=\"color: black;\">tags:</span> arpeggios live "
               "dark,</span>\n"
               "\t\t\t<span title=\"")
           + date
           + QStringLiteral("\"><span style=\"color: black;\">modified:</span> 3 hours "
                            "ago,</span>\n"
                            "\t\t\t<span><span style=\"color: black;\">downloads:</span> 42")
           + downloadsTail + QStringLiteral("</span>\n\t\t\t") + licenseLine
           + QStringLiteral("\n\t\t</div>\n"
                            "\t\t<div class=\"patch-description\"><p>First line.</p><p>Second "
                            "&lt;b&gt;line&lt;/b&gt;.</p></div>\n"
                            "\t</body>\n</html>\n");
}

class LoopcellarDescription : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Pins the time the page measures ages from. 3 * 3600 is 10800 seconds after the update,
        // which gives the "3 hours ago" in expectedPage; with the real clock that text would keep
        // changing.
        qApp->setProperty("editorUiFixtureNow",
                          QDateTime::fromSecsSinceEpoch(kUpdated + 3 * 3600, Qt::UTC));
    }
    // Setting an invalid QVariant removes a dynamic property, so the pinned time does not leak
    // into tests that run later in the same application.
    void TearDown() override { qApp->setProperty("editorUiFixtureNow", QVariant()); }
};

} // namespace

TEST_F(LoopcellarDescription, ThePageWithAndWithoutLicence)
{
    loopcellar::PatchExtended patch = fixture();
    EXPECT_EQ(stylizedLoopcellarDescription(patch), expectedPage(QString(), QString()));

    patch.license.id = 7;
    patch.license.name = "CC BY-SA";
    // Compared with the first page, a comma now follows 42 and the licence name appears in lower
    // case. Everything else must stay identical.
    EXPECT_EQ(stylizedLoopcellarDescription(patch),
              expectedPage(QStringLiteral(","),
                           QStringLiteral("<span><span style=\"color: black;\">license:</span> cc "
                                          "by-sa</span>")));
}

TEST_F(LoopcellarDescription, RemoteTextIsShownEscapedAndWhole)
{
    // Long enough to show a cut or a fixed-size buffer: all 3000 characters must be found in one
    // run.
    const QString longTag(3000, QLatin1Char('x'));
    const struct
    {
        const char* name;
        std::string author;
        std::string tag;
        std::string content;
        std::string licence;
        QString expected; // text the page must contain
        QString absent;   // text it must not
    } cases[] = {
        {"markers in the author", "%2 and %10", "t", "", "",
         QStringLiteral("author:</span> %2 and %10,"), QString()},
        {"markers in a tag and the description", "a", "%1%9", "keep %3 and %8", "",
         QStringLiteral("tags:</span> arpeggios %1%9,"), QStringLiteral("href=\"a\"")},
        {"a marker in the licence", "a", "t", "", "%9 licence",
         QStringLiteral("license:</span> %9 licence</span>"), QString()},
        {"markup in every text", "<script>x</script>", "\"q\"", "<img src=x>", "<i>l</i>",
         QStringLiteral("&lt;script&gt;x&lt;/script&gt;"), QStringLiteral("<script>")},
        {"a very long tag", "a", longTag.toStdString(), "", "", longTag, QString()},
        {"invalid UTF-8", "caf\xC3", "t", "ok \xFF\xFE", "", QStringLiteral("caf\uFFFD"),
         QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        loopcellar::PatchExtended patch = fixture();
        patch.author.name = c.author;
        // Replaces both fixture tags but leaves the category, which is why the expected tag lines
        // start with "arpeggios".
        patch.tags = {{9, "t", c.tag}};
        patch.content = c.content;
        if (!c.licence.empty()) {
            patch.license.id = 3;
            patch.license.name = c.licence;
        }
        const QString page = stylizedLoopcellarDescription(patch);
        EXPECT_TRUE(page.contains(c.expected)) << page.toStdString();
        // An empty string is contained in every string, so a case without a forbidden text has to
        // skip this check.
        if (!c.absent.isEmpty()) {
            EXPECT_FALSE(page.contains(c.absent)) << page.toStdString();
        }
        // The description's own markers stay as typed.
        if (!c.content.empty() && c.content.find('%') != std::string::npos) {
            // The paragraph is spelled out here, so a new case with a percent sign in its content
            // needs this same content or a check of its own.
            EXPECT_TRUE(page.contains(QStringLiteral("<p>keep %3 and %8</p>")));
        }
        // Nothing else of the page moved: the link and the count are there.
        EXPECT_TRUE(page.contains(
            QStringLiteral("href=\"https://loopcellar.example/patches/night-set/\"")));
        EXPECT_TRUE(page.contains(QStringLiteral("downloads:</span> 42")));
    }
}

TEST_F(LoopcellarDescription, EdgeCasesOfTheFacts)
{
    // Each case replaces the update time, categories, tags and content together, so nothing from
    // the fixture's own lists can satisfy the expected text by accident.
    const struct
    {
        const char* name;
        int64_t updated;
        std::vector<loopcellar::TaxonomyInline> categories, tags;
        std::string content;
        QString expected;
    } cases[] = {
        {"an unreadable time shows no date",
         -1,
         {},
         {},
         "x",
         QStringLiteral(
             "<span title=\"\"><span style=\"color: black;\">modified:</span> ,</span>")},
        {"no categories and no tags",
         kUpdated,
         {},
         {},
         "x",
         QStringLiteral("tags:</span> ,</span>")},
        {"categories come before tags",
         kUpdated,
         {{1, "b", "Bass"}},
         {{2, "a", "ACID"}},
         "x",
         QStringLiteral("tags:</span> bass acid,</span>")},
        {"a description without visible text",
         kUpdated,
         {},
         {},
         "\n  \n\t\n",
         QStringLiteral("<div class=\"patch-description\"></div>")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        loopcellar::PatchExtended patch = fixture();
        patch.updated_at = c.updated;
        patch.categories = c.categories;
        patch.tags = c.tags;
        patch.content = c.content;
        const QString page = stylizedLoopcellarDescription(patch);
        EXPECT_TRUE(page.contains(c.expected)) << page.toStdString();
        // Read as an unsigned 32-bit number, -1 becomes 4294967295 seconds, a date in February
        // 2106. The unreadable time must not show up as that year.
        EXPECT_FALSE(page.contains(QStringLiteral("2106")));
    }
}
