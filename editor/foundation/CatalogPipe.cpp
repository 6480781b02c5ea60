// The catalog's side of the controller pipe records: their address fields,
// and writing a chosen binding record into one.

#include "IParameterCatalog.h"
#include "ParameterPickerModel.h"

#include "midi_pipe.h"
#include "midi_pipe_factory.h"
#include "midi_pipe_fields.h"
#include "midi_pipe_types.h"

#include <QJsonObject>

#include <cmath>

using namespace midilib;

// A pipe type outside the range PIPE_CC to PIPE_CC_NRPN gives back a default-constructed address,
// so the field getters below run only on the controller types.
CatalogAddress catalogAddress(const pipe_t &pipe)
{
    CatalogAddress a;
    const int type = pipe.getType();
    if (type < PIPE_CC || type > PIPE_CC_NRPN)
        return a;
    a.typeCode = type;
    a.productId = pipeCCNRPNGetProductId(pipe);
    a.msb = pipeCCNRPNGetParamMSB(pipe);
    a.lsb = pipeCCNRPNGetParamLSB(pipe);
    a.resolution = pipeCCNRPNGetResolution(pipe);
    return a;
}

namespace {

// An integral JSON number within [min, max].
bool integral(const QJsonValue &v, int min, int max, int &out)
{
    // A missing key, a string and a boolean all fail here. On each failure `out` keeps the value
    // the caller gave it, which configure uses for its zero defaults.
    if (!v.isDouble())
        return false;
    const double d = v.toDouble();
    // The range is checked before the cast, because converting a double that does not fit an int
    // is undefined. 64.0 passes as 64, while 64.5 fails since its floor is 64.
    if (std::floor(d) != d || d < min || d > max)
        return false;
    out = int(d);
    return true;
}

// A missing key or a value that is not a number reads as 0, so such a flag counts as off.
bool nonZero(const QJsonObject &o, const char *key)
{
    return o.value(QLatin1String(key)).toInt() != 0;
}

} // namespace

// Every check on the binding comes before the first write, and `out` is assigned once at the end,
// so a refused binding leaves `out` as it was. Work is done on a copy of `pipe`, which carries
// over whatever the binding does not set.
bool ParameterPickerModel::configure(const pipe_t &pipe, const QJsonObject &binding, pipe_t &out)
{
    const int typeCode = pipe.getType();
    if (typeCode < PIPE_CC || typeCode > PIPE_CC_NRPN)
        return false;
    const QString type = binding.value(QLatin1String("type")).toString();
    const bool cc = type == QLatin1String("CC");
    const bool nrpn = type == QLatin1String("NRPN");
    const bool rpn = type == QLatin1String("RPN");
    if (!cc && !nrpn && !rpn)
        return false;
    int productId = 0, resolution = 0, min = 0, max = 0;
    if (!integral(binding.value(QLatin1String("product_id")), 0, 2047, productId)
        || !integral(binding.value(QLatin1String("tolvane_resolution")), 0, 2, resolution)
        || !integral(binding.value(QLatin1String("tolvane_min")), 0, 16383, min)
        || !integral(binding.value(QLatin1String("tolvane_max")), 0, 16383, max))
        return false;
    // A 7-bit CC needs only the number that carries its controller; the
    // other is written when valid, else as 0.
    int msb = 0, lsb = 0;
    // Both numbers are read up front because the need for each depends on type and resolution. A
    // CC with resolution 0 may lack the lsb and one with resolution 1 may lack the msb; CC with
    // resolution 2, RPN and NRPN need both.
    const bool msbValid = integral(binding.value(QLatin1String("msb")), 0, 127, msb);
    const bool lsbValid = integral(binding.value(QLatin1String("lsb")), 0, 127, lsb);
    if (!msbValid && !(cc && resolution == 1))
        return false;
    if (!lsbValid && !(cc && resolution == 0))
        return false;
    if (!msbValid)
        msb = 0;
    if (!lsbValid)
        lsb = 0;
    const QString updateOn = binding.value(QLatin1String("update_on")).toString();
    unsigned char updateMode;
    if (updateOn == QLatin1String("any"))
        updateMode = 0;
    else if (updateOn == QLatin1String("msb"))
        updateMode = 1;
    else if (updateOn == QLatin1String("lsb"))
        updateMode = 2;
    else
        return false;
    int channel = 0;
    const QJsonValue channelValue = binding.value(QLatin1String("channel"));
    // Null and absent both mean that the binding names no channel, and the pipe keeps its own. A
    // channel that is present but outside 1 to 16 refuses the whole binding.
    const bool hasChannel = !channelValue.isNull() && !channelValue.isUndefined();
    if (hasChannel && !integral(channelValue, 1, 16, channel))
        return false;

    pipe_t result = pipe;
    // A plain CC modifier that becomes RPN or NRPN takes its value controllers and their enabled
    // flags from a factory pipe of the new kind. Pipes that were already RPN or NRPN keep theirs.
    if (typeCode == PIPE_CC && !cc && pipe.isModifier()) {
        const pipe_t carrier = MidiPipeFactory::createCCNRPN(nrpn, true);
        pipeCCNRPNSetValueMSBCC(result, pipeCCNRPNGetValueMSBCC(carrier));
        pipeCCNRPNSetValueMSBCCEnabled(result, pipeCCNRPNIsValueMSBCCEnabled(carrier));
        pipeCCNRPNSetValueLSBCC(result, pipeCCNRPNGetValueLSBCC(carrier));
        pipeCCNRPNSetValueLSBCCEnabled(result, pipeCCNRPNIsValueLSBCCEnabled(carrier));
    }
    const unsigned char newType = cc ? PIPE_CC : nrpn ? PIPE_CC_NRPN : PIPE_CC_RPN;
    // Only the type bits are replaced; the other flags share this byte and must survive.
    result.data[PIPE_BYTE_FLAGS] = (result.data[PIPE_BYTE_FLAGS] & ~PIPE_TYPE_MASK) | newType;
    pipeCCNRPNSetParamMSB(result, (unsigned char)msb);
    pipeCCNRPNSetParamLSB(result, (unsigned char)lsb);
    pipeCCNRPNSetConfig(result, CCNRPNConfig{(unsigned short)min, (unsigned short)max,
                                             (unsigned char)resolution, updateMode});
    pipeCCNRPNSetProductId(result, (unsigned short)productId);
    // The three options are packed as bits 1, 2 and 4, so select and end without both values give
    // 5.
    pipeCCNRPNSetEmitFlags(result, (unsigned char)((nonZero(binding, "always_emit_select") ? 1 : 0)
                                                   | (nonZero(binding, "always_emit_both_values") ? 2 : 0)
                                                   | (nonZero(binding, "always_emit_end") ? 4 : 0)));
    if (hasChannel) {
        // Channels count from 1 in the binding and from 0 in the pipe, so 16 is stored as 15. A
        // named channel also turns off the use of the incoming one.
        pipeCCNRPNSetChannel(result, (unsigned char)(channel - 1));
        pipeCCNRPNSetUseIncomingChannel(result, false);
    }
    out = result;
    return true;
}
