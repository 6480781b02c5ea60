/*
 * Checks how the scale pipes are presented and edited: a remap of semitones, and the pair that
 * turns notes into degrees and degrees into notes. Each case builds a 16-entry pipe, makes a model
 * for it, and compares rows, values, dependencies or the parameter writes that an edit returns. An
 * edit leaves the pipe it is given as it was; its update has to go through applied() before the
 * result can be read, which is how presets, Reverse and custom maps are chained. An entry of 15
 * means Off, and the displayed scale name is worked out from the entries.
 */
#include "ModelTestSupport.h"

#include "pipes/models/ScalePresets.h"
#include "pipes/models/scales.h"
#include "pipes/tvmetadata.h"

#include "pipe_library/scale.h"

#include <QJsonDocument>

#include <array>

using namespace modeltest;

namespace {

using Map = std::array<unsigned char, 16>;

// subType is written only for code 38, where 1 gives Note to Degree, 2 gives Degree to Note and 0
// behaves as the plain remap. For code 11 it is ignored, so callers pass 0.
pipe_t lookupPipe(unsigned code, unsigned subType, const Map& map, unsigned base = 0,
                  unsigned degreeCount = 12)
{
    pipe_t p = pipeOfType(code);
    if (code == 38)
        midilib::pipeNLUSetType(p, static_cast<unsigned char>(subType));
    midilib::pipeNLUSetParams(p, map.data());
    midilib::pipeNLUSetBase(p, static_cast<unsigned char>(base));
    midilib::pipeNLUSetDegreeCount(p, static_cast<unsigned char>(degreeCount));
    return p;
}

// Sets the given entries from index 0 and leaves the rest at 15, the stored form of Off:
// filled({0, 9}) is 0, 9 and then fourteen times 15. The list may hold at most 16 values, because
// std::copy does not check the end of the map.
Map filled(std::initializer_list<unsigned char> head)
{
    Map map;
    map.fill(15);
    std::copy(head.begin(), head.end(), map.begin());
    return map;
}

// Each semitone maps to itself, and entries 12 to 15 stay Off. With twelve degrees this is the
// Chromatic preset.
const Map IDENTITY = filled({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});

// -1 stands for Off. The limits are those of the remap rows; the degree tests reuse this helper
// although their own rows end lower, at 11 or at the degree count less one.
QVariant optionalNote(int32_t v) { return QVariant::fromValue(OptionalNoteValue(v, 0, 12)); }

// The pipe after the preset was chosen and applied by the codec.
pipe_t withPreset(const pipe_t& pipe, const char* name)
{
    // indexOf gives the first equal label, or -1 when there is none. EXPECT_GE does not stop the
    // helper, so a misspelt name goes on as choice(-1) and later checks in the same test may fail
    // as well.
    const int row = ScalePresets::getData().labels.indexOf(QString::fromUtf8(name));
    EXPECT_GE(row, 0) << name;
    Built model(pipe);
    // The preset is a single write to parameter 20. Applying it replaces the entries and, for the
    // degree kinds, the degree count too.
    return applied(pipe, model[20].getParamUpdate(pipe, choice(row)));
}

PipeParamDependencies deps(std::initializer_list<int> list, bool rebuilds = false)
{
    PipeParamDependencies d;
    for (int p : list)
        d.add(p);
    d.rebuildsRows = rebuilds;
    return d;
}

} // namespace

// Rows and scales are numbered differently, because a header takes a row but no scale number. Row
// 1 is scale 0, row 7 is scale 6, row 8 is a header, and so row 9, Major, is scale 7. With 72 rows
// and 7 headers, the last row, 71, is scale 64.
TEST(ScalePresets, GroupsHeadersAndTokens)
{
    std::vector<int> headers;
    const QStringList labels = ScalePresets::getLabels(headers);
    EXPECT_EQ(headers, (std::vector<int>{0, 8, 19, 27, 38, 50, 61}));
    // ASSERT rather than EXPECT, because the at() calls below need all 72 labels to exist.
    ASSERT_EQ(labels.size(), 72);
    EXPECT_EQ(ScalePresets::machineTokens(), labels);
    EXPECT_EQ(labels.at(0), "--- Utilities ---");
    EXPECT_EQ(labels.at(8), "--- Western Diatonic ---");
    EXPECT_EQ(labels.at(19), "--- Pentatonic & Blues ---");
    EXPECT_EQ(labels.at(27), "--- Jazz & Bebop ---");
    EXPECT_EQ(labels.at(38), "--- European ---");
    EXPECT_EQ(labels.at(50), "--- Middle East & Mediterranean ---");
    EXPECT_EQ(labels.at(61), "--- East & South Asian ---");
    EXPECT_EQ(labels.at(1), "Chromatic");
    EXPECT_EQ(labels.at(9), "Major");
    EXPECT_EQ(labels.at(71), "Mela Rhisabhapriya");
    // Every scale row names its built-in scale, every header none.
    int scales = 0;
    for (int row = 0; row < labels.size(); ++row) {
        const bool header = std::find(headers.begin(), headers.end(), row) != headers.end();
        EXPECT_EQ(ScalePresets::scaleAt(row) < 0, header) << row;
        if (!header) {
            // The counter moves on only at rows that are not headers, so this also proves that
            // scale numbers run in list order without a gap.
            EXPECT_EQ(ScalePresets::scaleAt(row), scales++) << row;
        }
    }
    // The rows just before and just after the list answer like a header.
    EXPECT_EQ(ScalePresets::scaleAt(-1), -1);
    EXPECT_EQ(ScalePresets::scaleAt(72), -1);
    EXPECT_EQ(ScalePresets::getDisplayValue(IDENTITY.data(), 12, midilib::SCALE_TYPE_REMAP),
              "Chromatic");
    EXPECT_EQ(ScalePresets::getDisplayValue(filled({1}).data(), 12, midilib::SCALE_TYPE_REMAP),
              "Custom");
}

// Both pipe codes must give the same rows when code 38 has type 0. In each expected row the second
// number is the index by which model[...] and the updates address the parameter: 1 to 12 for the
// entries, then 16, 17 and 20 for base, transpose and preset.
TEST(ScaleRemapModel, Rows)
{
    const char* names[] = {"I",   "I#", "II", "II#", "III", "IV",
                           "IV#", "V",  "V#", "VI",  "VI#", "VII"};
    const char* keys[] = {"I",       "ISharp", "II",     "IISharp", "III",     "IV",
                          "IVSharp", "V",      "VSharp", "VI",      "VISharp", "VII"};
    std::vector<Row> rows{
        {13, 16, 0, "Base", "base", "NoteValue", 0, 11},
        {14, 17, 0, "Transpose C to Base", "transposeCToBase", "BoolValue"},
        {15, 20, PARAM_FLAG_NOT_JSON_EXPORTABLE, "Preset", "preset", "ComboValue"}};
    // The upper limit is 12 rather than 11, because a semitone may also be sent to the octave.
    for (int i = 0; i < 12; ++i)
        rows.push_back({i + 1, i + 1, 0, names[i], keys[i], "OptionalNoteValue", 0, 12});

    for (const unsigned code : {11u, 38u}) {
        SCOPED_TRACE(code);
        const pipe_t pipe = lookupPipe(code, 0, IDENTITY);
        Built model(pipe);
        expectRows(*model.model, pipe, rows);
        expectUnlisted(*model.model, pipe, 21, "Unknown");
        EXPECT_TRUE(model.model->getActions().isEmpty());
        EXPECT_EQ(model.model->getParamDependenciesByIndex(pipe, 1), PipeParamDependencies());

        const ComboValue preset = model[20].getEditValue(pipe).value<ComboValue>();
        // The combo value is the list row, not the scale number: Chromatic is scale 0 but row 1,
        // since row 0 is a header.
        EXPECT_EQ(preset.value, 1);
        EXPECT_EQ(preset.labels.at(1), "Chromatic");
        // Headers are disabled but not hidden, so they stay visible as group titles and cannot be
        // chosen.
        EXPECT_EQ(preset.disabled, (std::set<int32_t>{0, 8, 19, 27, 38, 50, 61}));
        EXPECT_TRUE(preset.hidden.empty());
        EXPECT_EQ(preset.machineDefinitionError(true), "");
        EXPECT_EQ(model[20].getDisplayValue(pipe), QVariant(QStringLiteral("Chromatic")));
        EXPECT_EQ(model[20].getTooltipValue(pipe), QVariant(QStringLiteral("Chromatic")));
        EXPECT_EQ(model[1].getEditValue(pipe).value<OptionalNoteValue>(),
                  OptionalNoteValue(0, 0, 12, NoteValue::ChromaticDegree, -1, 0));
    }

    // Entries above 12 are offered as Off.
    const pipe_t high = lookupPipe(11, 0, filled({13, 12}));
    Built model(high);
    EXPECT_EQ(model[1].getEditValue(high).value<OptionalNoteValue>().value, -1);
    EXPECT_EQ(model[2].getEditValue(high).value<OptionalNoteValue>().value, 12);
}

// Each case gives a label, the parameter index, the new value and the writes expected. A value
// that is already stored yields no write, and neither does a preset row that is a header or lies
// outside the list. Off crosses from -1 in the editor to 15 in the record.
TEST(ScaleRemapModel, Updates)
{
    const pipe_t identity = lookupPipe(11, 0, IDENTITY, 0);
    Built model(identity);
    expectUpdates(*model.model, identity,
                  {{"Major", 20, choice(9), {{20, 7u}}},
                   {"Chromatic again", 20, choice(1), {{20, 0u}}},
                   {"a header", 20, choice(8), NONE},
                   {"before the list", 20, choice(-1), NONE},
                   {"after the list", 20, choice(72), NONE},
                   {"VII off", 12, optionalNote(-1), {{12, 15u}}},
                   {"VII stored", 12, optionalNote(11), NONE},
                   {"I to the octave", 1, optionalNote(12), {{1, 12u}}},
                   {"base stored", 16, note(0), NONE},
                   {"base D",
                    16,
                    QVariant::fromValue(NoteValue(2, 0, 11, NoteValue::PitchClass)),
                    {{16, 2u}}},
                   {"transpose stored", 17, yes(false), NONE},
                   {"transpose on", 17, yes(true), {{17, 1u}}}});

    const pipe_t major = withPreset(identity, "Major");
    EXPECT_EQ(model[20].getDisplayValue(major), QVariant(QStringLiteral("Major")));
    EXPECT_EQ(model[20].getEditValue(major).value<ComboValue>().value, 9);
    // Switching III off breaks the match with Major. The preset display follows the entries rather
    // than the last choice made, so it falls to Custom and the combo value to -1.
    const pipe_t custom = applied(major, model[3].getParamUpdate(major, optionalNote(-1)));
    EXPECT_EQ(model[20].getDisplayValue(custom), QVariant(QStringLiteral("Custom")));
    EXPECT_EQ(model[20].getEditValue(custom).value<ComboValue>().value, -1);
    // Compares the whole pipe, so a base change that also touched an entry would be noticed.
    EXPECT_EQ(applied(identity, model[16].getParamUpdate(identity, note(2))),
              lookupPipe(11, 0, IDENTITY, 2));
}

TEST(DegreeModels, Rows)
{
    const int settings = PARAM_FLAG_NOT_MAPPABLE | 0x08 | PARAM_FLAG_REBUILDS_ROWS;
    // Both directions share the four rows before the entries and the two after them. Only the
    // entry rows differ, in their names, keys and limits.
    const auto rows = [&](const std::vector<Row>& entries) {
        std::vector<Row> all{
            {18, 18, settings, "Type", "type", "ComboValue"},
            {16, 16, 0, "Base", "base", "NoteValue", 0, 11},
            {19, 19, settings, "Degree Count", "degreeCount", "IntegerValue", 2, 15},
            {20, 20, PARAM_FLAG_NOT_JSON_EXPORTABLE, "Preset", "preset", "ComboValue"}};
        all.insert(all.end(), entries.begin(), entries.end());
        all.push_back({21, 21, 0, "Natural 6th", "natural6th", "BoolValue"});
        all.push_back({22, 22, 0, "Natural 7th", "natural7th", "BoolValue"});
        return all;
    };
    const char* numerals[] = {"I",  "II", "III", "IV",  "V",    "VI",  "VII", "VIII",
                              "IX", "X",  "XI",  "XII", "XIII", "XIV", "XV"};

    // Note to Degree with base D: entries named from D, keyed by pitch class.
    const char* fromD[] = {"D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B", "C", "C#"};
    const char* keysFromD[] = {"D",      "DSharp", "E",      "F", "FSharp", "G",
                               "GSharp", "A",      "ASharp", "B", "C",      "CSharp"};
    std::vector<Row> noteEntries;
    // With base D, entry i is named after pitch class (2 + i) % 12, so i = 10 gives 12 % 12 = 0,
    // which is C. The upper limit 6 is the degree count 7 less one, since degrees are counted from
    // 0.
    for (int i = 0; i < 12; ++i)
        noteEntries.push_back({i + 1, i + 1, 0, fromD[i], keysFromD[i], "OptionalNoteValue", 0, 6});
    // There are only twelve semitones to name, so the last three entries keep their numerals and
    // are expected without a value type.
    for (int i = 12; i < 15; ++i)
        noteEntries.push_back({i + 1, i + 1, 0, numerals[i], numerals[i], nullptr});
    const pipe_t noteToDegree = lookupPipe(38, 1, filled({0, 9}), 2, 7);
    Built n2d(noteToDegree);
    expectRows(*n2d.model, noteToDegree, rows(noteEntries));
    EXPECT_EQ(n2d[1].getEditValue(noteToDegree).value<OptionalNoteValue>(),
              OptionalNoteValue(0, 0, 6, NoteValue::Degree, -1, 0));
    EXPECT_EQ(n2d[2].getEditValue(noteToDegree).value<OptionalNoteValue>().value, -1)
        << "9 lies above VII";
    // The model was built for base D but must take its names from the pipe passed in: with base 0,
    // entry 1 is C.
    const pipe_t fromC = lookupPipe(38, 1, IDENTITY, 0, 12);
    EXPECT_EQ(n2d[1].getName(fromC), "C");
    EXPECT_EQ(n2d[2].getName(fromC), "C#");
    EXPECT_EQ(n2d[2].getJsonKey(fromC), "CSharp");
    const ComboValue type = n2d[18].getEditValue(noteToDegree).value<ComboValue>();
    EXPECT_EQ(type.labels, (QStringList{"Note to Degree", "Degree to Note"}));
    EXPECT_EQ(type.machineTokens, type.labels);
    // The combo counts from 0 while the two stored types are 1 and 2, so type 1 is row 0 and type
    // 2 is row 1.
    EXPECT_EQ(type.value, 0);
    EXPECT_EQ(n2d[18].getDisplayValue(noteToDegree), QVariant(QStringLiteral("Note to Degree")));
    EXPECT_EQ(n2d[19].getDisplayValue(noteToDegree), QVariant(QStringLiteral("7")));
    // In this direction the enabled entries follow the twelve semitones, not the degree count of
    // 7. In the other direction, below, they follow the count.
    for (int p = 1; p <= 15; ++p)
        EXPECT_EQ(n2d[p].isEnabled(noteToDegree), p <= 12) << p;

    // Degree to Note: degree names, entries shown as notes above the base.
    std::vector<Row> degreeEntries;
    for (int i = 0; i < 15; ++i)
        degreeEntries.push_back(
            {i + 1, i + 1, 0, numerals[i], numerals[i], "OptionalNoteValue", 0, 11});
    // With base 2, entry 2 reads 2 + 4 = 6, which is F#. Entry 3 is within the five degrees but
    // holds 14, above the limit of 11, and so reads as Off.
    const pipe_t degreeToNote = lookupPipe(38, 2, filled({0, 4, 14}), 2, 5);
    Built d2n(degreeToNote);
    expectRows(*d2n.model, degreeToNote, rows(degreeEntries));
    EXPECT_EQ(d2n[2].getEditValue(degreeToNote).toString(), "F#");
    EXPECT_EQ(d2n[3].getEditValue(degreeToNote).value<OptionalNoteValue>().value, -1);
    EXPECT_EQ(d2n[18].getEditValue(degreeToNote).value<ComboValue>().value, 1);
    for (int p = 1; p <= 15; ++p)
        EXPECT_EQ(d2n[p].isEnabled(degreeToNote), p <= 5) << p;

    // Degree counts outside 2..15 are offered clamped; the display keeps the count.
    const pipe_t sixteen = lookupPipe(38, 2, IDENTITY, 0, 16);
    EXPECT_EQ(d2n[19].getEditValue(sixteen), integer(15, 2, 15));
    EXPECT_EQ(d2n[19].getDisplayValue(sixteen), QVariant(QStringLiteral("16")));

    // Both models are asked about the same Degree to Note pipe, so the answers come from the kind
    // of model and not from the type stored in the pipe. Each entry depends on type, count and
    // base, which between them decide its name, limit, shown note and enabled state.
    for (BasePipe* model : {n2d.model.data(), d2n.model.data()}) {
        EXPECT_EQ(model->getActions(), QStringList{"Reverse"});
        expectUnlisted(*model, degreeToNote, 23, "");
        for (int p = 1; p <= 15; ++p)
            EXPECT_EQ(model->getParamDependenciesByIndex(degreeToNote, p), deps({18, 19, 16})) << p;
        EXPECT_EQ(model->getParamDependenciesByIndex(degreeToNote, 18), deps({}, true));
        EXPECT_EQ(model->getParamDependenciesByIndex(degreeToNote, 19), deps({}, true));
        EXPECT_EQ(model->getParamDependenciesByIndex(degreeToNote, 20), deps({}));
    }
    // The natural 6th and 7th depend on the preset only in Degree to Note, the direction in which
    // the scale decides whether they are enabled.
    EXPECT_EQ(n2d.model->getParamDependenciesByIndex(degreeToNote, 21), deps({}));
    EXPECT_EQ(d2n.model->getParamDependenciesByIndex(degreeToNote, 21), deps({20}));
    EXPECT_EQ(d2n.model->getParamDependenciesByIndex(degreeToNote, 22), deps({20}));
}

// The limit is available both as a JSON expression and as a computed number, and the two must
// agree for each count: 1 gives 0, 7 gives 6, and 16 gives 15.
TEST(DegreeModels, DegreeMaximumExpression)
{
    EXPECT_EQ(
        QJsonDocument(NoteToDegreePipe::degreeMaximumExpression()).toJson(QJsonDocument::Compact),
        R"({"subtract":[{"param":"degreeCount"},1]})");
    NoteToDegreePipe n2d;
    DegreeToNotePipe d2n;
    for (unsigned count = 1; count <= 16; ++count) {
        const pipe_t pipe = lookupPipe(38, 1, IDENTITY, 0, count);
        // The lookup ignores the name it is asked for, because degreeCount is the only parameter
        // in the expression. If the expression gained another one, that would silently receive the
        // count too.
        const auto lookup = [&](const QString&) -> QJsonValue {
            return double(midilib::pipeNLUGetDegreeCount(pipe));
        };
        EXPECT_EQ(n2d.getDegreeMaximum(pipe),
                  tvmetadata::evaluate(NoteToDegreePipe::degreeMaximumExpression(), lookup).toInt())
            << count;
        // Entries of Degree to Note hold semitones, so their limit stays 11 whatever the count.
        EXPECT_EQ(d2n.getDegreeMaximum(pipe), 11);
    }
}

// Two presets can come down to the same degrees. Choosing row 9, Major, writes scale 7, yet both
// degree kinds then show row 5, the earlier scale that fits. The remap kind tells the two apart
// and shows Major.
TEST(DegreeModels, PresetsMatchTheFirstScaleOfTheKey)
{
    const pipe_t n2d = lookupPipe(38, 1, IDENTITY);
    const pipe_t d2n = lookupPipe(38, 2, IDENTITY);
    Built model(n2d);
    EXPECT_EQ(model[20].getParamUpdate(n2d, choice(9)).params, (Pairs{{20, 7u}}));
    EXPECT_EQ(model[20].getParamUpdate(n2d, choice(8)), NO_UPDATE);
    for (const pipe_t& pipe : {n2d, d2n}) {
        SCOPED_TRACE(midilib::pipeNLUGetType(pipe));
        const pipe_t major = withPreset(pipe, "Major");
        Built built(major);
        EXPECT_EQ(built[20].getDisplayValue(major),
                  QVariant(QStringLiteral("7 White Keys (Major)")));
        EXPECT_EQ(built[20].getTooltipValue(major),
                  QVariant(QStringLiteral("7 White Keys (Major)")));
        EXPECT_EQ(built[20].getEditValue(major).value<ComboValue>().value, 5);
        // The pipes start with twelve degrees, so the 7 comes from the preset write.
        EXPECT_EQ(midilib::pipeNLUGetDegreeCount(major), 7);
    }
    // The temporary model lives until the end of the full expression, so its row can be used
    // inside it.
    EXPECT_EQ(
        Built(lookupPipe(38, 1, filled({1})))[20].getDisplayValue(lookupPipe(38, 1, filled({1}))),
        QVariant(QStringLiteral("Custom")));
}

TEST(DegreeModels, ScalesWhoseRemapDisagreesWithTheirDegrees)
{
    // The built-in records keep their data; what each kind of pipe then shows is pinned here.
    struct Shown
    {
        // The preset to choose, followed by the label that each kind of pipe is expected to show
        // afterwards.
        const char* scale;
        const char* remap;
        const char* noteToDegree;
        const char* degreeToNote;
    };
    const Shown cases[] = {
        {"Blues Hexatonic", "Blues Hexatonic", "Blues Hexatonic", "Blues Hexatonic"},
        {"Hungarian Major", "Hungarian Major", "Hungarian Major", "Hungarian Major"},
        {"Neapolitan Major", "Neapolitan Major", "Neapolitan Major", "Neapolitan Major"},
        {"Mela Kosalam", "Mela Kosalam", "Mela Kosalam", "Mela Kosalam"},
    };
    for (const Shown& c : cases) {
        SCOPED_TRACE(c.scale);
        const pipe_t remap = withPreset(lookupPipe(11, 0, IDENTITY), c.scale);
        const pipe_t n2d = withPreset(lookupPipe(38, 1, IDENTITY), c.scale);
        const pipe_t d2n = withPreset(lookupPipe(38, 2, IDENTITY), c.scale);
        EXPECT_EQ(Built(remap)[20].getDisplayValue(remap), QVariant(QString::fromUtf8(c.remap)));
        EXPECT_EQ(Built(n2d)[20].getDisplayValue(n2d), QVariant(QString::fromUtf8(c.noteToDegree)));
        EXPECT_EQ(Built(d2n)[20].getDisplayValue(d2n), QVariant(QString::fromUtf8(c.degreeToNote)));
    }
}

// The pipe holds entries 0, 1, 2, base 3 and seven degrees, and the stored cases repeat values it
// already has. Entry XV accepts a write although that entry is not enabled in this direction, so
// getParamUpdate does not depend on the enabled state.
TEST(DegreeModels, Updates)
{
    const pipe_t pipe = lookupPipe(38, 1, filled({0, 1, 2}), 3, 7);
    Built model(pipe);
    expectUpdates(*model.model, pipe,
                  {{"type Degree to Note", 18, choice(1), {{18, 2u}}},
                   {"type stored", 18, choice(0), NONE},
                   {"base stored", 16, note(3), NONE},
                   {"base E", 16, note(4), {{16, 4u}}},
                   {"count stored", 19, integer(7, 2, 15), NONE},
                   {"count 5", 19, integer(5, 2, 15), {{19, 5u}}},
                   {"entry off", 2, optionalNote(-1), {{2, 15u}}},
                   {"entry stored", 3, optionalNote(2), NONE},
                   {"entry XV", 15, optionalNote(4), {{15, 4u}}},
                   {"natural 6th on", 21, yes(true), {{21, 1u}}},
                   {"natural 7th stored", 22, yes(false), NONE}});
    const pipe_t d2n = applied(pipe, model[18].getParamUpdate(pipe, choice(1)));
    EXPECT_EQ(midilib::pipeNLUGetType(d2n), 2);
    EXPECT_EQ(
        model[19].getEditValue(applied(pipe, model[19].getParamUpdate(pipe, integer(5, 2, 15)))),
        integer(5, 2, 15));
}

TEST(DegreeModels, Reverse)
{
    NoteToDegreePipe n2d;
    DegreeToNotePipe d2n;
    // An action name that the model does not know yields no update.
    EXPECT_EQ(n2d.getActionUpdate(lookupPipe(38, 1, IDENTITY), "Invert"), NO_UPDATE);

    // A Major Note to Degree pipe becomes the Major degrees.
    const pipe_t major = withPreset(lookupPipe(38, 1, IDENTITY), "Major");
    const update_t toDegrees = n2d.getActionUpdate(major, "Reverse");
    // Only entries that change are written: the first already holds 0, so the list starts at
    // parameter 2. There is no write to 19, because the degree count stays 7.
    EXPECT_EQ(toDegrees.params,
              (Pairs{{2, 2u}, {3, 4u}, {4, 5u}, {5, 7u}, {6, 9u}, {7, 11u}, {18, 2u}}));
    const pipe_t reversed = applied(major, toDegrees);
    unsigned char entries[16];
    midilib::pipeNLUGetParams(reversed, entries);
    // Only the seven entries within the degree count are compared.
    EXPECT_EQ((std::vector<int>(entries, entries + 7)), (std::vector<int>{0, 2, 4, 5, 7, 9, 11}));
    EXPECT_EQ(midilib::pipeNLUGetType(reversed), 2);
    EXPECT_EQ(Built(reversed)[20].getDisplayValue(reversed),
              QVariant(QStringLiteral("7 White Keys (Major)")));

    // And back: its note-to-degree map, then Note to Degree.
    const update_t back = d2n.getActionUpdate(reversed, "Reverse");
    // The expected pipe gets a write of the type it already has, so that both sides have passed
    // through the same last step before they are compared.
    EXPECT_EQ(applied(reversed, back), applied(major, update_t{{18, 1u}}));

    // No scale matches: the map is inverted, the smallest input winning.
    const pipe_t custom = lookupPipe(38, 1, filled({0, 0, 1}), 0, 2);
    // Inputs 0 and 1 both give degree 0, so 0 wins, and input 2 gives degree 1. The degrees become
    // 0 and 2: entry 1 already holds 0, entry 2 goes from 0 to 2, and entry 3 lies beyond the
    // count of 2 and is left alone.
    EXPECT_EQ(n2d.getActionUpdate(custom, "Reverse").params, (Pairs{{2, 2u}, {18, 2u}}));

    // Degree to Note without a match: each semitone gets the degree that plays it.
    const pipe_t degrees = lookupPipe(38, 2, filled({1, 4, 6}), 0, 3);
    // The degrees play semitones 1, 4 and 6, so parameters 2, 5 and 7 receive degrees 0, 1 and 2.
    // Semitones 0 and 2 held old values and are set to 15. Semitones 3 and 5 were Off already and
    // need no write.
    EXPECT_EQ(d2n.getActionUpdate(degrees, "Reverse").params,
              (Pairs{{1, 15u}, {2, 0u}, {3, 15u}, {5, 1u}, {7, 2u}, {18, 1u}}));
}

TEST(DegreeModels, NaturalSixthAndSeventhOnlyInMinor)
{
    // The two maps differ in the third, sixth and seventh degrees: 3, 8 and 10 here against 4, 9
    // and 11 in major.
    const pipe_t minor = lookupPipe(38, 2, filled({0, 2, 3, 5, 7, 8, 10}), 0, 7);
    const pipe_t major = lookupPipe(38, 2, filled({0, 2, 4, 5, 7, 9, 11}), 0, 7);
    Built model(minor);
    for (const int p : {21, 22}) {
        SCOPED_TRACE(p);
        // Parameter 21 belongs to the 6th degree and 22 to the 7th, hence p - 15.
        const QString override = QStringLiteral("Override %1th degree as natural.").arg(p - 15);
        EXPECT_TRUE(model[p].isEnabled(minor));
        EXPECT_EQ(model[p].getTooltipValue(minor), QVariant(override));
        EXPECT_EQ(model[p].getNameValue(minor), QVariant(override));
        // The model was built for the minor pipe, so the enabled state has to be worked out from
        // the pipe passed to each call.
        EXPECT_FALSE(model[p].isEnabled(major));
        EXPECT_EQ(model[p].getTooltipValue(major),
                  QVariant(QStringLiteral("Only available in Minor scale.")));
        EXPECT_EQ(model[p].getNameValue(major),
                  QVariant(QStringLiteral("Only available in Minor scale.")));
        EXPECT_EQ(model[p].getDisplayValue(minor), yes(false));
    }
    EXPECT_EQ(model[21].getTooltipValue(minor),
              QVariant(QStringLiteral("Override 6th degree as natural.")));

    // A Note to Degree pipe never has them enabled.
    const pipe_t n2d = lookupPipe(38, 1, filled({0, 15, 1, 2, 15, 3, 15, 4, 5, 15, 6}), 0, 7);
    Built noteToDegree(n2d);
    EXPECT_FALSE(noteToDegree[21].isEnabled(n2d));
    EXPECT_FALSE(noteToDegree[21].getTooltipValue(n2d).isValid());
    EXPECT_EQ(noteToDegree[21].getNameValue(n2d), QVariant(QStringLiteral("Natural 6th")));
}
