/*
 * Checks the editor model for pipe type 12 by packing a pipe_t through the midilib setters,
 * building a model around it and asking its parameters for values and updates. Names of the scale
 * slots come from the live device info that a test plants in the owner, while the other values are
 * read from the pipe passed to each call. Updates are compared as index and value pairs, and some
 * are written back with applied() to show that they survive the packed layout. A setting that
 * equals the stored one still produces an update here.
 */
#include "ModelTestSupport.h"

#include "pipes/models/micro_scale.h"

#include "pipe_library/scale_tuning.h"

#include <cmath>

using namespace modeltest;

namespace {

// The slot counts from zero and the channels form a bit mask whose bit 0 is channel 1. Depth is
// narrowed only to a byte, so a caller can store 64, one above the editable maximum, to test the
// limits.
pipe_t microScale(unsigned slot = 0, unsigned depth = 2, unsigned baseNote = 69,
                  uint16_t channels = 0)
{
    pipe_t p = pipeOfType(12);
    midilib::pipeMicroScaleSetScaleId(p, static_cast<unsigned char>(slot));
    midilib::pipeMicroScaleSetPitchBendDepth(p, static_cast<unsigned char>(depth));
    midilib::pipeMicroScaleSetBaseNote(p, static_cast<unsigned char>(baseNote));
    midilib::pipeMicroScaleSetBaseFrequency(p, midilib::float_to_ieee754(440.0f));
    midilib::pipeMicroScaleSetChannels(p, channels);
    return p;
}

// A name with no scale values. Tests hand out its address, so it lives at namespace scope and
// outlasts every model.
const Microtuning OFFLINE{QStringLiteral("(Not connected, tuning name unknown)"), {}};

} // namespace

TEST(MicroScaleModel, Rows)
{
    const pipe_t pipe = microScale();
    FakeLiveInfo live;
    live.everySlot = &OFFLINE;
    Built model(pipe, [&](FakeOwner& owner) { owner.live = &live; });
    // The channel rows are appended below, because their names are generated. The lower frequency
    // limit is the float 0.1 widened to double, which is not equal to the double literal 0.1.
    std::vector<Row> rows{
        {1, 1, 0, "Scale", "scale", "ComboValue"},
        {1, 2, 0, "Pitch Bend Depth", "pitchBendDepth", "IntegerValue", 1, 63},
        {1, 19, 0, "Base Note", "baseNote", "NoteValue", 0, 127},
        {1, 20, 0, "Base Frequency", "baseFrequency", "RealValue", double(0.1f), 22000.0},
        {1, 31, PARAM_FLAG_NOT_MAPPABLE, "Auto Frequency", "autoFrequency", nullptr},
        {1, 21, 0, "Always Send Pitch Bend", "alwaysSendPitchBend", "BoolValue"}};
    // Rows receive char pointers into these byte arrays, so the arrays must stay alive until
    // expectRows has run. Room for 32 entries covers a name and a key for each of 16 channels, so
    // the vector does not grow while pointers are taken.
    std::vector<QByteArray> texts;
    texts.reserve(32);
    for (int c = 1; c <= 16; ++c) {
        texts.push_back(QStringLiteral("Use Ch %1").arg(c).toUtf8());
        const char* name = texts.back().constData();
        texts.push_back(QStringLiteral("useCh%1").arg(c).toUtf8());
        // Channel c is parameter c + 2, so channel 1 is parameter 3 and channel 16 is parameter
        // 18.
        rows.push_back({c + 2, c + 2, 0, name, texts.back().constData(), "BoolValue"});
    }
    expectRows(*model.model, pipe, rows);
    expectUnlisted(*model.model, pipe, 22, "Unknown");

    EXPECT_EQ(model[31].getDisplayValue(pipe), QVariant::fromValue(ButtonValue("Set")));
    EXPECT_EQ(model[20].getEditValue(pipe),
              QVariant::fromValue(RealValue(440.0, double(0.1f), 22000.0, 1.0, 6)));
    EXPECT_EQ(model[20].getDisplayValue(pipe), QVariant(QStringLiteral("440.000000")));
    EXPECT_EQ(model[19].getTooltipValue(pipe), QVariant(QStringLiteral("Note Number: 69")));
    EXPECT_EQ(model.model->getActions(), (QStringList{"Enable All", "Disable All", "Invert"}));
    EXPECT_EQ(model.model->getParamDependenciesByIndex(pipe, 1), PipeParamDependencies());
}

TEST(MicroScaleModel, SlotsOfTheHub)
{
    const QStringList offlineLabels{
        "1: (Not connected, tuning name unknown)", "2: (Not connected, tuning name unknown)",
        "3: (Not connected, tuning name unknown)", "4: (Not connected, tuning name unknown)",
        "5: (Not connected, tuning name unknown)", "6: (Not connected, tuning name unknown)",
        "7: (Not connected, tuning name unknown)", "8: (Not connected, tuning name unknown)"};
    const QStringList offlineTokens{"slot1", "slot2", "slot3", "slot4",
                                    "slot5", "slot6", "slot7", "slot8"};

    // The offline hub as the main window answers, and no live information at all.
    FakeLiveInfo offline;
    offline.everySlot = &OFFLINE;
    // The casts give both list elements one type, which the braced list needs. A null pointer must
    // lead to the same eight placeholder slots as the offline hub.
    for (ILiveDeviceInfo* live :
         {static_cast<ILiveDeviceInfo*>(&offline), static_cast<ILiveDeviceInfo*>(nullptr)}) {
        SCOPED_TRACE(live ? "offline hub" : "no live information");
        const pipe_t pipe = microScale(3);
        Built model(pipe, [&](FakeOwner& owner) { owner.live = live; });
        const ComboValue scale = model[1].getEditValue(pipe).value<ComboValue>();
        EXPECT_EQ(scale.labels, offlineLabels);
        EXPECT_EQ(scale.machineTokens, offlineTokens);
        // The value counts from zero and the labels from one, so stored slot 3 is shown with the
        // label that starts with "4:".
        EXPECT_EQ(scale.value, 3);
        EXPECT_EQ(scale.machineDefinitionError(true), "");
        EXPECT_EQ(model[1].getDisplayValue(pipe), QVariant(offlineLabels.at(3)));
        EXPECT_EQ(model[1].getTooltipValue(pipe), QVariant(offlineLabels.at(3)));
    }

    // A connected hub: named slots, an empty record, a record of scale values without a name, no record.
    FakeLiveInfo hub;
    // Only three of the four slots get a record. "None" needs a record without scale values or no
    // record at all; slot 3 has values but no name, so its label stays blank after the number.
    hub.slotCount = 4;
    hub.tunings[0] = {QStringLiteral("Just"), {100.0f, 1200.0f}};
    hub.tunings[1] = {QString(), {}};
    hub.tunings[2] = {QString(), {1200.0f}};
    EXPECT_EQ(MicroScalePipe::microScaleLabels(&hub),
              (QStringList{"1: Just", "2: None", "3: ", "4: None"}));
    EXPECT_EQ(MicroScalePipe::microScaleTokens(&hub),
              (QStringList{"slot1", "slot2", "slot3", "slot4"}));
    // Slot 9 lies past the four that the hub lists. It is still displayed, as number 10, but an
    // update is accepted only for indexes 0 to 3, so 4 is the first one refused.
    const pipe_t beyond = microScale(9);
    Built model(beyond, [&](FakeOwner& owner) { owner.live = &hub; });
    EXPECT_EQ(model[1].getDisplayValue(beyond), QVariant(QStringLiteral("10: None")));
    EXPECT_EQ(model[1].getParamUpdate(beyond, choice(2)).params, (Pairs{{1, 2u}}));
    // A slot the hub does not list is no option to choose, not even the stored one.
    EXPECT_EQ(model[1].getParamUpdate(beyond, choice(9)), NO_UPDATE);
    EXPECT_EQ(model[1].getParamUpdate(beyond, choice(4)), NO_UPDATE);
    const pipe_t listed = microScale(2);
    EXPECT_EQ(model[1].getParamUpdate(listed, choice(2)).params, (Pairs{{1, 2u}}))
        << "never compared";
}

TEST(MicroScaleModel, DepthAndFrequency)
{
    // The model is built from a temporary pipe and then asked about others, which works because
    // each call reads the pipe it is given.
    Built model(microScale());
    struct Depth
    {
        unsigned stored;
        int32_t offered;
        const char* shown;
    };
    // The edit value is held within 1 to 63 while the display tells what is stored: 64 is offered
    // as 63 but shown as "64 semitones". Only 1 takes the singular.
    for (const Depth& d : {Depth{1, 1, "1 semitone"}, Depth{2, 2, "2 semitones"},
                           Depth{63, 63, "63 semitones"}, Depth{64, 63, "64 semitones"}}) {
        SCOPED_TRACE(d.stored);
        const pipe_t pipe = microScale(0, d.stored);
        // Proves that the packed field really holds 64; otherwise the last case would not test the
        // limit.
        ASSERT_EQ(midilib::pipeMicroScaleGetPitchBendDepth(pipe), d.stored);
        EXPECT_EQ(model[2].getEditValue(pipe), integer(d.offered, 1, 63));
        EXPECT_EQ(model[2].getDisplayValue(pipe), QVariant(QString::fromUtf8(d.shown)));
    }

    struct Frequency
    {
        const char* name;
        float stored;
        double offered;
    };
    // Out-of-range frequencies are offered as the nearest limit. NaN compares false with both
    // limits, so it needs its own handling and is expected to land on the minimum.
    for (const Frequency& f :
         {Frequency{"low", 0.01f, double(0.1f)}, Frequency{"high", 30000.0f, 22000.0},
          Frequency{"nan", std::nanf(""), double(0.1f)}}) {
        SCOPED_TRACE(f.name);
        pipe_t pipe = microScale();
        midilib::pipeMicroScaleSetBaseFrequency(pipe, midilib::float_to_ieee754(f.stored));
        EXPECT_EQ(model[20].getEditValue(pipe).value<RealValue>().value, f.offered);
    }
    pipe_t low = microScale();
    midilib::pipeMicroScaleSetBaseFrequency(low, midilib::float_to_ieee754(0.01f));
    EXPECT_EQ(model[20].getDisplayValue(low), QVariant(QStringLiteral("0.010000")));
}

TEST(MicroScaleModel, Updates)
{
    // Mask 0b100 switches on channel 3 alone, which is parameter 5.
    const pipe_t pipe = microScale(0, 2, 69, 0b100);
    Built model(pipe);
    const QVariant real = QVariant::fromValue(RealValue(261.62555, 0.1, 22000.0, 1.0, 6));
    // The cases that repeat a stored value must still yield a pair. Frequencies travel as the bit
    // pattern of a float, and the button does nothing on a false value.
    expectUpdates(*model.model, pipe,
                  {{"third channel on, already on", 5, yes(true), {{5, 1u}}},
                   {"first channel off, already off", 3, yes(false), {{3, 0u}}},
                   {"always send", 21, yes(true), {{21, 1u}}},
                   {"depth stored", 2, integer(2, 1, 63), {{2, 2u}}},
                   {"base note", 19, note(60), {{19, 60u}}},
                   {"frequency", 20, real, {{20, midilib::float_to_ieee754(261.62555f)}}},
                   {"set released", 31, yes(false), NONE}});

    struct Auto
    {
        unsigned note;
        float frequency;
    };
    // Expected results follow twelve equal steps per octave around note 69 at 440 Hz: note 60 is
    // nine steps lower, 440 * 2^(-9/12), about 261.63. The pair goes to parameter 20, not to the
    // button's own index 31.
    for (const Auto& a : {Auto{69, 440.0f}, Auto{60, 261.62555f}, Auto{0, 8.175798f}}) {
        SCOPED_TRACE(a.note);
        const pipe_t base = microScale(0, 2, a.note);
        const update_t set = model[31].getParamUpdate(base, yes(true));
        EXPECT_EQ(set.params, (Pairs{{20, midilib::float_to_ieee754(a.frequency)}}));
        EXPECT_EQ(
            midilib::ieee754_to_float(midilib::pipeMicroScaleGetBaseFrequency(applied(base, set))),
            a.frequency);
    }
    EXPECT_EQ(midilib::pipeMicroScaleGetPitchBendDepth(
                  applied(pipe, model[2].getParamUpdate(pipe, integer(12, 1, 63)))),
              12);
}

TEST(MicroScaleModel, BulkActionsOverTheChannels)
{
    const pipe_t pipe = microScale(0, 2, 69, 0b1);
    Built model(pipe);
    // Only channel 1 starts switched on, so inverting clears parameter 3 and sets 4 to 18. Each
    // action lists all 16 channels in ascending order, including those that do not change.
    Pairs invert{{3, 0u}};
    Pairs enable, disable;
    for (int p = 3; p <= 18; ++p) {
        if (p > 3)
            invert.emplace_back(p, 1u);
        enable.emplace_back(p, 1u);
        disable.emplace_back(p, 0u);
    }
    EXPECT_EQ(model.model->getActionUpdate(pipe, "Invert").params, invert);
    EXPECT_EQ(model.model->getActionUpdate(pipe, "Enable All").params, enable);
    EXPECT_EQ(model.model->getActionUpdate(pipe, "Disable All").params, disable);
    // Inverting the mask 0x0001 over 16 bits gives 0xFFFE.
    EXPECT_EQ(midilib::pipeMicroScaleGetChannels(
                  applied(pipe, model.model->getActionUpdate(pipe, "Invert"))),
              0xFFFE);
}
