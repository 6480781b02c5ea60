// The guarded local API edits of rows and pipes on a document without a
// window: every refusal in its check order with its text, status and
// context, the document and undo stack untouched by it; every success one
// undo step (none when nothing changed).

#include "LocalApiOperationsFixture.h"

#include "pipe_library/midi_pipe_fields.h"

namespace {

// The letter d takes one byte in UTF-8, so the count of letters is the count of bytes.
std::string descriptionOfBytes(int bytes)
{
    return R"({"description": ")" + std::string(size_t(bytes), 'd') + R"("})";
}

// 342 euro signs: 1026 UTF-8 bytes in 342 UTF-16 code units.
std::string euroDescription()
{
    // A limit that counted UTF-16 units would see 342 and accept the text; counted in UTF-8 it is
    // two bytes over 1024.
    std::string text;
    for (int i = 0; i < 342; ++i)
        text += "\xE2\x82\xAC";
    return R"({"description": ")" + text + R"("})";
}

} // namespace

class RowOperationsTest : public LocalApiOperationsTest
{
protected:
    // The tables rely on these three rows: an Input, a Transpose and an Output in row 0, the
    // comment "note" in row 1, and two pipes without an Output in row 2.
    void SetUp() override { buildDocument(); }
};

TEST_F(RowOperationsTest, SetDescription)
{
    // Gives the "same text" case something to match. That case also needs the table to start each
    // case from the same document: once "new text" had stored its value, "old" would be a change
    // again.
    doc.setDescription(QStringLiteral("old"));
    const std::vector<Case> cases = {
        {"new text", R"({"description": "new"})", 200, "", true},
        {"same text", R"({"description": "old"})", 200, "", false},
        {"1024 bytes", descriptionOfBytes(1024), 200, "", true},
        {"1025 bytes", descriptionOfBytes(1025), 400,
         "Description exceeds the UTF-8 byte limit of 1024 bytes (1025 used)."},
        {"multi-byte", euroDescription(), 400,
         "Description exceeds the UTF-8 byte limit of 1024 bytes (1026 used)."},
        {"no revision", R"({"expectedRevision": null, "description": "x"})", 400,
         "expectedRevision must be a non-negative integer."},
        {"negative revision", R"({"expectedRevision": -1, "description": "x"})", 400,
         "expectedRevision must be a non-negative integer."},
        {"fractional revision", R"({"expectedRevision": 0.5, "description": "x"})", 400,
         "expectedRevision must be a non-negative integer."},
        {"description missing", R"({})", 400, "description must be a string."},
        {"description a number", R"({"description": 5})", 400, "description must be a string."},
        {"stale revision", R"({"description": "x"})", 409, "Revision mismatch.", false, 1},
        // The members are checked before the revision.
        {"stale and bad member", R"({"description": 1})", 400, "description must be a string.",
         false, 1},
    };
    runTable(cases, operation(EDIT_SET_DESCRIPTION),
             [this](const Case& c, const QJsonObject& answer) {
                 if (c.status == 200) {
                     EXPECT_EQ(answer.value("operation").toString(), "set_description");
                     EXPECT_EQ(answer.value("description").toString(), doc.getDescription());
                 }
                 // The stale cases here carry an offset of 1 as their last value, so the request
                 // expected one revision more than the document has. The answer must report both
                 // numbers.
                 if (c.status == 409) {
                     EXPECT_EQ(answer.value("expectedRevision").toDouble(), doc.version() + 1.0);
                     EXPECT_EQ(answer.value("revision").toDouble(), double(doc.version()));
                 }
                 // The case is found by its name, so renaming it in the table would silently
                 // switch this check off.
                 if (std::string(c.name) == "1025 bytes") {
                     EXPECT_EQ(answer.value("revision").toDouble(), double(doc.version()));
                 }
             });
}

// Which check comes first shows where one cell breaks two rules. At [[0, 3]] a Transpose is told
// that the column is out of range, while an Output is told that the row already has one. A CC LFO
// at column 1 of row 3, the append row, is refused as a source outside column 0, but in row 4 the
// row itself is reported.
TEST_F(RowOperationsTest, AddPipeRefusals)
{
    // Row 0 ends in an Output at column 2; row 1 is a comment; row 2 has two
    // pipes and no Output; 3 rows.
    const std::vector<Case> cases = {
        {"no revision", R"({"expectedRevision": "x", "address": [[0, 1]], "type": "Transpose"})",
         400, "expectedRevision must be a non-negative integer."},
        {"address not an array", R"({"address": {}, "type": "Transpose"})", 400,
         "address must be an array."},
        {"type missing", R"({"address": [[0, 1]]})", 400, "type must be a non-empty string."},
        {"type a number", R"({"address": [[0, 1]], "type": 5})", 400,
         "type must be a non-empty string."},
        {"parameters an array", R"({"address": [[0, 1]], "type": "Transpose", "parameters": []})",
         400, "parameters must be an object when provided."},
        {"stale", R"({"address": [[0, 1]], "type": "Transpose"})", 409, "Revision mismatch.", false,
         -1},
        {"two segments", R"({"address": [[0, 1], [0, 2]], "type": "Transpose"})", 400,
         "Pipe address must contain exactly one segment in the current build."},
        {"unknown type", R"({"address": [[0, 1]], "type": "Flanger"})", 400,
         "Unknown pipe type \"Flanger\"."},
        {"step past the rows", R"({"address": [[3, 1]], "type": "Transpose"})", 400,
         "Pipe address row is out of range."},
        {"step on a comment row", R"({"address": [[1, 1]], "type": "Transpose"})", 400,
         "Pipe address row does not reference a pipeline."},
        {"step at column 0", R"({"address": [[2, 0]], "type": "Transpose"})", 400,
         "Pipe address column is out of range."},
        {"step behind the Output", R"({"address": [[0, 3]], "type": "Transpose"})", 400,
         "Pipe address column is out of range."},
        {"step past the row's end", R"({"address": [[2, 3]], "type": "Transpose"})", 400,
         "Pipe address column is out of range."},
        {"second Output", R"({"address": [[0, 3]], "type": "Output"})", 400,
         "Pipe address row already contains an output pipe."},
        {"Output inside a row", R"({"address": [[2, 1]], "type": "Output"})", 400,
         "Output pipes must be inserted at the end of a pipeline."},
        {"source beyond the append row", R"({"address": [[4, 0]], "type": "Input"})", 400,
         "Pipe address row is out of range."},
        {"source behind column 0", R"({"address": [[2, 1]], "type": "Input"})", 400,
         "Event source pipes must be inserted at column 0."},
        {"dual-role at the append row", R"({"address": [[3, 1]], "type": "CC LFO"})", 400,
         "Event source pipes must be inserted at column 0."},
        {"dual-role beyond the append row", R"({"address": [[4, 1]], "type": "CC LFO"})", 400,
         "Pipe address row is out of range."},
    };
    // Only one case in the table is stale. It aims at [[0, 1]] with an offset of -1, which is why
    // address and revision can be fixed here. Other refusals are checked for the revision and
    // address only if they carry a revision.
    runTable(cases, operation(EDIT_ADD_PIPE), [this](const Case& c, const QJsonObject& answer) {
        if (c.status == 409) {
            EXPECT_EQ(answer.value("address").toArray(), cellAddress(0, 1));
            EXPECT_EQ(answer.value("expectedRevision").toDouble(), doc.version() - 1.0);
        } else if (answer.contains("revision")) {
            EXPECT_EQ(answer.value("revision").toDouble(), double(doc.version())) << c.name;
            EXPECT_TRUE(answer.value("address").isArray()) << c.name;
        }
    });

    const DocumentState before = state();
    int status = 0;
    // Row 2 ends at column 2, so the place and the type are valid and only the parameter "nope"
    // can be the reason for the refusal. The error text is not pinned, just that there is one.
    const QJsonObject answer = LocalApiRowEdits::applyLocalApiAddPipeToModel(
        doc, request(R"({"address": [[2, 2]], "type": "Transpose", "parameters": {"nope": 1}})"),
        status, sync, &info, names);
    EXPECT_EQ(status, 400);
    EXPECT_FALSE(answer.value("error").toString().isEmpty());
    EXPECT_EQ(answer.value("type").toString(), "Transpose");
    expectUnchanged(before, "unknown parameter");
}

TEST_F(RowOperationsTest, AddPipePlacesEachKind)
{
    // The expected place is both the address in the answer and the cell looked up in the grid. The
    // row count tells a new pipeline from a longer one: only the Input at the append row takes it
    // from 3 to 4, while the CC LFO at column 1 joins row 2 as a step.
    struct Placed
    {
        const char* name;
        const char* json;
        int row;
        int column;
        int rowsAfter;
    };
    const Placed cases[] = {
        {"step before the Output", R"({"address": [[0, 2]], "type": "Transpose"})", 0, 2, 3},
        {"step at column 1", R"({"address": [[2, 1]], "type": "Transpose"})", 2, 1, 3},
        {"step at the row's end", R"({"address": [[2, 2]], "type": "Transpose",
                                       "parameters": {"semitones": -3}})",
         2, 2, 3},
        {"Output at the row's end", R"({"address": [[2, 2]], "type": "Output"})", 2, 2, 3},
        {"source at the append row", R"({"address": [[3, 0]], "type": "Input"})", 3, 0, 4},
        {"dual-role as a step", R"({"address": [[2, 1]], "type": "CC LFO"})", 2, 1, 3},
    };
    const QByteArray start = state().bytes;
    for (const Placed& c : cases) {
        // Each case counts on the three starting rows, so the previous insertion has to go first.
        // The state to compare with is taken after this, or the restore itself would be part of
        // the difference.
        restore(start);
        const DocumentState before = state();
        int status = 0;
        const QJsonObject answer = LocalApiRowEdits::applyLocalApiAddPipeToModel(
            doc, request(c.json), status, sync, &info, names);
        ASSERT_EQ(status, 200) << c.name << ": " << toText(answer);
        EXPECT_EQ(answer.value("address").toArray(), cellAddress(c.row, c.column)) << c.name;
        EXPECT_EQ(answer.value("revision").toDouble(), double(doc.version())) << c.name;
        EXPECT_EQ(grid().getRowCount(), c.rowsAfter) << c.name;
        // An id of 0 means that the cell is empty, so it must be ruled out before the pipe is
        // looked up.
        const uint8_t id = grid().getAt(uint16_t(c.row), uint16_t(c.column));
        ASSERT_NE(id, 0) << c.name;
        const QJsonObject pipe = answer.value("pipe").toObject();
        EXPECT_EQ(pipe.value("type").toString(), PipelineModel::jsonTypeName(doc.getPipe(id)))
            << c.name;
        EXPECT_EQ(pipe.value("address").toArray(), cellAddress(c.row, c.column));
        expectOneStep(before, c.name);
    }
    // The loop checks place and type but not parameters. This runs the insertion with semitones -3
    // once more and reads the value from the stored pipe instead of the answer.
    restore(start);
    int status = 0;
    LocalApiRowEdits::applyLocalApiAddPipeToModel(
        doc,
        request(R"({"address": [[2, 2]], "type": "Transpose", "parameters": {"semitones": -3}})"),
        status, sync, &info, names);
    EXPECT_EQ(midilib::pipeTransposeGetSemitones(doc.getPipe(grid().getAt(2, 2))), -3);
}

// An Output to a virtual port that feeds its own pipeline's Input would
// close a loop: the trial refuses it before the document sees it.
TEST_F(RowOperationsTest, AddPipeRefusesABrokenResult)
{
    // The invalid index with an Input opens a new pipeline, found below as the last row. Its port
    // 8 and the Output's destination have to be the same virtual port, otherwise there is no loop
    // and the insertion would succeed.
    doc.addNewPipe(MidiPipeFactory::createInput(8), QModelIndex(), true);
    // Drops the undo step of the set-up, so that the state compared below starts from an empty
    // stack.
    stack.clear();
    const int row = grid().getRowCount() - 1;
    const DocumentState before = state();
    int status = 0;
    const std::string json =
        R"({"address": [[)" + std::to_string(row)
        + R"(, 1]], "type": "Output", "parameters": {"destination": "Virtual A"}})";
    const QJsonObject answer = LocalApiRowEdits::applyLocalApiAddPipeToModel(
        doc, request(json.c_str()), status, sync, &info, names);
    EXPECT_EQ(status, 400) << toText(answer);
    // Only the start of the text is compared; whatever detail follows it is left open.
    EXPECT_TRUE(answer.value("error").toString().startsWith(
        "Requested pipe insertion would create a broken pipe state"))
        << toText(answer);
    expectUnchanged(before, "broken");
}

TEST_F(RowOperationsTest, DuplicatePipeline)
{
    // Two mappings on row 0's Transpose.
    const uint8_t transpose = grid().getAt(0, 1);
    // The map calls need a variable to write to, but its value is not used here. They differ in
    // the third argument, 10 and 11, which makes them two separate mappings.
    unsigned short previous = 0;
    doc.getMappings().map(previous, transpose, 10, 0, 0, midilib::PARAM_BYPASS,
                          midilib::PARAM_MODE_TOGGLE, midilib::PARAM_TRIGGER_CC, false);
    doc.getMappings().map(previous, transpose, 11, 0, 0, midilib::PARAM_BYPASS,
                          midilib::PARAM_MODE_TOGGLE, midilib::PARAM_TRIGGER_CC, false);
    const std::vector<Case> cases = {
        {"with mappings", R"({"row": 0, "withMappings": true})", 200, "", true},
        {"without mappings", R"({"row": "2", "withMappings": false})", 200, "", true},
        {"no revision", R"({"expectedRevision": [], "row": 0, "withMappings": true})", 400,
         "expectedRevision must be a non-negative integer."},
        {"row negative", R"({"row": -1, "withMappings": true})", 400,
         "row must be a non-negative integer."},
        {"row missing", R"({"withMappings": true})", 400, "row must be a non-negative integer."},
        {"flag a number", R"({"row": 0, "withMappings": 1})", 400,
         "withMappings must be a boolean."},
        {"stale", R"({"row": 0, "withMappings": true})", 409, "Revision mismatch.", false, 3},
        {"row past the grid", R"({"row": 3, "withMappings": true})", 400, "row is out of range."},
        {"comment row", R"({"row": 1, "withMappings": true})", 400,
         "row does not reference a pipeline."},
    };
    runTable(cases, operation(EDIT_DUPLICATE_PIPELINE),
             [this](const Case& c, const QJsonObject& answer) {
                 if (c.status == 200) {
                     // The copy goes directly below its source, so source + 1 must be a row of the
                     // same length. For row 0 this pushes the comment down from row 1 to row 2.
                     const int source = answer.value("sourceRow").toInt();
                     EXPECT_EQ(answer.value("duplicatedRow").toInt(), source + 1);
                     EXPECT_EQ(grid().getColumns(uint16_t(source + 1)),
                               grid().getColumns(uint16_t(source)));
                 }
                 // Refusals of a malformed member may come without a revision. Those that do carry
                 // one must also name the row.
                 if (c.status == 409 || c.status == 400)
                     if (answer.contains("revision")) {
                         EXPECT_TRUE(answer.contains("row")) << c.name;
                     }
             });
    int status = 0;
    LocalApiRowEdits::applyLocalApiDuplicatePipelineToModel(
        doc, request(R"({"row": 0, "withMappings": true})"), status, sync);
    ASSERT_EQ(status, 200);
    // The table compares only the lengths of the rows. Here the copy of row 0 is row 1, its
    // Transpose sits at column 1, and both mappings must have been copied to it.
    EXPECT_EQ(doc.getMappings().getPipeParams(grid().getAt(1, 1)).size(), 2u);
}

// Capacity refusals need a document that is nearly full.
class FullDocumentTest : public LocalApiOperationsTest
{
protected:
    // Pipe capacity 8 (entry 0 and 7 pipes), 3 usable mappings.
    FullDocumentTest() : LocalApiOperationsTest(8, 4) {}
};

// Five pipes are placed and seven fit, as entry 0 is taken. Copying row 0 would need 5 + 3 = 8 and
// is refused, while copying row 2 needs 5 + 2 = 7 and fills the document exactly.
TEST_F(FullDocumentTest, DuplicationWithinTheCapacities)
{
    buildDocument();
    const uint8_t transpose = grid().getAt(0, 1);
    unsigned short previous = 0;
    for (uint8_t cc = 1; cc <= 2; ++cc)
        doc.getMappings().map(previous, transpose, cc, 0, 0, midilib::PARAM_BYPASS,
                              midilib::PARAM_MODE_TOGGLE, midilib::PARAM_TRIGGER_CC, false);
    // 5 pipes used of 8; row 0 has 3 pipes and 2 mappings, 1 mapping free.
    const int maxPipes = doc.getBuilder().getPipeCount();
    const int used = doc.getUsedPipeCount();
    // Stops the test if the fixture or its capacity changes so far that a second row 0 would fit,
    // because the refusal below would then have no cause.
    ASSERT_GT(used + 3, maxPipes) << "the fixture must not fit row 0 twice";
    // The case called "mappings" succeeds with one mapping free, because both existing mappings
    // belong to row 0 and row 2 has none to copy.
    const std::vector<Case> cases = {
        {"pipes", R"({"row": 0, "withMappings": false})", 400,
         "Requested duplication would exceed the pipe capacity limit."},
        {"mappings", R"({"row": 2, "withMappings": true})", 200, "", true},
    };
    runTable(cases, operation(EDIT_DUPLICATE_PIPELINE),
             [&](const Case& c, const QJsonObject& answer) {
                 if (c.status == 400) {
                     // The required count is the number of pipes the copy adds, not the total
                     // after it, so a reader of the answer has to add the used count before
                     // comparing it with the maximum.
                     EXPECT_EQ(answer.value("requiredPipeCount").toInt(), 3);
                     EXPECT_EQ(answer.value("usedPipeCount").toInt(), used);
                     EXPECT_EQ(answer.value("maxPipeCount").toInt(), maxPipes);
                     EXPECT_EQ(answer.value("row").toInt(), 0);
                 }
             });
}

// Builds a single row of two pipes instead of the usual document. A copy then needs only 4 of the
// 7 pipes, so the pipe capacity cannot refuse it first and the mapping limit is what gets tested.
TEST_F(FullDocumentTest, DuplicationBeyondTheMappingCapacity)
{
    doc.addNewPipe(MidiPipeFactory::createInput(0), QModelIndex(), true);
    doc.addNewPipe(MidiPipeFactory::createTranspose(1), doc.index(0, 1), true);
    stack.clear();
    unsigned short previous = 0;
    // The test rests on both mappings being there, so each result is checked at once: a 0 would
    // mean that the mapping was not made.
    for (uint8_t cc = 1; cc <= 2; ++cc)
        ASSERT_NE(doc.getMappings().map(previous, grid().getAt(0, 1), cc, 0, 0,
                                        midilib::PARAM_BYPASS, midilib::PARAM_MODE_TOGGLE,
                                        midilib::PARAM_TRIGGER_CC, false),
                  0);
    // The capacity is derived from used plus unused. With 2 used and 3 usable mappings, a copy
    // would need 2 + 2 = 4, which the assertion confirms is too many.
    const int used = doc.getMappings().calcUsedCount();
    const int capacity = used + doc.getMappings().calcUnusedCount();
    ASSERT_LT(capacity, used + 2);
    // Both cases copy the same row and differ only in the flag, so the second shows that mappings
    // count against the limit only when they are to be copied.
    const std::vector<Case> cases = {
        {"with mappings", R"({"row": 0, "withMappings": true})", 400,
         "Requested duplication would exceed the mapping capacity limit."},
        {"without mappings ignores them", R"({"row": 0, "withMappings": false})", 200, "", true},
    };
    runTable(cases, operation(EDIT_DUPLICATE_PIPELINE),
             [&](const Case& c, const QJsonObject& answer) {
                 if (c.status == 400) {
                     // As with pipes, this is what the copy would add: the two mappings of row 0,
                     // next to the two already in use.
                     EXPECT_EQ(answer.value("requiredMappingCount").toInt(), 2);
                     EXPECT_EQ(answer.value("usedMappingCount").toInt(), used);
                     EXPECT_EQ(answer.value("maxMappingCount").toInt(), capacity);
                 }
             });
}

TEST_F(RowOperationsTest, MoveRow)
{
    // A move has no append row. With 3 rows, destination 3 is out of range, although adding a
    // source there is allowed. The request to move row 2 onto itself is an error and not a success
    // without a change.
    const std::vector<Case> cases = {
        {"pipeline below the comment", R"({"sourceRow": 0, "destinationRow": 2})", 200, "", true},
        {"comment up", R"({"sourceRow": 1, "destinationRow": 0})", 200, "", true},
        {"no revision", R"({"expectedRevision": "", "sourceRow": 0, "destinationRow": 2})", 400,
         "expectedRevision must be a non-negative integer."},
        {"source missing", R"({"destinationRow": 2})", 400,
         "sourceRow must be a non-negative integer."},
        {"destination a text", R"({"sourceRow": 0, "destinationRow": "two"})", 400,
         "destinationRow must be a non-negative integer."},
        {"stale", R"({"sourceRow": 0, "destinationRow": 2})", 409, "Revision mismatch.", false, 1},
        {"source past the grid", R"({"sourceRow": 3, "destinationRow": 0})", 400,
         "sourceRow is out of range."},
        {"destination past the grid", R"({"sourceRow": 0, "destinationRow": 3})", 400,
         "destinationRow is out of range."},
        {"onto itself", R"({"sourceRow": 2, "destinationRow": 2})", 400,
         "sourceRow and destinationRow must differ."},
    };
    // Refusals that carry a revision must name both rows, even when only one of them was out of
    // range.
    runTable(cases, operation(EDIT_MOVE_ROW), [](const Case& c, const QJsonObject& answer) {
        if (c.status == 200) {
            EXPECT_EQ(answer.value("operation").toString(), "move");
        }
        if (answer.contains("revision")) {
            EXPECT_TRUE(answer.contains("sourceRow")) << c.name;
            EXPECT_TRUE(answer.contains("destinationRow")) << c.name;
        }
    });
    // The table does not look at the resulting order, so one move is checked by itself. It relies
    // on the comment being at row 1 again after the table.
    int status = 0;
    LocalApiRowEdits::applyLocalApiMoveRowToModel(
        doc, request(R"({"sourceRow": 1, "destinationRow": 0})"), status);
    // 1 stands for the comment row and 0 for a pipeline, so the kinds go from 0, 1, 0 to 1, 0, 0.
    EXPECT_EQ(rowKinds(), (QList<int>{1, 0, 0}));
}

TEST_F(RowOperationsTest, RefusedMoveIsReported)
{
    // Clears just the drag action. The request is valid in itself, so the refusal comes from the
    // document, and the status is 503 instead of the 400 used for bad arguments.
    doc.setAllowedActions(PipelineModel::ACTION_ALL & ~PipelineModel::ACTION_DRAG);
    const std::vector<Case> cases = {
        {"document refuses", R"({"sourceRow": 0, "destinationRow": 2})", 503,
         "Failed to move row."},
    };
    runTable(cases, operation(EDIT_MOVE_ROW));
}

TEST_F(RowOperationsTest, RemovePipe)
{
    // Removal needs a pipe that exists, so column 2 of row 2 is out of range here although a step
    // can be added there. Removing column 0 takes the whole pipeline with it. An address sent as
    // text is refused even if the text spells a valid array. The huge row does not fit the 16-bit
    // row numbers used for the grid and must still be reported as out of range.
    const std::vector<Case> cases = {
        {"a step", R"({"address": [[0, 1]]})", 200, "", true},
        {"a whole pipeline", R"({"address": [[2, 0]]})", 200, "", true},
        {"no revision", R"({"expectedRevision": true, "address": [[0, 1]]})", 400,
         "expectedRevision must be a non-negative integer."},
        {"address a text", R"({"address": "[[0, 1]]"})", 400, "address must be an array."},
        {"stale", R"({"address": [[0, 1]]})", 409, "Revision mismatch.", false, 1},
        {"short pair", R"({"address": [[0]]})", 400,
         "Pipe address segment 0 must contain exactly two coordinates."},
        {"comment row", R"({"address": [[1, 0]]})", 400,
         "Pipe address row does not reference a pipeline."},
        {"past the row", R"({"address": [[2, 2]]})", 400, "Pipe address column is out of range."},
        {"huge row", R"({"address": [[1000000000, 0]]})", 400, "Pipe address row is out of range."},
    };
    runTable(cases, operation(EDIT_REMOVE_PIPE), [](const Case& c, const QJsonObject& answer) {
        if (c.status != 200 && answer.contains("revision")) {
            EXPECT_TRUE(answer.value("address").isArray()) << c.name;
        }
    });
}

TEST_F(RowOperationsTest, RemovalTheDocumentForbidsIsRefused)
{
    // Clears just the remove action. Unlike the forbidden move, this is answered with 400, so the
    // two edits cannot share one expectation.
    doc.setAllowedActions(PipelineModel::ACTION_ALL & ~PipelineModel::ACTION_REMOVE);
    const std::vector<Case> cases = {
        {"forbidden", R"({"address": [[0, 1]]})", 400, "Requested pipe removal is not allowed."},
    };
    runTable(cases, operation(EDIT_REMOVE_PIPE));
}

TEST_F(RowOperationsTest, PlainRowsListEveryRowKind)
{
    // Both outputs start with old content, to show that a successful call replaces the rows and
    // empties the error instead of adding to what the caller passed in.
    QJsonArray rows{QJsonObject{{"stale", true}}};
    QString error = QStringLiteral("stale");
    ASSERT_TRUE(
        LocalApiRowEdits::buildLocalApiPlainDocumentRowsForModel(doc, &info, names, rows, error));
    EXPECT_TRUE(error.isEmpty());
    ASSERT_EQ(rows.size(), 3);
    const QJsonObject first = rows.at(0).toObject();
    EXPECT_EQ(first.value("row").toInt(), 0);
    EXPECT_EQ(first.value("rowType").toString(), "pipeline");
    EXPECT_EQ(first.value("columnCount").toInt(), 3);
    const QJsonArray pipes = first.value("pipes").toArray();
    // Has to stop the test on a wrong size, because the lines below read the pipes at fixed
    // positions.
    ASSERT_EQ(pipes.size(), 3);
    EXPECT_EQ(pipes.at(0).toObject().value("type").toString(), "Input");
    EXPECT_EQ(pipes.at(2).toObject().value("address").toArray(), cellAddress(0, 2));
    // Compares the whole object, so a comment row must have exactly these members and neither a
    // column count nor a list of pipes.
    EXPECT_EQ(rows.at(1).toObject(),
              (QJsonObject{{"row", 1}, {"rowType", "comment"}, {"comment", "note"}}));
    EXPECT_EQ(rows.at(2).toObject().value("pipes").toArray().size(), 2);
}
