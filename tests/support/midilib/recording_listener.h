#pragma once
// A store and mapping listener that keeps what it is told: every call as a
// line of text in order, and the old and new records of record changes.

#include "pipe_library/midi_mappings.h"
#include "pipe_library/midi_pipes.h"

#include <string>
#include <vector>

struct RecordingListener : midilib::MidiPipes::IListener, midilib::MidiMappings::IParamListener
{
    struct PipeChange
    {
        unsigned char index;
        midilib::pipe_t oldPipe, newPipe;
    };
    struct MappingChange
    {
        unsigned short index;
        midilib::ParamMapping oldMapping, newMapping;
    };

    std::vector<std::string> calls;      // "pipe 3", "param 2 0 1", "table 7 0 1", "begin", ...
    std::vector<PipeChange> pipeChanges; // one per "pipe" call
    std::vector<MappingChange> mappingChanges; // one per "mapping" call

    // Forgets everything heard so far.
    void clear();

    void onPipeChange(unsigned char index, midilib::pipe_t oldPipe,
                      midilib::pipe_t newPipe) override;
    void onPipeParamChange(unsigned char index, midilib::ParamIndex param,
                           unsigned int value) override;
    void onPipelineChange(unsigned char head, unsigned char first) override;
    void onPipeOrderChange(unsigned char index, unsigned char order) override;
    void onClearPipes() override;
    void onTableChange(unsigned char number, unsigned short oldHead,
                       unsigned short newHead) override;
    void onMappingChange(unsigned short index, midilib::ParamMapping oldMapping,
                         midilib::ParamMapping newMapping) override;
    void onClearParams() override;
    void onBeginChanges() override;
    void onEndChanges() override;
};
