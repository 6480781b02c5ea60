/*
 * Sorts pipe records into event sources and modifiers by type code and, for the dual-role types,
 * one parameter bit. Both methods rest on the same bit test, so exactly one of them holds for any
 * record.
 */
#include "pipe_library/midi_pipe.h"

namespace midilib {

namespace {
// Role flag of the dual-role types: set = modifier.
bool roleFlagSaysModifier(const pipe_t& p)
{
    switch (p.getType()) {
    case PIPE_BPM: return (p.data[8] & 0x02) != 0;
    case PIPE_CC_BANK: return (p.data[3] & 0x80) != 0;
    case PIPE_CC:
    case PIPE_CC_RPN:
    case PIPE_CC_NRPN: return (p.data[8] & 0x10) != 0;
    // Types without a role bit count as modifiers, PIPE_EMPTY and the unassigned codes included.
    default: return true;
    }
}
} // namespace

bool pipe_t::isOtherEventSource() const
{
    switch (getType()) {
    case PIPE_INPUT:
    case PIPE_LFO_SOURCE: return true;
    case PIPE_BPM:
    case PIPE_CC_BANK:
    case PIPE_CC:
    case PIPE_CC_RPN:
    case PIPE_CC_NRPN: return !roleFlagSaysModifier(*this);
    default: return false;
    }
}

bool pipe_t::isModifier() const
{
    switch (getType()) {
    case PIPE_INPUT:
    case PIPE_LFO_SOURCE: return false;
    default: return roleFlagSaysModifier(*this);
    }
}

} // namespace midilib
