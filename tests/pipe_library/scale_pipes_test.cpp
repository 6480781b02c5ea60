// The scale pipes: note lookup (Scale Remap, Note to Degree, Degree to Note)
// with its doubled-note guard and the retrigger of held notes, and Micro
// Scale's channel per note with its pitch bend.

#include "pipe_library/midi_pipe_impl.h"
#include "pipe_library/midi_pipe_types.h"
#include "pipe_library/midi_pipeline_builder.h"
#include "pipe_library/scale.h"
#include "pipe_library/scale_tuning.h"
#include "tests/support/midilib/live_pipe.h"
#include "tests/support/midilib/mapped_change_cases.h"
#include "tests/support/midilib/test_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace midilib;

namespace {

midi_event_t noteOn(unsigned char note, unsigned char velocity = 100, unsigned char channel = 0,
                    unsigned char port = 0)
{
    return midi_make_event(port, 9, static_cast<unsigned char>(0x90 | channel), note, velocity);
}
midi_event_t noteOff(unsigned char note, unsigned char channel = 0, unsigned char port = 0,
                     unsigned char velocity = 0)
{
    return midi_make_event(port, 8, static_cast<unsigned char>(0x80 | channel), note, velocity);
}
midi_event_t pitchBend(unsigned char channel, unsigned bend)
{
    return midi_make_event(0, 0x0E, static_cast<unsigned char>(0xE0 | channel),
                           static_cast<unsigned char>(bend & 0x7F),
                           static_cast<unsigned char>(bend >> 7));
}
pipe_t scaleRemap(std::initializer_list<unsigned char> map, unsigned char base,
                  bool transposeToBase)
{
    std::vector<unsigned char> m(map);
    pipe_t p = MidiPipeFactory::createScaleRemap(base, m.data());
    pipeNLUSetTransposeToBase(p, transposeToBase);
    return p;
}

const unsigned char MINOR_PRESET = static_cast<unsigned char>(scale_find("Minor") - SCALE_TABLE);

// A 12-step tuning of 100-cent steps: equal temperament.
const float EQUAL_CENTS[12] = {100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100, 1200};

pipe_t microScale(unsigned short channels)
{
    return MidiPipeFactory::createMicroScale(3, 2, channels);
}

LivePipe microLive(unsigned short channels, const float* cents = EQUAL_CENTS,
                   unsigned char count = 12)
{
    LivePipe live(microScale(channels));
    live.resources.microtunings[3] = MidiMicrotuning{count, cents};
    return live;
}

// The note and bend a played note-on went out with: the pitch bend before it
// (when one was sent) and the note-on itself.
struct Played
{
    unsigned char channel, note;
    int bend; // -1 when none was sent
};
Played lastPlayed(const std::vector<unsigned int>& events)
{
    Played p = {255, 0, -1};
    for (unsigned int e : events) {
        const midi_event_t ev = midi_event_t::fromUint(e);
        if (ev.cin() == 0x0E)
            p.bend = ev.data(1) | ev.data(2) << 7;
        if (ev.cin() == 9) {
            p.channel = ev.data(0) & 0x0F;
            p.note = ev.data(1);
        }
    }
    return p;
}

} // namespace

// Note lookup ----------------------------------------------------------------------------------

TEST(NoteLookup, MapsNotesByTable)
{
    using F = MidiPipeFactory;
    pipe_t degreeToNote = F::createDegreeToNote(); // Major degrees, transpose to base
    pipe_t noteToDegree = F::createNoteToDegree();
    pipe_t minorNatural = F::createDegreeToNote();
    pipeNLUSet6thNatural(minorNatural, true);
    pipeNLUSet7thNatural(minorNatural, true);
    pipe_t harmonicNatural = minorNatural; // harmonic minor: the flags leave it
    pipeNLUSetParams(harmonicNatural, std::vector<unsigned char>{0, 2, 3, 5, 7, 8, 11, 15, 15, 15,
                                                                 15, 15, 15, 15, 15, 15}
                                          .data());
    struct Case
    {
        const char* name;
        pipe_t pipe;
        unsigned char preset; // loaded through the codec when not 255
        unsigned char in;
        int out; // -1: dropped
    } cases[] = {
        {"degree 7 is the octave above degree 0", degreeToNote, 255, 7, 12},
        {"degree 9 of seven", degreeToNote, 255, 9, 16},
        {"note to degree: E of octave 5", noteToDegree, 255, 64, 37},
        {"note to degree: C sharp is off the scale", noteToDegree, 255, 61, -1},
        {"remap entry 15 drops", scaleRemap({0, 15, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 0, true), 255,
         61, -1},
        {"remap over base 2 without transpose",
         scaleRemap({0, 0, 2, 2, 4, 5, 5, 7, 7, 9, 9, 11}, 2, false), 255, 15, 14},
        {"below the base without transpose",
         scaleRemap({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 2, false), 255, 1, -1},
        {"transpose to base adds the base",
         scaleRemap({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 2, true), 255, 1, 3},
        {"beyond 127 drops", scaleRemap({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 2, true), 255, 127,
         -1},
        {"minor 6th", F::createDegreeToNote(), MINOR_PRESET, 5, 8},
        {"natural 6th on minor", minorNatural, MINOR_PRESET, 5, 9},
        {"natural 7th on minor", minorNatural, MINOR_PRESET, 6, 11},
        {"natural flags leave other scales", harmonicNatural, 255, 5, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LivePipe live(c.pipe);
        if (c.preset != 255)
            live.set(20, c.preset);
        const std::vector<unsigned int> expected =
            c.out < 0 ? std::vector<unsigned int>()
                      : packets({noteOn(static_cast<unsigned char>(c.out))});
        EXPECT_EQ(live.run({noteOn(c.in)}), expected);
    }
}

TEST(NoteLookup, NaturalDegreesFollowAPresetLoadedWhilePlaying)
{
    pipe_t p = MidiPipeFactory::createDegreeToNote(); // Major
    pipeNLUSet6thNatural(p, true);
    LivePipe live(p);
    EXPECT_EQ(live.run({noteOn(5), noteOff(5)}), packets({noteOn(9), noteOff(9)}));
    live.set(20, MINOR_PRESET); // the cached "not Minor" must not survive
    EXPECT_EQ(live.run({noteOn(5)}), packets({noteOn(9)}));
    // Switching the flag off moves the held note to the minor 6th.
    EXPECT_EQ(live.set(21, 0), packets({noteOff(9), noteOn(8)}));
}

TEST(NoteLookup, DegreeCountOfZeroMapsNothing)
{
    // No record holds a count of 0 (the field reads 1-16); a snapshot can.
    MappingSnapshot s = {
        {0, 2, 4, 5, 7, 9, 11, 15, 15, 15, 15, 15, 15, 15, 15, 15}, 0, 12, 0, true};
    EXPECT_EQ(NoteLookupTablePipe::mapNote(s, 60), -1);
    s.inputDegrees = 7;
    s.outputDegrees = 0;
    EXPECT_EQ(NoteLookupTablePipe::mapNote(s, 60), 7); // degree 4, no octave steps
    NoteLookupMemory memory = {};
    memory.noteChannels[60] = 1;
    s.inputDegrees = 0;
    EXPECT_EQ(NoteLookupTablePipe::getPlayedNoteCount(memory, s, 0, 60), 0u);
}

TEST(NoteLookup, DoubledNotesAreSentOnceAndEndedLast)
{
    pipe_t noteToDegree = MidiPipeFactory::createNoteToDegree();
    pipeNLUSetParams(
        noteToDegree,
        std::vector<unsigned char>{0, 0, 1, 15, 2, 3, 15, 4, 15, 5, 15, 6, 0, 0, 0, 0}.data());
    struct Case
    {
        const char* name;
        pipe_t pipe;
        std::vector<midi_event_t> in;
        std::vector<midi_event_t> out;
    } cases[] = {
        {"Scale Remap: 60 and 61 both give 60",
         scaleRemap({0, 0, 2, 2, 4, 5, 5, 7, 7, 9, 9, 11}, 0, true),
         {noteOn(60), noteOn(61), noteOff(61), noteOff(60)},
         {noteOn(60), noteOff(60)}},
        {"released in the order struck",
         scaleRemap({0, 0, 2, 2, 4, 5, 5, 7, 7, 9, 9, 11}, 0, true),
         {noteOn(60), noteOn(61), noteOff(60), noteOff(61)},
         {noteOn(60), noteOff(60)}},
        {"other channels are apart",
         scaleRemap({0, 0, 2, 2, 4, 5, 5, 7, 7, 9, 9, 11}, 0, true),
         {noteOn(60), noteOn(61, 100, 1), noteOff(60), noteOff(61, 1)},
         {noteOn(60), noteOn(60, 100, 1), noteOff(60), noteOff(60, 1)}},
        // Map entries 0 and 1 (C and C sharp) agree, yet over base 2 the
        // notes land on different outputs: both sound and both end.
        {"a base off the octave compares outputs, not entries",
         scaleRemap({0, 0, 2, 2, 4, 5, 5, 7, 7, 9, 9, 11}, 2, false),
         {noteOn(60), noteOn(61), noteOff(60), noteOff(61)},
         {noteOn(59), noteOn(61), noteOff(59), noteOff(61)}},
        {"Note to Degree with unequal counts",
         noteToDegree,
         {noteOn(60), noteOn(61), noteOff(60), noteOff(61)},
         {noteOn(35), noteOff(35)}},
        // Degrees 19 and 20 sit in no block of degree 8's outputs: they
        // must neither swallow its note-on nor hold back its note-off.
        {"Degree to Note: notes of other outputs do not count",
         MidiPipeFactory::createDegreeToNote(),
         {noteOn(19), noteOn(20), noteOn(8), noteOff(8), noteOff(19), noteOff(20)},
         {noteOn(33), noteOn(35), noteOn(14), noteOff(14), noteOff(33), noteOff(35)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LivePipe live(c.pipe);
        std::vector<unsigned int> expected;
        for (midi_event_t e : c.out)
            expected.push_back(e.toUint());
        std::vector<unsigned int> got;
        for (midi_event_t e : c.in) {
            const std::vector<unsigned int> step = live.run({e});
            got.insert(got.end(), step.begin(), step.end());
        }
        EXPECT_EQ(got, expected);
    }
}

TEST(NoteLookup, ParameterChangesMoveHeldNotes)
{
    LivePipe live(scaleRemap({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 0, true));
    live.run({noteOn(60, 90), noteOn(64, 70), noteOn(67, 80, 2)});
    // Index 5, entry 4 (E), moves to 5: only note 64 moves, with the last velocity.
    EXPECT_EQ(live.set(5, 5), packets({noteOff(64), noteOn(65, 80)}));
    EXPECT_TRUE(live.set(5, 5).empty()); // unchanged
    // Index 8, entry 7, to 15: the G on channel 2 ends and nothing replaces it.
    EXPECT_EQ(live.set(8, 15), packets({noteOff(67, 2)}));
    // The base moves every held note, in note order.
    EXPECT_EQ(live.set(16, 1), packets({noteOff(60), noteOn(61, 80), noteOff(65), noteOn(66, 80)}));
    // Without a remembered velocity a moved note comes back at 64.
    live.memory.as<NoteLookupMemory>().lastVelocity = 0;
    EXPECT_EQ(live.set(17, 0), packets({noteOff(61), noteOn(60, 64), noteOff(66), noteOn(64, 64),
                                        noteOn(67, 64, 2)}));
    // A bypassed pipe keeps its held notes where they are.
    live.pipe.data[PIPE_BYTE_FLAGS] |= PIPE_BYPASS_FLAG;
    EXPECT_TRUE(live.set(16, 5).empty());
}

TEST(NoteLookup, EngineBypassAndMappedChanges)
{
    TestEngine engine;
    engine.addPipeline(0, {MidiPipeFactory::createInput(0),
                           scaleRemap({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 0, true),
                           MidiPipeFactory::createOutput(1)});
    ASSERT_EQ(engine.load(), 0);
    unsigned short prev = 0;
    const unsigned short entry = engine.store.mappings.map(
        prev, 2, 20, 0, 0, static_cast<ParamIndex>(5), PARAM_MODE_SCALE, PARAM_TRIGGER_CC, true);
    ParamMapping m;
    ASSERT_TRUE(engine.store.mappings.getParam(entry, m));
    m.data[2] = 0;
    m.data[3] = 127;
    engine.store.mappings.setParam(entry, m);
    engine.process(noteOn(64, 100, 0));
    engine.out.events.clear();
    // Entry 4 mapped to 64 * 12 / 128 = 6: the held E moves instead of hanging.
    engine.process(midi_make_event(0, 0x0B, 0xB0, 20, 64));
    EXPECT_EQ(engine.out.events, packets({noteOff(64, 0, 1), noteOn(66, 100, 0, 1)}));
    engine.out.events.clear();
    engine.process(noteOff(64));
    EXPECT_EQ(engine.out.events, packets({noteOff(66, 0, 1)}));
    // Bypassing signals the held channels; the Output ends what it sent there.
    engine.process(noteOn(62));
    engine.out.events.clear();
    engine.setParam(2, PARAM_BYPASS, 1);
    EXPECT_EQ(engine.out.events, packets({noteOff(62, 0, 1)}));
}

TEST(NoteLookup, MappedChangeConversions)
{
    using F = MidiPipeFactory;
    expectMappedChanges({
        {"remap entry over 12 outputs", F::createScaleRemap(0, nullptr), 3, 127, 11},
        {"degree entry over 7 outputs", F::createNoteToDegree(), 3, 127, 6},
        {"degree to note entry over 12 outputs", F::createDegreeToNote(), 2, 64, 6},
        {"base", F::createNoteToDegree(), 16, 127, 11},
        {"transpose to base off", F::createNoteToDegree(), 17, 63, 0},
        {"natural 6th", F::createDegreeToNote(), 21, 64, 1},
        {"natural 7th", F::createDegreeToNote(), 22, 127, 1},
        {"sub-type not mapped", F::createDegreeToNote(), 18, 127, 2, false},
        {"degree count not mapped", F::createDegreeToNote(), 19, 0, 7, false},
        {"Scale Remap sub-type", F::createScaleRemap(0, nullptr), 18, 127, 0, false},
    });
    // A scale preset is loaded and reported every time: 16 * 65 / 128 = 8.
    MappedPipe mapped(F::createDegreeToNote());
    const unsigned char value = static_cast<unsigned char>(MINOR_PRESET * 128 / 65 + 1);
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(mapped.change(20, value));
    EXPECT_EQ(mapped.get(6), 8u); // degree 5 of Minor
}

// Micro Scale ----------------------------------------------------------------------------------

TEST(MicroScale, PlaysATunedNoteOnAFreshChannel)
{
    LivePipe live = microLive(0x000F);
    const std::vector<unsigned int> out = live.run({noteOn(64, 90)});
    ASSERT_EQ(out.size(), 2u);
    const Played played = lastPlayed(out);
    EXPECT_EQ(played.channel, 0);
    EXPECT_EQ(played.note, 64);
    EXPECT_NEAR(played.bend, 8192, 2);
    EXPECT_EQ(midi_event_t::fromUint(out[1]).data(2), 90);
    // The same bend on the next channel is sent there too: that channel was fresh.
    EXPECT_EQ(lastPlayed(live.run({noteOn(64, 90)})).channel, 1);
    // In steps of 25 cents note 61 is a quarter semitone above 60: a bend of
    // 1024 at a depth of 2 semitones.
    float steps[48];
    for (int i = 0; i < 48; ++i)
        steps[i] = 25.0f * static_cast<float>(i + 1);
    LivePipe tuned = microLive(0x000F, steps, 48);
    const Played q = lastPlayed(tuned.run({noteOn(61)}));
    EXPECT_EQ(q.note, 60);
    EXPECT_NEAR(q.bend, 8192 + 1024, 2);
}

TEST(MicroScale, FifthNoteTakesOverTheOldestChannel)
{
    LivePipe live = microLive(0x000F);
    live.run({noteOn(60), noteOn(62), noteOn(64), noteOn(65)});
    const std::vector<unsigned int> out = live.run({noteOn(67)});
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.front(), noteOff(60).toUint());
    EXPECT_EQ(lastPlayed(out).channel, 0);
    EXPECT_EQ(lastPlayed(out).note, 67);
    // Releasing the taken-over note does nothing more; 67 ends on channel 0.
    EXPECT_EQ(live.run({noteOff(60)}), packets({noteOff(60)}));
    EXPECT_EQ(live.run({noteOff(67, 0, 0, 30)}), packets({noteOff(67, 0, 0, 30)}));
}

TEST(MicroScale, ReleasesPressureBendsAndAllNotesOff)
{
    LivePipe live = microLive(0x001E); // channels 1-4
    live.run({noteOn(60, 100, 5), noteOn(62, 100, 5)});
    const midi_event_t pressure = midi_make_event(0, 0x0A, 0xA5, 62, 33);
    EXPECT_EQ(live.run({pressure}), packets({midi_make_event(0, 0x0A, 0xA2, 62, 33)}));
    EXPECT_TRUE(live.run({midi_make_event(0, 0x0A, 0xA5, 70, 33)}).empty()); // held nowhere
    EXPECT_TRUE(live.run({pitchBend(5, 100)}).empty());
    EXPECT_EQ(live.run({noteOff(60, 5, 0, 12)}), packets({noteOff(60, 1, 0, 12)}));
    // A note struck twice holds two channels; one release ends both.
    live.run({noteOn(64, 100, 5), noteOn(64, 100, 5)});
    const std::vector<unsigned int> released = live.run({noteOff(64, 5)});
    EXPECT_EQ(released.size(), 2u);
    // An all-notes-off ends what sounds, bend first, and passes.
    live.run({noteOn(65, 100, 5)});
    const midi_event_t allOff = midi_make_event(0, 0x0B, 0xB5, 123, 0);
    std::vector<unsigned int> out = live.run({allOff});
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(out[0], pitchBend(2, 0).toUint());
    EXPECT_EQ(out[1], noteOff(62, 2).toUint());
    EXPECT_EQ(out[4], allOff.toUint());
    EXPECT_TRUE(live.run({noteOff(62, 5)}) == packets({noteOff(62, 5)})); // memory reset: passes
    // Without a tuning for the slot, notes pass unchanged.
    live.resources.microtunings.clear();
    EXPECT_EQ(live.run({noteOn(60, 100, 5)}), packets({noteOn(60, 100, 5)}));
}

TEST(MicroScale, ParameterChangesEndSoundingNotes)
{
    LivePipe live = microLive(0x0003);
    live.run({noteOn(60), noteOn(64)});
    // Note-offs first, then the pitch bend of 0, per channel.
    EXPECT_EQ(live.set(19, 62),
              packets({noteOff(60, 0), pitchBend(0, 0), noteOff(64, 1), pitchBend(1, 0)}));
    EXPECT_TRUE(live.set(19, 62).empty()); // unchanged
    // A new base frequency is decoded again, also where no notes are ended
    // (no transport): D5 on the base note 62 plays as note 74.
    EXPECT_EQ(lastPlayed(live.run({noteOn(62)})).note, 60);
    processing_context_t quiet = live.ctx();
    quiet.transport = nullptr;
    setPipeParamByImpl(quiet, static_cast<ParamIndex>(20), float_to_ieee754(2 * 293.6648f));
    EXPECT_EQ(lastPlayed(live.run({noteOn(62)})).note, 74);
    // Bypassing ends the notes too; sending pitch bends always is no change of sound.
    EXPECT_TRUE(live.set(21, 1).empty());
    EXPECT_EQ(live.set(PARAM_BYPASS, 1).size(), 4u);
    EXPECT_TRUE(live.set(PARAM_BYPASS, 1).empty());
    EXPECT_EQ(live.run({noteOn(60)}), packets({noteOn(60)})); // bypassed: passes
}

TEST(MicroScale, DegenerateTuningsAndFrequenciesHaveDefinedResults)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float nanCents[1] = {nan};
    struct Case
    {
        const char* name;
        const float* cents;
        unsigned char count;
        float baseFrequency;
        unsigned char note; // what note 64 is played as
    } cases[] = {
        {"empty tuning plays the base frequency", EQUAL_CENTS, 0, 261.62558f, 60},
        {"zero base frequency", EQUAL_CENTS, 12, 0.0f, 0},
        {"negative base frequency", EQUAL_CENTS, 12, -440.0f, 0},
        {"infinite base frequency", EQUAL_CENTS, 12, inf, 0},
        {"NaN base frequency", EQUAL_CENTS, 12, nan, 0},
        {"NaN cents", nanCents, 1, 261.62558f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LivePipe live = microLive(0x0001, c.cents, c.count);
        pipeMicroScaleSetBaseFrequency(live.pipe, float_to_ieee754(c.baseFrequency));
        const Played played = lastPlayed(live.run({noteOn(64)}));
        EXPECT_EQ(played.channel, 0);
        EXPECT_EQ(played.note, c.note);
    }
}

TEST(MicroScale, MappedChangeConversions)
{
    expectMappedChanges({
        {"scale id", microScale(0x0001), 1, 127, 7},
        {"pitch-bend depth", microScale(0x0001), 2, 127, 63},
        {"channel 2 on", microScale(0x0001), 5, 64, 1},
        {"channel 0 stays on", microScale(0x0001), 3, 127, 1, false},
        {"base note", microScale(0x0001), 19, 69, 69},
        {"send pitch bend always", microScale(0x0001), 21, 100, 1},
    });
    // The base frequency spans 0 to 1000 Hz.
    MappedPipe mapped(microScale(0x0001));
    EXPECT_TRUE(mapped.change(20, 127));
    EXPECT_NEAR(ieee754_to_float(pipeMicroScaleGetBaseFrequency(mapped.copy)), 1000.0f, 0.01f);
    EXPECT_TRUE(mapped.change(20, 0));
    EXPECT_EQ(pipeMicroScaleGetBaseFrequency(mapped.copy), 0u);
}
