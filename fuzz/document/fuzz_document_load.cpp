// A binary preset from outside: after PipelineModel::load the store verifies,
// or the load failed and the document is exactly as it was.

#include "device/DummySync.h"
#include "document/PipelineModel.h"
#include "pipe_library/midi_pipe_factory.h"
#include "pipe_library/midi_pipeline.h"

#include <QByteArray>
#include <QDataStream>
#include <QUndoStack>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using midilib::MidiPipeFactory;

namespace {

// Builds a small document, loads the fuzzer's bytes over it and judges the outcome by comparing
// serialised forms. saved() writes a document through PipelineModel::save into a byte array. Since
// the same writer runs before and after the load, equal bytes stand for an unchanged document.
QByteArray saved(const PipelineModel& doc)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    doc.save(out);
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QUndoStack stack;
    DummySync sync;
    PipelineModel doc(nullptr, &stack, 256, 64, nullptr, nullptr, sync, nullptr);
    doc.setAnnotationSizeLimit(1024);
    const QModelIndex at = doc.addNewPipe(MidiPipeFactory::createInput(2), QModelIndex(), true);
    doc.addNewPipe(MidiPipeFactory::createTranspose(3), doc.index(at.row(), 1), true);
    doc.setDescription(QStringLiteral("before"));
    // Taken after the last setup edit, since any later change would make a refused load look like
    // a damaged document.
    const QByteArray before = saved(doc);

    // fromRawData makes no copy: the stream reads the fuzzer's own buffer, which stays valid for
    // the whole call.
    QDataStream in(QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size)));
    if (doc.load(in)) {
        midilib::MidiPipeline pipeline;
        if (midilib::MidiPipeline::load(pipeline, &doc.getPipes(), &doc.getMappings(), nullptr,
                                        nullptr)
            != 0)
            std::abort();
        // The bytes are dropped; a loaded document only has to get through saving without a crash.
        saved(doc);
    } else if (saved(doc) != before) {
        std::abort();
    }
    return 0;
}
