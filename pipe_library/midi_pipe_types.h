#pragma once
// The implementation classes of the pipe types, one object each in the
// implementation table. Parameter codecs live in midi_param_codec.cpp.

#include "midi_pipe_impl.h"

namespace midilib {

// Default of every operation: index 0 (PARAM_BYPASS) is the bypass bit,
// every other index is ignored and reads 0.
class BasePipe : public IPipe {
public:
    void setParam(processing_context_t& ctx, ParamIndex param, unsigned int value) override;
    unsigned int getParam(const processing_context_t& ctx, ParamIndex param) const override;

    static void setBypassParam(pipe_t& pipe, unsigned int value);
    static unsigned int getBypassParam(const pipe_t& pipe);

    // Side effects of a parameter change on a running pipe: what it is
    // playing is stopped, re-timed or re-sent. They need the context's
    // transport and working memory; without them (the editor's path) they
    // do nothing. apply() carries out the internal all-notes-off, the Clock's
    // timing, taps and messages, the Sync Delay steps and the Chance,
    // Equalizer and note-lookup memory resets; the others work on the notes
    // and rings each type keeps in its working memory and come with the
    // event engine.
    enum class Effect {
        InternalAllNotesOff,  // the engine's internal all-notes-off event
        ResetNoteState,       // forget the sounding notes
        StopChannels,         // internal notes-off of the sounding channels, then forget them
        SignalChannels,       // the same notes-off, the note state kept
        StopIndividually,     // a note-off per sounding note on cable arg
        ChannelRemapBypassOn, // notes-off of the channels the remap sent to
        TempoDelayShift,      // pending clocks for a step change of arg (signed 16 bits)
        MicroScaleAllNotesOff,
        MicroScaleResetBaseFrequency,
        ClockWait,            // re-derive the wait from tempo and beat duration
        ClockTicksReset,
        ClockCountdownReset,
        ClockRealtime,        // the pipe handles real-time message arg (0xFA, 0xFB, 0xFC)
        ClockTap,
        ClockNudge,           // nudge arg: 0 none, 1 faster, 2 slower
        LfoStepConstants,
        LfoIncrement,
        LfoPhaseOffset,
        LfoRestart,
        LfoOutputRestart,
        SustainMarkPressed,
        SustainRelease,
        SustainBypass,
        ChannelNotesOff,      // internal notes-off of channel arg
        ChannelsNotesOff,     // internal notes-off of the channel mask arg
        DispatcherRelease,
        ChanceReset,
        RandomizerUndo,
        EqualizerCurveInvalid,
        RangeChanged,         // the range filter's onRangeParamChanged for index arg
        RepeaterStop,
        ArpeggiatorOctave,    // clamp the octave offset to the range arg (signed)
        ArpeggiatorReset,
        DelayFlush,
        DelayRescale,         // re-time pending entries from delay arg >> 16 to arg & 0xFFFF
        NoteLengthFlush,
        SyncShiftMsRetime,    // shift due times by arg (signed)
        SyncShiftMsBypass,
        CCBankSendSlot,       // slot arg >> 8, value arg & 0x7F
        CCSendAll,
        CCValue,              // value index arg >> 16, value arg & 0xFFFF
        NoteLookupRetrigger,
    };
    static void apply(processing_context_t& ctx, Effect effect, unsigned int arg = 0);
    // Byte 10 at most 63: neither bypassed nor broken.
    static bool isActive(const pipe_t& pipe) { return pipe.data[PIPE_BYTE_FLAGS] <= 63; }
    // Whether a bypass write of `value` changes the pipe's activity.
    static bool activityChanges(const pipe_t& pipe, unsigned int value)
    {
        return value != 0 ? isActive(pipe) : !isActive(pipe);
    }
};

#define MIDILIB_PIPE_CLASS(Name, Base)                                                   \
    class Name : public Base {                                                            \
    public:                                                                               \
        void setParam(processing_context_t& ctx, ParamIndex param, unsigned int value) override; \
        unsigned int getParam(const processing_context_t& ctx, ParamIndex param) const override; \
    };

MIDILIB_PIPE_CLASS(InputPipe, BasePipe)
MIDILIB_PIPE_CLASS(OutputPipe, BasePipe)
MIDILIB_PIPE_CLASS(NoteRemapPipe, BasePipe)
MIDILIB_PIPE_CLASS(FilterTypePipe, BasePipe)
MIDILIB_PIPE_CLASS(TransposePipe, BasePipe)
MIDILIB_PIPE_CLASS(VelocityAmpPipe, BasePipe)
MIDILIB_PIPE_CLASS(ChannelRemapPipe, BasePipe)
MIDILIB_PIPE_CLASS(TempoDividerPipe, BasePipe)
MIDILIB_PIPE_CLASS(TempoDelayPipe, BasePipe)
MIDILIB_PIPE_CLASS(HarmonizerPipe, BasePipe)
MIDILIB_PIPE_CLASS(MicroScalePipe, BasePipe)
class GeneratorPipe : public BasePipe {};
MIDILIB_PIPE_CLASS(BPMPipe, GeneratorPipe)
MIDILIB_PIPE_CLASS(LFOPipe, BasePipe)
class LFOSourcePipe : public LFOPipe {};
class LFOModifierPipe : public LFOPipe {};
MIDILIB_PIPE_CLASS(SustainPipe, BasePipe)
MIDILIB_PIPE_CLASS(FilterChannelPipe, BasePipe)
MIDILIB_PIPE_CLASS(CCRemapPipe, BasePipe)
MIDILIB_PIPE_CLASS(LimiterPipe, BasePipe)
MIDILIB_PIPE_CLASS(TransformPipe, BasePipe)
MIDILIB_PIPE_CLASS(DispatcherPipe, BasePipe)
MIDILIB_PIPE_CLASS(ChancePipe, BasePipe)
MIDILIB_PIPE_CLASS(RandomizerPipe, BasePipe)
MIDILIB_PIPE_CLASS(EqualizerPipe, BasePipe)
MIDILIB_PIPE_CLASS(RescalePipe, BasePipe)
MIDILIB_PIPE_CLASS(FilterRange, BasePipe)
class FilterRangeNotes : public FilterRange {};
class FilterRangeCC : public FilterRange {};
MIDILIB_PIPE_CLASS(FilterRangeChannels, BasePipe)
MIDILIB_PIPE_CLASS(NoteRepeaterPipe, BasePipe)
MIDILIB_PIPE_CLASS(ArpeggiatorPipe, NoteRepeaterPipe)
MIDILIB_PIPE_CLASS(DelayPipe, BasePipe)
MIDILIB_PIPE_CLASS(NoteLengthPipe, BasePipe)
MIDILIB_PIPE_CLASS(SyncShiftMs, BasePipe)
MIDILIB_PIPE_CLASS(CCBank, BasePipe)

// Shared by the CC, CC RPN and CC NRPN pipes.
class CCSharedData {};

MIDILIB_PIPE_CLASS(CCNRPNBase, BasePipe)
class CCPipe : public CCNRPNBase, public CCSharedData {};

// CC RPN (value slot 1, parameter-number CCs 101/100) and CC NRPN (slot 0,
// CCs 99/98).
class TCCNRPNPipe : public CCNRPNBase, public CCSharedData {
public:
    TCCNRPNPipe(unsigned char slot, unsigned char msbCC, unsigned char lsbCC)
        : m_slot(slot), m_msbCC(msbCC), m_lsbCC(lsbCC) {}
    unsigned char slot() const { return m_slot; }
    unsigned char msbCC() const { return m_msbCC; }
    unsigned char lsbCC() const { return m_lsbCC; }

private:
    unsigned char m_slot, m_msbCC, m_lsbCC;
};

// Base of the note-lookup pipes (Scale Remap, Note to Degree, Degree to Note).
class NoteLookupTablePipe : public BasePipe {
public:
    void setParam(processing_context_t& ctx, ParamIndex param, unsigned int value) override;
    unsigned int getParam(const processing_context_t& ctx, ParamIndex param) const override;
    // Writes map entry `slot` = min(value, 15) alone; true when it changed.
    static bool setMapSlotNoRetrigger(processing_context_t& ctx, unsigned char slot, unsigned int value);

    // Marks the cached configuration in a note-lookup working memory stale.
    static void invalidateConfigurationCache(PipeWorkingMemory* memory);
    // Scale kind of the map: 0 remap, 1 note-to-degree, 2 degree list.
    static unsigned char getScaleType(const pipe_t& pipe);

protected:
    virtual bool usesSubTypeAndDegreeCount() const { return true; }
};

class ScaleRemapPipe : public NoteLookupTablePipe {
protected:
    bool usesSubTypeAndDegreeCount() const override { return false; }
};
class NoteToDegreePipe : public NoteLookupTablePipe {};
class DegreeToNotePipe : public NoteLookupTablePipe {};

#undef MIDILIB_PIPE_CLASS

} // namespace midilib
