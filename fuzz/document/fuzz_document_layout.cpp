// A pipe store read from outside: when verify accepts it, the document lays
// it out and runs adds, removals, moves, undo and redo on it.

#include "device/DummySync.h"
#include "document/PipelineModel.h"
#include "pipe_library/midi_mappings.h"
#include "pipe_library/midi_pipe_factory.h"
#include "pipe_library/midi_pipeline.h"
#include "pipe_library/midi_pipes.h"

#include <QUndoStack>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

using midilib::MidiPipeFactory;

namespace {

// Number of pipe slots in the store. An input too short for all of them plus the heads is skipped.
constexpr unsigned PIPES = 24;

// Consumes the input from the front and returns 0 when nothing is left. The step loop also watches
// size to know when to stop.
struct Reader
{
    const uint8_t* data;
    size_t size;
    uint8_t next() { return size ? (--size, *data++) : 0; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < PIPES * sizeof(midilib::pipe_t) + midilib::MIDI_PIPE_HEADS)
        return 0;
    std::vector<midilib::pipe_t> pipes(PIPES);
    std::memcpy(pipes.data(), data, PIPES * sizeof(midilib::pipe_t));
    Reader in{data + PIPES * sizeof(midilib::pipe_t), size - PIPES * sizeof(midilib::pipe_t)};
    unsigned char heads[midilib::MIDI_PIPE_HEADS];
    for (unsigned char& head : heads)
        head = in.next();
    // The mappings all start unmapped and the table heads are zero, so only the pipes and the
    // heads vary with the input.
    std::vector<midilib::ParamMapping> entries(
        8, midilib::ParamMapping::fromU64(midilib::PARAM_MAPPING_UNMAPPED));
    std::vector<unsigned short> tableHeads(128);
    midilib::MidiPipes store;
    store.setPipeData(pipes.data(), PIPES, heads, nullptr);
    midilib::MidiMappings mappings;
    mappings.setMappingsData(&store, entries.data(), 8, tableHeads.data(), nullptr);
    midilib::MidiPipeline pipeline;
    // The return value of load is not used; verify alone decides whether the store goes on to the
    // document.
    midilib::MidiPipeline::load(pipeline, &store, &mappings, nullptr, nullptr);
    if (pipeline.verify() != midilib::MidiPipeline::VERIFY_OK)
        return 0;

    // The document receives the stack and the sync from outside, so they are declared first and
    // destroyed after it.
    QUndoStack stack;
    DummySync sync;
    PipelineModel doc(nullptr, &stack, store, mappings, nullptr, nullptr, sync, nullptr);
    doc.setAnnotationSizeLimit(256);
    // Ends after 32 steps or when the input is used up. A step that starts on the last bytes gets
    // zeros for the rest of its choices.
    for (int step = 0; step < 32 && in.size; ++step) {
        const uint8_t op = in.next();
        // Read again at each step, since the edits can change the number of rows. The modulo below
        // needs at least one row.
        const int rows = doc.rowCount();
        const QModelIndex cell = doc.index(in.next() % rows, in.next() % 8);
        switch (op % 7) {
        case 0: doc.addNewPipe(MidiPipeFactory::createTranspose(1), cell, true); break;
        case 1:
            // The top bits of op vary the call: 0x86 is 134, which leaves 1 modulo 7, and adds an
            // output with the flag false; 0x47 is 71, also 1, and adds an LFO with the flag true.
            doc.addNewPipe(op & 0x80 ? MidiPipeFactory::createOutput(in.next() % 16)
                                     : MidiPipeFactory::createLFO(),
                           cell, op & 0x40);
            break;
        case 2: doc.removePipe(cell); break;
        case 3: doc.move(cell, doc.index(in.next() % rows, in.next() % 8)); break;
        case 4: doc.addAnnotation(cell, QStringLiteral("c"), op & 0x80); break;
        // Undo and redo are mixed in with the edits, so an edit can also follow a partial undo,
        // which makes QUndoStack discard the commands that could have been redone. On an empty
        // stack both do nothing.
        case 5: stack.undo(); break;
        default: stack.redo(); break;
        }
    }
    // Walks back through every command still on the stack, so each one has its undo run from the
    // state the steps ended in.
    while (stack.canUndo())
        stack.undo();
    return 0;
}
