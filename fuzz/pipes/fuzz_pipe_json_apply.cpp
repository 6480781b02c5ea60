// The JSON parameter patch of a pipe in a document with random "parameters"
// over records of every type with random bytes. Nothing may crash; a refusal
// answers false with a message; every applied key is at most one undo step.

#include "pipe_json_input.h"

#include "device/DummySync.h"
#include "document/PipelineModel.h"
#include "pipes/properties/PipeModel.h"

#include "pipe_library/midi_pipe_impl.h"

#include <QCoreApplication>
#include <QUndoStack>

#include <cstdlib>
#include <cstring>

using midilib::MidiPipeFactory;
using namespace pipejsonfuzz;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    midilib::midilib_init();
    PipeModel::registerMetaTypes();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Reader in{data, size};
    const bool verify = in.next() & 1;
    const pipe_t record = recordOf(in);
    const QJsonObject parameters = parametersOf(in, record);

    QUndoStack stack;
    DummySync sync;
    PipelineModel doc(nullptr, &stack, 32, 64, nullptr, nullptr, sync, nullptr);
    BasePipeNameProvider names;
    QModelIndex cell;
    if (record.isEventSource()) {
        cell = doc.addNewPipe(record, QModelIndex(), true);
    } else {
        const QModelIndex input =
            doc.addNewPipe(MidiPipeFactory::createInput(0), QModelIndex(), true);
        cell = doc.addNewPipe(record, doc.index(input.row(), 1), true);
    }
    const uint8_t id = doc.getAt(cell);
    if (id == 0)
        return 0;
    stack.clear();

    QString error;
    const bool ok =
        PipeModel::applyPipeJsonParameters(id, &doc, nullptr, names, parameters, &error, verify);
    if (!ok && error.isEmpty())
        std::abort();
    if (stack.count() > parameters.size())
        std::abort();
    // Undo and redo must not crash. They need not give the record back byte
    // for byte: a parameter whose setter rewrites other fields (a Delay's
    // sync converts its times, a scale preset writes the whole table) is
    // undone by setting its own value back, as an edit in the panel is.
    while (stack.canUndo())
        stack.undo();
    while (stack.canRedo())
        stack.redo();
    return 0;
}
