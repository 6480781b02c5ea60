// CC Table (34), CC (35), CC RPN (36) and CC NRPN (37): parameter codec and side effects.

#include "pipe_library/pipes/cc.h"

namespace midilib {

using namespace codec;

void CCBank::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    const unsigned index = param;
    pipe_t& p = *ctx.pipe;
    if (index >= cc_bank_param::FIRST_CC && index <= cc_bank_param::LAST_CC) {
        const unsigned char cc = static_cast<unsigned char>(value & 0x7F);
        if (cc
            != pipeCCBankGetEntry(p, static_cast<unsigned char>(index - cc_bank_param::FIRST_CC)))
            pipeCCBankSetEntry(p, static_cast<unsigned char>(index - cc_bank_param::FIRST_CC), cc);
    } else if (index >= cc_bank_param::FIRST_VALUE && index <= cc_bank_param::LAST_VALUE) {
        if (isActive(p) && ctx.memory)
            apply(ctx, Effect::CCBankSendSlot,
                  (index - cc_bank_param::FIRST_VALUE) << 8 | (value & 0x7F));
    } else if (index == cc_bank_param::CHANNEL) {
        if ((value & 0x0F) != pipeCCBankGetChannel(p))
            pipeCCBankSetChannel(p, static_cast<unsigned char>(value & 0x0F));
    } else if (index == cc_bank_param::MODE) {
        if (value <= 1)
            pipeCCBankSetMode(p, static_cast<unsigned char>(value));
    } else {
        BasePipe::setParam(ctx, param, value);
    }
}

unsigned int CCBank::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    const unsigned index = param;
    const pipe_t& p = *ctx.pipe;
    if (index >= cc_bank_param::FIRST_CC && index <= cc_bank_param::LAST_CC)
        return pipeCCBankGetEntry(p, static_cast<unsigned char>(index - cc_bank_param::FIRST_CC));
    if (index >= cc_bank_param::FIRST_VALUE && index <= cc_bank_param::LAST_VALUE)
        return 0; // the slot's last value lives in the working memory
    switch (index) {
    case cc_bank_param::CHANNEL: return pipeCCBankGetChannel(p);
    case cc_bank_param::MODE: return pipeCCBankGetMode(p);
    default: return BasePipe::getParam(ctx, param);
    }
}

void CCNRPNBase::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    const unsigned index = param;
    pipe_t& p = *ctx.pipe;
    const bool cc = p.getType() == PIPE_CC;
    switch (index) {
    case PARAM_BYPASS:
        setBypassParam(p, value);
        if (value == 0)
            apply(ctx, Effect::CCSendAll);
        return;
    case cc_param::PARAM_MSB: pipeCCNRPNSetParamMSB(p, low8(value)); return;
    case cc_param::PARAM_LSB: pipeCCNRPNSetParamLSB(p, low8(value)); return;
    case cc_param::PARAM_14BIT:
        pipeCCNRPNSetParamMSB(p, static_cast<unsigned char>((value >> 7) & 0x7F));
        pipeCCNRPNSetParamLSB(p, static_cast<unsigned char>(value & 0x7F));
        return;
    case cc_param::USE_INCOMING_CHANNEL: pipeCCNRPNSetUseIncomingChannel(p, value != 0); return;
    case cc_param::CHANNEL: pipeCCNRPNSetChannel(p, low8(value)); return;
    case cc_param::MINIMUM:
        pipeCCNRPNSetMin(p, low16(value));
        apply(ctx, Effect::CCSendAll);
        return;
    case cc_param::MAXIMUM:
        pipeCCNRPNSetMax(p, low16(value));
        apply(ctx, Effect::CCSendAll);
        return;
    case cc_param::RESOLUTION:
        pipeCCNRPNSetResolution(
            p, static_cast<unsigned char>(
                   value > CCNRPN_RESOLUTION_14BIT ? unsigned(CCNRPN_RESOLUTION_14BIT) : value));
        apply(ctx, Effect::CCSendAll);
        return;
    default: break;
    }
    if (index >= cc_param::FIRST_VALUE && index <= cc_param::LAST_VALUE) {
        if (ctx.memory)
            apply(ctx, Effect::CCValue, index << 16 | low16(value));
        return;
    }
    if (cc)
        return; // indices 8-15 belong to the RPN and NRPN pipes
    switch (index) {
    case cc_param::VALUE_MSB_CC_ENABLED: pipeCCNRPNSetValueMSBCCEnabled(p, value != 0); break;
    case cc_param::VALUE_MSB_CC: pipeCCNRPNSetValueMSBCC(p, low8(value)); break;
    case cc_param::VALUE_LSB_CC_ENABLED: pipeCCNRPNSetValueLSBCCEnabled(p, value != 0); break;
    case cc_param::VALUE_LSB_CC: pipeCCNRPNSetValueLSBCC(p, low8(value)); break;
    case cc_param::UPDATE_MODE:
        pipeCCNRPNSetUpdateMode(
            p, static_cast<unsigned char>(
                   value > CCNRPN_UPDATE_LSB ? unsigned(CCNRPN_UPDATE_MSB_AND_LSB) : value));
        break;
    case cc_param::FIRST_EMIT_FLAG:
    case cc_param::FIRST_EMIT_FLAG + 1:
    case cc_param::LAST_EMIT_FLAG: {
        const unsigned char bit =
            static_cast<unsigned char>(1u << (index - cc_param::FIRST_EMIT_FLAG));
        const unsigned char flags = pipeCCNRPNGetEmitFlags(p);
        pipeCCNRPNSetEmitFlags(
            p, static_cast<unsigned char>(value != 0 ? (flags | bit) : (flags & ~bit)));
        break;
    }
    default: break;
    }
}

unsigned int CCNRPNBase::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    const unsigned index = param;
    const pipe_t& p = *ctx.pipe;
    const bool cc = p.getType() == PIPE_CC;
    switch (index) {
    case cc_param::PARAM_MSB: return pipeCCNRPNGetParamMSB(p);
    case cc_param::PARAM_LSB: return pipeCCNRPNGetParamLSB(p);
    case cc_param::PARAM_14BIT: return pipeCCNRPNGetParamMSB(p) * 128u + pipeCCNRPNGetParamLSB(p);
    case cc_param::USE_INCOMING_CHANNEL: return flag(pipeCCNRPNShouldUseIncomingChannel(p));
    case cc_param::CHANNEL: return pipeCCNRPNGetChannel(p);
    case cc_param::MINIMUM: return pipeCCNRPNGetMin(p);
    case cc_param::MAXIMUM: return pipeCCNRPNGetMax(p);
    case cc_param::VALUE_MSB_CC_ENABLED: return cc ? 0 : flag(pipeCCNRPNIsValueMSBCCEnabled(p));
    case cc_param::VALUE_MSB_CC: return cc ? 0 : pipeCCNRPNGetValueMSBCC(p);
    case cc_param::VALUE_LSB_CC_ENABLED: return cc ? 0 : flag(pipeCCNRPNIsValueLSBCCEnabled(p));
    case cc_param::VALUE_LSB_CC: return cc ? 0 : pipeCCNRPNGetValueLSBCC(p);
    case cc_param::UPDATE_MODE: return cc ? 0 : pipeCCNRPNGetUpdateMode(p);
    case cc_param::FIRST_EMIT_FLAG:
    case cc_param::FIRST_EMIT_FLAG + 1:
    case cc_param::LAST_EMIT_FLAG:
        return cc ? 0 : (pipeCCNRPNGetEmitFlags(p) >> (index - cc_param::FIRST_EMIT_FLAG)) & 1u;
    case cc_param::RESOLUTION: return pipeCCNRPNGetResolution(p);
    default:
        // Values 17-67 are targets kept in the working memory.
        return index >= cc_param::FIRST_VALUE ? 0 : BasePipe::getParam(ctx, param);
    }
}

} // namespace midilib
