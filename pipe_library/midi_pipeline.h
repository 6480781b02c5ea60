#pragma once
// Verifies a pipe store's structure before it is accepted or run.

#include "pipe_library/midi_pipe.h"

namespace midilib {

class MidiPipes;
class MidiMappings;
class IMidiResourceManager;
struct OutputPortState;

class MidiPipeline {
public:
    // Result codes of verify(); the first failing check decides.
    enum VerifyResult : int {
        VERIFY_OK = 0,
        VERIFY_NO_STORE = 1,
        VERIFY_NO_SLOTS = 2,
        VERIFY_LINK_OUT_OF_RANGE = 3,
        VERIFY_SLOT0_USED = 4,
        VERIFY_BAD_CHAIN = 5,
        VERIFY_OUTPUT_HAS_NEXT = 6,
        VERIFY_CHAIN_LOOP = 7,
        VERIFY_PIPELINE_LOOP = 8,
        VERIFY_VIRTUAL_PORT_CYCLE = 9
    };

    MidiPipeline();
    MidiPipeline(MidiPipes* pipes, MidiMappings* mappings, const IMidiResourceManager* resources,
                 OutputPortState* outputPortStates);

    static int load(MidiPipeline& pipeline, MidiPipes* pipes, MidiMappings* mappings,
                    const IMidiResourceManager* resources, OutputPortState* outputPortStates);

    int verify();
    int getLastError() const { return m_lastError; }
    MidiPipes* getPipes() const { return m_pipes; }
    MidiMappings* getMappings() const { return m_mappings; }
    const IMidiResourceManager* getResources() const { return m_resources; }
    OutputPortState* getOutputPortStates() const { return m_outputPortStates; }

    bool isLoopedPipeline(const pipe_t* pipe) const;
    bool isLooped(const pipe_t* pipe) const;
    const pipe_t* findOutputPipe(const pipe_t* pipe) const;

private:
    int check() const;

    MidiPipes* m_pipes;
    MidiMappings* m_mappings;
    const IMidiResourceManager* m_resources;
    OutputPortState* m_outputPortStates;
    int m_lastError;
};

} // namespace midilib
