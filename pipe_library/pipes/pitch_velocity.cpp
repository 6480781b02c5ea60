// Transpose (5), Velocity Amp (6) and Harmonizer (10): parameter codec and side effects.

#include "pipe_library/pipes/pitch_velocity.h"

#include "pipe_library/midi_memory.h"
#include "pipe_library/midi_queue.h"

#include <cmath>

namespace midilib {

using namespace codec;

// Both branches guard the same thing: step() works out the pitch of a note-off from the settings
// in force when it arrives. Note 60 at +3 sounds as 63; after a change to +5 its release would go
// to 65 and leave 63 sounding. So a change that matters stops the channels, and one that stores
// the same value does nothing.
void TransposePipe::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    const unsigned index = param;
    pipe_t& p = *ctx.pipe;
    if (index == PARAM_BYPASS) {
        // At 0 semitones a note leaves at the same pitch whether bypassed or not, so the switch
        // needs no stop. The test has to come before setBypassParam, because activityChanges
        // compares the new value with the stored state.
        if (pipeTransposeGetSemitones(p) != 0 && activityChanges(p, value) && live(ctx))
            apply(ctx, Effect::StopChannels);
        setBypassParam(p, value);
        return;
    }
    // The comparison uses the sign-extended form that getParam returns, so writing back a value
    // just read is a no-op and cuts no notes.
    if (index != transpose_param::SEMITONES || value == signExtend(pipeTransposeGetSemitones(p)))
        return;
    pipeTransposeSetSemitones(p, static_cast<signed char>(low8(value)));
    if (isActive(p) && live(ctx))
        apply(ctx, Effect::StopChannels);
}

unsigned int TransposePipe::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    const unsigned index = param;
    return index == transpose_param::SEMITONES ? signExtend(pipeTransposeGetSemitones(*ctx.pipe))
                                               : BasePipe::getParam(ctx, param);
}

void VelocityAmpPipe::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    const unsigned index = param;
    // No stop is needed here: the factor touches velocity alone, so a note-off still reaches the
    // note that was struck. step() divides by 256, so 256 is unity, 128 halves velocity 100 to 50,
    // and 384 would give 150, which is held at 127.
    if (index == velocity_amp_param::FACTOR)
        pipeVelocityAmpSetFactor(*ctx.pipe, low16(value));
    else
        BasePipe::setParam(ctx, param, value);
}

unsigned int VelocityAmpPipe::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    const unsigned index = param;
    return index == velocity_amp_param::FACTOR ? pipeVelocityAmpGetFactor(*ctx.pipe)
                                               : BasePipe::getParam(ctx, param);
}

// The setter takes the eight intervals as one block, so they are read first, one is changed and
// the block is written back. Each branch returns early when nothing changes; only a real change
// reaches the shared stop at the end, needed because processEvent derives the voices of a note-off
// from the current settings.
void HarmonizerPipe::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    const unsigned index = param;
    pipe_t& p = *ctx.pipe;
    signed char iv[8];
    pipeHarmonizerGetParams(p, iv);
    if (index == PARAM_BYPASS) {
        // With all eight intervals at 0, bypass is switched without signalling the channels.
        // Otherwise the effect is applied while the old bypass state is still stored.
        bool anyInterval = false;
        for (signed char i : iv)
            anyInterval = anyInterval || i != 0;
        if (anyInterval && live(ctx) && activityChanges(p, value))
            apply(ctx, Effect::SignalChannels);
        setBypassParam(p, value);
        return;
    }
    if (index >= harmonizer_param::FIRST_INTERVAL && index <= harmonizer_param::LAST_INTERVAL) {
        if (value == signExtend(iv[index - harmonizer_param::FIRST_INTERVAL]))
            return;
        iv[index - harmonizer_param::FIRST_INTERVAL] = static_cast<signed char>(low8(value));
        pipeHarmonizerSetParams(p, iv);
    } else if (index == harmonizer_param::PLAY_ROOT_NOTE) {
        if ((value != 0) == pipeHarmonizerShouldPlayRootNote(p))
            return;
        pipeHarmonizerSetPlayRootNote(p, value != 0);
    } else if (index == harmonizer_param::INVERSION) {
        const signed char inversion = static_cast<signed char>(low8(value));
        if (inversion == pipeHarmonizerGetInversion(p))
            return;
        pipeHarmonizerSetInversion(p, inversion);
    } else if (index == harmonizer_param::STEPS_PER_OCTAVE) {
        // Values outside 1 to 16 are ignored rather than limited, so the old setting stays.
        if (value < 1 || value > 16 || value == pipeHarmonizerGetStepsPerOctave(p))
            return;
        pipeHarmonizerSetStepsPerOctave(p, static_cast<unsigned char>(value));
    } else {
        return;
    }
    if (isActive(p) && live(ctx))
        apply(ctx, Effect::StopChannels);
}

unsigned int HarmonizerPipe::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    const unsigned index = param;
    const pipe_t& p = *ctx.pipe;
    // Intervals are read straight from the pipe's leading data bytes, in parameter order. A change
    // of that layout has to be made here as well as in the pipeHarmonizer accessors.
    if (index >= harmonizer_param::FIRST_INTERVAL && index <= harmonizer_param::LAST_INTERVAL)
        return signExtend(
            static_cast<signed char>(p.data[index - harmonizer_param::FIRST_INTERVAL]));
    switch (index) {
    case harmonizer_param::PLAY_ROOT_NOTE: return flag(pipeHarmonizerShouldPlayRootNote(p));
    case harmonizer_param::INVERSION: return signExtend(pipeHarmonizerGetInversion(p));
    case harmonizer_param::STEPS_PER_OCTAVE: return pipeHarmonizerGetStepsPerOctave(p);
    default: return BasePipe::getParam(ctx, param);
    }
}

} // namespace midilib

// Processing ---------------------------------------------------------------------

namespace midilib {

using namespace codec;

bool TransposePipe::processMappedChange(processing_context_t& ctx, MidiPipelineBuilder& builder,
                                        unsigned short, ParamMapping mapping, unsigned char value)
{
    static const MappedParam table[] = {
        {transpose_param::SEMITONES, transpose_param::SEMITONES, MapRule::Minus64}};
    return mappedChange(ctx, builder, mapping, value, table);
}

bool VelocityAmpPipe::processMappedChange(processing_context_t& ctx, MidiPipelineBuilder& builder,
                                          unsigned short, ParamMapping mapping, unsigned char value)
{
    static const MappedParam table[] = {
        {velocity_amp_param::FACTOR, velocity_amp_param::FACTOR, MapRule::Times16}};
    return mappedChange(ctx, builder, mapping, value, table);
}

bool HarmonizerPipe::processEvent(processing_context_t& ctx, midi_event_t event)
{
    const pipe_t& p = *ctx.pipe;
    // The note state follows the incoming event, before any voice is made and even while the pipe
    // is bypassed, so it holds the input notes and not the harmony.
    if (MidiNoteState* state = noteState(ctx))
        followNoteState(ctx, *state, event);
    if (!isActive(p) || !detail::carriesNote(event)) {
        write(ctx, event);
        return false;
    }
    // Nine places: the root, when it is played, and up to eight intervals. The normalizing call
    // works in place behind the root and returns how many intervals remain. If nothing is left,
    // the event is dropped.
    signed char list[9];
    unsigned n = 0;
    if (pipeHarmonizerShouldPlayRootNote(p))
        list[n++] = 0;
    pipeHarmonizerGetParams(p, list + n);
    n += pipeHarmonizerNormalizeParams(list + n);
    if (n == 0)
        return false;
    const int inversion = pipeHarmonizerGetInversion(p);
    const int steps = pipeHarmonizerGetStepsPerOctave(p);
    for (unsigned k = 0; k < n; ++k) {
        // Floor division and a non-negative remainder: the inversion is
        // -64..63, and voices at negative multiples of n keep their octave.
        const int e = inversion + static_cast<int>(k);
        const int size = static_cast<int>(n);
        const int octave = e >= 0 ? e / size : -((-e + size - 1) / size);
        const int degree = e - octave * size;
        // With the list 0, 4, 7, twelve steps and inversion 1, note 60 gives 64, 67 and 72. With
        // inversion -1, the first voice has e = -1, so octave -1 and degree 2: 60 - 12 + 7 = 55,
        // followed by 60 and 64. A voice outside 0 to 127 is left out by itself.
        const int note = event.data(1) + octave * steps + list[degree];
        if (note < 0 || note > 127)
            continue;
        midi_event_t voice = event;
        voice.setData(1, static_cast<uint8_t>(note));
        write(ctx, voice);
    }
    return false;
}

bool HarmonizerPipe::processMappedChange(processing_context_t& ctx, MidiPipelineBuilder& builder,
                                         unsigned short, ParamMapping mapping, unsigned char value)
{
    using namespace harmonizer_param;
    // Each row names a first and a last parameter and the rule for them, so the intervals share
    // one row and must stay numbered consecutively.
    static const MappedParam table[] = {
        {FIRST_INTERVAL, LAST_INTERVAL, MapRule::Minus64},
        {PLAY_ROOT_NOTE, PLAY_ROOT_NOTE, MapRule::Above63},
        {INVERSION, INVERSION, MapRule::Inversion},
        {STEPS_PER_OCTAVE, STEPS_PER_OCTAVE, MapRule::PlusOneDiv8},
    };
    return mappedChange(ctx, builder, mapping, value, table);
}

} // namespace midilib
