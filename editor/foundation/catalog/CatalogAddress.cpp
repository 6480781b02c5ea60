/*
 * Copies the catalog fields out of a controller pipe; other pipes give the default address.
 */
#include "foundation/catalog/CatalogAddress.h"

#include "pipe_library/midi_pipe.h"
#include "pipe_library/midi_pipe_fields.h"

using midilib::PIPE_CC;
using midilib::PIPE_CC_NRPN;
using midilib::pipe_t;

CatalogAddress catalogAddress(const pipe_t& pipe)
{
    CatalogAddress a;
    const int type = pipe.getType();
    // Relies on the three controller types being consecutive, and returns before the controller
    // getters run on another type.
    if (type < PIPE_CC || type > PIPE_CC_NRPN)
        return a;
    // Stored unconverted, so the library's codes must match TypeCode.
    a.typeCode = type;
    a.productId = pipeCCNRPNGetProductId(pipe);
    a.msb = pipeCCNRPNGetParamMSB(pipe);
    a.lsb = pipeCCNRPNGetParamLSB(pipe);
    a.resolution = pipeCCNRPNGetResolution(pipe);
    return a;
}
