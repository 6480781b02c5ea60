// Drag data from outside: the readers never read past the data nor allocate
// by a count they read, and a drop of whatever they accept leaves a store
// that verifies, or the document exactly as it was. TV_FUZZ_READER picks
// the format the input goes to: 0 pipes (with the mappings format taken
// from its tail), 1 comment, 2 pipes for the drop preview only.

#include "device/DummySync.h"
#include "document/DocumentPrompts.h"
#include "document/PipeDragData.h"
#include "document/PipelineModel.h"
#include "pipe_library/midi_pipe_factory.h"
#include "pipe_library/midi_pipeline.h"

#include <QApplication>
#include <QByteArray>
#include <QDataStream>
#include <QMimeData>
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

void checkStore(PipelineModel& doc)
{
    midilib::MidiPipeline pipeline;
    if (midilib::MidiPipeline::load(pipeline, &doc.getPipes(), &doc.getMappings(), nullptr, nullptr)
        != 0)
        std::abort();
}

struct Quiet : IDocumentPrompts
{
    Qt::KeyboardModifiers keyboardModifiers() const override { return Qt::ShiftModifier; }
    void warning(QWidget*, const QString&, const QString&) override {}
    void critical(QWidget*, const QString&, const QString&) override {}
    bool selectPort(QWidget*, const QStringList&, const std::array<bool, 16>&, uint8_t,
                    uint8_t&) override
    {
        return false;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    (void)app;

    QUndoStack stack;
    DummySync sync;
    Quiet quiet;
    PipelineModel doc(nullptr, &stack, 32, 16, nullptr, nullptr, sync, nullptr);
    doc.setPrompts(&quiet);
    doc.setAnnotationSizeLimit(256);
    const QModelIndex at = doc.addNewPipe(MidiPipeFactory::createInput(2), QModelIndex(), true);
    doc.addNewPipe(MidiPipeFactory::createTranspose(3), doc.index(at.row(), 1), true);
    const QByteArray before = saved(doc);
    const int steps = stack.count();

    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    QMimeData mime;
    int row = -1;
    [[maybe_unused]] int column = -1;
#if TV_FUZZ_READER == 1
    mime.setData(pipedrag::MIME_COMMENT, bytes);
    QString text;
    doc.decodeCommentMimeData(&mime, text, row);
#elif TV_FUZZ_READER == 2
    mime.setData(pipedrag::MIME_PIPES, bytes);
    PipelineModel::DraggedContentType kind{};
    midilib::pipe_t first{};
    doc.peekMimeDataDragInfo(&mime, row, column, kind, first);
#else
    const int split = size > 0 ? int(data[0]) * int(size) / 256 : 0;
    mime.setData(pipedrag::MIME_PIPES, bytes.mid(1, split));
    mime.setData(pipedrag::MIME_MAPPINGS, bytes.mid(1 + split));
    pipedrag::Mappings mappings;
    bool foreign = true;
    doc.decodeMimeData(&mime, &mappings, &foreign, row, column);
#endif
    // Drops onto a pipe, after the last pipe and onto the empty row.
    const QModelIndex targets[] = {doc.index(0, 1), doc.index(0, 2), doc.index(1, 0)};
    for (const QModelIndex& target : targets) {
        for (const Qt::DropAction action : {Qt::CopyAction, Qt::MoveAction}) {
            if (!doc.canDropMimeData(&mime, action, -1, -1, target))
                continue;
            doc.dropMimeData(&mime, action, -1, -1, target);
            checkStore(doc);
        }
    }
    if (stack.count() == steps && saved(doc) != before)
        std::abort();
    return 0;
}
