// Whole-preset replacement from JSON: one undo step or none, nothing of a
// refused file reaching the document or the session, and the equivalence
// rule of incoming presets.

#include "document_fixture.h"

#include "pipes/PipeNameProvider.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

// Runs preset JSON held in memory buffers through the document's replace, stage, adopt and
// equivalence calls and judges each by what it leaves behind. The tests build a document, read its
// saved bytes, undo count or recorded session calls, make the call and read them again. json() and
// snapshot() give two views of one document, and the first also supplies an incoming preset that
// matches the current one. The readings must come after the building, because building may push
// commands and call the session too. The last test needs no document and compares bare JSON
// values.
class PresetReplacementTest : public DocumentTest
{
protected:
    PresetReplacementTest() : DocumentTest(256, 64, false) {}

    QByteArray json()
    {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        EXPECT_TRUE(doc.saveJson(buffer, names, nullptr, nullptr, nullptr));
        return buffer.data();
    }
    // The binary form also shows which ids the pipes hold, which the JSON hides, so equal
    // snapshots say more than equal exports.
    QByteArray snapshot()
    {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QDataStream out(&buffer);
        EXPECT_TRUE(doc.save(out));
        return bytes;
    }
    bool replace(const QByteArray& text, QString* error = nullptr, QStringList* warnings = nullptr)
    {
        QBuffer buffer;
        // QBuffer ignores setData() while it is open, so the text goes in before open().
        buffer.setData(text);
        buffer.open(QIODevice::ReadOnly);
        return doc.replacePresetJson(buffer, names, nullptr, error, warnings);
    }
    // Two separate answers come back: the return value says whether the text could be judged, and
    // equivalent holds the verdict. A well-formed preset that differs gives true and false, a
    // broken text gives false and false.
    bool tryEquivalent(const QByteArray& text, bool& equivalent, QString* error)
    {
        QBuffer buffer;
        buffer.setData(text);
        buffer.open(QIODevice::ReadOnly);
        return doc.tryReplaceEquivalentPresetJson(buffer, names, nullptr, equivalent, error);
    }
    // Id holes, two mappings under one number and a port named as its
    // built-in name: the snapshot of a re-import differs, the JSON does not.
    void buildAwkward()
    {
        const int a = addInput(0);
        append(a, MidiPipeFactory::createTranspose(1));
        const int b = addInput(1);
        append(b, MidiPipeFactory::createTranspose(2));
        // Removed only after the second pipeline stands, since a pipe added later could take the
        // freed id and close the hole.
        doc.removePipe(doc.index(a, 1));
        mapCell(b, 1, 5);
        unsigned short prev = 0;
        // Puts the bypass of the same Transpose under number 5 once more, directly in the mapping
        // table. getAt turns the cell into the pipe id that the table works with.
        doc.getMappings().map(prev, grid().getAt(uint16_t(b), 1), 5, 0, 3, midilib::PARAM_BYPASS,
                              midilib::PARAM_MODE_TOGGLE, midilib::PARAM_TRIGGER_CC, false);
        QString ports[2][16];
        ports[0][0] = QStringLiteral("MIDI A");
        doc.setPortNames(false, ports, false);
    }

    BasePipeNameProvider names;
};

TEST_F(PresetReplacementTest, TheSamePresetPushesNothing)
{
    buildAwkward();
    const QByteArray before = snapshot();
    const size_t version = doc.version();
    const int commands = stack.count();
    QString error;
    ASSERT_TRUE(replace(json(), &error)) << error.toStdString();
    EXPECT_EQ(stack.count(), commands);
    EXPECT_EQ(doc.version(), version);
    EXPECT_EQ(snapshot(), before);
}

TEST_F(PresetReplacementTest, ARefusedPresetLeavesDocumentStackAndSession)
{
    buildTwoPipelines();
    const QByteArray before = snapshot();
    const int commands = stack.count();
    const int calls = sync.calls.size();
    QString error;
    // The text is valid JSON and has a row, so it gets past parsing and fails on the rule for a
    // pipeline's first pipe. The message counts from 1, so rows[0] is Row 1.
    EXPECT_FALSE(replace(
        R"({"version":1,"rows":[{"rowType":"pipeline","pipes":[{"type":"Output"}]}]})", &error));
    EXPECT_EQ(error, QStringLiteral("Row 1 pipeline must start with an input or generator pipe."));
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(stack.count(), commands);
    EXPECT_EQ(sync.calls.size(), calls);
}

TEST_F(PresetReplacementTest, AReplacementIsOneUndoStep)
{
    addInput(0);
    doc.setDescription(QStringLiteral("old"), false);
    // These go into the default name set (first argument true), whereas the incoming portNames
    // fill the other set. Port 2 of direction 1 must therefore still answer "Hub out" after the
    // replacement.
    QString defaults[2][16];
    defaults[1][2] = QStringLiteral("Hub out");
    doc.setPortNames(true, defaults, false);
    const QByteArray before = snapshot();
    const int commands = stack.count();
    const size_t version = doc.version();
    const int calls = sync.calls.size();

    const QByteArray incoming =
        R"({"version":1,"description":"new","portNames":{"inputs":{"USB A":"Keys"}},)"
        R"("rows":[{"rowType":"pipeline","pipes":[{"type":"Input"},{"type":"Transpose"}]},)"
        R"({"rowType":"comment","comment":"end"}]})";
    QString error;
    ASSERT_TRUE(replace(incoming, &error)) << error.toStdString();
    EXPECT_EQ(stack.count(), commands + 1);
    EXPECT_EQ(doc.version(), version + 1);
    EXPECT_EQ(doc.getDescription(), QStringLiteral("new"));
    // The key "USB A" under inputs lands on direction 0, port 4.
    EXPECT_EQ(doc.getPortName(false, PortDir(0), 4), QStringLiteral("Keys"));
    EXPECT_EQ(doc.getPortName(true, PortDir(1), 2), QStringLiteral("Hub out"));
    EXPECT_EQ(grid().getRowCount(), 2);
    // The staging import never reached the session: only the result did.
    const QStringList seen = sync.calls.mid(calls);
    EXPECT_EQ(seen.filter(QStringLiteral("setAnnotations")).size(), 1)
        << seen.join('\n').toStdString();
    const QByteArray after = snapshot();

    stack.undo();
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(doc.getDescription(), QStringLiteral("old"));
    // The version goes back down with an undo; it is not a count that only grows.
    EXPECT_EQ(doc.version(), version);
    stack.redo();
    EXPECT_EQ(snapshot(), after);
}

// Staging alone leaves the document, its stack and its session as they
// were; adopting then pushes the one step, or none for the same preset.
TEST_F(PresetReplacementTest, AStagedPresetReachesTheDocumentOnlyWhenAdopted)
{
    buildTwoPipelines();
    const QByteArray before = snapshot();
    const QByteArray same = json();
    const int commands = stack.count();
    const int calls = sync.calls.size();
    // The buffer dies when the lambda returns, so a StagedPreset must by then hold what adoption
    // needs from the text.
    const auto stage = [&](const QByteArray& text, StagedPreset& staged, QString* error) {
        QBuffer buffer;
        buffer.setData(text);
        buffer.open(QIODevice::ReadOnly);
        return doc.stagePresetJson(buffer, names, nullptr, staged, error);
    };

    StagedPreset refused;
    QString error;
    EXPECT_EQ(stage(R"({"version":1,"rows":[{"rowType":"pipeline","pipes":[{"type":"Output"}]}]})",
                    refused, &error),
              StagedPreset::IMPORT_REFUSED);
    EXPECT_EQ(error, QStringLiteral("Row 1 pipeline must start with an input or generator pipe."));

    StagedPreset changed;
    ASSERT_EQ(stage(R"({"version":1,"description":"staged",)"
                    R"("rows":[{"rowType":"pipeline","pipes":[{"type":"Input"}]}]})",
                    changed, &error),
              StagedPreset::STAGED)
        << error.toStdString();
    StagedPreset unchanged;
    ASSERT_EQ(stage(same, unchanged, &error), StagedPreset::STAGED) << error.toStdString();
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(stack.count(), commands);
    EXPECT_EQ(sync.calls.size(), calls);

    // The unchanged preset is adopted first because it pushes nothing: the document is then still
    // in the state in which the other preset was staged.
    ASSERT_TRUE(doc.adoptStagedPreset(unchanged, names, nullptr, nullptr, &error));
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(stack.count(), commands);
    ASSERT_TRUE(doc.adoptStagedPreset(changed, names, nullptr, nullptr, &error));
    EXPECT_EQ(stack.count(), commands + 1);
    EXPECT_EQ(doc.getDescription(), QStringLiteral("staged"));
    EXPECT_EQ(grid().getRowCount(), 1);
    stack.undo();
    EXPECT_EQ(snapshot(), before);
}

TEST_F(PresetReplacementTest, EquivalenceIgnoresWhatDoesNotMakePresetsDifferent)
{
    const int row = addInput(0);
    append(row, MidiPipeFactory::createTranspose(3));
    mapCell(row, 1, 9);
    const QJsonObject current = QJsonDocument::fromJson(json()).object();

    struct Case
    {
        const char* name;
        std::function<void(QJsonObject&)> change;
        bool equivalent;
    };
    // toArray() and toObject() return copies, so the edited pipe is written back level by level,
    // from pipe to pipes to row to rows to root. Leaving out one assignment would lose the edit.
    // Index 1 is the Transpose, behind the Input at 0.
    const auto pipeAt = [](QJsonObject& root, const std::function<void(QJsonObject&)>& edit) {
        QJsonArray rows = root["rows"].toArray();
        QJsonObject first = rows[0].toObject();
        QJsonArray pipes = first["pipes"].toArray();
        QJsonObject pipe = pipes[1].toObject();
        edit(pipe);
        pipes[1] = pipe;
        first["pipes"] = pipes;
        rows[0] = first;
        root["rows"] = rows;
    };
    // The order matters, since the document carries over from case to case while current stays
    // fixed. Taking the mapped value flips bypass in the document, so from then on an equivalent
    // copy of current would bring the old bypass back and push a step of its own. The cases after
    // it are not equivalent and thus leave the document alone.
    const Case cases[] = {
        {"name and filters",
         [](QJsonObject& r) {
             r["name"] = "other";
             r["usbFilters"] = QJsonArray{};
         },
         true},
        {"absent description", [](QJsonObject& r) { r.remove("description"); }, true},
        {"empty port names", [](QJsonObject& r) { r["portNames"] = QJsonObject{}; }, true},
        {"mapped value",
         [&](QJsonObject& r) {
             pipeAt(r, [](QJsonObject& p) {
                 QJsonObject parameters = p["parameters"].toObject();
                 parameters["bypass"] = !parameters["bypass"].toBool();
                 p["parameters"] = parameters;
             });
         },
         true},
        {"other value",
         [&](QJsonObject& r) {
             pipeAt(r, [](QJsonObject& p) {
                 QJsonObject parameters = p["parameters"].toObject();
                 parameters["semitones"] = 11;
                 p["parameters"] = parameters;
             });
         },
         false},
        {"description", [](QJsonObject& r) { r["description"] = "x"; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QJsonObject incoming = current;
        c.change(incoming);
        // Starts as the opposite of the expected verdict, so a call that never writes it fails the
        // check.
        bool equivalent = !c.equivalent;
        QString error;
        const int commands = stack.count();
        EXPECT_TRUE(tryEquivalent(QJsonDocument(incoming).toJson(), equivalent, &error))
            << error.toStdString();
        EXPECT_EQ(equivalent, c.equivalent);
        // An equivalent preset is taken with its exact values: only the
        // mapped value makes a step.
        const bool changesValues = QByteArray(c.name) == "mapped value";
        EXPECT_EQ(stack.count(), commands + (changesValues ? 1 : 0));
    }

    // Starts true so that the failed parse has to clear it.
    bool equivalent = true;
    QString error;
    EXPECT_FALSE(tryEquivalent("{", equivalent, &error));
    EXPECT_FALSE(equivalent);
    EXPECT_TRUE(
        error.startsWith(QStringLiteral("Failed to parse preset JSON for equivalence check: ")))
        << error.toStdString();
}

TEST(JsonValueEquivalence, NumbersAsDoublesAndKeysInAnyOrder)
{
    EXPECT_TRUE(PipelineModel::jsonValuesEquivalent(QJsonValue(64), QJsonValue(64.0)));
    EXPECT_FALSE(PipelineModel::jsonValuesEquivalent(QJsonValue("64"), QJsonValue(64)));
    EXPECT_TRUE(
        PipelineModel::jsonValuesEquivalent(QJsonObject{{"a", 1}, {"b", QJsonArray{1, 2}}},
                                            QJsonObject{{"b", QJsonArray{1.0, 2}}, {"a", 1}}));
    EXPECT_FALSE(PipelineModel::jsonValuesEquivalent(QJsonArray{1, 2}, QJsonArray{2, 1}));
    // The extra key is on the right side only, so a comparison that walks just the left object's
    // keys would wrongly accept this pair.
    EXPECT_FALSE(PipelineModel::jsonValuesEquivalent(QJsonObject{{"a", 1}},
                                                     QJsonObject{{"a", 1}, {"b", 1}}));
}

} // namespace
