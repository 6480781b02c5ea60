// CC LFO, source (14) and modifier (15): parameter codec, side effects and processing.

#include "pipe_library/pipes/lfo.h"

#include "pipe_library/midi_pipes.h"
#include "pipe_library/midi_pipeline_builder.h"
#include "pipe_library/midi_queue.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace midilib {

using namespace codec;

// Produces a slow waveform as Control Change messages, either on its own or mixed with an incoming
// controller. The setters write the pipe record and refresh the values derived from it in
// LFOMemory. On ticks, time is gathered until a step is due; the waveform is then evaluated, a
// changed value goes to output(), and the position advances by a fixed increment or by following
// counted clocks. The modifier's events supply the held controller value, the clock count and the
// restarts. A step period of 0 makes the memory take its start values from the record before it is
// next used for stepping.
void LFOPipe::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    const unsigned index = param;
    pipe_t& p = *ctx.pipe;
    if (index == PARAM_BYPASS) {
        setBypassParam(p, value);
        return;
    }
    // Acts on any value, and ahead of the range and equality tests below, so a repeated restart
    // works each time. Without a memory it still sets the running flag.
    if (index == lfo_param::RESTART) {
        if (ctx.memory)
            apply(ctx, Effect::LfoRestart);
        pipeLFOSetRunning(p, true);
        return;
    }
    // An unchanged value stops here and causes no side effects. This matters most for SYNC, whose
    // case stops the LFO and overwrites the rate.
    if (index > lfo_param::FOURTEEN_BIT || value == getParam(ctx, param))
        return;
    switch (index) {
    case lfo_param::CC: pipeLFOSetCC(p, low8(value)); break;
    case lfo_param::RESOLUTION:
        pipeLFOSetResolution(p, low8(value));
        if (ctx.memory) {
            // The order counts: the increment is computed from the step length that the first
            // effect sets.
            apply(ctx, Effect::LfoStepConstants);
            apply(ctx, Effect::LfoIncrement);
        }
        break;
    case lfo_param::RATE:
        pipeLFOSetRate(p, low16(value));
        if (ctx.memory)
            apply(ctx, Effect::LfoIncrement);
        break;
    case lfo_param::PHASE:
        pipeLFOSetPhase(p, low8(value));
        if (ctx.memory)
            apply(ctx, Effect::LfoPhaseOffset);
        break;
    case lfo_param::DEPTH: pipeLFOSetDepth(p, low8(value)); break;
    case lfo_param::WAVEFORM: pipeLFOSetWaveform(p, low8(value)); break;
    case lfo_param::DUTY_CYCLE: pipeLFOSetDutyCycle(p, low8(value)); break;
    case lfo_param::RUNNING: {
        const bool wasRunning = pipeLFOIsRunning(p);
        pipeLFOSetRunning(p, value != 0);
        // Just the step from off to on restarts the cycle. A value of 5 on a running LFO passes
        // the equality test above, but wasRunning keeps the position from jumping.
        if (!wasRunning && value != 0 && ctx.memory)
            apply(ctx, Effect::LfoRestart);
        break;
    }
    case lfo_param::OUTPUT_ON: {
        const bool wasOn = pipeLFOIsOutputOn(p);
        pipeLFOSetOutputOn(p, value != 0);
        // The waveform goes on while the output is off, so here just the last values return to the
        // centre and the position is kept.
        if (!wasOn && value != 0 && ctx.memory)
            apply(ctx, Effect::LfoOutputRestart);
        break;
    }
    case lfo_param::MODE: pipeLFOSetMode(p, low8(value)); break;
    case lfo_param::RETRIGGER_ON_NOTES: pipeLFOSetRetriggerOnNotes(p, low8(value)); break;
    case lfo_param::SYNC: {
        // The output is switched off around the rate change and back on.
        const bool outputOn = pipeLFOIsOutputOn(p);
        if (outputOn)
            pipeLFOSetOutputOn(p, false);
        pipeLFOSetRunning(p, false);
        // The rate field changes its unit with the sync flag, so the old number cannot be kept.
        // Synced it means clocks per cycle, and 96 MIDI clocks are four quarter notes; free
        // running it is in 1/1024 Hz, and 1024 is one cycle per second. The LFO stays stopped
        // until something sets it running again.
        pipeLFOSetRate(p, value != 0 ? 96 : 1024);
        pipeLFOSetSyncOn(p, value != 0);
        if (outputOn)
            pipeLFOSetOutputOn(p, true);
        if (ctx.memory)
            apply(ctx, Effect::LfoIncrement);
        break;
    }
    case lfo_param::RETRIGGER_ON_SYS_COMMON: pipeLFOSetRetriggerOnSysCommonOn(p, value != 0); break;
    case lfo_param::START_ON_SYS_COMMON: pipeLFOSetStartOnSysCommonOn(p, value != 0); break;
    case lfo_param::ONE_SHOT: pipeLFOSetOneShot(p, value != 0); break;
    case lfo_param::FOURTEEN_BIT: pipeLFOSet14Bit(p, value != 0); break;
    default: break;
    }
}

unsigned int LFOPipe::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    const unsigned index = param;
    const pipe_t& p = *ctx.pipe;
    switch (index) {
    case lfo_param::CC: return pipeLFOGetCC(p);
    case lfo_param::RESOLUTION: return pipeLFOGetResolution(p);
    case lfo_param::RATE: return pipeLFOGetRate(p);
    case lfo_param::PHASE: return pipeLFOGetPhase(p);
    case lfo_param::DEPTH: return pipeLFOGetDepth(p);
    case lfo_param::WAVEFORM: return pipeLFOGetWaveform(p);
    case lfo_param::DUTY_CYCLE: return pipeLFOGetDutyCycle(p);
    case lfo_param::RUNNING: return flag(pipeLFOIsRunning(p));
    case lfo_param::OUTPUT_ON: return flag(pipeLFOIsOutputOn(p));
    case lfo_param::MODE: return pipeLFOGetMode(p);
    case lfo_param::RETRIGGER_ON_NOTES: return pipeLFOGetRetriggerOnNotes(p);
    case lfo_param::SYNC: return flag(pipeLFOIsSyncOn(p));
    case lfo_param::RETRIGGER_ON_SYS_COMMON: return flag(pipeLFOIsRetriggerOnSysCommonOn(p));
    case lfo_param::START_ON_SYS_COMMON: return flag(pipeLFOIsStartOnSysCommonOn(p));
    case lfo_param::ONE_SHOT: return flag(pipeLFOIsOneShot(p));
    case lfo_param::FOURTEEN_BIT: return flag(pipeLFOIs14Bit(p));
    default: return BasePipe::getParam(ctx, param);
    }
}

// Processing ---------------------------------------------------------------------

namespace {

constexpr uint16_t CENTRE = 8192;
// Belongs together with the two tables below: 8 steps of 400000 units make 3200000 units a second,
// or 3125 ticks of 0.32 ms. Each STEP_LENGTH is its STEP_PERIOD divided by 3200000, so a change to
// one of the three needs the others changed too.
constexpr unsigned ACCUMULATOR_PER_TICK = 1024;
// By resolution: 8, 16, 64 and 128 steps per second.
constexpr uint32_t STEP_PERIOD[4] = {400000, 200000, 50000, 25000};
constexpr float STEP_LENGTH[4] = {0.125f, 0.0625f, 0.015625f, 0.0078125f};
// Clocks per cycle of a synced LFO, by mapped value.
constexpr unsigned short SYNCED_RATES[] = {2,  3,  4,  6,  8,  9,   12,  16,  18,  24,  32,
                                           36, 48, 64, 72, 96, 144, 192, 288, 384, 768, 1536};
constexpr unsigned SYNCED_RATE_COUNT = sizeof SYNCED_RATES / sizeof SYNCED_RATES[0];

float frac(float x) { return x - std::floor(x); }

// A new rand() value scaled to -D..D.
long noise(float depth)
{
    // The divisor expects a RAND_MAX of 2147483647: a rand() of 0 gives -D, the middle of the
    // range 0 and the top D.
    return std::lroundf(depth * (static_cast<float>(std::rand()) / 2147483648.0f - 0.5f) * 2.0f);
}

// Clamping before the shift clips a wave that is too large instead of letting it wrap. Depth 64
// swings by 64 * 128 = 8192, which already fills 0 to 16383; greater depths flatten the peaks.
uint16_t to14Bit(long v) { return static_cast<uint16_t>(std::clamp(v, -8192L, 8191L) + CENTRE); }

// The waveform's 14-bit value at the memory's position.
uint16_t waveValue(const pipe_t& p, const LFOMemory& m)
{
    const float x = m.position + m.phaseOffset;
    const float depth = static_cast<float>(pipeLFOGetDepth(p)) * 128.0f;
    // The ends of the range give a pulse without edges: at 255 the width is 1, which frac() stays
    // below, and at 0 no position is below it. Sample and hold then finds no new edge to sample
    // at.
    const float pulseWidth = static_cast<float>(pipeLFOGetDutyCycle(p)) / 255.0f;
    long v = 0;
    switch (pipeLFOGetWaveform(p)) {
    // Starts at the centre and jumps at half a cycle: x = 0.25 gives D/2, while x = 0.75 becomes
    // 0.75 - 1 and gives -D/2.
    case LFO_SAW_UP: v = std::lroundf(depth * (x - std::floor(x + 0.5f)) * 2.0f); break;
    case LFO_SAW_DOWN: v = -std::lroundf(depth * (x - std::floor(x + 0.5f)) * 2.0f); break;
    case LFO_SINE:
        v = std::lroundf(static_cast<float>(std::sin(2.0 * M_PI * static_cast<double>(x))) * depth);
        break;
    case LFO_SQUARE: v = std::lroundf(frac(x) < 0.5f ? depth : -depth); break;
    case LFO_PWM:
    case LFO_SAMPLE_AND_HOLD: // the pulse's edges take the samples
        v = std::lroundf(frac(x) < pulseWidth ? depth : -depth);
        break;
    case LFO_TRIANGLE:
        // The quarter-cycle shift makes it begin at the centre and rise, in phase with the sine: x
        // = 0 gives 0, 0.25 gives D and 0.75 gives -D.
        v = std::lroundf(depth * (1.0f - 4.0f * std::fabs(0.5f - frac(x + 0.25f))));
        break;
    case LFO_NOISE: v = noise(depth); break;
    default: break; // waveforms 8-15 have no shape: the centre
    }
    return to14Bit(v);
}

// Leaves the held controller value, the held notes and the accumulator alone, so a one-shot that
// runs again still knows its input. The step period set here is what marks the memory as
// initialised.
void initialise(const pipe_t& p, LFOMemory& m)
{
    LFOPipe::setStepConstants(p, m);
    LFOPipe::setIncrement(p, m);
    LFOPipe::setPhaseOffset(p, m);
    m.position = m.syncTotal = m.syncPrevious = m.previousDiff = 0;
    m.lastComputed = m.lastSent = CENTRE;
    m.clockCount = 0;
    m.clocksPerStep = 0.01f;
}

} // namespace

// Uses ctx.memory without a test, so a caller has to check it first, as setParam does.
void LFOPipe::applyEffect(processing_context_t& ctx, Effect effect)
{
    pipe_t& p = *ctx.pipe;
    LFOMemory& m = ctx.memory->as<LFOMemory>();
    // A memory not yet initialised takes all of this from the record on its
    // first use; setting its step period now would skip that.
    const bool initialised = m.stepPeriod != 0;
    switch (effect) {
    case Effect::LfoStepConstants:
        if (initialised)
            setStepConstants(p, m);
        break;
    case Effect::LfoIncrement:
        if (initialised)
            setIncrement(p, m);
        break;
    // This effect and the two below need no guard: they do not touch the step period, so an unused
    // memory still gets its full initialisation later.
    case Effect::LfoPhaseOffset: setPhaseOffset(p, m); break;
    case Effect::LfoRestart: restart(p, m); break;
    case Effect::LfoOutputRestart: restartOutput(m); break;
    default: break;
    }
}

void LFOPipe::setStepConstants(const pipe_t& p, LFOMemory& m)
{
    // The mask keeps the index inside the four-entry tables whatever the record holds.
    const unsigned resolution = pipeLFOGetResolution(p) & 3;
    m.stepPeriod = STEP_PERIOD[resolution];
    m.stepLength = STEP_LENGTH[resolution];
}

void LFOPipe::setIncrement(const pipe_t& p, LFOMemory& m)
{
    // Cycles per second times seconds per step. Rate 1024 with a step length of 0.0078125 gives
    // 1/128 of a cycle per step, so 128 steps make one cycle.
    m.increment = static_cast<float>(pipeLFOGetRate(p)) * (1.0f / 1024.0f) * m.stepLength;
}

void LFOPipe::setPhaseOffset(const pipe_t& p, LFOMemory& m)
{
    m.phaseOffset = static_cast<float>(pipeLFOGetPhase(p)) / 256.0f;
}

void LFOPipe::restart(pipe_t& p, LFOMemory& m)
{
    m.accumulator = 0;
    // The clock count and the synced position must be cleared together, because advanceSynced
    // works on their difference; clearing one alone would make the LFO race or stall. The speed
    // estimate clocksPerStep is kept, so a synced LFO goes on at its present tempo.
    m.clockCount = 0;
    m.position = m.syncTotal = m.syncPrevious = 0;
    m.lastComputed = m.lastSent = CENTRE;
    pipeLFOSetRunning(p, true);
}

void LFOPipe::restartOutput(LFOMemory& m) { m.lastComputed = m.lastSent = CENTRE; }

LFOMemory& LFOPipe::memoryOf(processing_context_t& ctx)
{
    LFOMemory& m = ctx.memory->as<LFOMemory>();
    // True for a new memory and also for a one-shot that has ended, which therefore begins a fresh
    // cycle when it is next run.
    if (m.stepPeriod == 0)
        initialise(*ctx.pipe, m);
    return m;
}

void LFOPipe::output(processing_context_t& ctx, LFOMemory& m, uint16_t x, bool fromInput)
{
    const pipe_t& p = *ctx.pipe;
    if (!pipeLFOIsOutputOn(p))
        return;
    const bool sampleHold = pipeLFOGetWaveform(p) == LFO_SAMPLE_AND_HOLD;
    int value = x;
    switch (pipeLFOGetMode(p)) {
    case LFO_MODE_FREE_RUNNING:
        // Free running ignores the input value. For other waveforms an arriving controller offers
        // the last computed value again, which the comparison below drops if it was the last one
        // sent.
        if (fromInput && sampleHold)
            return;
        break;
    case LFO_MODE_PASSIVE_MOD:
        // Passive modulation sends nothing on ticks, only in answer to an incoming controller
        // value. A source, which ignores events, is therefore silent in this mode.
        if (!fromInput)
            return;
        // For the ordinary waveforms the two centres cancel out: a held 12800 (controller value
        // 100) and x = 10240, which is 2048 above the centre, give 14848, sent as 116. The clamp
        // limits are shifted by 8192 to match.
        [[fallthrough]];
    case LFO_MODE_ACTIVE_MOD:
        // The input value shifted by the LFO's offset; sample and hold
        // scales its sample by the depth instead.
        if (sampleHold)
            value = std::clamp(m.held() + (x - CENTRE) * pipeLFOGetDepth(p) / 128, 0, 16383);
        else
            value = std::clamp(x + m.held(), 8192, 24575) - 8192;
        break;
    default: return;
    }
    const bool fine = pipeLFOIs14Bit(p);
    // Without the fine part just the upper seven bits are compared, since the rest would not be
    // sent: 8192 to 8319 are all controller value 64.
    if (fine ? value == m.lastSent : value >> 7 == m.lastSent >> 7)
        return;
    m.lastSent = static_cast<uint16_t>(value);
    const unsigned char cc = pipeLFOGetCC(p);
    write(ctx, midi_make_event(15, 0x0B, 0xB0, cc, static_cast<unsigned char>(value >> 7)));
    // MIDI pairs a controller with the one 32 above it for the low seven bits. The limit keeps
    // that number valid, as 95 + 32 = 127.
    if (fine && cc < 96)
        write(ctx, midi_make_event(15, 0x0B, 0xB0, static_cast<unsigned char>(cc + 32),
                                   static_cast<unsigned char>(value & 0x7F)));
}

// A smoothing loop that lets the position follow clocks that arrive unevenly. Each pass moves the
// slow speed estimate by a twentieth of the error and then advances by that estimate plus 0.4 of
// the error, damped a little when the last advance differed from the one before. The caller must
// pass at least one step, as the error is divided by it.
void LFOPipe::advanceSynced(const pipe_t& p, LFOMemory& m, unsigned steps)
{
    // A rate of 0 clocks per cycle holds the position, as a free-running
    // rate of 0 does.
    const unsigned rate = pipeLFOGetRate(p);
    for (unsigned i = 0; i < steps; ++i) {
        const float total = m.syncTotal;
        const float diff = total - m.syncPrevious;
        // Clocks still to cover per step, less the last advance. With 10 clocks counted, total 4,
        // previous total 2 and one step, the error is 6 - 2 = 4; an estimate of 2 becomes 2.2 and,
        // with a steady advance, g is 1.6 + 2.2 = 3.8.
        const float err =
            (static_cast<float>(m.clockCount) - total) / static_cast<float>(steps) - diff;
        m.clocksPerStep = std::clamp(err * 0.05f + m.clocksPerStep, 0.01f, 12500.0f);
        // The lower limit keeps the advance positive, so the position does not run backwards when
        // the estimate is ahead of the clocks.
        const float g = std::clamp(
            (diff - m.previousDiff) * -0.00125f + err * 0.4f + m.clocksPerStep, 0.01f, 12500.0f);
        m.previousDiff = diff;
        m.syncPrevious = total;
        m.syncTotal = total + g;
        if (rate != 0)
            m.position += g / static_cast<float>(rate);
    }
}

void LFOPipe::processTicks(processing_context_t& ctx, unsigned char ticks)
{
    pipe_t& p = *ctx.pipe;
    if (!ctx.memory || !isActive(p) || !pipeLFOIsRunning(p))
        return;
    LFOMemory& m = memoryOf(ctx);
    m.accumulator += ticks * ACCUMULATOR_PER_TICK;
    if (m.accumulator < m.stepPeriod)
        return;
    // Several steps may be due at once; they yield one value but advance the position in full. The
    // remainder carries over: at a period of 25000, 25 ticks make 25600 units, one step with 600
    // left.
    const unsigned steps = m.accumulator / m.stepPeriod;
    m.accumulator %= m.stepPeriod;

    // Evaluated before the position moves, so the first step after a restart shows the start of
    // the cycle.
    const uint16_t value = waveValue(p, m);
    // For sample and hold this is the pulse, not the sample: a change means an edge, and
    // lastComputed has to keep the pulse level for the next edge to be seen.
    if (value != m.lastComputed) {
        output(ctx, m, pipeLFOGetWaveform(p) == LFO_SAMPLE_AND_HOLD ? sampleHoldValue(ctx) : value,
               false);
        m.lastComputed = value;
    }

    if (pipeLFOIsSyncOn(p))
        advanceSynced(p, m, steps);
    else
        m.position += static_cast<float>(steps) * m.increment;
    if (pipeLFOIsOneShot(p) && m.position >= 1.0f) {
        // The non-zero position is what tells an ended one-shot from an unused memory in the
        // modifier's processEvent.
        m.position = 0.9999f;
        m.stepPeriod = 0;
        pipeLFOSetRunning(p, false);
    } else if (!std::isfinite(m.position)) {
        // Infinity or NaN would not come back into range by subtraction.
        m.position = 0;
    } else if (m.position > 1.0f) {
        // Position 2.25 loses ceil(1.25) = 2 and becomes 0.25; exactly 2 loses 1 and becomes 1,
        // the same point of the wave as 0.
        m.position -= std::ceil(m.position - 1.0f); // into (0, 1]
    }
}

bool LFOPipe::processMappedChange(processing_context_t& ctx, MidiPipelineBuilder& builder,
                                  unsigned short, ParamMapping mapping, unsigned char value)
{
    const unsigned index = mapping.getParam();
    const unsigned v = value;
    unsigned int converted = 0;
    switch (index) {
    case PARAM_BYPASS: return mapBypass(ctx, builder, value);
    case lfo_param::CC: converted = v; break;
    case lfo_param::RESOLUTION: converted = v / 32; break;
    case lfo_param::RATE:
        // The mapped value picks one of 22 steps: 0 gives 2 clocks, 64 gives entry 11 with 36
        // clocks, and 127 gives entry 21 with 1536.
        if (pipeLFOIsSyncOn(*ctx.pipe)) {
            // Values above 127 (applied as they are) end at the table's last rate.
            converted = SYNCED_RATES[std::min((v * 22 + 11) / 128, SYNCED_RATE_COUNT - 1)];
        } else {
            // Squaring gives the slow rates more of the control's travel: 0 stores 32, the middle
            // is about 7.6 Hz and 127 stores 30720.
            const float x = static_cast<float>(v) / 127.0f; // 0.03125 to 30 Hz
            converted = static_cast<unsigned int>((x * x * 29.96875f + 0.03125f) * 1024.0f);
        }
        break;
    case lfo_param::PHASE:
    case lfo_param::DEPTH:
    case lfo_param::DUTY_CYCLE: converted = v * 2; break;
    case lfo_param::WAVEFORM: converted = v / 16; break;
    case lfo_param::MODE:
    // Three ranges: 0 to 42 select 0, 43 to 85 select 1, and 86 to 127 select 2.
    case lfo_param::RETRIGGER_ON_NOTES: converted = v / 43; break;
    case lfo_param::RESTART:
        // A restart has no value to store, so it goes out as a parameter change with a fixed 1.
        if (builder.getPipes())
            builder.getPipes()->setPipeParam(ctx, mapping.getParam(), 1);
        return true;
    case lfo_param::RUNNING:
    case lfo_param::OUTPUT_ON:
    case lfo_param::SYNC:
    case lfo_param::RETRIGGER_ON_SYS_COMMON:
    case lfo_param::START_ON_SYS_COMMON:
    case lfo_param::ONE_SHOT:
    case lfo_param::FOURTEEN_BIT: converted = flag(v > 63); break;
    default: return false;
    }
    return storeMappedValue(ctx, builder, mapping.getParam(), converted);
}

bool LFOSourcePipe::processEvent(processing_context_t&, midi_event_t) { return false; }

uint16_t LFOSourcePipe::sampleHoldValue(const processing_context_t& ctx) const
{
    // A source has no input to sample, so each edge draws a new random value within the depth.
    return to14Bit(noise(static_cast<float>(pipeLFOGetDepth(*ctx.pipe)) * 128.0f));
}

// The sample is the held input itself. Free running sends it as it is; with modulation, output()
// adds its scaled distance from the centre: held 9216 at depth 64 gives 9216 + 1024 * 64 / 128 =
// 9728.
uint16_t LFOModifierPipe::sampleHoldValue(const processing_context_t& ctx) const
{
    return ctx.memory ? ctx.memory->as<LFOMemory>().held() : CENTRE;
}

bool LFOModifierPipe::processEvent(processing_context_t& ctx, midi_event_t event)
{
    pipe_t& p = *ctx.pipe;
    if (!ctx.memory || !isActive(p)) {
        write(ctx, event);
        return false;
    }
    LFOMemory& m = ctx.memory->as<LFOMemory>();
    // A memory never used (all zeros) gets its start values here. A one-shot
    // that ended has a step period of 0 too, but holds its position below 1
    // and keeps the value it last computed until it runs again.
    if (m.stepPeriod == 0 && m.position == 0)
        initialise(p, m);
    // Restarts and transport messages can switch the running flag in the record; comparing with
    // this copy tells the caller whether that happened.
    const pipe_t before = p;
    const unsigned cin = event.cin();
    const unsigned char status = event.data(0);
    const unsigned char cc = pipeLFOGetCC(p);
    if (cin == 0x0B && status == 0xB0 && event.data(1) == cc) {
        // The modulated controller: its value is held and replaced.
        m.setHeld(static_cast<uint16_t>((m.held() & 0x7F) | (event.data(2) & 0x7F) << 7));
        m.heldFlag = 0;
        output(ctx, m,
               pipeLFOGetWaveform(p) == LFO_SAMPLE_AND_HOLD ? sampleHoldValue(ctx) : m.lastComputed,
               true);
        return false;
    }
    // The fine half is stored without sending anything; it takes effect with the next output.
    if (cin == 0x0B && status == 0xB0 && pipeLFOIs14Bit(p) && event.data(1) == cc + 32
        && m.heldFlag == 0) {
        m.setHeld(static_cast<uint16_t>((m.held() & ~0x7Fu) | (event.data(2) & 0x7F)));
        return false;
    }
    const unsigned retrigger = pipeLFOGetRetriggerOnNotes(p);
    unsigned char channel;
    if (isNoteOnEvent(event)) {
        // The chord test must come before the new note is entered below, or the set would not be
        // empty for the first key. Notes of all channels share this one set.
        if (retrigger == LFO_RETRIGGER_ON_NOTE
            || (retrigger == LFO_RETRIGGER_ON_CHORD && m.notes.isAllNotesOff()))
            restart(p, m);
        m.notes.setNoteOn(event.data(1));
    } else if (isNoteOffEvent(event)) {
        m.notes.setNoteOff(event.data(1));
    } else if (midi_is_all_notes_off(event, &channel)) {
        m.notes.reset();
    } else if ((cin == 2 || cin == 3 || cin == 5) && status == 0xF2) {
        if (pipeLFOIsRetriggerOnSysCommonOn(p))
            restart(p, m);
    } else if (cin == 0x0F) {
        const bool follows = pipeLFOIsStartOnSysCommonOn(p);
        if (status == 0xF8) {
            // Clocks count even while the LFO is stopped.
            ++m.clockCount;
        } else if (status == 0xFA || status == 0xFB) {
            // Start and Continue let an LFO stopped in mid-cycle go on from where it was, with the
            // speed estimate built up anew. Start alone can also return it to the beginning.
            if (follows && !pipeLFOIsRunning(p)) {
                pipeLFOSetRunning(p, true);
                m.clocksPerStep = 0.01f;
                m.previousDiff = 0;
            }
            if (status == 0xFA && pipeLFOIsRetriggerOnSysCommonOn(p))
                restart(p, m);
        } else if (status == 0xFC && follows) {
            pipeLFOSetRunning(p, false);
        }
    }
    write(ctx, event);
    return p != before;
}

} // namespace midilib
