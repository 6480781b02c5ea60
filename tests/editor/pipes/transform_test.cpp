/*
 * Checks the model of the Transform pipe, which matches messages of one kind and makes messages of
 * another from arguments or incoming data. Row names, offered sources and value types are derived
 * from the What and Into kinds of the pipe passed to each call, so one model can be asked about
 * many pipes. The last part runs messages through a LivePipe and compares the output before and
 * after sources that a kind lacks are moved to arguments. Kinds, sources and modes are given by
 * number, and the same numbers are the rows of their combos.
 */
#include "ModelTestSupport.h"

#include "pipes/models/transform.h"

#include "pipe_library/midi_pipe_factory.h"
#include "tests/support/midilib/live_pipe.h"

#include <QStringList>

#include <set>

using namespace modeltest;

namespace {

// Message kinds and sources by their numbers in the record.
enum : uint8_t {
    // These numbers serve both as stored value and as combo row, so choice(CLOCK) is expected to
    // write 14.
    NOTE_ON = 0,
    NOTE_OFF = 1,
    PROGRAM_CHANGE = 4,
    START = 8,
    STOP = 10,
    SONG_POSITION = 11,
    SONG_SELECT = 12,
    CLOCK = 14
};

// Mode 0 is Replace and 3 is Drop. The sources and arguments stay as pipeOfType gives them, and
// the tests below rely on source 1 and the channel source then reading Arg 1.
pipe_t transform(uint8_t what, uint8_t into, uint8_t mode = 0)
{
    pipe_t p = pipeOfType(20);
    midilib::pipeTransformSetWhat(p, what);
    midilib::pipeTransformSetInto(p, into);
    midilib::pipeTransformSetMode(p, mode);
    return p;
}

QString nameOf(const Built& model, const pipe_t& pipe, int paramIndex)
{
    return model[paramIndex].getName(pipe);
}

} // namespace

// The rows are listed in display order, which is not index order: 12 stands between 3 and 4, and
// 17 between 14 and 15. Note and velocity appear in the names because both kinds are Note On.
TEST(TransformModel, RowsOfNoteOnIntoNoteOn)
{
    const pipe_t pipe = transform(NOTE_ON, NOTE_ON);
    Built model(pipe);
    expectRows(*model.model, pipe,
               {{1, 1, 0, "Mode", "mode", "ComboValue"},
                {2, 2, 0, "What", "inputType", "ComboValue"},
                {3, 3, 0, "Into", "outputType", "ComboValue"},
                {12, 12, 0, "Set Channel to", "outputChannelSource", "ComboValue"},
                {4, 4, 0, "Set Note Number to", "outputData1Source", "ComboValue"},
                {5, 5, 0, "Set Velocity to", "outputData2Source", "ComboValue"},
                {6, 6, 0, "Argument 1", "arg1", "NoteValue", 0, 127},
                {7, 7, 0, "Argument 2", "arg2", "IntegerValue", 0, 127},
                {11, 11, 0, "Channel Argument", "channelArg", "IntegerValue", 1, 16},
                {8, 8, 0, "Prioritize Real-Time", "prioritizeRealtime", "BoolValue"},
                {9, 9, 0, "Work with Channel", "inputChannel", "IntegerValue", 1, 16},
                {10, 10, 0, "Work with Any Channel", "workWithAnyChannel", "BoolValue"},
                {13, 13, 0, "Work with Note Number in Range Low", "inputData1RangeLow", "NoteValue",
                 0, 127},
                {14, 14, 0, "Work with Note Number in Range High", "inputData1RangeHigh",
                 "NoteValue", 0, 127},
                {17, 17, 0, "Use Note Number", "inputData1MatchMode", "ComboValue"},
                {15, 15, 0, "Work with Velocity in Range Low", "inputData2RangeLow", "IntegerValue",
                 0, 127},
                {16, 16, 0, "Work with Velocity in Range High", "inputData2RangeHigh",
                 "IntegerValue", 0, 127},
                {18, 18, 0, "Use Velocity", "inputData2MatchMode", "ComboValue"}});

    const ComboValue mode = model[1].getEditValue(pipe).value<ComboValue>();
    EXPECT_EQ(mode.labels, (QStringList{"Replace", "Insert Before", "Insert After", "Drop"}));
    EXPECT_EQ(mode.machineTokens, (QStringList{"replace", "insertBefore", "insertAfter", "drop"}));
    const ComboValue what = model[2].getEditValue(pipe).value<ComboValue>();
    // The kinds are numbered 0 to 16; the enum above names only some of them.
    EXPECT_EQ(what.labels.size(), 17);
    EXPECT_EQ(what.labels[11], "Song Pos. Pointer");
    EXPECT_EQ(what.machineTokens[2], "noteOnAndOff");
    EXPECT_EQ(what.machineTokens[15], "activeSense");
    // The position in this list is the stored source number: 0 to 2 are the three arguments, 3 and
    // 4 the incoming data bytes, and 5 the incoming channel. Later tests use these numbers
    // directly.
    const ComboValue sources = model[4].getEditValue(pipe).value<ComboValue>();
    EXPECT_EQ(sources.labels, (QStringList{"Arg 1", "Arg 2", "Ch. Arg", "Note Number", "Velocity",
                                           "Incoming Ch."}));
    EXPECT_EQ(sources.machineTokens, (QStringList{"arg1", "arg2", "channelArg", "inputData1",
                                                  "inputData2", "incomingChannel"}));
    // A Note On carries two data bytes and a channel, so no source is missing.
    EXPECT_TRUE(sources.hidden.empty() && sources.disabled.empty());
    const ComboValue match = model[17].getEditValue(pipe).value<ComboValue>();
    EXPECT_EQ(match.labels, (QStringList{"Inside Range", "Outside Range"}));
    EXPECT_EQ(match.machineTokens, (QStringList{"insideRange", "outsideRange"}));

    EXPECT_EQ(model[1].getDisplayValue(pipe), QVariant(QStringLiteral("Replace")));
    EXPECT_EQ(model[2].getDisplayValue(pipe), QVariant(QStringLiteral("Note On")));
    EXPECT_EQ(model[4].getDisplayValue(pipe), QVariant(QStringLiteral("Arg 1")));
    for (const IParam* p : model.model->getParams())
        EXPECT_TRUE(p->isEnabled(pipe)) << p->getParamIndex();

    expectUnlisted(*model.model, pipe, 19, "");
}

TEST(TransformModel, NamesAndChoicesFollowTheMessageKinds)
{
    const pipe_t noteOn = transform(NOTE_ON, PROGRAM_CHANGE);
    Built model(noteOn);
    // Rows 4, 5 and 12 describe the message being made, so they are named after Into. A Program
    // Change has a single data byte, which leaves row 5 unused. Rows 13 to 18 filter the incoming
    // message and are named after What.
    EXPECT_EQ(nameOf(model, noteOn, 4), "Set Program Number to");
    EXPECT_EQ(nameOf(model, noteOn, 5), "(Unused)");
    EXPECT_EQ(nameOf(model, noteOn, 12), "Set Channel to");

    const pipe_t clock = transform(CLOCK, CLOCK);
    for (const int row : {4, 5, 12, 13, 14, 15, 16, 17, 18})
        EXPECT_EQ(nameOf(model, clock, row), "(Unused)") << row;
    // Sources that the kind lacks stay in the list as N/A, hidden and disabled instead of removed,
    // so the position of each remaining choice still equals its stored number.
    const ComboValue clockSources = model[4].getEditValue(clock).value<ComboValue>();
    EXPECT_EQ(clockSources.labels, (QStringList{"Arg 1", "Arg 2", "Ch. Arg", "N/A", "N/A", "N/A"}));
    EXPECT_EQ(clockSources.hidden, (std::set<int32_t>{3, 4, 5}));
    EXPECT_EQ(clockSources.disabled, (std::set<int32_t>{3, 4, 5}));

    struct Kind
    {
        const char* name;
        uint8_t what;
        std::set<int32_t> hidden;
    };
    // Into is held at Note On, so the differences come from What. Song Select has one data byte
    // and no channel and loses 4 and 5; Song Position has two data bytes but no channel and loses
    // 5; Program Change has a channel but one data byte and loses 4.
    for (const Kind& k :
         {Kind{"song select", SONG_SELECT, {4, 5}}, Kind{"song position", SONG_POSITION, {5}},
          Kind{"program change", PROGRAM_CHANGE, {4}}, Kind{"note off", NOTE_OFF, {}}}) {
        SCOPED_TRACE(k.name);
        const pipe_t pipe = transform(k.what, NOTE_ON);
        // All three source rows must offer the same choices, whichever part of the message they
        // fill.
        for (const int row : {4, 5, 12}) {
            const ComboValue combo = model[row].getEditValue(pipe).value<ComboValue>();
            EXPECT_EQ(combo.hidden, k.hidden);
            EXPECT_EQ(combo.disabled, k.hidden);
        }
    }
    EXPECT_EQ(model[4].getEditValue(transform(SONG_SELECT, NOTE_ON)).value<ComboValue>().labels[3],
              "Song");
    EXPECT_EQ(nameOf(model, transform(SONG_SELECT, NOTE_ON), 13), "Work with Song in Range Low");
    EXPECT_EQ(nameOf(model, transform(SONG_SELECT, NOTE_ON), 15), "(Unused)");
    EXPECT_EQ(nameOf(model, transform(SONG_SELECT, NOTE_ON), 17), "Use Song");
    // What has a channel here, but the row is named after Into, and a Song Position has none.
    EXPECT_EQ(nameOf(model, transform(NOTE_ON, SONG_POSITION), 12), "(Unused)");
}

TEST(TransformModel, ValueKindsAndDisplays)
{
    pipe_t pipe = transform(NOTE_ON, NOTE_ON);
    Built model(pipe);
    EXPECT_STREQ(model[6].getEditValue(pipe).typeName(), "NoteValue");
    // Argument 1 is edited as a note while source 1 points to it. With source 1 set to 1, Arg 2,
    // the note number comes from elsewhere and Argument 1 is offered as a plain number.
    midilib::pipeTransformSetValueSource1(pipe, 1);
    EXPECT_STREQ(model[6].getEditValue(pipe).typeName(), "IntegerValue");
    pipe_t noteOff = transform(NOTE_ON, NOTE_OFF);
    midilib::pipeTransformSetValueSource2(noteOff, 1);
    EXPECT_STREQ(model[7].getEditValue(noteOff).typeName(), "NoteValue");
    EXPECT_STREQ(model[13].getEditValue(transform(PROGRAM_CHANGE, NOTE_ON)).typeName(),
                 "IntegerValue");

    const pipe_t drop = transform(NOTE_ON, NOTE_ON, 3);
    // In Drop mode only the display of Into changes to N/A; its edit value remains valid.
    EXPECT_EQ(model[3].getDisplayValue(drop), QVariant(QStringLiteral("N/A")));
    EXPECT_TRUE(model[3].getEditValue(drop).isValid());
    EXPECT_EQ(model[1].getDisplayValue(drop), QVariant(QStringLiteral("Drop")));

    pipe_t any = transform(NOTE_ON, START);
    // Channels are stored from 0 and shown from 1, so a stored 9 reads as 10. Once any channel is
    // accepted, the single channel is displayed as N/A.
    midilib::pipeTransformSetWorkWithChannel(any, 9);
    EXPECT_EQ(model[9].getDisplayValue(any), QVariant(QStringLiteral("10")));
    EXPECT_EQ(model[9].getEditValue(any), integer(10, 1, 16));
    midilib::pipeTransformSetWorkWithAnyChannel(any, true);
    EXPECT_EQ(model[9].getDisplayValue(any), QVariant(QStringLiteral("N/A")));
    // For Into kinds 8 to 10 the display simply repeats the edit value, while for Clock, 14, it is
    // N/A.
    for (const int into : {8, 9, 10})
        EXPECT_EQ(model[8].getDisplayValue(transform(NOTE_ON, uint8_t(into))),
                  model[8].getEditValue(transform(NOTE_ON, uint8_t(into))));
    EXPECT_EQ(model[8].getDisplayValue(transform(NOTE_ON, CLOCK)), QVariant(QStringLiteral("N/A")));

    midilib::pipeTransformSetChannelSource(pipe, 5);
    EXPECT_EQ(model[12].getDisplayValue(pipe), QVariant(QStringLiteral("Incoming Ch.")));
    // What is Clock, which has no channel, but the stored source is an argument. Arguments exist
    // for each kind, so the label is still shown.
    EXPECT_EQ(model[12].getDisplayValue(transform(CLOCK, NOTE_ON)),
              QVariant(QStringLiteral("Arg 1")));
}

TEST(TransformModel, Updates)
{
    pipe_t pipe = transform(NOTE_ON, NOTE_ON);
    // A stored 2 is channel 3 to the user. That is why the case with 3 below writes nothing, while
    // 16 is written as 15.
    midilib::pipeTransformSetChannelArg(pipe, 2);
    Built model(pipe);
    // The change of What to Clock writes parameter 2 alone, because no source in this pipe refers
    // to incoming data and so none has to move.
    expectUpdates(*model.model, pipe,
                  {{"mode as stored", 1, choice(0), NONE},
                   {"mode drop", 1, choice(3), {{1, 3u}}},
                   {"what clock", 2, choice(CLOCK), {{2, 14u}}},
                   {"into stored", 3, choice(NOTE_ON), NONE},
                   {"data 1 from data 1", 4, choice(3), {{4, 3u}}},
                   {"channel source", 12, choice(5), {{12, 5u}}},
                   {"argument 1 note", 6, note(60), {{6, 60u}}},
                   {"argument 1 stored", 6, note(0), NONE},
                   {"argument 2 number", 7, integer(99), {{7, 99u}}},
                   {"prioritize", 8, yes(true), {{8, 1u}}},
                   {"channel 16", 9, integer(16, 1, 16), {{9, 15u}}},
                   {"channel 1 stored", 9, integer(1, 1, 16), NONE},
                   {"any channel", 10, yes(true), {{10, 1u}}},
                   {"channel argument 3 stored", 11, integer(3, 1, 16), NONE},
                   {"channel argument 16", 11, integer(16, 1, 16), {{11, 15u}}},
                   {"range low", 13, note(36), {{13, 36u}}},
                   {"range high", 16, integer(100), {{16, 100u}}},
                   {"outside", 17, choice(1), {{17, 1u}}},
                   {"inside stored", 18, choice(0), NONE}});

    // Each write goes through the codec and reads back as the value given.
    struct Trip
    {
        int paramIndex;
        QVariant value;
    };
    for (const Trip& t :
         {Trip{9, integer(16, 1, 16)}, Trip{11, integer(7, 1, 16)}, Trip{14, note(72)},
          Trip{15, integer(5)}, Trip{18, choice(1)}, Trip{6, note(64)}, Trip{5, choice(4)}}) {
        SCOPED_TRACE(t.paramIndex);
        const pipe_t after = applied(pipe, model[t.paramIndex].getParamUpdate(pipe, t.value));
        // Asking for the same value again yields no update only if the write was stored and reads
        // back equal. Channel 7, for instance, has to be stored as 6 and come back as 7.
        EXPECT_EQ(model[t.paramIndex].getParamUpdate(after, t.value), NO_UPDATE);
    }
}

TEST(TransformModel, Dependencies)
{
    const pipe_t pipe = transform(NOTE_ON, NOTE_ON);
    Built model(pipe);
    const auto deps = [](bool rebuilds, QVector<int> list) {
        PipeParamDependencies d;
        d.rebuildsRows = rebuilds;
        d.prerequisites = list;
        return d;
    };
    struct Dep
    {
        int paramIndex;
        PipeParamDependencies expected;
    };
    // Of the parameters checked, 2 to 5 rebuild the rows. The prerequisites follow what a row is
    // derived from: source rows from both kinds, Argument 1 from Into and source 1, Argument 2
    // from Into and source 2, and the input filters from What alone.
    for (const Dep& d :
         {Dep{1, deps(false, {})}, Dep{2, deps(true, {})}, Dep{3, deps(true, {})},
          Dep{4, deps(true, {2, 3})}, Dep{5, deps(true, {2, 3})}, Dep{6, deps(false, {3, 4})},
          Dep{7, deps(false, {3, 5})}, Dep{12, deps(false, {2, 3})}, Dep{13, deps(false, {2})},
          Dep{16, deps(false, {2})}, Dep{18, deps(false, {2})}, Dep{9, deps(false, {})}}) {
        SCOPED_TRACE(d.paramIndex);
        EXPECT_EQ(model.model->getParamDependenciesByIndex(pipe, d.paramIndex), d.expected);
    }
}

namespace {

// One message of each kind, as the hub's Transform receives it.
std::vector<midilib::midi_event_t> messagesOf(unsigned what)
{
    using midilib::midi_make_event;
    // Indexed by the kind less 8, so the order must follow the kind numbers: Song Position is 11,
    // and 11 - 8 = 3 is the place of 0xF2. The nine bytes cover kinds 8 to 16; a larger kind would
    // read past the end.
    static const unsigned char SYSTEM[] = {0xFA, 0xFB, 0xFC, 0xF2, 0xF3, 0xF6, 0xF8, 0xFE, 0xFF};
    switch (what) {
    // The second argument is the USB-MIDI code index number and has to fit the status byte. The
    // channel messages all carry 3 in the low half of the status, a channel other than 0, so that
    // an incoming channel that got lost would show in the output.
    case 0: return {midi_make_event(0, 9, 0x93, 60, 100)};
    case 1: return {midi_make_event(0, 8, 0x83, 60, 40)};
    // This kind covers Note On and Note Off together, so it needs a message of each.
    case 2: return {midi_make_event(0, 9, 0x93, 61, 90), midi_make_event(0, 8, 0x83, 61, 30)};
    case 3: return {midi_make_event(0, 0xB, 0xB3, 7, 99)};
    case 4: return {midi_make_event(0, 0xC, 0xC3, 12)};
    case 5: return {midi_make_event(0, 0xA, 0xA3, 60, 77)};
    case 6: return {midi_make_event(0, 0xD, 0xD3, 88)};
    case 7: return {midi_make_event(0, 0xE, 0xE3, 5, 70)};
    default: {
        const unsigned char status = SYSTEM[what - 8];
        // Song Position carries two data bytes and Song Select one. The other system messages are
        // a lone status byte, with code index number 5 for 0xF6 and 0xF for the rest.
        if (status == 0xF2)
            return {midi_make_event(0, 3, status, 9, 4)};
        if (status == 0xF3)
            return {midi_make_event(0, 2, status, 6)};
        return {midi_make_event(0, status == 0xF6 ? 5 : 0xF, status)};
    }
    }
}

// What the hub's Transform makes of `messages`.
std::vector<unsigned> processed(const pipe_t& pipe,
                                const std::vector<midilib::midi_event_t>& messages)
{
    // One live pipe takes the whole list, so whatever it keeps from a Note On is still there when
    // the matching Note Off arrives.
    LivePipe live(pipe);
    std::vector<unsigned> out;
    for (const midilib::midi_event_t message : messages) {
        // Messages go in one at a time and their output is joined in order; a message that yields
        // nothing adds nothing.
        const std::vector<unsigned> made = live.run({message});
        out.insert(out.end(), made.begin(), made.end());
    }
    return out;
}

} // namespace

TEST(TransformModel, AWhatChangeMovesTheSourcesTheNewKindLacksToTheirArguments)
{
    // The default record: data 1 from Arg 1, data 2 from Data 2, channel
    // from the incoming channel.
    const pipe_t pipe = midilib::MidiPipeFactory::createTransform();
    Built model(pipe);
    // A source that disappears is replaced by the argument of its own slot: 0 for parameter 4, 1
    // for 5 and 2 for 12. Program Change has no second data byte, so 5 moves; Song Position has
    // one but no channel, so only 12 moves; Clock has neither, so both move.
    expectUpdates(*model.model, pipe,
                  {{"what control change", 2, choice(3), {{2, 3u}}},
                   {"what program change", 2, choice(PROGRAM_CHANGE), {{2, 4u}, {5, 1u}}},
                   {"what song position", 2, choice(SONG_POSITION), {{2, 11u}, {12, 2u}}},
                   {"what song select", 2, choice(SONG_SELECT), {{2, 12u}, {5, 1u}, {12, 2u}}},
                   {"what clock", 2, choice(CLOCK), {{2, 14u}, {5, 1u}, {12, 2u}}}});
    // All three slots now read the first data byte. Start has no data, so each slot falls back to
    // its own argument although they shared one source. Song Select still has that byte, so
    // nothing moves.
    pipe_t data1 = pipe;
    midilib::pipeTransformSetValueSource1(data1, 3);
    midilib::pipeTransformSetValueSource2(data1, 3);
    midilib::pipeTransformSetChannelSource(data1, 3);
    expectUpdates(*model.model, data1,
                  {{"what start", 2, choice(START), {{2, 8u}, {4, 0u}, {5, 1u}, {12, 2u}}},
                   {"what song select", 2, choice(SONG_SELECT), {{2, 12u}}}});
    // The choices offer what is left, and the export has nothing to move.
    const pipe_t clock = applied(pipe, model[2].getParamUpdate(pipe, choice(CLOCK)));
    // The source stored in each slot must be one that its combo still lets the user choose.
    for (int source : {4, 5, 12}) {
        const ComboValue offered = model[source].getEditValue(clock).value<ComboValue>();
        EXPECT_FALSE(offered.disabled.count(offered.value)) << source;
    }
    // adjustForExport changes the pipe it is given, so it works on a copy. The empty result and
    // the equal pipe show that the change of What had already moved everything.
    pipe_t exported = clock;
    EXPECT_TRUE(model.model->adjustForExport(exported).isEmpty());
    EXPECT_EQ(exported, clock);
}

TEST(TransformModel, TheMovedSourcesMakeTheSameMessagesInTheHub)
{
    // For every What kind and every source a slot may hold: what the hub
    // makes of a message with the sources as they were and with the sources
    // the What change or the export moves. The hub already makes a missing
    // data byte from the slot's argument. A missing incoming channel it
    // reads as 0, which the arguments give only while they hold 0: so the
    // arguments are 0 here, as in the default record's Channel Argument.
    pipe_t base = midilib::MidiPipeFactory::createTransform();
    midilib::pipeTransformSetMode(base, 0); // replace
    Built model(base);
    int made = 0;
    int differing = 0;
    for (unsigned what = 0; what <= 16; ++what) {
        for (unsigned into = 0; into <= 16; ++into) {
            for (unsigned source = 0; source <= 5; ++source) {
                // With 0, an argument equals what the hub reads for a missing channel; with 45,
                // the two can be told apart.
                for (uint8_t args : {uint8_t(0), uint8_t(45)}) {
                    SCOPED_TRACE(testing::Message()
                                 << "what " << what << ", into " << into << ", source " << source
                                 << ", args " << int(args));
                    pipe_t pipe = base;
                    midilib::pipeTransformSetWhat(pipe, uint8_t(what));
                    midilib::pipeTransformSetInto(pipe, uint8_t(into));
                    midilib::pipeTransformSetArg1(pipe, args);
                    midilib::pipeTransformSetArg2(pipe, args);
                    // The channel argument has to stay within 0 to 15, and 45 % 16 gives 13.
                    midilib::pipeTransformSetChannelArg(pipe, uint8_t(args % 16));
                    // All three slots get the same source, so each number from 0 to 5 is tried in
                    // each slot.
                    midilib::pipeTransformSetValueSource1(pipe, uint8_t(source));
                    midilib::pipeTransformSetValueSource2(pipe, uint8_t(source));
                    midilib::pipeTransformSetChannelSource(pipe, uint8_t(source));
                    pipe_t moved = pipe;
                    // Only the copy is adjusted; the pipe itself keeps its sources and serves as
                    // the reference.
                    model.model->adjustForExport(moved);
                    const std::vector<unsigned> before = processed(pipe, messagesOf(what));
                    const std::vector<unsigned> after = processed(moved, messagesOf(what));
                    // Counts the cases that give output, because two empty results would also
                    // compare equal and prove nothing.
                    made += before.empty() ? 0 : 1;
                    // Kinds from 8 up have no channel, so source 5 is missing there. With 45 the
                    // hub reads 0, while the moved slots give 45 or, for the channel, 13. These 9
                    // x 17 = 153 cases are counted and not compared; with arguments of 0 the same
                    // combinations are compared like the others.
                    if (source == 5 && what >= 8 && args != 0) {
                        // The one difference: the hub's 0 against the argument.
                        differing += before != after ? 1 : 0;
                        continue;
                    }
                    EXPECT_EQ(after, before);
                }
            }
        }
    }
    // Every combination has to produce output: 17 x 17 x 6 x 2 = 3468.
    EXPECT_EQ(made, 17 * 17 * 6 * 2);
    // Shows that the exception above is a real one. Not all of its cases need to differ, since an
    // Into kind without data or channel has no place for the moved values.
    EXPECT_GT(differing, 0);
}
