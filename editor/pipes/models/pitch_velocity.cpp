/*
 * Converts between stored numbers and the signed semitones, percentages and counts a user edits.
 * For each model getEditValue brings the stored number into the editor's range, and getParamUpdate
 * returns the pair to store. TransposePipe and VelocityAmpPipe format their text from their own
 * edit value, so the two agree. HarmonizerPipe treats its eight intervals as one run, read
 * together through a small buffer, and its other three parameters case by case.
 */
#include "pipes/models/pitch_velocity.h"

#include "pipes/ValueKinds.h"

#include "pipe_library/midi_pipe_fields.h"
#include "pipe_library/midi_pipe_params.h"

#include <algorithm>

namespace {

namespace transpose = midilib::transpose_param;
namespace velocity_amp = midilib::velocity_amp_param;
namespace harmonizer = midilib::harmonizer_param;

// The eight intervals must have consecutive indices, with LAST_INTERVAL seven above the first,
// because interval() uses the distance from the first as an array position.
const std::vector<ParamDescriptor> HARMONIZER_ROWS = {
    {1, harmonizer::FIRST_INTERVAL, 0, "1st interval", "1stInterval"},
    {2, harmonizer::FIRST_INTERVAL + 1, 0, "2nd interval", "2ndInterval"},
    {3, harmonizer::FIRST_INTERVAL + 2, 0, "3rd interval", "3rdInterval"},
    {4, harmonizer::FIRST_INTERVAL + 3, 0, "4th interval", "4thInterval"},
    {5, harmonizer::FIRST_INTERVAL + 4, 0, "5th interval", "5thInterval"},
    {6, harmonizer::FIRST_INTERVAL + 5, 0, "6th interval", "6thInterval"},
    {7, harmonizer::FIRST_INTERVAL + 6, 0, "7th interval", "7thInterval"},
    {8, harmonizer::LAST_INTERVAL, 0, "8th interval", "8thInterval"},
    {9, harmonizer::PLAY_ROOT_NOTE, 0, "Play Root Note?", "playRootNote"},
    {10, harmonizer::INVERSION, 0, "Inversion", "inversion"},
    {11, harmonizer::STEPS_PER_OCTAVE, 0, "Steps per Octave", "stepsPerOctave"},
};

// "+12", "+0", "-5".
QString signedText(int32_t value)
{
    // A negative number brings its own minus, so only the others get a prefix.
    return QStringLiteral("%1%2").arg(value >= 0 ? QStringLiteral("+") : QString(),
                                      QString::number(value));
}

// A signed byte can also hold -128, one below the offered range, which is raised to -127. Its top
// value, 127, is the range's own end.
IntegerValue semitones(int32_t stored) { return IntegerValue(std::max(stored, -127), -127, 127); }

} // namespace

TransposePipe::TransposePipe()
    : SingleParamPipe({1, transpose::SEMITONES, 0, "Semitones", "semitones"})
{}

update_t TransposePipe::getParamUpdate(const pipe_t& pipe, const IParam& param,
                                       const QVariant& value) const
{
    const int32_t number = value.value<IntegerValue>().value;
    // The comparison uses the stored number, not the raised one from semitones().
    if (number == midilib::pipeTransposeGetSemitones(pipe))
        return NO_UPDATE;
    // A negative number wraps when made unsigned: -5 becomes 4294967291, whose low byte 0xFB is -5
    // again when read as a signed byte.
    return update_t{{param.getParamIndex(), unsigned(number)}};
}

QVariant TransposePipe::getDisplayValue(const pipe_t& pipe, const IParam& param) const
{
    // Starting from the edit value gives the text the same lower limit as the editor.
    return signedText(getEditValue(pipe, param).value<IntegerValue>().value);
}

QVariant TransposePipe::getEditValue(const pipe_t& pipe, const IParam&) const
{
    return QVariant::fromValue(semitones(midilib::pipeTransposeGetSemitones(pipe)));
}

VelocityAmpPipe::VelocityAmpPipe()
    : SingleParamPipe({1, velocity_amp::FACTOR, 0, "Amplification", "amplification"})
{}

update_t VelocityAmpPipe::getParamUpdate(const pipe_t& pipe, const IParam& param,
                                         const QVariant& value) const
{
    // The added 96 makes every percentage 0..25599 read back unchanged; a
    // plain division by 100 would lose most of them. A factor between two
    // percentages (from the hub or a file) reads as the lower: that one is
    // no change.
    if (holdsSameValue(getEditValue(pipe, param), value))
        return NO_UPDATE;
    const unsigned percent = unsigned(value.value<IntegerValue>().value);
    // 1 % gives (256 + 96) / 100 = 3, and 300 >> 8 reads back as 1. Without the 96 the factor
    // would be 2, and 200 >> 8 reads back as 0. The largest percentage, 25599, gives 65534 and so
    // stays within 16 bits.
    const unsigned factor = (256u * percent + 96u) / 100u;
    if (factor == midilib::pipeVelocityAmpGetFactor(pipe))
        return NO_UPDATE;
    return update_t{{param.getParamIndex(), factor}};
}

QVariant VelocityAmpPipe::getDisplayValue(const pipe_t& pipe, const IParam& param) const
{
    return QStringLiteral("%1%").arg(getEditValue(pipe, param).value<IntegerValue>().value);
}

QVariant VelocityAmpPipe::getEditValue(const pipe_t& pipe, const IParam&) const
{
    // The shift divides by 256 and rounds down: a factor of 300 reads as 117 %. The top factor,
    // 65535, gives 25599, which sets the editor's upper end.
    const int32_t percent = (int32_t(midilib::pipeVelocityAmpGetFactor(pipe)) * 100) >> 8;
    return QVariant::fromValue(IntegerValue(percent, 0, 25599));
}

HarmonizerPipe::HarmonizerPipe() : TableParamHandler(HARMONIZER_ROWS, "Unknown")
{
    appendParams(table(), this);
}

namespace {

bool isInterval(const IParam& param)
{
    return param.getIndex() >= harmonizer::FIRST_INTERVAL
           && param.getIndex() <= harmonizer::LAST_INTERVAL;
}

// Call this only after isInterval has accepted the parameter: the position in the array is not
// checked here.
int32_t interval(const pipe_t& pipe, const IParam& param)
{
    // The getter fills all eight entries at once. They must be signed, or an interval of -5 would
    // come out as 251.
    signed char intervals[8];
    midilib::pipeHarmonizerGetParams(pipe, intervals);
    return intervals[param.getIndex() - harmonizer::FIRST_INTERVAL];
}

} // namespace

update_t HarmonizerPipe::getParamUpdate(const pipe_t& pipe, const IParam& param,
                                        const QVariant& value) const
{
    const ParamIndex index = param.getParamIndex();
    if (isInterval(param)) {
        const int32_t number = value.value<IntegerValue>().value;
        if (number == interval(pipe, param))
            return NO_UPDATE;
        return update_t{{index, unsigned(number)}};
    }
    // The last three always give their pair; the setter ignores an unchanged value.
    switch (index) {
    case harmonizer::PLAY_ROOT_NOTE: return update_t{{index, boolOf(value) ? 1u : 0u}};
    case harmonizer::INVERSION:
    case harmonizer::STEPS_PER_OCTAVE:
        return update_t{{index, unsigned(value.value<IntegerValue>().value)}};
    default: return NO_UPDATE;
    }
}

QVariant HarmonizerPipe::getDisplayValue(const pipe_t& pipe, const IParam& param) const
{
    // Intervals are shown with a sign, as in the transpose model, after the same lower limit as in
    // the editor.
    if (isInterval(param))
        return signedText(semitones(interval(pipe, param)).value);
    return getEditValue(pipe, param);
}

QVariant HarmonizerPipe::getEditValue(const pipe_t& pipe, const IParam& param) const
{
    if (isInterval(param))
        return QVariant::fromValue(semitones(interval(pipe, param)));
    switch (param.getParamIndex()) {
    case harmonizer::PLAY_ROOT_NOTE:
        return QVariant::fromValue(
            BoolValue(midilib::pipeHarmonizerShouldPlayRootNote(pipe), "Yes", "No"));
    case harmonizer::INVERSION:
        // The limit applies to what is offered; a stored inversion of 20 appears as 16 but stays
        // 20 until edited.
        return QVariant::fromValue(IntegerValue(
            std::clamp<int32_t>(midilib::pipeHarmonizerGetInversion(pipe), -16, 16), -16, 16));
    case harmonizer::STEPS_PER_OCTAVE: {
        // A stored 0 is offered as 1, since the editor's range has no 0.
        const int32_t steps = midilib::pipeHarmonizerGetStepsPerOctave(pipe);
        return QVariant::fromValue(IntegerValue(std::clamp(steps == 0 ? 1 : steps, 1, 16), 1, 16));
    }
    default: return QVariant();
    }
}
