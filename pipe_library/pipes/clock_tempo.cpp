// Tempo Divider (8), Sync Delay (9), Clock (13) and Sync Delay Ms (33):
// parameter codec, side effects and processing.

#include "pipe_library/pipes/clock_tempo.h"

#include "pipe_library/midi_memory.h"
#include "pipe_library/midi_pipes.h"
#include "pipe_library/midi_pipeline_builder.h"
#include "pipe_library/midi_queue.h"
#include "pipe_library/midi_resources.h"

#include <algorithm>

namespace midilib {

using namespace codec;

void TempoDividerPipe::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    const unsigned index = param;
    if (index == tempo_divider_param::DIVISOR)
        pipeTempoDividerSetDivisor(*ctx.pipe, low16(value));
    else
        BasePipe::setParam(ctx, param, value);
}

unsigned int TempoDividerPipe::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    const unsigned index = param;
    return index == tempo_divider_param::DIVISOR ? pipeTempoDividerGetDivisor(*ctx.pipe)
                                                 : BasePipe::getParam(ctx, param);
}

// A change of the steps on a running pipe takes effect at once through the pending clocks; on an
// inactive pipe just the record changes.
void TempoDelayPipe::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    const unsigned index = param;
    pipe_t& p = *ctx.pipe;
    if (index != tempo_delay_param::STEPS) {
        BasePipe::setParam(ctx, param, value);
        return;
    }
    // The difference has to be taken before the record is overwritten. It is cut to 16 bits: going
    // from 2 to -3 gives 65531, which is -5 when read as a short, the type shiftPending() takes.
    if (isActive(p) && ctx.memory)
        apply(ctx, Effect::TempoDelayShift,
              low16(value - static_cast<unsigned short>(pipeTempoDelayGetSteps(p))));
    pipeTempoDelaySetSteps(p, static_cast<short>(low16(value)));
}

unsigned int TempoDelayPipe::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    const unsigned index = param;
    return index == tempo_delay_param::STEPS ? signExtend(pipeTempoDelayGetSteps(*ctx.pipe))
                                             : BasePipe::getParam(ctx, param);
}

void BPMPipe::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    const unsigned index = param;
    pipe_t& p = *ctx.pipe;
    switch (index) {
    case clock_param::TEMPO:
        // The tempo goes into the record before the effect is applied, because deriveWait()
        // calculates from the record. The beat duration below keeps the same order.
        pipeBPMSetBPM(p, low16(value));
        if (ctx.memory)
            apply(ctx, Effect::ClockWait);
        break;
    case clock_param::STARTED:
        // Setting the state already in force does nothing, so the ticks of a running clock are not
        // reset.
        if ((value != 0) == pipeBPMGetStarted(p))
            return;
        pipeBPMSetStarted(p, value != 0);
        if (ctx.memory)
            apply(ctx, Effect::ClockTicksReset);
        break;
    case clock_param::START:
    case clock_param::CONTINUE:
    case clock_param::STOP:
        // These three are actions, not stored values: 0, such as a button release, is ignored.
        if (value == 0)
            return;
        // Ends a pending tap countdown, which could otherwise trigger a second start after this
        // action.
        if (ctx.memory)
            apply(ctx, Effect::ClockCountdownReset);
        pipeBPMSetStarted(p, index != clock_param::STOP);
        // Applied without a memory too, so the transport message does not depend on one. The codes
        // are the MIDI Start, Continue and Stop status bytes.
        apply(ctx, Effect::ClockRealtime,
              index == clock_param::START      ? 0xFA
              : index == clock_param::CONTINUE ? 0xFB
                                               : 0xFC);
        break;
    case clock_param::BEATS_PER_MEASURE: pipeBPMSetMeasureDuration(p, low8(value)); break;
    case clock_param::BEAT_DURATION:
        pipeBPMSetBeatDuration(p, saturate8(value));
        if (ctx.memory)
            apply(ctx, Effect::ClockWait);
        break;
    case clock_param::TAP_TEMPO:
        if (value != 0 && ctx.memory)
            apply(ctx, Effect::ClockTap);
        break;
    case clock_param::NUDGE_FASTER:
    case clock_param::NUDGE_SLOWER:
        if (ctx.memory)
            apply(ctx, Effect::ClockNudge,
                  value == 0                           ? 0
                  : index == clock_param::NUDGE_FASTER ? 1
                                                       : 2);
        break;
    default: BasePipe::setParam(ctx, param, value); break;
    }
}

unsigned int BPMPipe::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    const unsigned index = param;
    const pipe_t& p = *ctx.pipe;
    switch (index) {
    case clock_param::TEMPO: return pipeBPMGetBPM(p);
    case clock_param::STARTED: return flag(pipeBPMGetStarted(p));
    case clock_param::BEATS_PER_MEASURE: return pipeBPMGetMeasureDuration(p);
    case clock_param::BEAT_DURATION: return pipeBPMGetBeatDuration(p);
    default: return BasePipe::getParam(ctx, param);
    }
}

// The wait is in accumulator units (ticks x 2^19) per clock message.
void BPMPipe::deriveWait(const pipe_t& p, BPMMemory& memory)
{
    // Indexed by the beat duration, each step doubling the wait. Example: tempo 3840 (120 BPM)
    // with entry 2 gives 4096000000 * 32 / 3840 = 34133333, or 65.1 ticks of 320 us. That is 20.8
    // ms, a 24th of a quarter note.
    static const unsigned long long beatTime[BEAT_DURATION_16 + 1] = {
        1024000000ull, 2048000000ull, 4096000000ull, 8192000000ull, 16384000000ull};
    const unsigned long long tempo = pipeBPMGetBPM(p);
    const unsigned char beat = pipeBPMGetBeatDuration(p);
    // Guards both the division and the table index. The previous wait stays in force in either
    // case.
    if (tempo == 0 || beat > BEAT_DURATION_16)
        return;
    const unsigned long long wait = (beatTime[beat] << 19) / (tempo << 14);
    // Below about 4 BPM (beat duration 4) the wait outgrows its 32 bits:
    // the slowest wait, not a wrapped fast one.
    if (wait != 0)
        memory.setWait(static_cast<uint32_t>(std::min(wait, 0xFFFFFFFFull)));
}

// Tap tempo: the mean tap interval f in 1/32 units gives the tempo
// 192000000 / f in 1/32 BPM, limited to 9600 (300 BPM).
void BPMPipe::tap(processing_context_t& ctx, BPMMemory& memory)
{
    pipe_t& p = *ctx.pipe;
    if (!ctx.resources)
        return;
    memory.registerTap(ctx.resources->getTime320us());
    const unsigned taps = memory.getTapCount();
    if (taps < 2)
        return;
    // Idle means stopped with no start pending. Then a full measure of taps is needed before
    // anything happens: with 4 beats, the fourth tap sets the tempo and schedules the start.
    // Otherwise two taps are enough to change the tempo.
    const bool idle = !pipeBPMGetStarted(p) && memory.getCountdown() == 0;
    if (idle && taps < pipeBPMGetMeasureDuration(p))
        return;
    // The span is summed interval by interval: 32 taps at a slow tempo span
    // more than the 16 bits of one time difference.
    const unsigned long long sum =
        static_cast<unsigned long long>(memory.getTapIntervalSum()) * 32u;
    const unsigned long long f = sum < taps - 1 ? 0 : sum / (taps - 1);
    // f x 2^14 is a 32-bit divisor. A mean interval of 8192 ticks or more
    // (inside the 3 s tap window) does not fit it; such a tap, like one of
    // no interval at all, keeps the tempo and changes nothing further.
    if (f == 0 || f >= (1ull << 18))
        return;
    // The constant is 192000000 x 2^28, matching the two shifts by 14. For f = 50000 the result is
    // 3840, which is 120 BPM.
    const unsigned long long g = (0xB71B0000000000ull / (f << 14)) >> 14;
    pipeBPMSetBPM(p, static_cast<unsigned short>(g < 9600 ? g : 9600));
    deriveWait(p, memory);
    // Converted back to whole ticks: f = 50000 gives 1562, one mean interval, so processTicks()
    // starts the clock on the beat after the last tap.
    if (idle)
        memory.setCountdown(static_cast<uint32_t>(f / 32));
}

// For a message the pipe creates itself: it is sent first, then the pipe's own state follows it
// just as for a received one.
void BPMPipe::handleRealtime(processing_context_t& ctx, unsigned char status)
{
    const midi_event_t event = midi_make_event(0, 0x0F, status);
    write(ctx, event);
    followRealtime(ctx, event);
}

bool BPMPipe::processEvent(processing_context_t& ctx, midi_event_t event)
{
    write(ctx, event);
    return followRealtime(ctx, event);
}

// Updates the state without writing the event, unlike processEvent(), which does both.
bool BPMPipe::processRealtime(processing_context_t& ctx, midi_event_t event)
{
    return followRealtime(ctx, event);
}

// Keeps the started flag, the accumulator and the wait in step with transport messages. The result
// is true for Start, Continue and Stop, which write the started flag of the record, and false for
// a song position, which touches just the memory.
bool BPMPipe::followRealtime(processing_context_t& ctx, midi_event_t event)
{
    pipe_t& p = *ctx.pipe;
    if (!ctx.memory || !isActive(p))
        return false;
    // Unless the pipe is a modifier, it follows the ports whose bit is set in its listen mask.
    if (!pipeBPMIsModifier(p) && !(pipeBPMGetListenMask(p) & (1u << midi_get_port(event))))
        return false;
    BPMMemory& memory = ctx.memory->as<BPMMemory>();
    const unsigned cin = event.cin();
    const unsigned char status = event.data(0);
    if ((cin == 2 || cin == 3 || cin == 5) && status == 0xF2) {
        memory.setTicks(0);
        // A wait of 0 is a signal to processTicks(): derive the wait again and send a clock
        // without delay.
        memory.setWait(0);
        return false;
    }
    if (cin != 0x0F || status < 0xFA || status > 0xFC)
        return false;
    // A transport message from elsewhere cancels the start a tap series has scheduled.
    memory.setCountdown(0);
    if (status == 0xFC) {
        pipeBPMSetStarted(p, false);
        memory.clearTaps();
        return true;
    }
    pipeBPMSetStarted(p, true);
    memory.setWait(0);
    // Start begins from an empty accumulator. Continue keeps the part of a clock already
    // accumulated.
    if (status == 0xFA)
        memory.setTicks(0);
    return true;
}

void BPMPipe::processTicks(processing_context_t& ctx, unsigned char ticks)
{
    pipe_t& p = *ctx.pipe;
    if (!ctx.memory || !isActive(p))
        return;
    BPMMemory& memory = ctx.memory->as<BPMMemory>();
    // Old taps have to be dropped here, even with the clock stopped, so that a later tap does not
    // form an interval with one from an abandoned series.
    if (ctx.resources)
        memory.dropOldTaps(ctx.resources->getTime320us(), TAP_WINDOW);
    if (!pipeBPMGetStarted(p)) {
        const uint32_t countdown = memory.getCountdown();
        if (countdown == 0)
            return;
        // While the clock is stopped, the remaining ticks are counted down and nothing is sent.
        // Once they are used up, the start below is made and the same call goes on to the clock
        // code.
        if (countdown > ticks) {
            memory.setCountdown(countdown - ticks);
            return;
        }
        // The countdown of a tap series ran out: the manual start action.
        setParam(ctx, static_cast<ParamIndex>(clock_param::START), 1);
    }
    // The nudge works on this local copy. The stored wait stays as derived, so the normal tempo
    // returns as soon as the nudge ends.
    unsigned long long wait = memory.getWait();
    if (wait != 0 && memory.getNudge() == BPMMemory::NUDGE_SLOWER)
        wait = std::min((wait * 576716u) >> 19, 0xFFFFFFFFull); // about 1.1, kept to 32 bits
    else if (wait != 0 && memory.getNudge() == BPMMemory::NUDGE_FASTER)
        wait = std::max((wait * 471859u) >> 19, 1ull); // about 0.9
    const midi_event_t clock = midi_make_event(0, 0x0F, 0xF8);
    if (wait != 0) {
        // Summed in 64 bits: a wait near 2^32 plus the new ticks outgrows 32.
        unsigned long long accumulator =
            memory.getTicks() + (static_cast<unsigned long long>(ticks) << 19);
        for (; accumulator > wait; accumulator -= wait)
            write(ctx, clock);
        // The loop leaves at most the wait, which is limited to 32 bits, so the narrowing loses
        // nothing.
        memory.setTicks(static_cast<uint32_t>(accumulator));
        return;
    }
    // No wait yet (after a start, a continue or a song position): derive
    // it and send the first clock at once. Without a tempo nothing runs.
    if (pipeBPMGetBPM(p) == 0)
        return;
    deriveWait(p, memory);
    // This call's ticks are not added to the accumulator; counting towards the second clock begins
    // with the next call.
    write(ctx, clock);
}

// Turns a change of the delay into clocks. `pending` is the number of clocks still to be
// swallowed, so a longer delay simply adds to it.
void TempoDelayPipe::shiftPending(processing_context_t& ctx, short steps)
{
    TempoDelayMemory& memory = ctx.memory->as<TempoDelayMemory>();
    if (steps >= 0) {
        memory.pending += steps;
        return;
    }
    // Each step of a shorter delay first cancels a swallow still outstanding; when none is left,
    // an extra clock is sent at once. With 2 pending and a change of -5, two are cancelled and
    // three clocks go out.
    for (int i = 0; i < -steps; ++i) {
        if (memory.pending > 0)
            --memory.pending;
        else if (ctx.transport)
            ctx.transport->writeEvent(midi_make_event(0, 0x0F, 0xF8));
    }
}

// Processing ---------------------------------------------------------------------

namespace {

bool isClock(midi_event_t e) { return e.data(0) == 0xF8; }
bool isStart(midi_event_t e) { return e.data(0) == 0xFA; }

// The mapped value's conversion of one index, or false when the index is
// not mapped; then the new value is stored only when it differs.
template <typename Convert>
bool mapIndex(processing_context_t& ctx, MidiPipelineBuilder& builder, ParamMapping mapping,
              unsigned char value, Convert convert)
{
    if (mapping.getParam() == PARAM_BYPASS)
        return BasePipe::mapBypass(ctx, builder, value);
    int converted = 0;
    // The && keeps an unmapped index from being stored: the converters may fill in `converted`
    // before they reject the index.
    return convert(static_cast<unsigned>(mapping.getParam()), value, converted)
           && storeMappedValue(ctx, builder, mapping.getParam(),
                               static_cast<unsigned int>(converted));
}

} // namespace

bool TempoDividerPipe::processEvent(processing_context_t& ctx, midi_event_t event)
{
    pipe_t& p = *ctx.pipe;
    if (!isActive(p) || event.cin() != 0x0F || !(isClock(event) || isStart(event))) {
        write(ctx, event);
        return false;
    }
    // The count lives in the record, not in a working memory, so the result has to report when it
    // changes.
    const unsigned short before = pipeTempoDividerGetPrivateData(p);
    unsigned short counter = 0;
    if (isClock(event)) {
        counter = static_cast<unsigned short>(before + 1);
        // With divisor 4 the clocks after a start count 1, 2, 3, 0, and the fourth passes.
        // Divisors 0 and 1 let every clock through. Testing for "at least" also catches a divisor
        // lowered below the current count.
        if (counter >= pipeTempoDividerGetDivisor(p))
            counter = 0;
    }
    pipeTempoDividerSetPrivateData(p, counter);
    // A Start passes whatever the count is and restarts it at 0. Stop and Continue have passed
    // further up without touching the count.
    if (isStart(event) || counter == 0)
        write(ctx, event);
    return counter != before;
}

bool TempoDividerPipe::processMappedChange(processing_context_t& ctx, MidiPipelineBuilder& builder,
                                           unsigned short, ParamMapping mapping,
                                           unsigned char value)
{
    return mapIndex(ctx, builder, mapping, value, [](unsigned index, unsigned v, int& out) {
        out = static_cast<int>(v / 2);
        return index == tempo_divider_param::DIVISOR;
    });
}

bool TempoDelayPipe::processEvent(processing_context_t& ctx, midi_event_t event)
{
    if (!ctx.memory || !isActive(*ctx.pipe) || event.cin() != 0x0F) {
        write(ctx, event);
        return false;
    }
    TempoDelayMemory& memory = ctx.memory->as<TempoDelayMemory>();
    const short steps = pipeTempoDelayGetSteps(*ctx.pipe);
    const midi_event_t clock = midi_make_event(0, 0x0F, 0xF8);
    if (steps >= 0) {
        // The first real-time message arms the delay, so it also works when the pipe joins a clock
        // already running and no Start comes.
        if (!memory.initialised) {
            memory.pending += steps;
            memory.initialised = 1;
        }
        if (isStart(event)) {
            // The Start itself is not delayed; the clocks after it are. With 6 steps, the Start
            // passes, six clocks are swallowed and the seventh is the first to arrive.
            memory.pending = steps;
        } else if (isClock(event) && memory.pending > 0) {
            --memory.pending;
            return false;
        }
        write(ctx, event);
        return false;
    }
    // Ahead: each start (and the first clock) is followed by the clocks it leads by.
    bool lead = isStart(event);
    if (!memory.initialised) {
        memory.pending = steps;
        memory.initialised = 1;
        lead = lead || isClock(event);
    }
    // The event goes out before the extra clocks, so a receiver has seen the Start when they
    // arrive. With -24 steps it is then one quarter note ahead.
    write(ctx, event);
    if (lead)
        for (int i = 0; i < -steps; ++i)
            write(ctx, clock);
    return false;
}

bool TempoDelayPipe::processMappedChange(processing_context_t& ctx, MidiPipelineBuilder& builder,
                                         unsigned short, ParamMapping mapping, unsigned char value)
{
    return mapIndex(ctx, builder, mapping, value, [](unsigned index, unsigned v, int& out) {
        // Centred on value 24: 0 gives 24 clocks ahead, 24 gives no shift and 127 gives a delay of
        // 103 clocks.
        out = static_cast<int>(v) - 24;
        return index == tempo_delay_param::STEPS;
    });
}

bool BPMPipe::processMappedChange(processing_context_t& ctx, MidiPipelineBuilder& builder,
                                  unsigned short, ParamMapping mapping, unsigned char value)
{
    const unsigned index = mapping.getParam();
    const ParamTriggerSource source = mapping.getTriggerSource();
    const bool fromCC = source == PARAM_TRIGGER_CC;
    switch (index) {
    case clock_param::START:
    case clock_param::CONTINUE:
    case clock_param::STOP:
    case clock_param::TAP_TEMPO:
        // An action fires on a full Control Change or any note; either way
        // the mapping reports a change.
        if (source != PARAM_TRIGGER_NEVER && (fromCC ? value == 127 : value != 0)
            && builder.getPipes())
            builder.getPipes()->setPipeParam(ctx, mapping.getParam(), 1);
        return true;
    case clock_param::NUDGE_FASTER:
    case clock_param::NUDGE_SLOWER: {
        // The nudge lives in the working memory, not the record: no change.
        const bool on = source != PARAM_TRIGGER_NEVER && (fromCC ? value > 63 : value != 0);
        if (builder.getPipes())
            builder.getPipes()->setPipeParam(ctx, mapping.getParam(), flag(on));
        return false;
    }
    default: break;
    }
    return mapIndex(ctx, builder, mapping, value, [](unsigned i, unsigned v, int& out) {
        switch (i) {
        // In 1/32 BPM this is 30 BPM plus 2 per step: 0 gives 30 BPM, 45 gives 3840 or 120 BPM,
        // and 127 gives 284 BPM.
        case clock_param::TEMPO: out = static_cast<int>(v * 64 + 960); return true;
        case clock_param::STARTED: out = v > 63; return true;
        case clock_param::BEATS_PER_MEASURE: out = static_cast<int>(v / 4); return true;
        // Spreads the values over the five durations: 25 gives 0, 26 gives 1 and 127 gives 4.
        case clock_param::BEAT_DURATION: out = static_cast<int>((v * 5 + 2) / 128); return true;
        default: return false;
        }
    });
}

// Sync Delay Ms ------------------------------------------------------------------

namespace {

// A ring entry holds the due time in its low 13 bits and the message code in the top 3. Times
// therefore wrap every 8192 ticks, about 2.6 s, and the longest delay is 8191 ticks.
constexpr uint16_t DUE_MASK = 0x1FFF;
// Message codes 0-5; 7 stands for any other byte and is sent as an empty event.
constexpr unsigned char SHIFTED_STATUS[6] = {0xF8, 0xFA, 0xFB, 0xFC, 0xFE, 0xFF};
constexpr uint16_t OTHER_CODE = 7;

uint16_t codeOf(unsigned char status)
{
    for (uint16_t code = 0; code < 6; ++code)
        if (SHIFTED_STATUS[code] == status)
            return code;
    return OTHER_CODE;
}

midi_event_t messageOf(uint16_t entry)
{
    const unsigned code = entry >> 13;
    return code < 6 ? midi_make_event(0, 0x0F, SHIFTED_STATUS[code]) : midi_event_t{};
}

// Whether an entry is due at `now` (13 bits). A pending entry lies at most
// `delay` ahead; anything else has been reached. Judging by the delay, not
// by a fixed half of the 13-bit range, keeps delays above 4095 ticks from
// firing at once when their due time wraps past 8191.
bool isDue(uint16_t entry, uint16_t now, uint16_t delay)
{
    // With a delay of 5000, a message taken at 8000 is due at 4808. At 8000 the distance is 5000,
    // still waiting; at 4811 it is 8189, more than the delay, so the entry counts as reached. Here
    // a call may come up to 3191 ticks late.
    const uint16_t ahead = static_cast<uint16_t>((entry - now) & DUE_MASK);
    return ahead == 0 || ahead > delay;
}

} // namespace

void SyncShiftMs::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    const unsigned index = param;
    pipe_t& p = *ctx.pipe;
    if (index == PARAM_BYPASS) {
        setBypassEffectOnSwitchOff(ctx, value, Effect::SyncShiftMsBypass);
        return;
    }
    if (index != sync_shift_ms_param::DELAY)
        return;
    const unsigned short delay = static_cast<unsigned short>(value & DUE_MASK);
    const unsigned short old = pipeSyncShiftMsGetDelay(p);
    // Has to come before the record is written, because retime() adds the change to the delay
    // still stored there. A negative difference wraps as unsigned and is negative again as
    // retime()'s int.
    if (delay != old && ctx.memory)
        apply(ctx, Effect::SyncShiftMsRetime, static_cast<unsigned int>(delay - old));
    pipeSyncShiftMsSetDelay(p, delay);
}

unsigned int SyncShiftMs::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    const unsigned index = param;
    return index == sync_shift_ms_param::DELAY ? pipeSyncShiftMsGetDelay(*ctx.pipe) & DUE_MASK
                                               : BasePipe::getParam(ctx, param);
}

// Moves the waiting messages to a new delay. All entries shift by the same amount, so their order
// in the ring stays the order of their due times.
void SyncShiftMs::retime(processing_context_t& ctx, int change)
{
    SyncShiftMsMemory& m = ctx.memory->as<SyncShiftMsMemory>();
    const uint16_t delay = static_cast<uint16_t>(
        (static_cast<int>(pipeSyncShiftMsGetDelay(*ctx.pipe) & DUE_MASK) + change) & DUE_MASK);
    // A shorter delay can put entries in the past; those are sent here in ring order. From 1000 to
    // 400, an entry with 500 ticks left is sent and one with 900 left keeps 300. At a new delay of
    // 0 every entry counts as due, so the ring empties before processEvent() starts passing
    // messages directly.
    const bool sendDue = change < 0 && ctx.resources;
    const uint16_t now = ctx.resources ? ctx.resources->getTime320us() & DUE_MASK : 0;
    uint16_t kept = m.head;
    for (uint16_t i = m.head; i != m.tail; i = (i + 1) % SyncShiftMsMemory::RING) {
        const uint16_t entry =
            static_cast<uint16_t>((m.ring[i] & ~DUE_MASK) | ((m.ring[i] + change) & DUE_MASK));
        if (sendDue && isDue(entry, now, delay)) {
            if (ctx.transport)
                ctx.transport->writeEvent(messageOf(entry));
            continue;
        }
        // Packs the remaining entries in place; `kept` does not overtake `i`, so no unread entry
        // is lost.
        m.ring[kept] = entry;
        kept = (kept + 1) % SyncShiftMsMemory::RING;
    }
    m.tail = kept;
}

// Sends the waiting Start, Continue, Stop and System Reset messages in order and discards clocks,
// Active Sensing and empty events. A lost Stop would leave receivers running, while late clocks
// would arrive as a burst. The caller has to supply both memory and transport.
void SyncShiftMs::flushOnBypass(processing_context_t& ctx)
{
    SyncShiftMsMemory& m = ctx.memory->as<SyncShiftMsMemory>();
    for (uint16_t i = m.head; i != m.tail; i = (i + 1) % SyncShiftMsMemory::RING) {
        const unsigned code = m.ring[i] >> 13;
        if (code == 1 || code == 2 || code == 3 || code == 5)
            ctx.transport->writeEvent(messageOf(m.ring[i]));
    }
    m.tail = m.head;
}

bool SyncShiftMs::processEvent(processing_context_t& ctx, midi_event_t event)
{
    const uint16_t delay = pipeSyncShiftMsGetDelay(*ctx.pipe) & DUE_MASK;
    if (!isActive(*ctx.pipe) || !ctx.memory || !ctx.resources || delay == 0
        || event.cin() != 0x0F) {
        write(ctx, event);
        return false;
    }
    SyncShiftMsMemory& m = ctx.memory->as<SyncShiftMsMemory>();
    // One slot stays free, because head equal to tail means an empty ring.
    const uint16_t next = (m.tail + 1) % SyncShiftMsMemory::RING;
    if (next == m.head)
        return false; // full: the message is lost
    const uint16_t due = (ctx.resources->getTime320us() + delay) & DUE_MASK;
    // Just the code of the status byte is stored, so the port is not kept: messageOf() builds the
    // message on cable 0.
    m.ring[m.tail] = static_cast<uint16_t>(codeOf(event.data(0)) << 13 | due);
    m.tail = next;
    return false;
}

void SyncShiftMs::processTicks(processing_context_t& ctx, unsigned char)
{
    if (!ctx.memory || !ctx.resources)
        return;
    SyncShiftMsMemory& m = ctx.memory->as<SyncShiftMsMemory>();
    const uint16_t now = ctx.resources->getTime320us() & DUE_MASK;
    const uint16_t delay = pipeSyncShiftMsGetDelay(*ctx.pipe) & DUE_MASK;
    // Stops at the first entry not yet due; the later ones are due no earlier. The time comes from
    // the clock, not from the tick argument, so several entries can go out in one call.
    for (; m.head != m.tail && isDue(m.ring[m.head], now, delay);
         m.head = (m.head + 1) % SyncShiftMsMemory::RING)
        write(ctx, messageOf(m.ring[m.head]));
}

bool SyncShiftMs::processMappedChange(processing_context_t& ctx, MidiPipelineBuilder& builder,
                                      unsigned short, ParamMapping mapping, unsigned char value)
{
    return mapIndex(ctx, builder, mapping, value, [](unsigned index, unsigned v, int& out) {
        // Rounded to the nearest tick: 64 gives 1575 ticks, about 504 ms, and 127 gives 3125
        // ticks, exactly 1 s.
        out = static_cast<int>((v * 3125 + 63) / 127);
        return index == sync_shift_ms_param::DELAY;
    });
}

} // namespace midilib
