// The insert preview's grid model: the mark of virtual ports that the main
// preset already uses, and values offered for editing only where the
// incoming document allows edits.

#include "device/DummySync.h"
#include "document/PipelineModel.h"
#include "pipe_library/midi_pipe_factory.h"
#include "views/PreviewPipelineModel.h"

#include <QSignalSpy>
#include <QUndoStack>

#include <gtest/gtest.h>

using midilib::MidiPipeFactory;

namespace {

// Holds one pipeline document with the undo stack and sync object it is built on, so a test can
// have a main and an incoming document side by side.
struct Document
{
    Document() : doc(nullptr, &stack, 256, 64, nullptr, nullptr, sync, nullptr)
    {
        doc.setAnnotationSizeLimit(1024);
    }
    // A pipeline from `input` to `output`; the index of its output cell.
    QModelIndex addPipeline(uint8_t input, uint8_t output)
    {
        // The returned index supplies the row of the new pipeline; the output then goes into
        // column 1 of that row.
        const QModelIndex first =
            doc.addNewPipe(MidiPipeFactory::createInput(input), QModelIndex(), true);
        const int row = first.row();
        doc.addNewPipe(MidiPipeFactory::createOutput(output), doc.index(row, 1), true);
        return doc.index(row, 1);
    }
    // The order of these members matters: doc takes the sync object and the stack in its
    // constructor, so they must be built before it and destroyed after it.
    DummySync sync;
    QUndoStack stack;
    PipelineModel doc;
};

// The one state bit that the preview adds; the tests mask it out to compare the remaining bits
// with the document's.
constexpr unsigned kMark = PipelineModel::STATE_PORT_USED_BY_MAIN;

} // namespace

TEST(PreviewPipelineModel, MarksVirtualPortsTheMainPresetUses)
{
    // The main preset reads virtual A (8) and MIDI A (0) and writes to
    // virtual C (10) and USB B (5).
    Document main;
    // The main document is filled before any preview is built, because a preview does not notice
    // ports that are added later.
    main.addPipeline(8, 10);
    main.addPipeline(0, 5);

    // The mark ignores direction: in the second case the incoming input 10 is an output of the
    // main preset and the incoming output 8 is an input of it, yet both are marked. In the last
    // case ports 0 and 5 are in use too, but they are not virtual.
    const struct
    {
        const char* name;
        uint8_t input;
        uint8_t output;
        bool inputMarked;
        bool outputMarked;
    } cases[] = {
        {"virtual ports used as input and output", 8, 10, true, true},
        {"virtual input used by the main output", 10, 8, true, true},
        {"virtual ports the main preset leaves free", 9, 15, false, false},
        {"MIDI and USB ports never", 0, 5, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new document per case keeps the pipelines of earlier cases out of this preview.
        Document incoming;
        const QModelIndex output = incoming.addPipeline(c.input, c.output);
        PreviewPipelineModel preview(incoming.doc, main.doc);
        const QModelIndex in = preview.mapFromSource(incoming.doc.index(output.row(), 0));
        const QModelIndex out = preview.mapFromSource(output);
        const unsigned inState = in.data(PipelineModel::PipeStateRole).toUInt();
        const unsigned outState = out.data(PipelineModel::PipeStateRole).toUInt();
        EXPECT_EQ((inState & kMark) != 0, c.inputMarked);
        EXPECT_EQ((outState & kMark) != 0, c.outputMarked);
        // The document's own bits pass through.
        EXPECT_EQ(inState & ~kMark,
                  incoming.doc.index(output.row(), 0).data(PipelineModel::PipeStateRole).toUInt());
    }
}

// Virtual port 12 enters the main preset only after the preview exists, so the incoming output on
// port 12 must stay unmarked.
TEST(PreviewPipelineModel, TheMainPortUseIsTakenOnce)
{
    Document main;
    Document incoming;
    const QModelIndex output = incoming.addPipeline(0, 12);
    PreviewPipelineModel preview(incoming.doc, main.doc);
    main.addPipeline(12, 1);
    EXPECT_EQ(preview.mapFromSource(output).data(PipelineModel::PipeStateRole).toUInt() & kMark,
              0u);
}

TEST(PreviewPipelineModel, OffersEditValuesOnlyWhereEditsAreAllowed)
{
    Document main;
    Document incoming;
    incoming.addPipeline(0, 1);
    incoming.doc.addInitialAnnotation(QStringLiteral("hello"));
    PreviewPipelineModel preview(incoming.doc, main.doc);
    // The comment's row is looked up by its row type, so the test does not depend on where the
    // document puts it. It stays -1 when there is none, and the assertion then ends the test.
    int commentRow = -1;
    for (int row = 0; row < incoming.doc.rowCount(); ++row)
        if (incoming.doc.index(row, 0).data(PipelineModel::RowTypeRole).toInt() == 1)
            commentRow = row;
    ASSERT_GE(commentRow, 0);
    const QModelIndex comment = preview.index(commentRow, 0);

    // The last two cases leave out ACTION_COMMENT and ACTION_EDIT in turn. Either omission
    // withholds the value, so a comment needs both actions.
    const struct
    {
        const char* name;
        uint32_t allowed;
        bool offered;
    } cases[] = {
        {"the preview's actions", 0x16, true},
        {"everything", PipelineModel::ACTION_ALL, true},
        {"no comment edits", PipelineModel::ACTION_REMOVE | PipelineModel::ACTION_EDIT, false},
        {"no edits", PipelineModel::ACTION_REMOVE | PipelineModel::ACTION_COMMENT, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The actions change while the same preview stays in use, so the preview has to follow the
        // document's current setting on each read and not keep an earlier one.
        incoming.doc.setAllowedActions(c.allowed);
        const QVariant value = comment.data(Qt::EditRole);
        // An invalid QVariant is how the model says that there is nothing to edit.
        EXPECT_EQ(value.isValid(), c.offered);
        if (c.offered) {
            EXPECT_EQ(value.toString(), QStringLiteral("hello"));
        }
        // Other roles are the document's.
        EXPECT_EQ(comment.data(Qt::DisplayRole),
                  incoming.doc.index(commentRow, 0).data(Qt::DisplayRole));
    }
}

TEST(PreviewPipelineModel, ForwardsPipeSignalsInItsOwnIndexes)
{
    Document main;
    Document incoming;
    const QModelIndex output = incoming.addPipeline(0, 1);
    PreviewPipelineModel preview(incoming.doc, main.doc);
    // Both spies are attached before the signals are emitted, since a spy records only what comes
    // after it.
    QSignalSpy changed(&preview, &PreviewPipelineModel::pipeChanged);
    QSignalSpy selected(&preview, &PreviewPipelineModel::pipeSelectionChanged);
    emit incoming.doc.pipeChanged(output);
    emit incoming.doc.pipeSelectionChanged(output);
    ASSERT_EQ(changed.size(), 1);
    ASSERT_EQ(selected.size(), 1);
    const QModelIndex mapped = changed.at(0).at(0).value<QModelIndex>();
    // An index of the document passed on unchanged would fail here, because its model() would be
    // the document and not the preview.
    EXPECT_EQ(mapped.model(), &preview);
    EXPECT_EQ(mapped, preview.mapFromSource(output));
    EXPECT_EQ(selected.at(0).at(0).value<QModelIndex>(), mapped);
}
