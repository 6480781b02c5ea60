/*
 * Checks the editor models for the port pipes, types 1 and 2, and the remap pipes, types 3, 7 and
 * 18. Port edits are limited to 0 to 15 and may arrive as a PortValue or as a plain number. The
 * name button changes no parameter: its update carries an action, which the test runs against a
 * recording IPipeModelActions. The remap models share one layout of four rows and differ in value
 * type, range and the offset between shown and stored numbers.
 */
#include "ModelTestSupport.h"

#include "pipes/models/ports_remaps.h"

using namespace modeltest;

namespace {

pipe_t inputOn(uint8_t port)
{
    pipe_t p = pipeOfType(1);
    midilib::pipeInputSetSource(p, port);
    return p;
}

pipe_t outputTo(uint8_t port)
{
    pipe_t p = pipeOfType(2);
    midilib::pipeOutputSetDestination(p, port);
    return p;
}

// Keeps the port ids it is asked to rename, in call order, so a test can see both the id and the
// number of calls.
struct Actions : IPipeModelActions
{
    std::vector<unsigned short> edited;
    void editPortName(unsigned short id) override { edited.push_back(id); }
    void resetPreview() override {}
};

} // namespace

TEST(PortPipes, RowsAndDisplay)
{
    const pipe_t input = inputOn(3);
    Built in(input);
    expectRows(*in.model, input,
               {{1, 1, 0, "Source", "source", "PortValue"},
                {2, 2, PARAM_FLAG_NOT_MAPPABLE, "Name", "name", "ButtonValue"}});
    EXPECT_EQ(in[1].getEditValue(input).value<PortValue>().port, 3);
    // Ports count from zero and letters from A, so port 3 is D.
    EXPECT_EQ(in[1].getDisplayValue(input), QVariant(QStringLiteral("MIDI D")));
    EXPECT_STREQ(in[2].getEditValue(input).value<ButtonValue>().caption, "Edit...");
    // The button row has no separate text: its display is the same ButtonValue that editing
    // returns.
    EXPECT_EQ(in[2].getDisplayValue(input), in[2].getEditValue(input));
    EXPECT_FALSE(in[1].getTooltipValue(input).isValid());
    EXPECT_FALSE(in[2].isMappable());

    const pipe_t output = outputTo(9);
    Built out(output);
    expectRows(*out.model, output,
               {{1, 1, 0, "Destination", "destination", "PortValue"},
                {2, 2, PARAM_FLAG_NOT_MAPPABLE, "Name", "name", "ButtonValue"}});
    EXPECT_EQ(out[1].getDisplayValue(output), QVariant(QStringLiteral("Virtual B")));
}

TEST(PortPipes, PortUpdates)
{
    const pipe_t input = inputOn(3);
    Built in(input);
    // The cast keeps the low byte, so this helper can express 16 or 200 but not 259. Larger and
    // negative numbers are passed as plain QVariants instead.
    const auto port = [](unsigned p) { return QVariant::fromValue(PortValue(uint8_t(p))); };
    expectUpdates(*in.model, input,
                  {{"same port", 1, port(3), NONE},
                   {"port 9", 1, port(9), {{1, 9u}}},
                   {"port 16", 1, port(16), NONE},
                   {"plain number", 1, QVariant(9), {{1, 9u}}},
                   // From JSON: refused before it is cut to a byte (259 would be port 3).
                   {"plain 16", 1, QVariant(16), NONE},
                   {"plain 259", 1, QVariant(259), NONE},
                   {"plain -1", 1, QVariant(-1), NONE}});
    EXPECT_EQ(midilib::pipeInputGetSource(applied(input, in[1].getParamUpdate(input, port(9)))), 9);

    const pipe_t output = outputTo(5);
    Built out(output);
    expectUpdates(*out.model, output,
                  {{"port 15", 1, port(15), {{1, 15u}}}, {"port 200", 1, port(200), NONE}});
}

TEST(PortPipes, EditNameAsksTheOwnerForThePortsName)
{
    struct Row
    {
        const char* name;
        pipe_t pipe;
        unsigned short id;
    };
    // Input ports use their own number as id and output ports add 16, so output 5 is 21 and output
    // 0 is 16. The two ranges do not overlap: input 15 is the last id before output 0.
    for (const Row& row : {Row{"output 5", outputTo(5), 21}, Row{"input 5", inputOn(5), 5},
                           Row{"input 15", inputOn(15), 15}, Row{"output 0", outputTo(0), 16}}) {
        SCOPED_TRACE(row.name);
        Built model(row.pipe);
        const update_t update = model[2].getParamUpdate(row.pipe, QVariant());
        EXPECT_TRUE(update.params.empty());
        // isEmpty() is true even though an action is attached, so code that skips empty updates
        // has to look at the action separately.
        EXPECT_TRUE(update.isEmpty());
        // An assertion rather than an expectation, so that a missing action ends the test before
        // it is called.
        ASSERT_TRUE(bool(update.action));
        Actions actions;
        update.action(actions);
        EXPECT_EQ(actions.edited, std::vector<unsigned short>{row.id});
    }
}

TEST(PortPipes, UnlistedParameterHasNothing)
{
    const pipe_t input = inputOn(3);
    Built in(input);
    // The first index after the last row: port pipes list two parameters, remap pipes four.
    expectUnlisted(*in.model, input, 3, "");
    const pipe_t notes = pipeOfType(3);
    Built remap(notes);
    expectUnlisted(*remap.model, notes, 5, "");
}

TEST(RemapPipes, RowsByKind)
{
    struct Kind
    {
        const char* name;
        unsigned code;
        const char* kind;
        double min, max;
    };
    // Only the note remap uses NoteValue. Channels run from 1 to 16, while controllers keep the
    // full 0 to 127 as plain integers.
    for (const Kind& k :
         {Kind{"notes", 3, "NoteValue", 0, 127}, Kind{"channels", 7, "IntegerValue", 1, 16},
          Kind{"controllers", 18, "IntegerValue", 0, 127}}) {
        SCOPED_TRACE(k.name);
        const pipe_t pipe = pipeOfType(k.code);
        Built model(pipe);
        expectRows(*model.model, pipe,
                   {{1, 1, 0, "In Low", "inLow", k.kind, k.min, k.max},
                    {2, 2, 0, "In High", "inHigh", k.kind, k.min, k.max},
                    {3, 3, 0, "Out Low", "outLow", k.kind, k.min, k.max},
                    {4, 4, 0, "Out High", "outHigh", k.kind, k.min, k.max}});
        EXPECT_EQ(model[4].getDisplayValue(pipe), model[4].getEditValue(pipe));
    }
}

TEST(RemapPipes, ChannelsAreShownFromOne)
{
    pipe_t pipe = pipeOfType(7);
    // The arguments are in low, in high, out low and out high, stored from zero. They appear as 1,
    // 4, 8 and 16, so an edit subtracts one: 16 is written as 15 and 9 as 8.
    midilib::pipeChannelRemapSetParams(pipe, 0, 3, 7, 15);
    Built model(pipe);
    EXPECT_EQ(model[1].getEditValue(pipe).value<IntegerValue>().value, 1);
    EXPECT_EQ(model[4].getEditValue(pipe).value<IntegerValue>().value, 16);
    expectUpdates(*model.model, pipe,
                  {{"16 stores 15", 1, integer(16, 1, 16), {{1, 15u}}},
                   {"1 is stored", 1, integer(1, 1, 16), NONE},
                   {"out low 9", 3, integer(9, 1, 16), {{3, 8u}}}});
    const pipe_t after = applied(pipe, model[1].getParamUpdate(pipe, integer(16, 1, 16)));
    EXPECT_EQ(model[1].getEditValue(after).value<IntegerValue>().value, 16);
}

TEST(RemapPipes, NotesAndControllers)
{
    pipe_t notes = pipeOfType(3);
    midilib::pipeNoteRemapSetParams(notes, 36, 48, 60, 72);
    Built noteModel(notes);
    EXPECT_EQ(noteModel[3].getEditValue(notes).value<NoteValue>(),
              NoteValue(60, 0, 127, NoteValue::Note, -1, 0));
    expectUpdates(*noteModel.model, notes,
                  {{"same", 2, note(48), NONE}, {"new", 2, note(50), {{2, 50u}}}});
    EXPECT_EQ(noteModel[2]
                  .getEditValue(applied(notes, noteModel[2].getParamUpdate(notes, note(50))))
                  .value<NoteValue>()
                  .value,
              50);

    // The value tooltip follows the global note style.
    const int32_t style = NoteValue::s_globalDisplayStyle;
    NoteValue::s_globalDisplayStyle = NoteValue::MiddleC4;
    EXPECT_EQ(noteModel[3].getTooltipValue(notes), QVariant(QStringLiteral("Note Number: 60")));
    // With notes already shown as numbers the tooltip has nothing to add, so an invalid QVariant
    // is expected.
    NoteValue::s_globalDisplayStyle = NoteValue::NoteNumber;
    EXPECT_FALSE(noteModel[3].getTooltipValue(notes).isValid());
    NoteValue::s_globalDisplayStyle = style;

    pipe_t ccs = pipeOfType(18);
    // Same order as the rows, so the 74 at the end is parameter 4, the upper output limit.
    const unsigned char stored[4] = {1, 2, 3, 74};
    midilib::pipeCCRemapSetParams(ccs, stored);
    Built ccModel(ccs);
    EXPECT_EQ(ccModel[4].getDisplayValue(ccs).value<IntegerValue>().value, 74);
    EXPECT_FALSE(ccModel[4].getTooltipValue(ccs).isValid());
    expectUpdates(*ccModel.model, ccs,
                  {{"same", 4, integer(74), NONE}, {"new", 4, integer(7), {{4, 7u}}}});
}
