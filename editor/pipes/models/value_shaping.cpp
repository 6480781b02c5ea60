/*
 * Turns the stored fields of the value-shaping pipes into table rows and turns an edited row back
 * into a parameter update. Reading goes through the midilib getters to a typed edit value, and
 * most display texts are that same value. Writing converts the edited value to its stored form and
 * compares it with what the pipe holds, so an unchanged value gives NO_UPDATE. Two of the models
 * share one implementation and supply just a row table and a way to read a value byte. The
 * equalizer stands apart, because its bands are shown as percentages and its last two rows change
 * name, key and meaning with the kind.
 */
#include "pipes/models/value_shaping.h"

#include "pipes/ValueFormatters.h"
#include "pipes/ValueKinds.h"

#include "pipe_library/midi_pipe_fields.h"
#include "pipe_library/midi_pipe_params.h"

#include <algorithm>
#include <cmath>

using midilib::EQUALIZER_VELOCITY_NOTE_NUMBER, midilib::EQUALIZER_POLY_AFTERTOUCH,
    midilib::EQUALIZER_CHANNEL_PRESSURE, midilib::EQUALIZER_PITCH_BEND;
using midilib::RESCALE_NOTE_VELOCITY, midilib::RESCALE_CHANNEL_PRESSURE;

namespace {

namespace rescale = midilib::rescale_param;
namespace limiter = midilib::limiter_param;
namespace equalizer = midilib::equalizer_param;

// The shared base class reads this one index for Limiter pipes as well, so it would treat the
// wrong row as the kind if the two numbers ever differed.
static_assert(int(rescale::KIND) == int(limiter::KIND), "both models keep the kind at one index");
constexpr ParamIndex KIND = rescale::KIND;

// The last two rows are numbered in list order, not by their ParamIndex.
const std::vector<ParamDescriptor> RESCALE_ROWS = {
    {1, rescale::KIND, 0, "Kind", "kind"},
    {2, rescale::INPUT_LOW, 0, "In Low", "inLow"},
    {3, rescale::INPUT_HIGH, 0, "In High", "inHigh"},
    {4, rescale::OUTPUT_LOW, 0, "Out Low", "outLow"},
    {5, rescale::OUTPUT_HIGH, 0, "Out High", "outHigh"},
    {6, rescale::ANY_ID, 0, "Any Id?", "anyId"},
    {7, rescale::ID, 0, "Id", "id"},
};

const std::vector<ParamDescriptor> LIMITER_ROWS = {
    {1, limiter::KIND, 0, "Kind", "kind"},
    {2, limiter::MINIMUM, 0, "Minimum", "minimum"},
    {3, limiter::MAXIMUM, 0, "Maximum", "maximum"},
    {4, limiter::ANY_ID, 0, "Any Id?", "anyId"},
    {5, limiter::ID, 0, "Id", "id"},
};

// A stored byte above 127 is shown as 127, so the value handed to an editor lies inside the limits
// given with it; 200 becomes 127.
IntegerValue byteValue(int32_t stored) { return IntegerValue(std::clamp(stored, 0, 127), 0, 127); }

} // namespace

// The subclass passes in its own two id indexes because the shared code below has no constant for
// them. The rows are moved into the table handler first, so the body must read them through
// table() and not through the emptied argument.
RescaleLimiterPipe::RescaleLimiterPipe(std::vector<ParamDescriptor> rows, ParamIndex anyId,
                                       ParamIndex id)
    : TableParamHandler(std::move(rows), "Unknown"), m_anyId(anyId), m_id(id)
{
    appendParams(table(), this);
}

PipeParamDependencies RescaleLimiterPipe::getParamDependencies(const pipe_t& pipe,
                                                               const IParam& param) const
{
    PipeParamDependencies dependencies = BasePipe::getParamDependencies(pipe, param);
    if (param.getParamIndex() == KIND)
        dependencies.rebuildsRows = true;
    else if (param.getParamIndex() == m_id)
        dependencies.add(KIND); // the Id's kind and limits follow the Kind
    return dependencies;
}

// Falls back on the edit value except for the kind, which is shown as text, and for the id, which
// means nothing while the pipe accepts any id. An index that is no value row has an invalid edit
// value and reads "Unknown".
QVariant RescaleLimiterPipe::getDisplayValue(const pipe_t& pipe, const IParam& param) const
{
    const ParamIndex index = param.getParamIndex();
    if (index == KIND)
        return QString::fromUtf8(toString(RecscaleKind(midilib::pipeRescaleLimiterGetKind(pipe))));
    if (index == m_id && midilib::pipeRescaleLimiterIsAny(pipe))
        return QStringLiteral("N/A");
    const QVariant edit = getEditValue(pipe, param);
    return edit.isValid() ? edit : QVariant(QStringLiteral("Unknown"));
}

QVariant RescaleLimiterPipe::getEditValue(const pipe_t& pipe, const IParam& param) const
{
    const ParamIndex index = param.getParamIndex();
    if (index == KIND)
        return QVariant::fromValue(
            rescaleKindTokens().combo(midilib::pipeRescaleLimiterGetKind(pipe)));
    if (index == m_anyId)
        return QVariant::fromValue(BoolValue(midilib::pipeRescaleLimiterIsAny(pipe), "Yes", "No"));
    // The kind decides what the stored id means. For channel pressure it is a channel counted from
    // 0, so 9 shows as 10 and a stored 20 is held at 16. For note velocity it is a note, and for
    // other kinds a plain number.
    if (index == m_id) {
        const int32_t id = midilib::pipeRescaleLimiterGetId(pipe);
        switch (midilib::pipeRescaleLimiterGetKind(pipe)) {
        case RESCALE_CHANNEL_PRESSURE:
            return QVariant::fromValue(IntegerValue(std::clamp(id + 1, 1, 16), 1, 16));
        case RESCALE_NOTE_VELOCITY:
            return QVariant::fromValue(
                NoteValue(std::clamp(id, 0, 127), 0, 127, NoteValue::Note, -1, 0));
        default: return QVariant::fromValue(byteValue(id));
        }
    }
    // A negative answer marks an index that is not a value row, and the invalid variant passes
    // that on to the caller.
    const int32_t stored = valueByte(pipe, index);
    return stored < 0 ? QVariant() : QVariant::fromValue(byteValue(stored));
}

// Each branch brings the new and the present value to the same stored form, so that the one
// comparison at the end decides for all rows. The kind is taken from the pipe as it is now, not
// from the edit.
update_t RescaleLimiterPipe::getParamUpdate(const pipe_t& pipe, const IParam& param,
                                            const QVariant& value) const
{
    const ParamIndex index = param.getParamIndex();
    unsigned wanted;
    unsigned stored;
    if (index == KIND) {
        wanted = unsigned(value.value<ComboValue>().value);
        stored = midilib::pipeRescaleLimiterGetKind(pipe);
    } else if (index == m_anyId) {
        wanted = boolOf(value) ? 1u : 0u;
        stored = midilib::pipeRescaleLimiterIsAny(pipe) ? 1u : 0u;
    } else if (index == m_id) {
        // A channel 1..16 is stored as 0..15.
        const bool channel = midilib::pipeRescaleLimiterGetKind(pipe) == RESCALE_CHANNEL_PRESSURE;
        // Channel 10 is stored as 9, while a note or a plain id is stored unchanged. The cast
        // keeps the result within one byte.
        wanted = uint8_t(unsigned(numberOf(value)) - (channel ? 1u : 0u));
        stored = midilib::pipeRescaleLimiterGetId(pipe);
    } else {
        // The index is tested before the edited value is read, so a parameter that is no value row
        // ends here without an update.
        const int32_t byte = valueByte(pipe, index);
        if (byte < 0)
            return NO_UPDATE;
        wanted = uint8_t(numberOf(value));
        stored = unsigned(byte);
    }
    if (wanted == stored)
        return NO_UPDATE;
    return update_t{{index, wanted}};
}

RescalePipe::RescalePipe() : RescaleLimiterPipe(RESCALE_ROWS, rescale::ANY_ID, rescale::ID) {}

int32_t RescalePipe::valueByte(const pipe_t& pipe, ParamIndex paramIndex) const
{
    // The four range parameters must have consecutive indexes, in the order in which the getter
    // fills the array. The test keeps the subtraction below within 0 to 3.
    if (paramIndex < rescale::INPUT_LOW || paramIndex > rescale::OUTPUT_HIGH)
        return -1;
    unsigned char ranges[4];
    midilib::pipeRescaleGetRanges(pipe, ranges);
    return ranges[paramIndex - rescale::INPUT_LOW];
}

LimiterPipe::LimiterPipe() : RescaleLimiterPipe(LIMITER_ROWS, limiter::ANY_ID, limiter::ID) {}

int32_t LimiterPipe::valueByte(const pipe_t& pipe, ParamIndex paramIndex) const
{
    switch (paramIndex) {
    case limiter::MINIMUM: return midilib::pipeLimiterGetMin(pipe);
    case limiter::MAXIMUM: return midilib::pipeLimiterGetMax(pipe);
    default: return -1;
    }
}

namespace {

// Low, Medium, High and Kind share index 1; Any and Id have 6 and 7. Names and
// keys of the last two follow the kind.
const std::vector<ParamDescriptor> EQUALIZER_ROWS = {
    {1, equalizer::FIRST_BAND, 0, "Low", "low"},
    {1, equalizer::FIRST_BAND + 1, 0, "Medium", "medium"},
    {1, equalizer::LAST_BAND, 0, "High", "high"},
    {1, equalizer::KIND, PARAM_FLAG_REBUILDS_ROWS, "Kind", "kind"},
    {6, equalizer::ANY_ID, 0, nullptr, nullptr},
    {7, equalizer::ID, 0, nullptr, nullptr},
};

bool isBand(ParamIndex index)
{
    return index >= equalizer::FIRST_BAND && index <= equalizer::LAST_BAND;
}

// The getter counts bands from 0, so the Medium row, FIRST_BAND + 1, asks for band 1.
int32_t depth(const pipe_t& pipe, ParamIndex band)
{
    return midilib::pipeEqualizerGetBandDepth(
        pipe, static_cast<signed char>(band - equalizer::FIRST_BAND));
}

// In single precision, halves away from zero: 1 shows 2 %, 255 shows 398 %.
int32_t percentOf(int32_t depth) { return int32_t(std::lround(float(depth) * 0.015625f * 100.0f)); }

// The inverse of percentOf, with 64 steps to 100 %: 50 gives 32 and 200 gives 128. Steps are
// coarser than percentages, so 1 % is stored as 1 and reads back as 2 %.
int32_t depthOf(int32_t percent) { return int32_t(std::lround(float(percent) / 100.0f * 64.0f)); }

// For these kinds the id is a channel. That decides both the texts of the last two rows and
// whether the id is shown counted from 1.
bool channelKind(uint8_t kind)
{
    return kind == EQUALIZER_CHANNEL_PRESSURE || kind == EQUALIZER_PITCH_BEND;
}

bool isIdRow(ParamIndex index) { return index == equalizer::ANY_ID || index == equalizer::ID; }

} // namespace

EqualizerPipe::EqualizerPipe() : TableParamHandler(EQUALIZER_ROWS) { appendParams(table(), this); }

// The names, keys and values of the two id rows are all worked out from the kind, so they have to
// follow a change of it.
PipeParamDependencies EqualizerPipe::getParamDependencies(const pipe_t& pipe,
                                                          const IParam& param) const
{
    PipeParamDependencies dependencies = BasePipe::getParamDependencies(pipe, param);
    if (isIdRow(param.getParamIndex()))
        dependencies.add(equalizer::KIND);
    return dependencies;
}

namespace {

// The names and keys of the last two rows: a channel for the channel kinds, else an id.
struct IdTexts
{
    const char* anyName;
    const char* anyKey;
    const char* idName;
    const char* idKey;
};

// Chooses by the kind the pipe has at the time of the call. The pointers lead to string literals,
// so they stay valid after the return.
const char* idText(const pipe_t& pipe, ParamIndex index, bool key)
{
    static const IdTexts channel{"Any Channel?", "anyChannel", "Channel", "channel"};
    static const IdTexts id{"Any Id?", "anyId", "Id", "id"};
    const IdTexts& texts = channelKind(midilib::pipeEqualizerGetKind(pipe)) ? channel : id;
    if (index == equalizer::ANY_ID)
        return key ? texts.anyKey : texts.anyName;
    return key ? texts.idKey : texts.idName;
}

} // namespace

QString EqualizerPipe::getName(const pipe_t& pipe, const IParam& param) const
{
    // The table holds null for the name and key of these rows, so they must be answered before the
    // table handler is asked.
    if (isIdRow(param.getParamIndex()))
        return QString::fromUtf8(idText(pipe, param.getParamIndex(), false));
    return TableParamHandler::getName(pipe, param);
}

QString EqualizerPipe::getJsonKey(const pipe_t& pipe, const IParam& param) const
{
    if (isIdRow(param.getParamIndex()))
        return QString::fromUtf8(idText(pipe, param.getParamIndex(), true));
    return TableParamHandler::getJsonKey(pipe, param);
}

QVariant EqualizerPipe::getDisplayValue(const pipe_t& pipe, const IParam& param) const
{
    const ParamIndex index = param.getParamIndex();
    // The text is not limited to 200 %, unlike the edit value: a stored 255 reads 398 % here while
    // its editor opens at 200.
    if (isBand(index))
        return QStringLiteral("%1%").arg(percentOf(depth(pipe, index)));
    switch (index) {
    case equalizer::KIND:
        return QString::fromUtf8(toString(EqualizerKind(midilib::pipeEqualizerGetKind(pipe))));
    case equalizer::ANY_ID:
    case equalizer::ID:
        // This kind uses no id, and the edit value of both rows is invalid for it, so a fixed text
        // stands in the cell.
        if (midilib::pipeEqualizerGetKind(pipe) == EQUALIZER_VELOCITY_NOTE_NUMBER)
            return QStringLiteral("N/A");
        return getEditValue(pipe, param);
    default: return QVariant();
    }
}

QVariant EqualizerPipe::getEditValue(const pipe_t& pipe, const IParam& param) const
{
    const ParamIndex index = param.getParamIndex();
    if (isBand(index))
        return QVariant::fromValue(
            IntegerValue(std::clamp(percentOf(depth(pipe, index)), 0, 200), 0, 200));
    const uint8_t kind = midilib::pipeEqualizerGetKind(pipe);
    switch (index) {
    case equalizer::KIND: return QVariant::fromValue(equalizerKindTokens().combo(kind));
    case equalizer::ANY_ID:
        if (kind == EQUALIZER_VELOCITY_NOTE_NUMBER)
            return QVariant();
        return QVariant::fromValue(BoolValue(midilib::pipeEqualizerIsAny(pipe), "Yes", "No"));
    case equalizer::ID: {
        const int32_t id = midilib::pipeEqualizerGetId(pipe);
        if (kind == EQUALIZER_VELOCITY_NOTE_NUMBER)
            return QVariant();
        // A stored 0 is channel 1 and 15 is channel 16; larger numbers are held at 16 to stay
        // within the limits.
        if (channelKind(kind))
            return QVariant::fromValue(IntegerValue(std::min(id + 1, 16), 1, 16));
        if (kind == EQUALIZER_POLY_AFTERTOUCH)
            return QVariant::fromValue(
                NoteValue(std::min(id, 127), 0, 127, NoteValue::Note, -1, 0));
        return QVariant::fromValue(IntegerValue(std::min(id, 127), 0, 127));
    }
    default: return QVariant();
    }
}

update_t EqualizerPipe::getParamUpdate(const pipe_t& pipe, const IParam& param,
                                       const QVariant& value) const
{
    const ParamIndex index = param.getParamIndex();
    if (isBand(index)) {
        // The comparison is made in stored steps, not in percent. A stored 1 shows 2 %, and 2 %
        // converts back to 1, so confirming the shown number changes nothing.
        const int32_t wanted = depthOf(value.value<IntegerValue>().value);
        if (wanted == depth(pipe, index))
            return NO_UPDATE;
        return update_t{{index, unsigned(wanted)}};
    }
    switch (index) {
    case equalizer::KIND: {
        const int32_t kind = value.value<ComboValue>().value;
        if (kind == midilib::pipeEqualizerGetKind(pipe))
            return NO_UPDATE;
        return update_t{{index, unsigned(kind)}};
    }
    case equalizer::ANY_ID: {
        // The row has no value for this kind, so an edit that still arrives is dropped.
        if (midilib::pipeEqualizerGetKind(pipe) == EQUALIZER_VELOCITY_NOTE_NUMBER)
            return NO_UPDATE;
        const bool any = boolOf(value);
        if (any == midilib::pipeEqualizerIsAny(pipe))
            return NO_UPDATE;
        return update_t{{index, any ? 1u : 0u}};
    }
    case equalizer::ID:
        // A channel shown as 1..16 is written as 0..15; an id or a note as it is.
        if (getEditValue(pipe, param) == value)
            return NO_UPDATE;
        return update_t{{index, unsigned(offsetOf(value))}};
    default: return NO_UPDATE;
    }
}

// The id rows are disabled for the same kind for which they display "N/A"; the bands and the kind
// can be edited at all times.
bool EqualizerPipe::isEnabled(const pipe_t& pipe, const IParam& param) const
{
    if (isIdRow(param.getParamIndex()))
        return midilib::pipeEqualizerGetKind(pipe) != EQUALIZER_VELOCITY_NOTE_NUMBER;
    return true;
}
