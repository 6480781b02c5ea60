/*
 * Checks the editor models for pipe types 16 and 21: their rows, the texts and edit values read
 * from a packed pipe, and the updates that edits produce. Single edits are compared with the
 * stored value and dropped when nothing would change, whereas a bulk channel action reports all 16
 * channels. Values that no edit can produce are written straight into the pipe, to show that the
 * model still displays them or falls back to an empty text. Round trips through applied() confirm
 * the conversions between what the user sees and what is stored.
 */
#include "ModelTestSupport.h"

#include "pipes/ValueFormatters.h"
#include "pipes/models/note_routing.h"

#include <QStringList>

#include <cmath>

using namespace modeltest;

namespace {

// Carries the limits, step and decimals of the grace period row whatever number is passed, so a
// test can offer a value outside 1 to 20000.
QVariant milliseconds(double ms) { return QVariant::fromValue(RealValue(ms, 1, 20000, 1, 0)); }

// Stores raw ticks without going through the model, which allows 0 and 65535 although their times
// lie outside the editable range.
pipe_t dispatcherWithTicks(uint16_t ticks)
{
    pipe_t p = pipeOfType(21);
    midilib::pipeDispatcherSetChordTicks(p, ticks);
    return p;
}

} // namespace

TEST(SustainModel, RowsAndUpdates)
{
    pipe_t pipe = pipeOfType(16);
    Built model(pipe);
    expectRows(
        *model.model, pipe,
        {{1, 1, 0, "Pedal On", "pedalOn", "BoolValue"}, {2, 2, 0, "Mode", "mode", "ComboValue"}});
    const BoolValue pedal = model[1].getEditValue(pipe).value<BoolValue>();
    // label() returns the text for the current state, and a fresh pipe has the pedal off.
    EXPECT_STREQ(pedal.label(), "Off");
    EXPECT_STREQ(pedal.trueLabel, "On");
    EXPECT_EQ(model[2].getDisplayValue(pipe), QVariant(QStringLiteral("All")));
    const ComboValue mode = model[2].getEditValue(pipe).value<ComboValue>();
    EXPECT_EQ(mode.labels, (QStringList{"All", "Chord", "Semi Sostenuto", "Sostenuto"}));
    EXPECT_EQ(mode.machineTokens, (QStringList{"all", "chord", "semiSostenuto", "sostenuto"}));
    EXPECT_EQ(mode.value, 0);
    EXPECT_TRUE(mode.disabled.empty() && mode.hidden.empty());

    expectUpdates(*model.model, pipe,
                  {{"pedal on", 1, yes(true), {{1, 1u}}},
                   {"pedal off already", 1, yes(false), NONE},
                   {"Semi Sostenuto", 2, choice(2), {{2, 2u}}},
                   {"All already", 2, choice(0), NONE}});
    const pipe_t semi = applied(pipe, model[2].getParamUpdate(pipe, choice(2)));
    EXPECT_EQ(model[2].getDisplayValue(semi), QVariant(QStringLiteral("Semi Sostenuto")));
    // Switching on is a change the first time; repeated on the resulting pipe it must give no
    // update.
    const pipe_t on = applied(pipe, model[1].getParamUpdate(pipe, yes(true)));
    EXPECT_EQ(model[1].getParamUpdate(on, yes(true)), NO_UPDATE);

    // Mode 7 has no entry among the four labels. The display becomes an empty string, still a
    // valid QVariant, and the edit value keeps the raw 7 instead of falling back to a listed mode.
    midilib::pipeSustainSetMode(pipe, 7);
    EXPECT_EQ(model[2].getDisplayValue(pipe), QVariant(QString()));
    EXPECT_EQ(model[2].getEditValue(pipe).value<ComboValue>().value, 7);

    expectUnlisted(*model.model, pipe, 3, "");
}

TEST(DispatcherModel, Rows)
{
    const pipe_t pipe = pipeOfType(21);
    Built model(pipe);
    static const char* const NAMES[] = {"Use Ch 1",  "Use Ch 2",  "Use Ch 3",  "Use Ch 4",
                                        "Use Ch 5",  "Use Ch 6",  "Use Ch 7",  "Use Ch 8",
                                        "Use Ch 9",  "Use Ch 10", "Use Ch 11", "Use Ch 12",
                                        "Use Ch 13", "Use Ch 14", "Use Ch 15", "Use Ch 16"};
    static const char* const KEYS[] = {
        "useCh1", "useCh2",  "useCh3",  "useCh4",  "useCh5",  "useCh6",  "useCh7",  "useCh8",
        "useCh9", "useCh10", "useCh11", "useCh12", "useCh13", "useCh14", "useCh15", "useCh16"};
    std::vector<Row> rows;
    // Channel c is parameter c here, with no offset, so the name tables are read at c - 1.
    for (int c = 1; c <= 16; ++c)
        rows.push_back({c, c, 0, NAMES[c - 1], KEYS[c - 1], "BoolValue"});
    rows.push_back({17, 17, 0, "Algorithm", "algorithm", "ComboValue"});
    rows.push_back({18, 18, 0, "Surplus Ch", "surplusCh", "IntegerValue", 0, 16});
    rows.push_back({19, 19, 0, "Chord Grace Period", "chordGracePeriod", "RealValue", 1, 20000});
    expectRows(*model.model, pipe, rows);

    const ComboValue algorithm = model[17].getEditValue(pipe).value<ComboValue>();
    EXPECT_EQ(algorithm.labels, (QStringList{"Round Robin", "Random", "Ping Pong", "Chord",
                                             "Chord Asc.", "Chord Desc."}));
    EXPECT_EQ(algorithm.machineTokens,
              (QStringList{"roundRobin", "random", "pingPong", "chord", "chordAsc", "chordDesc"}));
    EXPECT_EQ(model[17].getDisplayValue(pipe), QVariant(QStringLiteral("Round Robin")));
    const RealValue grace = model[19].getEditValue(pipe).value<RealValue>();
    EXPECT_EQ(grace.step, 1.0);
    EXPECT_EQ(grace.decimals, 0);

    expectUnlisted(*model.model, pipe, 20, "Unknown");
    EXPECT_EQ(model.model->getParamDependenciesByIndex(pipe, 19), PipeParamDependencies());
}

TEST(DispatcherModel, GracePeriodInMilliseconds)
{
    struct Ticks
    {
        uint16_t ticks;
        float edit;
        const char* display;
    };
    // One millisecond is 3.125 ticks. The edit value is limited to 1 to 20000 but the display is
    // not: 3 ticks are 0.96 ms, offered as 1, and 65535 ticks are 20971.2 ms, offered as 20000 and
    // shown as "20971 ms".
    for (const Ticks& t :
         {Ticks{156, 156 / 3.125f, "50 ms"}, Ticks{0, 1.0f, "0 ms"}, Ticks{3, 1.0f, "1 ms"},
          Ticks{62500, 20000.0f, "20000 ms"}, Ticks{65535, 20000.0f, "20971 ms"}}) {
        SCOPED_TRACE(t.display);
        const pipe_t pipe = dispatcherWithTicks(t.ticks);
        Built model(pipe);
        // The expected number is a float widened to double, so the comparison is exact only if the
        // model also divides in single precision.
        EXPECT_EQ(model[19].getEditValue(pipe).value<RealValue>().value, double(t.edit));
        EXPECT_EQ(model[19].getDisplayValue(pipe), QVariant(QString::fromUtf8(t.display)));
    }
    // The single-precision quotient sits just below 49.92.
    const pipe_t pipe = dispatcherWithTicks(156);
    Built model(pipe);
    const double edit = model[19].getEditValue(pipe).value<RealValue>().value;
    EXPECT_LT(edit, 49.92);
    EXPECT_GT(edit, 49.9199);
    // The comparison is made in ticks after rounding: 50 ms is 156.25 ticks, which becomes the
    // stored 156 and so changes nothing. In the same way 1 ms is 3.125 ticks and is written as 3.
    expectUpdates(*model.model, pipe,
                  {{"50 ms is 156 ticks", 19, milliseconds(50), NONE},
                   {"1 ms", 19, milliseconds(1), {{19, 3u}}},
                   {"20000 ms", 19, milliseconds(20000), {{19, 62500u}}},
                   // Beyond the limits, or not a number: refused, not clamped.
                   {"1e12 ms", 19, milliseconds(1e12), NONE},
                   {"-5 ms", 19, milliseconds(-5), NONE},
                   {"NaN", 19, milliseconds(std::nan("")), NONE}});
    EXPECT_EQ(midilib::pipeDispatcherGetChordTicks(
                  applied(pipe, model[19].getParamUpdate(pipe, milliseconds(1)))),
              3);
}

TEST(DispatcherModel, ChannelsAlgorithmAndSurplus)
{
    pipe_t pipe = pipeOfType(21);
    // The surplus channel is stored one lower than it is edited: -1 is edited as 0 and shown as
    // "Reuse oldest", and 16 is written as 15.
    midilib::pipeDispatcherSetSurplusChannel(pipe, -1);
    Built model(pipe);
    EXPECT_EQ(model[18].getDisplayValue(pipe), QVariant(QStringLiteral("Reuse oldest")));
    EXPECT_EQ(model[18].getEditValue(pipe).value<IntegerValue>().value, 0);

    // The channel argument is ignored and only makes the calls below easier to read; the parameter
    // index decides which channel is meant.
    const auto bools = [](int, bool on) { return QVariant::fromValue(BoolValue(on, "Yes", "No")); };
    expectUpdates(
        *model.model, pipe,
        {{"surplus 0 as stored", 18, integer(0, 0, 16), NONE},
         {"surplus 16", 18, integer(16, 0, 16), {{18, 15u}}},
         {"channel 16 on", 16, bools(16, true), {{16, 1u}}},
         {"channel 16 off already", 16, bools(16, false), NONE},
         {"chord", 17, QVariant::fromValue(dispatcherAlgorithmTokens().combo(3)), {{17, 3u}}},
         {"round robin as stored", 17, QVariant::fromValue(dispatcherAlgorithmTokens().combo(0)),
          NONE}});

    const pipe_t sixteen = applied(pipe, model[18].getParamUpdate(pipe, integer(16, 0, 16)));
    EXPECT_EQ(model[18].getDisplayValue(sixteen), QVariant(QStringLiteral("16")));
    // Going from 16 back to 0 must restore -1, which shows that the negative value survives the
    // unsigned pair and the packed field.
    const pipe_t reuse = applied(sixteen, model[18].getParamUpdate(sixteen, integer(0, 0, 16)));
    EXPECT_EQ(midilib::pipeDispatcherGetSurplusChannel(reuse), -1);

    // Channel 16 is the highest bit of the mask, 0x8000.
    const pipe_t last = applied(pipe, model[16].getParamUpdate(pipe, bools(16, true)));
    EXPECT_EQ(midilib::pipeDispatcherGetChannels(last), 0x8000u);
    EXPECT_TRUE(model[16].getEditValue(last).value<BoolValue>().value);
    // Inverting a mask with only channel 16 set turns parameters 1 to 15 on and 16 off. The size
    // is asserted first because front() and back() need a list that is not empty.
    const update_t inverted = model.model->getActionUpdate(last, "Invert");
    ASSERT_EQ(inverted.params.size(), 16u);
    EXPECT_EQ(inverted.params.front(), (update_t::Pair{1, 1u}));
    EXPECT_EQ(inverted.params.back(), (update_t::Pair{16, 0u}));
    EXPECT_EQ(model.model->getActions(), (QStringList{"Enable All", "Disable All", "Invert"}));

    midilib::pipeDispatcherSetAlgorithm(pipe, 5);
    EXPECT_EQ(model[17].getDisplayValue(pipe), QVariant(QStringLiteral("Chord Desc.")));
    // The algorithm sits in the low three bits of this byte. It holds 5, binary 101, so setting
    // all three bits gives 7.
    pipe.data[3] |= 0x07; // algorithm 7, beyond the table
    EXPECT_EQ(model[17].getDisplayValue(pipe), QVariant(QString()));
    EXPECT_EQ(model[17].getEditValue(pipe).value<ComboValue>().value, 7);
}
