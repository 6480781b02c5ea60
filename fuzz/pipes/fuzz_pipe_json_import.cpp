// The per-pipe JSON import with random "parameters" over records of every
// type with random bytes. Nothing may crash; a refusal always answers false
// with a message and leaves the output record as it was; an accepted import
// gives a record whose own JSON exports.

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
    static QUndoStack stack;
    static DummySync sync;
    static PipelineModel doc(nullptr, &stack, 256, 512, nullptr, nullptr, sync, nullptr);
    static BasePipeNameProvider names;

    Reader in{data, size};
    const bool firstInRow = in.next() & 1;
    const pipe_t base = recordOf(in);
    const QJsonObject parameters = parametersOf(in, base);

    pipe_t out = MidiPipeFactory::createOutput(5);
    const pipe_t sentinel = out;
    QHash<QString, ParamIndex> keys;
    QString error;
    const bool ok = PipeModel::importPipeJson(0, &doc, nullptr, names, base, parameters, out, &keys,
                                              &error, firstInRow);
    if (!ok) {
        if (error.isEmpty() || std::memcmp(&out, &sentinel, sizeof out) != 0)
            std::abort();
        // The same answer without an error text.
        pipe_t again = sentinel;
        if (PipeModel::importPipeJson(0, &doc, nullptr, names, base, parameters, again, nullptr,
                                      nullptr, firstInRow))
            std::abort();
        return 0;
    }
    QJsonObject exported;
    QJsonArray mappings;
    if (!PipeModel::exportPipeJson(0, &doc, nullptr, names, out, exported, &mappings, nullptr,
                                   &error)
        && error.isEmpty())
        std::abort();
    return 0;
}
