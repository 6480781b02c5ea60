/*
 * Turns the library's flat scale table into the rows of a grouped choice box and maps rows back to
 * scales. The group list cuts the table into consecutive ranges, and getData walks it once to
 * build labels and header positions that every later call shares. Row numbers run ahead of table
 * positions because headers take rows too, so scaleAt goes back by name instead of by arithmetic.
 * The JSON tokens are a separate list that has to match the labels in order and number.
 */
#include "pipes/models/ScalePresets.h"

#include <QString>

namespace {

// The groups cover the built-in table in its order: each takes `count` scales.
struct ScaleGroup
{
    const char* name;
    unsigned first;
    unsigned count;
};

// Each `first` is the previous `first` plus its `count`, as in 7 + 10 = 17. The assertion below
// checks only where the last group ends (55 + 10 = 65), so a change to an inner group means
// adjusting the following ones by hand.
constexpr ScaleGroup SCALE_GROUPS[] = {
    {"Utilities", 0, 7},
    {"Western Diatonic", 7, 10},
    {"Pentatonic & Blues", 17, 7},
    {"Jazz & Bebop", 24, 10},
    {"European", 34, 11},
    {"Middle East & Mediterranean", 45, 10},
    {"East & South Asian", 55, 10},
};
constexpr size_t SCALE_GROUP_COUNT = sizeof SCALE_GROUPS / sizeof SCALE_GROUPS[0];

static_assert(SCALE_GROUPS[SCALE_GROUP_COUNT - 1].first + SCALE_GROUPS[SCALE_GROUP_COUNT - 1].count
                  == midilib::SCALE_COUNT,
              "the groups cover every built-in scale");

} // namespace

const ScalePresets::Data& ScalePresets::getData()
{
    // A function-local static is initialised once, even when several threads make the first call
    // together.
    static const Data data = [] {
        Data built;
        built.headerRows.reserve(SCALE_GROUP_COUNT);
        built.labels.reserve(int(SCALE_GROUP_COUNT + midilib::SCALE_COUNT));
        int row = 0;
        for (const ScaleGroup& group : SCALE_GROUPS) {
            built.labels << QStringLiteral("--- %1 ---").arg(QString::fromUtf8(group.name));
            // Records the header's row, then steps past it. The first header is row 0 and its 7
            // scales take rows 1 to 7, so the second header lands on row 8.
            built.headerRows.push_back(row++);
            for (unsigned i = group.first; i < group.first + group.count; ++i, ++row)
                built.labels << QString::fromUtf8(midilib::SCALE_TABLE[i].name);
        }
        return built;
    }();
    return data;
}

QStringList ScalePresets::getLabels(std::vector<int>& headerRows)
{
    const Data& data = getData();
    // Replaces whatever the caller's vector held; nothing is appended.
    headerRows = data.headerRows;
    return data.labels;
}

const QStringList& ScalePresets::machineTokens()
{
    // Kept as literals: they are the JSON interface and must not follow a
    // change of the scale names.
    static const QStringList tokens{
        "--- Utilities ---",
        "Chromatic",
        "Black Keys Only",
        "5 White Keys",
        "6 White Keys",
        "7 White Keys (Major)",
        "8 Chromatic Keys",
        "9 Chromatic Keys",
        "--- Western Diatonic ---",
        "Major",
        "Minor",
        "Harmonic Major",
        "Harmonic Minor",
        "Jazz/Melodic Minor",
        "Dorian",
        "Phrygian",
        "Lydian",
        "Mixolydian",
        "Locrian",
        "--- Pentatonic & Blues ---",
        "Major Pentatonic",
        "Minor Pentatonic",
        "Suspended Pentatonic",
        "Blues Hexatonic",
        "Blues Seven-Note",
        "Blues Nine-Note",
        "Boogie-Woogie",
        "--- Jazz & Bebop ---",
        "Altered",
        "Bebop Dominant",
        "Bebop Major",
        "Bebop Minor",
        "Bebop Dorian",
        "Diminished (H-W)",
        "Diminished (W-H)",
        "Lydian Dominant",
        "Whole-Tone",
        "Augmented",
        "--- European ---",
        "Enigmatic",
        "Gypsy",
        "Hungarian Major",
        "Hungarian Minor",
        "Leading Whole-Tone",
        "Mystic",
        "Neapolitan Dorian",
        "Neapolitan Major",
        "Neapolitan Minor",
        "Neapolitan Mixolydian",
        "Prometheus",
        "--- Middle East & Mediterranean ---",
        "Algerian",
        "Arabian",
        "Egyptian",
        "Egyptian Pentatonic",
        "Minor Locrian",
        "Oriental",
        "Persian",
        "Phrygian Dominant",
        "Saba",
        "Syrian",
        "--- East & South Asian ---",
        "Akebono Pentatonic",
        "Chinese",
        "Hirajoshi Pentatonic",
        "Iwato Pentatonic",
        "Kokinjoshi Pentatonic",
        "Pelog Pentatonic",
        "Yo",
        "Mela Kosalam",
        "Mela Ramapriya",
        "Mela Rhisabhapriya",
    };
    return tokens;
}

QString ScalePresets::getDisplayValue(const unsigned char* map, unsigned long length,
                                      midilib::scale_type_e kind)
{
    const midilib::scale_info_t* scale =
        midilib::scale_find(midilib::scale_pack(map, length), kind);
    return scale ? QString::fromUtf8(scale->name) : QStringLiteral("Custom");
}

int ScalePresets::scaleAt(int row)
{
    // Row 9 reads "Major", the first scale of the second group, which stands at table position 7.
    const QStringList& labels = getData().labels;
    if (row < 0 || row >= labels.size())
        return -1;
    const midilib::scale_info_t* scale = midilib::scale_find(labels.at(row).toUtf8().constData());
    // The subtraction gives a position because the scale found is an element of SCALE_TABLE.
    return scale ? int(scale - midilib::SCALE_TABLE) : -1;
}
