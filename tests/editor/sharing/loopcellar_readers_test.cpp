// The JSON readers of taxonomy pages, patch pages and patch details.
#include "sharing/loopcellar/RecordReaders.h"
#include "loopcellar_fixture.h"

#include <gtest/gtest.h>

using namespace loopcellar;
using nlohmann::json;

namespace {

// Runs one record through the page reader by wrapping it in an array. The patch is written only if
// the record reached the list, so after a failure it still holds what the caller put there.
result_t readPatch(const json& value, Patch& patch)
{
    std::vector<Patch> list;
    const std::string body = json::array({value}).dump();
    const result_t result = parsePatches(list, body.data(), body.size());
    if (!list.empty())
        patch = list.front();
    return result;
}

TEST(LoopcellarReaders, AWholePatchIsRead)
{
    Patch p;
    ASSERT_EQ(readPatch(lctest::patchJson(12), p), 0);
    EXPECT_EQ(p.id, 12);
    EXPECT_EQ(p.title, "Patch 12");
    EXPECT_EQ(p.created_at, 1714554487);
    EXPECT_EQ(p.updated_at, 1714644000 - 7200);
    EXPECT_EQ(p.view_count, 20);
    ASSERT_EQ(p.categories.size(), 1u);
    EXPECT_EQ(p.categories[0].name, "Arpeggios");
    EXPECT_EQ(p.platform.name, "Tolvane");
    EXPECT_EQ(p.author.name, "Ann");
    EXPECT_EQ(p.artwork.url, "https://svc/art.png");
}

struct FieldCase
{
    const char* name;
    const char* key;
    json value; // null json with remove=true drops the key
    bool remove;
    result_t result;
};

TEST(LoopcellarReaders, PatchFieldRules)
{
    // Platform and state must be objects, while a bad or missing author is only left empty.
    // Artwork may be null or lack its url but must not be another type. Numbers must be written as
    // integers and fit 32 bits, so 3000000000 is over the limit of 2147483647 and 12.0 counts as a
    // fraction.
    const FieldCase cases[] = {
        {"platform null", "platform", nullptr, false, RESULT_UNEXPECTED},
        {"platform absent", "platform", nullptr, true, RESULT_UNEXPECTED},
        {"state a string", "state", "published", false, RESULT_UNEXPECTED},
        {"author a string", "author", "Ann", false, 0},
        {"author absent", "author", nullptr, true, 0},
        {"artwork a string", "artwork", "https://x", false, RESULT_UNEXPECTED},
        {"artwork null", "artwork", nullptr, false, 0},
        {"artwork without url", "artwork", json::object(), false, 0},
        {"id too large", "id", 3000000000LL, false, RESULT_UNEXPECTED},
        {"id written as 12.0", "id", 12.0, false, RESULT_UNEXPECTED},
        {"id a string", "id", "12", false, RESULT_UNEXPECTED},
        {"count with a fraction", "view_count", 1.5, false, RESULT_UNEXPECTED},
        {"created_at a word", "created_at", "yesterday", false, 0},
        {"created_at a number", "created_at", 1714554487, false, RESULT_UNEXPECTED},
        {"title absent", "title", nullptr, true, RESULT_UNEXPECTED},
        {"tags an object", "tags", json::object(), false, RESULT_UNEXPECTED},
        {"tags with bad elements", "tags",
         json::array({1, {{"id", 2}}, {{"id", 3}, {"slug", "s"}, {"name", "n"}}}), false, 0},
    };
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case changes one key of a fresh, valid record, so its result can come from that key
        // alone.
        json value = lctest::patchJson(12);
        if (c.remove)
            value.erase(c.key);
        else
            value[c.key] = c.value;
        Patch p;
        p.title = "left over";
        EXPECT_EQ(readPatch(value, p), c.result);
        if (c.result != 0)
            continue;
        const std::string key = c.key;
        if (key == "author") {
            EXPECT_EQ(p.author.id, 0);
        } else if (key == "artwork") {
            EXPECT_EQ(p.artwork.url, "");
        } else if (key == "created_at") {
            // A time text that cannot be read gives -1 and the record is kept, whereas a value
            // that is not text fails it.
            EXPECT_EQ(p.created_at, -1);
        }
        if (key == "tags") {
            // Bad elements keep their place as empty entries instead of being dropped, so the
            // count stays at 3. The second has an id of 2 but lacks the other fields, and is reset
            // as a whole.
            ASSERT_EQ(p.tags.size(), 3u);
            EXPECT_EQ(p.tags[0].id, 0);
            EXPECT_EQ(p.tags[1].id, 0);
            EXPECT_EQ(p.tags[2].id, 3);
        }
    }
}

TEST(LoopcellarReaders, AFailedRecordIsResetAndEndsThePage)
{
    Patch p;
    p.title = "old";
    // A failed record is cleared, not left half filled, so the old title has to be gone.
    const rapidjson::Value empty(rapidjson::kObjectType);
    EXPECT_EQ(parse(p, empty), RESULT_UNEXPECTED);
    EXPECT_EQ(p.title, "");

    // The third element is a number. Reading stops there: the two records before it stay in the
    // list, and the good one after it is never reached.
    json page = json::array({lctest::patchJson(1), lctest::patchJson(2), 3, lctest::patchJson(4)});
    const std::string body = page.dump();
    std::vector<Patch> list;
    EXPECT_EQ(parsePatches(list, body.data(), body.size()), RESULT_UNEXPECTED);
    EXPECT_EQ(list.size(), 2u);
}

TEST(LoopcellarReaders, PagesThatAreNotArraysOfRecords)
{
    // The last body is valid JSON, 200000 arrays deep, so it must be refused for its content and
    // not as broken text. A reader that recursed once per level could run out of stack on it.
    const std::pair<std::string, result_t> cases[] = {
        {"[]", 0},
        {"{}", RESULT_UNEXPECTED},
        {"[1] trailing", RESULT_BAD_JSON},
        {"<html>", RESULT_BAD_JSON},
        {"", RESULT_BAD_JSON},
        {std::string(200000, '[') + std::string(200000, ']'), RESULT_UNEXPECTED},
    };
    for (const auto& [body, result] : cases) {
        // Cut to 20 characters because the nested body is 400000 long.
        SCOPED_TRACE(body.substr(0, 20));
        std::vector<Patch> patches;
        EXPECT_EQ(parsePatches(patches, body.data(), body.size()), result);
        std::vector<Taxonomy> entries;
        // The taxonomy reader has to give the same codes as the patch reader for the same bodies.
        EXPECT_EQ(parseObjects(entries, body.data(), body.size()), result);
    }
}

TEST(LoopcellarReaders, TaxonomyEntriesNeedEveryField)
{
    json page = lctest::taxonomyJson(1, 3);
    // Only the third entry is damaged, so the result is an error while the two entries before it
    // stay in the list.
    page[2].erase("description");
    const std::string body = page.dump();
    std::vector<Taxonomy> list;
    EXPECT_EQ(parseObjects(list, body.data(), body.size()), RESULT_UNEXPECTED);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].name, "entry2");
}

TEST(LoopcellarReaders, TextsStopAtTheirFirstNul)
{
    json value = lctest::patchJson(1);
    // The explicit length keeps the NUL in the value. It goes into the JSON as an escape, and the
    // reader cuts the title there without reporting an error.
    value["title"] = std::string("ab\0cd", 5);
    Patch p;
    ASSERT_EQ(readPatch(value, p), 0);
    EXPECT_EQ(p.title, "ab");
}

struct DetailCase
{
    const char* name;
    const char* key;
    json value;
    bool remove;
    result_t result;
};

TEST(LoopcellarReaders, DetailDocuments)
{
    // The detail is read on top of the record from the list, which supplies the fields the detail
    // reader does not take, such as the title.
    Patch listRecord;
    ASSERT_EQ(readPatch(lctest::patchJson(12), listRecord), 0);

    const DetailCase cases[] = {
        {"complete", "revision", "3", false, 0},
        {"license absent keeps it", "license", nullptr, true, 0},
        {"license null keeps it", "license", nullptr, false, 0},
        {"license a string", "license", "CC BY", false, RESULT_UNEXPECTED},
        {"files absent", "files", nullptr, true, RESULT_UNEXPECTED},
        {"files an object", "files", json::object(), false, RESULT_UNEXPECTED},
        {"content absent", "content", nullptr, true, RESULT_UNEXPECTED},
        {"revision a number", "revision", 3, false, RESULT_UNEXPECTED},
    };
    for (const DetailCase& c : cases) {
        SCOPED_TRACE(c.name);
        json detail = lctest::detailJson();
        if (c.remove)
            detail.erase(c.key);
        else
            detail[c.key] = c.value;
        // A different title in the detail proves that the one checked below comes from the list
        // record.
        detail["title"] = "not read from the detail";
        const std::string body = detail.dump();
        PatchExtended target;
        // A marker for the failing cases: the target may be written only once the whole document
        // has been accepted.
        target.revision = "untouched";
        EXPECT_EQ(processGetPatchResponse(target, body.data(), body.size(), listRecord), c.result);
        if (c.result != 0) {
            EXPECT_EQ(target.revision, "untouched");
            continue;
        }
        EXPECT_EQ(target.title, "Patch 12");
        ASSERT_EQ(target.files.size(), 1u);
        EXPECT_EQ(target.files[0].filename, "f.tvp");
        // Comparing with a std::string compares the text, where two char pointers would compare
        // addresses. The cases with this key that get here are the absent and the null license,
        // and both leave the name empty.
        EXPECT_EQ(target.license.name, c.key == std::string("license") ? "" : "CC BY");
    }
    PatchExtended target;
    // Valid JSON of the wrong shape and broken JSON give different codes. The lengths 2 and 1 are
    // passed by hand, without the closing NUL.
    EXPECT_EQ(processGetPatchResponse(target, "[]", 2, listRecord), RESULT_UNEXPECTED);
    EXPECT_EQ(processGetPatchResponse(target, "{", 1, listRecord), RESULT_BAD_JSON);
}

TEST(LoopcellarReaders, FilesWithUnbelievableSizesAreEmptied)
{
    Patch listRecord;
    ASSERT_EQ(readPatch(lctest::patchJson(12), listRecord), 0);
    json detail = lctest::detailJson();
    // 2000000000 fits a signed 32 bit integer, so it is refused as an implausible size and not
    // because it overflows.
    detail["files"].push_back(
        {{"id", 2}, {"url", "u"}, {"filesize", 2000000000}, {"filename", "huge"}});
    detail["files"].push_back(
        {{"id", 3}, {"url", "u"}, {"filesize", -1}, {"filename", "negative"}});
    detail["files"].push_back({{"id", 4}, {"url", "u"}, {"filename", "no size"}});
    const std::string body = detail.dump();
    PatchExtended target;
    ASSERT_EQ(processGetPatchResponse(target, body.data(), body.size(), listRecord), 0);
    // Files that are refused keep their slot, as bad tags do, and the document as a whole still
    // succeeds. The loop starts at 1 because file 0 is the good one from the fixture.
    ASSERT_EQ(target.files.size(), 4u);
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(target.files[i].id, 0);
        EXPECT_EQ(target.files[i].filesize, 0);
        EXPECT_EQ(target.files[i].filename, "");
    }
}

} // namespace
