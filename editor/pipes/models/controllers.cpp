/*
 * Lists the rows of four controller pipes and converts between stored pipe fields and edit values.
 * Row tables fix index, flags, name and key; the handler methods switch on the parameter index to
 * read fields through midilib getters, or answer an edit with parameter/value pairs, so the pipe
 * itself is not written here. Value rows differ: their numbers come from LiveParams whose pointers
 * the models cache while appending rows, and their edits become updates marked noUndo. CCNRPNPipe
 * caches them in setupParams, which must run before live values can show, while CCBankPipe does so
 * in its constructor.
 */
#include "pipes/models/controllers.h"

#include "pipes/ValueFormatters.h"
#include "pipes/ValueKinds.h"
#include "pipes/tvmetadata.h"

#include "pipe_library/midi_pipe_fields.h"
#include "pipe_library/midi_pipe_params.h"

#include <QCoreApplication>
#include <QJsonArray>

#include <algorithm>

namespace cc = midilib::cc_param;
namespace cc_bank = midilib::cc_bank_param;

namespace {

constexpr int VALUE_COUNT = cc::LAST_VALUE - cc::FIRST_VALUE + 1; // 51
// Value rows come in threes: 17 to 19 belong to the selected channel, and from 20 on each channel
// has its own three. Code that computes with (p - FIRST_CHANNEL_VALUE) / 3 relies on this layout.
constexpr ParamIndex FIRST_CHANNEL_VALUE = cc::FIRST_VALUE + 3;   // 20
// One past the last value row (67), so the catalog row's index collides with no table row.
constexpr int CATALOG_INDEX = 68;

bool isValueRow(ParamIndex p) { return p >= cc::FIRST_VALUE && p <= cc::LAST_VALUE; }

// Works only for value rows, and only while ValueParamType keeps the values 0, 1, 2 in row order.
// Row 24 gives (24 - 17) % 3 = 1, which is Fine.
CCPipeShared::ValueParamType kindOf(ParamIndex p)
{
    return CCPipeShared::ValueParamType((p - cc::FIRST_VALUE) % 3);
}

// The rows that CC RPN and CC NRPN list and CC does not, and the rows of modifiers only.
bool rpnNrpnOnly(ParamIndex p)
{
    return p == cc::PARAM_14BIT || (p >= cc::VALUE_MSB_CC_ENABLED && p <= cc::LAST_EMIT_FLAG);
}

bool modifierOnly(ParamIndex p)
{
    return p == cc::USE_INCOMING_CHANNEL
           || (p >= cc::VALUE_MSB_CC_ENABLED && p <= cc::VALUE_LSB_CC);
}

// Every row in list order; setupParams leaves out what the pipe does not have.
std::vector<ParamDescriptor> ccRows(bool ccPipe)
{
    const int settings = PARAM_FLAG_NOT_MAPPABLE | PARAM_FLAG_NO_LIVE_PREVIEW;
    const int live14 = PARAM_FLAG_NOT_MAPPABLE | PARAM_FLAG_LIVE_ONLY;
    // In each group of three value rows only the 14-bit one is marked live and becomes a
    // LiveParam. The coarse and fine rows are plain parameters that read their share of that one
    // value through liveValue. Rows without a name or key here get both from getName and
    // getJsonKey.
    std::vector<ParamDescriptor> rows{
        {cc::RESOLUTION, cc::RESOLUTION, settings, "Resolution", "resolution"},
        {cc::PARAM_MSB, cc::PARAM_MSB, 0, ccPipe ? "CC MSB" : "Param MSB",
         ccPipe ? "CCMSB" : "paramMSB"},
        {cc::PARAM_LSB, cc::PARAM_LSB, 0, ccPipe ? "CC LSB" : "Param LSB",
         ccPipe ? "CCLSB" : "paramLSB"},
        {cc::PARAM_14BIT, cc::PARAM_14BIT, PARAM_FLAG_NOT_MAPPABLE, "Param 14bit", "param14bit"},
        {cc::MINIMUM, cc::MINIMUM, settings, "Min", "min"},
        {cc::MAXIMUM, cc::MAXIMUM, settings, "Max", "max"},
        {cc::USE_INCOMING_CHANNEL, cc::USE_INCOMING_CHANNEL, 0, "Use Incoming Ch.",
         "useIncomingCh"},
        {cc::CHANNEL, cc::CHANNEL, 0, "Channel", "channel"},
        {17, 17, PARAM_FLAG_LIVE_ONLY, nullptr, nullptr},
        {18, 18, PARAM_FLAG_LIVE_ONLY, nullptr, nullptr},
        {19, 19, live14, nullptr, nullptr, true},
        {cc::VALUE_MSB_CC_ENABLED, cc::VALUE_MSB_CC_ENABLED, 0, "Value Coarse CC Enabled",
         "valueCoarseCCEnabled"},
        {cc::VALUE_MSB_CC, cc::VALUE_MSB_CC, 0, "Value Coarse CC", "valueCoarseCC"},
        {cc::VALUE_LSB_CC_ENABLED, cc::VALUE_LSB_CC_ENABLED, 0, "Value Fine CC Enabled",
         "valueFineCCEnabled"},
        {cc::VALUE_LSB_CC, cc::VALUE_LSB_CC, 0, "Value Fine CC", "valueFineCC"},
        {cc::UPDATE_MODE, cc::UPDATE_MODE, 0, "Update On", "updateOn"},
        {13, 13, 0, "Always Emit Param Select", "alwaysEmitParamSelect"},
        {14, 14, 0, "Always Emit Both MSB and LSB", "alwaysEmitBothMSBAndLSB"},
        {15, 15, 0, "Always Emit End", "alwaysEmitEnd"},
    };
    // One turn per channel: the first adds rows 20, 21 and 22 for channel 1, the last adds 65, 66
    // and 67 for channel 16.
    for (ParamIndex p = FIRST_CHANNEL_VALUE; p <= cc::LAST_VALUE; p += 3) {
        rows.push_back({p, p, PARAM_FLAG_LIVE_ONLY, nullptr, nullptr});
        rows.push_back({p + 1, p + 1, PARAM_FLAG_LIVE_ONLY, nullptr, nullptr});
        rows.push_back({p + 2, p + 2, live14, nullptr, nullptr, true});
    }
    return rows;
}

QVariant integer(int32_t value, int32_t min, int32_t max)
{
    return QVariant::fromValue(IntegerValue(value, min, max));
}

QVariant yesNo(bool value) { return QVariant::fromValue(BoolValue(value, "Yes", "No")); }

// Both numbers must be in stored form, or the comparison means nothing. A minimum shown as 100 at
// 7-bit MSB resolution has to arrive here as 12800.
update_t pairOrNone(ParamIndex p, unsigned wanted, unsigned stored)
{
    if (wanted == stored)
        return NO_UPDATE;
    return update_t{{p, wanted}};
}

update_t flagUpdate(ParamIndex p, const QVariant& value, bool stored)
{
    const bool on = boolOf(value);
    return pairOrNone(p, on ? 1u : 0u, stored ? 1u : 0u);
}

// A live value for the hub: never compared, never undone.
update_t liveUpdate(ParamIndex p, const QVariant& value)
{
    update_t update{{p, unsigned(numberOf(value))}};
    update.noUndo = true;
    return update;
}

// A limit in the resolution's unit: 7-bit MSB stores v as v * 128.
int32_t limitOf(unsigned code, unsigned resolution)
{
    const int32_t limit = resolution == midilib::CCNRPN_RESOLUTION_14BIT ? 16383 : 127;
    // The reverse of the scaling in getParamUpdate: at 7-bit MSB a stored 12800 reads as 100.
    // Division drops the low seven bits, so 12850 reads as 100 too.
    const int32_t v =
        int32_t(resolution == midilib::CCNRPN_RESOLUTION_7BIT_MSB ? code / 128 : code);
    // Codes beyond the resolution's range are clipped for display only: a stored 300 reads as 127
    // at 7-bit LSB, and the pipe keeps its 300.
    return std::min(v, limit);
}

} // namespace

QString CCPipeShared::toString(ValueParamType type)
{
    switch (type) {
    case Coarse: return QStringLiteral("Coarse");
    case Fine: return QStringLiteral("Fine");
    case FourteenBit: return QStringLiteral("14bit");
    }
    return QString();
}

// Builds in expression form the arithmetic that valueLimits does in C++. A change to the rule in
// one has to be made in the other, or the metadata and the editor rows will disagree on the
// limits.
QJsonObject CCPipeShared::valueLimitExpressions(ValueParamType type)
{
    using tvmetadata::choose;
    using tvmetadata::expression;
    using tvmetadata::operation;
    using tvmetadata::param;
    // The comparison is by token text, so the strings passed in must match the resolution
    // parameter's tokens exactly.
    const auto resolutionIs = [](const char* token) {
        return QJsonObject{{QStringLiteral("eq"),
                            QJsonObject{{QStringLiteral("param"), QStringLiteral("resolution")},
                                        {QStringLiteral("value"), QString::fromUtf8(token)}}}};
    };
    const QJsonObject isMsb = resolutionIs("7BitMSB");
    const QJsonObject is14 = resolutionIs("14Bit");
    // "min" and "max" are in the resolution's unit, so at 7-bit MSB they are multiplied by 128 to
    // reach the 14-bit scale that the rest of the method works on.
    const QJsonObject scale = choose(isMsb, 128, 1);
    const QJsonObject low =
        operation(QStringLiteral("multiply"),
                  {operation(QStringLiteral("min"), {param("min"), param("max")}), scale});
    const QJsonObject high =
        operation(QStringLiteral("multiply"),
                  {operation(QStringLiteral("max"), {param("min"), param("max")}), scale});
    // With 14-bit resolution the fine part spans low..high only below 128.
    const auto fineEnd = [&](const QJsonObject& end, int outside) {
        // Each end is tested on its own. With 14-bit limits 10 and 1000 the low end stays 10 and
        // the high end becomes 127; with 200 and 1000 the result is 0 to 127. At the other
        // resolutions the end passes through unchanged.
        const QJsonObject small = expression(operation(QStringLiteral("lessOrEqual"), {end, 127}));
        return expression(choose(is14, choose(small, end, outside), end));
    };
    switch (type) {
    case Coarse:
        return {{QStringLiteral("minimum"),
                 expression(operation(QStringLiteral("floorDivide"), {low, 128}))},
                {QStringLiteral("maximum"),
                 expression(operation(QStringLiteral("floorDivide"), {high, 128}))}};
    case Fine:
        return {{QStringLiteral("minimum"), fineEnd(low, 0)},
                {QStringLiteral("maximum"), fineEnd(high, 127)}};
    case FourteenBit:
        return {{QStringLiteral("minimum"), expression(low)},
                {QStringLiteral("maximum"), expression(high)}};
    }
    return QJsonObject();
}

std::pair<int32_t, int32_t> CCPipeShared::valueLimits(ValueParamType type, unsigned resolution,
                                                      unsigned minCode, unsigned maxCode)
{
    const bool msb = resolution == midilib::CCNRPN_RESOLUTION_7BIT_MSB;
    const bool is14 = resolution == midilib::CCNRPN_RESOLUTION_14BIT;
    // Dividing here and multiplying by the scale below clears the low seven bits of a 7-bit MSB
    // code, as happens when the expressions start from the shown limit: 200 becomes 1, then 128.
    const int64_t a = msb ? minCode / 128 : minCode;
    const int64_t b = msb ? maxCode / 128 : maxCode;
    const int64_t scale = msb ? 128 : 1;
    // The stored minimum may exceed the maximum. The two are sorted here, so a minimum of 100 with
    // a maximum of 20 limits the rows to 20 to 100.
    const int64_t low = std::min(a, b) * scale;
    const int64_t high = std::max(a, b) * scale;
    int64_t minimum = low;
    int64_t maximum = high;
    if (type == Coarse) {
        // With 14-bit limits 100 and 1000 the coarse row runs from 0 to 7, the fine row from 100
        // to 127 and the 14-bit row from 100 to 1000.
        minimum = low / 128;
        maximum = high / 128;
    } else if (type == Fine && is14) {
        minimum = low <= 127 ? low : 0;
        maximum = high <= 127 ? high : 127;
    }
    return {int32_t(std::min(minimum, maximum)), int32_t(std::max(minimum, maximum))};
}

CCNRPNPipe::CCNRPNPipe() : CCNRPNPipe(false) {}

CCNRPNPipe::CCNRPNPipe(bool cc) : TableParamHandler(ccRows(cc)), m_cc(cc) {}

CCPipe::CCPipe() : CCNRPNPipe(true) {}

// Rows are added here and not in the constructor because the list depends on the pipe's role and
// on the owner. The CC form leaves out the RPN/NRPN rows, and a pipe that is not a modifier leaves
// out those of modifiers.
void CCNRPNPipe::setupParams(const pipe_t& pipe, const PipeParamMappings&)
{
    const IModelPipeOwner* owner = getPipeModel();
    if (owner->hasDelegateParent())
        appendParam(new CatalogNameParam(owner));
    const bool modifier = pipe.isModifier();
    for (const ParamDescriptor& row : table()) {
        if ((m_cc && rpnNrpnOnly(row.paramIndex)) || (!modifier && modifierOnly(row.paramIndex)))
            continue;
        IParam* param =
            row.live
                ? static_cast<IParam*>(new LiveParam(row.index, row.flags, row.paramIndex, this))
                : new BaseParam(row.index, row.flags, row.paramIndex, this);
        appendParam(param);
        // These pointers are what getName and liveValue work from. The row numbers must match the
        // ones marked live in ccRows: row 19 serves the selected channel, while row 22 gives (22 -
        // 20) / 3 = 0 and row 67 gives 15, the last slot.
        if (row.paramIndex == cc::CHANNEL)
            m_channel = param;
        else if (row.paramIndex == 19)
            m_selectedLive = asLiveParam(param);
        else if (row.live)
            m_channelLive[size_t(row.paramIndex - FIRST_CHANNEL_VALUE) / 3] = asLiveParam(param);
    }
}

// Finds the LiveParam behind a coarse, fine or 14-bit row; p must be a value row. Rows 23, 24 and
// 25 all give slot 1, channel 2. A slot not yet filled by setupParams reads as 0.
uint16_t CCNRPNPipe::liveValue(ParamIndex p) const
{
    const LiveParam* live = p < FIRST_CHANNEL_VALUE
                                ? m_selectedLive
                                : m_channelLive[size_t(p - FIRST_CHANNEL_VALUE) / 3];
    return live ? uint16_t(live->getLiveValue()) : 0;
}

// Tells which parameters a row has to follow. Limits change unit with the resolution, value rows
// take their range from minimum and maximum, and the three selected-channel rows carry the channel
// number in their name and key. A new input to getEditValue, getName or isEnabled needs an entry
// here.
PipeParamDependencies CCNRPNPipe::getParamDependencies(const pipe_t& pipe,
                                                       const IParam& param) const
{
    PipeParamDependencies dependencies = BasePipe::getParamDependencies(pipe, param);
    const ParamIndex p = param.getParamIndex();
    // A new resolution changes which value rows isEnabled accepts, as well as the unit of the
    // limits.
    if (p == cc::RESOLUTION)
        dependencies.rebuildsRows = true;
    if (p == cc::MINIMUM || p == cc::MAXIMUM || isValueRow(p))
        dependencies.add(cc::RESOLUTION);
    if (p >= cc::FIRST_VALUE && p < FIRST_CHANNEL_VALUE)
        dependencies.add(cc::CHANNEL);
    if (isValueRow(p)) {
        dependencies.add(cc::MINIMUM);
        dependencies.add(cc::MAXIMUM);
    }
    return dependencies;
}

// Table rows take their name from ccRows, value rows have theirs composed, and an index outside 1
// to 67 gets an empty name. Row 25 becomes "Ch. 2 Value 14bit": (25 - 20) / 3 + 1 is 2, and (25 -
// 17) % 3 is 2.
QString CCNRPNPipe::getName(const pipe_t& pipe, const IParam& param) const
{
    const ParamIndex p = param.getParamIndex();
    if (!isValueRow(p))
        return p >= 1 && p <= cc::LAST_VALUE ? TableParamHandler::getName(pipe, param) : QString();
    const QString kind = toString(kindOf(p));
    if (p >= FIRST_CHANNEL_VALUE)
        return QStringLiteral("Ch. %1 Value %2")
            .arg(QString::number((p - FIRST_CHANNEL_VALUE) / 3 + 1), kind);
    // The channel's display text, made here: it must not depend on which
    // converters the application registered.
    const IntegerValue channel = m_channel
                                     ? m_channel->getDisplayValue(pipe).value<IntegerValue>()
                                     : IntegerValue(midilib::pipeCCNRPNGetChannel(pipe) + 1, 1, 16);
    return QStringLiteral("Selected Ch. %1 Value %2").arg(channel.toString(), kind);
}

// Follows getName, but reads the channel straight from the pipe. The selected rows' keys therefore
// change with the channel: a stored channel of 4 gives "selectedCh5Value14bit", distinct from the
// "ch5Value14bit" of that channel's own row.
QString CCNRPNPipe::getJsonKey(const pipe_t& pipe, const IParam& param) const
{
    const ParamIndex p = param.getParamIndex();
    if (!isValueRow(p))
        return p >= 1 && p <= cc::LAST_VALUE ? TableParamHandler::getJsonKey(pipe, param)
                                             : QString();
    const QString kind = toString(kindOf(p));
    if (p >= FIRST_CHANNEL_VALUE)
        return QStringLiteral("ch%1Value%2")
            .arg(QString::number((p - FIRST_CHANNEL_VALUE) / 3 + 1), kind);
    return QStringLiteral("selectedCh%1Value%2")
        .arg(QString::number(midilib::pipeCCNRPNGetChannel(pipe) + 1), kind);
}

// Turns stored fields into typed values with their ranges. The channel is stored from 0 and shown
// from 1; minimum and maximum are shown in the resolution's unit; value rows read the live
// parameter, not the pipe. An index with no case that is not a value row gives an invalid
// QVariant.
QVariant CCNRPNPipe::getEditValue(const pipe_t& pipe, const IParam& param) const
{
    const ParamIndex p = param.getParamIndex();
    const unsigned resolution = midilib::pipeCCNRPNGetResolution(pipe);
    const unsigned emitFlags = midilib::pipeCCNRPNGetEmitFlags(pipe);
    switch (p) {
    case cc::PARAM_MSB: return integer(midilib::pipeCCNRPNGetParamMSB(pipe), 0, 127);
    case cc::PARAM_LSB: return integer(midilib::pipeCCNRPNGetParamLSB(pipe), 0, 127);
    case cc::PARAM_14BIT:
        // The two parameter bytes read as one number: MSB 1 and LSB 6 give 1 * 128 + 6 = 134.
        return integer(midilib::pipeCCNRPNGetParamMSB(pipe) * 128
                           + midilib::pipeCCNRPNGetParamLSB(pipe),
                       0, 16383);
    case cc::USE_INCOMING_CHANNEL: return yesNo(midilib::pipeCCNRPNShouldUseIncomingChannel(pipe));
    case cc::CHANNEL: return integer(midilib::pipeCCNRPNGetChannel(pipe) + 1, 1, 16);
    case cc::MINIMUM:
    case cc::MAXIMUM: {
        const unsigned code =
            p == cc::MINIMUM ? midilib::pipeCCNRPNGetMin(pipe) : midilib::pipeCCNRPNGetMax(pipe);
        return integer(limitOf(code, resolution), 0,
                       resolution == midilib::CCNRPN_RESOLUTION_14BIT ? 16383 : 127);
    }
    case cc::VALUE_MSB_CC_ENABLED: return yesNo(midilib::pipeCCNRPNIsValueMSBCCEnabled(pipe));
    case cc::VALUE_MSB_CC: return integer(midilib::pipeCCNRPNGetValueMSBCC(pipe), 0, 127);
    case cc::VALUE_LSB_CC_ENABLED: return yesNo(midilib::pipeCCNRPNIsValueLSBCCEnabled(pipe));
    case cc::VALUE_LSB_CC: return integer(midilib::pipeCCNRPNGetValueLSBCC(pipe), 0, 127);
    case cc::UPDATE_MODE:
        return QVariant::fromValue(
            ccnrpnUpdateModeTokens().combo(midilib::pipeCCNRPNGetUpdateMode(pipe)));
    case 13:
    case 14:
    // The three switches share one flags field, with each row's bit found by its distance from the
    // first flag's index.
    case 15: return yesNo((emitFlags >> (p - cc::FIRST_EMIT_FLAG)) & 1u);
    case cc::RESOLUTION:
        return QVariant::fromValue(ccnrpnResolutionTokens().combo(int32_t(resolution)));
    default: break;
    }
    if (!isValueRow(p))
        return QVariant();
    const ValueParamType kind = kindOf(p);
    const auto limits = valueLimits(kind, resolution, midilib::pipeCCNRPNGetMin(pipe),
                                    midilib::pipeCCNRPNGetMax(pipe));
    const uint16_t live = liveValue(p);
    // A live value of 1000 shows as 7 on the coarse row, 104 on the fine row (7 * 128 + 104) and
    // 1000 on the 14-bit row.
    const int32_t shown = kind == Coarse ? (live >> 7) & 0x1FF : kind == Fine ? live & 0x7F : live;
    // Only the shown number is forced into the limits; the LiveParam keeps what it holds. With
    // 14-bit limits 0 and 500, a live 1000 shows as 500 on the 14-bit row and 3 on the coarse one.
    return integer(std::min(std::max(shown, limits.first), limits.second), limits.first,
                   limits.second);
}

// The counterpart of getEditValue: converts the shown value back to stored form and returns
// NO_UPDATE when the pipe already holds it. Value rows leave first, since they have no stored
// field to compare with.
update_t CCNRPNPipe::getParamUpdate(const pipe_t& pipe, const IParam& param,
                                    const QVariant& value) const
{
    const ParamIndex p = param.getParamIndex();
    if (isValueRow(p))
        return liveUpdate(p, value);
    // In the source role the bytes of the value controllers hold the
    // pipeline's sort order and chain link: only modifiers have these rows.
    if (p >= cc::VALUE_MSB_CC_ENABLED && p <= cc::VALUE_LSB_CC && !pipe.isModifier())
        return NO_UPDATE;
    const unsigned resolution = midilib::pipeCCNRPNGetResolution(pipe);
    const unsigned number = unsigned(numberOf(value));
    switch (p) {
    case cc::PARAM_MSB: return pairOrNone(p, uint8_t(number), midilib::pipeCCNRPNGetParamMSB(pipe));
    case cc::PARAM_LSB: return pairOrNone(p, uint8_t(number), midilib::pipeCCNRPNGetParamLSB(pipe));
    case cc::VALUE_MSB_CC:
        return pairOrNone(p, uint8_t(number), midilib::pipeCCNRPNGetValueMSBCC(pipe));
    case cc::VALUE_LSB_CC:
        return pairOrNone(p, uint8_t(number), midilib::pipeCCNRPNGetValueLSBCC(pipe));
    case cc::PARAM_14BIT:
        return pairOrNone(p, uint16_t(number),
                          midilib::pipeCCNRPNGetParamMSB(pipe) * 128u
                              + midilib::pipeCCNRPNGetParamLSB(pipe));
    case cc::USE_INCOMING_CHANNEL:
        return flagUpdate(p, value, midilib::pipeCCNRPNShouldUseIncomingChannel(pipe));
    case cc::VALUE_MSB_CC_ENABLED:
        return flagUpdate(p, value, midilib::pipeCCNRPNIsValueMSBCCEnabled(pipe));
    case cc::VALUE_LSB_CC_ENABLED:
        return flagUpdate(p, value, midilib::pipeCCNRPNIsValueLSBCCEnabled(pipe));
    case cc::CHANNEL:
        // Shown channels start at 1 and stored ones at 0, so the comparison adds 1 and the pair
        // sends one less: choosing 10 sends 9.
        if (number == midilib::pipeCCNRPNGetChannel(pipe) + 1u)
            return NO_UPDATE;
        return update_t{{p, number - 1u}};
    case cc::UPDATE_MODE:
        return pairOrNone(p, unsigned(value.value<ComboValue>().value),
                          midilib::pipeCCNRPNGetUpdateMode(pipe));
    case cc::RESOLUTION:
        return pairOrNone(p, unsigned(value.value<ComboValue>().value), resolution);
    case 13:
    case 14:
    case 15:
        return flagUpdate(
            p, value, (midilib::pipeCCNRPNGetEmitFlags(pipe) >> (p - cc::FIRST_EMIT_FLAG)) & 1u);
    case cc::MINIMUM:
    case cc::MAXIMUM: {
        // The reverse of limitOf: at 7-bit MSB an entered 100 becomes 12800. The comparison uses
        // the whole stored code, so entering 100 over a stored 12850, which also shows as 100,
        // still yields an update.
        const unsigned code =
            resolution == midilib::CCNRPN_RESOLUTION_7BIT_MSB ? number * 128u : number;
        return pairOrNone(p, code,
                          p == cc::MINIMUM ? midilib::pipeCCNRPNGetMin(pipe)
                                           : midilib::pipeCCNRPNGetMax(pipe));
    }
    default: return NO_UPDATE;
    }
}

// Rows show the same typed value that they edit. getName relies on this when it reads the channel
// row's display value as an IntegerValue; returning text here would break the selected rows'
// names.
QVariant CCNRPNPipe::getDisplayValue(const pipe_t& pipe, const IParam& param) const
{
    return getEditValue(pipe, param);
}

// Explains why a value row is disabled; for other rows the result is an invalid QVariant.
QVariant CCNRPNPipe::getTooltipValue(const pipe_t& pipe, const IParam& param) const
{
    if (!isValueRow(param.getParamIndex()) || isEnabled(pipe, param))
        return QVariant();
    // The leading :: is needed because the inherited CCPipeShared::toString hides the global
    // function of that name.
    const char* label = ::toString(CCNRPNResolution(midilib::pipeCCNRPNGetResolution(pipe)));
    return QStringLiteral("Not applicable for %1 resolution.")
        .arg(QString::fromUtf8(label ? label : ""));
}

// At a 7-bit resolution only the matching half of the value has a meaning, so the other two rows
// of each group are disabled. Every other resolution enables all three.
bool CCNRPNPipe::isEnabled(const pipe_t& pipe, const IParam& param) const
{
    const ParamIndex p = param.getParamIndex();
    if (!isValueRow(p))
        return true;
    switch (midilib::pipeCCNRPNGetResolution(pipe)) {
    case midilib::CCNRPN_RESOLUTION_7BIT_MSB: return kindOf(p) == Coarse;
    case midilib::CCNRPN_RESOLUTION_7BIT_LSB: return kindOf(p) == Fine;
    default: return true;
    }
}

// 3 * (1 + 16) = 51. A larger index range would push the slot computed in setupParams and
// liveValue past the 16 entries of m_channelLive.
static_assert(VALUE_COUNT == 51,
              "three value rows for the selected channel and each of the 16 channels");

// Passes itself as the handler of its own row. NO_PARAM_INDEX keeps it apart from the pipe's
// parameters. The owner is kept as a plain pointer and used without a null check, so it must be
// valid whenever the row is displayed.
CatalogNameParam::CatalogNameParam(const IModelPipeOwner* owner)
    : BaseParam(CATALOG_INDEX, PARAM_FLAG_NOT_MAPPABLE | PARAM_FLAG_CATALOG_PICKER, NO_PARAM_INDEX,
                this),
      m_owner(owner)
{}

QString CatalogNameParam::getName(const pipe_t&, const IParam&) const
{
    return QCoreApplication::translate("CatalogNameParam", "Parameter");
}

QString CatalogNameParam::getJsonKey(const pipe_t&, const IParam&) const
{
    return QStringLiteral("parameter");
}

// The row only displays a name: edits produce nothing here, and getEditValue offers no value to
// edit.
update_t CatalogNameParam::getParamUpdate(const pipe_t&, const IParam&, const QVariant&) const
{
    return NO_UPDATE;
}

QVariant CatalogNameParam::getDisplayValue(const pipe_t& pipe, const IParam&) const
{
    return m_owner->catalogParameterName(pipe);
}

QVariant CatalogNameParam::getEditValue(const pipe_t&, const IParam&) const { return QVariant(); }

namespace {

// An entry's controller number and its live value share the list index entry + 1 and differ only
// in parameter index. Entry 0 has index 1 in both rows, so code has to tell them apart by
// parameter index.
std::vector<ParamDescriptor> ccBankRows()
{
    static const char* const IDS[8][2] = {
        {"1st CC Id", "1stCCId"}, {"2nd CC Id", "2ndCCId"}, {"3rd CC Id", "3rdCCId"},
        {"4th CC Id", "4thCCId"}, {"5th CC Id", "5thCCId"}, {"6th CC Id", "6thCCId"},
        {"7th CC Id", "7thCCId"}, {"8th CC Id", "8thCCId"},
    };
    std::vector<ParamDescriptor> rows{
        {9, cc_bank::CHANNEL, 0, "Channel", "channel"},
        {10, cc_bank::MODE, 0, "Mode", "mode"},
    };
    for (int entry = 0; entry < 8; ++entry)
        rows.push_back({entry + 1, cc_bank::FIRST_CC + entry, 0, IDS[entry][0], IDS[entry][1]});
    // Named after their entry's controller number by the model.
    for (int entry = 0; entry < 8; ++entry)
        rows.push_back({entry + 1, cc_bank::FIRST_VALUE + entry, PARAM_FLAG_LIVE_ONLY, nullptr,
                        nullptr, true});
    return rows;
}

bool isBankValue(ParamIndex p) { return p >= cc_bank::FIRST_VALUE && p <= cc_bank::LAST_VALUE; }

// The controller number of a value row's entry.
unsigned valueController(const pipe_t& pipe, ParamIndex p)
{
    // p must be a value row: its distance from FIRST_VALUE is the entry number, 0 to 7.
    return midilib::pipeCCBankGetEntry(pipe, static_cast<unsigned char>(p - cc_bank::FIRST_VALUE));
}

} // namespace

// This list is the same for every pipe, so it is built once here and needs no setupParams.
CCBankPipe::CCBankPipe() : TableParamHandler(ccBankRows(), "Unknown")
{
    appendParams(table(), this);
    // Must follow appendParams, which creates the rows being looked up. m_values is then indexed
    // by entry number.
    for (int entry = 0; entry < 8; ++entry)
        m_values[size_t(entry)] = asLiveParam(findParam(cc_bank::FIRST_VALUE + entry));
}

// Value rows are named after the controller that their entry holds now, so an entry set to 74
// gives "CC 74 Value", and editing the entry renames the row.
QString CCBankPipe::getName(const pipe_t& pipe, const IParam& param) const
{
    const ParamIndex p = param.getParamIndex();
    if (!isBankValue(p))
        return TableParamHandler::getName(pipe, param);
    return QStringLiteral("CC %1 Value").arg(valueController(pipe, p));
}

QString CCBankPipe::getJsonKey(const pipe_t& pipe, const IParam& param) const
{
    const ParamIndex p = param.getParamIndex();
    if (!isBankValue(p))
        return TableParamHandler::getJsonKey(pipe, param);
    // Two entries that hold one controller share this key.
    return QStringLiteral("CC%1Value").arg(valueController(pipe, p));
}

QVariant CCBankPipe::getEditValue(const pipe_t& pipe, const IParam& param) const
{
    const ParamIndex p = param.getParamIndex();
    // A stored channel above 15 is shown as 16, which keeps the number inside the declared range.
    if (p == cc_bank::CHANNEL)
        return integer(std::min<int32_t>(midilib::pipeCCBankGetChannel(pipe), 15) + 1, 1, 16);
    if (p == cc_bank::MODE)
        return QVariant::fromValue(ccBankModeTokens().combo(midilib::pipeCCBankGetMode(pipe)));
    if (p >= cc_bank::FIRST_CC && p <= cc_bank::LAST_CC) {
        const unsigned char entry = static_cast<unsigned char>(p - cc_bank::FIRST_CC);
        return integer(std::min<int32_t>(midilib::pipeCCBankGetEntry(pipe, entry), 127), 0, 127);
    }
    if (isBankValue(p)) {
        const LiveParam* live = m_values[size_t(p - cc_bank::FIRST_VALUE)];
        // A missing LiveParam reads as 0, and the value is clamped to 0 to 127 for display.
        return integer(std::clamp<int32_t>(live ? live->getLiveValue() : 0, 0, 127), 0, 127);
    }
    return QVariant();
}

update_t CCBankPipe::getParamUpdate(const pipe_t& pipe, const IParam& param,
                                    const QVariant& value) const
{
    const ParamIndex p = param.getParamIndex();
    const unsigned number = unsigned(numberOf(value));
    // Controller numbers are compared with the stored entry first; channel and mode below are sent
    // without a comparison.
    if (p >= cc_bank::FIRST_CC && p <= cc_bank::LAST_CC)
        return pairOrNone(
            p, number,
            midilib::pipeCCBankGetEntry(pipe, static_cast<unsigned char>(p - cc_bank::FIRST_CC)));
    if (isBankValue(p))
        return liveUpdate(p, value);
    if (p == cc_bank::CHANNEL)
        return update_t{{p, number - 1u}};
    if (p == cc_bank::MODE)
        return update_t{{p, unsigned(value.value<ComboValue>().value)}};
    return NO_UPDATE;
}

QVariant CCBankPipe::getDisplayValue(const pipe_t& pipe, const IParam& param) const
{
    return getEditValue(pipe, param);
}
