// The guarded local API edits of comment rows, pipe parameters and mappings
// on a document without a window: every refusal with its text and status,
// the document and undo stack untouched by it; every change one undo step.

#include "LocalApiOperationsFixture.h"

#include "pipe_library/midi_pipe_fields.h"
#include "pipe_library/midi_pipe_params.h"
#include "pipe_library/midi_pipe_values.h"

namespace {

// A request on row 0's Transpose with the given mapping members.
std::string mapping(const std::string& members, const std::string& extra = "")
{
    // `extra` is spliced in before the "mapping" member, so it has to bring its own trailing
    // comma, as in "mappingId": 7 followed by a comma and a space.
    return R"({"address": [[0, 1]], )" + extra + R"("mapping": {)" + members + "}}";
}

// Holds every required member and leaves out the optional "skipPipelineProcessing", which a test
// can append after a comma. Tests find the stored mapping again by its slot, 10.
const std::string BASE_MAPPING = R"("slot": 10, "parameter": "semitones", "port": "MIDI A",
    "channel": 1, "range": [0, 127], "mode": "Scale", "source": "CC")";

// The filler is ASCII, so the number of characters equals the number of bytes counted against the
// comment budget. Row 3 is the append position of the test document.
std::string commentOfBytes(int bytes)
{
    return R"({"address": [[3, 0]], "comment": ")" + std::string(size_t(bytes), 'c') + R"("})";
}

// Port 0 carries the preset name "Keys"; every other port its built-in name.
class NamedPortProvider : public BasePipeNameProvider
{
public:
    QString getPortName(Source* used, PortDir dir, uint8_t port, Source desired) const override
    {
        // A caller that asks for the built-in name still gets it for port 0, so the port can be
        // known by both names. `used` may be null and is written only when given.
        if (port == 0 && desired != SRC_BUILTIN) {
            if (used)
                *used = SRC_PRESET;
            return QStringLiteral("Keys");
        }
        return BasePipeNameProvider::getPortName(used, dir, port, desired);
    }
};

} // namespace

// Each test starts from the document of buildDocument(): a pipeline in row 0 with a Transpose of 2
// semitones in column 1, the comment "note" in row 1, and a pipeline in row 2 that also has a
// Transpose in column 1. Row 3 is the append position.
class EditOperationsTest : public LocalApiOperationsTest
{
protected:
    void SetUp() override { buildDocument(); }

    // Adds the base mapping through the operation; its id.
    int addBaseMapping()
    {
        int status = 0;
        const QJsonObject answer =
            operation(EDIT_ADD_MAPPING)(request(mapping(BASE_MAPPING).c_str()), status);
        EXPECT_EQ(status, 200) << toText(answer);
        // If the add failed, the member is missing and reads as 0, which is not a valid mapping
        // id.
        return answer.value("mappingId").toInt();
    }
};

// The limits follow from the budget: 1024 less 8 for "note" less 3 for the new comment leaves 1013
// bytes of text, so 1013 is accepted and 1014 refused. The address [2, 5] shows that the row alone
// decides where a comment goes. A text of spaces counts as non-empty.
TEST_F(EditOperationsTest, InsertComment)
{
    // 1024-byte budget; "note" needs 1 + 4 + 3 bytes and a new comment 3 more.
    const std::vector<Case> cases = {
        {"append after the last row", R"({"address": [[3, 0]], "comment": "end"})", 200, "", true},
        {"above a pipeline", R"({"address": [[2, 5]], "comment": "above"})", 200, "", true},
        {"only spaces", R"({"address": [[0, 0]], "comment": "   "})", 200, "", true},
        {"largest that fits", commentOfBytes(1013), 200, "", true},
        {"over the budget", commentOfBytes(1014), 400,
         "Comment exceeds the remaining comment space of 1013 bytes (1014 used)."},
        {"at a comment row", R"({"address": [[1, 0]], "comment": "x"})", 400,
         "Insert comment address row does not reference a pipeline or append position."},
        {"past the append row", R"({"address": [[4, 0]], "comment": "x"})", 400,
         "Insert comment address row is out of range."},
        {"no revision", R"({"expectedRevision": {}, "address": [[0, 0]], "comment": "x"})", 400,
         "expectedRevision must be a non-negative integer."},
        {"address missing", R"({"comment": "x"})", 400, "address must be an array."},
        {"comment a number", R"({"address": [[0, 0]], "comment": 1})", 400,
         "comment must be a string."},
        {"comment empty", R"({"address": [[0, 0]], "comment": ""})", 400,
         "comment must be a non-empty string."},
        {"stale", R"({"address": [[0, 0]], "comment": "x"})", 409, "Revision mismatch.", false, 2},
        {"negative row", R"({"address": [[-1, 0]], "comment": "x"})", 400,
         "Pipe address row at segment 0 must be a non-negative integer."},
    };
    // Checks the answer's members beyond the status and error text that each case lists.
    runTable(cases, operation(EDIT_INSERT_COMMENT),
             [this](const Case& c, const QJsonObject& answer) {
                 if (c.status == 200) {
                     EXPECT_EQ(answer.value("operation").toString(), "insert");
                     EXPECT_TRUE(answer.value("address").isArray());
                 }
                 if (c.status == 409) {
                     // The stale case asks for a revision 2 ahead of the document. The answer
                     // gives back both the revision asked for and the current one, so a client can
                     // tell how they differ.
                     EXPECT_EQ(answer.value("expectedRevision").toDouble(), doc.version() + 2.0);
                     EXPECT_EQ(answer.value("revision").toDouble(), double(doc.version()));
                     EXPECT_EQ(answer.value("address").toArray(), cellAddress(0, 0));
                 }
             });
    int status = 0;
    operation(EDIT_INSERT_COMMENT)(request(R"({"address": [[3, 0]], "comment": "end"})"), status);
    // 0 stands for a pipeline row and 1 for a comment row. With three rows, address row 3 is the
    // append position, so the new comment becomes row 3.
    EXPECT_EQ(rowKinds(), (QList<int>{0, 1, 0, 1}));
    EXPECT_EQ(grid().getAnnotationByRow(3), "end");
    // At a pipeline with a comment above it the new one goes between the
    // two, not above the pipeline before.
    operation(EDIT_INSERT_COMMENT)(request(R"({"address": [[2, 0]], "comment": "above"})"), status);
    EXPECT_EQ(status, 200);
    // "note" stays in row 1 and "above" takes row 2, which moves the pipeline to row 3 and "end"
    // to row 4.
    EXPECT_EQ(rowKinds(), (QList<int>{0, 1, 1, 0, 1}));
    EXPECT_EQ(grid().getAnnotationByRow(1), "note");
    EXPECT_EQ(grid().getAnnotationByRow(2), "above");
}

// Row 0 of an empty document is its append position, so the first comment is addressed there.
// There is no existing comment whose space would count against the budget.
TEST_F(EditOperationsTest, FirstCommentOfAnEmptyDocument)
{
    PipelineModel empty(nullptr, &stack, 16, 8, nullptr, nullptr, sync, nullptr);
    empty.setAnnotationSizeLimit(64);
    // Drops the steps left by building the fixture's document, so that the count below is that of
    // the insert alone and the undo takes back exactly that.
    stack.clear();
    int status = 0;
    // The edit is called directly because it runs on the local model; the expected revision is
    // written out by hand. Revision 0 is accepted, so setting the size limit has not moved it.
    QJsonObject answer = LocalApiCommentEdits::applyLocalApiInsertCommentToModel(
        empty,
        QJsonObject{{"expectedRevision", 0}, {"address", cellAddress(0, 0)}, {"comment", "hi"}},
        status);
    EXPECT_EQ(status, 200) << toText(answer);
    EXPECT_EQ(empty.getTableModel().getRowCount(), 1);
    EXPECT_EQ(empty.getTableModel().getAnnotationByRow(0), "hi");
    EXPECT_EQ(stack.count(), 1);
    stack.undo();
    // The comment's row came with the insert, so one undo has to take away the row as well as its
    // text.
    EXPECT_EQ(empty.getTableModel().getRowCount(), 0);
    // A first comment over the whole budget is refused, not dropped in silence.
    answer = LocalApiCommentEdits::applyLocalApiInsertCommentToModel(
        empty,
        QJsonObject{{"expectedRevision", qint64(empty.version())},
                    {"address", cellAddress(0, 0)},
                    {"comment", QString(100, 'x')}},
        status);
    // The text is 100 bytes against a limit of 64. The request reads its revision from the model,
    // since the insert and undo before it may have moved it, and a stale revision would be
    // answered with 409 instead.
    EXPECT_EQ(status, 400);
    EXPECT_TRUE(answer.value("error").toString().startsWith("Comment exceeds"));
    EXPECT_EQ(empty.getTableModel().getRowCount(), 0);
}

// An update gives back the bytes of the old text and needs no space for a new comment: 1024 less
// the 1 + 3 bytes of overhead leaves 1020. Writing the same text succeeds without an undo step.
// Row 3, valid for an insert, is out of range here because no row exists there yet.
TEST_F(EditOperationsTest, UpdateAndRemoveComment)
{
    const std::vector<Case> updates = {
        {"new text", R"({"address": [[1, 9]], "comment": "changed"})", 200, "", true},
        {"same text", R"({"address": [[1, 0]], "comment": "note"})", 200, "", false},
        {"largest that fits",
         R"({"address": [[1, 0]], "comment": ")" + std::string(1020, 'u') + R"("})", 200, "", true},
        {"over the budget",
         R"({"address": [[1, 0]], "comment": ")" + std::string(1021, 'u') + R"("})", 400,
         "Comment exceeds the remaining comment space of 1020 bytes (1021 used)."},
        {"pipeline row", R"({"address": [[0, 0]], "comment": "x"})", 400,
         "Update comment address row does not reference a comment."},
        {"past the rows", R"({"address": [[3, 0]], "comment": "x"})", 400,
         "Update comment address row is out of range."},
        {"comment empty", R"({"address": [[1, 0]], "comment": ""})", 400,
         "comment must be a non-empty string."},
        {"stale", R"({"address": [[1, 0]], "comment": "x"})", 409, "Revision mismatch.", false, 1},
    };
    runTable(updates, operation(EDIT_UPDATE_COMMENT));
    // As with updates, the column is of no account: [1, 3] removes the comment in row 1.
    const std::vector<Case> removals = {
        {"comment row", R"({"address": [[1, 3]]})", 200, "", true},
        {"pipeline row", R"({"address": [[2, 0]]})", 400,
         "Remove comment address row does not reference a comment."},
        {"past the rows", R"({"address": [[3, 0]]})", 400,
         "Remove comment address row is out of range."},
        {"address a number", R"({"address": 1})", 400, "address must be an array."},
        {"stale", R"({"address": [[1, 0]]})", 409, "Revision mismatch.", false, 1},
    };
    runTable(removals, operation(EDIT_REMOVE_COMMENT),
             [](const Case& c, const QJsonObject& answer) {
                 if (c.status == 200) {
                     EXPECT_EQ(answer.value("operation").toString(), "remove");
                 }
             });
}

// An empty patch and one that sets the current value succeed but leave no undo step, while two
// changed keys share a single step. The stale case uses an empty patch, which shows that the
// revision is checked even when there is nothing to change.
TEST_F(EditOperationsTest, PipeParameterPatch)
{
    const std::vector<Case> cases = {
        {"one key", R"({"address": [[0, 1]], "parameters": {"semitones": 4}})", 200, "", true},
        {"two keys, one step",
         R"({"address": [[2, 1]], "parameters": {"semitones": -1, "bypass": true}})", 200, "",
         true},
        {"nothing", R"({"address": [[0, 1]], "parameters": {}})", 200, "", false},
        {"the current value", R"({"address": [[0, 1]], "parameters": {"semitones": 2}})", 200, "",
         false},
        {"parameters missing", R"({"address": [[0, 1]]})", 400, "parameters must be an object."},
        {"stale", R"({"address": [[0, 1]], "parameters": {}})", 409, "Revision mismatch.", false,
         1},
        {"comment row", R"({"address": [[1, 0]], "parameters": {}})", 400,
         "Pipe address row does not reference a pipeline."},
        {"past the row", R"({"address": [[0, 3]], "parameters": {}})", 400,
         "Pipe address column is out of range."},
    };
    runTable(cases, operation(EDIT_PIPE_PARAMETERS), [](const Case& c, const QJsonObject& answer) {
        if (c.status == 200) {
            EXPECT_EQ(answer.value("pipe").toObject().value("type").toString(), "Transpose")
                << c.name;
            // The address stands both beside the pipe object and inside it, and the two have to
            // agree.
            EXPECT_EQ(answer.value("address").toArray(),
                      answer.value("pipe").toObject().value("address").toArray());
        }
    });
    int status = 0;
    // The table looks at the answers; this run checks that the value reaches the stored record,
    // where it changes from 2 to 4.
    LocalApiPipeEdits::applyLocalApiPipeParameterPatchToModel(
        doc, request(R"({"address": [[0, 1]], "parameters": {"semitones": 4}})"), status, &info,
        names);
    EXPECT_EQ(midilib::pipeTransposeGetSemitones(doc.getPipe(grid().getAt(0, 1))), 4);
}

// The patch applies key by key; a refused key after an applied one must
// not leave the applied one behind.
TEST_F(EditOperationsTest, RefusedPatchKeyTakesTheWholePatchBack)
{
    const DocumentState before = state();
    int status = 0;
    // QJsonObject iterates its keys in sorted order, so "semitones" is applied before "zzz" is
    // refused. An unknown key that sorted first would stop the patch before any change and leave
    // nothing to take back.
    const QJsonObject answer = LocalApiPipeEdits::applyLocalApiPipeParameterPatchToModel(
        doc, request(R"({"address": [[0, 1]], "parameters": {"semitones": 7, "zzz": 1}})"), status,
        &info, names);
    EXPECT_EQ(status, 400) << toText(answer);
    EXPECT_FALSE(answer.value("error").toString().isEmpty());
    EXPECT_EQ(answer.value("address").toArray(), cellAddress(0, 1));
    // The revision has to be the one from before the request, so the change that was taken back
    // leaves no trace in the version either.
    EXPECT_EQ(answer.value("revision").toDouble(), double(before.version));
    expectUnchanged(before, "refused key");
}

// The members are checked in a fixed order: unsupported keys, slot, parameter, port, channel,
// range, mode, source, then the skip flag. Each refused case is therefore valid up to the member
// it tests and may leave out the later ones. For example, slot 128 alone reports the slot and not
// the missing parameter, and "id" is reported before slot 999.
TEST_F(EditOperationsTest, AddMappingMembers)
{
    const std::vector<Case> cases = {
        {"base", mapping(BASE_MAPPING), 200, "", true},
        {"slot 127, a decimal channel, a reversed range",
         mapping(R"("slot": 127, "parameter": "semitones", "port": "USB B", "channel": "5",
                    "range": [100, 20], "mode": "Slice", "source": "Note On & Off",
                    "skipPipelineProcessing": true)"),
         200, "", true},
        {"built-in port name", mapping(R"("slot": 1, "parameter": "semitones", "port": "FROM C",
                    "channel": 16, "range": [0, 0], "mode": "Toggle", "source": "Note On")"),
         200, "", true},
        {"extra key first", mapping(R"("id": 3, "slot": 999)"), 400,
         "mapping contains unsupported key \"id\"."},
        {"slot 128", mapping(R"("slot": 128)"), 400, "mapping.slot is out of range."},
        {"slot a text", mapping(R"("slot": "ten")"), 400,
         "mapping.slot must be a non-negative integer."},
        {"parameter missing", mapping(R"("slot": 1)"), 400,
         "mapping.parameter must be a non-empty string."},
        {"parameter not mappable", mapping(R"("slot": 1, "parameter": "pitch")"), 400,
         "Unknown mapped parameter \"pitch\"."},
        {"port a number", mapping(R"("slot": 1, "parameter": "semitones", "port": 3)"), 400,
         "mapping.port must be a non-empty string."},
        {"port unknown", mapping(R"("slot": 1, "parameter": "semitones", "port": "MIDI Z")"), 400,
         "Unknown mapping port \"MIDI Z\"."},
        {"channel 0",
         mapping(R"("slot": 1, "parameter": "semitones", "port": "MIDI A", "channel": 0)"), 400,
         "mapping.channel must be an integer from 1 to 16."},
        {"channel 17",
         mapping(R"("slot": 1, "parameter": "semitones", "port": "MIDI A", "channel": 17)"), 400,
         "mapping.channel must be an integer from 1 to 16."},
        {"range of one", mapping(R"("slot": 1, "parameter": "semitones", "port": "MIDI A",
                                   "channel": 1, "range": [1])"),
         400, "mapping.range must be [low, high]."},
        {"range past 127", mapping(R"("slot": 1, "parameter": "semitones", "port": "MIDI A",
                                     "channel": 1, "range": [0, 128])"),
         400, "mapping.range values must be integers from 0 to 127."},
        {"mode unknown", mapping(R"("slot": 1, "parameter": "semitones", "port": "MIDI A",
                                   "channel": 1, "range": [0, 1], "mode": "Loud")"),
         400, "Unknown mapping mode."},
        {"source unknown", mapping(R"("slot": 1, "parameter": "semitones", "port": "MIDI A",
                                     "channel": 1, "range": [0, 1], "mode": "Clip", "source": 1)"),
         400, "Unknown mapping source."},
        {"skip a text", mapping(BASE_MAPPING + R"(, "skipPipelineProcessing": "yes")"), 400,
         "mapping.skipPipelineProcessing must be a boolean when provided."},
        {"mapping an array", R"({"address": [[0, 1]], "mapping": []})", 400,
         "mapping must be an object."},
        {"stale", mapping(BASE_MAPPING), 409, "Revision mismatch.", false, 1},
        {"comment row", R"({"address": [[1, 0]], "mapping": {}})", 400,
         "Pipe address row does not reference a pipeline."},
    };
    runTable(cases, operation(EDIT_ADD_MAPPING), [this](const Case& c, const QJsonObject& answer) {
        if (c.status == 200) {
            const int id = answer.value("mappingId").toInt();
            EXPECT_GT(id, 0) << c.name;
            // One mapping per successful case means that no case sees the mapping added by an
            // earlier one.
            EXPECT_EQ(answer.value("pipe").toObject().value("mappings").toArray().size(), 1)
                << c.name;
        } else if (c.status == 400 && answer.contains("revision")) {
            // A malformed request is answered without a revision, so the value is compared only
            // where the member is present.
            EXPECT_EQ(answer.value("revision").toDouble(), double(doc.version())) << c.name;
        }
    });

    int status = 0;
    // The table shows that the request is accepted; this run checks how its texts are turned into
    // stored values.
    operation(EDIT_ADD_MAPPING)(
        request(mapping(R"("slot": 127, "parameter": "semitones", "port": "USB B",
        "channel": "5", "range": [100, 20], "mode": "Slice", "source": "Note On & Off",
        "skipPipelineProcessing": true)")
                    .c_str()),
        status);
    const auto listed = doc.getMappings().getPipeParams(grid().getAt(0, 1));
    // Has to stop the test on failure, because front() of an empty list is undefined.
    ASSERT_EQ(listed.size(), 1u);
    const midilib::ParamMapping stored = listed.front().mapping;
    EXPECT_EQ(listed.front().number, 127);
    // Ports are stored as one number across the kinds: "MIDI A" is 0 and "USB B" is 5.
    EXPECT_EQ(stored.getPort(), 5);
    // Channels are 1 to 16 in requests and stored from 0, so the text "5" becomes 4.
    EXPECT_EQ(stored.getChannel(), 4);
    // A reversed range is kept as given; the bounds are not swapped into ascending order.
    EXPECT_EQ(stored.getLow(), 100);
    EXPECT_EQ(stored.getHigh(), 20);
    EXPECT_EQ(stored.getMode(), midilib::PARAM_MODE_INSIDE_RANGE);
    EXPECT_EQ(stored.getTriggerSource(), midilib::PARAM_TRIGGER_NOTE_ON_OFF);
    EXPECT_TRUE(stored.isDrop());
}

// A Randomizer set to Velocity hides its Steps per Octave, and a mapping
// made on it before stays; the pipe object lists that mapping by its key,
// and the mapping operations take the key back, as the preset reader does.
TEST_F(EditOperationsTest, MappingsOnAParameterTheStateHides)
{
    doc.addNewPipe(MidiPipeFactory::createRandomizer(), doc.index(2, 2), true);
    const uint8_t randomizer = grid().getAt(2, 2);
    // The test rests on the factory's default type: with another one the parameter might not be
    // hidden and the cases below would prove nothing.
    ASSERT_EQ(midilib::pipeRandomizerGetType(doc.getPipe(randomizer)),
              unsigned(midilib::RANDOMIZER_VELOCITY));
    unsigned short previous = 0;
    // Written straight into the mapping table, in slot 30, so that the starting mapping does not
    // depend on the operations under test. `previous` only receives a value the call hands back
    // and is not read here.
    doc.getMappings().map(previous, randomizer, 30, 0, 0,
                          midilib::ParamIndex(midilib::randomizer_param::STEPS_PER_OCTAVE),
                          midilib::PARAM_MODE_SCALE, midilib::PARAM_TRIGGER_CC, false);
    restore(state().bytes);
    // The id is looked up after the reload, because loading numbers the mappings anew.
    const std::string id = std::to_string(mappingIdInSlot(randomizer, 30));
    // Builds a request for the Randomizer's cell that always uses slot 31, so an add never equals
    // the existing mapping in slot 30.
    const auto on = [](const std::string& extra, const char* parameter, int channel) {
        return R"({"address": [[2, 2]], )" + extra + R"("mapping": {"slot": 31, "parameter": ")"
               + parameter + R"(", "port": "MIDI A", "channel": )" + std::to_string(channel)
               + R"(, "range": [0, 127], "mode": "Scale", "source": "CC"}})";
    };
    // The last case marks the limit: a hidden parameter is accepted by its key, but a key that the
    // type lacks is still unknown.
    runTable({{"add on the hidden steps per octave", on("", "stepsPerOctave", 1), 200, "", true},
              {"add on the hidden CC", on("", "CC", 2), 200, "", true},
              {"a key the type does not have", on("", "stepsPerBar", 1), 400,
               "Unknown mapped parameter \"stepsPerBar\"."}},
             operation(EDIT_ADD_MAPPING));
    // The update moves the mapping from slot 30 to 31 and from channel 1 to 3. There has to be one
    // mapping afterwards, so it was changed in place and not added beside the old one.
    runTable({{"update the hidden mapping", on(R"("mappingId": )" + id + ", ", "stepsPerOctave", 3),
               200, "", true}},
             operation(EDIT_UPDATE_MAPPING), [&](const Case&, const QJsonObject& answer) {
                 const QJsonArray mappings =
                     answer.value("pipe").toObject().value("mappings").toArray();
                 ASSERT_EQ(mappings.size(), 1) << toText(answer);
                 EXPECT_EQ(mappings[0].toObject().value("parameter").toString(), "stepsPerOctave");
                 EXPECT_EQ(mappings[0].toObject().value("channel").toInt(), 3);
             });
}

// An equivalent mapping is refused with the id and slot of the one already there, so a client can
// go on with that one.
TEST_F(EditOperationsTest, SameMappingTwiceNamesTheFirst)
{
    const int first = addBaseMapping();
    // Taken after the first add, so the refused second add is compared with a document that
    // already holds one mapping.
    const DocumentState before = state();
    int status = 0;
    const QJsonObject answer =
        operation(EDIT_ADD_MAPPING)(request(mapping(BASE_MAPPING).c_str()), status);
    EXPECT_EQ(status, 400);
    EXPECT_EQ(answer.value("error").toString(),
              "An equivalent mapping already exists on the addressed pipe.");
    EXPECT_EQ(answer.value("conflictingMappingId").toInt(), first);
    EXPECT_EQ(answer.value("slot").toInt(), 10);
    expectUnchanged(before, "second add");
}

// The pipe object writes a mapping's port by its built-in kind and letter;
// that form reads back even when the port carries a name.
TEST_F(EditOperationsTest, MappingPortOfTheExportedFormOnANamedPort)
{
    NamedPortProvider named;
    const std::vector<Case> cases = {
        {"shown name", mapping(R"("slot": 1, "parameter": "semitones", "port": "MIDI Keys",
            "channel": 1, "range": [0, 127], "mode": "Scale", "source": "CC")"),
         200, "", true},
        {"exported form", mapping(BASE_MAPPING), 200, "", true},
    };
    // The provider is handed to the operation, which resolves port names through it; port 0 is
    // then known as both "MIDI Keys" and "MIDI A".
    runTable(cases, operation(EDIT_ADD_MAPPING, &named),
             [this](const Case& c, const QJsonObject& answer) {
                 if (c.status == 200) {
                     const QJsonArray mappings =
                         answer.value("pipe").toObject().value("mappings").toArray();
                     ASSERT_EQ(mappings.size(), 1) << c.name;
                     // Both spellings come back in the built-in form, so the pipe object reads the
                     // same whichever name the request used.
                     EXPECT_EQ(mappings.at(0).toObject().value("port").toString(), "MIDI A")
                         << c.name;
                 }
             });
}

// An update keeps the mapping's id, even when it changes the slot. Writing the same values is not
// a silent success as it is for comments and parameters: it answers 503. An update that would make
// the mapping equal to another one is refused and names that one.
TEST_F(EditOperationsTest, UpdateAndRemoveMapping)
{
    // The returned id is not kept, since the reload below replaces it.
    addBaseMapping();
    // A second mapping in slot 11 to collide with.
    int status = 0;
    operation(EDIT_ADD_MAPPING)(
        request(mapping(R"("slot": 11, "parameter": "semitones", "port": "MIDI A",
        "channel": 1, "range": [0, 127], "mode": "Scale", "source": "CC")")
                    .c_str()),
        status);
    ASSERT_EQ(status, 200);
    // The tables start from a loaded document; loading numbers the entries anew.
    restore(state().bytes);
    const uint8_t transpose = grid().getAt(0, 1);
    // Ids are taken by slot from the reloaded document; the two checks below stop the test if
    // either mapping is missing.
    const int id = mappingIdInSlot(transpose, 10);
    const int other = mappingIdInSlot(transpose, 11);
    ASSERT_NE(id, 0);
    ASSERT_NE(other, 0);
    const std::string idText = std::to_string(id);
    const auto update = [&](const std::string& members, const std::string& mappingId) {
        return mapping(members, R"("mappingId": )" + mappingId + ", ");
    };
    // The id 65536 is one past what 16 bits can hold and would become 0 if it were cut to that
    // size; it has to be reported as an unknown mapping. Id 0 and a missing id get the same
    // answer, that the id must be positive.
    const std::vector<Case> updates = {
        {"new channel",
         update(R"("slot": 10, "parameter": "semitones", "port": "MIDI A",
            "channel": 2, "range": [0, 127], "mode": "Scale", "source": "CC")",
                idText),
         200, "", true},
        {"new slot",
         update(R"("slot": 12, "parameter": "semitones", "port": "MIDI A",
            "channel": 1, "range": [0, 127], "mode": "Scale", "source": "CC")",
                idText),
         200, "", true},
        {"the same values", update(BASE_MAPPING, idText), 503, "Failed to update mapping."},
        {"onto the other",
         update(R"("slot": 11, "parameter": "semitones", "port": "MIDI A",
            "channel": 1, "range": [0, 127], "mode": "Scale", "source": "CC")",
                idText),
         400, "An equivalent mapping already exists on the addressed pipe."},
        {"id 0", update(BASE_MAPPING, "0"), 400, "mappingId must be a positive integer."},
        {"id missing", mapping(BASE_MAPPING), 400, "mappingId must be a positive integer."},
        {"id unknown", update(BASE_MAPPING, "65536"), 400,
         "Mapping does not exist on the addressed pipe."},
        {"bad member", update(R"("slot": 300)", idText), 400, "mapping.slot is out of range."},
        {"stale", update(BASE_MAPPING, idText), 409, "Revision mismatch.", false, 1},
    };
    runTable(updates, operation(EDIT_UPDATE_MAPPING),
             [&](const Case& c, const QJsonObject& answer) {
                 if (c.status == 200) {
                     EXPECT_EQ(answer.value("mappingId").toInt(), id) << c.name;
                 }
                 if (std::string(c.name) == "onto the other") {
                     // The collision names the mapping in slot 11, not the one being updated.
                     EXPECT_EQ(answer.value("conflictingMappingId").toInt(), other);
                 }
                 if (c.status == 409) {
                     EXPECT_EQ(answer.value("mappingId").toInt(), id);
                 }
             });

    // The id of a mapping on another pipe is not this pipe's.
    unsigned short previous = 0;
    // A bypass mapping on the Transpose of row 2. Its id exists in the document, so the refusal
    // below has to come from the pipe it belongs to and not from an unused number.
    const int foreign =
        doc.getMappings().map(previous, grid().getAt(2, 1), 20, 0, 0, midilib::PARAM_BYPASS,
                              midilib::PARAM_MODE_TOGGLE, midilib::PARAM_TRIGGER_CC, false);
    const std::vector<Case> removals = {
        {"existing", R"({"address": [[0, 1]], "mappingId": )" + idText + "}", 200, "", true},
        {"of another pipe",
         R"({"address": [[0, 1]], "mappingId": )" + std::to_string(foreign) + "}", 400,
         "Mapping does not exist on the addressed pipe."},
        {"id negative", R"({"address": [[0, 1]], "mappingId": -4})", 400,
         "mappingId must be a positive integer."},
        {"stale", R"({"address": [[0, 1]], "mappingId": 1})", 409, "Revision mismatch.", false, 1},
    };
    runTable(removals, operation(EDIT_REMOVE_MAPPING),
             [](const Case& c, const QJsonObject& answer) {
                 if (c.status == 200) {
                     EXPECT_EQ(answer.value("operation").toString(), "remove");
                 }
             });
}

// A document whose mappings may not be edited changes none of them, and the
// edits say so.
TEST_F(EditOperationsTest, MappingsThatMayNotBeEdited)
{
    // The mapping is added and the document reloaded while editing is still allowed; after the
    // change of allowed actions the add itself would fail.
    addBaseMapping();
    restore(state().bytes);
    const std::string id = std::to_string(mappingIdInSlot(grid().getAt(0, 1), 10));
    // Takes away the edit action and leaves the other actions allowed.
    doc.setAllowedActions(PipelineModel::ACTION_ALL & ~PipelineModel::ACTION_EDIT);
    // The request is well formed and names an existing mapping, so the refusal is the document's
    // own: status 503, where a bad request would get 400.
    const std::vector<Case> removals = {
        {"remove", R"({"address": [[0, 1]], "mappingId": )" + id + "}", 503,
         "Failed to remove mapping."},
    };
    runTable(removals, operation(EDIT_REMOVE_MAPPING));
    // Slot 3 is free, which rules out the refusal for an equivalent mapping.
    const std::vector<Case> adds = {
        {"add", mapping(R"("slot": 3, "parameter": "semitones", "port": "MIDI A", "channel": 1,
            "range": [0, 127], "mode": "Scale", "source": "CC")"),
         503, "Failed to add mapping."},
    };
    runTable(adds, operation(EDIT_ADD_MAPPING));
}

// Every refusal names where it happened, by the members beside "ok" and
// "error": the address and the revision asked for, the mapping id of the
// edits that take one, the colliding mapping; none for a malformed request.
TEST_F(EditOperationsTest, RefusalsNameWhereTheyHappened)
{
    const int id = addBaseMapping();
    const std::string idText = std::to_string(id);
    const Operation patch = operation(EDIT_PIPE_PARAMETERS);
    const Operation update = operation(EDIT_UPDATE_MAPPING);
    const Operation removeMapping = operation(EDIT_REMOVE_MAPPING);
    const Operation removeComment = operation(EDIT_REMOVE_COMMENT);
    struct Refusal
    {
        const char* name;
        Operation operation;
        std::string json;
        // Added to the current revision to form the one asked for: 0 matches the document and 1
        // makes the request stale.
        int revisionOffset;
        // Listed in alphabetical order, because QJsonObject::keys() returns its keys sorted and
        // the two lists are compared element by element.
        QStringList members;
    };
    const QStringList placed{"address", "revision"};
    const QStringList placedWithId{"address", "mappingId", "revision"};
    const QStringList stale{"address", "expectedRevision", "revision"};
    // What matters is how far a request gets. A missing or wrongly typed top-level member, such as
    // a patch without parameters, is answered with no location at all. A bad value inside a
    // well-formed mapping, such as slot 300, already names the address and revision. A stale
    // request also names the revision asked for.
    const std::vector<Refusal> refusals = {
        {"comment past the end", operation(EDIT_INSERT_COMMENT),
         R"({"address": [[4, 0]], "comment": "x"})", 0, placed},
        {"comment stale", operation(EDIT_INSERT_COMMENT),
         R"({"address": [[0, 0]], "comment": "x"})", 1, stale},
        {"comment removed from a pipeline", removeComment, R"({"address": [[0, 0]]})", 0, placed},
        {"comment not a string",
         operation(EDIT_INSERT_COMMENT),
         R"({"address": [[0, 0]], "comment": 1})",
         0,
         {}},
        {"patch of no pipe", patch, R"({"address": [[9, 1]], "parameters": {}})", 0, placed},
        {"patch of an unknown key", patch, R"({"address": [[0, 1]], "parameters": {"nope": 1}})", 0,
         placed},
        {"patch stale", patch, R"({"address": [[0, 1]], "parameters": {}})", 1, stale},
        {"patch without parameters", patch, R"({"address": [[0, 1]]})", 0, {}},
        {"add of a bad slot", operation(EDIT_ADD_MAPPING), mapping(R"("slot": 300)"), 0, placed},
        {"add of the same mapping",
         operation(EDIT_ADD_MAPPING),
         mapping(BASE_MAPPING),
         0,
         {"address", "conflictingMappingId", "revision", "slot"}},
        {"add stale", operation(EDIT_ADD_MAPPING), mapping(BASE_MAPPING), 1, stale},
        {"update of no pipe", update,
         R"({"address": [[9, 1]], "mappingId": )" + idText + R"(, "mapping": {}})", 0,
         placedWithId},
        {"update of an unknown id", update, mapping(BASE_MAPPING, R"("mappingId": 65536, )"), 0,
         placedWithId},
        {"update to the same values", update,
         mapping(BASE_MAPPING, R"("mappingId": )" + idText + ", "), 0, placedWithId},
        {"update stale",
         update,
         mapping(BASE_MAPPING, R"("mappingId": )" + idText + ", "),
         1,
         {"address", "expectedRevision", "mappingId", "revision"}},
        {"update without an id", update, mapping(BASE_MAPPING), 0, {}},
        {"remove of an unknown id", removeMapping, R"({"address": [[0, 1]], "mappingId": 65536})",
         0, placedWithId},
        {"remove of no pipe", removeMapping, R"({"address": [[9, 1]], "mappingId": 1})", 0,
         placedWithId},
    };
    // Holds the base mapping too, which the cases of the same mapping and the same values need.
    const QByteArray start = state().bytes;
    for (const Refusal& r : refusals) {
        // Each request meets the same document, so the order of the cases does not matter.
        restore(start);
        int status = 0;
        const QJsonObject answer = r.operation(request(r.json.c_str(), r.revisionOffset), status);
        EXPECT_NE(status, 200) << r.name;
        QStringList members = answer.keys();
        members.removeAll(QStringLiteral("ok"));
        members.removeAll(QStringLiteral("error"));
        // The lists have to be equal, so a surplus member fails just as a missing one does.
        EXPECT_EQ(members, r.members) << r.name << ": " << toText(answer);
    }
}

// Passes its own small sizes to the fixture, so that the mapping table fills up within a few
// steps.
class FullMappingTableTest : public LocalApiOperationsTest
{
protected:
    FullMappingTableTest() : LocalApiOperationsTest(16, 4) {}
};

TEST_F(FullMappingTableTest, AddOnAFullTableFails)
{
    // This fixture has no SetUp of its own, so the test builds the document itself.
    buildDocument();
    // Each mapping takes a slot of its own, so no two are equivalent. The assertion also ends the
    // loop: if an add failed before the table was full, isFull() would stay false and the loop
    // would not stop.
    for (int slot = 1; !doc.getMappings().isFull(); ++slot) {
        unsigned short previous = 0;
        ASSERT_NE(doc.getMappings().map(previous, grid().getAt(2, 1), uint8_t(slot), 0, 0,
                                        midilib::PARAM_BYPASS, midilib::PARAM_MODE_TOGGLE,
                                        midilib::PARAM_TRIGGER_CC, false),
                  0);
    }
    // The base mapping goes to the Transpose in row 0, while the table was filled from the pipe in
    // row 2. It therefore equals none of the stored mappings, and the lack of space is what
    // refuses it.
    const std::vector<Case> cases = {
        {"full", mapping(BASE_MAPPING), 503, "Failed to add mapping."},
    };
    runTable(cases, operation(EDIT_ADD_MAPPING));
}
