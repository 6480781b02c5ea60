/*
 * Translates between a pipe record and the type name that a JSON preset writes for it, in both
 * directions. jsonTypeNameOfPipe reads the name off a record, and pipeFromJsonTypeName looks a
 * name up in a fixed table of factory calls to make a default record. The two must agree on
 * spelling: the exporter feeds the first one's result to the second and refuses the pipe when the
 * lookup fails. The table is shared by later calls and not changed after it is built.
 */
#include "document/json/JsonTypeNames.h"

#include "pipes/PipeJsonValues.h"

#include "pipe_library/midi_pipe_factory.h"
#include "pipe_library/midi_pipe_fields.h"
#include "pipe_library/midi_pipe_values.h"

#include <functional>
#include <utility>

using midilib::MidiPipeFactory;
using midilib::pipe_t;

QString jsonTypeNameOfPipe(const pipe_t& pipe)
{
    // The three note lookup pipes share one type code, so their name comes from the kind stored in
    // the record; other codes take the shared label from pipeTypeLabel.
    if (pipe.getType() != midilib::PIPE_NOTE_LOOKUP)
        return pipeTypeLabel(pipe);
    switch (midilib::pipeNLUGetType(pipe)) {
    case midilib::NOTE_LOOKUP_SCALE_REMAP: return QStringLiteral("Scale Remap");
    case midilib::NOTE_LOOKUP_NOTE_TO_DEGREE: return QStringLiteral("Note to Degree");
    case midilib::NOTE_LOOKUP_DEGREE_TO_NOTE: return QStringLiteral("Degree to Note");
    // This text is not in the DEFAULTS table, so a lookup record of another kind cannot be turned
    // back into a default record.
    default: return QStringLiteral("Unknown");
    }
}

bool pipeFromJsonTypeName(const QString& name, pipe_t& out)
{
    using F = MidiPipeFactory;
    // Built on the first call and kept for the process. Entries go by name, not by type code: CC
    // RPN and CC NRPN both call createCCNRPN and differ in its first argument. A new pipe type
    // needs an entry here, or saveJson fails for a document that holds it.
    static const std::pair<const char*, std::function<pipe_t()>> DEFAULTS[] = {
        {"Input", [] { return F::createInput(0); }},
        {"Output", [] { return F::createOutput(0); }},
        {"Note Remap", [] { return F::createNoteRemap(0, 127, 0, 127); }},
        {"Filter", [] { return F::createFilterType(0); }},
        {"Transpose", [] { return F::createTranspose(0); }},
        {"Velocity Amp", [] { return F::createVelocityAmp(384); }},
        {"Channel Remap", [] { return F::createChannelRemap(0, 15, 0, 15); }},
        {"Tempo Divider", [] { return F::createTempoDivider(1); }},
        {"Sync Delay", [] { return F::createTempoDelay(0); }},
        {"Harmonizer", [] { return F::createHarmonizer(nullptr, 0); }},
        {"Scale Remap", [] { return F::createScaleRemap(0, nullptr); }},
        {"Micro Scale", [] { return F::createMicroScale(0, 2, 65535); }},
        {"Clock", [] { return F::createBPM(false); }},
        {"CC LFO", [] { return F::createLFO(); }},
        {"Sustain", [] { return F::createSustain(); }},
        {"Channel Filter", [] { return F::createFilterChannels(0); }},
        {"CC Remap", [] { return F::createCCRemap(0, 127, 0, 127); }},
        {"Limiter", [] { return F::createLimiter(); }},
        {"Transform", [] { return F::createTransform(); }},
        {"Dispatcher", [] { return F::createDispatcher(); }},
        {"Chance", [] { return F::createChance(); }},
        {"Randomizer", [] { return F::createRandomizer(); }},
        {"Equalizer", [] { return F::createEqualizer(); }},
        {"Rescale", [] { return F::createRescale(); }},
        {"Note Range Filter", [] { return F::createFilterRangeNote(); }},
        {"CC Range Filter", [] { return F::createFilterRangeCC(); }},
        {"Channel Range Filter", [] { return F::createFilterChannelsRange(0); }},
        {"Note Repeater", [] { return F::createNoteRepeater(); }},
        {"Arpeggiator", [] { return F::createArpeggiator(); }},
        {"Delay", [] { return F::createDelay(); }},
        {"Note Length", [] { return F::createNoteLength(); }},
        {"Sync Delay Ms", [] { return F::createSyncShiftMs(); }},
        {"CC Table", [] { return F::createCCBank(false); }},
        {"CC", [] { return F::createCC(false); }},
        {"CC RPN", [] { return F::createCCNRPN(false, false); }},
        {"CC NRPN", [] { return F::createCCNRPN(true, false); }},
        {"Note to Degree", [] { return F::createNoteToDegree(); }},
        {"Degree to Note", [] { return F::createDegreeToNote(); }},
    };
    for (const auto& [typeName, make] : DEFAULTS) {
        if (name == QLatin1String(typeName)) {
            out = make();
            return true;
        }
    }
    return false;
}
