/*
 * Models the clock pipe's rows: a tempo, a running state, the measure settings and a set of
 * buttons. The constructor appends the table's rows with the pipe as handler, and the methods
 * switch on ParamIndex. Fields with a stored value go through getEditValue and getDisplayValue,
 * whereas the buttons exist only as display values and have no edit value. getParamUpdate works
 * from the new value alone and never looks at the pipe, so setting a field to what it already
 * holds still yields an update.
 */
#include "pipes/models/clock.h"

#include "pipes/models/time_values.h"

#include "pipe_library/midi_pipe_fields.h"
#include "pipe_library/midi_pipe_params.h"

#include <algorithm>

namespace clock_param = midilib::clock_param;
using namespace time_models;

namespace {

// These limits apply to the edit value; the display text shows the stored tempo as it is.
constexpr double MIN_BPM = 0.1;
constexpr double MAX_BPM = 300.0;

std::vector<ParamDescriptor> clockTable()
{
    return {
        {clock_param::TEMPO, clock_param::TEMPO, 0, "BPM", "BPM"},
        {clock_param::STARTED, clock_param::STARTED, 0, "Started", "started"},
        {clock_param::START, clock_param::START, 0, "Manual Start", "manualStart"},
        {clock_param::CONTINUE, clock_param::CONTINUE, 0, "Manual Continue", "manualContinue"},
        {clock_param::STOP, clock_param::STOP, 0, "Manual Stop", "manualStop"},
        {clock_param::BEATS_PER_MEASURE, clock_param::BEATS_PER_MEASURE, 0, "Measure Duration",
         "measureDuration"},
        {clock_param::BEAT_DURATION, clock_param::BEAT_DURATION, 0, "Beat Duration",
         "beatDuration"},
        {clock_param::TAP_TEMPO, clock_param::TAP_TEMPO, PARAM_FLAG_LIVE_ONLY, "Tap Tempo",
         "tapTempo"},
        {clock_param::NUDGE_FASTER, clock_param::NUDGE_FASTER, PARAM_FLAG_LIVE_ONLY, "Nudge Up",
         "nudgeUp"},
        {clock_param::NUDGE_SLOWER, clock_param::NUDGE_SLOWER, PARAM_FLAG_LIVE_ONLY, "Nudge Down",
         "nudgeDown"},
    };
}

// The tempo is stored in steps of 1/32 BPM, so 3840 means 120 BPM. The factor is a power of two
// and adds no rounding of its own.
float tempo(const pipe_t& pipe) { return float(midilib::pipeBPMGetBPM(pipe)) * 0.03125f; }

} // namespace

BPMPipe::BPMPipe(bool) : TableParamHandler(clockTable(), "Unknown") { appendParams(table(), this); }

QVariant BPMPipe::getEditValue(const pipe_t& pipe, const IParam& param) const
{
    switch (param.getParamIndex()) {
    case clock_param::TEMPO: {
        // A stored 0 is offered as 0.1, since the editor's range does not reach down to it.
        const double bpm = std::clamp(double(tempo(pipe)), MIN_BPM, MAX_BPM);
        return QVariant::fromValue(RealValue(bpm, MIN_BPM, MAX_BPM, 1.0, 1));
    }
    case clock_param::STARTED:
        return QVariant::fromValue(BoolValue(midilib::pipeBPMGetStarted(pipe)));
    case clock_param::BEATS_PER_MEASURE:
        return integerWithin(midilib::pipeBPMGetMeasureDuration(pipe), 1, 32);
    case clock_param::BEAT_DURATION:
        return QVariant::fromValue(
            beatDurationTokens().combo(midilib::pipeBPMGetBeatDuration(pipe)));
    default: return QVariant();
    }
}

QVariant BPMPipe::getDisplayValue(const pipe_t& pipe, const IParam& param) const
{
    switch (param.getParamIndex()) {
    case clock_param::TEMPO: return QString::number(tempo(pipe), 'f', 1); // not clamped
    case clock_param::STARTED:
    // Both are shown just as they are edited, so one conversion serves the two methods.
    case clock_param::BEATS_PER_MEASURE: return getEditValue(pipe, param);
    case clock_param::BEAT_DURATION:
        return textOrEmpty(beatDurationTokens().label(midilib::pipeBPMGetBeatDuration(pipe)));
    case clock_param::START: return QVariant::fromValue(ButtonValue("Start"));
    case clock_param::CONTINUE: return QVariant::fromValue(ButtonValue("Continue"));
    case clock_param::STOP: return QVariant::fromValue(ButtonValue("Stop"));
    case clock_param::TAP_TEMPO: return QVariant::fromValue(ButtonValue("Tap..."));
    case clock_param::NUDGE_FASTER: return QVariant::fromValue(ButtonValue("+"));
    case clock_param::NUDGE_SLOWER: return QVariant::fromValue(ButtonValue("-"));
    default: return QVariant();
    }
}

update_t BPMPipe::getParamUpdate(const pipe_t&, const IParam& param, const QVariant& value) const
{
    const ParamIndex index = param.getParamIndex();
    switch (index) {
    case clock_param::TEMPO:
        // The inverse of tempo(): 120 BPM become 3840. Tempos between two steps of 0.03125 BPM
        // cannot be held exactly.
        return single(index, unsigned(truncated(value.value<RealValue>().value * 32)));
    case clock_param::STARTED: return single(index, boolOf(value));
    case clock_param::BEATS_PER_MEASURE:
        return single(index, unsigned(value.value<IntegerValue>().value));
    case clock_param::BEAT_DURATION:
        return single(index, unsigned(value.value<ComboValue>().value));
    case clock_param::START:
    case clock_param::CONTINUE:
    case clock_param::STOP:
    case clock_param::TAP_TEMPO:
        // The release gives a false value and no update; otherwise one click would start, stop or
        // tap twice.
        return boolOf(value) ? momentary(index, 1) : NO_UPDATE; // on the press only
    case clock_param::NUDGE_FASTER:
    // Both edges are sent, 1 on the press and 0 on the release, because the release is what ends
    // the nudge. Dropping it as for the buttons above would leave the nudge on.
    case clock_param::NUDGE_SLOWER: return momentary(index, boolOf(value)); // nudges while held
    default: return NO_UPDATE;
    }
}
