// Delay (31) and Note Length (32): parameter codec, side effects and processing.

#include "pipe_library/pipes/delay_length.h"

namespace midilib {

using namespace codec;

// A value equal to the stored one returns early, so the flushes and the rescale below run only on
// a real change. The old setting must still be in the record when a case begins, because the
// effects depend on it.
void DelayPipe::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    const unsigned index = param;
    pipe_t& p = *ctx.pipe;
    if (value == getParam(ctx, param))
        return;
    switch (index) {
    case PARAM_BYPASS: setBypassEffectOnSwitchOff(ctx, value, Effect::DelayFlush); break;
    // The old delay is read before it is overwritten, then travels with the new one in a single
    // word: old in the upper 16 bits, new in the lower. Going from 48 to 24 passes 48 << 16 | 24.
    // Without a time source there is no "now" to rescale against, hence the condition.
    case delay_param::DELAY: {
        const unsigned short old = pipeDelayGetDelay(p);
        pipeDelaySetDelay(p, low16(value));
        if (ctx.memory && (pipeDelayIsSynced(p) || ctx.resources))
            apply(ctx, Effect::DelayRescale, static_cast<unsigned int>(old) << 16 | low16(value));
        break;
    }
    case delay_param::NOTE_LENGTH: pipeDelaySetNoteLength(p, low16(value)); break;
    case delay_param::REPETITIONS: pipeDelaySetRepetitions(p, low8(value)); break;
    case delay_param::FEEDBACK: pipeDelaySetFeedback(p, low8(value)); break;
    case delay_param::DRY_WET: pipeDelaySetDryWet(p, low8(value)); break;
    case delay_param::INFINITE: pipeDelaySetInfinite(p, value != 0); break;
    // Pending entries hold times in the old unit, clocks or 320-microsecond units, so they are
    // flushed while the record still says which one applies. Delay and length then restart from
    // defaults in the new unit: 24 clocks are a quarter note, 781 units about 250 ms and 312 units
    // about 100 ms.
    case delay_param::SYNCED:
        if (live(ctx))
            apply(ctx, Effect::DelayFlush);
        pipeDelaySetDelay(p, value != 0 ? 24 : 781);
        pipeDelaySetNoteLength(p, value != 0 ? 24 : 312);
        pipeDelaySetSynced(p, value != 0);
        break;
    case delay_param::FIXED_LENGTH: pipeDelaySetLengthFixed(p, value != 0); break;
    case delay_param::OVERDUB: pipeDelaySetOverdubOn(p, value != 0); break;
    // The low byte is reinterpreted as signed, so 0xFE is stored as -2 semitones; getParam
    // sign-extends it again.
    case delay_param::PITCH_SHIFT:
        pipeDelaySetPitchShift(p, static_cast<signed char>(low8(value)));
        break;
    default: break;
    }
}

unsigned int DelayPipe::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    const unsigned index = param;
    const pipe_t& p = *ctx.pipe;
    switch (index) {
    case delay_param::DELAY: return pipeDelayGetDelay(p);
    case delay_param::NOTE_LENGTH: return pipeDelayGetNoteLength(p);
    case delay_param::REPETITIONS: return pipeDelayGetRepetitions(p);
    case delay_param::FEEDBACK: return pipeDelayGetFeedback(p);
    case delay_param::DRY_WET: return pipeDelayGetDryWet(p);
    case delay_param::INFINITE: return flag(pipeDelayIsInfinite(p));
    case delay_param::SYNCED: return flag(pipeDelayIsSynced(p));
    case delay_param::FIXED_LENGTH: return flag(pipeDelayIsLengthFixed(p));
    case delay_param::OVERDUB: return flag(pipeDelayIsOverdubOn(p));
    case delay_param::PITCH_SHIFT: return signExtend(pipeDelayGetPitchShift(p));
    default: return BasePipe::getParam(ctx, param);
    }
}

void NoteLengthPipe::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    const unsigned index = param;
    pipe_t& p = *ctx.pipe;
    if (value == getParam(ctx, param))
        return;
    switch (index) {
    case PARAM_BYPASS: setBypassEffectOnSwitchOff(ctx, value, Effect::NoteLengthFlush); break;
    case note_length_param::LENGTH: pipeNoteLengthSetLength(p, low16(value)); break;
    case note_length_param::GATE: pipeNoteLengthSetGate(p, low8(value)); break;
    // The trigger decides what an entry's flags, start and velocity mean, so entries made under
    // the old trigger are flushed before the new one is stored.
    case note_length_param::TRIGGER:
        if (live(ctx))
            apply(ctx, Effect::NoteLengthFlush);
        pipeNoteLengthSetTrigger(p, saturate8(value));
        break;
    // As with the delay, the flush comes first because start times change unit. The default
    // becomes 24 clocks or 250 ms.
    case note_length_param::SYNCED:
        if (live(ctx))
            apply(ctx, Effect::NoteLengthFlush);
        pipeNoteLengthSetLength(p, value != 0 ? 24 : 250);
        pipeNoteLengthSetSynced(p, value != 0);
        break;
    case note_length_param::DECAY: pipeNoteLengthSetDecay(p, low16(value)); break;
    default: break;
    }
}

unsigned int NoteLengthPipe::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    const unsigned index = param;
    const pipe_t& p = *ctx.pipe;
    switch (index) {
    case note_length_param::LENGTH: return pipeNoteLengthGetLength(p);
    case note_length_param::GATE: return pipeNoteLengthGetGate(p);
    case note_length_param::TRIGGER: return pipeNoteLengthGetTrigger(p);
    case note_length_param::SYNCED: return flag(pipeNoteLengthIsSynced(p));
    case note_length_param::DECAY: return pipeNoteLengthGetDecay(p);
    default: return BasePipe::getParam(ctx, param);
    }
}

} // namespace midilib

// Processing ---------------------------------------------------------------------

#include "pipe_library/midi_resources.h"
#include "pipe_library/pipes/mapped_clocks.h"
#include "pipe_library/pipes/entry_ring.h"

namespace midilib {

using namespace codec;

namespace {

// Times are 16-bit counts that wrap: every comparison is of a difference
// taken in 16 bits.
uint16_t since(uint16_t now, uint16_t then) { return static_cast<uint16_t>(now - then); }
// A stored length of 0 means "key still held", so a key released within the same time unit must be
// recorded as 1.
uint16_t atLeastOne(unsigned v) { return static_cast<uint16_t>(v == 0 ? 1 : v); }

// Delay ---------------------------------------------------------------------------

struct DelayEntry
{
    uint16_t time;   // start of the recording, then of the last echo
    uint16_t length; // 0 while the key is held
    uint8_t note;    // the echo's current pitch
    uint8_t flags;
    uint8_t velocity;    // the echo's current velocity
    uint8_t repetitions; // left
};
struct DelayMemory
{
    uint16_t clocks;    // the synced time base
    uint16_t lastClock; // resource time of the last clock
    EntryRing<DelayEntry, 34> ring;
};
// The memory is a view of the pipe's fixed working block. The 34 entries of 8 bytes already take
// 272 bytes, so another field or entry is likely to fail this check.
static_assert(sizeof(DelayMemory) <= PipeWorkingMemory::SIZE, "delay fits 280 bytes");

// The low four bits carry the MIDI channel. SOUNDING means a note-on went out whose note-off is
// still owed. FLAG_INITIAL_NOTE_ON marks a recording that neither key-up nor the first echo has
// closed. MUTED keeps echoes silent while the key is played live. FREE entries await removal.
constexpr uint8_t CHANNEL = 0x0F, SOUNDING = 0x10, FLAG_INITIAL_NOTE_ON = 0x20, MUTED = 0x40,
                  FREE = 0x80;
constexpr uint16_t NO_CLOCK_TICKS = 3125; // one second

// The comparison uses the echo's current pitch, not the key first played: after one echo shifted
// by +12, an entry recorded at 60 answers to 72.
bool isKeyOf(const DelayEntry& e, unsigned channel, unsigned note)
{
    return !(e.flags & FREE) && (e.flags & CHANNEL) == channel && e.note == note;
}
// Uses the entry's current pitch, so it has to run before e.note is changed; otherwise the
// note-off would miss the note that was started.
void delayNoteOff(processing_context_t& ctx, DelayEntry& e)
{
    e.flags &= static_cast<uint8_t>(~SOUNDING);
    BasePipe::write(ctx,
                    midi_make_event(15, 8, static_cast<unsigned char>(0x80 | (e.flags & CHANNEL)),
                                    e.note & 0x7F, 0));
}
// Marks the entry instead of removing it, so the indices echoSchedule is looping over stay valid.
void endEntry(processing_context_t& ctx, DelayEntry& e)
{
    if (e.flags & SOUNDING)
        delayNoteOff(ctx, e);
    e.flags |= FREE;
}

// Index of the first entry of the key that is sounding or muted, or -1.
int firstSoundingOrMuted(DelayMemory& m, unsigned channel, unsigned note, int except = -1)
{
    for (unsigned k = 0; k < m.ring.size(); ++k)
        if (int(k) != except && isKeyOf(m.ring.at(k), channel, note)
            && (m.ring.at(k).flags & (SOUNDING | MUTED)))
            return int(k);
    return -1;
}
// Index of the entry of the key whose time is closest to now, or -1.
int closestToNow(DelayMemory& m, unsigned channel, unsigned note, uint16_t now)
{
    // The smallest wrapped difference wins, which is the latest time even across an overflow: with
    // now = 5, times 65530 and 2 are 11 and 3 units old, so the second is chosen. On a tie the
    // earlier index stays.
    int best = -1;
    for (unsigned k = 0; k < m.ring.size(); ++k)
        if (isKeyOf(m.ring.at(k), channel, note)
            && (best < 0 || since(now, m.ring.at(k).time) < since(now, m.ring.at(best).time)))
            best = int(k);
    return best;
}

// Sends the dry note and prepares its echoes. With overdub on, the key is recorded as a new entry;
// with it off, an existing entry of the key is muted and nothing new is recorded.
void delayNoteOn(processing_context_t& ctx, DelayMemory& m, midi_event_t event, uint16_t now)
{
    const pipe_t& p = *ctx.pipe;
    const unsigned channel = event.data(0) & 0x0F, note = event.data(1) & 0x7F;
    const unsigned velocity = event.data(2), dryWet = pipeDelayGetDryWet(p);
    const unsigned repetitions = pipeDelayGetRepetitions(p), feedback = pipeDelayGetFeedback(p);
    // Up to 127 the dry note keeps its full velocity; from 128 it fades out. Velocity 100 gives
    // 100 * 63 / 128 = 49 at a setting of 192, and 0 at 255.
    const unsigned char dry =
        static_cast<unsigned char>(dryWet >= 128 ? velocity * (255 - dryWet) / 128 : velocity);

    if (pipeDelayGetDelay(p) == 0) {
        // No time between the echoes: the whole train at once.
        if (dry != 0 || repetitions != 0)
            BasePipe::write(ctx, event.withData(2, dry));
        if (repetitions == 0)
            return;
        // A temporary entry that stays out of the ring; it only carries pitch and channel for
        // delayNoteOff. Each note of the train is closed before the next begins, so no later
        // note-off is needed.
        DelayEntry e{now, 0, static_cast<uint8_t>(note), static_cast<uint8_t>(channel), 0, 0};
        delayNoteOff(ctx, e);
        unsigned echo = velocity;
        int shifted = int(note);
        for (unsigned i = 0; i < repetitions; ++i) {
            shifted += pipeDelayGetPitchShift(p);
            if (shifted < 0 || shifted > 127)
                break;
            // The cap is tested before dividing, as 16256 / 128 is 127. A feedback of 128 holds
            // the velocity, 64 halves it (100, 50, 25) and higher values raise it up to 127. The
            // wet level is applied to a copy, so it doesn't compound from echo to echo.
            echo = echo * feedback > 16255 ? 127 : echo * feedback / 128;
            const unsigned wet = dryWet < 127 ? echo * dryWet / 128 : echo;
            BasePipe::write(ctx, midi_make_event(15, 9, static_cast<unsigned char>(0x90 | channel),
                                                 static_cast<unsigned char>(shifted),
                                                 static_cast<unsigned char>(wet)));
            e.note = static_cast<uint8_t>(shifted);
            delayNoteOff(ctx, e);
        }
        return;
    }
    // The live note takes over this pitch. An echo or earlier note sounding there gets its
    // note-off now, before the new note-on is written at the end.
    if (dry != 0) {
        const int k = firstSoundingOrMuted(m, channel, note);
        if (k >= 0) {
            DelayEntry& e = m.ring.at(unsigned(k));
            e.flags &= static_cast<uint8_t>(~MUTED);
            if (e.flags & SOUNDING)
                delayNoteOff(ctx, e);
        }
    }
    // SOUNDING is set only if a dry note-on really goes out; with a dry velocity of 0, key-up then
    // has no note to end.
    const uint8_t drySounds = dry != 0 ? SOUNDING : 0;
    if (pipeDelayIsOverdubOn(p)) {
        // The oldest entry makes room. Its note-off must precede the drop, since afterwards
        // nothing remembers that the note is on.
        if (m.ring.full()) {
            if (m.ring.at(0).flags & SOUNDING)
                delayNoteOff(ctx, m.ring.at(0));
            m.ring.dropFirst();
        }
        // An infinite delay stores 1 because echoSchedule doesn't count down in that mode; any
        // nonzero count keeps the train alive.
        m.ring.append(DelayEntry{now, 0, static_cast<uint8_t>(note),
                                 static_cast<uint8_t>(channel | FLAG_INITIAL_NOTE_ON | drySounds),
                                 static_cast<uint8_t>(velocity),
                                 static_cast<uint8_t>(pipeDelayIsInfinite(p) ? 1 : repetitions)});
    } else {
        // Played again live: its echoes fall silent.
        int k = firstSoundingOrMuted(m, channel, note);
        // With nothing sounding or muted, the most recent entry of the key is taken, so echoes
        // between two notes are muted too. If there is none, the dry note goes untracked and
        // delayKeyUp sends its note-off directly.
        if (k < 0)
            k = closestToNow(m, channel, note, now);
        if (k >= 0)
            m.ring.at(unsigned(k)).flags |= static_cast<uint8_t>(MUTED | drySounds);
    }
    if (dry != 0)
        BasePipe::write(ctx, event.withData(2, dry));
}

void delayKeyUp(processing_context_t& ctx, DelayMemory& m, midi_event_t event, uint16_t now)
{
    const unsigned channel = event.data(0) & 0x0F, note = event.data(1) & 0x7F;
    int target = -1;
    // Searches from the newest entry back for a recording still open, so with overdubbed layers of
    // one key the latest press gets the length. A press at 1000 released at 1300 stores 300.
    for (unsigned k = m.ring.size(); k-- > 0;) {
        DelayEntry& e = m.ring.at(k);
        if (isKeyOf(e, channel, note) && e.length == 0) {
            e.length = atLeastOne(since(now, e.time));
            e.flags &= static_cast<uint8_t>(~(MUTED | FLAG_INITIAL_NOTE_ON));
            target = int(k);
            break;
        }
    }
    // No open recording: the key was played over existing echoes, or the first echo came while it
    // was held. Clearing MUTED lets the echoes be heard again.
    if (target < 0) {
        target = firstSoundingOrMuted(m, channel, note);
        if (target < 0)
            target = closestToNow(m, channel, note, now);
        if (target >= 0)
            m.ring.at(unsigned(target)).flags &= static_cast<uint8_t>(~MUTED);
    }
    // The key has no entry at all, so a note-off is sent for it here; swallowing it could leave
    // the dry note hanging.
    if (target < 0) {
        BasePipe::write(ctx, midi_make_event(15, 8, static_cast<unsigned char>(0x80 | channel),
                                             static_cast<unsigned char>(note), 0));
        return;
    }
    DelayEntry& e = m.ring.at(unsigned(target));
    if (e.flags & SOUNDING)
        delayNoteOff(ctx, e); // in place of the incoming note-off
}

// Walks all entries once per clock when synced, or on each processTicks otherwise. Before the
// delay has elapsed it can only end a sounding echo; after that it plays the next echo or retires
// the entry.
void echoSchedule(processing_context_t& ctx, DelayMemory& m, uint16_t now)
{
    const pipe_t& p = *ctx.pipe;
    const unsigned delay = pipeDelayGetDelay(p), repetitions = pipeDelayGetRepetitions(p);
    const unsigned feedback = pipeDelayGetFeedback(p), dryWet = pipeDelayGetDryWet(p);
    const int shift = pipeDelayGetPitchShift(p);
    for (unsigned k = 0; k < m.ring.size(); ++k) {
        DelayEntry& e = m.ring.at(k);
        if (e.flags & FREE)
            continue;
        const unsigned channel = e.flags & CHANNEL;
        const bool muted = (e.flags & MUTED) != 0;
        const uint16_t d = since(now, e.time);
        if (d < delay) {
            // A fixed length overrides the recorded one. With a recorded length of 10 the echo
            // ends at d = 10. The dry note is exempt while its key is held, as is a muted entry,
            // whose sound belongs to the live key. An echo as long as the delay is ended by its
            // successor below.
            const bool ends = pipeDelayIsLengthFixed(p) ? d >= pipeDelayGetNoteLength(p)
                                                        : e.length != 0 && d > e.length - 1;
            if ((e.flags & SOUNDING) && !muted && !(e.flags & FLAG_INITIAL_NOTE_ON) && ends)
                delayNoteOff(ctx, e);
            continue;
        }
        // If the newest entry at this pitch is a recording in progress, the older train gives way
        // to it. Muted entries are kept.
        const int closest = closestToNow(m, channel, e.note, now);
        if (closest != int(k) && closest >= 0
            && (m.ring.at(unsigned(closest)).flags & FLAG_INITIAL_NOTE_ON) && !muted) {
            endEntry(ctx, e); // the key is being played again
            continue;
        }
        // A muted entry outlives its last repetition because key-up still needs it to find the
        // sounding live note. Moving its time forward checks it again one delay later.
        if (e.repetitions == 0) {
            if (muted)
                e.time = now;
            else
                endEntry(ctx, e);
            continue;
        }
        // Takes the smaller of the count left after this echo and the current parameter, so
        // lowering the parameter shortens running trains: with 6 left and a setting of 2, 2
        // remain.
        if (!pipeDelayIsInfinite(p))
            e.repetitions = static_cast<uint8_t>(
                repetitions < e.repetitions - 1u ? repetitions : e.repetitions - 1u);
        // Feedback scales the stored velocity, so the decay compounds: at 64, velocity 100 runs
        // 50, 25, 12, 6, 3, 1, 0. Reaching 0 ends the train, whatever repetitions are left and
        // even in infinite mode.
        const unsigned velocity = e.velocity * feedback / 128;
        if (velocity == 0) {
            if (muted) {
                e.repetitions = 0;
                e.time = now;
            } else {
                endEntry(ctx, e);
            }
            continue;
        }
        e.velocity = static_cast<uint8_t>(velocity > 127 ? 127 : velocity);
        const unsigned wet = dryWet >= 127 ? e.velocity : e.velocity * dryWet / 128;
        // The key is still down when its first echo is due. The recording closes here with the
        // elapsed time as its length, and the echo replaces the dry note.
        if (e.flags & FLAG_INITIAL_NOTE_ON) {
            e.length = atLeastOne(since(now, e.time));
            e.flags &= static_cast<uint8_t>(~FLAG_INITIAL_NOTE_ON);
        }
        // While muted, velocity and repetitions advance but pitch doesn't, so the entry still
        // matches the held key at key-up.
        if (!muted) {
            if (e.flags & SOUNDING)
                delayNoteOff(ctx, e);
            const int note = e.note + shift;
            // An inaudible or out-of-range echo ends the train. With its count at 0, the entry is
            // dropped one delay later.
            if (wet == 0 || note < 0 || note > 127) {
                e.repetitions = 0;
            } else {
                e.note = static_cast<uint8_t>(note);
                // Another entry may occupy the new pitch. If that one is muted, the live key has
                // priority and this echo is withheld; if it is sounding, its note-off goes first
                // so that two note-ons don't overlap.
                const int other = firstSoundingOrMuted(m, channel, e.note, int(k));
                DelayEntry* o = other >= 0 ? &m.ring.at(unsigned(other)) : nullptr;
                if (!o || !(o->flags & MUTED)) {
                    if (o && (o->flags & SOUNDING))
                        delayNoteOff(ctx, *o);
                    BasePipe::write(ctx, midi_make_event(15, 9,
                                                         static_cast<unsigned char>(0x90 | channel),
                                                         e.note, static_cast<unsigned char>(wet)));
                    e.flags |= SOUNDING;
                }
            }
        }
        // The next delay is counted from the moment this echo was handled, not from when it fell
        // due.
        e.time = now;
    }
    m.ring.removeIf([](const DelayEntry& e) { return (e.flags & FREE) != 0; });
}

// Note Length ---------------------------------------------------------------------

struct NoteLengthEntry
{
    // Counted in milliseconds while a key waits for its release, and in the pipe's time base,
    // clocks or milliseconds, once a note plays.
    uint16_t start;
    uint8_t note;
    // Depends on the state: the note-on velocity while a release-triggered key is held, otherwise
    // the release velocity, or 0 before it is known.
    uint8_t velocity;
    uint8_t channel;
    uint8_t flags;
};
struct NoteLengthMemory
{
    uint16_t clocks;
    uint16_t lastClockMs;
    uint16_t lastSeenMs; // by processTicks
    EntryRing<NoteLengthEntry, 45> ring;
};
static_assert(sizeof(NoteLengthMemory) <= PipeWorkingMemory::SIZE, "note length fits 280 bytes");

// HELD means the key is down. RAN_OUT means the note timed out under a held key, so the later
// key-up has nothing to end. FLAG_PLAYING means a note-off is still owed.
constexpr uint8_t HELD = 0x01, RAN_OUT = 0x02, FLAG_PLAYING = 0x04;
constexpr uint16_t NO_CLOCK_MS = 1000;

midi_event_t lengthAllNotesOff() { return midi_make_event(0, 0, 0x8F, 0, 1); }

void lengthNoteOff(processing_context_t& ctx, NoteLengthEntry& e, unsigned char velocity)
{
    e.flags &= static_cast<uint8_t>(~FLAG_PLAYING);
    BasePipe::write(ctx, midi_make_event(15, 8, static_cast<unsigned char>(0x80 | (e.channel & 15)),
                                         e.note & 0x7F, velocity));
}

// A key has at most one entry: processEvent appends only after this search fails or the old entry
// was removed.
int findKey(NoteLengthMemory& m, unsigned channel, unsigned note)
{
    for (unsigned k = 0; k < m.ring.size(); ++k)
        if (m.ring.at(k).channel == channel && m.ring.at(k).note == note)
            return int(k);
    return -1;
}

void removeAt(NoteLengthMemory& m, int index)
{
    int k = 0;
    m.ring.removeIf([&](const NoteLengthEntry&) { return k++ == index; });
}

// The entry of a new key: the oldest makes room when the ring is full.
NoteLengthEntry& appendKey(processing_context_t& ctx, NoteLengthMemory& m, unsigned channel,
                           unsigned note)
{
    // A held entry has no release velocity yet, so its note-off carries 0; a released one uses the
    // velocity stored at key-up.
    if (m.ring.full()) {
        NoteLengthEntry& oldest = m.ring.at(0);
        if (oldest.flags & FLAG_PLAYING)
            lengthNoteOff(ctx, oldest, (oldest.flags & HELD) ? 0 : oldest.velocity);
        m.ring.dropFirst();
    }
    return m.ring.append(
        NoteLengthEntry{0, static_cast<uint8_t>(note), 0, static_cast<uint8_t>(channel), 0});
}

// The gate scales the length from 0 to twice its value: 250 ms at gate 64 gives 250 * 64 * 2 / 255
// = 125 ms, and gate 255 gives 500 ms. `now` must be in the same unit as the length.
void timeoutScan(processing_context_t& ctx, NoteLengthMemory& m, uint16_t now)
{
    const unsigned long limit = pipeNoteLengthGetLength(*ctx.pipe)
                                * static_cast<unsigned long>(pipeNoteLengthGetGate(*ctx.pipe)) * 2
                                / 255;
    m.ring.removeIf([&](NoteLengthEntry& e) {
        if (!(e.flags & FLAG_PLAYING) || since(now, e.start) < limit)
            return false;
        lengthNoteOff(ctx, e, 0);
        // A timed-out note whose key is still down keeps its entry. Without it, the coming
        // note-off would look like that of an unknown key and be passed on.
        if (!(e.flags & HELD))
            return true;
        e.flags |= RAN_OUT;
        return false;
    });
}

} // namespace

// Echoes are ended here, but a note belonging to a live key plays on. Once the ring is empty,
// delayKeyUp finds no entry for that key and sends its note-off itself.
void DelayPipe::flush(processing_context_t& ctx)
{
    DelayMemory& m = ctx.memory->as<DelayMemory>();
    for (unsigned k = 0; k < m.ring.size(); ++k)
        if ((m.ring.at(k).flags & (SOUNDING | FLAG_INITIAL_NOTE_ON | MUTED)) == SOUNDING)
            delayNoteOff(ctx, m.ring.at(k));
    m.ring.clear();
}

// Scales the elapsed part of each delay, so echoes keep their relative position. From 100 to 50,
// an entry 40 units old becomes (40 * 50 + 50) / 100 = 20 units old, still 40 percent of the way.
// Adding from / 2 rounds to nearest. A zero on either side has no usable ratio.
void DelayPipe::rescale(processing_context_t& ctx, unsigned from, unsigned to)
{
    if (from == 0 || to == 0 || from == to || (!pipeDelayIsSynced(*ctx.pipe) && !ctx.resources))
        return;
    DelayMemory& m = ctx.memory->as<DelayMemory>();
    const uint16_t now = pipeDelayIsSynced(*ctx.pipe) ? m.clocks : ctx.resources->getTime320us();
    const auto scaled = [from, to](unsigned long v) {
        const unsigned long s = (v * to + from / 2) / from;
        return static_cast<uint16_t>(s > 65535 ? 65535 : s);
    };
    for (unsigned k = 0; k < m.ring.size(); ++k) {
        DelayEntry& e = m.ring.at(k);
        e.time = static_cast<uint16_t>(now - scaled(since(now, e.time)));
        // Length 0 marks a held key and is left alone; a short length must not round down to that
        // marker.
        if (e.length != 0)
            e.length = atLeastOne(scaled(e.length));
    }
}

bool DelayPipe::processEvent(processing_context_t& ctx, midi_event_t event)
{
    if (!isActive(*ctx.pipe) || !ctx.memory || !ctx.resources) {
        write(ctx, event);
        return false;
    }
    DelayMemory& m = ctx.memory->as<DelayMemory>();
    const bool synced = pipeDelayIsSynced(*ctx.pipe);
    const uint16_t now = synced ? m.clocks : ctx.resources->getTime320us();
    const int eventClass = midi_classify(event);
    unsigned char channel;
    if (eventClass == MIDI_CLASS_NOTE_ON) {
        delayNoteOn(ctx, m, event, now);
        return false;
    }
    if (eventClass == MIDI_CLASS_NOTE_OFF) {
        delayKeyUp(ctx, m, event, now);
        return false;
    }
    // The clock is counted before the schedule runs, so an echo due on this clock is sent ahead of
    // the clock message itself. lastClock is kept in real time, since m.clocks stands still when
    // the clock stops.
    if (eventClass == MIDI_CLASS_CLOCK && synced) {
        ++m.clocks;
        m.lastClock = ctx.resources->getTime320us();
        echoSchedule(ctx, m, m.clocks);
    } else if (eventClass == MIDI_CLASS_STOP) {
        flush(ctx);
    } else if (midi_is_internal_notes_off(event, &channel)) {
        // Open recordings are closed as if their keys had been released, and their echoes go on.
        // Channel 255 matches all channels. No note-offs are made here; the event itself is passed
        // on below.
        for (unsigned k = 0; k < m.ring.size(); ++k) {
            DelayEntry& e = m.ring.at(k);
            if ((e.flags & FLAG_INITIAL_NOTE_ON)
                && (channel == 255 || (e.flags & CHANNEL) == channel)) {
                e.length = atLeastOne(since(now, e.time));
                e.flags &= static_cast<uint8_t>(~(FLAG_INITIAL_NOTE_ON | MUTED));
            }
        }
    }
    write(ctx, event);
    return false;
}

// Unsynced, this drives the echoes. Synced, it only watches for a missing clock: after one second
// without one, no clock would end the sounding echoes, so they are flushed.
void DelayPipe::processTicks(processing_context_t& ctx, unsigned char)
{
    if (!ctx.memory || !ctx.resources)
        return;
    DelayMemory& m = ctx.memory->as<DelayMemory>();
    const uint16_t now = ctx.resources->getTime320us();
    if (!pipeDelayIsSynced(*ctx.pipe))
        echoSchedule(ctx, m, now);
    else if (since(now, m.lastClock) >= NO_CLOCK_TICKS)
        flush(ctx);
}

// Converts a 7-bit controller value to the parameter's range. Times follow a square curve for
// finer control at the short end: 0 gives 4 units (1.28 ms), 64 gives 3177 (about 1 s) and 127
// gives 12500 (4 s). Pitch is centred on 64, reaching from -64 to +63.
bool DelayPipe::processMappedChange(processing_context_t& ctx, MidiPipelineBuilder& builder,
                                    unsigned short entry, ParamMapping mapping, unsigned char value)
{
    const unsigned v = value;
    unsigned int converted;
    switch (static_cast<unsigned>(mapping.getParam())) {
    case delay_param::DELAY:
    case delay_param::NOTE_LENGTH:
        converted = pipeDelayIsSynced(*ctx.pipe) ? mappedClocks(v) : v * v * 12496 / 16129 + 4;
        break;
    case delay_param::REPETITIONS: converted = (v * v * 255 + 126) / 16129; break;
    case delay_param::FEEDBACK:
    case delay_param::DRY_WET: converted = (v * 255 + 126) / 127; break;
    case delay_param::INFINITE:
    case delay_param::SYNCED:
    case delay_param::FIXED_LENGTH:
    case delay_param::OVERDUB: converted = v > 63; break;
    case delay_param::PITCH_SHIFT: converted = signExtend(int(v) - 64); break;
    default: return BasePipe::processMappedChange(ctx, builder, entry, mapping, value);
    }
    return storeMappedValue(ctx, builder, mapping.getParam(), converted);
}

// One event stands in for separate note-offs, so the ring can be cleared without visiting its
// entries.
void NoteLengthPipe::flush(processing_context_t& ctx)
{
    write(ctx, lengthAllNotesOff());
    ctx.memory->as<NoteLengthMemory>().ring.clear();
}

// Replaces the played note length. Triggered by note-on, the note passes at once and its key-up is
// absorbed until timeoutScan ends it. Triggered by release, the note-on is held back and a note is
// made at key-up.
bool NoteLengthPipe::processEvent(processing_context_t& ctx, midi_event_t event)
{
    const pipe_t& p = *ctx.pipe;
    if (!isActive(p) || !ctx.memory || !ctx.resources) {
        write(ctx, event);
        return false;
    }
    NoteLengthMemory& m = ctx.memory->as<NoteLengthMemory>();
    const bool synced = pipeNoteLengthIsSynced(p);
    const uint16_t ms = ctx.resources->getTimeMs();
    const uint16_t now = synced ? m.clocks : ms;
    const unsigned channel = event.data(0) & 0x0F, note = event.data(1) & 0x7F;
    const int eventClass = midi_classify(event);
    unsigned char offChannel;

    if (midi_is_internal_notes_off(event))
        return false;
    if (midi_is_all_notes_off(event, &offChannel)) {
        // The notes it plays end here, whether or not the request reaches the port.
        m.ring.removeIf([&](NoteLengthEntry& e) {
            if (offChannel != 255 && e.channel != (offChannel & 15))
                return false;
            if (e.flags & FLAG_PLAYING)
                lengthNoteOff(ctx, e, 0);
            return true;
        });
    } else if (eventClass == MIDI_CLASS_CLOCK && synced) {
        ++m.clocks;
        m.lastClockMs = ms;
        timeoutScan(ctx, m, m.clocks);
    } else if (eventClass == MIDI_CLASS_NOTE_ON) {
        int k = findKey(m, channel, note);
        const bool onRelease = pipeNoteLengthGetTrigger(p) != NOTE_LENGTH_TRIGGER_NOTE_ON;
        // A playing note is ended before it is struck again. Its entry is removed and appended
        // anew, which moves it to the young end of the ring, last in line for eviction.
        if (!onRelease && k >= 0 && (m.ring.at(unsigned(k)).flags & FLAG_PLAYING)) {
            NoteLengthEntry& e = m.ring.at(unsigned(k));
            lengthNoteOff(ctx, e, (e.flags & HELD) ? 0 : e.velocity);
            removeAt(m, k);
            k = -1;
        }
        NoteLengthEntry& e = k >= 0 ? m.ring.at(unsigned(k)) : appendKey(ctx, m, channel, note);
        // The press is stored but not sent. Its time is in milliseconds even when synced, because
        // the decay is measured in milliseconds.
        if (onRelease) {
            e.flags |= HELD;
            e.start = ms;
            e.velocity = event.data(2);
            return false;
        }
        e.flags = HELD | FLAG_PLAYING;
        e.start = now;
        e.velocity = 0;
    } else if (eventClass == MIDI_CLASS_NOTE_OFF) {
        const int k = findKey(m, channel, note);
        if (k < 0) {
            write(ctx, event);
            return false;
        }
        NoteLengthEntry& e = m.ring.at(unsigned(k));
        // A note-on with velocity 0 also counts as a release but carries no release velocity, so 0
        // is used for it.
        const unsigned char offVelocity = event.cin() == 8 ? event.data(2) : 0;
        if (pipeNoteLengthGetTrigger(p) == NOTE_LENGTH_TRIGGER_NOTE_ON) {
            if (e.flags & RAN_OUT) {
                removeAt(m, k);
            } else {
                e.velocity = offVelocity;
                e.flags &= static_cast<uint8_t>(~HELD);
            }
            return false;
        }
        // The note from the previous release may still sound if the key was struck again quickly;
        // it ends before the new one starts.
        if (e.flags & FLAG_PLAYING)
            lengthNoteOff(ctx, e, 0);
        // A decay of 0 leaves nothing to play on release.
        const unsigned decay = pipeNoteLengthGetDecay(p);
        // The longer the key was held, the softer the note: with a decay of 1000 ms, velocity 100
        // held for 250 ms plays at 750 * 100 / 1000 = 75. Held for the whole decay or longer, it
        // stays silent and the entry goes.
        const unsigned held = since(ms, e.start);
        const unsigned left = held < decay ? decay - held : 0;
        const unsigned velocity = decay == 0 ? 0 : left * e.velocity / decay;
        if (velocity == 0) {
            removeAt(m, k);
            return false;
        }
        write(ctx, midi_make_event(15, 9, static_cast<unsigned char>(0x90 | channel),
                                   static_cast<unsigned char>(note),
                                   static_cast<unsigned char>(velocity > 127 ? 127 : velocity)));
        // HELD is dropped, so timeoutScan removes the entry when the note ends, and start switches
        // to the time base that scan uses.
        e.flags = FLAG_PLAYING;
        e.start = now;
        e.velocity = offVelocity;
        return false;
    }
    write(ctx, event);
    return false;
}

void NoteLengthPipe::processTicks(processing_context_t& ctx, unsigned char)
{
    if (!ctx.memory || !ctx.resources)
        return;
    NoteLengthMemory& m = ctx.memory->as<NoteLengthMemory>();
    const uint16_t ms = ctx.resources->getTimeMs();
    if (ms == m.lastSeenMs)
        return;
    // The scan runs at most once per millisecond value, however often ticks arrive.
    m.lastSeenMs = ms;
    if (!pipeNoteLengthIsSynced(*ctx.pipe)) {
        timeoutScan(ctx, m, ms);
    } else if (since(ms, m.lastClockMs) >= NO_CLOCK_MS) {
        write(ctx, lengthAllNotesOff());
        m.ring.clear();
    }
}

// Length and decay use a square curve plus 1, so a controller can't set them to 0: length runs
// from 1 to 4000 ms with 1016 at 64, decay from 1 to 60000 ms with 15237 at 64.
bool NoteLengthPipe::processMappedChange(processing_context_t& ctx, MidiPipelineBuilder& builder,
                                         unsigned short entry, ParamMapping mapping,
                                         unsigned char value)
{
    const unsigned v = value;
    unsigned int converted;
    switch (static_cast<unsigned>(mapping.getParam())) {
    case note_length_param::LENGTH:
        converted = pipeNoteLengthIsSynced(*ctx.pipe) ? mappedClocks(v) : v * v * 3999 / 16129 + 1;
        break;
    case note_length_param::GATE: converted = (v * 255 + 126) / 127; break;
    case note_length_param::TRIGGER:
    case note_length_param::SYNCED: converted = v > 63; break;
    case note_length_param::DECAY: converted = v * v * 59999 / 16129 + 1; break;
    default: return BasePipe::processMappedChange(ctx, builder, entry, mapping, value);
    }
    return storeMappedValue(ctx, builder, mapping.getParam(), converted);
}

} // namespace midilib
