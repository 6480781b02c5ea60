// The preset patch on a window-less document: request checks in their order,
// the operation failures with their codes and texts, the trial that keeps a
// bad result out, no-op patches, and seeded random patches that leave the
// document either byte for byte as it was or changed by one undo step.

#include "local_api_document_support.h"

#include "app/LocalApiJsonPatch.h"
#include "app/tolvane_editor.h"

#include <cstring>
#include <random>

namespace {

class LocalApiPresetPatchTest : public LocalApiDocumentTest
{
protected:
    // Reads the revision at the moment of the call, so the request passes the revision check and
    // the test reaches the patch itself. Tests of the checks before that use patchWith() with a
    // body of their own.
    QJsonObject patch(const QJsonArray& operations, int status = 200)
    {
        return patchWith(QJsonObject{{"expectedRevision", revision()}, {"patch", operations}},
                         status);
    }
    QJsonObject patchWith(const QJsonObject& body, int expectedStatus)
    {
        // Starts at a value that no test expects, so a call that forgets to set the status is
        // noticed.
        int status = 0;
        const QJsonObject answer =
            tolvane_editor::applyLocalApiApplyPresetPatchToModel(doc, nullptr, names, body, status);
        EXPECT_EQ(status, expectedStatus) << QJsonDocument(answer).toJson().toStdString();
        return answer;
    }
    // Text that isn't valid JSON becomes an empty array, which is an accepted patch without
    // effect. A typo in a test's literal therefore shows up as an unexpected success, not as a
    // parse error.
    static QJsonArray ops(const char* text) { return QJsonDocument::fromJson(text).array(); }
};

TEST_F(LocalApiPresetPatchTest, RequestChecksRunBeforeTheRevisionAndTheDocument)
{
    buildSmallPreset();
    // Any value other than the current revision would do; this one stays non-negative, so it
    // passes the format check and fails only the comparison.
    const int stale = revision() + 5;
    struct Case
    {
        const char* name;
        QJsonObject body;
        int status;
        QJsonObject answer;
    };
    // The bodies store the revision once, which holds for the whole loop because a refused request
    // must not advance it. In the fourth case both the element 7 and the revision are wrong: the
    // answer is 400 with index 1 and not 409, so the elements are checked first.
    const Case cases[] = {
        {"no revision",
         {{"patch", QJsonArray()}},
         400,
         {{"ok", false}, {"error", "expectedRevision must be a non-negative integer."}}},
        {"negative revision",
         {{"expectedRevision", -1}, {"patch", QJsonArray()}},
         400,
         {{"ok", false}, {"error", "expectedRevision must be a non-negative integer."}}},
        {"patch an object",
         {{"expectedRevision", revision()}, {"patch", QJsonObject()}},
         400,
         {{"ok", false}, {"error", "patch must be an array of RFC6902 operations."}}},
        {"a non-object element wins over a stale revision",
         {{"expectedRevision", stale}, {"patch", ops(R"([{"op":"test","path":""},7])")}},
         400,
         {{"ok", false},
          {"error", "Each patch operation must be an object."},
          {"failedOperationIndex", 1}}},
        {"stale revision",
         {{"expectedRevision", stale}, {"patch", QJsonArray()}},
         409,
         {{"ok", false},
          {"error", "Revision mismatch."},
          {"expectedRevision", stale},
          {"revision", revision()}}},
    };
    const QByteArray before = binary();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(patchWith(c.body, c.status), c.answer);
    }
    EXPECT_EQ(binary(), before);
    EXPECT_EQ(stack.count(), 0);

    // A revision written as a decimal string is accepted as well as a number.
    const QJsonObject asString = patchWith(
        {{"expectedRevision", QString::number(revision())}, {"patch", QJsonArray()}}, 200);
    EXPECT_EQ(asString.value("ok"), QJsonValue(true));
}

TEST_F(LocalApiPresetPatchTest, AnEmptyPatchChangesNothing)
{
    buildSmallPreset();
    const QByteArray before = binary();
    const int at = revision();
    // Comparing the whole object also catches extra keys. The revision stays the same, since a
    // patch without effect pushes no undo step.
    EXPECT_EQ(patch(QJsonArray()), (QJsonObject{{"ok", true},
                                                {"operation", "apply_preset_patch"},
                                                {"revision", at},
                                                {"wouldChange", false}}));
    EXPECT_EQ(binary(), before);
    EXPECT_EQ(stack.count(), 0);
}

TEST_F(LocalApiPresetPatchTest, AChangeIsOneUndoStep)
{
    buildSmallPreset();
    const QByteArray before = binary();
    const int at = revision();
    const QJsonObject answer =
        patch(ops(R"([{"op":"replace","path":"/description","value":"Patched"}])"));
    EXPECT_EQ(answer.value("ok"), QJsonValue(true));
    EXPECT_EQ(answer.value("operation"), QJsonValue("apply_preset_patch"));
    EXPECT_EQ(answer.value("wouldChange"), QJsonValue(true));
    // The answer carries the revision after the change, which a client needs for its next patch.
    EXPECT_EQ(answer.value("revision"), QJsonValue(at + 1));
    EXPECT_EQ(revision(), at + 1);
    EXPECT_EQ(doc.getDescription(), QLatin1String("Patched"));
    EXPECT_EQ(stack.count(), 1);
    stack.undo();
    EXPECT_EQ(binary(), before);
}

TEST_F(LocalApiPresetPatchTest, AFailedOperationNamesItsIndexCodeAndText)
{
    buildSmallPreset();
    // Each patch fails at the given index. The code tells a malformed operation (invalid_patch)
    // from a well-formed one that can't be carried out on this preset.
    struct Case
    {
        const char* name;
        const char* patch;
        int index;
        const char* code;
        const char* message;
    };
    // The first patch changes the description before its test fails, so an early success has to be
    // dropped too. "add without value" also names a missing parent, yet reports invalid_patch: the
    // shape is checked before the path is followed. "/rows/-" means the place after the last
    // element, which add can use but replace can't. In the shifted move the target is looked up
    // after the removal, so "/rows/1" is the former third row.
    const Case cases[] = {
        {"failing test at 1",
         R"([{"op":"replace","path":"/description","value":"x"},
             {"op":"test","path":"/description","value":"y"}])",
         1, "test_failed", "JSON Patch test operation failed"},
        {"test of a missing path", R"([{"op":"test","path":"/nope","value":1}])", 0, "test_failed",
         "JSON Patch test operation failed"},
        {"no op", R"([{"path":"/description","value":"x"}])", 0, "invalid_patch",
         "Invalid JSON Patch document"},
        {"op not a string", R"([{"op":5,"path":"/description"}])", 0, "invalid_patch",
         "Invalid JSON Patch document"},
        {"no path", R"([{"op":"remove"}])", 0, "invalid_patch", "Invalid JSON Patch document"},
        {"path without a slash", R"([{"op":"remove","path":"description"}])", 0, "invalid_patch",
         "Invalid JSON Patch document"},
        {"bad escape", R"([{"op":"remove","path":"/rows/~2"}])", 0, "invalid_patch",
         "Invalid JSON Patch document"},
        {"test without value", R"([{"op":"test","path":"/description"}])", 0, "invalid_patch",
         "Invalid JSON Patch document"},
        {"add without value", R"([{"op":"add","path":"/nope/x"}])", 0, "invalid_patch",
         "Invalid JSON Patch document"},
        {"copy without from", R"([{"op":"copy","path":"/x"}])", 0, "invalid_patch",
         "Invalid JSON Patch document"},
        {"add into nowhere", R"([{"op":"add","path":"/nope/x","value":1}])", 0, "add_failed",
         "JSON Patch add operation failed"},
        {"add below a text", R"([{"op":"add","path":"/description/x","value":1}])", 0, "add_failed",
         "JSON Patch add operation failed"},
        {"add past an array's end", R"([{"op":"add","path":"/rows/9","value":{}}])", 0,
         "add_failed", "JSON Patch add operation failed"},
        {"remove a missing key", R"([{"op":"remove","path":"/nope"}])", 0, "remove_failed",
         "JSON Patch remove operation failed"},
        {"remove below a text", R"([{"op":"remove","path":"/description/x"}])", 0, "remove_failed",
         "JSON Patch remove operation failed"},
        {"remove the root", R"([{"op":"remove","path":""}])", 0, "remove_failed",
         "JSON Patch remove operation failed"},
        {"replace a missing index", R"([{"op":"replace","path":"/rows/-","value":1}])", 0,
         "replace_failed", "JSON Patch replace operation failed"},
        {"move from nowhere", R"([{"op":"move","from":"/nope","path":"/x"}])", 0, "move_failed",
         "JSON Patch move operation failed"},
        {"move into itself", R"([{"op":"move","from":"/rows","path":"/rows/0"}])", 0, "move_failed",
         "JSON Patch move operation failed"},
        {"move below a text the removal shifted",
         R"([{"op":"move","from":"/rows/0","path":"/rows/1/comment/x"}])", 0, "move_failed",
         "JSON Patch move operation failed"},
        {"copy below a text", R"([{"op":"copy","from":"/rows","path":"/description/x"}])", 0,
         "copy_failed", "JSON Patch copy operation failed"},
    };
    const QByteArray before = binary();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QJsonObject answer = patch(ops(c.patch), 400);
        // The text repeats the index, for example "Patch operation 1 failed: JSON Patch test
        // operation failed." The revision is read after the call and must still match the answer.
        EXPECT_EQ(answer, (QJsonObject{{"ok", false},
                                       {"error", QStringLiteral("Patch operation %1 failed: %2.")
                                                     .arg(c.index)
                                                     .arg(QLatin1String(c.message))},
                                       {"revision", revision()},
                                       {"errorCode", c.code},
                                       {"failedOperationIndex", c.index}}));
    }
    EXPECT_EQ(binary(), before);
    EXPECT_EQ(stack.count(), 0);
}

TEST_F(LocalApiPresetPatchTest, AnUnknownOpIsSkippedAndTheRestApplies)
{
    buildSmallPreset();
    // The unknown operation also points at a path that doesn't exist, so it is passed over without
    // its path being looked at.
    const QJsonObject answer = patch(ops(R"([{"op":"frobnicate","path":"/nope"},
                                             {"op":"replace","path":"/description","value":"y"}])"));
    EXPECT_EQ(answer.value("wouldChange"), QJsonValue(true));
    EXPECT_EQ(doc.getDescription(), QLatin1String("y"));
}

TEST_F(LocalApiPresetPatchTest, ReadAnnotationsAloneChangeNothing)
{
    buildSmallPreset();
    const QByteArray before = binary();
    // These keys alter the JSON but not the document built from it. wouldChange must therefore
    // come from comparing documents, not the JSON texts.
    const char* const patches[] = {
        R"([{"op":"add","path":"/rows/0/row","value":0}])",
        R"([{"op":"add","path":"/rows/1/columnCount","value":3}])",
        R"([{"op":"add","path":"/rows/1/pipes/1/address","value":[[1,1]]}])",
        R"([{"op":"add","path":"/rows/1/pipes/2/broken","value":true}])",
    };
    for (const char* text : patches) {
        SCOPED_TRACE(text);
        const QJsonObject answer = patch(ops(text));
        EXPECT_EQ(answer.value("ok"), QJsonValue(true));
        EXPECT_EQ(answer.value("wouldChange"), QJsonValue(false));
    }
    EXPECT_EQ(binary(), before);
    EXPECT_EQ(stack.count(), 0);
}

TEST_F(LocalApiPresetPatchTest, AResultTheImportRefusesLeavesTheDocumentAlone)
{
    buildSmallPreset();
    const QByteArray before = binary();
    struct Case
    {
        const char* name;
        const char* patch;
        const char* code;
    };
    // Every operation here succeeds as JSON, and only the result is unusable. A root that is no
    // longer an object fails at conversion; an object with wrong contents gets as far as the
    // import and fails there.
    const Case cases[] = {
        {"description of the wrong type", R"([{"op":"replace","path":"/description","value":5}])",
         "patched_preset_invalid"},
        {"unknown pipe type", R"([{"op":"replace","path":"/rows/1/pipes/1/type","value":"Nope"}])",
         "patched_preset_invalid"},
        {"rows of the wrong type", R"([{"op":"replace","path":"/rows","value":"x"}])",
         "patched_preset_invalid"},
        {"the root replaced by a number", R"([{"op":"replace","path":"","value":5}])",
         "patched_preset_conversion_failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QJsonObject answer = patch(ops(c.patch), 400);
        EXPECT_EQ(answer.value("errorCode"), QJsonValue(c.code));
        EXPECT_FALSE(answer.value("error").toString().isEmpty());
        EXPECT_EQ(answer.value("revision"), QJsonValue(revision()));
        // No single operation is to blame, so the answer must not name one.
        EXPECT_FALSE(answer.contains("failedOperationIndex"));
    }
    // Built by hand because ops() takes fixed text. A description of 1025 characters is refused
    // with the same code as one of the wrong type.
    const QJsonObject tooLong = patch(QJsonArray{QJsonObject{{"op", "replace"},
                                                             {"path", "/description"},
                                                             {"value", QString(1025, QChar('d'))}}},
                                      400);
    EXPECT_EQ(tooLong.value("errorCode"), QJsonValue("patched_preset_invalid"));
    EXPECT_EQ(binary(), before);
    EXPECT_EQ(stack.count(), 0);
}

TEST_F(LocalApiPresetPatchTest, TenThousandOperationsApplyInPlaceAndAWrongTypeAtTheEndRefusesAll)
{
    buildSmallPreset();
    const QByteArray before = binary();
    QJsonArray many;
    // Each operation tests something that is true in the small preset, so all of them pass and the
    // result equals the document.
    for (int i = 0; i < 10000; ++i)
        many.append(QJsonObject{{"op", "test"}, {"path", "/rows/0/rowType"}, {"value", "comment"}});
    EXPECT_EQ(patch(many).value("wouldChange"), QJsonValue(false));
    // Operation 10001 is itself a valid replace, but it leaves a number where the pipes belong.
    // The import refuses the whole result, however many operations went well before it.
    many.append(QJsonObject{{"op", "replace"}, {"path", "/rows/1/pipes"}, {"value", 17}});
    const QJsonObject answer = patch(many, 400);
    EXPECT_EQ(answer.value("errorCode"), QJsonValue("patched_preset_invalid"));
    EXPECT_EQ(binary(), before);
}

// Random operations on random paths of the exported preset, with values
// that are sometimes right and mostly wrong.
class RandomPatch
{
public:
    // Plain remainders of the generator are used instead of the library's distributions, whose
    // results may differ between implementations. A failing seed therefore gives the same patch
    // everywhere.
    explicit RandomPatch(unsigned seed) : m_random(seed) {}

    // Collects the paths first, then draws one to three operations. Paths add up in the object, so
    // it is meant for one call; the test creates a new one for each seed.
    QJsonArray make(const QJsonObject& preset)
    {
        collect(preset, QString());
        QJsonArray patch;
        const int count = 1 + int(m_random() % 3);
        for (int i = 0; i < count; ++i)
            patch.append(operation());
        return patch;
    }

private:
    // Walks the preset depth first and notes the path of each value, containers included: "" for
    // the root, then for instance "/rows", "/rows/0" and "/rows/0/rowType".
    void collect(const QJsonValue& value, const QString& path)
    {
        m_paths.append(path);
        if (value.isObject()) {
            const QJsonObject object = value.toObject();
            for (auto it = object.begin(); it != object.end(); ++it)
                collect(it.value(), path + '/' + it.key());
        } else if (value.isArray()) {
            const QJsonArray array = value.toArray();
            for (int i = 0; i < array.size(); ++i)
                collect(array[i], path + '/' + QString::number(i));
        }
    }
    // Two draws in six bend the path. "/-" points behind the end of an array, and "/x~1y" names
    // the key "x/y", which tests the escape. The list always holds at least the root, so the
    // remainder is never taken by zero.
    QString anyPath()
    {
        QString path = m_paths.at(int(m_random() % unsigned(m_paths.size())));
        switch (m_random() % 6) {
        case 0: return path + QStringLiteral("/-");
        case 1: return path + QStringLiteral("/x~1y");
        default: return path;
        }
    }
    // Mixes all JSON types. Case 0 covers -20 to 279, so some integers are negative; the default
    // case gives mostly fractions.
    QJsonValue anyValue()
    {
        switch (m_random() % 8) {
        case 0: return int(m_random() % 300) - 20;
        case 1: return QStringLiteral("USB B");
        case 2: return bool(m_random() % 2);
        case 3: return QJsonValue::Null;
        case 4: return QJsonArray{1, "x"};
        case 5: return QJsonObject{{"type", "Transpose"}};
        case 6: return QStringLiteral("Text %1").arg(m_random() % 5);
        default: return double(m_random() % 1000) / 7.0;
        }
    }
    // Gives each operation just the members it needs: "from" for move and copy, "value" for add,
    // replace and test, neither for remove. The patches are thus well formed, and failures come
    // from paths and values.
    QJsonObject operation()
    {
        static const char* const names[] = {"add", "remove", "replace", "move", "copy", "test"};
        const char* op = names[m_random() % 6];
        QJsonObject operation{{"op", op}, {"path", anyPath()}};
        if (std::strcmp(op, "move") == 0 || std::strcmp(op, "copy") == 0)
            operation.insert("from", anyPath());
        else if (std::strcmp(op, "remove") != 0)
            operation.insert("value", anyValue());
        return operation;
    }

    std::mt19937 m_random;
    QStringList m_paths;
};

TEST_F(LocalApiPresetPatchTest, RandomPatchesChangeAllOrNothing)
{
    buildSmallPreset();
    QBuffer exported;
    exported.open(QIODevice::WriteOnly);
    ASSERT_TRUE(doc.saveJson(exported, names, nullptr, nullptr, nullptr));
    // Exported once for all seeds. That works because every round ends with the document as it
    // started.
    const QJsonObject preset = QJsonDocument::fromJson(exported.data()).object();

    int changed = 0;
    for (unsigned seed = 1; seed <= 1000; ++seed) {
        SCOPED_TRACE(seed);
        const QByteArray before = binary();
        const int steps = stack.count();
        const int at = revision();
        int status = 0;
        // Calls the function directly and not through patchWith(), since a random patch has no
        // status known in advance.
        const QJsonObject answer = tolvane_editor::applyLocalApiApplyPresetPatchToModel(
            doc, nullptr, names,
            {{"expectedRevision", at}, {"patch", RandomPatch(seed).make(preset)}}, status);
        // Everything else, whether an error or a success without effect, falls into the other
        // branch and must leave both the bytes and the undo stack alone.
        if (status == 200 && answer.value("wouldChange").toBool()) {
            ++changed;
            ASSERT_EQ(stack.count(), steps + 1);
            ASSERT_EQ(revision(), at + 1);
            ASSERT_EQ(answer.value("revision"), QJsonValue(at + 1));
            stack.undo();
            ASSERT_EQ(binary(), before) << "undo brings back the document";
            // An undone step still counts in the stack, and the next push replaces it. Without
            // clearing, a following seed would start at 1 step and still have 1 after its change,
            // and the check for one more step would fail.
            stack.clear();
        } else {
            ASSERT_EQ(binary(), before) << QJsonDocument(answer).toJson().toStdString();
            ASSERT_EQ(stack.count(), steps);
        }
    }
    // Without this, the test would also pass if every random patch were refused and the undo
    // branch never ran.
    EXPECT_GT(changed, 0) << "some random patches must get through";
}

} // namespace
