// Note Repeater (29) and Arpeggiator (30): parameter codec, side effects and processing.

#include "pipe_library/pipes/notes_repeat_arp.h"

namespace midilib {

using namespace codec;

// A bypass change is handed on together with the effect that stops the repeater. The other
// settings go straight into the pipe record, and an index not listed here is ignored without a
// sign.
void NoteRepeaterPipe::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    const unsigned index = param;
    pipe_t& p = *ctx.pipe;
    switch (index) {
    case PARAM_BYPASS: setBypassEffectOnSwitchOff(ctx, value, Effect::RepeaterStop); break;
    case note_repeater_param::TIME_DIVISION:
        pipeNoteRepeaterSetTimeDivision(p, low16(value));
        break;
    case note_repeater_param::NOTE_LENGTH: pipeNoteRepeaterSetLength(p, low16(value)); break;
    case note_repeater_param::QUANTIZED:
        // The length changes its unit with this flag, clocks when set and ticks when clear, so the
        // old number would mean something else and is replaced by 12 or 312. A caller that sets
        // both parameters must set the length last, or it is overwritten here.
        pipeNoteRepeaterSetSnapped(p, value != 0);
        pipeNoteRepeaterSetLength(p, value != 0 ? 12 : 312);
        break;
    case note_repeater_param::SWING: pipeNoteRepeaterSetSwing(p, low8(value)); break;
    case note_repeater_param::ACCENT: pipeNoteRepeaterSetAccent(p, low8(value)); break;
    default: break;
    }
}

unsigned int NoteRepeaterPipe::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    const unsigned index = param;
    const pipe_t& p = *ctx.pipe;
    switch (index) {
    case note_repeater_param::TIME_DIVISION: return pipeNoteRepeaterGetTimeDivision(p);
    case note_repeater_param::NOTE_LENGTH: return pipeNoteRepeaterGetLength(p);
    case note_repeater_param::QUANTIZED: return flag(pipeNoteRepeaterIsSnapped(p));
    case note_repeater_param::SWING: return pipeNoteRepeaterGetSwing(p);
    case note_repeater_param::ACCENT: return pipeNoteRepeaterGetAccent(p);
    default: return BasePipe::getParam(ctx, param);
    }
}

// Out-of-range values are dropped rather than clamped, leaving the record as it was. Parameters
// not handled here go to the Note Repeater's setter.
void ArpeggiatorPipe::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    const unsigned index = param;
    pipe_t& p = *ctx.pipe;
    // Compared with what getParam reads: index 7 reads the signed range while
    // a set takes range + 8, and index 10 always reads 1.
    if (value == getParam(ctx, param))
        return;
    switch (index) {
    case PARAM_BYPASS: {
        // Read before the base setter stores the new value, because isBypassed() would answer for
        // the new state afterwards.
        const bool switchingOn = value != 0 && !p.isBypassed();
        NoteRepeaterPipe::setParam(ctx, param, value);
        if (switchingOn && live(ctx))
            apply(ctx, Effect::ArpeggiatorReset);
        break;
    }
    case arpeggiator_param::TYPE:
        if (value > 13)
            return;
        // The notes end before the type changes because stopNotes and handleNoteOff choose what to
        // send by the type in force. A chord stopped under a single-note type would get at most
        // one note-off.
        if (live(ctx))
            apply(ctx, Effect::InternalAllNotesOff);
        pipeArpeggiatorSetType(p, static_cast<unsigned char>(value));
        break;
    case arpeggiator_param::OCTAVE_RANGE:
        if (value > 15)
            return;
        // The value 0 to 15 stands for a range of -8 to 7: 8 is no shift, 10 is two octaves up and
        // 6 is two down.
        pipeArpeggiatorSetOctaveRange(p, static_cast<signed char>(static_cast<int>(value) - 8));
        if (ctx.memory)
            apply(ctx, Effect::ArpeggiatorOctave, signExtend(static_cast<int>(value) - 8));
        break;
    case arpeggiator_param::REPETITIONS:
        // The lower bound matters to playStep, whose chord branch stores repetitions - 1 in a
        // byte; 0 would wrap to 255.
        if (value < 1 || value > 16)
            return;
        pipeArpeggiatorSetRepetitions(p, static_cast<unsigned char>(value));
        break;
    case arpeggiator_param::FLAG_BIT_1:
    case arpeggiator_param::FLAG_BIT_0: {
        // Mask 2 is the bit that playStep tests as RETRIGGER_OCTAVE. The other bit is kept: flags
        // 3 with bit 1 cleared become 1.
        const unsigned char bit = index == arpeggiator_param::FLAG_BIT_1 ? 2 : 1;
        const unsigned char flags = pipeArpeggiatorGetFlags(p);
        pipeArpeggiatorSetFlags(
            p, static_cast<unsigned char>(value != 0 ? (flags | bit) : (flags & ~bit)));
        break;
    }
    case arpeggiator_param::STEPS_PER_OCTAVE:
        if (value < 1 || value > 16)
            return;
        // The stop must come before the new step count is stored, since the sounding key is worked
        // out from it. Note 72 at octave offset 1 belongs to key 60 with 12 steps; with 7 steps it
        // would point to key 65, and key 60's note would miss its note-off.
        if (ctx.transport)
            apply(ctx, Effect::RepeaterStop, 1);
        pipeArpeggiatorSetStepsPerOctave(p, static_cast<unsigned char>(value));
        break;
    default: NoteRepeaterPipe::setParam(ctx, param, value); break;
    }
}

unsigned int ArpeggiatorPipe::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    const unsigned index = param;
    const pipe_t& p = *ctx.pipe;
    switch (index) {
    case arpeggiator_param::TYPE: return pipeArpeggiatorGetType(p);
    case arpeggiator_param::OCTAVE_RANGE: return signExtend(pipeArpeggiatorGetOctaveRange(p));
    case arpeggiator_param::REPETITIONS: return pipeArpeggiatorGetRepetitions(p);
    case arpeggiator_param::FLAG_BIT_1: return (pipeArpeggiatorGetFlags(p) >> 1) & 1u;
    case arpeggiator_param::FLAG_BIT_0: return 1;
    case arpeggiator_param::STEPS_PER_OCTAVE: return pipeArpeggiatorGetStepsPerOctave(p);
    default: return NoteRepeaterPipe::getParam(ctx, param);
    }
}

} // namespace midilib

// Processing ---------------------------------------------------------------------

#include "pipe_library/midi_pipeline_builder.h"
#include "pipe_library/midi_pipes.h"
#include "pipe_library/midi_resources.h"
#include "pipe_library/pipes/mapped_clocks.h"
#include "pipe_library/rng.h"

namespace midilib {

using namespace codec;

namespace {

// What a pipe remembers between events, laid over its raw working memory. Both pipes use this one
// layout, so the Note Repeater's timing code runs unchanged on an Arpeggiator's memory.
struct RepeaterMemory
{
    // The keys that are down. Steps are built from this set, so a key has to stay in it until its
    // note-off has been dealt with.
    MidiNoteState held;
    uint16_t clockPosition;  // modulo 1536
    // Time left until a swung odd step plays; 0 means that none is waiting.
    uint16_t swingCountdown; // ticks
    // Time since the last even step, from which the swing delay is worked out.
    uint16_t ticksSinceEven;
    // Time left until the sounding step ends; 0 means there is nothing to end, and stopRunning
    // then sends nothing.
    uint16_t lengthCountdown; // ticks, or clocks with quantized note ends
    // Taken from the latest note-on or pressure event and shared by all notes of a step, whatever
    // velocity each key was struck with.
    uint8_t playVelocity;
    // 1 when the next step on the grid is the odd one, which may be delayed and is accented.
    uint8_t oddStep;
    // The Arpeggiator's part.
    uint16_t position; // the last played held note's counter + 1, 0 = none
    // The note as it was sent, octave shift included; producingNote takes the shift off again to
    // find the key.
    uint8_t currentNote;
    uint8_t currentChannel; // + 1, 0 = none
    uint8_t repetitionsLeft;
    // In octaves; the shift in notes is this times the steps per octave.
    int8_t octaveOffset;
    uint8_t flags;
    int8_t chordOffset; // the octave offset the last chord played at
};
static_assert(sizeof(RepeaterMemory) <= PipeWorkingMemory::SIZE, "repeater fits 280 bytes");

// The meaning of the first two depends on the type. In bounce TURN marks the way back, while in
// the low and high types it marks that the second note of a pair is due. DIRECTION marks a
// reversed run. STARTED tells that a step has played since the last reset, so the first start of a
// run does not count as an octave change.
constexpr uint8_t TURN = 0x01, DIRECTION = 0x02, STARTED = 0x80;
// It has the same value as DIRECTION but is tested on the pipe's stored flags, not on the flags in
// the working memory.
constexpr uint8_t RETRIGGER_OCTAVE = 0x02; // of the record's flags
// A division that divides 1536 keeps its grid across the wrap, such as 24 with 64 steps. With
// another division the grid starts anew at position 0.
constexpr unsigned CLOCK_CYCLE = 1536;

// The caller must have checked ctx.memory, which is dereferenced here.
RepeaterMemory& memoryOf(processing_context_t& ctx) { return ctx.memory->as<RepeaterMemory>(); }

// A division of 0 counts as no division: modulo it leaves the value, and
// only position 0 is a multiple of it.
unsigned moduloDivision(unsigned value, unsigned division)
{
    return division == 0 ? value % CLOCK_CYCLE : value % division;
}

// The accent scales by accent * 4 / 510, so 255 doubles the velocity and about 128 leaves it as it
// is. Velocity 100 with accent 64 gives 25600 / 510 = 50; with accent 255 it gives 200, capped to
// 127. Accent 0 gives 0, which silences the accented steps of the repeater.
unsigned char playVelocity(const RepeaterMemory& m, const pipe_t& p, bool accent)
{
    if (!accent)
        return m.playVelocity;
    const unsigned v = m.playVelocity * pipeNoteRepeaterGetAccent(p) * 4u / 510u;
    return static_cast<unsigned char>(v > 127 ? 127 : v);
}

} // namespace

// Makes the next grid step an even one and drops a swung step that is still waiting. The held
// keys, the clock position and the running note length stay.
void NoteRepeaterPipe::resetStep(PipeWorkingMemory& memory) const
{
    RepeaterMemory& m = memory.as<RepeaterMemory>();
    m.swingCountdown = 0;
    m.ticksSinceEven = 0;
    m.oddStep = 0;
}

// Sends a note-on for each held key on that key's own channel. Velocity 0 is left out because MIDI
// reads such a note-on as a note-off.
void NoteRepeaterPipe::playStep(processing_context_t& ctx, bool accent) const
{
    const RepeaterMemory& m = memoryOf(ctx);
    const unsigned char velocity = playVelocity(m, *ctx.pipe, accent);
    if (velocity == 0)
        return;
    for (MidiNoteState::iterator it = m.held.begin(); it.isValid(); ++it)
        write(ctx, midi_make_event(15, 9, static_cast<unsigned char>(0x90 | it.getChannel()),
                                   it.getNote(), velocity));
}

// True lets the key's note-off travel on. The repeater sounds the keys' own notes, so the
// unchanged event ends the right one.
bool NoteRepeaterPipe::handleNoteOff(processing_context_t&, midi_event_t) const { return true; }

void NoteRepeaterPipe::stopNotes(processing_context_t& ctx) const
{
    write(ctx, midi_make_internal_all_notes_off());
}

// Ends a step early, when the next one is due before its length has run out. The countdown tells
// whether anything is left to end, so no stop is sent twice.
void NoteRepeaterPipe::stopRunning(processing_context_t& ctx) const
{
    RepeaterMemory& m = memoryOf(ctx);
    if (m.lengthCountdown == 0)
        return;
    m.lengthCountdown = 0;
    stopNotes(ctx);
}

// The stop comes first because it clears the countdown, which is loaded afresh at the end. Notes
// longer than the step spacing are thus cut where the next step begins. The length is loaded as it
// stands, in ticks or clocks, and is counted down by processTicks or clockStep accordingly.
void NoteRepeaterPipe::playAndTime(processing_context_t& ctx, bool accent) const
{
    stopRunning(ctx);
    playStep(ctx, accent);
    memoryOf(ctx).lengthCountdown = pipeNoteRepeaterGetLength(*ctx.pipe);
}

// Runs once per MIDI clock. On a grid position it plays an even step at once, but an odd step
// either at once or, with swing, later from processTicks.
void NoteRepeaterPipe::clockStep(processing_context_t& ctx) const
{
    RepeaterMemory& m = memoryOf(ctx);
    const pipe_t& p = *ctx.pipe;
    bool timed = false;
    if (moduloDivision(m.clockPosition, pipeNoteRepeaterGetTimeDivision(p)) == 0) {
        if (!m.oddStep) {
            // Restarted at each even step, so that at the odd step it holds the length of one grid
            // interval in ticks.
            m.ticksSinceEven = 0;
            playAndTime(ctx, false);
            timed = true;
            m.oddStep = 1;
        } else {
            // The delay is swing / 320 of the interval just measured: with swing 64 and 500 ticks,
            // 64 * 500 / 320 = 100 ticks. Swing 255 stays below four fifths of the interval, so at
            // a steady tempo the late step still comes before the next even one. Even 255 * 65535
            // / 320 = 52223 fits the 16-bit field.
            m.swingCountdown =
                static_cast<uint16_t>(pipeNoteRepeaterGetSwing(p) * m.ticksSinceEven / 320u);
            if (m.swingCountdown == 0) {
                playAndTime(ctx, true);
                timed = true;
            }
            m.oddStep = 0;
        }
    }
    // Quantized note ends count clocks, from the clock after the step.
    if (pipeNoteRepeaterIsSnapped(p) && !timed && m.lengthCountdown != 0
        && --m.lengthCountdown == 0)
        stopNotes(ctx);
    // Advanced after the grid test, so the first clock after a start tests position 0 and plays at
    // once.
    m.clockPosition = static_cast<uint16_t>((m.clockPosition + 1) % CLOCK_CYCLE);
}

// Held notes are taken in rather than passed on and sound from the clock steps instead. Other
// events update the state and then travel on. Without working memory the pipe lets everything
// through.
bool NoteRepeaterPipe::processEvent(processing_context_t& ctx, midi_event_t event)
{
    if (!ctx.memory) {
        write(ctx, event);
        return false;
    }
    RepeaterMemory& m = memoryOf(ctx);
    const pipe_t& p = *ctx.pipe;
    const int eventClass = midi_classify(event);
    // The song position is a 14-bit count of sixteenth notes, 6 clocks each, reduced to the place
    // within one division. Position 10 is 60 clocks, which with division 36 leaves 24. Worked out
    // for each event, but used only for a song position.
    const unsigned songPosition =
        moduloDivision(((event.data(1) & 0x7Fu) | (event.data(2) & 0x7Fu) << 7) * 6u,
                       pipeNoteRepeaterGetTimeDivision(p));
    // An inactive pipe still follows the clock and the keys, so that it comes back in step with
    // the song and without keys that were released meanwhile.
    if (!isActive(p) || !ctx.resources) {
        if (eventClass == MIDI_CLASS_SONG_POSITION)
            m.clockPosition = static_cast<uint16_t>(songPosition);
        else if (eventClass == MIDI_CLASS_CLOCK)
            m.clockPosition = static_cast<uint16_t>((m.clockPosition + 1) % CLOCK_CYCLE);
        else if (eventClass == MIDI_CLASS_START)
            m.clockPosition = 0;
        // A bypassed Arpeggiator lets keys sound as they come and does not
        // take them up: switched back on, it plays only keys struck since,
        // and the note-offs of the others pass.
        if (eventClass != MIDI_CLASS_NOTE_ON || p.getType() != PIPE_ARPEGGIATOR)
            updateMidiNoteState(m.held, event);
        write(ctx, event);
        return false;
    }
    const unsigned char note = event.data(1) & 0x7F, channel = event.data(0) & 0x0F;
    unsigned char requested;
    if (midi_is_all_notes_off(event, &requested)) {
        // A notes-off request: what the pipe sounds stops, and the keys of
        // its channels are up (their note-offs may never come, or come changed).
        stopNotes(ctx);
        // Cleared so that the end of the length does not send a second stop. The held keys are
        // cleared only after stopNotes, because the Arpeggiator's version looks its sounding key
        // up among them.
        m.lengthCountdown = 0;
        clearNotesOff(m.held, event);
        write(ctx, event);
        return false;
    }
    switch (eventClass) {
    case MIDI_CLASS_NOTE_ON:
        // The note-on itself is not written; the key first sounds at the next step.
        m.playVelocity = event.data(2);
        m.held.setNoteVelocity(note, channel, event.data(2));
        return false;
    case MIDI_CLASS_NOTE_OFF: {
        // Must run while the key is still in the held set: the Arpeggiator uses that to tell its
        // own keys from those that sounded while it was bypassed.
        const bool pass = handleNoteOff(ctx, event);
        m.held.setNoteVelocity(note, channel, 0);
        if (pass)
            write(ctx, event);
        return false;
    }
    // Pressure 0 is raised to 1, since a velocity of 0 would silence the steps until the next key
    // or pressure event.
    case MIDI_CLASS_CHANNEL_PRESSURE: m.playVelocity = event.data(1) ? event.data(1) : 1; break;
    case MIDI_CLASS_POLY_PRESSURE: m.playVelocity = event.data(2) ? event.data(2) : 1; break;
    case MIDI_CLASS_SONG_POSITION:
        // Must come before the countdown is cleared below, or it would take the sounding notes as
        // ended already and leave them on.
        stopRunning(ctx);
        m.clockPosition = static_cast<uint16_t>(songPosition);
        m.swingCountdown = m.ticksSinceEven = m.lengthCountdown = 0;
        m.oddStep = 0;
        break;
    // The step's notes are written ahead of the clock event that caused them.
    case MIDI_CLASS_CLOCK: clockStep(ctx); break;
    case MIDI_CLASS_START:
        m.clockPosition = 0;
        resetStep(*ctx.memory);
        break;
    default: break;
    }
    write(ctx, event);
    return false;
}

// Counts down what is measured in ticks: the swing delay and free note lengths. Comparing with <=
// before subtracting keeps the unsigned counters from wrapping when more ticks pass than are left.
void NoteRepeaterPipe::processTicks(processing_context_t& ctx, unsigned char ticks)
{
    if (!ctx.memory || !ctx.resources)
        return;
    RepeaterMemory& m = memoryOf(ctx);
    if (m.swingCountdown != 0) {
        if (m.swingCountdown <= ticks) {
            m.swingCountdown = 0;
            playAndTime(ctx, true);
        } else {
            m.swingCountdown = static_cast<uint16_t>(m.swingCountdown - ticks);
        }
    }
    // Quantized lengths are counted in clocks by clockStep and must not be taken down here as
    // well.
    if (!pipeNoteRepeaterIsSnapped(*ctx.pipe) && m.lengthCountdown != 0) {
        if (m.lengthCountdown <= ticks) {
            m.lengthCountdown = 0;
            stopNotes(ctx);
        } else {
            m.lengthCountdown = static_cast<uint16_t>(m.lengthCountdown - ticks);
        }
    }
    // Held at the top value instead of wrapping, so a long pause is not mistaken for a short
    // interval when the swing delay is worked out.
    const unsigned since = m.ticksSinceEven + ticks;
    m.ticksSinceEven = static_cast<uint16_t>(since > 0xFFFF ? 0xFFFF : since);
}

// Looks up the implementation for the pipe, so that an Arpeggiator is stopped and reset by its own
// methods. It needs working memory. Clearing the countdown keeps processTicks from sending another
// stop later.
void NoteRepeaterPipe::stopForBypass(processing_context_t& ctx)
{
    const auto* impl = static_cast<const NoteRepeaterPipe*>(findPipeImplementation(*ctx.pipe));
    impl->stopNotes(ctx);
    impl->resetStep(*ctx.memory);
    memoryOf(ctx).lengthCountdown = 0;
}

void NoteRepeaterPipe::stopSounding(processing_context_t& ctx)
{
    // The Arpeggiator's stop reads what it plays from the memory.
    if (ctx.memory || ctx.pipe->getType() == PIPE_NOTE_REPEATER)
        static_cast<const NoteRepeaterPipe*>(findPipeImplementation(*ctx.pipe))->stopNotes(ctx);
}

// Converts a controller value of 0 to 127 into the parameter's own range before it is stored.
bool NoteRepeaterPipe::processMappedChange(processing_context_t& ctx, MidiPipelineBuilder& builder,
                                           unsigned short entry, ParamMapping mapping,
                                           unsigned char value)
{
    const unsigned v = value;
    unsigned int converted;
    switch (static_cast<unsigned>(mapping.getParam())) {
    case note_repeater_param::TIME_DIVISION: converted = mappedClocks(v); break;
    case note_repeater_param::NOTE_LENGTH:
        // With free lengths the curve is a square, giving finer control over short notes: 0 gives
        // 4 ticks, 64 gives 3173 + 4 = 3177 and 127 gives 12500. 16129 is 127 * 127, so the top
        // value reaches the full span.
        converted =
            pipeNoteRepeaterIsSnapped(*ctx.pipe) ? mappedClocks(v) : v * v * 12496 / 16129 + 4;
        break;
    case note_repeater_param::QUANTIZED: converted = v > 63; break;
    case note_repeater_param::SWING:
    // Stretches 0 to 127 over 0 to 255: 64 becomes 128 and 127 becomes 255.
    case note_repeater_param::ACCENT: converted = v * 255 / 127; break;
    default: return BasePipe::processMappedChange(ctx, builder, entry, mapping, value);
    }
    return storeMappedValue(ctx, builder, mapping.getParam(), converted);
}

// Arpeggiator ---------------------------------------------------------------------

namespace {

// The held notes in the note state's order (note, then channel), as
// counters note * 16 + channel; -1 = none.
struct HeldOrder
{
    // A reference, so the answers follow the live key set, and the object must not outlive it.
    const MidiNoteState& s;

    // Note 60 on channel 2 becomes 962; shifting right by 4 and masking with 15 give the two parts
    // back.
    static int of(MidiNoteState::iterator it) { return it.isValid() ? int(it.toCounter()) : -1; }
    int lowest() const { return of(s.begin()); }
    int highest() const { return of(s.rbegin()); }
    // No position counts as lying before all keys, so above(-1) is the lowest key, while below(-1)
    // finds none.
    int above(int c) const { return c < 0 ? lowest() : of(s.itrFromCounter(unsigned(c) + 1)); }
    int below(int c) const
    {
        if (c < 0)
            return -1;
        MidiNoteState::iterator it(&s, unsigned(c));
        return of(it.prev());
    }
    // With a single key this is -1, as is secondHighest; callers have to handle that.
    int secondLowest() const { return above(lowest()); }
    int secondHighest() const { return below(highest()); }
};

// The played key and the position differ in the types that alternate with the lowest or highest
// key, where the run has to remember its place while another key sounds.
struct Selection
{
    int play;     // the held entry that plays
    int position; // where the run stands afterwards
    // A new pass begins with this step; playStep then moves the octave.
    bool wrapped;
};

// Up-and-down runs (types 2-5); `up` first when rising comes first.
Selection bounce(const HeldOrder& h, int pos, uint8_t& flags, bool upFirst, bool inclusive)
{
    // These four swap the ends and the directions, so the code below handles both the rising-first
    // and falling-first types.
    const auto first = [&] { return upFirst ? h.lowest() : h.highest(); };
    const auto last = [&] { return upFirst ? h.highest() : h.lowest(); };
    const auto forward = [&](int c) { return upFirst ? h.above(c) : h.below(c); };
    const auto backward = [&](int c) { return upFirst ? h.below(c) : h.above(c); };
    if (pos < 0) {
        flags &= static_cast<uint8_t>(~TURN);
        return {first(), first(), true};
    }
    if (!(flags & TURN)) {
        const int n = forward(pos);
        if (n >= 0)
            return {n, n, false};
        // The inclusive types play the far end twice: C E G runs C E G G E C, then C again as the
        // start of the next pass.
        if (inclusive) {
            flags |= TURN;
            return {last(), last(), false};
        }
        // The exclusive types turn without repeating an end: C E G runs C E G E and then starts
        // over at C. With C and G alone the step back from G is already the start, so a new pass
        // begins.
        const int back = backward(last());
        if (back < 0 || back == first()) // one or two notes: straight back to the start
            return {first(), first(), true};
        flags |= TURN;
        return {back, back, false};
    }
    const int n = backward(pos);
    // An inclusive run plays the start note on its way back and wraps one step later. An exclusive
    // run counts arriving there as the new pass.
    if (inclusive ? n < 0 : (n < 0 || n == first())) {
        flags &= static_cast<uint8_t>(~TURN);
        return {first(), first(), true};
    }
    return {n, n, false};
}

} // namespace

// Sends the run back to its start but keeps the current note, its channel and the octave offset,
// which stopNotes needs to end a note that is still sounding.
void ArpeggiatorPipe::resetStep(PipeWorkingMemory& memory) const
{
    NoteRepeaterPipe::resetStep(memory);
    RepeaterMemory& m = memory.as<RepeaterMemory>();
    m.position = 0;
    m.repetitionsLeft = 0;
    m.flags &= static_cast<uint8_t>(~(TURN | DIRECTION));
}

// Forgets the current note without sending a note-off, so a sounding note has to be stopped
// beforehand. The held keys stay.
void ArpeggiatorPipe::resetArpeggio(processing_context_t& ctx)
{
    RepeaterMemory& m = memoryOf(ctx);
    m.position = 0;
    m.currentNote = 0;
    m.currentChannel = 0;
    m.repetitionsLeft = 0;
    m.octaveOffset = 0;
    m.flags = 0;
}

namespace {

int octaveStep(int range) { return range > 0 ? 1 : range < 0 ? -1 : 0; }

// At a wrap of types 0-11: toward the range, and back to 0 once there.
void moveOctave(RepeaterMemory& m, int range)
{
    // Range 2 gives offsets 0, 1, 2, 0 and range -1 gives 0, -1, 0. This relies on the offset
    // lying between 0 and the range, since the step would otherwise move past it; clampOctave
    // brings it back there.
    if (m.octaveOffset == range)
        m.octaveOffset = 0;
    else
        m.octaveOffset = static_cast<int8_t>(m.octaveOffset + octaveStep(range));
}

// At a wrap of types 12 and 13: out along the direction, back against it.
void moveOctaveRun(RepeaterMemory& m, int range)
{
    // An offset outside the current range, or a range of 0, starts again at 0.
    const int offset = m.octaveOffset;
    if (range == 0 || (range > 0 && offset > range) || (range < 0 && offset < range)) {
        m.octaveOffset = 0;
        return;
    }
    // With range 2 the offset climbs 0, 1, 2 while DIRECTION is clear and comes back 1, 0 once it
    // is set. The clamp keeps a step from leaving the span.
    int moved = offset + ((m.flags & DIRECTION) ? -octaveStep(range) : octaveStep(range));
    const int limit = range < 0 ? -range : range;
    moved = moved < -limit ? -limit : moved > limit ? limit : moved;
    m.octaveOffset = static_cast<int8_t>(moved);
}

// The note the current note was played for, or -1.
int producingNote(const RepeaterMemory& m, const pipe_t& p)
{
    // Undoes the shift made when the note was played: 84 at offset 1 with 12 steps gives 72. Right
    // only while the offset and the step count are still those the note was played with, so both
    // are changed after a stop.
    const int note = m.currentNote - m.octaveOffset * pipeArpeggiatorGetStepsPerOctave(p);
    return note >= 0 && note <= 127 ? note : -1;
}

// Tells whether the current note still needs a note-off. Once its key is released, handleNoteOff
// has already sent one.
bool producingKeyHeld(const RepeaterMemory& m, const pipe_t& p)
{
    const int note = producingNote(m, p);
    return m.currentChannel != 0 && note >= 0
           && BasePipe::isNoteOn(m.held, static_cast<unsigned char>(note),
                                 static_cast<unsigned char>(m.currentChannel - 1));
}

} // namespace

// Replaces the key's note-off with one for the note that actually sounds, which may lie octaves
// away. Returning true passes the original event instead.
bool ArpeggiatorPipe::handleNoteOff(processing_context_t& ctx, midi_event_t event) const
{
    const RepeaterMemory& m = memoryOf(ctx);
    const unsigned note = event.data(1) & 0x7F, channel = event.data(0) & 0x0F;
    if (!isNoteOn(m.held, static_cast<unsigned char>(note), static_cast<unsigned char>(channel)))
        return true; // a key it never took up sounded as it came
    if (pipeArpeggiatorGetType(*ctx.pipe) == ARP_CHORDS) {
        // The key's chord note ends with the key, clock or no clock.
        const int played = int(note) + m.chordOffset * pipeArpeggiatorGetStepsPerOctave(*ctx.pipe);
        // Uses the offset saved with the chord, because playStep may move octaveOffset right after
        // the chord goes out. Before the first chord nothing has been played, which STARTED shows.
        if ((m.flags & STARTED) && played >= 0 && played <= 127)
            write(ctx, midi_make_event(0, 8, static_cast<unsigned char>(0x80 | channel),
                                       static_cast<unsigned char>(played), 0));
        return false;
    }
    // A key that is not the one sounding is released silently. The release velocity is carried
    // over from a true note-off (code index 8); other forms get 0.
    if (producingKeyHeld(m, *ctx.pipe) && producingNote(m, *ctx.pipe) == int(note)
        && m.currentChannel - 1u == channel)
        write(ctx, midi_make_event(0, 8, static_cast<unsigned char>(0x80 | channel), m.currentNote,
                                   event.cin() == 8 ? event.data(2) : 0));
    return false;
}

// Chords and random notes are ended with one general stop, which needs no working memory. The
// other types sound one note at a time and end just that one, if its key is still down.
void ArpeggiatorPipe::stopNotes(processing_context_t& ctx) const
{
    const unsigned type = pipeArpeggiatorGetType(*ctx.pipe);
    if (type == ARP_CHORDS || type == ARP_RANDOM) {
        write(ctx, midi_make_internal_all_notes_off());
        return;
    }
    if (!ctx.memory)
        return;
    RepeaterMemory& m = memoryOf(ctx);
    if (producingKeyHeld(m, *ctx.pipe))
        write(ctx, midi_make_event(0, 8, static_cast<unsigned char>(0x80 | (m.currentChannel - 1)),
                                   m.currentNote, 0));
    // While repetitions are left the note must be remembered, since playStep repeats it from these
    // fields.
    if (m.repetitionsLeft == 0) {
        m.currentNote = 255;
        m.currentChannel = 0;
    }
}

// Brings the octave offset between 0 and the range: 3 becomes 2 for range 2, and -1 becomes 0.
void ArpeggiatorPipe::clampOctave(processing_context_t& ctx, int range)
{
    RepeaterMemory& m = memoryOf(ctx);
    const int low = range < 0 ? range : 0, high = range > 0 ? range : 0;
    const int offset = m.octaveOffset < low ? low : m.octaveOffset > high ? high : m.octaveOffset;
    if (offset == m.octaveOffset)
        return;
    // Stopped before the offset changes, as the key of the sounding note is found through the old
    // one.
    if (ctx.transport)
        stopSounding(ctx);
    m.octaveOffset = static_cast<int8_t>(offset);
}

// Plays one step of the arpeggio. The held key is repeated, or a new one is chosen by type; a new
// pass moves the octave before the note is sent. Chords differ in moving the octave after they
// have played.
void ArpeggiatorPipe::playStep(processing_context_t& ctx, bool accent) const
{
    RepeaterMemory& m = memoryOf(ctx);
    const pipe_t& p = *ctx.pipe;
    const unsigned type = pipeArpeggiatorGetType(p);
    const int range = pipeArpeggiatorGetOctaveRange(p);
    const int steps = pipeArpeggiatorGetStepsPerOctave(p);
    const unsigned char repetitions = pipeArpeggiatorGetRepetitions(p);
    const unsigned char velocity = playVelocity(m, p, accent);
    const HeldOrder held{m.held};

    // Used when no key is left or no chord note could play. The octave carries on into the next
    // run unless the record's flag asks for a restart.
    const auto resetRun = [&] {
        m.repetitionsLeft = 0;
        if (pipeArpeggiatorGetFlags(p) & RETRIGGER_OCTAVE)
            m.octaveOffset = 0;
        m.flags = 0;
        m.position = 0;
        if (type != ARP_CHORDS && type != ARP_RANDOM) {
            m.currentNote = 0;
            m.currentChannel = 0;
        }
    };
    // Plays a held note shifted by the octave offset; outside 0-127 nothing
    // plays and the current note stays.
    const auto play = [&](int heldNote, unsigned channel) {
        const int note = heldNote + m.octaveOffset * steps;
        if (note < 0 || note > 127)
            return;
        write(ctx, midi_make_event(0, 9, static_cast<unsigned char>(0x90 | channel),
                                   static_cast<unsigned char>(note), velocity));
        m.currentNote = static_cast<uint8_t>(note);
        m.currentChannel = static_cast<uint8_t>(channel + 1);
    };

    // A new note loads the full count, so with 3 repetitions the next two steps bring it to 2 and
    // 1 and repeat the note, and the third reaches 0 and chooses again.
    if (m.repetitionsLeft != 0)
        --m.repetitionsLeft;
    if (m.held.getNoteCount() == 0) {
        resetRun();
        return;
    }
    if (type == ARP_CHORDS) {
        // The first chord has had no count loaded, so it counts itself here. With 2 repetitions
        // the first leaves 1, the second reaches 0, and then the octave moves.
        if (!(m.flags & STARTED))
            m.repetitionsLeft = static_cast<uint8_t>(repetitions - 1);
        // Saved before moveOctave below, so that a released key ends the note that sounded and not
        // the one of the next octave.
        m.chordOffset = m.octaveOffset;
        bool sent = false;
        for (MidiNoteState::iterator it = m.held.begin(); velocity != 0 && it.isValid(); ++it) {
            const int note = it.getNote() + m.octaveOffset * steps;
            if (note < 0 || note > 127)
                continue;
            write(ctx, midi_make_event(15, 9, static_cast<unsigned char>(0x90 | it.getChannel()),
                                       static_cast<unsigned char>(note), velocity));
            sent = true;
        }
        // The shift took all notes out of 0 to 127, or the velocity was 0. The run starts over
        // instead of going on in silence.
        if (!sent) {
            resetRun();
            return;
        }
        if (m.repetitionsLeft == 0) {
            moveOctave(m, range);
            m.repetitionsLeft = repetitions;
        }
        m.flags |= STARTED;
        return;
    }
    if (type == ARP_RANDOM) {
        if (m.repetitionsLeft == 0) {
            // The first number picks the key and the second the octave, each afresh for every new
            // note but not for its repetitions.
            const IMidiRandomSource& random = ctx.resources->getRandomSource();
            const unsigned r1 = random.random(), r2 = random.random();
            MidiNoteState::iterator chosen = m.held.begin();
            // The count cannot be 0 here because an empty key set has returned above.
            for (unsigned i = r1 % m.held.getNoteCount(); i != 0; --i)
                ++chosen;
            const int span = range < 0 ? -range : range;
            // Both ends are included: range -2 gives 0, -1 or -2.
            const int offset = span == 0 ? 0 : int(r2 % unsigned(span + 1));
            m.octaveOffset = static_cast<int8_t>(range < 0 ? -offset : offset);
            const int note = chosen.getNote() + m.octaveOffset * steps;
            if (note >= 0 && note <= 127) {
                m.currentNote = static_cast<uint8_t>(note);
                m.currentChannel = static_cast<uint8_t>(chosen.getChannel() + 1);
            } else {
                // Channel 0 marks that there is nothing to play, so a choice outside the note
                // range stays silent through its repetitions.
                m.currentChannel = 0;
            }
            m.repetitionsLeft = repetitions;
        }
        if (m.currentChannel != 0)
            write(ctx, midi_make_event(0, 9, static_cast<unsigned char>(0x8F + m.currentChannel),
                                       m.currentNote, velocity));
        m.flags |= STARTED;
        return;
    }
    if (type > ARP_ENTIRELY_DOWN_THEN_UP)
        return; // no such type: nothing plays
    if (m.repetitionsLeft != 0) {
        // Only while its key is down: a released key's note got its note-off,
        // and the stop of a later step ends held keys' notes only.
        if (producingKeyHeld(m, p))
            play(m.currentNote - m.octaveOffset * steps, m.currentChannel - 1u);
        return;
    }

    // Stored one higher so that zeroed memory means no position; counter 0 is a real key, note 0
    // on the first channel.
    const int pos = m.position == 0 ? -1 : int(m.position) - 1;
    const bool single = m.held.getNoteCount() == 1;
    // Read before DIRECTION may be flipped below. Cleared flags mean rising for the one type and
    // falling for the other, so each begins with its first direction.
    const bool movingUp = type == ARP_ENTIRELY_UP_THEN_DOWN   ? !(m.flags & DIRECTION)
                          : type == ARP_ENTIRELY_DOWN_THEN_UP ? (m.flags & DIRECTION) != 0
                                                              : false;
    Selection sel{-1, -1, false};
    switch (type) {
    case ARP_UP:
    case ARP_DOWN:
    case ARP_ENTIRELY_UP_THEN_DOWN:
    case ARP_ENTIRELY_DOWN_THEN_UP: {
        const bool up = type == ARP_UP
                        || ((type == ARP_ENTIRELY_UP_THEN_DOWN || type == ARP_ENTIRELY_DOWN_THEN_UP)
                            && movingUp);
        const int n = pos < 0 ? -1 : (up ? held.above(pos) : held.below(pos));
        // Past the last key, or with no position yet, the run starts at the opposite end as a new
        // pass.
        sel = n >= 0 ? Selection{n, n, false}
                     : Selection{up ? held.lowest() : held.highest(),
                                 up ? held.lowest() : held.highest(), true};
        break;
    }
    case ARP_UP_AND_DOWN:
    case ARP_DOWN_AND_UP:
    case ARP_UP_AND_DOWN_INCL:
    case ARP_DOWN_AND_UP_INCL:
        // The last argument relies on the inclusive types being numbered after the exclusive ones.
        sel = bounce(held, pos, m.flags, type == ARP_UP_AND_DOWN || type == ARP_UP_AND_DOWN_INCL,
                     type >= ARP_UP_AND_DOWN_INCL);
        break;
    case ARP_LOW_UP:
    case ARP_LOW_UP_AND_DOWN:
        // These types play in pairs, the lowest key and then the key at the position. C E G gives
        // C E C G and then starts over. The up-and-down form with C E G B pairs C with E, G, B, G
        // in turn.
        if (m.flags & TURN) {
            sel = {pos, pos, false};
            m.flags &= static_cast<uint8_t>(~TURN);
            break;
        }
        sel.play = held.lowest();
        if (type == ARP_LOW_UP_AND_DOWN && (m.flags & DIRECTION)) {
            const int n = held.below(pos);
            // The way down stops above the second lowest key, which opens the next pass; otherwise
            // it would be paired twice in a row.
            if (n < 0 || n == held.lowest() || n == held.secondLowest()) {
                sel.position = held.secondLowest();
                sel.wrapped = true;
                m.flags &= static_cast<uint8_t>(~DIRECTION);
            } else {
                sel.position = n;
            }
        } else {
            const int n = pos < 0 ? -1 : held.above(pos);
            const int back = held.secondHighest();
            if (n >= 0) {
                sel.position = n;
            } else if (pos >= 0 && type == ARP_LOW_UP_AND_DOWN && back >= 0 && back != held.lowest()
                       && back != held.secondLowest()) {
                sel.position = back;
                m.flags |= DIRECTION;
            } else {
                sel.position = held.secondLowest();
                sel.wrapped = true;
            }
        }
        m.flags |= TURN;
        break;
    // Pairs each key of the run with the highest one: C E G B gives C B E B G B. The up-and-down
    // form adds E B before it returns to C. On the way up the position is the key to play next, on
    // the way down the key played last.
    case ARP_HIGH_UP:
    case ARP_HIGH_UP_AND_DOWN: {
        if (m.flags & TURN) {
            const int top = held.highest();
            sel = {top, pos, false};
            m.flags &= static_cast<uint8_t>(~TURN);
            break;
        }
        const Selection restart{held.lowest(), held.secondLowest(), true};
        if (type == ARP_HIGH_UP_AND_DOWN && (m.flags & DIRECTION)) {
            const int n = held.below(pos);
            if (n < 0 || n == held.lowest()) {
                sel = restart;
                m.flags &= static_cast<uint8_t>(~DIRECTION);
            } else {
                sel = {n, n, false};
            }
        } else if (pos < 0) {
            sel = restart;
        } else if (pos == held.highest()) {
            // The highest key already sounds in each pair, and the one below it was just played,
            // so the way down begins at the third from the top.
            const int third = held.below(held.secondHighest());
            if (type == ARP_HIGH_UP_AND_DOWN && third >= 0 && third != held.lowest()) {
                sel = {third, third, false};
                m.flags |= DIRECTION;
            } else {
                sel = restart;
            }
        } else {
            sel = {pos, held.above(pos), false};
        }
        // A single key has no partner to alternate with. Without TURN each new choice is a new
        // pass, so the octave moves each time.
        if (!single)
            m.flags |= TURN;
        break;
    }
    default: break;
    }

    // The first step of a run also reports a wrap but only begins it, so the octave stays.
    if (sel.wrapped && (m.flags & STARTED)) {
        if (type == ARP_ENTIRELY_UP_THEN_DOWN || type == ARP_ENTIRELY_DOWN_THEN_UP)
            moveOctaveRun(m, range);
        else
            moveOctave(m, range);
    }
    if (type == ARP_ENTIRELY_UP_THEN_DOWN || type == ARP_ENTIRELY_DOWN_THEN_UP) {
        // The direction turns at the last key of the outermost octave and again at the last key of
        // octave 0. Keys C and E with range 1, rising first, give C E, then both an octave higher,
        // then the higher C, E and C, after which the run rises again. The turning notes are not
        // doubled.
        const bool last = single || sel.play == (movingUp ? held.highest() : held.lowest());
        const bool outward = type == ARP_ENTIRELY_UP_THEN_DOWN ? movingUp : !movingUp;
        if (last && m.octaveOffset == (outward ? range : 0))
            m.flags ^= DIRECTION;
    }
    m.flags |= STARTED;
    m.repetitionsLeft = repetitions;
    // A position of -1 becomes 0, so the next choice starts the run afresh.
    m.position = static_cast<uint16_t>(sel.position + 1);
    // Low up and high up may select the position itself, whose key may be up
    // by now: its note-off has passed, so it does not play.
    if (sel.play >= 0
        && isNoteOn(m.held, static_cast<unsigned char>(sel.play >> 4),
                    static_cast<unsigned char>(sel.play & 15)))
        play(sel.play >> 4, unsigned(sel.play) & 15);
}

bool ArpeggiatorPipe::processMappedChange(processing_context_t& ctx, MidiPipelineBuilder& builder,
                                          unsigned short entry, ParamMapping mapping,
                                          unsigned char value)
{
    const unsigned v = value;
    switch (static_cast<unsigned>(mapping.getParam())) {
    case arpeggiator_param::TYPE:
        // Spreads 0 to 127 evenly over the 14 types: 8 gives 119 / 128 = 0, 9 gives 133 / 128 = 1
        // and 127 gives 1785 / 128 = 13.
        return storeMappedValue(ctx, builder, mapping.getParam(), (v * 14 + 7) / 128);
    case arpeggiator_param::OCTAVE_RANGE: {
        // The range reads signed and is set as range + 8.
        const int range = int(v * 14 / 127) - 7;
        // The controller reaches -7 to 7: 0 gives -7, 64 gives 896 / 127 - 7 = 0 and 127 gives 7.
        // The comparison uses the signed form, and an unchanged range is not set again.
        if (range == pipeArpeggiatorGetOctaveRange(*ctx.pipe) || !builder.getPipes())
            return false;
        builder.getPipes()->setPipeParam(ctx, mapping.getParam(),
                                         static_cast<unsigned int>(range + 8));
        return true;
    }
    case arpeggiator_param::REPETITIONS:
    case arpeggiator_param::STEPS_PER_OCTAVE:
        // Gives 1 to 16, just the span that setParam accepts: 0 to 7 give 1, and 120 to 127 give
        // 16.
        return storeMappedValue(ctx, builder, mapping.getParam(), v / 8 + 1);
    case arpeggiator_param::FLAG_BIT_1:
    case arpeggiator_param::FLAG_BIT_0:
        return storeMappedValue(ctx, builder, mapping.getParam(), v > 63);
    default: return NoteRepeaterPipe::processMappedChange(ctx, builder, entry, mapping, value);
    }
}

} // namespace midilib
