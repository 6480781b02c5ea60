/*
 * Adds mode, retriggering, sync and system-common switches to the LFO parameters of LFOSourcePipe,
 * and gives depth a second scale. Every getter and getParamUpdate asks the same questions in turn:
 * is this a depth in percent, one of the own choices, one of the own switches? What is left goes
 * to the base class. The helpers answer from the current waveform and mode, so a change of either
 * can alter how depth is read, shown and written.
 */
#include "pipes/models/LFOModifierPipe.h"

#include "pipes/models/TimeModelValues.h"

#include "pipe_library/midi_pipe_fields.h"
#include "pipe_library/midi_pipe_params.h"

#include <algorithm>

namespace lfo_param = midilib::lfo_param;
using namespace time_models;

namespace {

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
    // For any other waveform or mode the depth keeps the scale of the base class, so all three
    // functions that handle values must ask here first.
    return param.getParamIndex() == lfo_param::DEPTH && sampleAndHold(pipe) && !freeRunning(pipe);
}

int32_t depthPercent(const pipe_t& pipe)
{
    // 127.5 stands for 100 percent: a depth of 64 gives 50.2 and becomes 50. The clamp holds the
    // result to the range of the editor.
    return int32_t(std::clamp<int64_t>(nearest(float(midilib::pipeLFOGetDepth(pipe)) / 127.5f * 100.0f), 0, 200));
}

const OptionTable* ownChoice(ParamIndex index)
{
    // Null tells callers that the parameter is not one of these two choices. The pointer is kept
    // after the return, so the token functions must refer to tables that live on.
    switch (index) {
    case lfo_param::MODE: return &lfoModeTokens();
    case lfo_param::RETRIGGER_ON_NOTES: return &lfoRetriggerTokens();
    default: return nullptr;
    }
}

unsigned storedChoice(const pipe_t& pipe, ParamIndex index)
{
    // Any index but MODE is read as the retrigger choice, so call this only after ownChoice has
    // returned a table.
    return index == lfo_param::MODE ? midilib::pipeLFOGetMode(pipe) : midilib::pipeLFOGetRetriggerOnNotes(pipe);
}

// Sync to BPM and the two system-common switches; -1 for other parameters.
int ownSwitch(const pipe_t& pipe, ParamIndex index)
{
    // The result is 0 for a switch that is off, so callers test for >= 0 and not for truth.
    switch (index) {
    case lfo_param::SYNC: return midilib::pipeLFOIsSyncOn(pipe);
    case lfo_param::RETRIGGER_ON_SYS_COMMON: return midilib::pipeLFOIsRetriggerOnSysCommonOn(pipe);
    case lfo_param::START_ON_SYS_COMMON: return midilib::pipeLFOIsStartOnSysCommonOn(pipe);
    default: return -1;
    }
}

} // namespace

// The false marks the modifier form; the factory passes true for the source form.
LFOModifierPipe::LFOModifierPipe() : LFOSourcePipe(false)
{
    appendParams(table(), this);
}

bool LFOModifierPipe::isApplicable(const pipe_t& pipe, const IParam& param) const
{
    // Depth has three states: a percentage for Sample & Hold while modulating, not applicable for
    // Sample & Hold while free running, and the ordinary depth of the base class for other
    // waveforms.
    if (param.getParamIndex() == lfo_param::DEPTH && sampleAndHold(pipe) && freeRunning(pipe))
        return false;
    return LFOSourcePipe::isApplicable(pipe, param);
}

PipeParamDependencies LFOModifierPipe::getParamDependencies(const pipe_t& pipe, const IParam& param) const
{
    PipeParamDependencies dependencies = LFOSourcePipe::getParamDependencies(pipe, param);
    switch (param.getParamIndex()) {
    case lfo_param::RATE: dependencies.add(lfo_param::SYNC); break;
    case lfo_param::DEPTH:
        // Waveform and mode together select the scale of the depth and whether it applies at all,
        // so it must follow both.
        dependencies.add(lfo_param::WAVEFORM);
        dependencies.add(lfo_param::MODE);
        break;
    case lfo_param::MODE:
    case lfo_param::SYNC: dependencies.rebuildsRows = true; break;
    default: break;
    }
    return dependencies;
}

QVariant LFOModifierPipe::getEditValue(const pipe_t& pipe, const IParam& param) const
{
    const ParamIndex index = param.getParamIndex();
    // Has to precede the base call at the end, which would otherwise handle the depth on its
    // ordinary scale.
    if (depthInPercent(pipe, param))
        return integerWithin(depthPercent(pipe), 0, 200);
    if (const OptionTable* options = ownChoice(index))
        return QVariant::fromValue(optionChoice(*options, storedChoice(pipe, index)));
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
    // Only asks whether the index is a switch; its state comes from getEditValue.
    if (ownSwitch(pipe, index) >= 0)
        return getEditValue(pipe, param);
    return LFOSourcePipe::getDisplayValue(pipe, param);
}

update_t LFOModifierPipe::getParamUpdate(const pipe_t& pipe, const IParam& param, const QVariant& value) const
{
    const ParamIndex index = param.getParamIndex();
    if (depthInPercent(pipe, param)) {
        // Inverse of depthPercent: 50 percent gives 63.75, is written as 64 and reads back as 50.
        // One percent is 1.275 units, more than one unit, so each whole percentage from 0 to 200
        // survives the round trip.
        const int64_t depth = nearest(float(value.value<IntegerValue>().value) / 100.0f * 127.5f);
        return changed(index, depth, midilib::pipeLFOGetDepth(pipe));
    }
    if (ownChoice(index))
        return single(index, unsigned(value.value<ComboValue>().value));
    if (ownSwitch(pipe, index) >= 0)
        return single(index, readBool(value));
    return LFOSourcePipe::getParamUpdate(pipe, param, value);
}
