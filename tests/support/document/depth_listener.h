#pragma once
// A pipe store listener that counts bracket depth: every change heard
// outside a bracket, and every end without a begin, is a fault it counts.

#include "pipe_library/midi_pipes.h"

struct DepthListener : midilib::MidiPipes::IListener
{
    int depth = 0;
    int maxDepth = 0;
    int begins = 0;
    int ends = 0;
    int changes = 0;
    int changesOutside = 0;
    int unbalancedEnds = 0;

    void reset() { *this = DepthListener(); }
    bool balanced() const { return depth == 0 && unbalancedEnds == 0 && changesOutside == 0; }

    void onPipeChange(unsigned char, midilib::pipe_t, midilib::pipe_t) override { change(); }
    void onPipeParamChange(unsigned char, midilib::ParamIndex, unsigned int) override { change(); }
    void onPipelineChange(unsigned char, unsigned char) override { change(); }
    void onPipeOrderChange(unsigned char, unsigned char) override { change(); }
    void onClearPipes() override { change(); }
    void onBeginChanges() override
    {
        ++begins;
        if (++depth > maxDepth)
            maxDepth = depth;
    }
    void onEndChanges() override
    {
        ++ends;
        if (depth == 0)
            ++unbalancedEnds;
        else
            --depth;
    }

private:
    void change()
    {
        ++changes;
        if (depth == 0)
            ++changesOutside;
    }
};
