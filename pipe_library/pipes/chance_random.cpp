// Chance (22) and Randomizer (23): parameter codec, side effects and processing.

#include "pipe_library/pipes/chance_random.h"

#include "pipe_library/midi_memory.h"
#include "pipe_library/midi_resources.h"
#include "pipe_library/rng.h"

namespace midilib {

using namespace codec;

// Writes the record first and deals with the working memory afterwards: a change of bypass, period
// or sync applies Effect::ChanceReset, because the running counter was loaded under the old
// settings. The chances, the granularity and the velocity switch need no reset, as they are read
// from the record again at each roll.
void ChancePipe::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    const unsigned index = param;
    pipe_t& p = *ctx.pipe;
    bool resetMemory = false;
    switch (index) {
    case PARAM_BYPASS:
        setBypassParam(p, value);
        resetMemory = true;
        break;
    case chance_param::GRANULARITY: pipeChanceSetGranularity(p, value != 0 ? 1 : 0); break;
    case chance_param::CHANCE:
        // Percentages above 100 are limited, not ignored: 250 is stored as 100, the value at which
        // the percentage roll drops nothing.
        pipeChanceSetChance(p, static_cast<unsigned char>(value > 100 ? 100 : value));
        break;
    case chance_param::TIME_CHANCE:
        pipeChanceSetTimeChance(p, static_cast<unsigned char>(value > 100 ? 100 : value));
        break;
    case chance_param::PERIOD:
        pipeChanceSetPeriod(p, low16(value));
        resetMemory = true;
        break;
    case chance_param::SYNC:
        // Setting sync to the state it already has must end here, or the default period below
        // would overwrite the one in the record.
        if ((value != 0) == pipeChanceIsSyncOn(p))
            return;
        // The period changes its unit with sync, so the old number cannot be kept. 24 MIDI clocks
        // are one quarter note; 1563 ticks of 320 us are about 500 ms, the same quarter at 120
        // BPM.
        pipeChanceSetPeriod(p, value != 0 ? 24 : 1563);
        pipeChanceSetSyncOn(p, value != 0);
        resetMemory = true;
        break;
    case chance_param::VELOCITY_CHANCE: pipeChanceSetVelocityChanceOn(p, value != 0); break;
    default: break;
    }
    if (resetMemory && ctx.memory)
        apply(ctx, Effect::ChanceReset);
}

unsigned int ChancePipe::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    const unsigned index = param;
    const pipe_t& p = *ctx.pipe;
    switch (index) {
    case chance_param::GRANULARITY: return pipeChanceGetGranularity(p);
    case chance_param::CHANCE: return pipeChanceGetChance(p);
    case chance_param::TIME_CHANCE: return pipeChanceGetTimeChance(p);
    case chance_param::PERIOD: return pipeChanceGetPeriod(p);
    case chance_param::SYNC: return flag(pipeChanceIsSyncOn(p));
    case chance_param::VELOCITY_CHANCE: return flag(pipeChanceIsVelocityChanceOn(p));
    default: return BasePipe::getParam(ctx, param);
    }
}

// Values are checked per parameter: an unknown type or step count is ignored, while the amounts
// and the controller number are cut to 7 bits, so 128 becomes 0.
void RandomizerPipe::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    const unsigned index = param;
    pipe_t& p = *ctx.pipe;
    switch (index) {
    case PARAM_BYPASS: setBypassEffectOnSwitchOff(ctx, value, Effect::RandomizerUndo); break;
    case randomizer_param::TYPE:
        if (value > 4)
            return;
        // Velocity too: it passes note-offs and bends unchanged, so what the
        // pitch types moved would stay moved.
        if (!p.isBypassed() && live(ctx))
            apply(ctx, Effect::RandomizerUndo);
        // The new type is stored after the undo above, because undo() reads the type from the
        // record to decide whether the memory holds note pairs or bends.
        pipeRandomizerSetType(p, static_cast<unsigned char>(value));
        break;
    case randomizer_param::POSITIVE:
        pipeRandomizerSetPositive(p, static_cast<unsigned char>(value & 0x7F));
        break;
    case randomizer_param::NEGATIVE:
        pipeRandomizerSetNegative(p, static_cast<unsigned char>(value & 0x7F));
        break;
    case randomizer_param::CC:
        pipeRandomizerSetCC(p, static_cast<unsigned char>(value & 0x7F));
        break;
    case randomizer_param::STEPS_PER_OCTAVE:
        if (value >= 1 && value <= 16 && value != pipeRandomizerGetStepsPerOctave(p))
            pipeRandomizerSetStepsPerOctave(p, static_cast<unsigned char>(value));
        break;
    default: break;
    }
}

unsigned int RandomizerPipe::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    const unsigned index = param;
    const pipe_t& p = *ctx.pipe;
    switch (index) {
    case randomizer_param::TYPE: return pipeRandomizerGetType(p);
    case randomizer_param::POSITIVE: return pipeRandomizerGetPositive(p);
    case randomizer_param::NEGATIVE: return pipeRandomizerGetNegative(p);
    case randomizer_param::CC: return pipeRandomizerGetCC(p);
    case randomizer_param::STEPS_PER_OCTAVE: return pipeRandomizerGetStepsPerOctave(p);
    default: return BasePipe::getParam(ctx, param);
    }
}

} // namespace midilib

// Processing ---------------------------------------------------------------------

namespace midilib {

using namespace codec;

namespace {

// The register of dropped notes: keys from head up to tail, new keys in
// front of the head.
constexpr unsigned REGISTER = 136;
// Layout of the chord word: bit 15 is the result of the timed roll, bit 14 the result of the last
// chord roll, and the low 14 bits count down the ticks of the open chord window. Writers of one
// part have to keep the other two.
constexpr uint16_t DROPPING = 0x8000, DROPPING_CHORD = 0x4000, CHORD_COUNTER = 0x3FFF;
// Length of the chord window: 48 ticks of 320 us, about 15 ms.
constexpr uint16_t CHORD_TICKS = 48;

// Keys held, from 0 when head equals tail up to 135. REGISTER is added before the subtraction so
// the unsigned result cannot go below zero: head 130 and tail 4 give (4 + 136 - 130) % 136 = 10.
unsigned registerSize(const ChanceMemory& m)
{
    return (m.tail % REGISTER + REGISTER - m.head % REGISTER) % REGISTER;
}
void registerNote(ChanceMemory& m, MidiNote key)
{
    // One slot stays free, since a full ring with head equal to tail would read as empty. With 135
    // keys held, a further key is not recorded, and its note-off then passes unless the same key
    // is already in the ring.
    if (registerSize(m) == REGISTER - 1)
        return;
    m.head = static_cast<uint16_t>((m.head % REGISTER + REGISTER - 1) % REGISTER);
    m.ring[m.head] = key;
}
bool isNoteInRegister(const ChanceMemory& m, MidiNote key)
{
    for (unsigned k = 0, n = registerSize(m); k < n; ++k)
        if (m.ring[(m.head + k) % REGISTER] == key)
            return true;
    return false;
}
// Drops the keys `matches` names (and slots without a key), the others kept
// in order at the tail end.
template <typename Pred> void releaseKeys(ChanceMemory& m, Pred matches)
{
    const unsigned head = m.head % REGISTER;
    unsigned write = m.tail % REGISTER;
    // Walks from the tail end towards the head and packs the kept keys in place. The write
    // position is never behind the read position, so no unread key is overwritten. With A, B, C
    // from head to tail and B released, C stays, A moves next to it and the head advances by one.
    for (unsigned k = registerSize(m); k-- > 0;) {
        const MidiNote key = m.ring[(head + k) % REGISTER];
        if (midiNoteIsValid(key) && !matches(key)) {
            write = (write + REGISTER - 1) % REGISTER;
            m.ring[write] = key;
        }
    }
    m.head = static_cast<uint16_t>(write);
}

void setFlag(ChanceMemory& m, uint16_t flag, bool on)
{
    m.chord = static_cast<uint16_t>(on ? (m.chord | flag) : (m.chord & ~flag));
}

// Decides whether all note-ons are dropped until the next roll. Called on a start, on a song
// position and whenever the counter runs out. A period of 0 switches timed dropping off and leaves
// the counter alone.
void timedRoll(ChanceMemory& m, const pipe_t& p, const IMidiRandomSource& random)
{
    const unsigned period = pipeChanceGetPeriod(p);
    if (period == 0) {
        setFlag(m, DROPPING, false);
        return;
    }
    const unsigned chance = pipeChanceGetTimeChance(p);
    // The chance is that of passing: at 30, remainders 30 to 99 drop, which is 70 percent. At 100
    // no random number is drawn, and at 0 every remainder drops.
    setFlag(m, DROPPING, chance < 100 && random.random() % 100 >= chance);
    // One less than the period, because the step that finds the counter at 0 does the roll: a
    // period of 24 loads 23, 23 clocks count it down and the 24th rolls again.
    m.counter = static_cast<uint16_t>(period - 1);
}

} // namespace

bool ChancePipe::processEvent(processing_context_t& ctx, midi_event_t event)
{
    const pipe_t& p = *ctx.pipe;
    // Without memory or a random source no dropped note could be tracked or rolled, so the event
    // passes unchanged, as it does for an inactive pipe.
    if (!isActive(p) || !ctx.memory || !ctx.resources) {
        write(ctx, event);
        return false;
    }
    ChanceMemory& m = ctx.memory->as<ChanceMemory>();
    const IMidiRandomSource& random = ctx.resources->getRandomSource();
    const unsigned cin = event.cin();
    const unsigned char status = event.data(0);
    const MidiNote key = midiNoteKey(event.data(1), status & 0x0F);
    unsigned char channel;

    // A Start or a Song Position Pointer rolls at once and reloads the counter, which aligns the
    // periods with the song. Like the clocks below, the message itself still goes out at the end.
    if ((cin == 0x0F && status == 0xFA) || ((cin == 2 || cin == 3 || cin == 5) && status == 0xF2)) {
        timedRoll(m, p, random);
    } else if (cin == 0x0F && status == 0xF8 && pipeChanceIsSyncOn(p)) {
        if (m.counter != 0)
            --m.counter;
        else
            timedRoll(m, p, random);
    } else if (midi_is_all_notes_off(event, &channel)) {
        // The message ends the tracked notes too, so their keys are forgotten and a later note-off
        // for them passes. Channel 255 stands for all channels.
        releaseKeys(m, [channel](MidiNote k) {
            return channel == 255 || midiNoteChannel(k) == (channel & 15);
        });
    } else if (isNoteOnEvent(event)) {
        // A timed drop in force overrides everything below: no note roll is made and no chord
        // window is opened.
        bool drop = (m.chord & DROPPING) != 0;
        if (!drop) {
            const bool byVelocity = pipeChanceIsVelocityChanceOn(p);
            // By velocity the note's own velocity is the chance, out of 127: velocity 127 passes
            // without a roll, and 64 passes for 64 of the 127 remainders. Otherwise the stored
            // percentage counts, out of 100.
            const unsigned limit = byVelocity ? 127 : 100;
            const unsigned value = byVelocity ? event.data(2) : pipeChanceGetChance(p);
            const auto roll = [&] { return value != limit && random.random() % limit >= value; };
            if (pipeChanceGetGranularity(p) == CHANCE_PER_NOTE) {
                drop = roll();
            } else {
                // The first note-on after the window has run out rolls for the whole chord, with
                // its own velocity if velocity decides. Later notes reuse the result and do not
                // extend the window.
                if ((m.chord & CHORD_COUNTER) == 0) {
                    setFlag(m, DROPPING_CHORD, roll());
                    m.chord = static_cast<uint16_t>((m.chord & ~CHORD_COUNTER) | CHORD_TICKS);
                }
                drop = (m.chord & DROPPING_CHORD) != 0;
            }
        }
        if (drop) {
            // The key is remembered so that the matching note-off can be swallowed as well;
            // receivers would otherwise get a note-off for a note they never saw.
            registerNote(m, key);
            return false;
        }
    } else if (isNoteOffEvent(event) && isNoteInRegister(m, key)) {
        // Removes every entry of this key at once, so one note-off settles several dropped
        // note-ons of the same key.
        releaseKeys(m, [key](MidiNote k) { return k == key; });
        return false;
    }
    write(ctx, event);
    return false;
}

void ChancePipe::processTicks(processing_context_t& ctx, unsigned char ticks)
{
    if (!ctx.memory || !ctx.resources)
        return;
    ChanceMemory& m = ctx.memory->as<ChanceMemory>();
    // With sync on, processEvent() counts clocks instead; counting ticks here as well would
    // shorten the period.
    if (!pipeChanceIsSyncOn(*ctx.pipe)) {
        if (m.counter < ticks)
            timedRoll(m, *ctx.pipe, ctx.resources->getRandomSource());
        else
            m.counter = static_cast<uint16_t>(m.counter - ticks);
    }
    const unsigned chordTicks = m.chord & CHORD_COUNTER;
    // Stops at 0 instead of wrapping into the two flag bits, which are carried over unchanged. The
    // next note-on after 0 is reached makes a new chord roll.
    m.chord = static_cast<uint16_t>((m.chord & ~CHORD_COUNTER)
                                    | (chordTicks > ticks ? chordTicks - ticks : 0));
}

bool ChancePipe::processMappedChange(processing_context_t& ctx, MidiPipelineBuilder& builder,
                                     unsigned short entry, ParamMapping mapping,
                                     unsigned char value)
{
    static const unsigned short periodClocks[19] = {1,  2,  3,  4,   6,   8,   12,   16,   24,  32,
                                                    48, 64, 96, 192, 384, 768, 1536, 3072, 6144};
    const unsigned v = value;
    unsigned int converted;
    switch (static_cast<unsigned>(mapping.getParam())) {
    case chance_param::GRANULARITY:
    case chance_param::SYNC:
    case chance_param::VELOCITY_CHANCE: converted = v > 63; break;
    case chance_param::CHANCE:
    // Rounded up, so the lowest non-zero value still gives 1 percent: 0 gives 0, 1 gives 1, 64
    // gives 51 and 127 gives 100.
    case chance_param::TIME_CHANCE: converted = (v * 100 + 126) / 127; break;
    case chance_param::PERIOD:
        // With sync the 128 values are spread over the 19 clock counts: 64 gives index 9, 32
        // clocks, and 127 gives index 18, 6144 clocks. Without sync the curve is quadratic, finer
        // for short periods: 64 gives 15872 ticks, about 5 s, and 127 gives 62500, 20 s. A value
        // of 0 then gives period 0, which turns timed dropping off.
        converted = pipeChanceIsSyncOn(*ctx.pipe) ? periodClocks[(v * 19 + 9) / 128 % 19]
                                                  : v * v * 62500 / 16129;
        break;
    default: return BasePipe::processMappedChange(ctx, builder, entry, mapping, value);
    }
    return storeMappedValue(ctx, builder, mapping.getParam(), converted);
}

// Randomizer ----------------------------------------------------------------------

namespace {

// The pitch-bend type's layout over the first 64 bytes: the last incoming
// bend of each channel (bit 15: one came) and its current random offset.
struct RandomBendMemory
{
    uint16_t bend[16];
    int16_t offset[16];
};
constexpr uint16_t BEND_VALID = 0x8000;
static_assert(sizeof(RandomBendMemory) == 64, "the bend arrays are the block's first 64 bytes");

unsigned char clamp7(int v) { return static_cast<unsigned char>(v < 0 ? 0 : v > 127 ? 127 : v); }
unsigned clamp14(int v) { return static_cast<unsigned>(v < 0 ? 0 : v > 16383 ? 16383 : v); }
midi_event_t pitchBend(unsigned char cable, unsigned channel, unsigned value)
{
    return midi_make_event(cable, 0x0E, static_cast<unsigned char>(0xE0 | (channel & 15)),
                           value & 0x7F, (value >> 7) & 0x7F);
}
// The bend as received, without the random offset, or the centre 8192 when none has come. The
// valid bit is needed because 0 is a real bend, fully down.
unsigned lastBend(const RandomBendMemory& m, unsigned channel)
{
    return (m.bend[channel] & BEND_VALID) ? (m.bend[channel] & 0x3FFF) : 8192;
}
// The output key of the k-th pair from the read end.
MidiNote pairOutput(const RandomizerMemory& m, unsigned k)
{
    return MidiNoteBuffer::outputKey(m.entries[(m.read + k) % RandomizerMemory::N]);
}
// Pops up to `n` pairs, a note-off on `cable` for each output note.
void popNotesOff(processing_context_t& ctx, RandomizerMemory& m, unsigned n, unsigned char cable)
{
    MidiNote out;
    // The count is tested before pop(), so no pair beyond `n` is taken; an empty buffer ends the
    // loop early. Passing RandomizerMemory::N therefore empties the buffer.
    for (unsigned i = 0; i < n && m.pop(out); ++i)
        BasePipe::write(
            ctx, midi_make_event(cable, 8, static_cast<unsigned char>(0x80 | midiNoteChannel(out)),
                                 midiNoteNote(out), 0));
}

} // namespace

// Reads the memory by the type in the record, so it has to run while the record still holds the
// type under which the memory was filled.
void RandomizerPipe::undo(processing_context_t& ctx)
{
    const unsigned type = pipeRandomizerGetType(*ctx.pipe);
    if (type == RANDOMIZER_PITCH_SEMITONES || type == RANDOMIZER_PITCH_OCTAVES) {
        popNotesOff(ctx, ctx.memory->as<RandomizerMemory>(), RandomizerMemory::N, 0);
    } else if (type == RANDOMIZER_PITCH_CENTS) {
        const RandomBendMemory& m = ctx.memory->as<RandomBendMemory>();
        // Channels with a non-zero offset get their last received bend again, which takes back the
        // random part and keeps the player's own bend.
        for (unsigned c = 0; c < 16; ++c)
            if (m.offset[c] != 0)
                write(ctx, pitchBend(0, c, lastBend(m, c)));
    }
    ctx.memory->as<RandomizerMemory>().clear();
}

bool RandomizerPipe::processEvent(processing_context_t& ctx, midi_event_t event)
{
    const pipe_t& p = *ctx.pipe;
    if (!isActive(p) || !ctx.memory || !ctx.resources) {
        write(ctx, event);
        return false;
    }
    const IMidiRandomSource& random = ctx.resources->getRandomSource();
    const unsigned type = pipeRandomizerGetType(p);
    const int positive = pipeRandomizerGetPositive(p), negative = pipeRandomizerGetNegative(p);
    const unsigned char cable = midi_get_port(event);
    const unsigned channel = event.data(0) & 0x0F;
    const unsigned cin = event.cin();
    // A uniform step from -negative to +positive, both ends included: positive 5 and negative 3
    // give a remainder of 0 to 8 and so -3 to 5.
    const auto offset = [&] {
        return static_cast<signed char>(
            static_cast<int>(random.random() % static_cast<unsigned>(positive + negative + 1))
            - negative);
    };

    // The comparison relies on the controller type being numbered above the velocity and pitch
    // types.
    const bool noteOn = isNoteOnEvent(event) && type <= RANDOMIZER_PITCH_OCTAVES;
    const bool controller =
        type == RANDOMIZER_CC_VALUE && cin == 0x0B && event.data(1) == pipeRandomizerGetCC(p);
    if (type == RANDOMIZER_PITCH_CENTS) {
        RandomBendMemory& m = ctx.memory->as<RandomBendMemory>();
        if (noteOn) {
            // The span runs from -(negative * 32 + 31) to positive * 32 + 31 in bend units. With
            // both amounts 0 there is still a spread of -31 to 31; with both at 127 it reaches
            // 4095 either way.
            const unsigned range = static_cast<unsigned>(positive * 32 + negative * 32 + 63);
            const int w = static_cast<int>(random.random() % range) - negative * 32 - 31;
            m.offset[channel] = static_cast<int16_t>(w);
            // The bend is sent before the note-on, which follows at the end of the method, so the
            // note starts at its new pitch. Being a channel message, it also moves notes still
            // sounding on that channel.
            write(ctx,
                  pitchBend(cable, channel, clamp14(static_cast<int>(lastBend(m, channel)) + w)));
        } else if (cin == 0x0E) {
            const unsigned bend = (event.data(1) & 0x7F) | (event.data(2) & 0x7Fu) << 7;
            // Stored as received, before the offset is added. The next note then starts from the
            // player's bend, and offsets do not pile up.
            m.bend[channel] = static_cast<uint16_t>(bend | BEND_VALID);
            event = pitchBend(cable, channel, clamp14(static_cast<int>(bend) + m.offset[channel]));
        }
    } else if (noteOn || controller) {
        if (type == RANDOMIZER_VELOCITY || type == RANDOMIZER_CC_VALUE) {
            event = event.withData(2, clamp7(event.data(2) + offset()));
        } else {
            const int steps =
                type == RANDOMIZER_PITCH_OCTAVES ? pipeRandomizerGetStepsPerOctave(p) : 1;
            // In the octave type one random step is a whole octave: with 12 steps per octave an
            // offset of -2 lowers the note by 24. The result is limited to 0 to 127.
            const unsigned char out = clamp7(event.data(1) + offset() * steps);
            MidiNote evicted;
            ctx.memory->as<RandomizerMemory>().push(midiNoteKey(event.data(1), channel),
                                                    midiNoteKey(out, channel), evicted);
            // When push() hands back a displaced output note, that note is ended here, since its
            // own note-off could no longer be matched.
            if (midiNoteIsValid(evicted))
                write(ctx,
                      midi_make_event(cable, 8,
                                      static_cast<unsigned char>(0x80 | midiNoteChannel(evicted)),
                                      midiNoteNote(evicted), 0x77));
            event = event.withData(1, out);
        }
    } else if (type == RANDOMIZER_PITCH_SEMITONES || type == RANDOMIZER_PITCH_OCTAVES) {
        RandomizerMemory& m = ctx.memory->as<RandomizerMemory>();
        const MidiNote key = midiNoteKey(event.data(1), channel);
        unsigned char offChannel;
        if (isNoteOffEvent(event) || cin == 0x0A) {
            // The uses below rely on find() leaving the key's `n` pairs at the read end, where
            // pairOutput() and pop() look for them.
            const unsigned n = m.find(key);
            if (n != 0 && cin == 0x0A) {
                // One input key can be sounding as several random notes, so key pressure is
                // repeated for each of them and the original message is not passed on.
                for (unsigned k = 0; k < n; ++k)
                    write(ctx, event.withData(1, midiNoteNote(pairOutput(m, k))));
                return false;
            }
            MidiNote out;
            // Each note-off takes one pair, so repeated note-ons of a key are ended one by one. A
            // key without a pair passes unchanged.
            if (n != 0 && m.pop(out))
                event = event.withData(1, midiNoteNote(out));
        } else if (midi_is_all_notes_off(event, &offChannel)) {
            write(ctx, event);
            popNotesOff(ctx, m,
                        offChannel == 255 ? RandomizerMemory::N : m.findByChannel(offChannel & 15),
                        cable);
            return false;
        }
    }
    write(ctx, event);
    return false;
}

bool RandomizerPipe::processMappedChange(processing_context_t& ctx, MidiPipelineBuilder& builder,
                                         unsigned short entry, ParamMapping mapping,
                                         unsigned char value)
{
    unsigned int converted;
    switch (static_cast<unsigned>(mapping.getParam())) {
    // Spreads 0 to 127 over the five types: 25 gives 0, 26 gives 1 and 127 gives 4.
    case randomizer_param::TYPE: converted = value / 26u; break;
    case randomizer_param::POSITIVE:
    case randomizer_param::NEGATIVE:
    case randomizer_param::CC: converted = value; break;
    // Stays within the 1 to 16 that setParam() accepts: 0 gives 1, 88 gives 12 and 127 gives 16.
    case randomizer_param::STEPS_PER_OCTAVE: converted = value / 8u + 1; break;
    default: return BasePipe::processMappedChange(ctx, builder, entry, mapping, value);
    }
    return storeMappedValue(ctx, builder, mapping.getParam(), converted);
}

} // namespace midilib
