/*
 * Checks the tooltip text and the help id that a pipe gets from its type code and data bytes. A
 * table pairs pipes, built with pipeOf() and small setter helpers, with their exact wording, and
 * the fixture passes each one to pipe2tooltip() along with fakes for the parameter catalog, the
 * device's microtunings and the port names. Tooltips depend on an application-wide switch, which
 * the fixture turns on before a test and puts back afterwards. Other fixture tests cover the
 * suffixes, the switch itself, and names from outside that contain markup or placeholders. The
 * plain tests at the end call the text builders and pipe2help() directly.
 */
#include "pipes/editors/PipeHelp.h"
#include "pipes/editors/PipeTooltips.h"
#include "test_pipes.h"
#include "pipes/ILiveDeviceInfo.h"
#include "pipes/PipeNameProvider.h"
#include "pipes/ValueFormatters.h"
#include "pipes/ValueKinds.h"

#include "foundation/EditorApp.h"
#include "foundation/catalog/IParameterCatalog.h"

#include "pipe_library/midi_pipe.h"
#include "pipe_library/midi_pipe_fields.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <vector>

namespace ml = midilib;
using midilib::pipe_t;

namespace {

// One name for every parameter; empty means the catalog knows none.
class FakeCatalog : public IParameterCatalog
{
public:
    // Left empty by the template table, which is why its three CC rows read "Custom".
    QString name;
    bool product(quint16, ProductIdentity&) const override { return false; }
    bool resolve(const ProductIdentity&, quint16&) const override { return false; }
    QString loadError() const override { return QString(); }
    QString parameterName(const pipe_t&) const override { return name; }
};

// Gives the micro scale tooltip three situations: a slot missing from the map returns null and
// reads "None Micro Scale.", a slot with an empty name reads "Micro Scale.", and a named slot puts
// its name in front.
class FakeDeviceInfo : public ILiveDeviceInfo
{
public:
    std::map<uint8_t, Microtuning> tunings;
    uint8_t getMaxMicrotunings() const override { return 8; }
    const Microtuning* getMicrotuning(uint8_t slot) const override
    {
        const auto it = tunings.find(slot);
        // The pointer leads into the map, which keeps ownership. It stays valid when other slots
        // are added, but not once its own entry is erased.
        return it == tunings.end() ? nullptr : &it->second;
    }
    uint32_t fetchPipeParam(uint8_t, ParamIndex) override { return 0; }
};

// Preset names for ports; others keep the built-in ones.
class NamingProvider : public BasePipeNameProvider
{
public:
    std::map<uint8_t, QString> names;
    QString getPortName(Source* used, PortDir dir, uint8_t port, Source desired) const override
    {
        const auto it = names.find(port);
        if (it == names.end())
            return BasePipeNameProvider::getPortName(used, dir, port, desired);
        // The caller may pass null when it does not care where the name came from.
        if (used)
            *used = SRC_PRESET;
        return it->second;
    }
};

// A new fixture object is made for each test, so names and tunings set in one test do not reach
// the next. Only the tooltip switch outlives a test, hence the saving and restoring.
class PipeTooltips : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Read before the switch is changed, otherwise TearDown() would restore the test's own
        // setting.
        m_saved = EditorApp::shouldShowPipeTooltips();
        EditorApp::setShowPipeTooltips(true);
    }
    void TearDown() override { EditorApp::setShowPipeTooltips(m_saved); }
    // Passes the fixture's fakes along, so a test changes the outcome by filling catalog, info or
    // provider before calling this. shared asks for the sentence about a Virtual bus that is in
    // the main preset too.
    QString tip(const pipe_t& p, bool shared = false)
    {
        return pipe2tooltip(p, &info, provider, shared, &catalog);
    }

    FakeCatalog catalog;
    FakeDeviceInfo info;
    NamingProvider provider;

private:
    bool m_saved = true;
    // The expected texts rely on note 60 being C4, which makes 48 C3 and 127 G9.
    NoteStyle m_style{NoteValue::MiddleC4};
};

// The pipe is stored ready-made and the text is compared in full, including spaces and the final
// full stop.
struct TipCase
{
    const char* name;
    pipe_t pipe;
    QString text;
};

// The order is the source range and then the target range: 60, 64, 48, 127 reads [C4;E4] ->
// [C3;G9].
void remap(pipe_t& p, int a, int b, int c, int d)
{
    ml::pipeNoteRemapSetParams(p, (signed char)a, (signed char)b, (signed char)c, (signed char)d);
}

// The setter gets a bare pointer without a length, so the list is always brought to eight entries:
// a shorter one is padded with 0, which the tooltip skips, and a longer one would be cut. Taking
// the vector by value lets it be resized without touching the caller's.
void harmonize(pipe_t& p, std::vector<signed char> v)
{
    v.resize(8, 0);
    ml::pipeHarmonizerSetParams(p, v.data());
}

// Serves both the limiter (type 19) and the rescaler (type 25), which share these three fields.
// When any is set, the text says "any" and id does not appear.
void rescaleOn(pipe_t& p, unsigned char kind, unsigned char id, bool any)
{
    ml::pipeRescaleLimiterSetKind(p, kind);
    ml::pipeRescaleLimiterSetId(p, id);
    ml::pipeRescaleLimiterSetAny(p, any);
}

// Modes 0, 1 and 2 read as replacing, inserting before and inserting after; mode 3 discards, and
// its text then names only the matched event. The fixed arguments are not set here, so a row whose
// source is 0 sets them itself.
void transform(pipe_t& p, unsigned char what, unsigned char into, unsigned char mode,
               unsigned char src1, unsigned char src2)
{
    ml::pipeTransformSetWhat(p, what);
    ml::pipeTransformSetInto(p, into);
    ml::pipeTransformSetMode(p, mode);
    ml::pipeTransformSetValueSource1(p, src1);
    ml::pipeTransformSetValueSource2(p, src2);
}

void ranges(pipe_t& p, std::vector<unsigned char> bytes, bool dropping)
{
    // Taken before the resize below, which would otherwise make every count 9.
    const auto count = (unsigned char)bytes.size();
    bytes.resize(9, 0);
    ml::pipeFilterRangeSetRanges(p, bytes.data());
    ml::pipeFilterRangeSetRangesCount(p, count);
    ml::pipeFilterRangeSetDropping(p, dropping);
}

// Also used for the arpeggiator, which has these fields in common with the note repeater. snapped
// decides how the length reads: as a note value when set (12 is 1/8), else as a time (3125 is
// 1000). The division reads as a note value in both cases.
void repeater(pipe_t& p, unsigned short division, bool snapped, unsigned short length,
              unsigned char swing, unsigned char accent)
{
    ml::pipeNoteRepeaterSetTimeDivision(p, division);
    ml::pipeNoteRepeaterSetSnapped(p, snapped);
    ml::pipeNoteRepeaterSetLength(p, length);
    ml::pipeNoteRepeaterSetSwing(p, swing);
    ml::pipeNoteRepeaterSetAccent(p, accent);
}

// One row per template, the texts written out from the product's wording.
std::vector<TipCase> templateCases()
{
    // Written by code point, so the expected text does not depend on the encoding this source is
    // read in.
    const QString degree(QChar(0x00B0));
    // Channels and ports count from 0 in the data: channel 15 reads 16, and output 9 is the second
    // virtual port, B. A velocity factor of 256 is 100 %, so 128 gives 50 % and 384 gives 150 %.
    // Tempo is kept in 32nds of a BPM: 3840 / 32 = 120.0, while 3 / 32 is about 0.094 and shows as
    // 0.1. Filter bits 17 and 18 together read only "Reset", as a bit past the last named kind
    // adds nothing.
    return {
        {"input", pipeOf(1), "Input MIDI A."},
        {"output", pipeOf(2, [](pipe_t& p) { ml::pipeOutputSetDestination(p, 9); }),
         "Output Virtual B."},
        {"note remap", pipeOf(3, [](pipe_t& p) { remap(p, 60, 64, 48, 127); }),
         "Note Remap [C4;E4] -> [C3;G9]."},
        {"filter nothing", pipeOf(4), "Filter: Nothing."},
        {"filter two kinds", pipeOf(4, [](pipe_t& p) { ml::pipeFilterSetMask(p, 3); }),
         "Filter: Note On, Note Off."},
        {"filter last kind",
         pipeOf(4, [](pipe_t& p) { ml::pipeFilterSetMask(p, 1u << 17 | 1u << 18); }),
         "Filter: Reset."},
        {"transpose up", pipeOf(5, [](pipe_t& p) { ml::pipeTransposeSetSemitones(p, 12); }),
         "Transpose +12."},
        {"transpose down", pipeOf(5, [](pipe_t& p) { ml::pipeTransposeSetSemitones(p, -5); }),
         "Transpose -5."},
        {"transpose zero", pipeOf(5), "Transpose 0."},
        {"velocity 256", pipeOf(6, [](pipe_t& p) { ml::pipeVelocityAmpSetFactor(p, 256); }),
         "Velocity Amp, amplifying by 100%."},
        {"velocity 128", pipeOf(6, [](pipe_t& p) { ml::pipeVelocityAmpSetFactor(p, 128); }),
         "Velocity Amp, attenuating by 50%."},
        {"velocity 384", pipeOf(6, [](pipe_t& p) { ml::pipeVelocityAmpSetFactor(p, 384); }),
         "Velocity Amp, amplifying by 150%."},
        {"channel remap",
         pipeOf(7, [](pipe_t& p) { ml::pipeChannelRemapSetParams(p, 0, 15, 3, 9); }),
         "Channel Remap [1;16] -> [4;10]."},
        // Only the channel bits count: the note accessor would read 0x35 as 53.
        {"channel remap reads channels", pipeOf(7, [](pipe_t& p) { p.data[0] = 0x35; }),
         "Channel Remap [6;1] -> [1;1]."},
        {"tempo divider", pipeOf(8, [](pipe_t& p) { ml::pipeTempoDividerSetDivisor(p, 3); }),
         "Tempo Divider, dividing by 3."},
        {"sync delay", pipeOf(9, [](pipe_t& p) { ml::pipeTempoDelaySetSteps(p, -4); }),
         "Sync Delay, delaying by -4 steps."},
        {"harmonizer",
         pipeOf(10,
                [](pipe_t& p) {
                    // The 0 is an unused voice and is skipped, and the second 4 is a duplicate
                    // shown only once, which leaves +4 +7.
                    harmonize(p, {4, 0, 7, 4});
                }),
         "Harmonizer: +4 +7."},
        {"harmonizer down", pipeOf(10, [](pipe_t& p) { harmonize(p, {-12}); }), "Harmonizer: -12."},
        {"harmonizer empty", pipeOf(10), "Harmonizer."},
        {"scale remap", pipeOf(11), scaleToString(pipeOf(11)) + " Scale Remap."},
        {"micro scale named", pipeOf(12, [](pipe_t& p) { ml::pipeMicroScaleSetScaleId(p, 2); }),
         "Werckmeister III Micro Scale."},
        {"micro scale unnamed", pipeOf(12, [](pipe_t& p) { ml::pipeMicroScaleSetScaleId(p, 3); }),
         "Micro Scale."},
        {"micro scale unknown slot",
         pipeOf(12, [](pipe_t& p) { ml::pipeMicroScaleSetScaleId(p, 7); }), "None Micro Scale."},
        {"clock started",
         pipeOf(13, [](pipe_t& p) { ml::pipeBPMSetBPM(p, 3840), ml::pipeBPMSetStarted(p, true); }),
         "120.0 BPM Clock. Started."},
        {"clock stopped", pipeOf(13, [](pipe_t& p) { ml::pipeBPMSetBPM(p, 3); }),
         "0.1 BPM Clock. Stopped."},
        {"LFO synced",
         pipeOf(14,
                [](pipe_t& p) {
                    // A synced rate counts clock ticks, 24 to a quarter note, hence 1/4. Phase is
                    // in 256ths of a circle: 64 * 360 / 256 = 90.0 degrees. The free row below
                    // reads its rate as 1024 per Hz instead, so 2048 is 2 Hz.
                    ml::pipeLFOSetSyncOn(p, true), ml::pipeLFOSetRate(p, 24),
                        ml::pipeLFOSetWaveform(p, 2), ml::pipeLFOSetPhase(p, 64),
                        ml::pipeLFOSet14Bit(p, true);
                }),
         "1/4 Sine with phase 90.0" + degree + " 14-bit LFO."},
        {"LFO free",
         pipeOf(15, [](pipe_t& p) { ml::pipeLFOSetRate(p, 2048), ml::pipeLFOSetWaveform(p, 5); }),
         "2 Hz Triangle with phase 0.0" + degree + " LFO."},
        {"sustain",
         pipeOf(16, [](pipe_t& p) { ml::pipeSustainSetMode(p, 1), ml::pipeSustainSetOn(p, true); }),
         "Sustain Chord (On)."},
        {"channel filter", pipeOf(17, [](pipe_t& p) { ml::pipeFilterChannelsSetMask(p, 0x0201); }),
         "Filter: Ch. 1, Ch. 10."},
        {"CC remap",
         pipeOf(18,
                [](pipe_t& p) {
                    const unsigned char cc[4] = {1, 2, 3, 4};
                    ml::pipeCCRemapSetParams(p, cc);
                }),
         "CC Remap [1;2] -> [3;4]."},
        {"limiter",
         pipeOf(19,
                [](pipe_t& p) {
                    // The minimum is set above the maximum on purpose: the text puts the smaller
                    // bound first and reads [0;100].
                    rescaleOn(p, 1, 7, false), ml::pipeLimiterSetMin(p, 100),
                        ml::pipeLimiterSetMax(p, 0);
                }),
         "Limiter: Clip Control Change of CC 7 to range [0;100]."},
        {"transform replacing",
         pipeOf(20, [](pipe_t& p) { transform(p, 0, 3, 0, 0, 4), ml::pipeTransformSetArg1(p, 7); }),
         "Transform: Note On into Control Change [CC Number=7, Value=Velocity] by replacing."},
        {"transform one byte",
         pipeOf(
             20,
             [](pipe_t& p) { transform(p, 1, 4, 1, 2, 0), ml::pipeTransformSetChannelArg(p, 9); }),
         "Transform: Note Off into Program Change [Program Number=10] by inserting before."},
        {"transform no data", pipeOf(20, [](pipe_t& p) { transform(p, 0, 14, 2, 0, 0); }),
         "Transform: Note On into Clock by inserting after."},
        {"transform incoming data", pipeOf(20, [](pipe_t& p) { transform(p, 3, 5, 0, 3, 5); }),
         "Transform: Control Change into Poly Aftertouch [Note Number=CC Number, Pressure=Incoming Ch.] by "
         "replacing."},
        // The 3-bit source fields hold 6 and 7 too, which name no source.
        {"transform sources 6 and 7",
         pipeOf(20, [](pipe_t& p) { transform(p, 0, 3, 0, 0, 0), p.data[0] |= 0x3E; }),
         "Transform: Note On into Control Change [CC Number=N/A, Value=N/A] by replacing."},
        {"transform drop", pipeOf(20, [](pipe_t& p) { transform(p, 0, 3, 3, 0, 0); }),
         "Transform: Discard matching Note On events."},
        {"dispatcher",
         pipeOf(21,
                [](pipe_t& p) {
                    // The channels are a bit mask: 3 has bits 0 and 1 set, which read as Ch. 1 and
                    // Ch. 2.
                    ml::pipeDispatcherSetAlgorithm(p, 2), ml::pipeDispatcherSetChannels(p, 3);
                }),
         "Ping Pong Dispatcher, sending to Ch. 1, Ch. 2."},
        {"chance free",
         pipeOf(22,
                [](pipe_t& p) {
                    // A free period counts in units of 0.32 ms: 3125 * 0.32 = 1000 ms.
                    ml::pipeChanceSetChance(p, 75), ml::pipeChanceSetTimeChance(p, 10),
                        ml::pipeChanceSetPeriod(p, 3125);
                }),
         "75% per Note Chance (10% timed chance, period 1000 ms, sync: Off)."},
        {"chance synced",
         pipeOf(22,
                [](pipe_t& p) {
                    // With sync on, the same period field holds clock ticks, so 24 reads 1/4 and
                    // not a time in ms. The time chance is not set and reads 0%.
                    ml::pipeChanceSetVelocityChanceOn(p, true), ml::pipeChanceSetGranularity(p, 1),
                        ml::pipeChanceSetSyncOn(p, true), ml::pipeChanceSetPeriod(p, 24);
                }),
         "Velocity per Chord Chance (0% timed chance, period 1/4, sync: On)."},
        {"randomizer CC",
         pipeOf(23,
                [](pipe_t& p) {
                    // Type 4 works on a CC value, so the text ends with the CC number. The
                    // velocity row below has no such ending.
                    ml::pipeRandomizerSetType(p, 4), ml::pipeRandomizerSetPositive(p, 10),
                        ml::pipeRandomizerSetNegative(p, 5), ml::pipeRandomizerSetCC(p, 74);
                }),
         "Randomizer, randomizing CC Value between +10 -5 on CC 74."},
        {"randomizer velocity", pipeOf(23, [](pipe_t& p) { ml::pipeRandomizerSetPositive(p, 3); }),
         "Randomizer, randomizing Velocity between +3 -0."},
        {"equalizer",
         pipeOf(24,
                [](pipe_t& p) {
                    // A depth of 64 is 100 %. The other two show the rounding: 1 / 64 is 1.56 %
                    // and reads 2 %, 255 / 64 is 398.4 % and reads 398 %.
                    ml::pipeEqualizerSetBandDepth(p, 0, 64), ml::pipeEqualizerSetBandDepth(p, 1, 1),
                        ml::pipeEqualizerSetBandDepth(p, 2, 255), ml::pipeEqualizerSetKind(p, 2);
                }),
         "Equalizer, low 100%, medium 2%, high 398%, working with CC Value."},
        {"equalizer kind 0", pipeOf(24),
         "Equalizer, low 0%, medium 0%, high 0%, working with Note Velocity, based on Note Number."},
        {"rescale",
         pipeOf(25,
                [](pipe_t& p) {
                    rescaleOn(p, 0, 0, true);
                    // The first pair is given the wrong way round and still reads [0;100], as the
                    // limiter's bounds do; the second is already in order.
                    const unsigned char r[4] = {100, 0, 10, 20};
                    ml::pipeRescaleSetRanges(p, r);
                }),
         "Rescale Note Velocity any Note to range [0;100] -> [10;20]."},
        {"rescale channel", pipeOf(25, [](pipe_t& p) { rescaleOn(p, 3, 9, false); }),
         "Rescale Channel Pressure on Ch. 10 to range [0;0] -> [0;0]."},
        {"limiter note",
         pipeOf(19, [](pipe_t& p) { rescaleOn(p, 2, 60, false), ml::pipeLimiterSetMax(p, 9); }),
         "Limiter: Clip Poly Aftertouch of Note C4 to range [0;9]."},
        {"note range filter", pipeOf(26, [](pipe_t& p) { ranges(p, {60}, false); }),
         "Note Range Filter, keeping Note messages with value in range: C4."},
        {"CC range filter",
         pipeOf(27,
                [](pipe_t& p) {
                    // Bit 7 marks the start of a range that ends at the next byte: 0x81 followed
                    // by 3 is 1-3. The 7 has no mark and stands alone, so three bytes give two
                    // entries.
                    ranges(p, {0x81, 3, 7}, true);
                }),
         "CC Range Filter, dropping CC messages with value in ranges: 1-3, 7."},
        {"channel range filter",
         pipeOf(28,
                [](pipe_t& p) {
                    // This filter holds a channel mask, not range bytes. 0x0207 has bits 0, 1, 2
                    // and 9 set, and neighbouring channels are joined: 1-3, 10.
                    ml::pipeFilterRangeChanSetChannels(p, 0x0207),
                        ml::pipeFilterRangeChanSetDropping(p, true);
                }),
         "Channel Range Filter, dropping messages with channel in ranges: 1-3, 10."},
        {"note repeater snapped", pipeOf(29, [](pipe_t& p) { repeater(p, 24, true, 12, 0, 255); }),
         "Note Repeater, repeating at 1/4 with length 1/8, swing 50 % and 2nd note velocity multiplied by 200 %."},
        {"note repeater free", pipeOf(29, [](pipe_t& p) { repeater(p, 6, false, 3125, 255, 128); }),
         "Note Repeater, repeating at 1/16 with length 1000, swing 90 % and 2nd note velocity multiplied by 100 %."},
        {"arpeggiator",
         pipeOf(30,
                [](pipe_t& p) {
                    // Swing runs from 50 % at 0 to 90 % at 255, and an accent of 128 is 100 %.
                    repeater(p, 12, true, 6, 255, 128), ml::pipeArpeggiatorSetOctaveRange(p, 2),
                        ml::pipeArpeggiatorSetType(p, 2);
                }),
         "+2 octaves Up and Down Arpeggiator, sequencing at 1/8 with length 1/16, swing 90 % and 2nd note velocity "
         "multiplied by 100 %."},
        {"delay free",
         pipeOf(31,
                [](pipe_t& p) {
                    // 781 * 0.32 = 249.92, shown as 250 ms. Feedback and dry/wet have different
                    // scales: feedback reaches 100 % at 128, so 64 is 50 %, while dry/wet reaches
                    // 100 % only at 255.
                    ml::pipeDelaySetDelay(p, 781), ml::pipeDelaySetRepetitions(p, 3),
                        ml::pipeDelaySetFeedback(p, 64), ml::pipeDelaySetDryWet(p, 255);
                }),
         "Delay, delaying for 250 ms, using variable note lengths, 3 repetitions, feedback 50 % and dry/wet at 100 %."},
        {"delay synced",
         pipeOf(31,
                [](pipe_t& p) {
                    // With sync on, the delay and the fixed note length are clock ticks: 12 is 1/8
                    // and 6 is 1/16. The infinite flag replaces the number of repetitions.
                    // Overdubbing and pitch shift add sentences of their own, in that order, and
                    // are left out when off or 0.
                    ml::pipeDelaySetSynced(p, true), ml::pipeDelaySetDelay(p, 12),
                        ml::pipeDelaySetLengthFixed(p, true), ml::pipeDelaySetNoteLength(p, 6),
                        ml::pipeDelaySetInfinite(p, true), ml::pipeDelaySetFeedback(p, 128),
                        ml::pipeDelaySetDryWet(p, 128), ml::pipeDelaySetOverdubOn(p, true),
                        ml::pipeDelaySetPitchShift(p, 12);
                }),
         "Synced Delay, delaying for 1/8, using fixed 1/16 note length, infinite repetitions, feedback 100 % and "
         "dry/wet at 50 %. Overdubbing. Shifting pitch by +12."},
        {"delay pitch down", pipeOf(31, [](pipe_t& p) { ml::pipeDelaySetPitchShift(p, -7); }),
         "Delay, delaying for 0 ms, using variable note lengths, 0 repetitions, feedback 0 % and dry/wet at 0 %. "
         "Shifting pitch by -7."},
        {"note length free",
         pipeOf(32,
                [](pipe_t& p) {
                    // Unlike the delay and the chance period, this length is in whole
                    // milliseconds, so 250 is shown unchanged. A gate of 255 reads 200 %.
                    ml::pipeNoteLengthSetLength(p, 250), ml::pipeNoteLengthSetGate(p, 255),
                        ml::pipeNoteLengthSetTrigger(p, 0);
                }),
         "Note Length, fixing length to 250 ms, with gate 200 %, triggering on Note On."},
        {"note length synced",
         pipeOf(32,
                [](pipe_t& p) {
                    // The decay phrase appears because the decay is not 0; the row above leaves it
                    // at 0 and its text ends after the trigger.
                    ml::pipeNoteLengthSetSynced(p, true), ml::pipeNoteLengthSetLength(p, 24),
                        ml::pipeNoteLengthSetTrigger(p, 1), ml::pipeNoteLengthSetDecay(p, 500);
                }),
         "Note Length, fixing length to 1/4, with gate 0 %, triggering on Note Off and decaying velocity in 500 ms."},
        {"sync shift", pipeOf(33, [](pipe_t& p) { ml::pipeSyncShiftMsSetDelay(p, 3125); }),
         "1000.000 ms Sync Shift."},
        {"CC table", pipeOf(34), "CC Mapping Table."},
        {"CC", pipeOf(35), "<qt>CC: Custom</qt>"},
        {"CC RPN", pipeOf(36), "<qt>CC RPN: Custom</qt>"},
        {"CC NRPN", pipeOf(37), "<qt>CC NRPN: Custom</qt>"},
        {"note lookup scale remap", pipeOf(38), "Scale Remap."},
        {"note to degree", pipeOf(38, [](pipe_t& p) { ml::pipeNLUSetType(p, 1); }),
         scaleToString(pipeOf(38, [](pipe_t& p) { ml::pipeNLUSetType(p, 1); }))
             + " Note to Degree."},
        {"degree to note", pipeOf(38, [](pipe_t& p) { ml::pipeNLUSetType(p, 2); }),
         scaleToString(pipeOf(38, [](pipe_t& p) { ml::pipeNLUSetType(p, 2); }))
             + " Degree to Note."},
        {"unknown note lookup kind", pipeOf(38, [](pipe_t& p) { ml::pipeNLUSetType(p, 3); }), ""},
        {"unknown type", pipeOf(39), "Unrecognized pipe type 39. Please check for updates."},
        {"last type code", pipeOf(63), "Unrecognized pipe type 63. Please check for updates."},
    };
}

TEST_F(PipeTooltips, OneRowPerTemplate)
{
    // Slot 2 has a name and slot 3 an empty one. Slot 7, used by another row, must stay out of the
    // map to give "None".
    info.tunings[2] = Microtuning{QStringLiteral("Werckmeister III"), {}};
    info.tunings[3] = Microtuning{QString(), {}};
    for (const TipCase& c : templateCases()) {
        SCOPED_TRACE(c.name);
        // Compared as std::string, so that a failure prints readable text.
        EXPECT_EQ(tip(c.pipe).toStdString(), c.text.toStdString());
    }
}

TEST_F(PipeTooltips, MicroScaleWithoutDeviceInfo)
{
    // Having no device info at all reads the same as a slot the device does not know.
    EXPECT_EQ(pipe2tooltip(pipeOf(12), nullptr, provider, false, &catalog),
              QStringLiteral("None Micro Scale."));
}

TEST_F(PipeTooltips, SuffixesFollowInOrder)
{
    const pipe_t transpose = pipeOf(5, [](pipe_t& p) {
        ml::pipeTransposeSetSemitones(p, 1);
        // The flags are or-ed in, so the other bits of that byte stay as they are.
        p.data[ml::PIPE_BYTE_FLAGS] |= ml::PIPE_BROKEN_FLAG | ml::PIPE_BYPASS_FLAG;
    });
    // The order is fixed: loop, bypass, shared bus. Each suffix is a sentence following a single
    // space.
    EXPECT_EQ(
        tip(transpose, true),
        QStringLiteral(
            "Transpose +1. Causes a loop. Bypassed. This Virtual bus appears in the main preset too."));
    pipe_t bypassed = pipeOf(34);
    bypassed.data[ml::PIPE_BYTE_FLAGS] |= ml::PIPE_BYPASS_FLAG;
    EXPECT_EQ(tip(bypassed), QStringLiteral("CC Mapping Table. Bypassed."));
    const pipe_t cc =
        pipeOf(35, [](pipe_t& p) { p.data[ml::PIPE_BYTE_FLAGS] |= ml::PIPE_BROKEN_FLAG; });
    // In a rich text tooltip the suffix has to go inside the closing tag. The name part has no
    // full stop of its own, so none stands before the suffix.
    EXPECT_EQ(tip(cc), QStringLiteral("<qt>CC: Custom Causes a loop.</qt>"));
    // This kind of note lookup has no text of its own, but the suffix is still added, so the
    // result begins with a space.
    EXPECT_EQ(tip(pipeOf(38,
                         [](pipe_t& p) {
                             ml::pipeNLUSetType(p, 3);
                             p.data[ml::PIPE_BYTE_FLAGS] |= ml::PIPE_BYPASS_FLAG;
                         })),
              QStringLiteral(" Bypassed."));
}

TEST_F(PipeTooltips, SwitchedOffOrEmptyGivesNothing)
{
    // With the switch off, every row gives an empty text, even with shared set, so no suffix may
    // be added to it.
    EditorApp::setShowPipeTooltips(false);
    for (const TipCase& c : templateCases())
        EXPECT_TRUE(tip(c.pipe, true).isEmpty()) << c.name;
    // Switched on again so that the empty result below comes from type 0 and not from the switch.
    // The two flags and shared are all set to show that no suffix is added to an empty pipe.
    EditorApp::setShowPipeTooltips(true);
    pipe_t empty = pipeOf(0);
    empty.data[ml::PIPE_BYTE_FLAGS] = ml::PIPE_BROKEN_FLAG | ml::PIPE_BYPASS_FLAG;
    EXPECT_TRUE(tip(empty, true).isEmpty());
}

TEST_F(PipeTooltips, CatalogNamesAreEscapedRichText)
{
    struct Case
    {
        const char* name;
        QString catalogName;
        unsigned code;
        QString text;
    };
    // Escaping has to come before the line feed turns into a <br> tag, or the tag itself would be
    // escaped. The second row holds QString::arg() markers: had the name been put in before
    // another arg() call, that call would fill them in.
    const std::vector<Case> cases = {
        {"line feed and ampersand", QStringLiteral("Cut & Res\nLP <24>"), 37,
         QStringLiteral("<qt>CC NRPN: Cut &amp; Res<br>LP &lt;24&gt;</qt>")},
        {"placeholders stay literal", QStringLiteral("%2 Level %1"), 36,
         QStringLiteral("<qt>CC RPN: %2 Level %1</qt>")},
        {"plain name", QStringLiteral("Volume"), 35, QStringLiteral("<qt>CC: Volume</qt>")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        catalog.name = c.catalogName;
        EXPECT_EQ(tip(pipeOf(c.code)), c.text);
    }
}

TEST_F(PipeTooltips, OutsideNamesKeepTheirPlaceholders)
{
    // pipeOf(1) leaves the source at port 0, so the name goes there. The markers have to come
    // through unchanged, as they would not if the finished text went through another arg() call.
    provider.names[0] = QStringLiteral("%2 KEYS %1");
    EXPECT_EQ(tip(pipeOf(1)), QStringLiteral("Input MIDI %2 KEYS %1."));
    info.tunings[0] = Microtuning{QStringLiteral("%1 and %2"), {}};
    EXPECT_EQ(tip(pipeOf(12)), QStringLiteral("%1 and %2 Micro Scale."));
}

TEST(PipeTooltipBuilders, SmallTexts)
{
    struct Octave
    {
        int8_t octaves;
        const char* text;
    };
    // The singular is used for -1, 0 and 1, and 0 gets a plus sign.
    for (const Octave& o :
         {Octave{-2, "-2 octaves"}, Octave{-1, "-1 octave"}, Octave{0, "+0 octave"},
          Octave{1, "+1 octave"}, Octave{2, "+2 octaves"}}) {
        EXPECT_EQ(buildOctaveRangeString(o.octaves), QLatin1String(o.text)) << o.text;
    }
    // An empty mask gives a word, not an empty string. Bit n stands for channel n + 1, so 0x8000,
    // which is bit 15, is Ch. 16.
    EXPECT_EQ(channelMaskToString(0), QStringLiteral("Nothing"));
    EXPECT_EQ(channelMaskToString(0x0201), QStringLiteral("Ch. 1, Ch. 10"));
    EXPECT_EQ(channelMaskToString(0x8000), QStringLiteral("Ch. 16"));
    // Kinds 0 to 3 have a subject; 4 is the first value past them.
    const pipe_t unknownKind = pipeOf(25, [](pipe_t& p) { rescaleOn(p, 4, 0, false); });
    EXPECT_EQ(rescaleSubjectToString(unknownKind), QStringLiteral("Unknown"));
    EXPECT_EQ(rescaleSubjectToString(pipeOf(25, [](pipe_t& p) { rescaleOn(p, 1, 0, true); })),
              QStringLiteral("any CC"));
    EXPECT_EQ(rescaleSubjectToString(pipeOf(25, [](pipe_t& p) { rescaleOn(p, 3, 0, true); })),
              QStringLiteral("any Ch."));
    // An item type without a name gives an empty string and no partial sentence.
    EXPECT_EQ(
        buildTransformIntoString(ml::TRANSFORM_NOTE_ON, ml::TransformItemType(17), pipeOf(20)),
        QString());
    EXPECT_EQ(QLatin1String(equalizerKindPhrase(5)), QStringLiteral("Pitch Bend"));
    // An unknown kind falls back to the phrase for kind 0.
    EXPECT_EQ(QLatin1String(equalizerKindPhrase(9)),
              QStringLiteral("Note Velocity, based on Note Number"));
}

TEST(PipeHelp, IdForEveryTypeCode)
{
    // Codes missing here, 0 and 39 to 63, have to give an empty id. Several types share a page:
    // both LFOs use one, as do the three CC types, and a note lookup of kind 0 uses that of the
    // scale remap.
    const std::map<unsigned, const char*> ids = {
        {3, "note-remap"},       {4, "filter"},
        {5, "transpose"},        {6, "velocity-amp"},
        {7, "channel-remap"},    {8, "tempo-divider"},
        {9, "sync-delay"},       {10, "harmonizer"},
        {11, "scale-remap"},     {12, "micro-scale"},
        {13, "clock"},           {14, "cc-lfo"},
        {15, "cc-lfo"},          {16, "sustain"},
        {17, "channel-filter"},  {18, "cc-remap"},
        {19, "limiter"},         {20, "transform"},
        {21, "dispatcher"},      {22, "chance"},
        {23, "randomizer"},      {24, "equalizer"},
        {25, "rescale"},         {26, "note-range-filter"},
        {27, "cc-range-filter"}, {28, "channel-range-filter"},
        {29, "note-repeater"},   {30, "arpeggiator"},
        {31, "delay"},           {32, "note-length"},
        {33, "sync-delay-ms"},   {34, "cc-table"},
        {35, "cc-rpn-nrpn"},     {36, "cc-rpn-nrpn"},
        {37, "cc-rpn-nrpn"},     {38, "scale-remap"},
    };
    for (unsigned code = 0; code < 64; ++code) {
        SCOPED_TRACE(code);
        const auto it = ids.find(code);
        // Input and output are left out because their id depends on the port as well; the table
        // below covers them.
        if (code == 1 || code == 2)
            continue;
        EXPECT_EQ(pipe2help(pipeOf(code)), it == ids.end() ? QString() : QLatin1String(it->second));
    }
    struct Port
    {
        uint8_t port;
        const char* input;
        const char* output;
    };
    // Both ends of each group of ports: 0 to 3 are MIDI, 4 to 7 USB and 8 to 15 virtual.
    for (const Port& p :
         {Port{0, "midi-input", "midi-output"}, Port{3, "midi-input", "midi-output"},
          Port{4, "usb-input", "usb-output"}, Port{7, "usb-input", "usb-output"},
          Port{8, "virtual-input", "virtual-output"},
          Port{15, "virtual-input", "virtual-output"}}) {
        SCOPED_TRACE(int(p.port));
        EXPECT_EQ(pipe2help(pipeOf(1, [&](pipe_t& x) { ml::pipeInputSetSource(x, p.port); })),
                  QLatin1String(p.input));
        EXPECT_EQ(pipe2help(pipeOf(2, [&](pipe_t& x) { ml::pipeOutputSetDestination(x, p.port); })),
                  QLatin1String(p.output));
    }
    // Any kind other than 0 leads to the note and degree page, even kind 3, for which the tooltip
    // has no text.
    for (unsigned char kind : {1, 2, 3})
        EXPECT_EQ(pipe2help(pipeOf(38, [&](pipe_t& x) { ml::pipeNLUSetType(x, kind); })),
                  QStringLiteral("note-degree"));
}

} // namespace
