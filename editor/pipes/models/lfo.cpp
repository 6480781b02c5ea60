/*
 * Describes the CC LFO's parameters as table rows and converts between the numbers stored in a
 * pipe and the values that are shown, edited and saved. The pipe is passed in on each call and is
 * not changed here: a write returns an update. Edits pass the test of isApplicable and then reach
 * updateOf, while values read from a file reach updateOf even when the parameter does not apply.
 * The modifier form handles its own rows and the percentage depth first and hands the rest to the
 * source form, whose virtual calls come back to the modifier's overrides.
 */
#include "pipes/models/lfo.h"

#include "pipes/models/time_values.h"

#include "pipe_library/midi_pipe_fields.h"
#include "pipe_library/midi_pipe_params.h"

#include <algorithm>

namespace lfo_param = midilib::lfo_param;
using namespace time_models;

namespace {

constexpr double MIN_HZ = 0.0009765625; // one stored unit, 2^-10 Hz
// Upper bound of the editor, 30720 stored units. The edit value is clamped to it, but the display
// text is not.
constexpr double MAX_HZ = 30.0;

// The rows both forms share, the modifier's own rows between Output Enabled
// and Manual Retrigger; only the source form's Manual Retrigger is live only.
std::vector<ParamDescriptor> lfoTable(bool sourceForm)
{
    std::vector<ParamDescriptor> rows = {
        {lfo_param::RUNNING, lfo_param::RUNNING, 0, "Started", "started"},
        {lfo_param::CC, lfo_param::CC, 0, "CC", "CC"},
        {lfo_param::RESOLUTION, lfo_param::RESOLUTION, 0, "Resolution", "resolution"},
        {lfo_param::RATE, lfo_param::RATE, 0, "Rate", "rate"},
        {lfo_param::PHASE, lfo_param::PHASE, 0, "Phase", "phase"},
        {lfo_param::DEPTH, lfo_param::DEPTH, 0, "Depth", "depth"},
        {lfo_param::WAVEFORM, lfo_param::WAVEFORM, 0, "Waveform", "waveform"},
        {lfo_param::DUTY_CYCLE, lfo_param::DUTY_CYCLE, 0, "Duty Cycle", "dutyCycle"},
        {lfo_param::OUTPUT_ON, lfo_param::OUTPUT_ON, 0, "Output Enabled", "outputEnabled"},
    };
    if (!sourceForm) {
        rows.insert(rows.end(),
                    {
                        {lfo_param::MODE, lfo_param::MODE, 0, "Mode", "mode"},
                        {lfo_param::RETRIGGER_ON_NOTES, lfo_param::RETRIGGER_ON_NOTES, 0,
                         "Retrigger", "retrigger"},
                        {lfo_param::SYNC, lfo_param::SYNC, 0, "Sync to BPM", "syncToBPM"},
                        {lfo_param::RETRIGGER_ON_SYS_COMMON, lfo_param::RETRIGGER_ON_SYS_COMMON, 0,
                         "Retrigger on SysCommon", "retriggerOnSysCommon"},
                        {lfo_param::START_ON_SYS_COMMON, lfo_param::START_ON_SYS_COMMON, 0,
                         "Start on SysCommon", "startOnSysCommon"},
                    });
    }
    rows.insert(
        rows.end(),
        {
            {lfo_param::RESTART, lfo_param::RESTART, sourceForm ? int(PARAM_FLAG_LIVE_ONLY) : 0,
             "Manual Retrigger", "manualRetrigger"},
            {lfo_param::ONE_SHOT, lfo_param::ONE_SHOT, 0, "One Shot", "oneShot"},
            {lfo_param::FOURTEEN_BIT, lfo_param::FOURTEEN_BIT, 0, "14-Bit", "14Bit"},
        });
    return rows;
}

// Decides whether Duty Cycle applies. Display and live edits follow it through isApplicable;
// getEditValue does not ask and returns the stored duty for any waveform.
bool hasDutyCycle(const pipe_t& pipe)
{
    const unsigned waveform = midilib::pipeLFOGetWaveform(pipe);
    return waveform == midilib::LFO_PWM || waveform == midilib::LFO_SAMPLE_AND_HOLD;
}

// The factor 0.00390625 is 1/256, so a full turn is 256 stored units: 64 gives 90 degrees and 255
// gives 358.59, just short of the turn.
float phaseDegrees(const pipe_t& pipe)
{
    return float(midilib::pipeLFOGetPhase(pipe)) * 360.0f * 0.00390625f;
}

// The 0.01 % step of the shown duty cycle in bytes (255 = 100 %).
constexpr double DUTY_SHOWN_STEP_BYTES = 0.01 / 100 * 255;

// Here 255, not 256, is the whole, so that a full byte reads exactly 100 %. Byte 2 gives 0.784,
// shown as 0.78.
float dutyPercent(const pipe_t& pipe)
{
    return float(midilib::pipeLFOGetDutyCycle(pipe)) / 255.0f * 100.0f;
}

QVariant yesNo(bool on) { return QVariant::fromValue(BoolValue(on)); }

// Sets the action on a copy of the update and returns it; an action the update already carried is
// replaced. Wrap it around a real update only, since NO_UPDATE has to stay without an action.
update_t resettingPreview(update_t update)
{
    update.action = [](IPipeModelActions& actions) { actions.resetPreview(); };
    return update;
}

} // namespace

LFOSourcePipe::LFOSourcePipe(bool sourceForm) : TableParamHandler(lfoTable(sourceForm), "Unknown")
{
    // The modifier form appends the table in its own constructor. Appending it here as well would
    // list its rows twice.
    if (sourceForm)
        appendParams(table(), this);
}

// Reads the stored waveform, not one being edited. The method is virtual and the modifier form
// narrows it further, so the callers in this class get the answer of the actual form.
bool LFOSourcePipe::isApplicable(const pipe_t& pipe, const IParam& param) const
{
    switch (param.getParamIndex()) {
    case lfo_param::PHASE: return midilib::pipeLFOGetWaveform(pipe) != midilib::LFO_NOISE;
    case lfo_param::DUTY_CYCLE: return hasDutyCycle(pipe);
    default: return true;
    }
}

PipeParamDependencies LFOSourcePipe::getParamDependencies(const pipe_t& pipe,
                                                          const IParam& param) const
{
    PipeParamDependencies dependencies = BasePipe::getParamDependencies(pipe, param);
    switch (param.getParamIndex()) {
    case lfo_param::PHASE:
    case lfo_param::DUTY_CYCLE: dependencies.add(lfo_param::WAVEFORM); break;
    // A new waveform can turn Phase and Duty Cycle to "N/A" or back, so it affects more than its
    // own row.
    case lfo_param::WAVEFORM: dependencies.rebuildsRows = true; break;
    default: break;
    }
    return dependencies;
}

// Returns the stored value even where the parameter does not apply, and clamps the ranged ones to
// what the editor accepts. Manual Retrigger has nothing stored and gets an empty value.
QVariant LFOSourcePipe::getEditValue(const pipe_t& pipe, const IParam& param) const
{
    switch (param.getParamIndex()) {
    case lfo_param::RUNNING: return yesNo(midilib::pipeLFOIsRunning(pipe));
    case lfo_param::CC: return integerWithin(midilib::pipeLFOGetCC(pipe), 0, 127);
    case lfo_param::RESOLUTION:
        return QVariant::fromValue(
            lfoResolutionTokens().combo(midilib::pipeLFOGetResolution(pipe)));
    case lfo_param::RATE: {
        const unsigned rate = midilib::pipeLFOGetRate(pipe);
        // The same stored number has two meanings: with sync on it is looked up among the time
        // divisions, with sync off it counts steps of 1/1024 Hz, so 1024 is 1 Hz. A stored 0 is
        // raised to MIN_HZ in the editor.
        if (midilib::pipeLFOIsSyncOn(pipe))
            return QVariant::fromValue(rateChoice(TIME_DIVISIONS, rate));
        return QVariant::fromValue(
            RealValue(std::clamp(rate * MIN_HZ, MIN_HZ, MAX_HZ), MIN_HZ, MAX_HZ, 1.0, 3));
    }
    case lfo_param::PHASE:
        // The range ends at 359 because updateOf rounds to 256ths of a turn: 359 gives 255.3 and
        // so 255, while from about 359.3 the result would be 256, one past a byte.
        return QVariant::fromValue(
            RealValue(std::clamp(phaseDegrees(pipe), 0.0f, 359.0f), 0.0, 359.0, 1.0, 1));
    case lfo_param::DEPTH: return integerWithin(midilib::pipeLFOGetDepth(pipe), 0, 255);
    case lfo_param::WAVEFORM:
        return QVariant::fromValue(lfoWaveformTokens().combo(midilib::pipeLFOGetWaveform(pipe)));
    case lfo_param::DUTY_CYCLE:
        return QVariant::fromValue(
            RealValue(std::clamp(dutyPercent(pipe), 0.0f, 100.0f), 0.0, 100.0, 1.0, 2));
    case lfo_param::OUTPUT_ON: return yesNo(midilib::pipeLFOIsOutputOn(pipe));
    case lfo_param::ONE_SHOT: return yesNo(midilib::pipeLFOIsOneShot(pipe));
    case lfo_param::FOURTEEN_BIT: return yesNo(midilib::pipeLFOIs14Bit(pipe));
    default: return QVariant();
    }
}

QVariant LFOSourcePipe::getDisplayValue(const pipe_t& pipe, const IParam& param) const
{
    // Has to come before the switch, which would otherwise print the stored number of a parameter
    // without meaning. The modifier form's Depth is caught here too, through its override.
    if (!isApplicable(pipe, param))
        return QStringLiteral("N/A");
    switch (param.getParamIndex()) {
    case lfo_param::CC: return QString::number(midilib::pipeLFOGetCC(pipe));
    case lfo_param::DEPTH: return QString::number(midilib::pipeLFOGetDepth(pipe));
    case lfo_param::RESOLUTION:
        return textOrEmpty(lfoResolutionTokens().label(midilib::pipeLFOGetResolution(pipe)));
    case lfo_param::RATE: {
        const unsigned rate = midilib::pipeLFOGetRate(pipe);
        if (midilib::pipeLFOIsSyncOn(pipe))
            return rateToString(uint16_t(rate));
        // Formatted with up to six significant digits and no trailing zeros: a stored 1536 reads
        // "1.5 Hz". Unlike the edit value it is not clamped, so a stored 0 reads "0 Hz".
        return QStringLiteral("%1 Hz").arg(double(float(rate) * 0.0009765625f), 0, 'g', 6);
    }
    case lfo_param::PHASE:
        return QStringLiteral("%1%2").arg(QString::number(phaseDegrees(pipe), 'f', 1),
                                          QStringLiteral("\u00B0"));
    case lfo_param::WAVEFORM:
        return textOrEmpty(lfoWaveformTokens().label(midilib::pipeLFOGetWaveform(pipe)));
    case lfo_param::DUTY_CYCLE:
        return QStringLiteral("%1%").arg(QString::number(dutyPercent(pipe), 'f', 2));
    case lfo_param::RUNNING:
    case lfo_param::OUTPUT_ON:
    case lfo_param::ONE_SHOT:
    // Switches are returned as the BoolValue of the edit value, not as text, so both reads agree.
    case lfo_param::FOURTEEN_BIT: return getEditValue(pipe, param);
    case lfo_param::RESTART: return QVariant::fromValue(ButtonValue("Retrigger"));
    default: return QVariant();
    }
}

update_t LFOSourcePipe::getParamUpdate(const pipe_t& pipe, const IParam& param,
                                       const QVariant& value) const
{
    // This test is the whole difference from calling updateOf directly: an edit of a parameter
    // shown as "N/A" is dropped here.
    if (!isApplicable(pipe, param))
        return NO_UPDATE;
    return updateOf(pipe, param, value);
}

update_t LFOSourcePipe::getStoredValueUpdate(const pipe_t& pipe, const IParam& param,
                                             const QVariant& value) const
{
    // An applicable value goes through the parameter, the ordinary path of an edit. Otherwise
    // updateOf is called directly, because getParamUpdate would drop the value. For the modifier
    // form's Depth under a free-running Sample & Hold this stores the plain 0 to 255 number, the
    // form in which getEditValue reads it there.
    if (isApplicable(pipe, param))
        return param.getParamUpdate(pipe, value);
    return updateOf(pipe, param, value);
}

update_t LFOSourcePipe::updateOf(const pipe_t& pipe, const IParam& param,
                                 const QVariant& value) const
{
    const ParamIndex index = param.getParamIndex();
    // Compares with the edit value, the clamped and rounded form, not with the stored number. The
    // choices and switches below use the result; CC, Depth, Rate, Phase and Duty Cycle build their
    // update without it.
    const bool unchanged = holdsSameValue(getEditValue(pipe, param), value);
    switch (index) {
    case lfo_param::CC:
    case lfo_param::DEPTH: return single(index, unsigned(value.value<IntegerValue>().value));
    // A choice or a switch given its current value is no change.
    case lfo_param::RESOLUTION:
    case lfo_param::WAVEFORM:
        return unchanged ? NO_UPDATE : single(index, unsigned(value.value<ComboValue>().value));
    case lfo_param::RATE:
        // Must test the same switch as getEditValue, since it decides whether the value holds a
        // choice or a frequency. A value that matches no time division yields no update.
        if (midilib::pipeLFOIsSyncOn(pipe)) {
            const std::optional<unsigned> clocks = chosenRate(TIME_DIVISIONS, value);
            return clocks ? single(index, *clocks) : NO_UPDATE;
        }
        // To the nearest stored step: the value is shown and saved with 3
        // decimals, finer than a step (1/1024 Hz), so the nearest step is
        // one that is shown and saved the same; truncating would lose a
        // step on every save and open.
        return single(index, unsigned(truncated(value.value<RealValue>().value * 1024 + 0.5)));
    case lfo_param::PHASE:
        // Inverse of phaseDegrees: 90 / 360 * 256 is 64. A step is about 1.4 degrees, so the
        // rounding to one decimal in the display still leads back to the same step: 358.6 gives
        // 255.004 and so 255.
        return single(index, unsigned(nearest(float(value.value<RealValue>().value / 360 * 256))));
    // Traced for the shown 0.78: 0.78 / 100 * 255 is 1.989, and adding 0.01275 makes 2.00175,
    // which truncates to 2. An entered 50 % gives 127.51 and so 127, which then reads 49.80 %.
    case lfo_param::DUTY_CYCLE:
        // Truncated after adding half of the 0.01 % that the value is shown
        // and saved with: a shown duty gives back the byte it was read from
        // (0.78 % is byte 2, not 1), so a preset saved and read again keeps it.
        return single(index, unsigned(truncated(value.value<RealValue>().value / 100 * 255
                                                + DUTY_SHOWN_STEP_BYTES / 2)));
    case lfo_param::RUNNING:
    case lfo_param::OUTPUT_ON:
    case lfo_param::ONE_SHOT: return unchanged ? NO_UPDATE : single(index, boolOf(value));
    case lfo_param::RESTART: // the hub retriggers whatever the value
        // A false value is no press and sends nothing. There is no stored state to compare with,
        // so `unchanged` plays no part.
        return boolOf(value) ? resettingPreview(momentary(index, 0)) : NO_UPDATE;
    case lfo_param::FOURTEEN_BIT:
        // The preview is reset only when the switch really changes; setting it to its current
        // value leaves the preview running.
        return unchanged ? NO_UPDATE : resettingPreview(single(index, boolOf(value)));
    default: return NO_UPDATE;
    }
}

namespace {

// Together with freeRunning this gives Depth its three states in the modifier form: a plain 0 to
// 255 for other waveforms, a percentage for Sample & Hold while modulating, and no meaning for
// Sample & Hold running free.
bool sampleAndHold(const pipe_t& pipe)
{
    return midilib::pipeLFOGetWaveform(pipe) == midilib::LFO_SAMPLE_AND_HOLD;
}

bool freeRunning(const pipe_t& pipe)
{
    return midilib::pipeLFOGetMode(pipe) == midilib::LFO_MODE_FREE_RUNNING;
}

// With Sample & Hold while modulating, the depth is a percentage: 255 is 200 %.
bool depthInPercent(const pipe_t& pipe, const IParam& param)
{
    return param.getParamIndex() == lfo_param::DEPTH && sampleAndHold(pipe) && !freeRunning(pipe);
}

// 255 / 127.5 * 100 is 200. There are more bytes than percentages, so some share one: 127 (99.6)
// and 128 (100.4) both read 100 %.
int32_t depthPercent(const pipe_t& pipe)
{
    return int32_t(std::clamp<int64_t>(
        nearest(float(midilib::pipeLFOGetDepth(pipe)) / 127.5f * 100.0f), 0, 200));
}

// The table of options of a choice that the modifier form adds. Null also tells the callers that
// the row is not such a choice and that they should go on to the next case.
const OptionTable* ownChoice(ParamIndex index)
{
    switch (index) {
    case lfo_param::MODE: return &lfoModeTokens();
    case lfo_param::RETRIGGER_ON_NOTES: return &lfoRetriggerTokens();
    default: return nullptr;
    }
}

// Call it only for an index that ownChoice accepts: anything other than Mode is read as the
// retrigger choice.
unsigned storedChoice(const pipe_t& pipe, ParamIndex index)
{
    return index == lfo_param::MODE ? midilib::pipeLFOGetMode(pipe)
                                    : midilib::pipeLFOGetRetriggerOnNotes(pipe);
}

// Sync to BPM and the two system-common switches; -1 for other parameters.
int ownSwitch(const pipe_t& pipe, ParamIndex index)
{
    switch (index) {
    case lfo_param::SYNC: return midilib::pipeLFOIsSyncOn(pipe);
    case lfo_param::RETRIGGER_ON_SYS_COMMON: return midilib::pipeLFOIsRetriggerOnSysCommonOn(pipe);
    case lfo_param::START_ON_SYS_COMMON: return midilib::pipeLFOIsStartOnSysCommonOn(pipe);
    default: return -1;
    }
}

} // namespace

// Passing false makes the base build the longer table without appending it; the rows are appended
// here, once.
LFOModifierPipe::LFOModifierPipe() : LFOSourcePipe(false) { appendParams(table(), this); }

bool LFOModifierPipe::isApplicable(const pipe_t& pipe, const IParam& param) const
{
    // Without this case the base would let Depth through, as it knows nothing of the mode.
    // Display, edits and file values all follow the answer.
    if (param.getParamIndex() == lfo_param::DEPTH && sampleAndHold(pipe) && freeRunning(pipe))
        return false;
    return LFOSourcePipe::isApplicable(pipe, param);
}

PipeParamDependencies LFOModifierPipe::getParamDependencies(const pipe_t& pipe,
                                                            const IParam& param) const
{
    PipeParamDependencies dependencies = LFOSourcePipe::getParamDependencies(pipe, param);
    switch (param.getParamIndex()) {
    // A change of Sync to BPM stops the LFO and sets a rate of its own: the
    // two follow it.
    case lfo_param::RATE:
    case lfo_param::RUNNING: dependencies.add(lfo_param::SYNC); break;
    // Either choice can move Depth between plain number, percentage and "N/A", so it has to follow
    // both.
    case lfo_param::DEPTH:
        dependencies.add(lfo_param::WAVEFORM);
        dependencies.add(lfo_param::MODE);
        break;
    case lfo_param::MODE:
    // Mode can change what Depth means, and Sync turns Rate from a frequency into a choice or
    // back.
    case lfo_param::SYNC: dependencies.rebuildsRows = true; break;
    default: break;
    }
    return dependencies;
}

QVariant LFOModifierPipe::getEditValue(const pipe_t& pipe, const IParam& param) const
{
    const ParamIndex index = param.getParamIndex();
    // Must come before the fallback to the base, which would return the stored byte with a range
    // of 0 to 255 instead of the percentage.
    if (depthInPercent(pipe, param))
        return integerWithin(depthPercent(pipe), 0, 200);
    if (const OptionTable* options = ownChoice(index))
        return QVariant::fromValue(options->combo(storedChoice(pipe, index)));
    const int on = ownSwitch(pipe, index);
    if (on >= 0)
        return QVariant::fromValue(BoolValue(on));
    return LFOSourcePipe::getEditValue(pipe, param);
}

QVariant LFOModifierPipe::getDisplayValue(const pipe_t& pipe, const IParam& param) const
{
    const ParamIndex index = param.getParamIndex();
    if (depthInPercent(pipe, param))
        return percentText(depthPercent(pipe));
    if (const OptionTable* options = ownChoice(index))
        return textOrEmpty(options->label(storedChoice(pipe, index)));
    // Only asks whether the row is one of the own switches; the value itself comes from
    // getEditValue.
    if (ownSwitch(pipe, index) >= 0)
        return getEditValue(pipe, param);
    return LFOSourcePipe::getDisplayValue(pipe, param);
}

update_t LFOModifierPipe::getParamUpdate(const pipe_t& pipe, const IParam& param,
                                         const QVariant& value) const
{
    const ParamIndex index = param.getParamIndex();
    const bool unchanged = holdsSameValue(getEditValue(pipe, param), value);
    if (depthInPercent(pipe, param)) {
        // A depth between two percentages reads as the one shown: no change.
        if (unchanged)
            return NO_UPDATE;
        // Inverse of depthPercent: 50 gives 63.75, stored as 64, which reads 50 % again. One
        // percent is 1.275 bytes, so neighbouring percentages never share a byte.
        const int64_t depth = nearest(float(value.value<IntegerValue>().value) / 100.0f * 127.5f);
        return changed(index, depth, midilib::pipeLFOGetDepth(pipe));
    }
    if (ownChoice(index))
        return unchanged ? NO_UPDATE : single(index, unsigned(value.value<ComboValue>().value));
    if (ownSwitch(pipe, index) >= 0)
        return unchanged ? NO_UPDATE : single(index, boolOf(value));
    // Depth under a free-running Sample & Hold also arrives here, and the base drops the edit
    // after asking isApplicable.
    return LFOSourcePipe::getParamUpdate(pipe, param, value);
}
