/*
 * Turns edits and bulk actions into update_t values without changing the record passed in. An edit
 * enters BaseParam::getParamUpdate(), which checks it against the limits in the parameter's
 * current edit value and then lets the handler build the update; NO_UPDATE tells the caller that
 * there is nothing to store. BasePipe owns its parameters, but these only point to their handlers,
 * so a handler must live as long as its parameters are used.
 */
#include "pipes/ModelPipe.h"

#include "pipes/ValueKinds.h"

#include "pipe_library/midi_assert.h"

#include <algorithm>
#include <cmath>

using midilib::PARAM_BYPASS;

// Its params list is not empty; isEmpty() recognises it by the index of the first pair.
const update_t NO_UPDATE{{NO_PARAM_INDEX, 0u}};

BaseParam::BaseParam(int index, int flags, ParamIndex paramIndex, IHandler* handler)
    : m_index(index), m_flags(flags), m_paramIndex(paramIndex), m_handler(handler)
{
    MIDILIB_ASSERT("PipeModel", !(flags & PARAM_FLAG_INVALIDATES_LAYOUT));
}

// The tag type is protected, so outside code cannot build a parameter with the layout flag except
// through a derived class such as LiveParam.
BaseParam::BaseParam(LiveTag, int index, int flags, ParamIndex paramIndex, IHandler* handler)
    : m_index(index), m_flags(flags | PARAM_FLAG_INVALIDATES_LAYOUT), m_paramIndex(paramIndex),
      m_handler(handler)
{}

LiveParam::LiveParam(int index, int flags, ParamIndex paramIndex, IHandler* handler)
    : BaseParam(LiveTag(), index, flags, paramIndex, handler)
{}

namespace {

template <typename T> bool holds(const QVariant& value)
{
    // Compares the exact type, not convertibility, so that a NoteValue and an OptionalNoteValue
    // take their own branches in fitsLimits().
    return value.userType() == qMetaTypeId<T>();
}

// For the edit values with an integer value between min and max.
template <typename T> bool inRange(const QVariant& limits, const QVariant& edit)
{
    const T l = limits.value<T>();
    const int32_t v = edit.value<T>().value;
    return v >= l.min && v <= l.max;
}

// Half of the last decimal a real is shown with: a typed text rounds to it.
double shownSlack(const RealValue& limits) { return 0.5 * std::pow(10.0, -limits.decimals); }

// Whether a choice names one of the options it offers: a negative position
// would wrap in an unsigned store, one past the last names no option.
bool namesAnOption(const QVariant& options, const QVariant& edit)
{
    const int32_t position = edit.value<ComboValue>().value;
    return position >= 0 && position < options.value<ComboValue>().labels.size();
}

// Whether an edit of the edit value's own kind lies within its limits; a
// real within half a shown decimal of a limit fits. Choices are checked
// before, ranges leave out what does not fit themselves, and an edit of
// another kind is read as that kind's default.
bool fitsLimits(const QVariant& limits, const QVariant& edit)
{
    if (edit.userType() != limits.userType())
        return true;
    if (holds<IntegerValue>(limits))
        return inRange<IntegerValue>(limits, edit);
    // The value -1 passes whatever min and max are.
    if (holds<OptionalNoteValue>(limits))
        return edit.value<OptionalNoteValue>().value == -1
               || inRange<OptionalNoteValue>(limits, edit);
    if (holds<NoteValue>(limits))
        return inRange<NoteValue>(limits, edit);
    if (holds<RealValue>(limits)) {
        const RealValue l = limits.value<RealValue>();
        const double v = edit.value<RealValue>().value;
        // With two decimals shown the slack is 0.005. A minimum of 1.234 appears as 1.23, and
        // typing 1.23 back must not be refused: it lies above 1.229.
        const double slack = shownSlack(l);
        return v >= l.min - slack && v <= l.max + slack;
    }
    return true;
}

// A real that fits by the slack, moved onto the limit it passed; any other
// edit as it is.
QVariant withinLimits(const QVariant& limits, const QVariant& edit)
{
    if (!holds<RealValue>(limits) || !holds<RealValue>(edit))
        return edit;
    const RealValue l = limits.value<RealValue>();
    RealValue v = edit.value<RealValue>();
    if (v.value >= l.min && v.value <= l.max)
        return edit;
    // The typed 1.23 becomes the minimum 1.234 again, so the handler does not receive a real
    // outside the limits.
    v.value = std::clamp(v.value, l.min, l.max);
    return QVariant::fromValue(v);
}

} // namespace

update_t BaseParam::getParamUpdate(const pipe_t& pipe, const QVariant& value) const
{
    // Answered before the handler converts the edit to stored units, where an
    // unsigned conversion would wrap a value below the limits.
    const QVariant current = m_handler->getEditValue(pipe, *this);
    // Without an edit value there are no limits to compare with, so the handler gets the edit
    // unchanged.
    if (!current.isValid())
        return m_handler->getParamUpdate(pipe, *this, value);
    // A choice's options are the model's own, live or not.
    if (holds<ComboValue>(current) && holds<ComboValue>(value) && !namesAnOption(current, value))
        return NO_UPDATE;
    // A live value's limits follow the hub's state, and it always goes out.
    const bool live = isLiveOnly() || invalidatesLayout();
    // An integer edit of 200 against limits of 0 to 127 is refused here, not clamped. Only reals
    // are ever moved onto a limit.
    if (!live && m_handler->limitsEdits(*this) && !fitsLimits(current, value))
        return NO_UPDATE;
    // A live real skips the check above, so it is clamped here however far outside the limits it
    // lies.
    return m_handler->getParamUpdate(pipe, *this, withinLimits(current, value));
}

LiveParam* asLiveParam(IParam* param) { return dynamic_cast<LiveParam*>(param); }

const LiveParam* asLiveParam(const IParam* param) { return dynamic_cast<const LiveParam*>(param); }

QVariant BaseParamHandler::getTooltipValue(const pipe_t& pipe, const IParam& param) const
{
    const QVariant display = getDisplayValue(pipe, param);
    // Without this test, value<NoteValue>() would turn any other display value into a default
    // note, and the tooltip would show that note's number.
    if (display.userType() != qMetaTypeId<NoteValue>() && !display.canConvert<NoteValue>())
        return QVariant();
    const NoteValue note = display.value<NoteValue>();
    const int32_t style = note.getDisplayStyle();
    // This relies on the styles that show a note by name lying between these two enumerators.
    if (style < NoteValue::MiddleC5 || style > NoteValue::MiddleC3)
        return QVariant();
    return QStringLiteral("Note Number: %1").arg(note.value);
}

QString BypassHandler::getName(const pipe_t&, const IParam&) const
{
    return QStringLiteral("Bypass");
}

QString BypassHandler::getJsonKey(const pipe_t&, const IParam&) const
{
    return QStringLiteral("bypass");
}

update_t BypassHandler::getParamUpdate(const pipe_t& pipe, const IParam&,
                                       const QVariant& value) const
{
    const bool bypass = boolOf(value);
    // Setting the state that the record already has yields no update.
    if (bypass == pipe.isBypassed())
        return NO_UPDATE;
    return update_t{{PARAM_BYPASS, bypass ? 1u : 0u}};
}

QVariant BypassHandler::getDisplayValue(const pipe_t& pipe, const IParam& param) const
{
    return getEditValue(pipe, param);
}

QVariant BypassHandler::getEditValue(const pipe_t& pipe, const IParam&) const
{
    return QVariant::fromValue(BoolValue(pipe.isBypassed(), "Yes", "No"));
}

// Appending Bypass in the base constructor puts it first in getParams(), ahead of whatever a
// derived model adds.
BasePipe::BasePipe() { appendParam(new BaseParam(0, 0, PARAM_BYPASS, &m_bypassHandler)); }

BasePipe::~BasePipe()
{
    // Handlers that are members of a derived model are already destroyed at this point, so a
    // parameter's destructor must not call its handler.
    for (IParam* param : m_params)
        delete param;
    m_params.clear();
}

IParam* BasePipe::appendParam(IParam* param)
{
    // Exactly one side may be true: Bypass with index 0 passes, another parameter with index 5
    // passes, but Bypass with 5 or another parameter with 0 fails.
    MIDILIB_ASSERT("PipeModel",
                   (param->getParamIndex() == PARAM_BYPASS) ^ (param->getIndex() != 0));
    m_params.push_back(param);
    return param;
}

IModelPipeOwner* BasePipe::getPipeModel() const
{
    // The owner is still null while the model is being constructed, so constructors must not call
    // this. Parameters that depend on the owner belong in setupParams().
    MIDILIB_ASSERT("PipeModel", m_model);
    return m_model;
}

void BasePipe::appendParams(const std::vector<ParamDescriptor>& table, BaseParam::IHandler* handler)
{
    for (const ParamDescriptor& row : table) {
        if (row.live)
            appendParam(new LiveParam(row.index, row.flags, row.paramIndex, handler));
        else
            appendParam(new BaseParam(row.index, row.flags, row.paramIndex, handler));
    }
}

IParam* BasePipe::findParam(ParamIndex paramIndex) const
{
    // If several parameters share a ParamIndex, the one appended first wins.
    for (IParam* param : m_params)
        if (param && param->getParamIndex() == paramIndex)
            return param;
    return nullptr;
}

PipeParamDependencies BasePipe::getParamDependenciesByIndex(const pipe_t& pipe,
                                                            ParamIndex paramIndex) const
{
    if (const IParam* param = findParam(paramIndex))
        return getParamDependencies(pipe, *param);
    return PipeParamDependencies();
}

PipeParamDependencies BasePipe::getParamDependencies(const pipe_t&, const IParam& param) const
{
    // By default a parameter has no prerequisites, and only its flag decides about rebuilding; a
    // model with real dependencies overrides this.
    PipeParamDependencies dependencies;
    dependencies.rebuildsRows = param.getFlags() & PARAM_FLAG_REBUILDS_ROWS;
    return dependencies;
}

const ParamDescriptor* TableParamHandler::descriptor(const IParam& param) const
{
    for (const ParamDescriptor& row : m_table)
        if (row.paramIndex == param.getParamIndex() && row.index == param.getIndex())
            return &row;
    return nullptr;
}

QString TableParamHandler::getName(const pipe_t&, const IParam& param) const
{
    const ParamDescriptor* row = descriptor(param);
    // An unlisted parameter gets the fallback name, whereas a listed row with a null name gets an
    // empty one, which a model's handler can replace with a computed name.
    if (!row)
        return QString::fromUtf8(m_unlistedName);
    return row->name ? QString::fromUtf8(row->name) : QString();
}

QString TableParamHandler::getJsonKey(const pipe_t&, const IParam& param) const
{
    const ParamDescriptor* row = descriptor(param);
    return row && row->jsonKey ? QString::fromUtf8(row->jsonKey) : QString();
}

QStringList InvertablePipe::getActions() const
{
    if (!hasBulkActions())
        return QStringList();
    return {QStringLiteral("Enable All"), QStringLiteral("Disable All"), QStringLiteral("Invert")};
}

// Builds one update for the whole run, both ends included. The texts compared here must stay equal
// to those in getActions(), since an unknown action falls through to NO_UPDATE.
update_t InvertablePipe::getActionUpdate(const pipe_t& pipe, const QString& action) const
{
    const int first = getFirstInvertableParam();
    const int last = getLastInvertableParam();
    std::vector<update_t::Pair> pairs;
    if (first != -1 && last != -1) {
        if (action == QLatin1String("Enable All") || action == QLatin1String("Disable All")) {
            const unsigned value = action == QLatin1String("Enable All") ? 1u : 0u;
            // Writes every index of the run without looking at the parameters or their present
            // values; a run from 1 to 12 gives 12 pairs.
            for (int i = first; i <= last; ++i)
                pairs.emplace_back(i, value);
        } else if (action == QLatin1String("Invert")) {
            // Reads each present state from the record and skips indices that have no parameter.
            // Values on, off, on at 1 to 3 give the pairs (1, 0), (2, 1), (3, 0).
            for (int i = first; i <= last; ++i) {
                const IParam* param = findParam(i);
                if (!param)
                    continue;
                const bool on = param->getEditValue(pipe).value<BoolValue>().value;
                pairs.emplace_back(i, on ? 0u : 1u);
            }
        }
    }
    if (pairs.empty())
        return NO_UPDATE;
    return update_t(std::move(pairs));
}

update_t IModelPipe::getStoredValueUpdate(const pipe_t& pipe, const IParam& param,
                                          const QVariant& value) const
{
    // By default a value from a file takes the same path as an edit, limits included, so one that
    // is out of range can come back as NO_UPDATE. A model overrides this where a parameter without
    // present meaning must still keep its stored value.
    return param.getParamUpdate(pipe, value);
}
