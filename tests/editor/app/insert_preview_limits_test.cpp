// Whether an incoming preset fits into the main preset: the status text
// under the preview's grid, word for word, and the insert button's state.

#include "app/InsertPreviewLimits.h"
#include "device/DummySync.h"
#include "document/PipelineModel.h"
#include "pipe_library/midi_pipe_factory.h"

#include <QUndoStack>

#include <gtest/gtest.h>

#include <memory>

using midilib::MidiPipeFactory;
using midilib::ParamMapping;

namespace {

// Checks whether an incoming preset fits by calling checkInsertPreviewLimits() without a preview
// window. The incoming document is really filled with pipes, mappings and a comment, while the
// main one stays empty and differs only in its comment limit. The free pipes and mappings are
// passed in as plain numbers, so a full main preset can be tested without building one.
struct Document
{
    explicit Document(unsigned long commentLimit = 1024)
        : doc(nullptr, &stack, 256, 64, nullptr, nullptr, sync, nullptr)
    {
        doc.setAnnotationSizeLimit(commentLimit);
    }
    // This and the undo stack come before the model because its constructor takes both.
    DummySync sync;
    QUndoStack stack;
    PipelineModel doc;
};

// Starts from the unmapped value, so the bytes not set here keep what an unmapped entry has.
ParamMapping ccMapping()
{
    ParamMapping m = ParamMapping::fromU64(midilib::PARAM_MAPPING_UNMAPPED);
    m.data[2] = 0;
    m.data[3] = 127;
    m.data[5] = 1;
    return m;
}

enum class Incoming { Full, Single, Empty };

// Full: 3 pipes (Input -> Transpose, Input), 2 mappings, 1 comment "hello"
// (8 bytes of comment space besides the block's fixed byte).
std::unique_ptr<Document> makeIncoming(Incoming kind)
{
    auto d = std::make_unique<Document>();
    if (kind == Incoming::Empty)
        return d;
    // An invalid index starts a new pipeline; the returned index tells which row it got.
    const QModelIndex first =
        d->doc.addNewPipe(MidiPipeFactory::createInput(0), QModelIndex(), true);
    if (kind == Incoming::Single)
        return d;
    uint8_t transpose = 0;
    // Column 1 of the first row puts Transpose behind the Input in the same pipeline. Its id comes
    // back through the last argument, and the mappings below need it.
    d->doc.addNewPipe(MidiPipeFactory::createTranspose(1), d->doc.index(first.row(), 1), true,
                      &transpose);
    d->doc.addNewPipe(MidiPipeFactory::createInput(1), QModelIndex(), true);
    // map() is expected to return something other than 0 when the mapping was added.
    EXPECT_NE(d->doc.map(transpose, 5, ccMapping()), 0);
    EXPECT_NE(d->doc.map(transpose, 6, ccMapping()), 0);
    d->doc.addInitialAnnotation(QStringLiteral("hello"));
    // The count is one above the pipes added, so 4 here matches the "3 pipes" in the status text.
    EXPECT_EQ(d->doc.getUsedPipeCount(), 4);
    EXPECT_EQ(d->doc.getMappings().calcUsedCount(), 2);
    EXPECT_EQ(d->doc.getAnnotationCount(), 1);
    return d;
}

} // namespace

TEST(InsertPreviewLimits, StatusTextAndInsertButton)
{
    // The trailing space is part of the text, since a further sentence may follow it.
    const QString fits = QStringLiteral("3 pipes, 2 mappings, 1 comment. ");
    const struct
    {
        const char* name;
        Incoming incoming;
        // The excess is need minus room: the 3 pipes of Full with 1 free slot leave 2 to remove,
        // and its 2 mappings with room for 1 leave 1 to unmap.
        uint16_t freePipes;
        uint16_t freeMappings;
        // Limit 9 leaves 8 bytes free, exactly what "hello" takes; limit 8 leaves 7, so the text
        // asks for 1 byte less.
        unsigned long mainCommentLimit; // the empty main preset keeps limit - 1 free
        bool bootloader;
        // Only adds a warning to the status and doesn't block the insert.
        bool defaultsChanging;
        QString status;
        bool insert;
    } cases[] = {
        {"room for all", Incoming::Full, 10, 10, 1024, false, false, fits, true},
        {"exactly the room left", Incoming::Full, 3, 2, 9, false, false, fits, true},
        {"one free pipe slot, three pipes", Incoming::Full, 1, 10, 1024, false, false,
         QStringLiteral("Only a single pipe can be merged into the main preset. Remove 2 excess "
                        "pipes. 2 mappings, 1 comment. "),
         false},
        {"two free pipe slots", Incoming::Full, 2, 10, 1024, false, false,
         QStringLiteral("A total of 2 pipes can be merged into the main preset. Remove 1 excess "
                        "pipe. 2 mappings, 1 comment. "),
         false},
        {"no free pipe slot, one pipe", Incoming::Single, 0, 10, 1024, false, false,
         QStringLiteral("A total of 0 pipes can be merged into the main preset. Remove 1 excess "
                        "pipe. 0 mappings, 0 comments. "),
         false},
        {"one pipe fits", Incoming::Single, 1, 0, 1024, false, false,
         QStringLiteral("1 pipe, 0 mappings, 0 comments. "), true},
        {"mappings over the room", Incoming::Full, 10, 1, 1024, false, false,
         QStringLiteral("1 mapping can be merged into the main preset. Unmap 1 excess mapping.  "
                        "1 comment. "),
         false},
        {"the mapping message replaces a pipe message", Incoming::Full, 1, 0, 1024, false, false,
         QStringLiteral("0 mappings can be merged into the main preset. Unmap 2 excess mappings.  "
                        "1 comment. "),
         false},
        {"comments one byte over", Incoming::Full, 10, 10, 8, false, false,
         QStringLiteral("3 pipes, 2 mappings, 1 comment. Comments exceed the size limit. Please "
                        "edit or remove comments to reduce the total comments length by 1 bytes. "),
         false},
        {"bootloader mode", Incoming::Full, 10, 10, 1024, true, false,
         QStringLiteral("Can't be inserted while Tolvane is in Bootloader mode."), false},
        {"default names change", Incoming::Full, 10, 10, 1024, false, true,
         QStringLiteral("3 pipes, 2 mappings, 1 comment. Changes to device default port names "
                        "are not stored in the undo history of main preset."),
         true},
        {"an empty preset never inserts", Incoming::Empty, 10, 10, 1024, false, false,
         QStringLiteral("0 pipes, 0 mappings, 0 comments. "), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both documents are built anew for each case, so nothing carries over from one to the
        // next.
        const auto incoming = makeIncoming(c.incoming);
        Document main(c.mainCommentLimit);
        InsertPreviewLimitInputs inputs;
        inputs.freePipes = c.freePipes;
        inputs.freeMappings = c.freeMappings;
        inputs.insertDisabled = c.bootloader;
        inputs.defaultsChanging = c.defaultsChanging;
        const InsertPreviewLimitResult result =
            checkInsertPreviewLimits(incoming->doc, main.doc, inputs);
        EXPECT_EQ(result.status.toStdString(), c.status.toStdString());
        EXPECT_EQ(result.insertEnabled, c.insert);
        // These two buttons follow what the incoming preset contains, not whether it fits. Only
        // Full has mappings and comments, and the buttons stay enabled when the insert is refused,
        // because removing things is how the user makes it fit.
        EXPECT_EQ(result.clearMappingsEnabled, c.incoming == Incoming::Full);
        EXPECT_EQ(result.deleteCommentsEnabled, c.incoming == Incoming::Full);
    }
}
