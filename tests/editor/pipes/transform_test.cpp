#include "ModelTestSupport.h"

#include "pipes/models/transform.h"

#include <QStringList>

#include <set>

using namespace modeltest;

namespace {

// Message kinds and sources by their numbers in the record.
enum : uint8_t {
    NOTE_ON = 0,
    NOTE_OFF = 1,
    PROGRAM_CHANGE = 4,
    START = 8,
    STOP = 10,
    SONG_POSITION = 11,
    SONG_SELECT = 12,
    CLOCK = 14
};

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
    EXPECT_EQ(what.labels.size(), 17);
    EXPECT_EQ(what.labels[11], "Song Pos. Pointer");
    EXPECT_EQ(what.machineTokens[2], "noteOnAndOff");
    EXPECT_EQ(what.machineTokens[15], "activeSense");
    const ComboValue sources = model[4].getEditValue(pipe).value<ComboValue>();
    EXPECT_EQ(sources.labels, (QStringList{"Arg 1", "Arg 2", "Ch. Arg", "Note Number", "Velocity",
                                           "Incoming Ch."}));
    EXPECT_EQ(sources.machineTokens, (QStringList{"arg1", "arg2", "channelArg", "inputData1",
                                                  "inputData2", "incomingChannel"}));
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
    EXPECT_EQ(nameOf(model, noteOn, 4), "Set Program Number to");
    EXPECT_EQ(nameOf(model, noteOn, 5), "(Unused)");
    EXPECT_EQ(nameOf(model, noteOn, 12), "Set Channel to");

    const pipe_t clock = transform(CLOCK, CLOCK);
    for (const int row : {4, 5, 12, 13, 14, 15, 16, 17, 18})
        EXPECT_EQ(nameOf(model, clock, row), "(Unused)") << row;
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
    for (const Kind& k :
         {Kind{"song select", SONG_SELECT, {4, 5}}, Kind{"song position", SONG_POSITION, {5}},
          Kind{"program change", PROGRAM_CHANGE, {4}}, Kind{"note off", NOTE_OFF, {}}}) {
        SCOPED_TRACE(k.name);
        const pipe_t pipe = transform(k.what, NOTE_ON);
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
    EXPECT_EQ(nameOf(model, transform(NOTE_ON, SONG_POSITION), 12), "(Unused)");
}

TEST(TransformModel, ValueKindsAndDisplays)
{
    pipe_t pipe = transform(NOTE_ON, NOTE_ON);
    Built model(pipe);
    EXPECT_STREQ(model[6].getEditValue(pipe).typeName(), "NoteValue");
    midilib::pipeTransformSetValueSource1(pipe, 1);
    EXPECT_STREQ(model[6].getEditValue(pipe).typeName(), "IntegerValue");
    pipe_t noteOff = transform(NOTE_ON, NOTE_OFF);
    midilib::pipeTransformSetValueSource2(noteOff, 1);
    EXPECT_STREQ(model[7].getEditValue(noteOff).typeName(), "NoteValue");
    EXPECT_STREQ(model[13].getEditValue(transform(PROGRAM_CHANGE, NOTE_ON)).typeName(),
                 "IntegerValue");

    const pipe_t drop = transform(NOTE_ON, NOTE_ON, 3);
    EXPECT_EQ(model[3].getDisplayValue(drop), QVariant(QStringLiteral("N/A")));
    EXPECT_TRUE(model[3].getEditValue(drop).isValid());
    EXPECT_EQ(model[1].getDisplayValue(drop), QVariant(QStringLiteral("Drop")));

    pipe_t any = transform(NOTE_ON, START);
    midilib::pipeTransformSetWorkWithChannel(any, 9);
    EXPECT_EQ(model[9].getDisplayValue(any), QVariant(QStringLiteral("10")));
    EXPECT_EQ(model[9].getEditValue(any), integer(10, 1, 16));
    midilib::pipeTransformSetWorkWithAnyChannel(any, true);
    EXPECT_EQ(model[9].getDisplayValue(any), QVariant(QStringLiteral("N/A")));
    for (const int into : {8, 9, 10})
        EXPECT_EQ(model[8].getDisplayValue(transform(NOTE_ON, uint8_t(into))),
                  model[8].getEditValue(transform(NOTE_ON, uint8_t(into))));
    EXPECT_EQ(model[8].getDisplayValue(transform(NOTE_ON, CLOCK)), QVariant(QStringLiteral("N/A")));

    midilib::pipeTransformSetChannelSource(pipe, 5);
    EXPECT_EQ(model[12].getDisplayValue(pipe), QVariant(QStringLiteral("Incoming Ch.")));
    EXPECT_EQ(model[12].getDisplayValue(transform(CLOCK, NOTE_ON)),
              QVariant(QStringLiteral("Arg 1")));
}

TEST(TransformModel, Updates)
{
    pipe_t pipe = transform(NOTE_ON, NOTE_ON);
    midilib::pipeTransformSetChannelArg(pipe, 2);
    Built model(pipe);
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
    for (const Dep& d :
         {Dep{1, deps(false, {})}, Dep{2, deps(true, {})}, Dep{3, deps(true, {})},
          Dep{4, deps(true, {2, 3})}, Dep{5, deps(true, {2, 3})}, Dep{6, deps(false, {3, 4})},
          Dep{7, deps(false, {3, 5})}, Dep{12, deps(false, {2, 3})}, Dep{13, deps(false, {2})},
          Dep{16, deps(false, {2})}, Dep{18, deps(false, {2})}, Dep{9, deps(false, {})}}) {
        SCOPED_TRACE(d.paramIndex);
        EXPECT_EQ(model.model->getParamDependenciesByIndex(pipe, d.paramIndex), d.expected);
    }
}
