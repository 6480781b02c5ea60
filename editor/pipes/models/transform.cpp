/*
 * Presents the fields of a message-transform record as editable rows and turns edits into updates.
 * storedField() is the common reader: getEditValue() builds its values from it and
 * getParamUpdate() compares an edit with it, so both go by the same number. The What kind decides
 * which sources and input ranges apply, while the Into kind names the output rows. When What
 * changes, and in adjustForExport(), transformSourcesLackedBy() finds the sources that the What
 * kind cannot supply and moves them to their fallback arguments.
 */
#include "pipes/models/transform.h"

#include "pipes/ValueFormatters.h"
#include "pipes/ValueKinds.h"

#include "pipe_library/midi_pipe_fields.h"
#include "pipe_library/midi_pipe_params.h"

#include <algorithm>

using midilib::TRANSFORM_DROP;
using midilib::TRANSFORM_NOTE_ON_AND_OFF, midilib::TRANSFORM_START, midilib::TRANSFORM_STOP,
    midilib::TRANSFORM_SONG_POSITION_POINTER, midilib::TRANSFORM_SONG_SELECT;
using midilib::TRANSFORM_SOURCE_ARG1, midilib::TRANSFORM_SOURCE_ARG2,
    midilib::TRANSFORM_SOURCE_DATA1, midilib::TRANSFORM_SOURCE_DATA2,
    midilib::TRANSFORM_SOURCE_INCOMING_CHANNEL;

namespace {

namespace transform = midilib::transform_param;

// In list order, which is not the ParamIndex order. Null names are built from
// the message kinds.
const std::vector<ParamDescriptor> TRANSFORM_ROWS = {
    {transform::MODE, transform::MODE, 0, "Mode", "mode"},
    {transform::WHAT, transform::WHAT, 0, "What", "inputType"},
    {transform::INTO, transform::INTO, 0, "Into", "outputType"},
    {transform::CHANNEL_SOURCE, transform::CHANNEL_SOURCE, 0, nullptr, "outputChannelSource"},
    {transform::VALUE_SOURCE_1, transform::VALUE_SOURCE_1, 0, nullptr, "outputData1Source"},
    {transform::VALUE_SOURCE_2, transform::VALUE_SOURCE_2, 0, nullptr, "outputData2Source"},
    {transform::ARG_1, transform::ARG_1, 0, "Argument 1", "arg1"},
    {transform::ARG_2, transform::ARG_2, 0, "Argument 2", "arg2"},
    {transform::CHANNEL_ARG, transform::CHANNEL_ARG, 0, "Channel Argument", "channelArg"},
    {transform::PRIORITIZE_REALTIME, transform::PRIORITIZE_REALTIME, 0, "Prioritize Real-Time",
     "prioritizeRealtime"},
    {transform::WORK_WITH_CHANNEL, transform::WORK_WITH_CHANNEL, 0, "Work with Channel",
     "inputChannel"},
    {transform::WORK_WITH_ANY_CHANNEL, transform::WORK_WITH_ANY_CHANNEL, 0, "Work with Any Channel",
     "workWithAnyChannel"},
    {transform::DATA_1_RANGE_LOW, transform::DATA_1_RANGE_LOW, 0, nullptr, "inputData1RangeLow"},
    {transform::DATA_1_RANGE_HIGH, transform::DATA_1_RANGE_HIGH, 0, nullptr, "inputData1RangeHigh"},
    {transform::DROP_IN_DATA_1_RANGE, transform::DROP_IN_DATA_1_RANGE, 0, nullptr,
     "inputData1MatchMode"},
    {transform::DATA_2_RANGE_LOW, transform::DATA_2_RANGE_LOW, 0, nullptr, "inputData2RangeLow"},
    {transform::DATA_2_RANGE_HIGH, transform::DATA_2_RANGE_HIGH, 0, nullptr, "inputData2RangeHigh"},
    {transform::DROP_IN_DATA_2_RANGE, transform::DROP_IN_DATA_2_RANGE, 0, nullptr,
     "inputData2MatchMode"},
};

// getName() recognises a byte the kind lacks by comparing its label with this text, so it has to
// stay equal to what toString() gives in that case.
const QString NA = QStringLiteral("N/A");

// What a value source is called for a message kind; "N/A" where the kind lacks that byte.
QString sourceLabel(int32_t source, int32_t item)
{
    return QString::fromUtf8(toString(TransformValueSource(source), TransformItemType(item)));
}

// Which incoming bytes a message kind has.
bool hasData1(int32_t item)
{
    return (item >= 0 && item <= 7) || item == TRANSFORM_SONG_POSITION_POINTER
           || item == TRANSFORM_SONG_SELECT;
}
// One bit per kind: 0x8AF has bits 0 to 3, 5, 7 and 11 set, so kind 4, for example, has no second
// data byte. The range test has to come first, since shifting by a negative or too large count is
// undefined.
bool hasData2(int32_t item) { return item >= 0 && item < 12 && ((0x8AFu >> item) & 1u); }
bool hasChannel(int32_t item) { return item >= 0 && item < 8; }

// Relies on the note kinds being numbered from 0 up to TRANSFORM_NOTE_ON_AND_OFF, with no other
// kind among them.
bool isNoteMessage(int32_t item) { return item >= 0 && item <= TRANSFORM_NOTE_ON_AND_OFF; }

// A note, or a plain 0..127 number.
QVariant dataValue(bool note, int32_t stored)
{
    // Caps what is offered, not what is stored: a stored 200 appears as 127 and stays 200 in the
    // record until an edit.
    const int32_t value = std::min(stored, 127);
    if (note)
        return QVariant::fromValue(NoteValue(value, 0, 127, NoteValue::Note, -1, 0));
    return QVariant::fromValue(IntegerValue(value, 0, 127));
}

QVariant channelValue(int32_t stored)
{
    // Channels are stored from 0 and offered from 1: a stored 9 appears as 10, and anything above
    // 15 as 16.
    return QVariant::fromValue(IntegerValue(stored > 15 ? 16 : stored + 1, 1, 16));
}

QVariant matchModeValue(bool outside)
{
    static const QStringList labels{QStringLiteral("Inside Range"),
                                    QStringLiteral("Outside Range")};
    static const QStringList tokens{QStringLiteral("insideRange"), QStringLiteral("outsideRange")};
    return QVariant::fromValue(ComboValue(labels, outside ? 1 : 0, tokens));
}

// A snapshot of the fields whose meaning depends on one another, taken from the record at
// construction. It does not follow later changes to the pipe.
struct Fields
{
    int32_t mode, what, into, source1, source2, channelSource;
    unsigned char range1[2], range2[2];

    explicit Fields(const pipe_t& p)
        : mode(midilib::pipeTransformGetMode(p)), what(midilib::pipeTransformGetWhat(p)),
          into(midilib::pipeTransformGetInto(p)), source1(midilib::pipeTransformGetValueSource1(p)),
          source2(midilib::pipeTransformGetValueSource2(p)),
          channelSource(midilib::pipeTransformGetChannelSource(p))
    {
        // The range getters fill both ends at once, low in [0] and high in [1], so they run in the
        // body rather than in the initialiser list.
        midilib::pipeTransformGetWorkWithData1Range(p, range1);
        midilib::pipeTransformGetWorkWithData2Range(p, range2);
    }
};

// The stored number behind a parameter, as its update compares it; -1 when
// the parameter has none.
int32_t storedField(const pipe_t& p, ParamIndex index)
{
    const Fields f(p);
    switch (index) {
    case transform::MODE: return f.mode;
    case transform::WHAT: return f.what;
    case transform::INTO: return f.into;
    case transform::VALUE_SOURCE_1: return f.source1;
    case transform::VALUE_SOURCE_2: return f.source2;
    case transform::CHANNEL_SOURCE: return f.channelSource;
    case transform::ARG_1: return midilib::pipeTransformGetArg1(p);
    case transform::ARG_2: return midilib::pipeTransformGetArg2(p);
    case transform::PRIORITIZE_REALTIME: return midilib::pipeTransformGetPrioritizeRealtime(p);
    case transform::WORK_WITH_CHANNEL: return midilib::pipeTransformGetWorkWithChannel(p);
    case transform::WORK_WITH_ANY_CHANNEL: return midilib::pipeTransformGetWorkWithAnyChannel(p);
    case transform::CHANNEL_ARG: return midilib::pipeTransformGetChannelArg(p);
    case transform::DATA_1_RANGE_LOW: return f.range1[0];
    case transform::DATA_1_RANGE_HIGH: return f.range1[1];
    case transform::DATA_2_RANGE_LOW: return f.range2[0];
    case transform::DATA_2_RANGE_HIGH: return f.range2[1];
    case transform::DROP_IN_DATA_1_RANGE: return midilib::pipeTransformGetDropInData1Range(p);
    case transform::DROP_IN_DATA_2_RANGE: return midilib::pipeTransformGetDropInData2Range(p);
    // getParamUpdate() takes a negative result as "no such field" and writes nothing, so a new
    // parameter needs a case here before it can be edited.
    default: return -1;
    }
}

// The source a slot falls back to when the message kind lacks its byte, as
// the hub's Transform does when it makes the new message: the data-1 slot
// takes Arg 1, the data-2 slot Arg 2 and the channel slot the Channel Argument.
struct SourceSlot
{
    ParamIndex index;
    int32_t fallback;
};

// The fallbacks are argument sources, which offersSource() grants to every message kind, so a
// source that was moved once never has to move again.
const SourceSlot SOURCE_SLOTS[] = {
    {transform::VALUE_SOURCE_1, TRANSFORM_SOURCE_ARG1},
    {transform::VALUE_SOURCE_2, TRANSFORM_SOURCE_ARG2},
    {transform::CHANNEL_SOURCE, midilib::TRANSFORM_SOURCE_CHANNEL_ARG},
};

// Data and channel sources need the matching byte in the incoming message. The arguments come from
// the record itself and suit every kind; an unknown source number also passes and is therefore
// left as it is.
bool offersSource(int32_t item, int32_t source)
{
    switch (source) {
    case TRANSFORM_SOURCE_DATA1: return hasData1(item);
    case TRANSFORM_SOURCE_DATA2: return hasData2(item);
    case TRANSFORM_SOURCE_INCOMING_CHANNEL: return hasChannel(item);
    default: return true;
    }
}

} // namespace

// Checks the stored sources against `what`, which need not be the stored kind: getParamUpdate()
// passes the kind being chosen, adjustForExport() the one in the record. With kind 4, which has a
// first data byte and a channel but no second data byte, a value source 2 of Data 2 yields the
// pair (VALUE_SOURCE_2, Arg 2), while Data 1 or the incoming channel stays. The result is empty
// when nothing has to move.
std::vector<update_t::Pair> transformSourcesLackedBy(const pipe_t& pipe, int32_t what)
{
    std::vector<update_t::Pair> moves;
    for (const SourceSlot& slot : SOURCE_SLOTS) {
        const int32_t source = storedField(pipe, slot.index);
        if (!offersSource(what, source))
            moves.emplace_back(slot.index, unsigned(slot.fallback));
    }
    return moves;
}

ComboValue transformItemTypeCombo(int32_t current)
{
    return transformItemTypeTokens().combo(current);
}

// Sources that `item` lacks are hidden, not left out, so that a position in the list stays equal
// to the source number that is stored. For this the sources have to be numbered without gaps,
// starting with TRANSFORM_SOURCE_ARG1 at 0.
ComboValue transformValueSourceCombo(int32_t item, int32_t current)
{
    QStringList labels;
    for (int32_t source = TRANSFORM_SOURCE_ARG1; source <= TRANSFORM_SOURCE_INCOMING_CHANNEL;
         ++source)
        labels << sourceLabel(source, item);
    ComboValue combo(labels, current < 0 ? -1 : current, transformValueSourceTokens().tokens());
    combo.setVisible(TRANSFORM_SOURCE_DATA1, hasData1(item));
    combo.setVisible(TRANSFORM_SOURCE_DATA2, hasData2(item));
    combo.setVisible(TRANSFORM_SOURCE_INCOMING_CHANNEL, hasChannel(item));
    return combo;
}

TransformPipe::TransformPipe() : TableParamHandler(TRANSFORM_ROWS) { appendParams(table(), this); }

// Changes the given record itself, replacing sources its What kind lacks just as an edit of What
// would. Returns a note about the replacement, or a null text when the record was left alone. A
// second call finds nothing more to move.
QString TransformPipe::adjustForExport(pipe_t& pipe) const
{
    const std::vector<update_t::Pair> moves =
        transformSourcesLackedBy(pipe, midilib::pipeTransformGetWhat(pipe));
    for (const update_t::Pair& move : moves) {
        const unsigned char source = static_cast<unsigned char>(move.second);
        switch (move.first) {
        case transform::VALUE_SOURCE_1: midilib::pipeTransformSetValueSource1(pipe, source); break;
        case transform::VALUE_SOURCE_2: midilib::pipeTransformSetValueSource2(pipe, source); break;
        // SOURCE_SLOTS holds three indexes, so what remains here is the channel source. A slot
        // added there needs its own case, or its fallback would overwrite this one.
        default: midilib::pipeTransformSetChannelSource(pipe, source); break;
        }
    }
    if (moves.empty())
        return QString();
    return QStringLiteral("sources its input type lacks are written as their arguments");
}

PipeParamDependencies TransformPipe::getParamDependencies(const pipe_t& pipe,
                                                          const IParam& param) const
{
    // Adds to the base class's answer the rows whose values this row's name, choices or shown
    // value are worked out from. They have to match what getName(), getDisplayValue() and
    // getEditValue() read.
    PipeParamDependencies dependencies = BasePipe::getParamDependencies(pipe, param);
    const ParamIndex index = param.getParamIndex();
    switch (index) {
    case transform::WHAT:
    case transform::INTO: dependencies.rebuildsRows = true; break;
    case transform::VALUE_SOURCE_1:
    case transform::VALUE_SOURCE_2:
        // Their choices follow What, their names Into.
        dependencies.rebuildsRows = true;
        dependencies.add(transform::WHAT);
        dependencies.add(transform::INTO);
        break;
    case transform::ARG_1:
        // getEditValue() offers Argument 1 as a note when Into is a note kind and value source 1
        // is Arg 1, and as a plain number otherwise, so a change of either alters this row.
        dependencies.add(transform::INTO);
        dependencies.add(transform::VALUE_SOURCE_1);
        break;
    case transform::ARG_2:
        dependencies.add(transform::INTO);
        dependencies.add(transform::VALUE_SOURCE_2);
        break;
    case transform::CHANNEL_SOURCE:
        // What decides the choices and their labels, Into the name.
        dependencies.add(transform::WHAT);
        dependencies.add(transform::INTO);
        break;
    default:
        // Relies on the range and match-mode rows of both data bytes having neighbouring indexes.
        // They are named after the bytes of the What kind, and the first byte's limits also turn
        // into notes with it.
        if (index >= transform::DATA_1_RANGE_LOW && index <= transform::DROP_IN_DATA_2_RANGE)
            dependencies.add(transform::WHAT);
        break;
    }
    return dependencies;
}

namespace {

// The rows named after a byte of a message kind: the Into kind's for the
// sources, the What kind's for the input ranges; "(Unused)" where it lacks the byte.
struct ByteName
{
    ParamIndex index;
    bool ofInto;
    // Says which byte to look up, not which source is stored: sourceLabel() turns it into that
    // byte's name for the kind.
    int32_t source;
    const char* pattern;
};

const ByteName BYTE_NAMES[] = {
    {transform::VALUE_SOURCE_1, true, TRANSFORM_SOURCE_DATA1, "Set %1 to"},
    {transform::VALUE_SOURCE_2, true, TRANSFORM_SOURCE_DATA2, "Set %1 to"},
    {transform::CHANNEL_SOURCE, true, TRANSFORM_SOURCE_INCOMING_CHANNEL, "Set Channel to"},
    {transform::DATA_1_RANGE_LOW, false, TRANSFORM_SOURCE_DATA1, "Work with %1 in Range Low"},
    {transform::DATA_1_RANGE_HIGH, false, TRANSFORM_SOURCE_DATA1, "Work with %1 in Range High"},
    {transform::DATA_2_RANGE_LOW, false, TRANSFORM_SOURCE_DATA2, "Work with %1 in Range Low"},
    {transform::DATA_2_RANGE_HIGH, false, TRANSFORM_SOURCE_DATA2, "Work with %1 in Range High"},
    {transform::DROP_IN_DATA_1_RANGE, false, TRANSFORM_SOURCE_DATA1, "Use %1"},
    {transform::DROP_IN_DATA_2_RANGE, false, TRANSFORM_SOURCE_DATA2, "Use %1"},
};

} // namespace

// Looks the row up in BYTE_NAMES and falls back to the fixed name. The rows with a null name in
// TRANSFORM_ROWS are the very ones listed in BYTE_NAMES, so the fallback is reached with a real
// name; a new null name needs an entry there too.
QString TransformPipe::getName(const pipe_t& pipe, const IParam& param) const
{
    for (const ByteName& row : BYTE_NAMES) {
        if (row.index != param.getParamIndex())
            continue;
        const int32_t item =
            row.ofInto ? midilib::pipeTransformGetInto(pipe) : midilib::pipeTransformGetWhat(pipe);
        const QString label = sourceLabel(row.source, item);
        if (label == NA)
            return QStringLiteral("(Unused)");
        const QString pattern = QString::fromUtf8(row.pattern);
        // "Set Channel to" has no place for the label, and QString::arg() warns when its marker is
        // missing. The label still matters for that row, since it decides on "(Unused)" above.
        return pattern.contains(QLatin1String("%1")) ? pattern.arg(label) : pattern;
    }
    return TableParamHandler::getName(pipe, param);
}

QVariant TransformPipe::getDisplayValue(const pipe_t& pipe, const IParam& param) const
{
    const Fields f(pipe);
    const auto itemLabel = [](int32_t item) {
        return QString::fromUtf8(transformItemTypeLabel(item));
    };
    switch (param.getParamIndex()) {
    case transform::MODE: return QString::fromUtf8(toString(TransformMode(f.mode)));
    case transform::WHAT: return itemLabel(f.what);
    // In drop mode the record still holds an Into kind, and getEditValue() goes on offering it;
    // just the shown text changes.
    case transform::INTO: return f.mode == TRANSFORM_DROP ? NA : itemLabel(f.into);
    // A source is labelled by the What kind because it names a part of the incoming message,
    // whereas getName() names the same row by the Into kind, the message being made.
    case transform::VALUE_SOURCE_1: return sourceLabel(f.source1, f.what);
    case transform::VALUE_SOURCE_2: return sourceLabel(f.source2, f.what);
    case transform::CHANNEL_SOURCE: return sourceLabel(f.channelSource, f.what);
    case transform::PRIORITIZE_REALTIME:
        // Applies to Into kinds from TRANSFORM_START to TRANSFORM_STOP, both included, so kinds
        // placed between these two in the numbering would count as well.
        if (f.into < TRANSFORM_START || f.into > TRANSFORM_STOP)
            return NA;
        return getEditValue(pipe, param);
    case transform::WORK_WITH_CHANNEL:
        // With any channel accepted, the single channel has no effect to show. Its stored number
        // is kept and returns when the switch is turned off.
        if (midilib::pipeTransformGetWorkWithAnyChannel(pipe))
            return NA;
        return QString::number(midilib::pipeTransformGetWorkWithChannel(pipe) + 1);
    default: return getEditValue(pipe, param);
    }
}

QVariant TransformPipe::getEditValue(const pipe_t& pipe, const IParam& param) const
{
    const Fields f(pipe);
    const ParamIndex index = param.getParamIndex();
    const int32_t stored = storedField(pipe, index);
    switch (index) {
    case transform::MODE: return QVariant::fromValue(transformModeTokens().combo(f.mode));
    case transform::WHAT:
    // `stored` is already the number of the row asked for, so the two kinds can share a line.
    case transform::INTO: return QVariant::fromValue(transformItemTypeCombo(stored));
    case transform::VALUE_SOURCE_1:
    case transform::VALUE_SOURCE_2:
    case transform::CHANNEL_SOURCE:
        // All three slots offer their choices by the What kind, since that decides which bytes
        // there are to copy.
        return QVariant::fromValue(transformValueSourceCombo(f.what, stored));
    case transform::ARG_1:
        // The argument becomes a note in the output when Into is a note kind and the first slot
        // really takes it. If that slot copies an incoming byte instead, a note name would
        // mislead, so a plain number is offered.
        return dataValue(isNoteMessage(f.into) && f.source1 == TRANSFORM_SOURCE_ARG1, stored);
    case transform::ARG_2:
        return dataValue(isNoteMessage(f.into) && f.source2 == TRANSFORM_SOURCE_ARG2, stored);
    case transform::PRIORITIZE_REALTIME:
    case transform::WORK_WITH_ANY_CHANNEL:
        return QVariant::fromValue(BoolValue(stored != 0, "Yes", "No"));
    case transform::WORK_WITH_CHANNEL:
    case transform::CHANNEL_ARG: return channelValue(stored);
    case transform::DATA_1_RANGE_LOW:
    // The limits are compared with the incoming message, so What and not Into decides whether they
    // are notes.
    case transform::DATA_1_RANGE_HIGH: return dataValue(isNoteMessage(f.what), stored);
    case transform::DATA_2_RANGE_LOW:
    case transform::DATA_2_RANGE_HIGH: return dataValue(false, stored);
    case transform::DROP_IN_DATA_1_RANGE:
    case transform::DROP_IN_DATA_2_RANGE: return matchModeValue(stored != 0);
    default: return QVariant();
    }
}

// Turns the edited value back into the stored form, undoing the shifts and labels of
// getEditValue(), and gives NO_UPDATE when the record already holds that number.
update_t TransformPipe::getParamUpdate(const pipe_t& pipe, const IParam& param,
                                       const QVariant& value) const
{
    const ParamIndex index = param.getParamIndex();
    const int32_t stored = storedField(pipe, index);
    if (stored < 0)
        return NO_UPDATE;
    unsigned wanted;
    switch (index) {
    case transform::MODE:
    case transform::WHAT:
    case transform::INTO:
    case transform::VALUE_SOURCE_1:
    case transform::VALUE_SOURCE_2:
    // The position in the list is the stored number, which holds as long as the combos list their
    // entries in numbering order and hide entries instead of removing them.
    case transform::CHANNEL_SOURCE: wanted = unsigned(value.value<ComboValue>().value); break;
    case transform::ARG_1:
    case transform::ARG_2: wanted = unsigned(numberOf(value)); break;
    case transform::PRIORITIZE_REALTIME:
    case transform::WORK_WITH_ANY_CHANNEL: wanted = boolOf(value) ? 1u : 0u; break;
    case transform::WORK_WITH_CHANNEL:
        // Undoes the shift of channelValue(): channel 10 is stored as 9, and 16 as 15.
        wanted = uint8_t(unsigned(value.value<IntegerValue>().value) - 1u);
        break;
    case transform::CHANNEL_ARG: wanted = unsigned(offsetOf(value)); break;
    case transform::DROP_IN_DATA_1_RANGE:
    case transform::DROP_IN_DATA_2_RANGE:
        wanted = value.value<ComboValue>().value != 0 ? 1u : 0u;
        break;
    default: wanted = uint8_t(numberOf(value)); break; // the range bytes
    }
    // Compares with the raw number, not with the one shown: if Argument 1 holds 200 and appears as
    // 127, choosing 127 is a change and gets written.
    if (wanted == unsigned(stored))
        return NO_UPDATE;
    // The edited field comes first and the moves follow in the same update, so the new kind and
    // its sources travel together. Changing What to kind 4 while value source 2 is Data 2 gives
    // two pairs: the new kind, then Arg 2 for that source.
    update_t update{{index, wanted}};
    // A source the new message kind lacks would leave a choice the pane
    // cannot show and a file that does not open; the hub already makes the
    // byte from the fallback argument.
    if (index == transform::WHAT)
        for (const update_t::Pair& move : transformSourcesLackedBy(pipe, int32_t(wanted)))
            update.params.push_back(move);
    return update;
}
