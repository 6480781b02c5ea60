// The shared part of the parameter codec and processing: BasePipe's bypass
// bit and default operations, the note-state helpers, the side effects it
// carries out, and the helpers of the families.

#include "pipe_library/midi_param_codec.h"

#include "pipe_library/midi_memory.h"
#include "pipe_library/midi_pipeline_builder.h"
#include "pipe_library/midi_pipes.h"
#include "pipe_library/midi_queue.h"
#include "pipe_library/pipes/chance_random.h"
#include "pipe_library/pipes/clock_tempo.h"
#include "pipe_library/pipes/delay_length.h"
#include "pipe_library/pipes/filters.h"
#include "pipe_library/pipes/lfo.h"
#include "pipe_library/pipes/notes_repeat_arp.h"
#include "pipe_library/pipes/remaps.h"
#include "pipe_library/pipes/sustain.h"

#include <cmath>

namespace midilib {

// Changes only the bypass bit, so the other bits of the flags byte survive. It stops no sounding
// notes; a type that needs that applies an effect before calling this, as
// codec::setBypassEffectOnSwitchOff does.
void BasePipe::setBypassParam(pipe_t& pipe, unsigned int value)
{
    if (value != 0)
        pipe.data[PIPE_BYTE_FLAGS] |= PIPE_BYPASS_FLAG;
    else
        pipe.data[PIPE_BYTE_FLAGS] &= static_cast<unsigned char>(~PIPE_BYPASS_FLAG);
}

unsigned int BasePipe::getBypassParam(const pipe_t& pipe) { return pipe.isBypassed() ? 1 : 0; }

void BasePipe::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    if (param == PARAM_BYPASS)
        setBypassParam(*ctx.pipe, value);
}

unsigned int BasePipe::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    return param == PARAM_BYPASS ? getBypassParam(*ctx.pipe) : 0;
}

bool BasePipe::processEvent(processing_context_t& ctx, midi_event_t event)
{
    write(ctx, event);
    return false;
}

// Returns true only when it set the parameter. A controller sweeping 62, 63, 64, 65 on a running
// pipe writes once, at 64; the other values match the state the pipe already has.
bool BasePipe::mapBypass(processing_context_t& ctx, MidiPipelineBuilder& builder,
                         unsigned char value)
{
    const bool wanted = value > 63;
    if (wanted == ctx.pipe->isBypassed())
        return false;
    builder.setPipeParam(ctx, PARAM_BYPASS, codec::flag(wanted));
    return true;
}

bool BasePipe::processMappedChange(processing_context_t& ctx, MidiPipelineBuilder& builder,
                                   unsigned short, ParamMapping mapping, unsigned char value)
{
    // The && keeps mapBypass, which can write, from running for any index but the bypass.
    return mapping.getParam() == PARAM_BYPASS && mapBypass(ctx, builder, value);
}

void BasePipe::processTicks(processing_context_t&, unsigned char) {}

void BasePipe::clearNotesOff(MidiNoteState& state, midi_event_t event)
{
    unsigned char channel;
    // Channel 255 stands for every channel and clears all 16 bits; channel 3 gives the mask
    // 0x0008. Any other event leaves the state as it is.
    if (midi_is_all_notes_off(event, &channel))
        state.clearChannels(channel == 255 ? 0xFFFF
                                           : static_cast<unsigned short>(1u << (channel & 15)));
}

bool BasePipe::isNoteOn(const MidiNoteState& state, unsigned char note, unsigned char channel)
{
    return (state.getNoteChannels(note) >> (channel & 15)) & 1;
}

// Only reads the state: a caller that wants the notes forgotten resets it afterwards, as the
// StopIndividually effect does.
void BasePipe::sendIndividualNotesOff(signed char channel, unsigned char cable,
                                      IMidiEventTransport& transport, const MidiNoteState& state)
{
    if (channel > 15)
        return;
    if (channel >= 0) {
        for (unsigned note = 0; note < 128; ++note)
            if (isNoteOn(state, static_cast<unsigned char>(note),
                         static_cast<unsigned char>(channel)))
                transport.writeEvent(midi_make_event(cable, 8,
                                                     static_cast<unsigned char>(0x80 | channel),
                                                     static_cast<unsigned char>(note), 0));
        return;
    }
    // The iterator's counter is note x 16 + channel, so 965 is note 60 on channel 5. It becomes
    // invalid from 2048 on, which ends the loop.
    for (MidiNoteState::iterator it = state.begin(); it.isValid(); ++it)
        transport.writeEvent(midi_make_event(
            cable, 8, static_cast<unsigned char>(0x80 | it.getChannel()), it.getNote(), 0));
}

void BasePipe::writeToTransport(processing_context_t& ctx, midi_event_t event)
{
    // Without a transport the event is dropped silently.
    if (ctx.transport)
        ctx.transport->writeEvent(event);
}

// Must run before clearNotesOff, which wipes the bits tested here; followNoteState keeps that
// order. The state is looked up by the incoming channel, while the notes-off names the outgoing
// one: for notes that came in on channel 2 and went out on 5, bit 2 is tested and channel 5 is
// ended. A silent channel sends nothing.
void BasePipe::endNotesOfChannel(processing_context_t& ctx, const MidiNoteState& state,
                                 midi_event_t event, int outChannel)
{
    const unsigned channel = event.data(0) & 0x0F;
    if ((state.getChannelSummary() >> channel) & 1)
        write(ctx, midi_make_internal_notes_off(
                       static_cast<unsigned char>(outChannel >= 0 ? outChannel & 15 : channel)));
}

void BasePipe::sendInternalNotesOff(unsigned short channels, IMidiEventTransport& transport)
{
    // One event per set bit, lowest channel first: mask 0x0005 sends for channels 0 and 2, and an
    // empty mask sends nothing.
    for (unsigned c = 0; c < 16; ++c)
        if (channels & (1u << c))
            transport.writeEvent(midi_make_internal_notes_off(static_cast<unsigned char>(c)));
}

void BasePipe::sendInternalAllNotesOff(IMidiEventTransport& transport)
{
    transport.writeEvent(midi_make_internal_all_notes_off());
}

// Works in three stages: effects that return before the general memory check, effects that need
// the working memory, and effects that need the transport as well. An effect finished in the
// second stage still reaches the third and falls into its default there, so a new effect belongs
// in exactly one stage, chosen by what it needs.
void BasePipe::apply(processing_context_t& ctx, Effect effect, unsigned int arg)
{
    switch (effect) {
    case Effect::InternalAllNotesOff:
        if (ctx.transport)
            ctx.transport->writeEvent(midi_make_internal_all_notes_off());
        return;
    case Effect::ClockRealtime:
        BPMPipe::handleRealtime(ctx, static_cast<unsigned char>(arg));
        return;
    case Effect::RepeaterStop:
        // arg 1: only what sounds is stopped; 0: the bypass stop, with memory.
        if (arg == 1)
            NoteRepeaterPipe::stopSounding(ctx);
        else if (ctx.memory)
            NoteRepeaterPipe::stopForBypass(ctx);
        return;
    default: break;
    }
    if (!ctx.memory)
        return;
    switch (effect) {
    // The cast to short restores the sign of a change passed as unsigned: 0xFFFFFFFD becomes -3.
    case Effect::TempoDelayShift: TempoDelayPipe::shiftPending(ctx, static_cast<short>(arg)); break;
    case Effect::ClockWait: BPMPipe::deriveWait(*ctx.pipe, ctx.memory->as<BPMMemory>()); break;
    case Effect::ClockTicksReset: ctx.memory->as<BPMMemory>().setTicks(0); break;
    case Effect::ClockCountdownReset: ctx.memory->as<BPMMemory>().setCountdown(0); break;
    case Effect::ClockTap: BPMPipe::tap(ctx, ctx.memory->as<BPMMemory>()); break;
    case Effect::ClockNudge: ctx.memory->as<BPMMemory>().setNudge(arg); break;
    case Effect::SyncShiftMsRetime: SyncShiftMs::retime(ctx, static_cast<int>(arg)); break;
    case Effect::LfoStepConstants:
    case Effect::LfoIncrement:
    case Effect::LfoPhaseOffset:
    case Effect::LfoRestart:
    case Effect::LfoOutputRestart: LFOPipe::applyEffect(ctx, effect); break;
    case Effect::EqualizerCurveInvalid: ctx.memory->bytes()[0] = 0; break;
    case Effect::ChanceReset: ctx.memory->as<ChanceMemory>().reset(); break;
    // Forgets the notes without ending them, so it needs no transport. StopChannels is the variant
    // that sends first.
    case Effect::ResetNoteState: ctx.memory->as<MidiNoteState>().reset(); break;
    case Effect::SustainMarkPressed: SustainPipe::markPressed(ctx, arg != 0); break;
    case Effect::ArpeggiatorOctave: ArpeggiatorPipe::clampOctave(ctx, static_cast<int>(arg)); break;
    case Effect::ArpeggiatorReset: ArpeggiatorPipe::resetArpeggio(ctx); break;
    // Two 16-bit delays share the argument: 0x01E000F0 rescales from 480 to 240.
    case Effect::DelayRescale: DelayPipe::rescale(ctx, arg >> 16, arg & 0xFFFF); break;
    default: break;
    }
    if (!ctx.transport)
        return;
    // The block holds a note state only for some pipe types. Binding the reference reads nothing;
    // only the first three cases below use it, so those effects must be applied only to pipes that
    // keep a MidiNoteState at the start of their memory.
    MidiNoteState& state = ctx.memory->as<MidiNoteState>();
    switch (effect) {
    case Effect::StopChannels:
        // The channel summary has to be taken before the reset, which would leave it empty and
        // send nothing.
        sendInternalNotesOff(state.getChannelSummary(), *ctx.transport);
        state.reset();
        break;
    case Effect::SignalChannels:
        sendInternalNotesOff(state.getChannelSummary(), *ctx.transport);
        break;
    case Effect::StopIndividually:
        // What was sent to the cable is ended there and forgotten, so a
        // later notes-off request does not repeat it on another cable.
        sendIndividualNotesOff(-1, static_cast<unsigned char>(arg & 0x0F), *ctx.transport, state);
        state.reset();
        // Behind a virtual port a key struck twice may be counted twice:
        // the request ends it there (see OutputPipe::step).
        if (midi_is_virtual_port(arg & 0x0F))
            ctx.transport->writeEvent(
                midi_make_internal_all_notes_off(static_cast<unsigned char>(arg & 0x0F)));
        break;
    case Effect::ChannelRemapBypassOn: ChannelRemapPipe::stopRemappedChannels(ctx); break;
    case Effect::SyncShiftMsBypass: SyncShiftMs::flushOnBypass(ctx); break;
    case Effect::ChannelNotesOff:
        // The argument is a channel number here, so 5 becomes the mask 0x0020; ChannelsNotesOff
        // below takes a ready mask.
        sendInternalNotesOff(static_cast<unsigned short>(1u << (arg & 15)), *ctx.transport);
        break;
    case Effect::ChannelsNotesOff:
        sendInternalNotesOff(static_cast<unsigned short>(arg), *ctx.transport);
        break;
    case Effect::RangeChanged: FilterRange::rangeChanged(ctx, static_cast<ParamIndex>(arg)); break;
    case Effect::FilterEndPassed: FilterTypePipe::endPassedNotes(ctx); break;
    case Effect::SustainRelease: SustainPipe::release(ctx); break;
    case Effect::SustainBypass: SustainPipe::releaseAllHeld(ctx); break;
    case Effect::DispatcherRelease: DispatcherPipe::releaseAll(ctx); break;
    case Effect::RandomizerUndo: RandomizerPipe::undo(ctx); break;
    case Effect::DelayFlush: DelayPipe::flush(ctx); break;
    case Effect::NoteLengthFlush: NoteLengthPipe::flush(ctx); break;
    default: break; // carried out above
    }
}

namespace codec {

// The comparison spares the pipe a repeated write when neighbouring controller values convert to
// the same result, as 40 to 47 all do with Div8. It is made on unsigned values, so a negative
// parameter matches only if its getter sign-extends it: -24 is compared as 0xFFFFFFE8.
bool storeMappedValue(processing_context_t& ctx, MidiPipelineBuilder& builder, ParamIndex param,
                      unsigned int value)
{
    if (getPipeParamByImpl(ctx, param) == value || !builder.getPipes())
        return false;
    builder.getPipes()->setPipeParam(ctx, param, value);
    return true;
}

namespace {
// Returns false when the rule refuses the value. `out` may have been written even then, so it
// counts only after a true return.
bool convert(MapRule rule, const pipe_t& p, int v, int& out)
{
    switch (rule) {
    case MapRule::Value: out = v; return true;
    case MapRule::Value7: out = v; return v <= 127;
    case MapRule::Div8: out = v / 8; return true;
    case MapRule::Div8Of7: out = v / 8; return v <= 127;
    case MapRule::Above63: out = v > 63; return true;
    case MapRule::Minus64: out = v - 64; return true;
    case MapRule::Times16: out = v * 16; return true;
    case MapRule::Div32: out = v / 32; return true;
    case MapRule::Div22: out = v / 22; return true;
    // 7 gives 0, 8 gives 1 and 127 gives 254 / 15 = 16.
    case MapRule::Times2Div15: out = v * 2 / 15; return true;
    // 20 gives 123 >> 7 = 0, 21 gives 129 >> 7 = 1 and 127 gives 765 >> 7 = 5.
    case MapRule::SixSteps: out = (v * 6 + 3) >> 7; return true;
    // Adding 3 before the division centres the scale: 0 gives -16, 61 to 64 all give 0, and 127
    // gives 130 / 4 - 16 = 16.
    case MapRule::Inversion: out = (v + 3) / 4 - 16; return true;
    case MapRule::PlusOneDiv8: out = v / 8 + 1; return true;
    case MapRule::ShapingId:
        // The kind is read from the pipe at the moment of the change, so the same controller value
        // 100 sets 12 for channel pressure and 100 for the other kinds.
        out = pipeRescaleLimiterGetKind(p) == RESCALE_CHANNEL_PRESSURE ? v / 8 : v;
        return true;
    case MapRule::EqualizerId:
        // Relies on the order of the kind enumeration: EQUALIZER_CHANNEL_PRESSURE and every kind
        // numbered after it take the channel scale.
        out = pipeEqualizerGetKind(p) >= EQUALIZER_CHANNEL_PRESSURE ? v / 8 : v;
        return true;
    }
    return false;
}
} // namespace

// Bypass is settled before the table, so a row covering index 0 would never be used. The first row
// that contains the index decides alone: if its rule refuses the value, later rows are not tried.
bool mappedChange(processing_context_t& ctx, MidiPipelineBuilder& builder, ParamMapping mapping,
                  unsigned char value, const MappedParam* table, unsigned rows)
{
    const unsigned index = mapping.getParam();
    if (index == PARAM_BYPASS)
        return BasePipe::mapBypass(ctx, builder, value);
    for (unsigned i = 0; i < rows; ++i) {
        int converted = 0;
        if (index >= table[i].first && index <= table[i].last) {
            return convert(table[i].rule, *ctx.pipe, value, converted)
                   && storeMappedValue(ctx, builder, mapping.getParam(),
                                       static_cast<unsigned int>(converted));
        }
    }
    return false;
}

// Requires inLow and inHigh to differ, since their difference is the divisor; remapByRange returns
// earlier when they are equal. Nothing is clamped, so the value must already lie in the input
// range. Reversed ranges work through the signs: 30 in 0..120 mapped to 100..0 gives 100 - 100 x
// 0.25 = 75.
int remapByRangeScaled(int value, int inLow, int inHigh, int outLow, int outHigh)
{
    const float v =
        static_cast<float>(outLow)
        + static_cast<float>(outHigh - outLow)
              * (static_cast<float>(value - inLow) / static_cast<float>(inHigh - inLow));
    return static_cast<int>(std::lroundf(v));
}

void setBypassEffectOnSwitchOff(processing_context_t& ctx, unsigned int value,
                                BasePipe::Effect effect, unsigned int arg)
{
    // The effect runs while the pipe still counts as running, and only on the change from on to
    // bypassed. Switching on again, or repeating the bypass, only writes the bit.
    if (value != 0 && !ctx.pipe->isBypassed() && live(ctx))
        BasePipe::apply(ctx, effect, arg);
    BasePipe::setBypassParam(*ctx.pipe, value);
}

void setBypassEffectOnActivityChange(processing_context_t& ctx, unsigned int value,
                                     BasePipe::Effect effect, unsigned int arg)
{
    // Unlike the switch-off variant this also fires when the pipe is switched back on. It tests
    // the whole flags byte rather than the bypass bit alone, so bypassing a pipe that is inactive
    // for another reason runs no effect. The test must come before the write, which changes that
    // byte.
    if (live(ctx) && BasePipe::activityChanges(*ctx.pipe, value))
        BasePipe::apply(ctx, effect, arg);
    BasePipe::setBypassParam(*ctx.pipe, value);
}

} // namespace codec

} // namespace midilib
