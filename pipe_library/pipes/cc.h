#pragma once
// CC Table (34), CC (35), CC RPN (36) and CC NRPN (37).

#include "pipe_library/midi_param_codec.h"

#include <cstdint>

namespace midilib {

// Eight mapped controllers on one channel. In takeover mode a second
// mapping drives a slot only once its value crosses the owner's.
class CCBank : public BasePipe
{
public:
    // Working memory: the mapping entry that owns each slot (0 = none) and
    // the last value sent per slot.
    struct Memory
    {
        uint16_t owners[8];
        uint8_t lastValues[8];
    };

    MIDILIB_PIPE_CODEC
    bool processMappedChange(processing_context_t& ctx, MidiPipelineBuilder& builder,
                             unsigned short entry, ParamMapping mapping,
                             unsigned char value) override;
    // Sends slot `slot` with `value` for mapping entry `source` (0 = a direct
    // set); true when the slot's last value changed.
    static bool sendSlot(processing_context_t& ctx, unsigned slot, unsigned char value,
                         unsigned short source);
};

// State shared by the CC, CC RPN and CC NRPN pipes.
class CCSharedData
{
public:
    struct Memory
    {
        int32_t configKey; // the record's key, bit 31 set when the copy below is valid
        uint16_t min, max; // ascending
        uint8_t resolution;
        uint8_t updateMode;
        uint16_t mask;           // value bits the resolution carries
        uint16_t current[2][16]; // per value slot and channel, bit 15 = known
        uint16_t target[2][16];  // bit 15 = set
        uint8_t lastChannel;     // bit 7 = set
        // What triggers the send in progress; all 0 for a parameter set.
        uint8_t mapped, incoming, msb;
    };
    static Memory& memory(const processing_context_t& ctx) { return ctx.memory->as<Memory>(); }
    // Decodes the record's configuration again when its key changed.
    static void refreshConfig(Memory& m, const pipe_t& pipe);
    // The target (all ones when none) masked and limited to the range.
    static uint16_t limited(const Memory& m, uint16_t target);
    static uint16_t clampToRange(const Memory& m, unsigned value);
};

// The codec of the three pipes; each sends its channel's messages its own way.
class CCNRPNBase : public BasePipe, public CCSharedData
{
public:
    MIDILIB_PIPE_CODEC
    // Passes on what is not a Control Change for an active pipe.
    bool processEvent(processing_context_t& ctx, midi_event_t event) override;
    bool processMappedChange(processing_context_t& ctx, MidiPipelineBuilder& builder,
                             unsigned short entry, ParamMapping mapping,
                             unsigned char value) override;

protected:
    // The value slot of the working memory: 0 for CC and NRPN, 1 for RPN.
    virtual unsigned char valueSlot() const = 0;
    // Sends the messages of one channel; true when something was written.
    virtual bool sendChannel(processing_context_t& ctx, Memory& m, unsigned char channel) const = 0;
    // Sends the messages of `channel`, or of every channel with a target
    // for 255; true when something was written.
    bool send(processing_context_t& ctx, unsigned char channel) const;
    // A Control Change reaching an active pipe with a working memory, the
    // memory's configuration decoded; true when the record changed.
    virtual bool processControlChange(processing_context_t& ctx, Memory& m, midi_event_t event) = 0;

private:
    void setValue(processing_context_t& ctx, unsigned index, unsigned int value) const;
    void sendAll(processing_context_t& ctx) const;
};

class CCPipe : public CCNRPNBase
{
protected:
    unsigned char valueSlot() const override { return 0; }
    bool processControlChange(processing_context_t& ctx, Memory& m, midi_event_t event) override;
    bool sendChannel(processing_context_t& ctx, Memory& m, unsigned char channel) const override;
};

// CC RPN (value slot 1, parameter-number CCs 101/100) and CC NRPN (slot 0,
// CCs 99/98).
class TCCNRPNPipe : public CCNRPNBase
{
public:
    TCCNRPNPipe(unsigned char slot, unsigned char msbCC, unsigned char lsbCC)
        : m_slot(slot), m_msbCC(msbCC), m_lsbCC(lsbCC)
    {}
    unsigned char slot() const { return m_slot; }
    unsigned char msbCC() const { return m_msbCC; }
    unsigned char lsbCC() const { return m_lsbCC; }

protected:
    unsigned char valueSlot() const override { return m_slot; }
    bool processControlChange(processing_context_t& ctx, Memory& m, midi_event_t event) override;
    bool sendChannel(processing_context_t& ctx, Memory& m, unsigned char channel) const override;

private:
    unsigned char m_slot, m_msbCC, m_lsbCC;
};

} // namespace midilib
