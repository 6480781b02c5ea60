// A JSON preset from outside through PipelineModel::loadJson: it answers
// without crashing; a refusal carries a message and leaves the document's
// snapshot and undo stack exactly as they were.
// Seeds: fuzz/document/preset_json_seeds (valid presets to mutate). Run with
// ASAN_OPTIONS=detect_leaks=0: the font database keeps what it loads until
// exit.

#include "device/DummySync.h"
#include "document/PipelineModel.h"
#include "pipe_library/midi_pipe_factory.h"
#include "pipes/PipeNameProvider.h"

#include "pipe_library/midi_pipe_impl.h"
#include "pipes/properties/PipeModel.h"

#include <QApplication>
#include <QBuffer>
#include <QByteArray>
#include <QDataStream>
#include <QUndoStack>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using midilib::MidiPipeFactory;

namespace {

QByteArray saved(const PipelineModel& doc)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    doc.save(out);
    return bytes;
}

} // namespace

// The per-pipe import measures texts for its parameter editors: it needs a
// GUI application.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(*argc, *argv);
    midilib::midilib_init();
    PipeModel::registerMetaTypes();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QUndoStack stack;
    DummySync sync;
    BasePipeNameProvider names;
    PipelineModel doc(nullptr, &stack, 256, 64, nullptr, nullptr, sync, nullptr);
    doc.setAnnotationSizeLimit(1024);
    const QModelIndex at = doc.addNewPipe(MidiPipeFactory::createInput(2), QModelIndex(), true);
    doc.addNewPipe(MidiPipeFactory::createTranspose(3), doc.index(at.row(), 1), true);
    doc.setDescription(QStringLiteral("before"));
    const QByteArray before = saved(doc);
    const int commands = stack.count();

    QBuffer buffer;
    buffer.setData(reinterpret_cast<const char*>(data), int(size));
    buffer.open(QIODevice::ReadOnly);
    QString error;
    QJsonObject report;
    QStringList warnings;
    if (doc.loadJson(buffer, names, nullptr, &error, &report, &warnings)) {
        if (stack.count() != commands)
            std::abort();
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        doc.saveJson(out, names, nullptr, nullptr, nullptr);
    } else if (error.isEmpty() || saved(doc) != before || stack.count() != commands) {
        std::abort();
    }
    return 0;
}
