/*
 * Checks the clock tables behind the time-based models, the names of the rates, the rounding of
 * milliseconds, and how the models behave on arbitrary data. Choice rows store a clock count but
 * are edited by table index, so the order of a table matters as much as its contents. The last
 * test runs each type code in TIME_MODEL_CODES over filled records and a list of odd edits, and
 * checks every pair that comes out before it goes to the codec.
 */
#include "TimeModelTestSupport.h"

#include "pipes/ValueFormatters.h"

#include <algorithm>
#include <cmath>
#include <set>

using namespace timetest;

TEST(TimeModelTables, TimeDivisionsAndChanceRates)
{
    // Written out in full, so that an entry added, removed or moved in the real table fails here.
    const std::vector<uint16_t> divisions = {2,  3,  4,  6,  8,  9,   12,  16,  18,  24,  32,
                                             36, 48, 64, 72, 96, 144, 192, 288, 384, 768, 1536};
    EXPECT_EQ(std::vector<uint16_t>(TIME_DIVISIONS.begin(), TIME_DIVISIONS.end()), divisions);
    const std::vector<uint16_t> chanceRates = {1,  2,  3,  4,   6,   8,   12,   16,   24,  32,
                                               48, 64, 96, 192, 384, 768, 1536, 3072, 6144};
    EXPECT_EQ(std::vector<uint16_t>(CHANCE_RATES.begin(), CHANCE_RATES.end()), chanceRates);

    struct Case
    {
        unsigned clocks;
        int division;
        int chance;
    };
    // The index is that of the first entry not below the clocks: 10 gives 12, at 6 in both tables,
    // and 100 gives 144 at 16 or 192 at 13. Above the last entry it is the table size, 22 or 19.
    const Case cases[] = {{0, 0, 0},      {1, 0, 0},      {2, 0, 1},      {10, 6, 6},
                          {24, 9, 8},     {25, 10, 9},    {96, 15, 12},   {100, 16, 13},
                          {1536, 21, 16}, {1537, 22, 17}, {6144, 22, 18}, {7000, 22, 19},
                          {65535, 22, 19}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clocks);
        EXPECT_EQ(timeDivisionIndex(c.clocks), c.division);
        EXPECT_EQ(rateIndex(CHANCE_RATES, c.clocks), c.chance);
    }
}

TEST(TimeModelTables, RateTokensAreTheNamedRatesOnly)
{
    const std::pair<unsigned, const char*> named[] = {
        {1, "1/64"},       {2, "1/32T"},      {3, "1/32"},       {4, "1/16T"},
        {6, "1/16"},       {8, "1/8T"},       {9, "1/16\u2022"}, {12, "1/8"},
        {16, "1/4T"},      {18, "1/8\u2022"}, {24, "1/4"},       {32, "1/2T"},
        {36, "1/4\u2022"}, {48, "1/2"},       {64, "1T"},        {72, "1/2\u2022"},
        {96, "1 bar"},     {144, "1.5 bars"}, {192, "2 bars"},   {288, "3 bars"},
        {384, "4 bars"},   {576, "6 bars"},   {768, "8 bars"},   {1536, "16 bars"},
        {3072, "32 bars"}, {6144, "64 bars"},
    };
    // Counts the rates that have a token. Together with the list this shows that no other clock
    // value has a name.
    int count = 0;
    // The counter is wider than 16 bits on purpose: a uint16_t would wrap at 65535 and the loop
    // would not end.
    for (unsigned clocks = 0; clocks <= 65535; ++clocks) {
        const QString token = rateToToken(uint16_t(clocks));
        if (token.isEmpty()) {
            EXPECT_EQ(rateToString(uint16_t(clocks)), QStringLiteral("1 / %1 clocks").arg(clocks));
            continue;
        }
        ++count;
        EXPECT_EQ(token, rateToString(uint16_t(clocks)));
    }
    EXPECT_EQ(count, 26);
    // Compared as UTF-8 bytes because some names contain a bullet character.
    for (const auto& name : named)
        EXPECT_EQ(rateToToken(uint16_t(name.first)).toUtf8(), QByteArray(name.second))
            << name.first;
    EXPECT_EQ(rateToToken(96), "1 bar");
    EXPECT_EQ(rateToToken(100), "");
}

using TimeModels = TimeModelTest;

// Conversions given in single precision with halves away from zero: a double
// product just below a half would round the other way.
TEST_F(TimeModels, MillisecondsRoundInSinglePrecision)
{
    pipe_t shift = pipeOfType(33);
    const QSharedPointer<BasePipe> shiftModel = modelOf(shift);
    // 4.64 / 0.32 is exactly 14.5 on paper and must go up to 15; likewise 9.12 gives 28.5 and 29.
    EXPECT_EQ(row(shiftModel, 1).getParamUpdate(shift, real(4.64)).params,
              (Pairs{{1, 15}})); // 14.4999… in double
    EXPECT_EQ(row(shiftModel, 1).getParamUpdate(shift, real(9.12)).params, (Pairs{{1, 29}}));

    pipe_t chance = pipeOfType(22);
    midilib::pipeChanceSetPeriod(chance, 3125);
    const QSharedPointer<BasePipe> chanceModel = modelOf(chance);
    // 0.48 / 0.32 = 1.5 becomes 2, and 2.4 gives 7.5 and so 8.
    EXPECT_EQ(row(chanceModel, 4).getParamUpdate(chance, real(0.48)).params,
              (Pairs{{4, 2}})); // 1.4999… in double
    EXPECT_EQ(row(chanceModel, 4).getParamUpdate(chance, real(2.4)).params, (Pairs{{4, 8}}));
}

// Every code gets its own model, and no stored record or edit, however far
// outside the offered values, makes a model write an index it does not list
// or a synced time that is not in its table.
TEST_F(TimeModels, EveryRecordAndEditStaysInItsTables)
{
    // Every row gets every edit, whatever kind it expects: an empty value, indexes at and past the
    // table ends, infinitely large or undefined amounts, and a plain int not wrapped in a value
    // type.
    const QVariant edits[] = {QVariant(),   choice(-1),         choice(0),       choice(21),
                              choice(22),   choice(19),         choice(1 << 30), real(-1.0),
                              real(1e300),  real(std::nan("")), real(0.5),       integer(-300),
                              integer(300), integer(INT32_MIN), yes(true),       yes(false),
                              QVariant(7)};
    const uint8_t fills[] = {0x00, 0xFF, 0x55, 0xAA, 0x0F};
    for (unsigned code : TIME_MODEL_CODES) {
        SCOPED_TRACE(code);
        for (uint8_t fill : fills) {
            pipe_t pipe = pipeOfType(code);
            // Stops before byte 10, which holds the type code. Sums wrap to a byte: 0xFF + 37 is
            // stored as 36.
            for (int i = 0; i < 10; ++i)
                pipe.data[i] =
                    uint8_t(fill + i * 37); // rates above 1536 and values past every table
            const QSharedPointer<BasePipe> model = modelOf(pipe);
            // Entry 0 is the bypass row, so the first row of the type itself is entry 1, read
            // next.
            ASSERT_GT(model->getParams().size(), 1u);
            EXPECT_NE(model->getParams()[1]->getName(pipe), "Unknown");
            // Collected before any edit, since an update may write an index other than that of the
            // row edited.
            std::set<ParamIndex> listed;
            for (const IParam* param : model->getParams())
                listed.insert(param->getParamIndex());
            for (const IParam* param : model->getParams()) {
                // The results are dropped; the calls only have to cope with bytes outside the
                // tables.
                param->getDisplayValue(pipe);
                param->getTooltipValue(pipe);
                const QVariant offered = param->getEditValue(pipe);
                model->getParamDependencies(pipe, *param);
                for (const QVariant& edit : edits) {
                    const update_t update = param->getParamUpdate(pipe, edit);
                    if (update.isEmpty())
                        continue;
                    for (const update_t::Pair& pair : update.params)
                        EXPECT_TRUE(listed.count(pair.first)) << pair.first;
                    // A time-division choice writes one of its entries.
                    if (edit.userType() == qMetaTypeId<ComboValue>()
                        && choiceOf(offered).labels.size() == int(TIME_DIVISIONS.size())) {
                        // The label count, 22, tells a time-division list from other choices; the
                        // first pair then holds the clocks.
                        const unsigned clocks = update.params.front().second;
                        EXPECT_NE(std::find(TIME_DIVISIONS.begin(), TIME_DIVISIONS.end(), clocks),
                                  TIME_DIVISIONS.end())
                            << clocks;
                    }
                    // Runs the codec on the update as well; the original pipe stays as it was for
                    // the next edit.
                    applied(pipe, update);
                }
            }
        }
    }
}
