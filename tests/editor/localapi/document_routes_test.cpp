// The document routes over HTTP against an offscreen main window: statuses
// and messages of the reads, the address parser before the resolver, the
// patch and the port-name change, and concurrent patches at one revision.

#include "local_api_fixture.h"

#include "document/PipelineModel.h"
#include "pipe_library/midi_pipe_factory.h"

#include <QFile>
#include <QJsonArray>
#include <QUndoStack>

#include <functional>

namespace {

// The addresses in the tests below depend on this layout: row 0 is a comment, row 1 a pipeline
// with Input in column 0, Transpose in column 1 and Output in column 2. [[1,0]] is thus the Input,
// and column 3 is the first one past the end.
const char* const FIXTURE_PRESET = R"({
  "$schema": "https://www.zubrik.com/schemas/tolvane-preset-v1.schema.json",
  "description": "Fixture",
  "rows": [
    {"rowType": "comment", "comment": "Keys to synth"},
    {"rowType": "pipeline", "pipes": [
      {"type": "Input", "parameters": {"source": "USB A"}},
      {"type": "Transpose"},
      {"type": "Output", "parameters": {"destination": "MIDI B"}}]}
  ],
  "version": 1
})";

// Requests go over HTTP, while the expected revisions and payloads are read straight from the
// window's document and operations.
class LocalApiDocumentRoutes : public LocalApiFixture
{
protected:
    // Goes through a real file and the window's own open path, not through a direct load into the
    // model. It returns void because the ASSERT macros need that.
    void openFixture()
    {
        const QString path = stateDir.filePath(QStringLiteral("fixture.json"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(FIXTURE_PRESET);
        // Closing writes out what QFile still buffers; without it the window could read a short
        // file.
        file.close();
        ASSERT_TRUE(window->openDocumentFromFile(path));
        ASSERT_EQ(window->document()->getTableModel().getRowCount(), 2);
    }
    int revision() { return int(window->document()->version()); }
    // Percent-encodes the brackets and commas for use in a query string: [[1,0]] becomes
    // %5B%5B1%2C0%5D%5D.
    static std::string address(const char* json)
    {
        return httplib::detail::encode_query_param(json);
    }
    static std::string body(const QJsonObject& object)
    {
        return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
    }
};

TEST_F(LocalApiDocumentRoutes, AnEmptyDocumentHasNoRowsAndNoSelection)
{
    window->newDocument();
    const LocalApiAnswer answer = get("/api/v1/document-snapshot");
    ASSERT_EQ(answer.status, 200) << answer.body;
    const QJsonObject snapshot = answer.json();
    // value() gives Undefined for a missing key, and that equals neither 0, an empty array nor
    // null. These comparisons therefore also require the keys to be present.
    EXPECT_EQ(snapshot.value("rowCount"), QJsonValue(0));
    EXPECT_EQ(snapshot.value("rows"), QJsonValue(QJsonArray()));
    EXPECT_EQ(snapshot.value("selectedItem"), QJsonValue(QJsonValue::Null));
    EXPECT_EQ(snapshot.value("revision"), QJsonValue(revision()));
}

TEST_F(LocalApiDocumentRoutes, ReadsAnswerTheirPayloadsOrTheirMessages)
{
    openFixture();
    const LocalApiAnswer current = get("/api/v1/current-preset");
    ASSERT_EQ(current.status, 200);
    EXPECT_EQ(current.json().value("revision"), QJsonValue(revision()));
    EXPECT_TRUE(current.json().value("preset").isObject());
    EXPECT_FALSE(current.json().contains("warnings"));
    EXPECT_EQ(get("/api/v1/port-names").status, 200);
    const QJsonArray pipes = get("/api/v1/document-snapshot-with-port-options")
                                 .json()
                                 .value("rows")
                                 .toArray()[1]
                                 .toObject()
                                 .value("pipes")
                                 .toArray();
    // Stops the test on a wrong count, because the next lines index into the array.
    ASSERT_EQ(pipes.size(), 3);
    // Port options belong to pipes that select a port: the Input has them, the Transpose does not.
    EXPECT_TRUE(pipes[0].toObject().contains("portOptions"));
    EXPECT_FALSE(pipes[1].toObject().contains("portOptions"));

    const LocalApiAnswer options = get("/api/v1/pipe-port-options?address=" + address("[[1,0]]"));
    ASSERT_EQ(options.status, 200);
    EXPECT_EQ(options.json()
                  .value("pipe")
                  .toObject()
                  .value("portOptions")
                  .toObject()
                  .value("ports")
                  .toArray()
                  .size(),
              16);

    struct Case
    {
        const char* route;
        const char* address;
        const char* error;
    };
    // The refusals come from different stages. A coordinate pair that is too short or negative
    // fails in the parser, whose message names the segment. 1e9 is a whole non-negative number, so
    // it passes the parser and fails only against the two rows of the document. [[1,1]] addresses
    // an existing pipe and is refused only because a Transpose has no port to choose.
    const Case cases[] = {
        {"pipe-port-options", "[[1,1]]", "Pipe does not expose selectable input/output ports."},
        {"pipe-port-options", "[[0,0]]", "Pipe address row does not reference a pipeline."},
        {"pipe-mappings", "[[1,3]]", "Pipe address column is out of range."},
        {"pipe-mappings", "[[1e9,0]]", "Pipe address row is out of range."},
        {"pipe-mappings", "[[0]]", "Pipe address segment 0 must contain exactly two coordinates."},
        {"pipe-port-options", "[[-1,0]]",
         "Pipe address row at segment 0 must be a non-negative integer."},
        {"pipe-port-options", "[[1,-1]]",
         "Pipe address column at segment 0 must be a non-negative integer."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.route) + " " + c.address);
        const LocalApiAnswer answer =
            get(std::string("/api/v1/") + c.route + "?address=" + address(c.address));
        EXPECT_EQ(answer.status, 400);
        // Compares the whole object, so an additional key in a refusal would fail too.
        EXPECT_EQ(answer.json(), (QJsonObject{{"ok", false}, {"error", c.error}}));
    }
}

// Calls the operation behind a route directly and compares its compact JSON with the HTTP body
// byte for byte. This also catches differences in spacing or escaping that a comparison of parsed
// objects would miss.
TEST_F(LocalApiDocumentRoutes, ReadBodiesAreTheCompactTextOfTheWindowsPayloads)
{
    struct Document
    {
        const char* name;
        // Brings the window to the state to be read; it runs once, before the routes are tried.
        std::function<void()> make;
    };
    const Document documents[] = {
        {"a new document", [this] { window->newDocument(); }},
        {"the fixture", [this] { openFixture(); }},
        {"the fixture with more pipelines and an awkward description",
         [this] {
             // Starts again from the fixture, so the result does not depend on the documents
             // before it in the table.
             openFixture();
             PipelineModel& doc = *window->document();
             // Ports 8 to 13 give six more pipelines of Input, Transpose and Output.
             for (uint8_t port = 8; port < 14; ++port) {
                 // An invalid index asks for a new pipeline. The returned index tells which row it
                 // got, and the next two pipes go into columns 1 and 2 of that row.
                 const QModelIndex at = doc.addNewPipe(midilib::MidiPipeFactory::createInput(port),
                                                       QModelIndex(), true);
                 doc.addNewPipe(midilib::MidiPipeFactory::createTranspose(2),
                                doc.index(at.row(), 1), true);
                 doc.addNewPipe(midilib::MidiPipeFactory::createOutput(port),
                                doc.index(at.row(), 2), true);
             }
             // Quotes, backslashes and a tab have to be escaped in JSON, and the accented letters
             // take more than one byte in UTF-8.
             doc.setDescription(
                 QString::fromUtf8("Quotes \" and \\ slashes, tab\t, \u00e9t\u00e9"));
         }},
    };
    using Read = std::function<QJsonObject(QString&)>;
    // Pairs a route with the direct call that must give the same payload; the two snapshot routes
    // differ only in the flag that adds the port options.
    const std::pair<const char*, Read> routes[] = {
        {"/api/v1/document-snapshot",
         [this](QString& e) {
             return window->localApiOperations().buildLocalApiDocumentSnapshot(e, false);
         }},
        {"/api/v1/document-snapshot-with-port-options",
         [this](QString& e) {
             return window->localApiOperations().buildLocalApiDocumentSnapshot(e, true);
         }},
        {"/api/v1/current-preset",
         [this](QString& e) { return window->localApiOperations().buildLocalApiCurrentPreset(e); }},
        {"/api/v1/port-names",
         [this](QString& e) { return window->localApiOperations().buildLocalApiPortNames(e); }},
    };
    for (const Document& document : documents) {
        SCOPED_TRACE(document.name);
        document.make();
        for (const auto& [route, read] : routes) {
            SCOPED_TRACE(route);
            const LocalApiAnswer answer = get(route);
            ASSERT_EQ(answer.status, 200);
            EXPECT_EQ(answer.header("Content-Type"), "application/json");
            QString error;
            // Nothing edits the document between the request and this direct read, so the revision
            // inside both payloads is the same.
            const QByteArray expected = QJsonDocument(read(error)).toJson(QJsonDocument::Compact);
            ASSERT_TRUE(error.isEmpty());
            EXPECT_EQ(answer.body, expected.toStdString());
        }
    }
}

// The revision is followed through three requests: the stale one leaves it at `at`, the patch
// moves it to at + 1 and the port names to at + 2. A request must carry the revision that the one
// before it left.
TEST_F(LocalApiDocumentRoutes, APatchOverHttpAnswersItsStatus)
{
    openFixture();
    const int at = revision();
    const QJsonArray describe{
        QJsonObject{{"op", "replace"}, {"path", "/description"}, {"value", "Over HTTP"}}};
    // A revision ahead of the document is refused just as an old one would be: the two must be
    // equal. The answer returns both numbers, so a client can see where the document stands.
    const LocalApiAnswer stale = post("/api/v1/apply-preset-patch",
                                      body({{"expectedRevision", at + 3}, {"patch", describe}}));
    EXPECT_EQ(stale.status, 409);
    EXPECT_EQ(stale.json(), (QJsonObject{{"ok", false},
                                         {"error", "Revision mismatch."},
                                         {"expectedRevision", at + 3},
                                         {"revision", at}}));

    // Sends the same patch with the right revision. That it succeeds at `at` shows that the
    // refusal did not advance the revision.
    const LocalApiAnswer done =
        post("/api/v1/apply-preset-patch", body({{"expectedRevision", at}, {"patch", describe}}));
    ASSERT_EQ(done.status, 200) << done.body;
    EXPECT_EQ(done.json().value("revision"), QJsonValue(at + 1));
    EXPECT_EQ(done.json().value("documentSnapshot").toObject().value("description"),
              QJsonValue("Over HTTP"));

    const LocalApiAnswer names =
        post("/api/v1/set-port-names",
             body({{"expectedRevision", at + 1},
                   {"destination", "preset"},
                   {"portNames", QJsonObject{{"inputs", QJsonObject{{"MIDI A", "Piano"}}}}}}));
    ASSERT_EQ(names.status, 200) << names.body;
    EXPECT_EQ(names.json().value("revision"), QJsonValue(at + 2));
}

// Ten clients send a patch made for the same revision. Whichever is applied first moves the
// document to at + 1, so the other nine no longer match and get 409.
TEST_F(LocalApiDocumentRoutes, ConcurrentPatchesAtOneRevisionApplyOnce)
{
    openFixture();
    const int at = revision();
    // Taken after the fixture is open, so that only steps added by the patches count.
    const int steps = window->document()->getUndoStack()->count();
    std::vector<std::future<LocalApiAnswer>> answers;
    for (int i = 0; i < 10; ++i) {
        // Every writer sends a different description, none of them the fixture's, so whichever
        // comes first makes a real change.
        const std::string request = body(
            {{"expectedRevision", at},
             {"patch", QJsonArray{QJsonObject{{"op", "replace"},
                                              {"path", "/description"},
                                              {"value", QStringLiteral("Writer %1").arg(i)}}}}});
        const httplib::Headers headers = auth();
        // Captures by value: `request` and `headers` end with this round of the loop, while the
        // call may still be running on its own thread.
        answers.push_back(sendAsync(base(), [=](httplib::Client& c) {
            return c.Post("/api/v1/apply-preset-patch", headers, request, "application/json");
        }));
    }
    int applied = 0;
    int refused = 0;
    for (auto& answer : answers) {
        // The window lives on this thread, so events have to be processed while waiting; a plain
        // get() would block the edits that the answers depend on.
        ASSERT_TRUE(pumpUntilReady(answer, 75000));
        const LocalApiAnswer got = answer.get();
        // A 200 that reports no change is counted in neither sum, so the two totals below would
        // not add up to ten.
        applied += got.status == 200 && got.json().value("wouldChange").toBool();
        refused += got.status == 409;
    }
    EXPECT_EQ(applied, 1);
    EXPECT_EQ(refused, 9);
    EXPECT_EQ(revision(), at + 1);
    // One applied patch is one undo step; the refused ones must leave none behind.
    EXPECT_EQ(window->document()->getUndoStack()->count(), steps + 1);
}

} // namespace
