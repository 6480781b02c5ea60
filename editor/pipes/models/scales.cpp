/*
 * Models the pipes that look notes up in a 16-entry map: one remaps the twelve notes, one turns
 * notes into degrees, one turns degrees into notes. They read the map through mapOf, show each
 * entry as a note or degree with an Off state, and describe an edit as an update_t. The preset
 * shown is not read from a field of its own but found by comparing the map with the known scales.
 * DegreeToNotePipe derives from NoteToDegreePipe and overrides the input count, the scale type and
 * the entry handling, which the shared preset text and the Reverse action then follow.
 */
#include "pipes/models/scales.h"

#include "pipes/ValueKinds.h"
#include "pipes/models/ScalePresets.h"
#include "pipes/tvmetadata.h"

#include "pipe_library/midi_pipe_fields.h"
#include "pipe_library/midi_pipe_params.h"

#include <QJsonArray>

#include <algorithm>
#include <array>

namespace nlu = midilib::note_lookup_param;

namespace {

using Map = std::array<unsigned char, 16>;

// Indexed by pitch class, 0 for C to 11 for B. Fixed spellings keep the JSON keys independent of
// how notes are displayed.
const char* const PITCH_CLASS_KEYS[12] = {"C",      "CSharp", "D",      "DSharp", "E",      "F",
                                          "FSharp", "G",      "GSharp", "A",      "ASharp", "B"};

// Returns a copy, so callers may index or change it freely. The getter fills it through a bare
// pointer without a size, so Map has to stay large enough for all the entries it writes.
Map mapOf(const pipe_t& pipe)
{
    Map map{};
    midilib::pipeNLUGetParams(pipe, map.data());
    return map;
}

// Both ends are included. The check must come before p - FIRST_MAP_ENTRY is used as an index into
// the map or a name table.
bool isEntry(ParamIndex p) { return p >= nlu::FIRST_MAP_ENTRY && p <= nlu::LAST_MAP_ENTRY; }

// The note of an edit; Off (-1) for an OptionalNoteValue that is off.
int32_t noteOf(const QVariant& value)
{
    if (value.userType() == qMetaTypeId<OptionalNoteValue>())
        return value.value<OptionalNoteValue>().value;
    return numberOf(value);
}

// Both sides must be in stored form, as an entry holding Off compares as 15 and not as -1. Equal
// values give NO_UPDATE, so confirming an unchanged value writes nothing.
update_t pairOrNone(ParamIndex p, unsigned wanted, unsigned stored)
{
    if (wanted == stored)
        return NO_UPDATE;
    return update_t{{p, wanted}};
}

// An entry's edit: Off is stored as 15.
update_t entryUpdate(ParamIndex p, const QVariant& value, const Map& map)
{
    const int32_t note = noteOf(value);
    return pairOrNone(p, note == -1 ? midilib::SCALE_OFF : unsigned(note),
                      map[size_t(p - nlu::FIRST_MAP_ENTRY)]);
}

// A stored base above 11 is shown as 11, which keeps the value inside its own 0..11 range. Updates
// compare with the unclamped field.
QVariant baseValue(const pipe_t& pipe)
{
    const int32_t base = std::min<int32_t>(midilib::pipeNLUGetBase(pipe), 11);
    return QVariant::fromValue(NoteValue(base, 0, 11, NoteValue::PitchClass, -1, 0));
}

QVariant presetValue(const QString& text)
{
    // getLabels fills this with the rows that are headings; they are disabled below so that they
    // cannot be chosen. A text that matches no label gives indexOf -1, which leaves the combo
    // without a current row.
    std::vector<int> headers;
    const QStringList labels = ScalePresets::getLabels(headers);
    ComboValue combo(labels, int32_t(labels.indexOf(text)), ScalePresets::machineTokens());
    combo.disabled.insert(headers.begin(), headers.end());
    return QVariant::fromValue(combo);
}

// The chosen row's built-in scale, even when the pipe holds it already.
update_t presetUpdate(const QVariant& value)
{
    // A row without a built-in scale, such as a heading, gives a negative number and must not
    // reach the unsigned cast below.
    const int scale = ScalePresets::scaleAt(value.value<ComboValue>().value);
    if (scale < 0)
        return NO_UPDATE;
    return update_t{{nlu::SCALE_PRESET, unsigned(scale)}};
}

QVariant yesNo(bool value) { return QVariant::fromValue(BoolValue(value, "Yes", "No")); }

// The first number of a row is not the parameter index here: the map entries take 1 to 12 and the
// three settings 13 to 15. The preset is kept out of the JSON export, as it follows from the map
// entries.
std::vector<ParamDescriptor> remapRows()
{
    static const char* const KEYS[12] = {"I", "ISharp", "II", "IISharp", "III", "IV", "IVSharp",
                                         "V", "VSharp", "VI", "VISharp", "VII"};
    std::vector<ParamDescriptor> rows{
        {13, nlu::BASE_NOTE, 0, "Base", "base"},
        {14, nlu::TRANSPOSE_TO_BASE, 0, "Transpose C to Base", "transposeCToBase"},
        {15, nlu::SCALE_PRESET, PARAM_FLAG_NOT_JSON_EXPORTABLE, "Preset", "preset"},
    };
    // Twelve rows, although the map has sixteen entries: the last four have no meaning for a remap
    // and get no parameter.
    for (int i = 0; i < 12; ++i)
        rows.push_back({i + 1, nlu::FIRST_MAP_ENTRY + i, 0, ROMAN_NUMERALS[i], KEYS[i]});
    return rows;
}

} // namespace

ScaleRemapPipe::ScaleRemapPipe() : TableParamHandler(remapRows(), "Unknown")
{
    appendParams(table(), this);
}

QVariant ScaleRemapPipe::getTooltipValue(const pipe_t& pipe, const IParam& param) const
{
    if (param.getParamIndex() == nlu::SCALE_PRESET)
        return getDisplayValue(pipe, param);
    return BaseParamHandler::getTooltipValue(pipe, param);
}

QVariant ScaleRemapPipe::getEditValue(const pipe_t& pipe, const IParam& param) const
{
    const ParamIndex p = param.getParamIndex();
    // The range is spelled out because isEntry would also accept the last four entries, which this
    // pipe does not offer.
    if (p >= nlu::FIRST_MAP_ENTRY && p < nlu::FIRST_MAP_ENTRY + 12) {
        const unsigned char stored = mapOf(pipe)[size_t(p - nlu::FIRST_MAP_ENTRY)];
        // 0 to 12 are notes, so an entry can take thirteen values; 13, 14 and the stored Off, 15,
        // all show as Off.
        return QVariant::fromValue(
            OptionalNoteValue(stored > 12 ? -1 : stored, 0, 12, NoteValue::ChromaticDegree, -1, 0));
    }
    switch (p) {
    case nlu::BASE_NOTE: return baseValue(pipe);
    case nlu::TRANSPOSE_TO_BASE: return yesNo(midilib::pipeNLUGetTransposeToBase(pipe));
    // The preset's text comes from getDisplayValue, which in turn calls back here for the other
    // parameters. The two do not loop only because getDisplayValue handles the preset before it
    // falls back.
    case nlu::SCALE_PRESET: return presetValue(getDisplayValue(pipe, param).toString());
    default: return QVariant();
    }
}

update_t ScaleRemapPipe::getParamUpdate(const pipe_t& pipe, const IParam& param,
                                        const QVariant& value) const
{
    const ParamIndex p = param.getParamIndex();
    if (p >= nlu::FIRST_MAP_ENTRY && p < nlu::FIRST_MAP_ENTRY + 12)
        return entryUpdate(p, value, mapOf(pipe));
    switch (p) {
    case nlu::BASE_NOTE:
        // Compared with the raw base: if 13 is stored and 11 shown, choosing 11 still gives an
        // update.
        return pairOrNone(p, unsigned(numberOf(value)), midilib::pipeNLUGetBase(pipe));
    case nlu::TRANSPOSE_TO_BASE:
        return pairOrNone(p, boolOf(value) ? 1u : 0u,
                          midilib::pipeNLUGetTransposeToBase(pipe) ? 1u : 0u);
    case nlu::SCALE_PRESET: return presetUpdate(value);
    default: return NO_UPDATE;
    }
}

QVariant ScaleRemapPipe::getDisplayValue(const pipe_t& pipe, const IParam& param) const
{
    // Only the first twelve entries take part in the match, so the unused four cannot keep a scale
    // from being recognised.
    if (param.getParamIndex() == nlu::SCALE_PRESET)
        return ScalePresets::getDisplayValue(mapOf(pipe).data(), 12, midilib::SCALE_TYPE_REMAP);
    return getEditValue(pipe, param);
}

namespace {

std::vector<ParamDescriptor> degreeRows()
{
    // Set on the type and the degree count, which decide how the entries are named, limited and
    // enabled, so a change to either rebuilds the rows.
    const int settings =
        PARAM_FLAG_NOT_MAPPABLE | PARAM_FLAG_NO_LIVE_PREVIEW | PARAM_FLAG_REBUILDS_ROWS;
    std::vector<ParamDescriptor> rows{
        {nlu::SUB_TYPE, nlu::SUB_TYPE, settings, "Type", "type"},
        {nlu::BASE_NOTE, nlu::BASE_NOTE, 0, "Base", "base"},
        {nlu::DEGREE_COUNT, nlu::DEGREE_COUNT, settings, "Degree Count", "degreeCount"},
        {nlu::SCALE_PRESET, nlu::SCALE_PRESET, PARAM_FLAG_NOT_JSON_EXPORTABLE, "Preset", "preset"},
    };
    // Named after the base or the degree by the models.
    for (ParamIndex p = nlu::FIRST_MAP_ENTRY; p <= nlu::LAST_MAP_ENTRY; ++p)
        rows.push_back({p, p, 0, nullptr, nullptr});
    rows.push_back({nlu::NATURAL_6TH, nlu::NATURAL_6TH, 0, "Natural 6th", "natural6th"});
    rows.push_back({nlu::NATURAL_7TH, nlu::NATURAL_7TH, 0, "Natural 7th", "natural7th"});
    return rows;
}

// Ordered by stored type: row 0 is type 1 and row 1 is type 2, so the callers subtract 1 to read
// and add 1 to write. The static list is built once and shared.
const QStringList& typeLabels()
{
    static const QStringList labels{QStringLiteral("Note to Degree"),
                                    QStringLiteral("Degree to Note")};
    return labels;
}

// The degree numeral of an entry: "I" to "XV", or 0 to 14 under the number style.
QString degreeName(ParamIndex p)
{
    return NoteValue(p - nlu::FIRST_MAP_ENTRY, 0, 15, NoteValue::Degree, -1, 0).toString();
}

// Takes the numeral from a fixed table and not from degreeName, whose text changes with the
// display style, so the JSON keys stay the same.
QString degreeKey(ParamIndex p)
{
    return QString::fromLatin1(ROMAN_WHOLE_NUMERALS[p - nlu::FIRST_MAP_ENTRY]);
}

bool isNatural(ParamIndex p) { return p == nlu::NATURAL_6TH || p == nlu::NATURAL_7TH; }

} // namespace

NoteToDegreePipe::NoteToDegreePipe() : TableParamHandler(degreeRows())
{
    appendParams(table(), this);
}

// The number of map entries that are inputs. Notes are the inputs here, hence twelve whatever the
// degree count; the derived class returns the degree count instead.
unsigned NoteToDegreePipe::getInputDegreeCount(const pipe_t&) const { return 12; }

midilib::scale_type_e NoteToDegreePipe::getScaleType() const
{
    return midilib::SCALE_TYPE_NOTE_TO_DEGREE;
}

// Degrees count from 0, so seven degrees give 6. The cast comes before the subtraction so that a
// count of 0 gives -1 and does not wrap around.
int NoteToDegreePipe::getDegreeMaximum(const pipe_t& pipe) const
{
    // What degreeMaximumExpression gives, without building it for every entry.
    return int(midilib::pipeNLUGetDegreeCount(pipe)) - 1;
}

// Describes the same limit as getDegreeMaximum, as an expression over the degreeCount key; the two
// have to change together.
QJsonObject NoteToDegreePipe::degreeMaximumExpression()
{
    return tvmetadata::operation(QStringLiteral("subtract"),
                                 {tvmetadata::param(QStringLiteral("degreeCount")), 1});
}

QString NoteToDegreePipe::presetText(const pipe_t& pipe) const
{
    return ScalePresets::getDisplayValue(mapOf(pipe).data(), getInputDegreeCount(pipe),
                                         getScaleType());
}

QStringList NoteToDegreePipe::getActions() const { return {QStringLiteral("Reverse")}; }

// Builds the opposite lookup: outputs become inputs and the type flips. If the map is a known
// scale, that scale's counterpart map is used; otherwise the entries are inverted one by one. With
// C, D and E mapped to degrees 0, 1 and 2, the result sends degree 0 to 0, 1 to 2 and 2 to 4.
update_t NoteToDegreePipe::getActionUpdate(const pipe_t& pipe, const QString& action) const
{
    if (action != QLatin1String("Reverse"))
        return NO_UPDATE;
    // Asks the virtual getScaleType, so this one method serves both directions: true means the
    // pipe now turns degrees into notes and will turn notes into degrees.
    const bool toDegrees = getScaleType() == midilib::SCALE_TYPE_DEGREE;
    const Map old = mapOf(pipe);
    // Size of the new map: twelve notes, or the degree count held to the 16 entries of Map.
    const unsigned n =
        toDegrees ? 12 : std::min<unsigned>(midilib::pipeNLUGetDegreeCount(pipe), 16);
    const unsigned inputs = std::min<unsigned>(getInputDegreeCount(pipe), 16);
    Map reversed = old;
    // Every entry of the new map starts as Off, so an output that no input reaches stays Off.
    // Entries from n on keep their old values and are not written.
    std::fill(reversed.begin(), reversed.begin() + n, midilib::SCALE_OFF);

    if (const midilib::scale_info_t* scale =
            midilib::scale_find(midilib::scale_pack(old.data(), inputs), getScaleType())) {
        // The scale's other map.
        const uint8_t* source = toDegrees ? scale->noteToDegree : scale->degrees;
        // Bounded by the source as well as the target: a scale of 7 degrees in a pipe set to 8
        // copies 7 and leaves the eighth Off.
        const unsigned count =
            toDegrees ? std::min(n, 12u) : std::min<unsigned>(n, scale->degreeCount);
        std::copy(source, source + count, reversed.begin());
    } else {
        // Where several inputs give one output, the smallest input wins.
        for (unsigned i = inputs; i-- > 0;)
            if (old[i] != midilib::SCALE_OFF && old[i] < n)
                reversed[old[i]] = static_cast<unsigned char>(i);
    }

    // Only entries that differ are sent. The type is added in any case, so a successful Reverse
    // never gives an empty update.
    std::vector<update_t::Pair> pairs;
    for (unsigned i = 0; i < n; ++i)
        if (reversed[i] != old[i])
            pairs.emplace_back(nlu::FIRST_MAP_ENTRY + int(i), reversed[i]);
    pairs.emplace_back(nlu::SUB_TYPE, toDegrees ? 1u : 2u);
    return update_t(std::move(pairs));
}

PipeParamDependencies NoteToDegreePipe::getParamDependencies(const pipe_t& pipe,
                                                             const IParam& param) const
{
    PipeParamDependencies dependencies = BasePipe::getParamDependencies(pipe, param);
    // An entry's meaning rests on three settings: the type tells whether it is a note or a degree,
    // the count limits it, and the base shifts its note letter.
    if (isEntry(param.getParamIndex())) {
        dependencies.add(nlu::SUB_TYPE);
        dependencies.add(nlu::DEGREE_COUNT);
        dependencies.add(nlu::BASE_NOTE);
    }
    return dependencies;
}

QString NoteToDegreePipe::getName(const pipe_t& pipe, const IParam& param) const
{
    const ParamIndex p = param.getParamIndex();
    if (!isEntry(p))
        return TableParamHandler::getName(pipe, param);
    // Entries past the twelfth belong to no pitch class here, so they are named as degrees;
    // isEnabled turns them off.
    if (p >= nlu::FIRST_MAP_ENTRY + 12)
        return degreeName(p);
    // The note letter whatever the display style.
    const int32_t pitch = (p - nlu::FIRST_MAP_ENTRY + midilib::pipeNLUGetBase(pipe)) % 12;
    return NoteValue(pitch, 0, 11, NoteValue::PitchClass, NoteValue::MiddleC3, 0).toString();
}

// An entry's key moves with the base just as its name does: with base 9, entry 4 gives (4 + 9) %
// 12 = 1, "CSharp". The same map therefore exports under other keys when the base differs.
QString NoteToDegreePipe::getJsonKey(const pipe_t& pipe, const IParam& param) const
{
    const ParamIndex p = param.getParamIndex();
    if (!isEntry(p))
        return TableParamHandler::getJsonKey(pipe, param);
    if (p >= nlu::FIRST_MAP_ENTRY + 12)
        return degreeKey(p);
    return QString::fromLatin1(
        PITCH_CLASS_KEYS[(p - nlu::FIRST_MAP_ENTRY + midilib::pipeNLUGetBase(pipe)) % 12]);
}

QVariant NoteToDegreePipe::getTooltipValue(const pipe_t& pipe, const IParam& param) const
{
    if (param.getParamIndex() == nlu::SCALE_PRESET)
        return getDisplayValue(pipe, param);
    return BaseParamHandler::getTooltipValue(pipe, param);
}

QVariant NoteToDegreePipe::getEditValue(const pipe_t& pipe, const IParam& param) const
{
    const ParamIndex p = param.getParamIndex();
    if (isEntry(p)) {
        if (p >= nlu::FIRST_MAP_ENTRY + 12)
            return QVariant();
        const int32_t maximum = getDegreeMaximum(pipe);
        const int32_t stored = mapOf(pipe)[size_t(p - nlu::FIRST_MAP_ENTRY)];
        // A degree beyond the count shows as Off while the stored number stays: with 7 degrees the
        // maximum is 6, and a stored 9 reads as Off. Off has its own test so that a maximum of 15
        // would not let it pass as a degree.
        const int32_t degree = stored == midilib::SCALE_OFF || stored > maximum ? -1 : stored;
        return QVariant::fromValue(OptionalNoteValue(degree, 0, maximum, NoteValue::Degree, -1, 0));
    }
    switch (p) {
    case nlu::SUB_TYPE:
        // A stored type of 0 becomes -1, which matches no label.
        return QVariant::fromValue(
            ComboValue(typeLabels(), int32_t(midilib::pipeNLUGetType(pipe)) - 1, typeLabels()));
    case nlu::BASE_NOTE: return baseValue(pipe);
    case nlu::DEGREE_COUNT:
        return QVariant::fromValue(
            IntegerValue(std::clamp<int32_t>(midilib::pipeNLUGetDegreeCount(pipe), 2, 15), 2, 15));
    case nlu::SCALE_PRESET: return presetValue(presetText(pipe));
    case nlu::NATURAL_6TH: return yesNo(midilib::pipeNLUIs6thNatural(pipe));
    case nlu::NATURAL_7TH: return yesNo(midilib::pipeNLUIs7thNatural(pipe));
    default: return QVariant();
    }
}

update_t NoteToDegreePipe::getParamUpdate(const pipe_t& pipe, const IParam& param,
                                          const QVariant& value) const
{
    const ParamIndex p = param.getParamIndex();
    if (isEntry(p))
        return entryUpdate(p, value, mapOf(pipe));
    switch (p) {
    case nlu::BASE_NOTE:
        return pairOrNone(p, unsigned(numberOf(value)), midilib::pipeNLUGetBase(pipe));
    case nlu::SUB_TYPE:
        return pairOrNone(p, unsigned(value.value<ComboValue>().value) + 1u,
                          midilib::pipeNLUGetType(pipe));
    case nlu::DEGREE_COUNT:
        return pairOrNone(p, unsigned(numberOf(value)), midilib::pipeNLUGetDegreeCount(pipe));
    case nlu::NATURAL_6TH:
        return pairOrNone(p, boolOf(value) ? 1u : 0u, midilib::pipeNLUIs6thNatural(pipe) ? 1u : 0u);
    case nlu::NATURAL_7TH:
        return pairOrNone(p, boolOf(value) ? 1u : 0u, midilib::pipeNLUIs7thNatural(pipe) ? 1u : 0u);
    case nlu::SCALE_PRESET: // the scale shown: entries past the count are no change
        return holdsSameValue(getEditValue(pipe, param), value) ? NO_UPDATE : presetUpdate(value);
    default: return NO_UPDATE;
    }
}

QVariant NoteToDegreePipe::getDisplayValue(const pipe_t& pipe, const IParam& param) const
{
    switch (param.getParamIndex()) {
    case nlu::SUB_TYPE: {
        // Made signed before the subtraction, so type 0 gives -1 and is caught by the range check,
        // ending in an empty text and not in a bad list access.
        const int32_t type = int32_t(midilib::pipeNLUGetType(pipe)) - 1;
        return type >= 0 && type < typeLabels().size() ? QVariant(typeLabels().at(type))
                                                       : QVariant(QString());
    }
    case nlu::DEGREE_COUNT: return QString::number(midilib::pipeNLUGetDegreeCount(pipe));
    case nlu::SCALE_PRESET: return presetText(pipe);
    default: return getEditValue(pipe, param);
    }
}

// The map always has sixteen rows, so those without a note are disabled rather than left out. The
// two natural switches work only while the pipe holds a minor degree scale.
bool NoteToDegreePipe::isEnabled(const pipe_t& pipe, const IParam& param) const
{
    const ParamIndex p = param.getParamIndex();
    if (isEntry(p))
        return p < nlu::FIRST_MAP_ENTRY + 12;
    if (isNatural(p))
        return midilib::pipeNLUIsMinorDegreeScale(pipe);
    return true;
}

unsigned DegreeToNotePipe::getInputDegreeCount(const pipe_t& pipe) const
{
    return midilib::pipeNLUGetDegreeCount(pipe);
}

// Also steers the inherited code: the preset search looks among degree scales, and Reverse takes
// the direction from degrees to notes.
midilib::scale_type_e DegreeToNotePipe::getScaleType() const { return midilib::SCALE_TYPE_DEGREE; }

int DegreeToNotePipe::getDegreeMaximum(const pipe_t&) const { return 11; }

// The natural switches follow the preset because isEnabled and the tooltip both ask whether the
// scale is minor.
PipeParamDependencies DegreeToNotePipe::getParamDependencies(const pipe_t& pipe,
                                                             const IParam& param) const
{
    PipeParamDependencies dependencies = NoteToDegreePipe::getParamDependencies(pipe, param);
    if (isNatural(param.getParamIndex()))
        dependencies.add(nlu::SCALE_PRESET);
    return dependencies;
}

// Inputs are degrees here, so all entries carry a numeral and the base plays no part in the name.
QString DegreeToNotePipe::getName(const pipe_t& pipe, const IParam& param) const
{
    const ParamIndex p = param.getParamIndex();
    return isEntry(p) ? degreeName(p) : NoteToDegreePipe::getName(pipe, param);
}

QString DegreeToNotePipe::getJsonKey(const pipe_t& pipe, const IParam& param) const
{
    const ParamIndex p = param.getParamIndex();
    return isEntry(p) ? degreeKey(p) : NoteToDegreePipe::getJsonKey(pipe, param);
}

// Shows the explanation in the name's place too, so the reason for a disabled switch can be read
// there.
QVariant DegreeToNotePipe::getNameValue(const pipe_t& pipe, const IParam& param) const
{
    if (isNatural(param.getParamIndex()))
        return getTooltipValue(pipe, param);
    return NoteToDegreePipe::getNameValue(pipe, param);
}

QVariant DegreeToNotePipe::getTooltipValue(const pipe_t& pipe, const IParam& param) const
{
    const ParamIndex p = param.getParamIndex();
    if (!isNatural(p))
        return NoteToDegreePipe::getTooltipValue(pipe, param);
    // Tested first, so a switch that is off limits explains why and does not describe its effect.
    if (!midilib::pipeNLUIsMinorDegreeScale(pipe))
        return QStringLiteral("Only available in Minor scale.");
    // The subtraction gives 6 and 7 only while the two indexes are 21 and 22; renumbering them
    // would change the text.
    return QStringLiteral("Override %1th degree as natural.").arg(p - 15);
}

QVariant DegreeToNotePipe::getEditValue(const pipe_t& pipe, const IParam& param) const
{
    const ParamIndex p = param.getParamIndex();
    if (!isEntry(p))
        return NoteToDegreePipe::getEditValue(pipe, param);
    const int32_t stored = mapOf(pipe)[size_t(p - nlu::FIRST_MAP_ENTRY)];
    // Notes run from 0 to 11, so 12 to 15 all show as Off, while ScaleRemapPipe accepts 12. The
    // base goes in as the last argument, where the other entry editors pass 0.
    const int32_t note = stored > 11 ? -1 : stored;
    return QVariant::fromValue(
        OptionalNoteValue(note, 0, 11, NoteValue::PitchClass, -1, midilib::pipeNLUGetBase(pipe)));
}

bool DegreeToNotePipe::isEnabled(const pipe_t& pipe, const IParam& param) const
{
    const ParamIndex p = param.getParamIndex();
    // Only degrees within the count are inputs: with a count of 7, entries 0 to 6 are enabled.
    // isEntry has already ruled out a negative difference, which the unsigned cast would turn into
    // a huge one.
    if (isEntry(p))
        return unsigned(p - nlu::FIRST_MAP_ENTRY) < midilib::pipeNLUGetDegreeCount(pipe);
    return NoteToDegreePipe::isEnabled(pipe, param);
}
