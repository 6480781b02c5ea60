// The preset patch on a window-less document: request checks in their order,
// the operation failures with their codes and texts, the trial that keeps a
// bad result out, no-op patches, and seeded random patches that leave the
// document either byte for byte as it was or changed by one undo step.

#include "tests/support/document/local_api_document_support.h"

#include "localapi/LocalApiJsonPatch.h"
#include "localapi/LocalApiPresetPatch.h"

#include "device/DummySync.h"
#include "foundation/catalog/ParameterCatalog.h"
#include "tests/support/catalog/catalog_fixture.h"

#include <QTemporaryDir>

#include <cstring>
#include <random>

namespace {

// Runs the patch operation straight on the fixture's document. patch is the short way for tests
// about operations, patchWith takes a complete body for tests about the request itself.
class LocalApiPresetPatchTest : public LocalApiDocumentTest
{
protected:
    // Reads the revision at the time of the call, so several patches in a row each carry a current
    // one.
    QJsonObject patch(const QJsonArray& operations, int status = 200)
    {
        return patchWith(QJsonObject{{"expectedRevision", revision()}, {"patch", operations}},
                         status);
    }
    // As the status starts at 0, an operation that doesn't set it can't pass for a success.
    QJsonObject patchWith(const QJsonObject& body, int expectedStatus)
    {
        int status = 0;
        const QJsonObject answer = LocalApiPresetPatch::applyLocalApiApplyPresetPatchToModel(
            doc, nullptr, names, body, status);
        EXPECT_EQ(status, expectedStatus) << QJsonDocument(answer).toJson().toStdString();
        return answer;
    }
    // Text that isn't a JSON array gives an empty array, and so an empty patch. A typing error in
    // a test's patch shows up as a missing change, not as a parse error.
    static QJsonArray ops(const char* text) { return QJsonDocument::fromJson(text).array(); }
};

// The fourth case has two things wrong, a stale revision and a number as its second element. It
// must get the 400 with index 1 and not the 409, which fixes the order of the checks.
TEST_F(LocalApiPresetPatchTest, RequestChecksRunBeforeTheRevisionAndTheDocument)
{
    buildSmallPreset();
    const int stale = revision() + 5;
    // The complete answer is compared, so a member too many fails a case as much as a missing one.
    struct Case
    {
        const char* name;
        QJsonObject body;
        int status;
        QJsonObject answer;
    };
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
    // The serialised document is the measure for "unchanged": a difference in any stored byte
    // shows, even one that no getter is asked about here.
    const QByteArray before = binary();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(patchWith(c.body, c.status), c.answer);
    }
    EXPECT_EQ(binary(), before);
    EXPECT_EQ(stack.count(), 0);

    // The revision may also come as a string of digits. With an empty patch that is a success, so
    // this call can follow the checks without disturbing them.
    const QJsonObject asString = patchWith(
        {{"expectedRevision", QString::number(revision())}, {"patch", QJsonArray()}}, 200);
    EXPECT_EQ(asString.value("ok"), QJsonValue(true));
}

TEST_F(LocalApiPresetPatchTest, AnEmptyPatchChangesNothing)
{
    buildSmallPreset();
    const QByteArray before = binary();
    const int at = revision();
    // The additional parentheses keep the commas inside the braces from splitting the macro's
    // arguments. The answer is compared whole, so it must not carry an empty list of warnings
    // either.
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
    EXPECT_EQ(answer.value("revision"), QJsonValue(at + 1));
    EXPECT_EQ(revision(), at + 1);
    EXPECT_EQ(doc.getDescription(), QLatin1String("Patched"));
    EXPECT_EQ(stack.count(), 1);
    // One undo must restore the serialised form exactly, not just the description.
    stack.undo();
    EXPECT_EQ(binary(), before);
}

// U+FEFF in a patched text is a character, at its start too, whether the
// patch escapes it or not.
TEST_F(LocalApiPresetPatchTest, AByteOrderMarkCharacterInAPatchedTextStays)
{
    buildSmallPreset();
    const QString mark(QChar(0xFEFF));
    // At the start, alone, and in the middle. The lone mark is a text of one character, so it must
    // not turn into an empty description. Each round patches the result of the one before.
    for (const QString& text : {mark + "Lead", QString(mark), "Mid" + mark + "dle"}) {
        SCOPED_TRACE(text.toStdString());
        const QJsonObject answer = patch(
            QJsonArray{QJsonObject{{"op", "replace"}, {"path", "/description"}, {"value", text}}});
        EXPECT_EQ(answer.value("ok"), QJsonValue(true));
        EXPECT_EQ(doc.getDescription(), text);
    }
}

// The operations work on a copy of the exported preset, so a failure halfway leaves the document
// alone. The first case shows it: its replace at 0 succeeds, its test at 1 fails, and the
// description is still the old one.
TEST_F(LocalApiPresetPatchTest, AFailedOperationNamesItsIndexCodeAndText)
{
    buildSmallPreset();
    struct Case
    {
        const char* name;
        const char* patch;
        int index;
        const char* code;
        const char* message;
    };
    // The code tells a malformed operation from one that can't be carried out. An add to "/nope/x"
    // without a value is invalid_patch, the same add with a value is add_failed, so the form is
    // checked first. "-" names the place after the last element, which an add can fill but a
    // replace can't find. A move takes its source out before it looks up the target, so with
    // "/rows/0" gone, "/rows/1" means the former third row.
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
        // The text is put together from the case: index 1 gives "Patch operation 1 failed: JSON
        // Patch test operation failed." The revision in the answer is the unchanged current one.
        EXPECT_EQ(answer, (QJsonObject{{"ok", false},
                                       {"error", QStringLiteral("Patch operation %1 failed: %2.")
                                                     .arg(c.index)
                                                     .arg(QLatin1String(c.message))},
                                       {"revision", revision()},
                                       {"errorCode", c.code},
                                       {"failedOperationIndex", c.index}}));
    }
    // Checked once after the whole table, as a change left by any case would still be there.
    EXPECT_EQ(binary(), before);
    EXPECT_EQ(stack.count(), 0);
}

TEST_F(LocalApiPresetPatchTest, AnUnknownOpIsSkippedAndTheRestApplies)
{
    buildSmallPreset();
    // The path of the unknown operation doesn't exist either, so it is passed over before its path
    // is looked up. The change reported comes from the second operation.
    const QJsonObject answer = patch(ops(R"([{"op":"frobnicate","path":"/nope"},
                                             {"op":"replace","path":"/description","value":"y"}])"));
    EXPECT_EQ(answer.value("wouldChange"), QJsonValue(true));
    EXPECT_EQ(doc.getDescription(), QLatin1String("y"));
}

// The members row, columnCount, address and broken are information for readers and not part of the
// preset. They are dropped before the patched preset is compared with the export, so adding them
// makes no difference and no undo step.
TEST_F(LocalApiPresetPatchTest, ReadAnnotationsAloneChangeNothing)
{
    buildSmallPreset();
    const QByteArray before = binary();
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

// Here each operation succeeds and it is the resulting preset that can't be used. The import is
// tried out on a copy first, which keeps the document intact.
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
    // A preset object with wrong contents gets as far as the import and is patched_preset_invalid.
    // A number in place of the root is no preset object at all and has a code of its own.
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
    // 1025 characters are more than the document takes. A text that is too long is refused like a
    // wrong type, by the import and with the same code.
    const QJsonObject tooLong = patch(QJsonArray{QJsonObject{{"op", "replace"},
                                                             {"path", "/description"},
                                                             {"value", QString(1025, QChar('d'))}}},
                                      400);
    EXPECT_EQ(tooLong.value("errorCode"), QJsonValue("patched_preset_invalid"));
    EXPECT_EQ(binary(), before);
    EXPECT_EQ(stack.count(), 0);
}

// A large patch first passes as a whole, then the same patch with one more operation is refused as
// a whole.
TEST_F(LocalApiPresetPatchTest, TenThousandOperationsApplyInPlaceAndAWrongTypeAtTheEndRefusesAll)
{
    buildSmallPreset();
    const QByteArray before = binary();
    QJsonArray many;
    // A test operation changes nothing but fails if the value differs, so success means that the
    // path was found with the right value 10000 times.
    for (int i = 0; i < 10000; ++i)
        many.append(QJsonObject{{"op", "test"}, {"path", "/rows/0/rowType"}, {"value", "comment"}});
    EXPECT_EQ(patch(many).value("wouldChange"), QJsonValue(false));
    // As a JSON operation this is valid, and it sits at index 10000. The fault appears only when
    // the result is imported, after the other operations have gone through.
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
    // std::mt19937 yields the same sequence for a seed on each platform, so a seed and a preset
    // determine the patch. A failing seed can be run again by itself.
    explicit RandomPatch(unsigned seed) : m_random(seed) {}

    // Meant for one call per object: collect appends to m_paths, so a second call would add its
    // paths to those of the first. The patch has one to three operations.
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
    // Lists a value's own path before those of its children, so containers can be hit as well as
    // leaves. {"rows":[{"rowType":"comment"}]} gives "", "/rows", "/rows/0" and "/rows/0/rowType".
    // Keys are joined without escaping, which fits keys that contain neither "/" nor "~".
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
    // m_paths has at least the root, so the modulo never divides by zero. Two draws in six
    // lengthen the path: "/-" is the place after an array's end, and "/x~1y" is the key "x/y" with
    // its slash escaped.
    QString anyPath()
    {
        QString path = m_paths.at(int(m_random() % unsigned(m_paths.size())));
        switch (m_random() % 6) {
        case 0: return path + QStringLiteral("/-");
        case 1: return path + QStringLiteral("/x~1y");
        default: return path;
        }
    }
    // The types are mixed on purpose, so a value often doesn't fit its place. The integers run
    // from -20 to 279, which includes negative ones, and the last choice gives fractions from 0 to
    // about 142.7.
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
    // The members fit the operation: move and copy get a source, remove gets only its path, and
    // add, replace and test get a value. A failure therefore comes from the paths and values and
    // not from a missing member.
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

// No outcome is predicted for a seed. Whatever the answer says, the document must match it: one
// new undo step for a change, the same bytes otherwise.
TEST_F(LocalApiPresetPatchTest, RandomPatchesChangeAllOrNothing)
{
    buildSmallPreset();
    QBuffer exported;
    exported.open(QIODevice::WriteOnly);
    ASSERT_TRUE(doc.saveJson(exported, names, nullptr, nullptr, nullptr));
    // Exported once for all seeds. That works because each change is undone before the next seed,
    // so the paths still describe the document.
    const QJsonObject preset = QJsonDocument::fromJson(exported.data()).object();

    int changed = 0;
    for (unsigned seed = 1; seed <= 1000; ++seed) {
        SCOPED_TRACE(seed);
        const QByteArray before = binary();
        const int steps = stack.count();
        const int at = revision();
        int status = 0;
        // Called directly and not through patch, which would demand a known status.
        const QJsonObject answer = LocalApiPresetPatch::applyLocalApiApplyPresetPatchToModel(
            doc, nullptr, names,
            {{"expectedRevision", at}, {"patch", RandomPatch(seed).make(preset)}}, status);
        if (status == 200 && answer.value("wouldChange").toBool()) {
            ++changed;
            ASSERT_EQ(stack.count(), steps + 1);
            ASSERT_EQ(revision(), at + 1);
            ASSERT_EQ(answer.value("revision"), QJsonValue(at + 1));
            stack.undo();
            ASSERT_EQ(binary(), before) << "undo brings back the document";
            // An undone step stays on the stack and still counts. Without the clear, the next
            // change would replace it, the count would stay at 1, and the assertion for steps + 1
            // = 2 would fail.
            stack.clear();
        } else {
            ASSERT_EQ(binary(), before) << QJsonDocument(answer).toJson().toStdString();
            ASSERT_EQ(stack.count(), steps);
        }
    }
    // Keeps the test from passing with refusals and no-ops alone.
    EXPECT_GT(changed, 0) << "some random patches must get through";
}

// One document as the patch meets it, with everything a patch may touch
// written down: the signals of the document and its undo stack in order,
// and the calls that reach its device session.
struct LoggedDocument
{
    // Builds first and connects afterwards. With the stack and the recorded calls cleared in
    // between, the log holds what the patch causes and nothing from the building, not even the
    // stack's own signal for being cleared.
    explicit LoggedDocument(void (*build)(PipelineModel&))
        : doc(nullptr, &stack, 256, 64, nullptr, nullptr, sync, nullptr)
    {
        doc.setAnnotationSizeLimit(1024);
        build(doc);
        stack.clear();
        sync.calls.clear();
        // Makes a slot that notes the name and ignores the signal's arguments. Qt allows a slot to
        // take fewer arguments than the signal has, so the same helper fits signals of different
        // shapes.
        const auto log = [this](const char* name) {
            return [this, name] { signalLog << QLatin1String(name); };
        };
        QObject::connect(&doc, &PipelineModel::versionChanged, [this](size_t version) {
            signalLog << QStringLiteral("versionChanged %1").arg(version);
        });
        QObject::connect(&doc, &PipelineModel::descriptionChanged, log("descriptionChanged"));
        QObject::connect(&doc, &PipelineModel::pipeChanged, log("pipeChanged"));
        QObject::connect(&doc, &PipelineModel::pipeRemoved, log("pipeRemoved"));
        QObject::connect(&doc, &PipelineModel::pipeTouched, log("pipeTouched"));
        QObject::connect(&doc, &PipelineModel::paramChanged, log("paramChanged"));
        QObject::connect(&doc, &PipelineModel::latestMapping, log("latestMapping"));
        QObject::connect(&doc, &QAbstractItemModel::modelAboutToBeReset,
                         log("modelAboutToBeReset"));
        QObject::connect(&doc, &QAbstractItemModel::modelReset, log("modelReset"));
        QObject::connect(&doc, &QAbstractItemModel::rowsInserted, log("rowsInserted"));
        QObject::connect(&doc, &QAbstractItemModel::rowsRemoved, log("rowsRemoved"));
        QObject::connect(&doc, &QAbstractItemModel::columnsInserted, log("columnsInserted"));
        QObject::connect(&doc, &QAbstractItemModel::columnsRemoved, log("columnsRemoved"));
        QObject::connect(&doc, &QAbstractItemModel::dataChanged, log("dataChanged"));
        QObject::connect(&doc, &QAbstractItemModel::layoutChanged, log("layoutChanged"));
        QObject::connect(&stack, &QUndoStack::indexChanged, [this](int index) {
            signalLog << QStringLiteral("undo index %1").arg(index);
        });
    }

    QByteArray binary() const { return binaryOf(doc); }
    QJsonObject exported()
    {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        EXPECT_TRUE(doc.saveJson(buffer, names, nullptr, nullptr, nullptr));
        return QJsonDocument::fromJson(buffer.data()).object();
    }
    // Everything the comparison looks at, as text.
    QStringList state() const
    {
        QStringList lines = signalLog;
        lines << QStringLiteral("revision %1").arg(doc.version())
              << QStringLiteral("undo steps %1 at %2").arg(stack.count()).arg(stack.index())
              << QString::fromLatin1(binary().toHex());
        // Text and number of child commands, so two stacks with the same count but differently
        // built steps are told apart.
        for (int i = 0; i < stack.count(); ++i)
            lines << QStringLiteral("step \"%1\" of %2 parts")
                         .arg(stack.command(i)->text())
                         .arg(stack.command(i)->childCount());
        return lines + sync.calls;
    }

    // First, so that the stack's last signals still find it.
    QStringList signalLog;
    // The order of the members matters. The document gets the addresses of the stack and the
    // session, so both are declared before it and destroyed after it. The name provider refers to
    // session and document and goes first.
    QUndoStack stack;
    RecordingSync sync;
    PipelineModel doc;
    SyncedPipeNameProvider names{sync, &doc};
};

// QJsonObject keeps its keys sorted, so equal objects give equal text. It serves as input for the
// other JSON parser and for comparing answers in a form that reads well on failure.
QByteArray compactText(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The steps from the patched preset on as they are specified, built from
// the document's own operations: the trial replaces a throw-away copy of
// the document by the patched preset, then the document is replaced by the
// copy without the read annotations.
class SpecifiedReplacement
{
public:
    // Works out the expected answer and brings the twin into the expected state. It must be given
    // a patch whose operations succeed, since patchedPreset expects that of each one. The steps
    // are export, patch, trial, removal of annotations, comparison and replacement, and the twin
    // isn't changed before the last.
    static QJsonObject answer(LoggedDocument& twin, const QJsonObject& body, int& status)
    {
        const int expected = body.value("expectedRevision").toInt();
        QStringList exportWarnings;
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        EXPECT_TRUE(twin.doc.saveJson(out, twin.names, nullptr, nullptr, &exportWarnings));
        const QJsonObject exported = QJsonDocument::fromJson(out.data()).object();
        const QJsonObject patched = patchedPreset(exported, body.value("patch").toArray());

        status = 200;
        const QString trialError = trial(twin, patched);
        // An empty text means the trial succeeded. Otherwise the twin stays untouched and the
        // answer carries the revision the client sent.
        if (!trialError.isEmpty()) {
            status = 400;
            return {{"ok", false},
                    {"error", trialError},
                    {"revision", expected},
                    {"errorCode", "patched_preset_invalid"}};
        }
        const QJsonObject normalised = withoutAnnotations(patched);
        // The comparison is between JSON values, not documents. If a patch only adds "row" to the
        // first row, removing it gives the export again, and the replacement isn't even started.
        if (normalised == exported) {
            QJsonObject answer{{"ok", true},
                               {"operation", "apply_preset_patch"},
                               {"revision", expected},
                               {"wouldChange", false}};
            if (!exportWarnings.isEmpty())
                answer.insert("warnings", QJsonArray::fromStringList(exportWarnings));
            return answer;
        }
        // Uses the operation that replaces a whole preset, so the undo step and the signals are
        // those of an ordinary replacement.
        QJsonObject answer = LocalApiPresetPatch::applyLocalApiReplacePresetToModel(
            twin.doc, nullptr, twin.names, {{"expectedRevision", expected}, {"preset", normalised}},
            status);
        if (status == 200 && answer.value("ok").toBool()) {
            answer.insert("operation", "apply_preset_patch");
            // Decided by the revision: if the replacement left it at the expected value, the
            // answer is false although the JSON differed.
            answer.insert("wouldChange", int(twin.doc.version()) != expected);
        }
        // Export warnings come first, then those of the import, each text once. The list takes the
        // place of the one in the replacement's answer, and without warnings the member is absent.
        QStringList warnings;
        for (const QString& w : exportWarnings + twin.doc.importWarnings())
            if (!warnings.contains(w))
                warnings << w;
        answer.remove("warnings");
        if (!warnings.isEmpty())
            answer.insert("warnings", QJsonArray::fromStringList(warnings));
        return answer;
    }

private:
    static QJsonObject patchedPreset(const QJsonObject& exported, const QJsonArray& patch)
    {
        nlohmann::json working;
        EXPECT_TRUE(parseLocalApiJsonText(compactText(exported), "preset", working));
        // Applies the operations one at a time, each wrapped in an array of its own, so a failure
        // is reported for the operation that caused it.
        for (const QJsonValue& op : patch) {
            nlohmann::json one;
            EXPECT_TRUE(parseLocalApiJsonText(QJsonDocument(QJsonArray{op}).toJson(), "op", one));
            EXPECT_EQ(applyLocalApiJsonPatch(working, one), JSON_PATCH_OK);
        }
        return QJsonDocument::fromJson(QByteArray::fromStdString(working.dump())).object();
    }
    // Tries the import on a second document loaded from the twin's binary form. It has its own
    // undo stack and session, so the twin's log shows nothing of the trial.
    static QString trial(LoggedDocument& twin, const QJsonObject& patched)
    {
        QByteArray binary = twin.binary();
        QObject parent;
        QUndoStack undoStack;
        DummySync sync;
        // Declared after its parent, undo stack and session, and therefore destroyed before them.
        // This also takes it off the parent's list of children, so the parent doesn't try to
        // delete an object on the stack. Capacities and text limit are the twin's, so the trial
        // meets the same bounds as the real import.
        PipelineModel staging(&parent, &undoStack, twin.doc.getPipes().getCount(),
                              twin.doc.getMappings().getCount(), nullptr, nullptr, sync, nullptr);
        staging.setAnnotationSizeLimit(twin.doc.getTableModel().getAnnotationSizeLimit());
        QBuffer in(&binary);
        in.open(QIODevice::ReadOnly);
        QDataStream stream(&in);
        EXPECT_TRUE(staging.load(stream));
        QByteArray text = compactText(patched);
        QBuffer buffer(&text);
        buffer.open(QIODevice::ReadOnly);
        QString error;
        // A refusal without a text gets a fixed one, because the caller takes an empty string for
        // success.
        if (!staging.replacePresetJson(buffer, twin.names, nullptr, &error, nullptr))
            return error.isEmpty() ? QStringLiteral("Patched preset failed validation.") : error;
        return QString();
    }
    // toObject and toArray hand out copies, so each changed pipe, row and list has to be written
    // back into its container. Without that the removals would be lost.
    static QJsonObject withoutAnnotations(QJsonObject preset)
    {
        QJsonArray rows = preset.value("rows").toArray();
        for (int i = 0; i < rows.size(); ++i) {
            QJsonObject row = rows.at(i).toObject();
            row.remove("row");
            row.remove("columnCount");
            if (row.value("rowType") == QJsonValue("pipeline")) {
                QJsonArray pipes = row.value("pipes").toArray();
                for (int p = 0; p < pipes.size(); ++p) {
                    // An entry that isn't an object is left as it is. toObject would turn it into
                    // an empty object and so alter the preset.
                    if (!pipes.at(p).isObject())
                        continue;
                    QJsonObject pipe = pipes.at(p).toObject();
                    pipe.remove("address");
                    pipe.remove("broken");
                    pipes.replace(p, pipe);
                }
                row.insert("pipes", pipes);
            }
            rows.replace(i, row);
        }
        preset.insert("rows", rows);
        return preset;
    }
};

QJsonArray patchOps(const char* text) { return QJsonDocument::fromJson(text).array(); }

// Leaves the document without rows, so the comparison also covers an empty preset.
void buildEmpty(PipelineModel&) {}

// Comment, Input-Transpose-Output, comment, a second pipeline with a mapped
// parameter.
void buildCommentedPreset(PipelineModel& doc)
{
    // The columns are filled from left to right in the row the Input was given: the Transpose at
    // 1, the Output at 2. The variable is reused for the second pipeline, so the mapping below
    // belongs to the Transpose of -5 and not to that of 3.
    MidiPipelineTableModel& grid = doc.getTableModel();
    QModelIndex at = doc.addNewPipe(MidiPipeFactory::createInput(4), QModelIndex(), true);
    doc.addNewPipe(MidiPipeFactory::createTranspose(3), doc.index(at.row(), 1), true);
    doc.addNewPipe(MidiPipeFactory::createOutput(1), doc.index(at.row(), 2), true);
    at = doc.addNewPipe(MidiPipeFactory::createInput(9), QModelIndex(), true);
    doc.addNewPipe(MidiPipeFactory::createTranspose(-5), doc.index(at.row(), 1), true);
    doc.addNewPipe(MidiPipeFactory::createOutput(10), doc.index(at.row(), 2), true);
    grid.setAnnotation(0, QStringLiteral("top"));
    grid.setAnnotation(512, QStringLiteral("middle"));
    midilib::ParamMapping mapping = midilib::ParamMapping::fromU64(0);
    const uint8_t transpose = doc.getAt(doc.index(at.row(), 1));
    // The value read from the grid goes into the mapping and is also the target passed to map, so
    // the two agree.
    mapping.data[1] = transpose;
    mapping.data[3] = 127;
    doc.map(transpose, 3, mapping);
    doc.setDescription(QStringLiteral("Two pipelines"));
}

// Ten pipelines of an Input and four Transposes with their own offsets.
void buildLongPreset(PipelineModel& doc)
{
    // The offset is row minus column: -1 to -4 in the first row and 8 to 5 in the last. The four
    // in a row differ, so exchanged columns would show, and the values fit a signed char.
    for (int row = 0; row < 10; ++row) {
        const QModelIndex at =
            doc.addNewPipe(MidiPipeFactory::createInput(uint8_t(row)), QModelIndex(), true);
        for (int column = 1; column <= 4; ++column)
            doc.addNewPipe(MidiPipeFactory::createTranspose(static_cast<signed char>(row - column)),
                           doc.index(at.row(), column), true);
    }
}

// A catalog that knows one product the shipped one does not.
ParameterCatalog& oddCatalog()
{
    // Static, so the database file stays for as long as the catalog does. The folder is complete
    // before the catalog and is therefore destroyed after it. The file is built once, at the first
    // call.
    static QTemporaryDir dir;
    static const std::unique_ptr<ParameterCatalog> catalog = [] {
        const QString path = dir.filePath(QStringLiteral("odd.sqlite"));
        QString error;
        // The schema has to come before the rows. The product's second value, 90, is the number of
        // the manufacturer inserted just before it.
        EXPECT_TRUE(catalogfixture::build(
            path,
            {catalogfixture::schemaSql(), QStringLiteral("INSERT INTO manufacturers VALUES (90, "
                                                         "'Odd Maker');"
                                                         "INSERT INTO products VALUES (50, 90, "
                                                         "'Odd');")},
            &error))
            << error.toStdString();
        return std::make_unique<ParameterCatalog>(path);
    }();
    return *catalog;
}

// A document reading products with its own catalog, and a controller of a
// product only that catalog knows.
void buildCatalogPreset(PipelineModel& doc)
{
    // Set before the load, which has to find the product by the names in the JSON text.
    doc.setParameterCatalog(&oddCatalog());
    QByteArray text = R"({"$schema": "https://www.zubrik.com/schemas/tolvane-preset-v1.schema.json",
        "rows": [{"rowType": "pipeline", "pipes": [
            {"type": "Input", "parameters": {"source": "USB A"}},
            {"type": "CC", "product": {"manufacturer": "Odd Maker", "name": "Odd"}}]}],
        "version": 1})";
    QBuffer buffer(&text);
    buffer.open(QIODevice::ReadOnly);
    BasePipeNameProvider names;
    QString error;
    QStringList warnings;
    EXPECT_TRUE(doc.loadJson(buffer, names, nullptr, &error, nullptr, &warnings))
        << error.toStdString();
    // The load must succeed without a warning, so the tests start from a preset that was taken
    // over without remarks.
    EXPECT_EQ(warnings, QStringList());
}

// The rows in the opposite order, the description replaced: the whole
// preset changes.
QJsonArray replaceEverything(const QJsonObject& preset)
{
    // With ten pipelines the row at 9 comes first. With one row or none the order stays the same
    // and the description alone makes the change.
    QJsonArray reversed;
    const QJsonArray rows = preset.value("rows").toArray();
    for (int i = rows.size() - 1; i >= 0; --i)
        reversed.append(rows.at(i));
    // An add to an existing member of an object replaces it, so this works with and without a
    // description, while a replace would fail without one.
    return QJsonArray{
        QJsonObject{{"op", "replace"}, {"path", "/rows"}, {"value", reversed}},
        QJsonObject{{"op", "add"}, {"path", "/description"}, {"value", "Everything new"}}};
}

// Builds two equal documents, patches one through the operation and the other through
// SpecifiedReplacement, and compares answers, signals, session calls, undo steps and bytes. A
// faster way inside the operation may skip work, but nothing that shows in these.
TEST(LocalApiPresetPatchReplacement, AnswersAndDocumentsAreThoseOfTheSpecifiedReplacement)
{
    struct Preset
    {
        const char* name;
        void (*build)(PipelineModel&);
    };
    const Preset presets[] = {
        {"empty", buildEmpty},
        {"comments and a mapping", buildCommentedPreset},
        {"ten pipelines", buildLongPreset},
        {"a product of the document's catalog", buildCatalogPreset},
    };
    // The patches depend on the preset. If it has no description, the value looked up is undefined
    // and QJsonObject leaves the member out, so "the same description again" becomes an add
    // without a value, which is invalid.
    const auto fixed = [](const QJsonObject& preset) {
        const bool hasPipeline = preset.value("rows").toArray().size() > 0;
        std::vector<std::pair<const char*, QJsonArray>> patches{
            {"nothing", QJsonArray()},
            {"the description",
             patchOps(R"([{"op":"add","path":"/description","value":"Patched"}])")},
            {"everything", replaceEverything(preset)},
            {"a description too long",
             QJsonArray{QJsonObject{
                 {"op", "add"}, {"path", "/description"}, {"value", QString(1025, 'd')}}}},
            {"the same description again",
             QJsonArray{QJsonObject{
                 {"op", "add"}, {"path", "/description"}, {"value", preset.value("description")}}}},
        };
        // True as soon as there is a row of either kind. If the first row is a comment without
        // pipes, the patch of the pipe type fails as an operation, and the case takes the early
        // way out of the loop below.
        if (hasPipeline) {
            patches.emplace_back("a read annotation only",
                                 patchOps(R"([{"op":"add","path":"/rows/0/row","value":0}])"));
            patches.emplace_back("a read annotation and a change",
                                 patchOps(R"([{"op":"add","path":"/rows/0/row","value":0},
                        {"op":"add","path":"/description","value":"Annotated"}])"));
            patches.emplace_back(
                "an unknown pipe type",
                patchOps(R"([{"op":"add","path":"/rows/0/pipes/0/type","value":"Nope"}])"));
        }
        return patches;
    };
    int changed = 0;
    for (const Preset& preset : presets) {
        SCOPED_TRACE(preset.name);
        // Supplies the export and nothing else. Each patch gets two new documents, so no case sees
        // what an earlier one left behind.
        LoggedDocument probe(preset.build);
        const QJsonObject exported = probe.exported();
        auto patches = fixed(exported);
        // 60 seeds for each of four presets make 240 random patches beside the fixed ones.
        for (unsigned seed = 1; seed <= 60; ++seed)
            patches.emplace_back("random", RandomPatch(seed).make(exported));
        for (const auto& [name, patch] : patches) {
            SCOPED_TRACE(name);
            SCOPED_TRACE(QJsonDocument(patch).toJson(QJsonDocument::Compact).toStdString());
            LoggedDocument patched(preset.build);
            LoggedDocument twin(preset.build);
            // Any difference found later then comes from the patch and not from the building.
            ASSERT_EQ(patched.state(), twin.state());
            const QJsonObject body{{"expectedRevision", int(patched.doc.version())},
                                   {"patch", patch}};
            int status = 0;
            const QJsonObject answer = LocalApiPresetPatch::applyLocalApiApplyPresetPatchToModel(
                patched.doc, nullptr, patched.names, body, status);
            const QString code = answer.value("errorCode").toString();
            // These are patches with an operation that failed or a result that is no preset
            // object. SpecifiedReplacement can't be asked about them, so the untouched twin serves
            // as the expected state.
            if (status != 200 && code != QLatin1String("patched_preset_invalid")) {
                // Refused before the trial: nothing of the replacement ran.
                EXPECT_EQ(patched.state(), twin.state());
                continue;
            }
            int twinStatus = 0;
            const QJsonObject expected = SpecifiedReplacement::answer(twin, body, twinStatus);
            EXPECT_EQ(status, twinStatus);
            // Compared as text, so the type and spelling of each value count too, and a failure
            // prints both answers.
            EXPECT_EQ(compactText(answer), compactText(expected));
            ASSERT_EQ(patched.state(), twin.state());
            // Without a change there is no step to take back, and an undo would prove nothing.
            if (!answer.value("wouldChange").toBool())
                continue;
            ++changed;
            // The log goes on during undo and redo, so the signals they send are compared as well
            // as the documents they lead to.
            patched.stack.undo();
            twin.stack.undo();
            ASSERT_EQ(patched.state(), twin.state()) << "after undo";
            patched.stack.redo();
            twin.stack.redo();
            ASSERT_EQ(patched.state(), twin.state()) << "after redo";
        }
    }
    // Counted over the four presets together. If nearly all patches were refused or changed
    // nothing, the comparison of replacements would hardly have run.
    EXPECT_GT(changed, 10);
}

} // namespace
