// The local API's JSON Patch adapter and pipe address resolver on hostile
// bytes. The first byte picks the target: even bytes apply the rest as a
// patch to an exported preset, odd bytes resolve the rest as a pipe
// address against a small document.
#include "localapi/LocalApiDocumentReads.h"
#include "localapi/LocalApiJsonPatch.h"
#include "device/DummySync.h"
#include "document/PipelineModel.h"
#include "mcp_shared/tolvane_pipeline_address.h"
#include "pipe_library/midi_pipe_factory.h"

#include "foundation/EditorApp.h"
#include "pipe_library/midi_pipe_impl.h"
#include "pipes/ValueKinds.h"

#include <QBuffer>
#include <QUndoStack>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

struct World
{
    World()
    {
        // The pipe exports measure texts: the editor's application object,
        // offscreen.
        static int argc = 1;
        static char name[] = "fuzz";
        static char* argv[] = {name, nullptr};
        qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<EditorApp>(argc, argv);
        midilib::midilib_init();
        registerValueKinds();
        doc = std::make_unique<PipelineModel>(nullptr, &stack, 64, 16, nullptr, nullptr, sync,
                                              nullptr);
        doc->setAnnotationSizeLimit(1024);
        using midilib::MidiPipeFactory;
        const QModelIndex at =
            doc->addNewPipe(MidiPipeFactory::createInput(4), QModelIndex(), true);
        const int row = at.row();
        doc->addNewPipe(MidiPipeFactory::createTranspose(2), doc->index(row, 1), true);
        doc->getTableModel().setAnnotation(0, QStringLiteral("comment"));
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        if (!doc->saveJson(buffer, names, nullptr, nullptr, nullptr))
            std::abort();
        preset = nlohmann::json::parse(buffer.data().toStdString());
    }

    std::unique_ptr<EditorApp> app;
    QUndoStack stack;
    DummySync sync;
    BasePipeNameProvider names;
    std::unique_ptr<PipelineModel> doc;
    nlohmann::json preset;
};

World& world()
{
    static World w;
    return w;
}

} // namespace

// The offscreen platform's screen objects live until the process ends.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libQt5Gui\nleak:libQt5Core\nleak:libqoffscreen\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    World& w = world();
    const QByteArray text(reinterpret_cast<const char*>(data) + 1, int(size - 1));
    if (data[0] % 2 == 0) {
        nlohmann::json patch;
        if (!parseLocalApiJsonText(text, QStringLiteral("patch"), patch))
            return 0;
        nlohmann::json document = w.preset;
        const int code = applyLocalApiJsonPatch(document, patch);
        if (code < JSON_PATCH_OK || code > JSON_PATCH_COPY_FAILED)
            std::abort();
        if (localApiJsonPatchErrorMessage(code).isEmpty() && code != JSON_PATCH_OK)
            std::abort();
        (void)document.dump();
        return 0;
    }
    qint32 row = -1;
    qint32 column = -1;
    QString error;
    if (!parseTolvaneSingleSegmentAddressJson(QString::fromUtf8(text), row, column, &error))
        return 0;
    QModelIndex index;
    uint8_t pipeId = 0;
    midilib::pipe_t pipe;
    const bool found =
        resolvePipeLocationInModel(w.doc.get(), row, column, index, pipeId, pipe, error);
    if (found != error.isEmpty() || found != (pipeId != 0) || found != index.isValid())
        std::abort(); // a pipe and no message, or a message and nothing
    if (found) {
        QJsonObject object;
        if (!exportPipeObjectFromModel(w.doc.get(), nullptr, w.names, row, column, object, error))
            std::abort();
    }
    return 0;
}
