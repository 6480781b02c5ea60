// The main window's document operations of the local API, run as the
// server's hand-off runs them: reads of a preset opened from a file, the
// patch with its snapshot, undo entry and journal marks, and the port-name
// change offline and with a fake hub connected.

#include "DocumentTestSupport.h"
#include "tests/support/document/local_api_document_support.h"

#include "tests/support/device/fake_comm_api.h"
#include "tests/support/device/fake_hub.h"

#include "views/PipelineView.h"

#include <QTemporaryDir>

namespace {

// Comment, Input USB A - Transpose - Output MIDI B, and a clock pipeline.
const char* const FIXTURE_PRESET = R"({
  "$schema": "https://www.zubrik.com/schemas/tolvane-preset-v1.schema.json",
  "description": "Fixture",
  "portNames": {"inputs": {"USB A": "Keys"}},
  "rows": [
    {"rowType": "comment", "comment": "Keys to synth"},
    {"rowType": "pipeline", "pipes": [
      {"type": "Input", "parameters": {"source": "USB A"}},
      {"type": "Transpose"},
      {"type": "Output", "parameters": {"destination": "MIDI B"}}]},
    {"rowType": "pipeline", "pipes": [{"type": "Clock"}, {"type": "Output"}]}
  ],
  "version": 1
})";

// Fixture with one editor window, a preset file in a folder of its own and a fake hub. The hub
// stays unattached until connectHub() runs, so tests that call only openFixture() work offline.
// The helpers ask the window for its document on each call instead of keeping a pointer to it.
class LocalApiWindowDocument : public ::testing::Test
{
protected:
    void SetUp() override
    {
        clearEditorSettings();
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("fixture.json"));
        writeAll(path, FIXTURE_PRESET);
    }
    void TearDown() override
    {
        // The session ends while the API it talks through is still set; only then does the
        // connection let go of the API. Members are destroyed in reverse order of declaration, so
        // hub and api go before the window in w, which must not need them by then.
        window().session().disconnect();
        window().hubConnection().resetCommApi(); // before the fake hub's API goes
    }

    tolvane_editor& window() { return *w.window; }
    PipelineModel& doc() { return *window().document(); }
    // The document's version narrowed to int, the type the tests put into requests and compare
    // with the JSON answers.
    int revision() { return int(doc().version()); }
    // The comment is row 0 and the two pipelines are rows 1 and 2; the pipe addresses in the tests
    // rely on this. A failed ASSERT in here returns from this helper only, not from the test that
    // called it.
    void openFixture()
    {
        ASSERT_TRUE(window().openDocumentFromFile(path));
        ASSERT_EQ(doc().getTableModel().getRowCount(), 3);
    }
    // The window gets the API first and the hub is then plugged into that same API, so it is there
    // to be found when connectDevice() runs.
    void connectHub()
    {
        window().hubConnection().setCommApi(api);
        hub.attach(api);
        window().connectDevice();
        ASSERT_EQ(window().session().getStatus(), TolvaneSync::STATUS_IN_SYNC);
    }
    // Runs one read and checks the rule that ties payload to error: a payload is empty exactly
    // when an error is expected. The error starts as "stale", so a builder that succeeds must
    // clear it and one that fails must overwrite it. Passing {} as the expected error means
    // success, since a null QString equals an empty one.
    QJsonObject read(const std::function<QJsonObject(QString&)>& builder, QString expectedError)
    {
        QString error = QStringLiteral("stale");
        const QJsonObject payload = builder(error);
        EXPECT_EQ(error, expectedError);
        EXPECT_EQ(payload.isEmpty(), !expectedError.isEmpty());
        return payload;
    }
    // The URIs of the resources marked in the journal after seq. Several entries for one resource
    // give one URI here, so the size of this list is not the number of entries; for that, subtract
    // sequence numbers.
    QStringList changesSince(quint64 seq)
    {
        QStringList uris;
        for (const QJsonValue& uri : window()
                                         .localApiOperations()
                                         .buildLocalApiResourceChanges(seq)
                                         .value("changedResources")
                                         .toArray())
            uris << uri.toString();
        return uris;
    }

    QTemporaryDir dir;
    QString path;
    ScriptedEditor w;
    FakeCommAPI api{IDeviceClock::system()};
    FakeHub hub{"TV-0000001"};
};

TEST_F(LocalApiWindowDocument, ReadsDescribeTheOpenedPreset)
{
    openFixture();
    // The empty braces passed as the second argument of read() mean that no error is expected.
    const QJsonObject current = read(
        [&](QString& e) { return window().localApiOperations().buildLocalApiCurrentPreset(e); },
        {});
    EXPECT_EQ(current.value("ok"), QJsonValue(true));
    EXPECT_EQ(current.value("revision"), QJsonValue(revision()));
    EXPECT_EQ(current.value("preset").toObject().value("description"), QJsonValue("Fixture"));
    EXPECT_FALSE(current.contains("warnings"));

    const QJsonObject snapshot = read(
        [&](QString& e) {
            return window().localApiOperations().buildLocalApiDocumentSnapshot(e, false);
        },
        {});
    EXPECT_EQ(snapshot.value("filename"), QJsonValue(window().fileName()));
    EXPECT_EQ(snapshot.value("description"), QJsonValue("Fixture"));
    EXPECT_EQ(snapshot.value("rowCount"), QJsonValue(3));

    // Address (1, 0) is the Input pipe on USB A: row 0 is the comment, so the first pipeline is
    // row 1.
    const QJsonObject options = read(
        [&](QString& e) {
            return window().localApiOperations().buildLocalApiPipePortOptionsResource(1, 0, e);
        },
        {});
    // QJsonObject returns its keys sorted, so this compares the whole set of top-level keys, not
    // the order in which they were added.
    EXPECT_EQ(options.keys(), (QStringList{"ok", "pipe", "revision"}));
    const QJsonObject portOptions =
        options.value("pipe").toObject().value("portOptions").toObject();
    EXPECT_EQ(portOptions.value("ports").toArray().size(), 16);
    EXPECT_TRUE(portOptions.value("selectedPortName").toString().contains("Keys"))
        << "the port text uses the preset's name";

    // Address (1, 1) is the Transpose pipe. Its mappings appear both at the top level and inside
    // the pipe, and the two must agree. It has no port to choose, so its pipe carries no
    // portOptions.
    const QJsonObject mappings = read(
        [&](QString& e) {
            return window().localApiOperations().buildLocalApiPipeMappingsResource(1, 1, e);
        },
        {});
    EXPECT_EQ(mappings.value("mappings"), mappings.value("pipe").toObject().value("mappings"));
    EXPECT_FALSE(mappings.value("pipe").toObject().contains("portOptions"));

    struct Case
    {
        int row;
        int column;
        const char* error;
    };
    // One address for each way to be refused: a pipe that is neither Input nor Output, the comment
    // row, a column below zero, and a row far beyond the three that exist.
    for (const Case& c : {Case{1, 1, "Pipe does not expose selectable input/output ports."},
                          Case{0, 0, "Pipe address row does not reference a pipeline."},
                          Case{1, -1, "Pipe address column is out of range."},
                          Case{1000000000, 0, "Pipe address row is out of range."}}) {
        SCOPED_TRACE(c.error);
        read(
            [&](QString& e) {
                return window().localApiOperations().buildLocalApiPipePortOptionsResource(
                    c.row, c.column, e);
            },
            QLatin1String(c.error));
    }

    // No hub is attached, so the names come without a device. The preset's own name for USB A must
    // still be there.
    const QJsonObject ports = read(
        [&](QString& e) { return window().localApiOperations().buildLocalApiPortNames(e); }, {});
    EXPECT_EQ(ports.value("connected"), QJsonValue(false));
    EXPECT_EQ(ports.value("presetPortNames").toObject().value("inputs").toObject().value("USB A"),
              QJsonValue("Keys"));
    EXPECT_EQ(ports.value("portNameOverrideOrder"),
              QJsonValue(QJsonArray{"built_in", "default", "preset"}));
    EXPECT_EQ(ports.value("portSummaryTable").toArray().size(), 6);
}

TEST_F(LocalApiWindowDocument, TheSelectionIsTheSnapshotsSelectedItem)
{
    openFixture();
    QString error;
    // Index (1, 2) is the Output pipe that ends the first pipeline. The snapshot gives the
    // selection as a list of [row, column] pairs, so a single selected pipe reads [[1, 2]].
    window().getPipelineView()->selectSingle(doc().index(1, 2));
    EXPECT_EQ(window()
                  .localApiOperations()
                  .buildLocalApiDocumentSnapshot(error, false)
                  .value("selectedItem"),
              QJsonValue(QJsonArray{QJsonArray{1, 2}}));
    // The comment row can be selected too and is reported in the same form, as [[0, 0]].
    window().getPipelineView()->selectSingle(doc().index(0, 0));
    EXPECT_EQ(window()
                  .localApiOperations()
                  .buildLocalApiDocumentSnapshot(error, false)
                  .value("selectedItem"),
              QJsonValue(QJsonArray{QJsonArray{0, 0}}));
}

TEST_F(LocalApiWindowDocument, APatchAnswersWithTheSnapshotAndMarksTheJournal)
{
    openFixture();
    QUndoStack& undo = *doc().getUndoStack();
    const int steps = undo.count();
    const int at = revision();
    int status = 0;
    // An empty patch at the current revision succeeds but is no edit: the revision stays at its
    // old value and the undo stack does not grow.
    QJsonObject answer = window().localApiOperations().applyLocalApiApplyPresetPatch(
        {{"expectedRevision", at}, {"patch", QJsonArray()}}, status);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(answer.value("wouldChange"), QJsonValue(false));
    EXPECT_EQ(answer.value("documentSnapshot").toObject().value("revision"), QJsonValue(at));
    EXPECT_EQ(undo.count(), steps);

    // Taken after the empty patch, so the marks found later belong to the real patch alone.
    const quint64 seq = window().localApiOperations().localApiLatestChangeSeq();
    answer = window().localApiOperations().applyLocalApiApplyPresetPatch(
        {{"expectedRevision", at},
         {"patch", QJsonArray{QJsonObject{
                       {"op", "replace"}, {"path", "/description"}, {"value", "Patched"}}}}},
        status);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(answer.value("wouldChange"), QJsonValue(true));
    EXPECT_EQ(answer.value("revision"), QJsonValue(at + 1));
    EXPECT_EQ(answer.value("documentSnapshot").toObject().value("description"),
              QJsonValue("Patched"));
    EXPECT_EQ(undo.count(), steps + 1);
    EXPECT_TRUE(changesSince(seq).contains(QStringLiteral("tolvane-mcp://current-preset")));

    // The edit moved the revision to at + 1, so at is now out of date. The request is refused
    // although its patch is empty and would change nothing.
    answer = window().localApiOperations().applyLocalApiApplyPresetPatch(
        {{"expectedRevision", at}, {"patch", QJsonArray()}}, status);
    EXPECT_EQ(status, 409);
    EXPECT_FALSE(answer.contains("documentSnapshot"));
}

// The document signals a change of its version, some edits twice with the
// same value: the journal takes each version once, ten entries (the five
// URIs and the status refresh's five), and a port-name change its own five
// on top.
TEST_F(LocalApiWindowDocument, EveryEditUndoAndRedoAddsTenJournalEntries)
{
    openFixture();
    QUndoStack& undo = *doc().getUndoStack();
    int status = 0;
    // One action and the exact number of journal entries it must add. The steps share one document
    // and depend on their order: undo needs the patch before it, redo needs the undo, and the last
    // undo takes back the port names.
    struct Step
    {
        const char* name;
        std::function<void()> run;
        quint64 entries;
    } steps[] = {
        {"patched description",
         [&] {
             // The lambda calls revision() when the step runs, not when the table is built. The
             // port-name step needs this, because three version changes come before it.
             window().localApiOperations().applyLocalApiApplyPresetPatch(
                 {{"expectedRevision", revision()},
                  {"patch", QJsonArray{QJsonObject{
                                {"op", "replace"}, {"path", "/description"}, {"value", "P"}}}}},
                 status);
         },
         10},
        {"undo", [&] { undo.undo(); }, 10},
        {"redo", [&] { undo.redo(); }, 10},
        {"port names",
         [&] {
             window().localApiOperations().applyLocalApiSetPortNames(
                 {{"expectedRevision", revision()},
                  {"destination", "preset"},
                  {"portNames", QJsonObject{{"outputs", QJsonObject{{"MIDI B", "Synth"}}}}}},
                 status);
         },
         15},
        {"undo of the port names", [&] { undo.undo(); }, 10},
        {"a repeated version signal", [&] { emit doc().versionChanged(doc().version()); }, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // Sequence number and revision are read anew for each step, so the difference below counts
        // only what this step added.
        const quint64 seq = window().localApiOperations().localApiLatestChangeSeq();
        const int at = revision();
        step.run();
        EXPECT_EQ(window().localApiOperations().localApiLatestChangeSeq() - seq, step.entries);
        // A step that adds entries must also have moved the version. The repeated signal carries a
        // version the journal has already taken, so it adds none and is left out of this check.
        if (step.entries) {
            EXPECT_NE(revision(), at);
        }
    }
}

TEST_F(LocalApiWindowDocument, PortNamesOfThePresetAreOneUndoStepAndAlwaysMarked)
{
    openFixture();
    QUndoStack& undo = *doc().getUndoStack();
    const int steps = undo.count();
    const int at = revision();
    quint64 seq = window().localApiOperations().localApiLatestChangeSeq();
    int status = 0;
    QJsonObject answer = window().localApiOperations().applyLocalApiSetPortNames(
        {{"expectedRevision", at},
         {"destination", "preset"},
         {"portNames", QJsonObject{{"outputs", QJsonObject{{"MIDI B", "Synth"}}}}}},
        status);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(answer.value("revision"), QJsonValue(at + 1));
    EXPECT_EQ(answer.value("documentSnapshot").toObject().value("revision"), QJsonValue(at + 1));
    EXPECT_EQ(undo.count(), steps + 1);
    // The edit adds fifteen entries, ten for the new version and five for the port-name change,
    // but they name only five different resources.
    EXPECT_EQ(changesSince(seq).size(), 5);

    seq = window().localApiOperations().localApiLatestChangeSeq();
    // An empty set of names is accepted and marks five entries instead of fifteen: the version did
    // not move, so the ten entries of a version change are absent. That is also why the next
    // request can use at + 1 again.
    answer = window().localApiOperations().applyLocalApiSetPortNames(
        {{"expectedRevision", at + 1}, {"destination", "preset"}, {"portNames", QJsonObject()}},
        status);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(window().localApiOperations().localApiLatestChangeSeq(), seq + 5)
        << "marked when nothing changed too";
    EXPECT_EQ(changesSince(seq), LocalApiRouteOperations::localApiResourceUris());

    // With no device session there is nowhere to put default names. The revision sent is the
    // current one, so the 409 comes from the missing session, as the error text shows.
    answer = window().localApiOperations().applyLocalApiSetPortNames(
        {{"expectedRevision", at + 1}, {"destination", "default"}, {"portNames", QJsonObject()}},
        status);
    EXPECT_EQ(status, 409);
    EXPECT_EQ(answer.value("error"),
              QJsonValue("Default port names can only be changed while a Tolvane device "
                         "session is active."));
    EXPECT_EQ(window().localApiOperations().localApiLatestChangeSeq(), seq + 5)
        << "a failure marks nothing";
}

TEST_F(LocalApiWindowDocument, DefaultPortNamesGoToTheConnectedHub)
{
    connectHub();
    QUndoStack& undo = *doc().getUndoStack();
    const int steps = undo.count();
    // Read after connecting, so that a change made by the connect itself is not taken for one made
    // by the request.
    const int at = revision();
    const quint64 seq = window().localApiOperations().localApiLatestChangeSeq();
    int status = 0;
    const QJsonObject answer = window().localApiOperations().applyLocalApiSetPortNames(
        {{"expectedRevision", at},
         {"destination", "default"},
         {"portNames", QJsonObject{{"inputs", QJsonObject{{"Virtual C", "Loop in"}}}}}},
        status);
    EXPECT_EQ(status, 200) << QJsonDocument(answer).toJson().toStdString();
    // Default names are kept by the hub and not by the preset, so the document's revision and its
    // undo stack stay as they were.
    EXPECT_EQ(answer.value("revision"), QJsonValue(at));
    EXPECT_EQ(revision(), at);
    EXPECT_EQ(undo.count(), steps);
    // The arguments 0 and 10 address the input port that the request calls Virtual C.
    EXPECT_EQ(window().session().getDefaultPortName(0, 10), QLatin1String("Loop in"));
    // A lower bound and not an exact count, so further marks made while the hub is connected do
    // not fail the test.
    EXPECT_GE(window().localApiOperations().localApiLatestChangeSeq(), seq + 5);
}

} // namespace
