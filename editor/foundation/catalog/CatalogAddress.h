#pragma once

// The fields of a controller pipe record that address a catalog parameter.

#include <QtGlobal>

namespace midilib {
struct pipe_t;
}

// The catalog-relevant fields of a controller pipe record.
struct CatalogAddress
{
    enum TypeCode { CC = 35, CC_RPN = 36, CC_NRPN = 37 };

    int typeCode = 0; // any code but 35 to 37 has no catalog entry
    quint16 productId = 0;
    quint8 msb = 0;
    quint8 lsb = 0;
    quint8 resolution = 0; // 0 7-bit MSB, 1 7-bit LSB, 2 14-bit
};

// The catalog fields of a pipe record; type code 0 for pipes other than
// CC, CC RPN and CC NRPN.
CatalogAddress catalogAddress(const midilib::pipe_t& pipe);
