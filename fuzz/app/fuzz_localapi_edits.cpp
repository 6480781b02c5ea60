// The guarded local API edits with request bodies from outside: the first
// byte picks the edit, the rest is the JSON body. Nothing may crash; the
// answer's `ok` agrees with its status; a refusal leaves the binary form
// and the undo stack alone, and a success adds at most one undo step.

#include "device/DummySync.h"
#include "document/PipelineModel.h"
#include "foundation/EditorApp.h"
#include "pipe_library/midi_pipe_factory.h"
#include "pipe_library/midi_pipe_impl.h"
#include "pipes/PipeNameProvider.h"
#include "pipes/ValueKinds.h"
#include "pipes/properties/PipeModel.h"
#include "tests/support/editor/local_api_edits.h"

#include <QDataStream>
#include <QJsonDocument>
#include <QUndoStack>

#include <cstdint>
#include <cstdlib>

using midilib::MidiPipeFactory;

namespace {

QByteArray binaryOf(const PipelineModel& doc)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    if (!doc.save(out))
        std::abort();
    return bytes;
}

// Two pipelines around a comment, one mapping.
void build(PipelineModel& doc)
{
    doc.setAnnotationSizeLimit(256);
    doc.addNewPipe(MidiPipeFactory::createInput(0), QModelIndex(), true);
    doc.addNewPipe(MidiPipeFactory::createTranspose(2), doc.index(0, 1), true);
    doc.addNewPipe(MidiPipeFactory::createOutput(9), doc.index(0, 2), true);
    doc.addNewPipe(MidiPipeFactory::createInput(8), QModelIndex(), true);
    doc.addNewPipe(MidiPipeFactory::createLFO(), doc.index(1, 1), true);
    doc.addAnnotation(doc.index(1, 0), QStringLiteral("note"), false);
    unsigned short previous = 0;
    doc.getMappings().map(previous, doc.getAt(doc.index(0, 1)), 7, 0, 0, midilib::PARAM_BYPASS,
                          midilib::PARAM_MODE_TOGGLE, midilib::PARAM_TRIGGER_CC, false);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // The pipe JSON measures texts: the editor's application object, offscreen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static EditorApp app(*argc, *argv);
    midilib::midilib_init();
    registerValueKinds();
    PipeModel::registerMetaTypes();
    return 0;
}

// The offscreen platform's screen objects and the font configuration live
// until the process ends.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libQt5Gui\nleak:libQt5Core\nleak:libqoffscreen\nleak:libfontconfig\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    QUndoStack stack;
    DummySync sync;
    BasePipeNameProvider names;
    PipelineModel doc(nullptr, &stack, 24, 16, nullptr, nullptr, sync, nullptr);
    build(doc);
    stack.clear();

    QJsonObject body =
        QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char*>(data + 1), int(size - 1)))
            .object();
    // Most bodies should get past the revision guard.
    if (!body.contains(QStringLiteral("expectedRevision")) && (data[0] & 0x80) == 0)
        body.insert(QStringLiteral("expectedRevision"), qint64(doc.version()));

    const QByteArray before = binaryOf(doc);
    const int index = stack.index();
    int status = 0;
    const QJsonObject answer =
        runLocalApiEdit(data[0] % LOCAL_API_EDIT_COUNT, doc, body, status, sync, nullptr, names);
    if (answer.value(QStringLiteral("ok")).toBool() != (status == 200))
        std::abort();
    if (status != 200 && answer.value(QStringLiteral("error")).toString().isEmpty())
        std::abort();
    const QByteArray after = binaryOf(doc);
    if (stack.count() != stack.index())
        std::abort(); // a step left to redo
    if (after == before ? stack.index() != index : (status != 200 || stack.index() != index + 1))
        std::abort();
    while (stack.canUndo())
        stack.undo();
    if (binaryOf(doc) != before)
        std::abort();
    return 0;
}
