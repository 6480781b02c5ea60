#pragma once
// CC Table (34), CC (35), CC RPN (36) and CC NRPN (37).

#include "pipe_library/midi_param_codec.h"

namespace midilib {

class CCBank : public BasePipe
{
public:
    MIDILIB_PIPE_CODEC
};

// Shared by the CC, CC RPN and CC NRPN pipes.
class CCSharedData
{
};

class CCNRPNBase : public BasePipe
{
public:
    MIDILIB_PIPE_CODEC
};
class CCPipe : public CCNRPNBase, public CCSharedData
{
};

// CC RPN (value slot 1, parameter-number CCs 101/100) and CC NRPN (slot 0,
// CCs 99/98).
class TCCNRPNPipe : public CCNRPNBase, public CCSharedData
{
public:
    TCCNRPNPipe(unsigned char slot, unsigned char msbCC, unsigned char lsbCC)
        : m_slot(slot), m_msbCC(msbCC), m_lsbCC(lsbCC)
    {}
    unsigned char slot() const { return m_slot; }
    unsigned char msbCC() const { return m_msbCC; }
    unsigned char lsbCC() const { return m_lsbCC; }

private:
    unsigned char m_slot, m_msbCC, m_lsbCC;
};

} // namespace midilib
