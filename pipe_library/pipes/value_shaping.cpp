// Limiter (19), Equalizer (24) and Rescale (25): pipes that shape the value of one message kind:
// parameter codec and side effects.

#include "pipe_library/pipes/value_shaping.h"

#include "pipe_library/midi_memory.h"
#include "pipe_library/midi_queue.h"

#include <cmath>

namespace midilib {

using namespace codec;

// Limits and ID keep their low seven bits, so 200 is stored as 72. Minimum and maximum aren't
// checked against each other, because clampTo takes its bounds in either order. A kind that
// shapedByte doesn't know leaves events unchanged.
void LimiterPipe::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    const unsigned index = param;
    pipe_t& p = *ctx.pipe;
    switch (index) {
    case limiter_param::KIND: pipeRescaleLimiterSetKind(p, low8(value)); break;
    case limiter_param::MINIMUM:
        pipeLimiterSetMin(p, static_cast<unsigned char>(value & 0x7F));
        break;
    case limiter_param::MAXIMUM:
        pipeLimiterSetMax(p, static_cast<unsigned char>(value & 0x7F));
        break;
    case limiter_param::ID:
        pipeRescaleLimiterSetId(p, static_cast<unsigned char>(value & 0x7F));
        break;
    case limiter_param::ANY_ID: pipeRescaleLimiterSetAny(p, value != 0); break;
    default: BasePipe::setParam(ctx, param, value); break;
    }
}

unsigned int LimiterPipe::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    const unsigned index = param;
    const pipe_t& p = *ctx.pipe;
    switch (index) {
    case limiter_param::KIND: return pipeRescaleLimiterGetKind(p);
    case limiter_param::MINIMUM: return pipeLimiterGetMin(p);
    case limiter_param::MAXIMUM: return pipeLimiterGetMax(p);
    case limiter_param::ID: return pipeRescaleLimiterGetId(p);
    case limiter_param::ANY_ID: return flag(pipeRescaleLimiterIsAny(p));
    default: return BasePipe::getParam(ctx, param);
    }
}

void EqualizerPipe::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    const unsigned index = param;
    pipe_t& p = *ctx.pipe;
    switch (index) {
    case equalizer_param::FIRST_BAND:
    case equalizer_param::FIRST_BAND + 1:
    case equalizer_param::LAST_BAND:
        // The three band parameters are consecutive, so the offset from FIRST_BAND is the band
        // number, 0 to 2.
        pipeEqualizerSetBandDepth(p, static_cast<signed char>(index - equalizer_param::FIRST_BAND),
                                  low8(value));
        // processEvent keeps the curve it fitted to the old depths, and without this step it would
        // go on using it.
        if (ctx.memory)
            apply(ctx, Effect::EqualizerCurveInvalid);
        break;
    case equalizer_param::KIND: pipeEqualizerSetKind(p, low8(value)); break;
    case equalizer_param::ANY_ID: pipeEqualizerSetAny(p, value != 0); break;
    case equalizer_param::ID: pipeEqualizerSetId(p, low8(value)); break;
    default: BasePipe::setParam(ctx, param, value); break;
    }
}

unsigned int EqualizerPipe::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    const unsigned index = param;
    const pipe_t& p = *ctx.pipe;
    switch (index) {
    case equalizer_param::FIRST_BAND:
    case equalizer_param::FIRST_BAND + 1:
    case equalizer_param::LAST_BAND:
        return pipeEqualizerGetBandDepth(
            p, static_cast<signed char>(index - equalizer_param::FIRST_BAND));
    case equalizer_param::KIND: return pipeEqualizerGetKind(p);
    case equalizer_param::ANY_ID: return flag(pipeEqualizerIsAny(p));
    case equalizer_param::ID: return pipeEqualizerGetId(p);
    default: return BasePipe::getParam(ctx, param);
    }
}

void RescalePipe::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    const unsigned index = param;
    pipe_t& p = *ctx.pipe;
    // The four range bytes lie in one array in parameter order, so they are handled by offset
    // before the switch. step() relies on that order: input low, input high, output low, output
    // high.
    if (index >= rescale_param::INPUT_LOW && index <= rescale_param::OUTPUT_HIGH) {
        setEntry<4>(p, index - rescale_param::INPUT_LOW, static_cast<unsigned char>(value & 0x7F),
                    pipeRescaleGetRanges, pipeRescaleSetRanges);
        return;
    }
    switch (index) {
    case rescale_param::KIND: pipeRescaleLimiterSetKind(p, low8(value)); break;
    case rescale_param::ID:
        pipeRescaleLimiterSetId(p, static_cast<unsigned char>(value & 0x7F));
        break;
    case rescale_param::ANY_ID: pipeRescaleLimiterSetAny(p, value != 0); break;
    default: BasePipe::setParam(ctx, param, value); break;
    }
}

unsigned int RescalePipe::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    const unsigned index = param;
    const pipe_t& p = *ctx.pipe;
    // Must cover the same span as the test in setParam, or a range byte would be read from a
    // different place than it was written.
    if (index >= rescale_param::INPUT_LOW && index <= rescale_param::OUTPUT_HIGH)
        return entry<4>(p, index - rescale_param::INPUT_LOW, pipeRescaleGetRanges);
    switch (index) {
    case rescale_param::KIND: return pipeRescaleLimiterGetKind(p);
    case rescale_param::ID: return pipeRescaleLimiterGetId(p);
    case rescale_param::ANY_ID: return flag(pipeRescaleLimiterIsAny(p));
    default: return BasePipe::getParam(ctx, param);
    }
}

} // namespace midilib

// Processing ---------------------------------------------------------------------

namespace midilib {

using namespace codec;

namespace {

// Equalizer working memory: the curve through the three band depths.
struct EqualizerMemory
{
    // Zero makes the next matching event fit the curve again.
    uint8_t valid;
    // Coefficients of a*x*x + b*x + c, where a result of 64 leaves a value as it is.
    float a, b, c;
};

} // namespace

namespace {} // namespace

bool LimiterPipe::processMappedChange(processing_context_t& ctx, MidiPipelineBuilder& builder,
                                      unsigned short, ParamMapping mapping, unsigned char value)
{
    using namespace limiter_param;
    // A row names the first and last parameter it covers and the rule for turning the controller
    // value into a setting, so both limits share one row.
    static const MappedParam table[] = {
        {KIND, KIND, MapRule::Div32},
        {MINIMUM, MAXIMUM, MapRule::Value},
        {ID, ID, MapRule::ShapingId},
        {ANY_ID, ANY_ID, MapRule::Above63},
    };
    return mappedChange(ctx, builder, mapping, value, table);
}

// The input is clamped before it is remapped, so with an input range of 20 to 100 a value of 110
// is treated as 100. The result is then limited to a 7-bit data byte. Events that don't match
// return unchanged.
midi_event_t RescalePipe::step(processing_context_t& ctx, midi_event_t event)
{
    const pipe_t& p = *ctx.pipe;
    if (isActive(p) && hasChannel(event)) {
        const int byte = detail::shapedByte(event, p);
        if (byte >= 0) {
            unsigned char r[4];
            pipeRescaleGetRanges(p, r);
            const int clamped = detail::clampTo(event.data(byte), r[0], r[1]);
            event = event.withData(byte,
                                   detail::dataByte(remapByRange(clamped, r[0], r[1], r[2], r[3])));
        }
    }
    return event;
}

bool RescalePipe::processMappedChange(processing_context_t& ctx, MidiPipelineBuilder& builder,
                                      unsigned short, ParamMapping mapping, unsigned char value)
{
    using namespace rescale_param;
    // The second row covers all four range bytes, which depends on their parameter numbers being
    // consecutive.
    static const MappedParam table[] = {
        {KIND, KIND, MapRule::Div32},
        {INPUT_LOW, OUTPUT_HIGH, MapRule::Value},
        {ID, ID, MapRule::ShapingId},
        {ANY_ID, ANY_ID, MapRule::Above63},
    };
    return mappedChange(ctx, builder, mapping, value, table);
}

// Events that the pipe doesn't shape are written unchanged. For a match, the curve is fitted if
// needed, its gain is taken at the event's position, and the scaled event is written. Every path
// returns false.
bool EqualizerPipe::processEvent(processing_context_t& ctx, midi_event_t event)
{
    const pipe_t& p = *ctx.pipe;
    if (!isActive(p) || !ctx.memory || !hasChannel(event)) {
        write(ctx, event);
        return false;
    }
    const unsigned kind = pipeEqualizerGetKind(p);
    const unsigned cin = event.cin();
    const bool any = pipeEqualizerIsAny(p);
    const unsigned id = pipeEqualizerGetId(p);
    const unsigned channel = event.data(0) & 0x0F;
    bool matching;
    switch (kind) {
    // The ID plays no part in this kind: every note-on matches, and its note number picks the
    // point on the curve.
    case EQUALIZER_VELOCITY_NOTE_NUMBER: matching = isNoteOnEvent(event); break;
    case EQUALIZER_VELOCITY_ITSELF:
        matching = isNoteOnEvent(event) && (any || event.data(1) == id);
        break;
    case EQUALIZER_CONTROL_CHANGE: matching = cin == 0x0B && (any || event.data(1) == id); break;
    case EQUALIZER_POLY_AFTERTOUCH: matching = cin == 0x0A && (any || event.data(1) == id); break;
    // Channel pressure and pitch bend carry no note or controller number, so the ID is compared
    // with the channel instead.
    case EQUALIZER_CHANNEL_PRESSURE: matching = cin == 0x0D && (any || channel == id); break;
    default: matching = cin == 0x0E && (any || channel == id); break;
    }
    if (!matching) {
        write(ctx, event);
        return false;
    }
    EqualizerMemory& curve = ctx.memory->as<EqualizerMemory>();
    // The fit is done once and kept until a band depth changes, which spares the divisions and
    // products on later events.
    if (!curve.valid) {
        // Lagrange's quadratic through (24, d0), (60, d1), (96, d2).
        const float x0 = 24, x1 = 60, x2 = 96;
        const float y0 = pipeEqualizerGetBandDepth(p, 0), y1 = pipeEqualizerGetBandDepth(p, 1),
                    y2 = pipeEqualizerGetBandDepth(p, 2);
        // The common factor of the three terms, here 1 / (-36 * -72 * -36). With all depths at 64,
        // k0 and k2 are -2304 and k1 is 4608, so a and b come to 0 and c to 64: a flat curve that
        // changes nothing.
        const float w = 1.0f / ((x1 - x2) * (x0 - x2) * (x0 - x1));
        const float k0 = y0 * (x1 - x2), k1 = -y1 * (x0 - x2), k2 = y2 * (x0 - x1);
        curve.a = w * (k0 + k1 + k2);
        curve.b = -w * (k0 * (x1 + x2) + k1 * (x0 + x2) + k2 * (x0 + x1));
        curve.c = w * (k0 * x1 * x2 + k1 * x0 * x2 + k2 * x0 * x1);
        curve.valid = 1;
    }
    // The linear term has its own argument because pitch bend passes the absolute value there. Its
    // gain then depends on the distance from the centre and not on the direction.
    const auto gain = [&curve](float x, float linear) {
        return curve.a * x * x + curve.b * linear + curve.c;
    };
    if (kind == EQUALIZER_PITCH_BEND) {
        // Joins the two 7-bit halves and puts the centre at 0, giving -8192 to 8191.
        const int v = (event.data(2) & 0x7F) * 128 + (event.data(1) & 0x7F) - 8192;
        const bool upper = (event.data(2) & 0x7F) >= 64;
        // The two halves of the bend range differ by one step, so each has its own factor
        // (127/8191 above, 127/8192 below) to bring x to -127..127. k is the inverse, so a gain of
        // 64 returns the original bend.
        const float x = static_cast<float>(v) * (upper ? 0.015504822f : 0.0155029296875f);
        const float k = upper ? 64.496063f : 64.503937f;
        long bend = std::lroundf(gain(x, std::fabs(x)) / 64.0f * x * k);
        // A gain above 64 can push the bend out of range. Without the clamp, the sum below could
        // leave 14 bits and spoil both data bytes.
        bend = bend < -8192 ? -8192 : bend > 8191 ? 8191 : bend;
        const unsigned raw = static_cast<unsigned>(bend + 8192);
        event.setData(1, static_cast<uint8_t>(raw & 0x7F));
        event.setData(2, static_cast<uint8_t>(raw >> 7));
    } else {
        // Channel pressure has its value in the first data byte; the other kinds handled here have
        // it in the second.
        const unsigned index = kind == EQUALIZER_CHANNEL_PRESSURE ? 1 : 2;
        const uint8_t byte = event.data(index);
        // In the note-number kind the curve is read at the note while the velocity is scaled;
        // otherwise the value is its own position on the curve.
        const float x = kind == EQUALIZER_VELOCITY_NOTE_NUMBER ? event.data(1) : byte;
        // A value of 100 with a gain of 32 becomes 50; with a gain of 96 it becomes 150, which is
        // cut to 127 below.
        const long scaled = std::lroundf(static_cast<float>(byte) * gain(x, x) / 64.0f);
        // A note-on with velocity 0 means note-off in MIDI, so the velocity kinds stop at 1. The
        // comparison relies on those kinds coming first in the enum.
        const long minimum = kind <= EQUALIZER_VELOCITY_ITSELF ? 1 : 0;
        event.setData(index, static_cast<uint8_t>(scaled > 127 ? 127 : scaled < minimum ? minimum : scaled));
    }
    write(ctx, event);
    return false;
}

bool EqualizerPipe::processMappedChange(processing_context_t& ctx, MidiPipelineBuilder& builder,
                                        unsigned short, ParamMapping mapping, unsigned char value)
{
    using namespace equalizer_param;
    // One row serves the three band depths, the others one parameter each.
    static const MappedParam table[] = {
        {FIRST_BAND, LAST_BAND, MapRule::Value},
        {KIND, KIND, MapRule::Div22},
        {ANY_ID, ANY_ID, MapRule::Above63},
        {ID, ID, MapRule::EqualizerId},
    };
    return mappedChange(ctx, builder, mapping, value, table);
}

} // namespace midilib
