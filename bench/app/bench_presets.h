#pragma once
// The large presets the main-window benchmarks work on.

#include "document/PipelineModel.h"
#include "pipe_library/midi_pipe_factory.h"

#include <cstdint>

// Appends 15 pipelines, one for each input port but the last, each an input
// followed by `modifiers` transposers.
inline void fillPipelines(PipelineModel& doc, int modifiers)
{
    using midilib::MidiPipeFactory;
    for (uint8_t port = 0; port < 15; ++port) {
        const QModelIndex at =
            doc.addNewPipe(MidiPipeFactory::createInput(port), QModelIndex(), true);
        const auto& grid = doc.getTableModel();
        const int row = doc.getIndex(grid.getAt(uint16_t(at.row()), 0)).row();
        for (int k = 0; k < modifiers; ++k)
            doc.addNewPipe(MidiPipeFactory::createTranspose(int8_t(k + 1)),
                           doc.index(row, grid.getColumns(uint16_t(row))), true);
    }
}
