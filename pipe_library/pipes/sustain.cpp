// Sustain (16): parameter codec, side effects and processing.

#include "pipe_library/pipes/sustain.h"

namespace midilib {

using namespace codec;

// ON acts only on a change of state: 1 while the pedal is up or 0 while it is down. Repeating the
// current value, or sending any other number, does nothing. Indexes outside the three cases are
// ignored here, while getParam passes them to BasePipe.
void SustainPipe::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    const unsigned index = param;
    pipe_t& p = *ctx.pipe;
    switch (index) {
    case PARAM_BYPASS: setBypassEffectOnSwitchOff(ctx, value, Effect::SustainBypass); break;
    case sustain_param::ON:
        if (value == 1 && !pipeSustainIsOn(p)) {
            pipeSustainSetOn(p, true);
            // In these modes release() ends only entries that carry PRESSED, so the marks are set
            // as the pedal goes down.
            if (ctx.memory && pipeSustainGetMode(p) >= SUSTAIN_SEMI_SOSTENUTO)
                apply(ctx, Effect::SustainMarkPressed, 1);
        } else if (value == 0 && pipeSustainIsOn(p)) {
            if (isActive(p) && live(ctx))
                apply(ctx, Effect::SustainRelease);
            pipeSustainSetOn(p, false);
        }
        break;
    case sustain_param::MODE:
        // An unknown mode is refused before any entry is marked or the mode stored.
        if (value > SUSTAIN_SOSTENUTO)
            return;
        // Entries made in another mode may carry no mark, and release() would skip them in a
        // marking mode, so they are marked as the mode changes.
        if (value >= SUSTAIN_SEMI_SOSTENUTO && ctx.memory)
            apply(ctx, Effect::SustainMarkPressed);
        pipeSustainSetMode(p, static_cast<unsigned char>(value));
        break;
    default: break;
    }
}

unsigned int SustainPipe::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    const unsigned index = param;
    switch (index) {
    case sustain_param::ON: return flag(pipeSustainIsOn(*ctx.pipe));
    case sustain_param::MODE: return pipeSustainGetMode(*ctx.pipe);
    default: return BasePipe::getParam(ctx, param);
    }
}

} // namespace midilib

// Processing ---------------------------------------------------------------------

#include "pipe_library/pipes/entry_ring.h"

namespace midilib {

using namespace codec;

namespace {

// Held keys: bits 9-15 note, 4-7 channel, bit 8 pressed when the pedal went
// down, bits 0-3 how many note-ons of the key are still down.
using SustainRing = EntryRing<uint16_t, 138>;
static_assert(sizeof(SustainRing) <= PipeWorkingMemory::SIZE, "sustain ring fits 280 bytes");

constexpr uint16_t PRESSED = 0x100;
unsigned countOf(uint16_t e) { return e & 0x0F; }
unsigned noteOf(uint16_t e) { return e >> 9; }
unsigned channelOf(uint16_t e) { return (e >> 4) & 0x0F; }
bool isKey(uint16_t e, unsigned note, unsigned channel)
{
    return noteOf(e) == note && channelOf(e) == channel;
}
// A new entry counts one key press and is unmarked: note 60 on channel 2 gives 0x7800 | 0x20 | 1 =
// 0x7821.
uint16_t makeEntry(unsigned note, unsigned channel)
{
    return static_cast<uint16_t>((note & 0x7F) << 9 | (channel & 0x0F) << 4 | 1);
}
// An entry keeps no port, so this note-off goes out on port 0, with velocity 0.
void noteOffFor(processing_context_t& ctx, uint16_t e)
{
    BasePipe::write(ctx, midi_make_event(0, 8, static_cast<unsigned char>(0x80 | channelOf(e)),
                                         static_cast<unsigned char>(noteOf(e)), 0));
}
// Ends (note-off, removal) every entry `ends` names.
template <typename Pred> void endEntries(processing_context_t& ctx, SustainRing& ring, Pred ends)
{
    // The predicate writes the note-off in the same step that selects the entry for removal, so it
    // must run just once per entry.
    ring.removeIf([&](uint16_t e) {
        if (!ends(e))
            return false;
        noteOffFor(ctx, e);
        return true;
    });
}

} // namespace

// With `heldOnly`, a note that only the pedal still holds (count 0) keeps whatever mark it had.
// ctx.memory must not be null.
void SustainPipe::markPressed(processing_context_t& ctx, bool heldOnly)
{
    SustainRing& ring = ctx.memory->as<SustainRing>();
    for (unsigned k = 0; k < ring.size(); ++k)
        if (!heldOnly || countOf(ring.at(k)) > 0)
            ring.at(k) |= PRESSED;
}

void SustainPipe::release(processing_context_t& ctx)
{
    // A key that is still down keeps its entry in every mode, because its own note-off is yet to
    // come. The marking modes also spare unmarked entries.
    const bool markedOnly = pipeSustainGetMode(*ctx.pipe) >= SUSTAIN_SEMI_SOSTENUTO;
    endEntries(ctx, ctx.memory->as<SustainRing>(), [markedOnly](uint16_t e) {
        return countOf(e) == 0 && (!markedOnly || (e & PRESSED));
    });
}

void SustainPipe::releaseAllHeld(processing_context_t& ctx)
{
    endEntries(ctx, ctx.memory->as<SustainRing>(), [](uint16_t e) { return countOf(e) == 0; });
}

// The ring follows note-ons and note-offs even while the pedal is up or the pipe is bypassed, so a
// later pedal press knows which keys are down. Every path returns false; output goes through
// write().
bool SustainPipe::processEvent(processing_context_t& ctx, midi_event_t event)
{
    unsigned char requested = 0;
    if (ctx.memory && midi_is_all_notes_off(event, &requested)) {
        // The request ends the notes of its channels: their entries go, so a
        // later note-on is no re-strike and nothing is held for a release.
        // The notes held only by the pedal end here, whether or not the
        // request reaches the port.
        endEntries(ctx, ctx.memory->as<SustainRing>(), [requested](uint16_t e) {
            // 255 selects all channels, any other value a single one.
            return requested == 255 || channelOf(e) == requested;
        });
        write(ctx, event);
        return false;
    }
    if (!ctx.memory || !isNoteEvent(event)) {
        write(ctx, event);
        return false;
    }
    const pipe_t& p = *ctx.pipe;
    SustainRing& ring = ctx.memory->as<SustainRing>();
    const unsigned note = event.data(1) & 0x7F, channel = event.data(0) & 0x0F;
    const unsigned mode = pipeSustainGetMode(p);
    // This decides only whether note-offs are withheld and chords replaced; the counting below
    // happens either way.
    const bool sustaining = pipeSustainIsOn(p) && isActive(p);

    if (isNoteOffEvent(event)) {
        // Up to SUSTAIN_CHORD the pedal holds every key that goes up; in the later modes only a
        // marked entry is held.
        const bool pedalHolds = sustaining && mode <= SUSTAIN_CHORD;
        bool found = false, allRemoved = true;
        ring.removeIf([&](uint16_t& e) {
            if (!isKey(e, note, channel))
                return false;
            found = true;
            const unsigned count = countOf(e);
            // A count of 2 drops to 1 and the entry stays. A count of 0 must not be lowered, since
            // the subtraction would borrow from the channel bits.
            if (count >= 2 || count == 0) {
                e = static_cast<uint16_t>(e - (count >= 2 ? 1 : 0));
                allRemoved = false;
                return false;
            }
            e = static_cast<uint16_t>(e - 1); // the key is up: the note is now held
            if (pedalHolds || (e & PRESSED)) {
                allRemoved = false;
                return false;
            }
            return true;
        });
        // The note-off is withheld only if the pedal is working and an entry for the key was found
        // and, in the marking modes, kept. An unmarked key at count 1 in such a mode loses its
        // entry and its note-off passes.
        if (!(sustaining && found && (mode <= SUSTAIN_CHORD || !allRemoved)))
            write(ctx, event);
        return false;
    }

    // A new chord releases the previous one once all its keys are up.
    if (mode == SUSTAIN_CHORD && sustaining && !ring.empty()) {
        // While one key is down, the new note joins the current chord. With two notes at count 0,
        // the next note-on first sends both their note-offs.
        bool anyDown = false;
        for (unsigned k = 0; k < ring.size(); ++k)
            anyDown = anyDown || countOf(ring.at(k)) > 0;
        if (!anyDown)
            endEntries(ctx, ring, [](uint16_t) { return true; });
    }
    bool existed = false, counted = false;
    for (unsigned k = 0; k < ring.size(); ++k) {
        uint16_t& e = ring.at(k);
        if (!isKey(e, note, channel))
            continue;
        // Only the first entry of the key is counted up, and only to 15, as one more would carry
        // into the channel bits. The 16th note-on therefore gets an entry of its own below.
        if (!existed && countOf(e) < 15) {
            ++e;
            counted = true;
        }
        existed = true;
        // Striking the key again takes it out of the marked set, so its next final note-off ends
        // it although the pedal is down.
        if (mode == SUSTAIN_SEMI_SOSTENUTO)
            e = static_cast<uint16_t>(e & ~PRESSED);
    }
    if (!counted) {
        // With no room to track it, the note-on is dropped, so no note sounds that the ring
        // doesn't know.
        if (ring.full())
            return false;
        ring.append(makeEntry(note, channel));
    }
    // A key that already has an entry may still be sounding, so it is ended before it is struck
    // again, here on the port of the incoming event.
    if (existed)
        write(ctx,
              midi_make_event(midi_get_port(event), 8, static_cast<unsigned char>(0x80 | channel),
                              static_cast<unsigned char>(note), 0));
    write(ctx, event);
    return false;
}

bool SustainPipe::processMappedChange(processing_context_t& ctx, MidiPipelineBuilder& builder,
                                      unsigned short entry, ParamMapping mapping,
                                      unsigned char value)
{
    switch (static_cast<unsigned>(mapping.getParam())) {
    case sustain_param::ON: return storeMappedValue(ctx, builder, mapping.getParam(), value > 63);
    case sustain_param::MODE: {
        // Splits the controller range into four: 0-31 gives 0, 32-63 gives 1, 64-95 gives 2 and
        // 96-126 gives 3. 127 gives 4, which the next line lowers to 3.
        const unsigned mode = value * 4u / 127u;
        return storeMappedValue(ctx, builder, mapping.getParam(), mode > 3 ? 3 : mode);
    }
    default: return BasePipe::processMappedChange(ctx, builder, entry, mapping, value);
    }
}

} // namespace midilib
