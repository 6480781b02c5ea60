/*
 * Checks the parameter models of the controller pipes: which rows a CC, CC RPN or CC NRPN pipe
 * lists and what reading or editing each row gives, then the same for the CC bank with its eight
 * controllers. An edit goes through getParamUpdate, which yields index and value pairs, and
 * applied() turns those into a new pipe. Live values take another path: they sit in LiveParam
 * objects inside the model and are fitted to the pipe's limits when read. In the CC models index
 * 19 holds the selected channel's 14-bit value and 22 + 3c that of channel c, counted from 0;
 * coarse and fine rows are derived from these.
 */
#include "ModelTestSupport.h"

#include "pipes/models/controllers.h"
#include "pipes/tvmetadata.h"

#include <QJsonDocument>

using namespace modeltest;

namespace {

constexpr int NM = PARAM_FLAG_NOT_MAPPABLE;
constexpr int LIVE = PARAM_FLAG_LIVE_ONLY;
// Among the CC live rows the 14-bit ones alone carry the two extra flags; coarse and fine rows
// stay mappable and use LIVE.
constexpr int LIVE14 =
    PARAM_FLAG_NOT_MAPPABLE | PARAM_FLAG_LIVE_ONLY | PARAM_FLAG_INVALIDATES_LAYOUT;
// Expected on the Resolution, Min and Max rows.
constexpr int SETTING = PARAM_FLAG_NOT_MAPPABLE | 0x08;

// A CC (35), CC RPN (36) or CC NRPN (37) pipe; `modifier` sets the role flag.
pipe_t ccPipe(unsigned code, bool modifier, unsigned resolution = 2, unsigned minCode = 0,
              unsigned maxCode = 16383)
{
    pipe_t p = pipeOfType(code);
    midilib::pipeCCNRPNSetIsModifier(p, modifier);
    // The limits are stored codes from 0 to 16383 whatever the resolution. For 7-bit MSB a limit
    // of 64 therefore has to be passed as 64 * 128 = 8192.
    midilib::pipeCCNRPNSetConfig(p, {static_cast<unsigned short>(minCode),
                                     static_cast<unsigned short>(maxCode),
                                     static_cast<unsigned char>(resolution), 0});
    return p;
}

// The 48 channel rows, channel by channel.
std::vector<Row> channelRows()
{
    // The rows keep bare pointers into these texts, so the texts must outlive the function.
    // Growing the vector moves the QByteArray objects but not the characters they own, so a name
    // taken before the next push_back stays valid.
    static std::vector<QByteArray> texts;
    std::vector<Row> rows;
    // The order has to follow the parameter indices, since k is both the position here and the
    // offset within a channel.
    const char* kinds[] = {"Coarse", "Fine", "14bit"};
    for (int c = 0; c < 16; ++c) {
        for (int k = 0; k < 3; ++k) {
            texts.push_back(QStringLiteral("Ch. %1 Value %2").arg(c + 1).arg(kinds[k]).toUtf8());
            const char* name = texts.back().constData();
            texts.push_back(QStringLiteral("ch%1Value%2").arg(c + 1).arg(kinds[k]).toUtf8());
            const char* key = texts.back().constData();
            // Channel 6 (c = 5) has its fine row at 20 + 15 + 1 = 36, and the last row is channel
            // 16's 14-bit value at 67.
            const int p = 20 + 3 * c + k;
            const int max = k == 0 ? 127 : k == 1 ? 127 : 16383;
            rows.push_back(
                {p, p, k == 2 ? LIVE14 : LIVE, name, key, "IntegerValue", 0, double(max)});
        }
    }
    return rows;
}

// The head is taken by value, so the shared row blocks passed in are not extended.
std::vector<Row> join(std::vector<Row> head, const std::vector<Row>& tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

QVariant live(int32_t v, int32_t min, int32_t max) { return integer(v, min, max); }

} // namespace

// The fullest case: a modifier, which has the incoming channel and value controller rows, shown in
// a view, which adds the "Parameter" row at the top.
TEST(CCModels, RowsOfAModifierInAView)
{
    const pipe_t nrpn = ccPipe(37, true);
    // delegateParent stands for the presence of a view and brings in the "Parameter" row; without
    // it that row is missing, as a later test shows.
    Built model(nrpn, [](FakeOwner& owner) {
        owner.delegateParent = true;
        owner.catalogName = QStringLiteral("Filter Cutoff");
    });
    // The first two numbers of a row are its index and its parameter index. The order is that of
    // the display, not of the numbers: Resolution, 16, comes before Param MSB, 1, and Min and Max
    // come before the channel.
    expectRows(
        *model.model, nrpn,
        join({{68, -1, NM | PARAM_FLAG_CATALOG_PICKER, "Parameter", "parameter", nullptr},
              {16, 16, SETTING, "Resolution", "resolution", "ComboValue"},
              {1, 1, 0, "Param MSB", "paramMSB", "IntegerValue", 0, 127},
              {2, 2, 0, "Param LSB", "paramLSB", "IntegerValue", 0, 127},
              {3, 3, NM, "Param 14bit", "param14bit", "IntegerValue", 0, 16383},
              {6, 6, SETTING, "Min", "min", "IntegerValue", 0, 16383},
              {7, 7, SETTING, "Max", "max", "IntegerValue", 0, 16383},
              {4, 4, 0, "Use Incoming Ch.", "useIncomingCh", "BoolValue"},
              {5, 5, 0, "Channel", "channel", "IntegerValue", 1, 16},
              {17, 17, LIVE, "Selected Ch. 1 Value Coarse", "selectedCh1ValueCoarse",
               "IntegerValue", 0, 127},
              {18, 18, LIVE, "Selected Ch. 1 Value Fine", "selectedCh1ValueFine", "IntegerValue", 0,
               127},
              {19, 19, LIVE14, "Selected Ch. 1 Value 14bit", "selectedCh1Value14bit",
               "IntegerValue", 0, 16383},
              {8, 8, 0, "Value Coarse CC Enabled", "valueCoarseCCEnabled", "BoolValue"},
              {9, 9, 0, "Value Coarse CC", "valueCoarseCC", "IntegerValue", 0, 127},
              {10, 10, 0, "Value Fine CC Enabled", "valueFineCCEnabled", "BoolValue"},
              {11, 11, 0, "Value Fine CC", "valueFineCC", "IntegerValue", 0, 127},
              {12, 12, 0, "Update On", "updateOn", "ComboValue"},
              {13, 13, 0, "Always Emit Param Select", "alwaysEmitParamSelect", "BoolValue"},
              {14, 14, 0, "Always Emit Both MSB and LSB", "alwaysEmitBothMSBAndLSB", "BoolValue"},
              {15, 15, 0, "Always Emit End", "alwaysEmitEnd", "BoolValue"}},
             channelRows()));

    // The first row of the list above is at position 1 of getParams(), not 0.
    const IParam& catalog = *model.model->getParams()[1];
    EXPECT_EQ(catalog.getDisplayValue(nrpn), QVariant(QStringLiteral("Filter Cutoff")));
    // The row shows the name that its owner supplies and takes no edits: any value gives
    // NO_UPDATE.
    EXPECT_EQ(catalog.getParamUpdate(nrpn, integer(1)), NO_UPDATE);
    EXPECT_FALSE(catalog.isMappable());

    // The model is indexed by parameter index here, so 16 is Resolution wherever it stands in the
    // list.
    const ComboValue resolution = model[16].getEditValue(nrpn).value<ComboValue>();
    EXPECT_EQ(resolution.labels, (QStringList{"7-bit MSB", "7-bit LSB", "14-bit"}));
    EXPECT_EQ(resolution.machineTokens, (QStringList{"7BitMSB", "7BitLSB", "14Bit"}));
    EXPECT_EQ(resolution.value, 2);
    const ComboValue updateOn = model[12].getEditValue(nrpn).value<ComboValue>();
    EXPECT_EQ(updateOn.labels, (QStringList{"MSB and LSB", "MSB", "LSB"}));
    EXPECT_EQ(updateOn.machineTokens, (QStringList{"MSBAndLSB", "MSB", "LSB"}));

    // The 14-bit rows are the LiveParams; no other row is.
    for (const IParam* p : model.model->getParams())
        EXPECT_EQ(asLiveParam(p) != nullptr,
                  p->getParamIndex() >= 19 && p->getParamIndex() % 3 == 1)
            << p->getParamIndex();
}

// Covers the shorter lists. A source pipe has neither Use Incoming Ch. nor the value controller
// rows 8 to 11. A CC pipe also lacks Param 14bit and the four emit rows, and as a modifier it gets
// back Use Incoming Ch. but not the value controllers.
TEST(CCModels, SourcePipesAndTheCCPipeListFewerRows)
{
    // The lists are cut into blocks at the places where one pipe type leaves out or adds rows, so
    // each expected list can be put together in display order.
    const std::vector<Row> settings{{16, 16, SETTING, "Resolution", "resolution", "ComboValue"}};
    const std::vector<Row> selected{
        {5, 5, 0, "Channel", "channel", "IntegerValue", 1, 16},
        {17, 17, LIVE, "Selected Ch. 1 Value Coarse", "selectedCh1ValueCoarse", "IntegerValue", 0,
         127},
        {18, 18, LIVE, "Selected Ch. 1 Value Fine", "selectedCh1ValueFine", "IntegerValue", 0, 127},
        {19, 19, LIVE14, "Selected Ch. 1 Value 14bit", "selectedCh1Value14bit", "IntegerValue", 0,
         16383}};
    const std::vector<Row> limits{{6, 6, SETTING, "Min", "min", "IntegerValue", 0, 16383},
                                  {7, 7, SETTING, "Max", "max", "IntegerValue", 0, 16383}};
    const std::vector<Row> emits{
        {12, 12, 0, "Update On", "updateOn", "ComboValue"},
        {13, 13, 0, "Always Emit Param Select", "alwaysEmitParamSelect", "BoolValue"},
        {14, 14, 0, "Always Emit Both MSB and LSB", "alwaysEmitBothMSBAndLSB", "BoolValue"},
        {15, 15, 0, "Always Emit End", "alwaysEmitEnd", "BoolValue"}};

    // RPN and NRPN source pipes list exactly the same rows.
    for (const unsigned code : {36u, 37u}) {
        SCOPED_TRACE(code);
        const pipe_t source = ccPipe(code, false);
        Built model(source);
        expectRows(
            *model.model, source,
            join(
                join(join(join(settings,
                               {{1, 1, 0, "Param MSB", "paramMSB", "IntegerValue", 0, 127},
                                {2, 2, 0, "Param LSB", "paramLSB", "IntegerValue", 0, 127},
                                {3, 3, NM, "Param 14bit", "param14bit", "IntegerValue", 0, 16383}}),
                          limits),
                     join(selected, emits)),
                channelRows()));
    }

    // Parameter indices 1 and 2 are the same as in the RPN pipes, but in a CC pipe they are named
    // after the controller, in the label and in the JSON key.
    const std::vector<Row> ccHead =
        join(settings, {{1, 1, 0, "CC MSB", "CCMSB", "IntegerValue", 0, 127},
                        {2, 2, 0, "CC LSB", "CCLSB", "IntegerValue", 0, 127}});
    const pipe_t ccSource = ccPipe(35, false);
    expectRows(*Built(ccSource).model, ccSource,
               join(join(join(ccHead, limits), selected), channelRows()));
    // Use Incoming Ch. goes between the limits and the channel, so it needs a block of its own
    // here.
    const pipe_t ccModifier = ccPipe(35, true);
    expectRows(*Built(ccModifier).model, ccModifier,
               join(join(join(join(ccHead, limits),
                              {{4, 4, 0, "Use Incoming Ch.", "useIncomingCh", "BoolValue"}}),
                         selected),
                    channelRows()));

    // The models that the JSON work makes (no view) have no "Parameter" row.
    EXPECT_EQ(Built(ccModifier).model->getParams()[1]->getParamIndex(), 16);
    // The "Parameter" row has -1 as its parameter index, so it is recognised by its index, 68.
    EXPECT_EQ(Built(ccModifier, [](FakeOwner& o) { o.delegateParent = true; })
                  .model->getParams()[1]
                  ->getIndex(),
              68);
}

// The selected rows are named after the channel stored in the pipe that is passed in, not the one
// the model was built with: the same model answers for both pipes here.
TEST(CCModels, SelectedChannelNamesFollowTheChannel)
{
    const pipe_t pipe = ccPipe(36, true);
    Built model(pipe);
    const update_t sixteen = model[5].getParamUpdate(pipe, integer(16, 1, 16));
    // Channels are shown as 1 to 16 and stored as 0 to 15, so 16 goes out as 15.
    EXPECT_EQ(sixteen.params, (Pairs{{5, 15u}}));
    const pipe_t on16 = applied(pipe, sixteen);
    const char* kinds[] = {"Coarse", "Fine", "14bit"};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(model[17 + k].getName(on16),
                  QStringLiteral("Selected Ch. 16 Value %1").arg(kinds[k]));
        EXPECT_EQ(model[17 + k].getJsonKey(on16),
                  QStringLiteral("selectedCh16Value%1").arg(kinds[k]));
    }
    // The rows of the 16 channels have fixed names: 67 belongs to channel 16 whichever channel is
    // selected.
    EXPECT_EQ(model[67].getName(on16), "Ch. 16 Value 14bit");
    EXPECT_EQ(model[67].getJsonKey(on16), "ch16Value14bit");
}

TEST(CCModels, MinAndMaxInTheResolutionsUnit)
{
    // 7-bit MSB keeps v as v * 128.
    const pipe_t msb = ccPipe(37, true, 0, 8192, 127 * 128);
    // One model serves all three pipes below, so the unit has to come from the resolution of the
    // pipe passed in.
    Built model(msb);
    // The stored 8192 is shown as 8192 / 128 = 64, within 0..127.
    EXPECT_EQ(model[6].getEditValue(msb), integer(64, 0, 127));
    const update_t set65 = model[6].getParamUpdate(msb, integer(65));
    // The way back multiplies: 65 * 128 = 8320.
    EXPECT_EQ(set65.params, (Pairs{{6, 8320u}}));
    EXPECT_EQ(midilib::pipeCCNRPNGetMin(applied(msb, set65)), 8320);
    // 64 is what the pipe already holds in this unit, so nothing is sent.
    EXPECT_EQ(model[6].getParamUpdate(msb, integer(64)), NO_UPDATE);

    const pipe_t fourteen = ccPipe(37, true, 2, 8192, 16383);
    // At 14 bits the same stored code is shown unchanged, and the range grows to 16383.
    EXPECT_EQ(model[6].getEditValue(fourteen), integer(8192, 0, 16383));
    // 7-bit LSB keeps v as v.
    const pipe_t lsb = ccPipe(37, true, 1, 100, 127);
    EXPECT_EQ(model[6].getEditValue(lsb), integer(100, 0, 127));
    EXPECT_EQ(model[7].getParamUpdate(lsb, integer(120)).params, (Pairs{{7, 120u}}));
}

// Coarse and fine rows split the 14-bit live value into value / 128 and value % 128, and each part
// is then clamped to the limits of its own row. Limits given in reverse are put in order first.
TEST(CCModels, ValueRowsShowTheLiveValueWithinTheLimits)
{
    struct Limits
    {
        const char* name;
        unsigned resolution, minCode, maxCode;
        // The 14-bit value placed in the LiveParam; 0 is also what the rows read before an owner
        // has stored anything.
        int32_t live;
        int p;
        // Expected value and limits of the row with parameter index p.
        int32_t value, min, max;
    };
    // For 0..8191 with live 16383 the coarse part 127 is cut to 8191 / 128 = 63, while the fine
    // part stays 127. For 200..300 with live 0 the fine row shows 0, not the 72 that raising the
    // whole value to 200 first would give. With 100..200 the fine limits are 100..127, and with
    // 200..300 they are 0..127.
    const Limits cases[] = {
        {"14-bit 100..200 coarse", 2, 100, 200, 0, 17, 0, 0, 1},
        {"14-bit 100..200 fine", 2, 100, 200, 0, 18, 100, 100, 127},
        {"14-bit 100..200 14bit", 2, 100, 200, 150, 19, 150, 100, 200},
        {"14-bit 200..300 fine", 2, 200, 300, 0, 18, 0, 0, 127},
        {"14-bit 0..8191 live 16383 14bit", 2, 0, 8191, 16383, 19, 8191, 0, 8191},
        {"14-bit 0..8191 live 16383 coarse", 2, 0, 8191, 16383, 17, 63, 0, 63},
        {"14-bit 0..8191 live 16383 fine", 2, 0, 8191, 16383, 18, 127, 0, 127},
        {"7-bit MSB 10..20 coarse", 0, 1280, 2560, 0, 17, 10, 10, 20},
        {"7-bit MSB 10..20 14bit", 0, 1280, 2560, 0, 19, 1280, 1280, 2560},
        {"7-bit LSB 5..90 fine", 1, 5, 90, 127 * 128 + 100, 18, 90, 5, 90},
        {"min above max", 2, 300, 100, 0, 19, 100, 100, 300},
        {"no hub: 0 raised to the minimum", 1, 30, 40, 0, 18, 30, 30, 40},
    };
    for (const Limits& c : cases) {
        SCOPED_TRACE(c.name);
        const pipe_t pipe = ccPipe(37, true, c.resolution, c.minCode, c.maxCode);
        Built model(pipe);
        // The owner stores the live value in the channel's 14-bit LiveParam.
        const_cast<LiveParam*>(asLiveParam(&model[19]))->setLiveValue(c.live);
        // Edit and display value are the same: a view shows exactly what an editor would start
        // from.
        EXPECT_EQ(model[c.p].getEditValue(pipe), live(c.value, c.min, c.max));
        EXPECT_EQ(model[c.p].getDisplayValue(pipe), live(c.value, c.min, c.max));
        // Channel rows read their own channel's LiveParam.
        const_cast<LiveParam*>(asLiveParam(&model[22 + 3 * 5]))->setLiveValue(c.live);
        // Adding 18 leads from a selected row to the same kind of row of channel 6: 17 becomes 35,
        // and its 14-bit value is at 37. The limits are the pipe's and apply to every channel
        // alike.
        EXPECT_EQ(model[c.p + 18].getEditValue(pipe), live(c.value, c.min, c.max));
    }
}

// The limits exist twice, computed in the model and written as JSON expressions. This test
// resolves the expressions for many pipes and demands the same numbers as the model's edit values.
TEST(CCModels, LimitExpressionsGiveTheModelsLimits)
{
    const QJsonObject coarse = CCPipeShared::valueLimitExpressions(CCPipeShared::Coarse);
    // QJsonObject keeps its keys sorted, so the compact text is stable and can be compared
    // literally. For 7BitMSB the formula multiplies by 128 before the division, so 64 stays 64;
    // for 14Bit a limit of 200 becomes 200 / 128 = 1.
    EXPECT_EQ(
        QJsonDocument(coarse).toJson(QJsonDocument::Compact),
        R"({"maximum":{"expr":{"floorDivide":[{"multiply":[{"max":[{"param":"min"},{"param":"max"}]},)"
        R"({"choose":{"else":1,"then":128,"when":{"eq":{"param":"resolution","value":"7BitMSB"}}}}]},128]}},)"
        R"("minimum":{"expr":{"floorDivide":[{"multiply":[{"min":[{"param":"min"},{"param":"max"}]},)"
        R"({"choose":{"else":1,"then":128,"when":{"eq":{"param":"resolution","value":"7BitMSB"}}}}]},128]}}})");

    // The position is the stored resolution number.
    const char* tokens[] = {"7BitMSB", "7BitLSB", "14Bit"};
    // Chosen around the steps where a coarse value changes, such as 127 and 128 or 8191 and 8192.
    // Every pair is tried, so limits in reverse order are included.
    const unsigned codes[] = {0, 1, 100, 127, 128, 200, 300, 1280, 8191, 8192, 16383};
    for (unsigned r = 0; r < 3; ++r) {
        for (const unsigned minCode : codes) {
            for (const unsigned maxCode : codes) {
                const pipe_t pipe = ccPipe(36, true, r, minCode, maxCode);
                // Read back from the pipe, so that the lookup works from the same stored codes as
                // the model.
                const unsigned storedMin = midilib::pipeCCNRPNGetMin(pipe);
                const unsigned storedMax = midilib::pipeCCNRPNGetMax(pipe);
                // The properties model's lookup: the limits in the resolution's unit.
                const tvmetadata::Lookup lookup = [&](const QString& key) -> QJsonValue {
                    // Every key other than "resolution" and "min" is answered with the maximum, so
                    // an expression that used a further parameter would get a wrong number here,
                    // not an error.
                    if (key == "resolution")
                        return QString::fromUtf8(tokens[r]);
                    const unsigned code = key == "min" ? storedMin : storedMax;
                    // The integer division comes before the conversion to double, so 200 becomes 1
                    // and not 1.5625, as in the model.
                    return double(r == 0 ? code / 128 : code);
                };
                Built model(pipe);
                // The kind is used both as the enumeration value and as the offset from row 17, so
                // the order of ValueParamType has to match the order of the rows.
                for (int kind = 0; kind < 3; ++kind) {
                    SCOPED_TRACE(testing::Message() << tokens[r] << " " << minCode << ".."
                                                    << maxCode << " kind " << kind);
                    const QJsonObject limits =
                        tvmetadata::resolve(
                            CCPipeShared::valueLimitExpressions(CCPipeShared::ValueParamType(kind)),
                            lookup)
                            .toObject();
                    // toInt() gives 0 for a missing or non-numeric value, so a failed resolve
                    // shows up as a limit of 0.
                    const int a = limits.value("minimum").toInt();
                    const int b = limits.value("maximum").toInt();
                    const IntegerValue edit =
                        model[17 + kind].getEditValue(pipe).value<IntegerValue>();
                    // The edit value has passed through a variant and has ordered limits, so the
                    // resolved pair is put in order as well.
                    EXPECT_EQ(edit.min, std::min(a, b));
                    EXPECT_EQ(edit.max, std::max(a, b));
                }
            }
        }
    }
}

// A 7-bit resolution leaves one kind of value in use: coarse for MSB, fine for LSB. At 14 bits all
// three are enabled. A disabled row explains itself in its tooltip, and an enabled one has none.
TEST(CCModels, ResolutionEnablesTheValueKinds)
{
    struct Enabled
    {
        unsigned resolution;
        bool coarse, fine, fourteen;
        const char* label;
    };
    for (const Enabled& e :
         {Enabled{0, true, false, false, "7-bit MSB"}, Enabled{1, false, true, false, "7-bit LSB"},
          Enabled{2, true, true, true, "14-bit"}}) {
        SCOPED_TRACE(e.label);
        const pipe_t pipe = ccPipe(35, true, e.resolution, 0, 127);
        Built model(pipe);
        const bool expected[] = {e.coarse, e.fine, e.fourteen};
        for (int p = 17; p <= 67; ++p) {
            // From 17 on the rows repeat as coarse, fine, 14-bit: 17 and 20 give 0, and 67 gives
            // 50 % 3 = 2.
            const bool on = expected[(p - 17) % 3];
            EXPECT_EQ(model[p].isEnabled(pipe), on) << p;
            if (on)
                EXPECT_FALSE(model[p].getTooltipValue(pipe).isValid()) << p;
            else
                EXPECT_EQ(
                    model[p].getTooltipValue(pipe),
                    QVariant(QStringLiteral("Not applicable for %1 resolution.").arg(e.label)))
                    << p;
        }
        // Resolution stays enabled at every setting; otherwise a 7-bit choice could not be undone
        // from this row.
        EXPECT_TRUE(model[16].isEnabled(pipe));
        EXPECT_FALSE(model[16].getTooltipValue(pipe).isValid());
    }
    const pipe_t msb = ccPipe(35, true, 0, 0, 127 * 128);
    EXPECT_EQ(Built(msb)[18].getTooltipValue(msb),
              QVariant(QStringLiteral("Not applicable for 7-bit MSB resolution.")));
}

// Each row is tried with the value it already holds, which must send nothing, or with a new one,
// which must send the stored form. The pipe gets distinct contents first, so a row that reads the
// wrong field is likely to show.
TEST(CCModels, Updates)
{
    pipe_t pipe = ccPipe(37, true, 2, 100, 200);
    midilib::pipeCCNRPNSetParamMSB(pipe, 3);
    midilib::pipeCCNRPNSetParamLSB(pipe, 4);
    // Stored as 2 and therefore shown as channel 3.
    midilib::pipeCCNRPNSetChannel(pipe, 2);
    midilib::pipeCCNRPNSetValueMSBCC(pipe, 20);
    midilib::pipeCCNRPNSetValueLSBCCEnabled(pipe, true);
    // The middle bit is the one behind Always Emit Both MSB and LSB, row 14; rows 13 and 15 start
    // switched off.
    midilib::pipeCCNRPNSetEmitFlags(pipe, 0b010);
    Built model(pipe);
    // Param 14bit joins the two halves: MSB 3 and LSB 4 read as 3 * 128 + 4 = 388, so that value
    // counts as stored.
    const std::vector<Case> cases{
        {"param MSB stored", 1, integer(3), NONE},
        {"param MSB 9", 1, integer(9), {{1, 9u}}},
        {"param LSB stored", 2, integer(4), NONE},
        {"param 14bit stored", 3, integer(3 * 128 + 4, 0, 16383), NONE},
        {"param 14bit 1000", 3, integer(1000, 0, 16383), {{3, 1000u}}},
        {"use incoming stored", 4, yes(false), NONE},
        {"use incoming on", 4, yes(true), {{4, 1u}}},
        {"channel stored", 5, integer(3, 1, 16), NONE},
        {"channel 1", 5, integer(1, 1, 16), {{5, 0u}}},
        {"min stored", 6, integer(100, 0, 16383), NONE},
        {"max 300", 7, integer(300, 0, 16383), {{7, 300u}}},
        {"coarse CC enabled stored", 8, yes(false), NONE},
        {"coarse CC stored", 9, integer(20), NONE},
        {"coarse CC 21", 9, integer(21), {{9, 21u}}},
        {"fine CC enabled off", 10, yes(false), {{10, 0u}}},
        {"fine CC 5", 11, integer(5), {{11, 5u}}},
        {"update on stored", 12, choice(0), NONE},
        {"update on LSB", 12, choice(2), {{12, 2u}}},
        {"emit select on", 13, yes(true), {{13, 1u}}},
        {"emit both stored", 14, yes(true), NONE},
        {"emit end stored", 15, yes(false), NONE},
        {"resolution stored", 16, choice(2), NONE},
        {"resolution 7-bit LSB", 16, choice(1), {{16, 1u}}},
    };
    expectUpdates(*model.model, pipe, cases);
    for (const Case& c : cases) {
        // A case that sends nothing has nothing to apply.
        if (c.pairs == NONE)
            continue;
        SCOPED_TRACE(c.name);
        // Applies the update and offers the same value again. NO_UPDATE the second time shows that
        // the pipe kept it in a form that reads back the same.
        const pipe_t after = applied(pipe, model[c.paramIndex].getParamUpdate(pipe, c.value));
        EXPECT_EQ(model[c.paramIndex].getParamUpdate(after, c.value), NO_UPDATE)
            << "stored by the codec";
    }

    // Live values always go out, without an undo step.
    for (const int p : {17, 18, 19, 20, 44, 67}) {
        // Takes the three selected rows, the coarse rows of channels 1 and 9, and channel 16's
        // 14-bit row.
        SCOPED_TRACE(p);
        const update_t update = model[p].getParamUpdate(pipe, integer(0, 0, 16383));
        // The pipe's minimum is 100, yet row 19 sends 0: limits are applied when a live value is
        // read, not when it is sent.
        EXPECT_EQ(update.params, (Pairs{{p, 0u}}));
        EXPECT_TRUE(update.noUndo);
    }
    // 68 is one past the last parameter index of these models.
    expectUnlisted(*model.model, pipe, 68, "");
}

TEST(CCModels, ValueControllerIndicesAreLeftAloneInTheSourceRole)
{
    // A source pipe keeps its pipeline's sort order and chain link where a
    // modifier keeps its value controllers.
    pipe_t source = ccPipe(36, false);
    // In this role the two bytes hold the sort order and the chain link; writing a controller
    // number or an enable flag here would damage the pipeline's structure.
    source.data[1] = 0x85;
    source.data[2] = 0x07;
    Built model(source);
    for (const int p : {8, 9, 10, 11}) {
        SCOPED_TRACE(p);
        // Made by hand because a source model lists no rows for these indices. It is tied to the
        // model's own handler, so a request that reaches the handler without a listed row is
        // covered.
        const BaseParam unlisted(p, 0, p, handlerOf(*model.model));
        EXPECT_EQ(unlisted.getParamUpdate(source, yes(p % 2 == 1)), NO_UPDATE);
        EXPECT_EQ(unlisted.getParamUpdate(source, integer(p == 9 ? 3 : 100)), NO_UPDATE);
    }
    const pipe_t modifier = ccPipe(36, true);
    // The same index and value do give an update when the pipe is a modifier, so the refusal above
    // comes from the role.
    EXPECT_EQ(Built(modifier)[9].getParamUpdate(modifier, integer(3)).params, (Pairs{{9, 3u}}));
}

// For each row, which other parameters it has to be refreshed after, and whether changing it
// rebuilds the list of rows.
TEST(CCModels, Dependencies)
{
    const pipe_t pipe = ccPipe(37, true);
    Built model(pipe);
    const auto deps = [](std::initializer_list<int> list, bool rebuilds) {
        PipeParamDependencies d;
        for (int p : list)
            d.add(p);
        d.rebuildsRows = rebuilds;
        return d;
    };
    // The selected rows take their enabled state from the resolution (16), their name from the
    // channel (5) and their limits from Min and Max (6, 7).
    for (int p : {17, 18, 19})
        EXPECT_EQ(model.model->getParamDependenciesByIndex(pipe, p), deps({16, 5, 6, 7}, false))
            << p;
    // These rows name a fixed channel, so the pipe's channel, 5, is not among their dependencies.
    for (int p = 20; p <= 67; ++p)
        EXPECT_EQ(model.model->getParamDependenciesByIndex(pipe, p), deps({16, 6, 7}, false)) << p;
    // Min and Max are shown in the unit of the resolution, so they change with it.
    EXPECT_EQ(model.model->getParamDependenciesByIndex(pipe, 6), deps({16}, false));
    EXPECT_EQ(model.model->getParamDependenciesByIndex(pipe, 7), deps({16}, false));
    // Resolution depends on nothing, but changing it rebuilds the rows.
    EXPECT_EQ(model.model->getParamDependenciesByIndex(pipe, 16), deps({}, true));
    EXPECT_EQ(model.model->getParamDependenciesByIndex(pipe, 1), deps({}, false));
    EXPECT_TRUE(model.model->getActions().isEmpty());
}

// The bank has eight controller numbers and eight live values. Each value row takes its name and
// JSON key from the controller number stored in the matching entry.
TEST(CCBankModel, RowsNamedAfterTheirControllers)
{
    pipe_t pipe = pipeOfType(34);
    for (unsigned char e = 0; e < 8; ++e)
        midilib::pipeCCBankSetEntry(pipe, e, e);
    // Stored from 0, so the channel row below shows 5.
    midilib::pipeCCBankSetChannel(pipe, 4);
    midilib::pipeCCBankSetMode(pipe, 1);
    Built model(pipe);
    // Unlike the 14-bit rows of the CC models, these live rows can be mapped.
    constexpr int LIVE_ROW = PARAM_FLAG_LIVE_ONLY | PARAM_FLAG_INVALIDATES_LAYOUT;
    // Here the index does not identify a row: "1st CC Id" and "CC 0 Value" both have index 1 and
    // differ in the parameter index, 1 and 9. Entry e, counted from 0, has its controller row at 1
    // + e and its value row at 9 + e.
    expectRows(*model.model, pipe,
               {{9, 17, 0, "Channel", "channel", "IntegerValue", 1, 16},
                {10, 18, 0, "Mode", "mode", "ComboValue"},
                {1, 1, 0, "1st CC Id", "1stCCId", "IntegerValue", 0, 127},
                {2, 2, 0, "2nd CC Id", "2ndCCId", "IntegerValue", 0, 127},
                {3, 3, 0, "3rd CC Id", "3rdCCId", "IntegerValue", 0, 127},
                {4, 4, 0, "4th CC Id", "4thCCId", "IntegerValue", 0, 127},
                {5, 5, 0, "5th CC Id", "5thCCId", "IntegerValue", 0, 127},
                {6, 6, 0, "6th CC Id", "6thCCId", "IntegerValue", 0, 127},
                {7, 7, 0, "7th CC Id", "7thCCId", "IntegerValue", 0, 127},
                {8, 8, 0, "8th CC Id", "8thCCId", "IntegerValue", 0, 127},
                {1, 9, LIVE_ROW, "CC 0 Value", "CC0Value", "IntegerValue", 0, 127},
                {2, 10, LIVE_ROW, "CC 1 Value", "CC1Value", "IntegerValue", 0, 127},
                {3, 11, LIVE_ROW, "CC 2 Value", "CC2Value", "IntegerValue", 0, 127},
                {4, 12, LIVE_ROW, "CC 3 Value", "CC3Value", "IntegerValue", 0, 127},
                {5, 13, LIVE_ROW, "CC 4 Value", "CC4Value", "IntegerValue", 0, 127},
                {6, 14, LIVE_ROW, "CC 5 Value", "CC5Value", "IntegerValue", 0, 127},
                {7, 15, LIVE_ROW, "CC 6 Value", "CC6Value", "IntegerValue", 0, 127},
                {8, 16, LIVE_ROW, "CC 7 Value", "CC7Value", "IntegerValue", 0, 127}});
    EXPECT_EQ(model[17].getEditValue(pipe), integer(5, 1, 16));
    const ComboValue mode = model[18].getEditValue(pipe).value<ComboValue>();
    EXPECT_EQ(mode.labels, (QStringList{"Takeover", "Immediate"}));
    EXPECT_EQ(mode.machineTokens, (QStringList{"takeover", "immediate"}));
    EXPECT_EQ(mode.value, 1);

    // The first controller becomes 20: its value row follows.
    const pipe_t renamed = applied(pipe, model[1].getParamUpdate(pipe, integer(20)));
    // The model was built with controller 0 in this entry; the name follows the pipe passed in, so
    // no new model is needed.
    EXPECT_EQ(model[9].getName(renamed), "CC 20 Value");
    EXPECT_EQ(model[9].getJsonKey(renamed), "CC20Value");

    // Two entries with one controller give one key twice (left for the JSON form to settle).
    pipe_t twice = pipe;
    midilib::pipeCCBankSetEntry(twice, 0, 74);
    midilib::pipeCCBankSetEntry(twice, 2, 74);
    EXPECT_EQ(model[9].getJsonKey(twice), "CC74Value");
    EXPECT_EQ(model[11].getJsonKey(twice), "CC74Value");
    EXPECT_EQ(model[11].getName(twice), "CC 74 Value");

    // Live values: 0 before the owner stores one, clamped into 0..127.
    EXPECT_EQ(model[10].getEditValue(pipe), integer(0));
    const_cast<LiveParam*>(asLiveParam(&model[10]))->setLiveValue(300);
    // The LiveParam accepts 300 and -4 as they are; the row clamps them on reading, for editing
    // and for display.
    EXPECT_EQ(model[10].getEditValue(pipe), integer(127));
    EXPECT_EQ(model[10].getDisplayValue(pipe), integer(127));
    const_cast<LiveParam*>(asLiveParam(&model[10]))->setLiveValue(-4);
    EXPECT_EQ(model[10].getEditValue(pipe), integer(0));

    // One past the last parameter index, 18.
    expectUnlisted(*model.model, pipe, 19, "Unknown");
    EXPECT_TRUE(model.model->getActions().isEmpty());
    // No dependencies are reported, and the limits of a value row are fixed at 0..127.
    EXPECT_EQ(model.model->getParamDependenciesByIndex(pipe, 9), PipeParamDependencies());
}

// Controller rows send nothing when the number is already stored, but channel and mode send their
// value even when it is unchanged, unlike the same kind of rows in the CC models.
TEST(CCBankModel, Updates)
{
    pipe_t pipe = pipeOfType(34);
    // Entry 2 counts from 0 and belongs to parameter index 3, the 3rd CC Id.
    midilib::pipeCCBankSetEntry(pipe, 2, 74);
    midilib::pipeCCBankSetChannel(pipe, 15);
    Built model(pipe);
    expectUpdates(*model.model, pipe,
                  {{"channel 1", 17, integer(1, 1, 16), {{17, 0u}}},
                   {"channel 16 unchanged", 17, integer(16, 1, 16), {{17, 15u}}},
                   {"controller stored", 3, integer(74), NONE},
                   {"controller 64", 3, integer(64), {{3, 64u}}},
                   {"immediate", 18, choice(1), {{18, 1u}}},
                   {"takeover unchanged", 18, choice(0), {{18, 0u}}}});
    // A live value is sent without an undo step, and applying it leaves the pipe equal to what it
    // was, since the pipe has no place for it.
    const update_t value = model[10].getParamUpdate(pipe, integer(100));
    EXPECT_EQ(value.params, (Pairs{{10, 100u}}));
    EXPECT_TRUE(value.noUndo);
    EXPECT_EQ(applied(pipe, value), pipe) << "the value lives on the hub only";
    // Applies the updates as well, to show that index 3 writes entry 2 and index 18 writes the
    // mode.
    EXPECT_EQ(
        midilib::pipeCCBankGetEntry(applied(pipe, model[3].getParamUpdate(pipe, integer(64))), 2),
        64);
    EXPECT_EQ(midilib::pipeCCBankGetMode(applied(pipe, model[18].getParamUpdate(pipe, choice(1)))),
              1);
}
