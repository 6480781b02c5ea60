// A seeded random walk over every guarded local API edit with random
// arguments, valid and not: each step either changes the document by
// exactly one undo step or leaves its binary form and undo stack alone, and
// undoing every step gives back the start.

#include "LocalApiOperationsFixture.h"

#include "tests/support/editor/local_api_edits.h"

#include <random>

namespace {

// "Flanger" is no pipe type, so a request that draws it covers the refusal of unknown types.
const char* const TYPES[] = {"Input",  "Output",      "Transpose", "CC LFO", "Clock",
                             "Filter", "Arpeggiator", "CC",        "Delay",  "Flanger"};
const char* const PORTS[] = {"MIDI A", "USB B", "Virtual C", "FROM D", "Nowhere"};
// Order matters here and in SOURCES: a regular mapping draws from the first four modes and the
// first three sources, so the last entry of each comes up only in an odd mapping.
const char* const MODES[] = {"Scale", "Toggle", "Clip", "Slice", "Loud"};
const char* const SOURCES[] = {"CC", "Note On", "Note On & Off", "Pitch"};
const char* const PARAMETERS[] = {"semitones", "bypass", "source", "destination", "nope"};

// Taking the array by reference lets N be deduced, so the index stays within the items when a list
// grows.
template <typename T, size_t N> const T& pick(std::mt19937& random, const T (&items)[N])
{
    return items[random() % N];
}

} // namespace

class RandomOperationsTest : public LocalApiOperationsTest
{
protected:
    RandomOperationsTest() : LocalApiOperationsTest(64, 48) {}

    // Gives 0 to bound - 1. The bound must be above zero, since it is the divisor.
    int small(int bound) { return int(random() % unsigned(bound)); }

    QJsonArray randomAddress()
    {
        const int rows = grid().getRowCount();
        // Reaches two rows past the last one: with 3 rows it gives 0 to 4, where 3 is the append
        // row and 4 lies beyond it.
        const int row = small(rows + 2);
        // Of twelve draws, one gives a segment with a single coordinate, one a negative row, two a
        // column picked without looking at the row, and the other eight go by the row's real
        // length.
        switch (small(12)) {
        case 0: return QJsonArray{QJsonArray{small(3)}};
        case 1: return QJsonArray{QJsonArray{-1, 0}};
        case 2:
        case 3: return cellAddress(row, small(6));
        default: {
            // Mostly a cell that holds a pipe.
            const int columns = row < rows ? grid().getColumns(uint16_t(row)) : 0;
            // The extra column is the one just behind the last pipe, where a step can be appended.
            return cellAddress(row, columns > 0 ? small(columns + 1) : 0);
        }
        }
    }

    QJsonObject randomMapping()
    {
        // Each member is valid most of the time, so that whole objects are too.
        const bool odd = small(4) == 0;
        // An odd mapping can leave the valid ranges: slot 128 to 130, channel 0 or 17, range ends
        // of 128 or 129. A regular one stays within slot 0 to 15, channel 1 to 16 and range 0 to
        // 127.
        QJsonObject mapping{
            {"slot", odd && small(3) == 0 ? 128 + small(3) : small(16)},
            {"parameter",
             odd ? QString::fromLatin1(pick(random, PARAMETERS)) : QStringLiteral("bypass")},
            {"port", QString::fromLatin1(odd ? pick(random, PORTS) : PORTS[0])},
            {"channel", odd ? small(18) : 1 + small(16)},
            {"range", QJsonArray{small(odd ? 130 : 128), small(odd ? 130 : 128)}},
            {"mode", QString::fromLatin1(odd ? pick(random, MODES) : MODES[small(4)])},
            {"source", QString::fromLatin1(odd ? pick(random, SOURCES) : SOURCES[small(3)])},
        };
        if (small(4) == 0)
            mapping.insert("skipPipelineProcessing", small(5) != 0);
        if (small(20) == 0)
            mapping.insert("id", 1);
        return mapping;
    }

    // A mapping id of some pipe most of the time, anything now and then.
    int randomMappingId()
    {
        std::vector<int> ids;
        // Pipe ids run from 1 to 63, because the constructor asks for 64 entries and entry 0 holds
        // no pipe. The bound has to follow that capacity.
        for (uint8_t pipe = 1; pipe < 64; ++pipe)
            for (const auto& listed : doc.getMappings().getPipeParams(pipe))
                ids.push_back(listed.index);
        // Gives -2 to 69997, so negative ids and ids too large for 16 bits turn up as well.
        if (ids.empty() || small(5) == 0)
            return small(70000) - 2;
        return ids[size_t(small(int(ids.size())))];
    }

    QJsonObject randomRequest()
    {
        // The body carries members for every kind of edit, so it can be built without knowing
        // which one will run. One request in 25 expects a revision one ahead and is stale.
        QJsonObject body{{"expectedRevision", qint64(doc.version()) + (small(25) == 0 ? 1 : 0)},
                         {"address", randomAddress()}};
        body.insert("row", small(grid().getRowCount() + 2));
        body.insert("sourceRow", small(grid().getRowCount() + 1));
        body.insert("destinationRow", small(grid().getRowCount() + 1));
        body.insert("withMappings", small(2) == 0);
        body.insert("type", QString::fromLatin1(pick(random, TYPES)));
        // Up to 1099 one-byte letters, so a few descriptions pass the limit of 1024 bytes.
        body.insert("description", QString(small(1100), QChar('a' + small(26))));
        body.insert("comment", QString(small(8) == 0 ? 300 : small(20), QChar('k')));
        QJsonObject parameters;
        if (small(4) == 0)
            parameters.insert(QString::fromLatin1(pick(random, PARAMETERS)),
                              small(3) == 0 ? QJsonValue(small(2) == 0)
                                            : QJsonValue(small(40) - 20));
        else
            parameters.insert(QStringLiteral("bypass"), small(2) == 0);
        body.insert("parameters", parameters);
        body.insert("mapping", randomMapping());
        body.insert("mappingId", randomMappingId());
        return body;
    }

    // Points the request at a mapping that exists: its pipe's cell and id.
    void aimAtMapping(QJsonObject& body)
    {
        // Address and id are kept as a pair, because two separate draws would seldom name a pipe
        // and one of its own mappings.
        std::vector<std::pair<uint8_t, int>> mapped;
        for (uint8_t pipe = 1; pipe < 64; ++pipe)
            for (const auto& listed : doc.getMappings().getPipeParams(pipe))
                mapped.emplace_back(pipe, listed.index);
        if (mapped.empty())
            return;
        const auto& chosen = mapped[size_t(small(int(mapped.size())))];
        const QModelIndex cell = doc.getIndex(chosen.first);
        body.insert("address", cellAddress(cell.row(), cell.column()));
        body.insert("mappingId", chosen.second);
    }

    // The fixed seed repeats the walk on each run, so the step number in a failure message can be
    // reached again.
    std::mt19937 random{20261219};
};

TEST_F(RandomOperationsTest, EveryStepIsOneUndoStepOrNothing)
{
    const DocumentState start = state();
    int changed[LOCAL_API_EDIT_COUNT] = {};
    int refused[LOCAL_API_EDIT_COUNT] = {};
    for (int step = 0; step < 5000; ++step) {
        // Adds come more often than removals, so that the document grows.
        const int which = small(5) == 0 ? 1 : small(LOCAL_API_EDIT_COUNT);
        QJsonObject body = randomRequest();
        if ((which == 10 || which == 11) && small(3) != 0)
            aimAtMapping(body);
        const DocumentState before = state();
        int status = 0;
        const QJsonObject answer = runLocalApiEdit(which, doc, body, status, sync, &info, names);
        const DocumentState after = state();
        // The request is cut to 300 characters, as its description alone can be over a thousand.
        const std::string where = "step " + std::to_string(step) + " " + LOCAL_API_EDIT_NAMES[which]
                                  + " " + toText(body).substr(0, 300) + " -> " + toText(answer);
        ASSERT_EQ(answer.value("ok").toBool(), status == 200) << where;
        ASSERT_EQ(after.steps, after.index) << where << ": a step was left to redo";
        // Equal bytes are fine for a success too, such as setting the text that is already there,
        // but then neither undo index nor version may move.
        if (after.bytes == before.bytes) {
            ASSERT_EQ(after.index, before.index) << where << ": an empty undo step";
            ASSERT_EQ(after.version, before.version) << where;
        } else {
            ASSERT_EQ(status, 200) << where << ": a refusal changed the document";
            ASSERT_EQ(after.index, before.index + 1) << where << ": not one undo step";
            ++changed[which];
        }
        if (status != 200)
            ++refused[which];
        if (status == 200) {
            ASSERT_EQ(answer.value("revision").toDouble(), double(doc.version())) << where;
        }
    }
    // Guards the walk itself: an edit that was only ever refused, or never refused, would leave
    // half of the rule untested.
    for (int i = 0; i < LOCAL_API_EDIT_COUNT; ++i) {
        EXPECT_GT(changed[i], 0) << LOCAL_API_EDIT_NAMES[i] << " never changed the document";
        EXPECT_GT(refused[i], 0) << LOCAL_API_EDIT_NAMES[i] << " was never refused";
    }
    while (stack.canUndo())
        stack.undo();
    EXPECT_TRUE(state().bytes == start.bytes) << "undoing everything did not restore the start";
}
