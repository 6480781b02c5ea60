// Seeded random sequences of every document command: undo all restores each
// earlier state, redo all the final one, the store's listener hears balanced
// brackets and Qt's model tester stays silent.

#include "document_fixture.h"
#include "record_makers.h"

#include "tests/support/qtcore/model_tester.h"
#include "document/commands/ClearAllMappings.h"
#include "document/commands/MapCommand.h"
#include "document/commands/SelectParameterCommand.h"
#include "document/commands/SetInputPortCommand.h"
#include "document/commands/SetPipeParameterCommand.h"
#include "document/commands/UnmapCommand.h"
#include "pipe_library/midi_pipe_fields.h"

#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Drives the document with random edits from a seeded generator and checks the way back and forth
// again. randomStep() picks a kind of change and a target, and the test then reads the store
// listener, verified() and layout(). States are kept only when the undo stack's index has moved,
// so that one undo() leads from each kept state to the one before it. layout() serves comparisons
// across undo and redo, while bytes() compares the fully undone store with its start. Each seed
// hands an emptied document to the next.
class RandomUndoTest : public DocumentTest
{
protected:
    RandomUndoTest() : DocumentTest(256, 48) {}

    // The state as the grid shows it: pipe ids change across undo and redo,
    // so records are compared without their link bytes and mappings by cell.
    std::string layout()
    {
        std::ostringstream out;
        for (uint16_t row = 0; row < grid().getRowCount(); ++row) {
            if (grid().getRowType(row) == MidiPipelineTableModel::ROW_COMMENT) {
                out << "C" << grid().getSortOrderByRow(row) << "="
                    << grid().getAnnotationByRow(row).toStdString() << "\n";
                continue;
            }
            out << "P" << int(grid().rowItem(row)->m_port) << ":";
            for (uint16_t column = 0; column < grid().getColumns(row); ++column) {
                const uint8_t id = grid().getAt(row, column);
                pipe_t p = grid().getPipe(id);
                p.data[midilib::PIPE_BYTE_NEXT] = 0;
                if (p.hasNextPipelinePointer())
                    p.data[2] = 0;
                out << " [";
                for (unsigned char b : p.data)
                    out << int(b) << ",";
                std::vector<std::string> maps;
                for (const auto& info : doc.getMappings().getPipeParams(id)) {
                    std::ostringstream m;
                    // Bytes 0 and 2 to 5 of the mapping are compared; byte 1 is left out, so a
                    // difference there goes unseen by layout().
                    m << int(info.number) << "/" << int(info.mapping.data[0]);
                    for (int i = 2; i < 6; ++i)
                        m << "." << int(info.mapping.data[i]);
                    maps.push_back(m.str());
                }
                // Undo may put mappings back in another order, which is no difference in content,
                // so the texts are sorted before they are joined.
                std::sort(maps.begin(), maps.end());
                for (const std::string& m : maps)
                    out << " m" << m;
                out << "]";
            }
            out << "\n";
        }
        out << "D=" << doc.getDescription().toStdString() << "\n";
        for (int set = 0; set < 2; ++set)
            for (PortDir dir = 0; dir < 2; ++dir)
                for (uint8_t port = 0; port < 16; ++port)
                    out << doc.getPortName(set, dir, port).toStdString() << "|";
        // With the version in the text, each undo must restore that number too, not just the
        // content.
        out << "\nV=" << doc.version() << "\n";
        return out.str();
    }

    // Every byte of the store and mapping table.
    std::string bytes()
    {
        // Raw records include ids and links, so this fits only two states whose pipes sit under
        // the same ids, as before the first step and after the last undo.
        std::string out(reinterpret_cast<const char*>(doc.getPipes().getPipes()),
                        256 * sizeof(pipe_t));
        out.append(reinterpret_cast<const char*>(doc.getPipes().getHeads()),
                   midilib::MIDI_PIPE_HEADS);
        out.append(reinterpret_cast<const char*>(doc.getMappings().getEntries()),
                   doc.getMappings().getCount() * sizeof(midilib::ParamMapping));
        out.append(reinterpret_cast<const char*>(doc.getMappings().getHeads()),
                   128 * sizeof(unsigned short));
        return out;
    }

    // Collects the candidates first and draws once, so pipes are about equally likely whatever
    // their row's length. modifiersOnly starts at column 1 and so passes over the first pipe of a
    // row. With no candidate it returns an invalid index, which callers must test.
    QModelIndex randomPipeCell(std::mt19937& r, bool modifiersOnly)
    {
        std::vector<QModelIndex> cells;
        for (uint16_t row = 0; row < grid().getRowCount(); ++row)
            for (uint16_t column = modifiersOnly ? 1 : 0; column < grid().getColumns(row); ++column)
                cells.push_back(doc.index(row, column));
        return cells.empty() ? QModelIndex() : cells[r() % cells.size()];
    }

    // Reaches up to two columns past the last pipe: a row with 3 pipes gives columns 0 to 4, so
    // edits also hit empty cells. The document must report at least one row, or the modulo would
    // divide by zero.
    QModelIndex randomCell(std::mt19937& r)
    {
        const int row = int(r() % uint32_t(doc.rowCount()));
        const int column = int(r() % uint32_t(grid().getColumns(uint16_t(row)) + 2));
        return doc.index(row, column);
    }

    // One random change through the document's operations or its commands.
    int randomStep(std::mt19937& r)
    {
        static const auto makers = recordMakers();
        // Several numbers share a case to make it more frequent: adding a pipe gets 4 of 18 draws,
        // a parameter change through modifyPipe 2, the others 1 each.
        const int kind = int(r() % 18);
        switch (kind) {
        case 0:
        case 1:
        case 2:
        case 3: {
            const pipe_t record = makers[r() % makers.size()](r);
            doc.addNewPipe(record, r() % 4 ? randomCell(r) : QModelIndex(), r() % 2);
            break;
        }
        case 4:
            if (const QModelIndex cell = randomPipeCell(r, false); cell.isValid())
                doc.removePipe(cell);
            break;
        case 5:
            if (const QModelIndex cell = randomPipeCell(r, r() % 2); cell.isValid()) {
                const QModelIndex to = r() % 5 ? randomCell(r) : QModelIndex();
                doc.move(cell, to);
            }
            break;
        case 6: {
            const QModelIndex cell = randomPipeCell(r, false);
            if (cell.isValid() && cell.column() == 0
                && grid().getPipe(doc.getAt(cell)).getType() == midilib::PIPE_INPUT) {
                const uint8_t old = midilib::pipeInputGetSource(grid().getPipe(doc.getAt(cell)));
                doc.beginUndoMacro(cell);
                // push() runs the command at once and the stack owns it from then on. The macro
                // around it must be closed within the step.
                stack.push(new SetInputPortCommand(&doc, &grid(), cell, 1, uint8_t(r() % 16), old));
                doc.endUndoMacro(QModelIndex());
            }
            break;
        }
        case 7:
            if (const QModelIndex cell = randomPipeCell(r, true); cell.isValid()) {
                const pipe_t before = grid().getPipe(doc.getAt(cell));
                if (before.getType() != midilib::PIPE_OUTPUT) {
                    doc.beginUndoMacro(cell);
                    stack.push(new SetPipeParameterCommand(&doc, cell, before,
                                                           midilib::PARAM_BYPASS, r() % 2));
                    doc.endUndoMacro(cell);
                }
            }
            break;
        case 8:
            if (const QModelIndex cell = randomPipeCell(r, false); cell.isValid()) {
                // Starts from the unmapped pattern, then sets bytes 0, 4 and 5. The number stays
                // below 128, the count of list heads that bytes() reads.
                midilib::ParamMapping m =
                    midilib::ParamMapping::fromU64(midilib::PARAM_MAPPING_UNMAPPED);
                m.data[0] = uint8_t(r() % 256);
                m.data[4] = uint8_t(r() % 3);
                m.data[5] = 0;
                doc.beginUndoMacro(QModelIndex());
                stack.push(new MapCommand(&grid(), cell, 0, uint8_t(r() % 128), m));
                doc.endUndoMacro(QModelIndex());
            }
            break;
        case 9:
            if (const QModelIndex cell = randomPipeCell(r, false); cell.isValid()) {
                const auto mappings = doc.getMappings().getPipeParams(doc.getAt(cell));
                if (!mappings.empty()) {
                    const auto& info = mappings[r() % mappings.size()];
                    doc.beginUndoMacro(QModelIndex());
                    stack.push(
                        new UnmapCommand(&grid(), cell, info.index, info.number, info.mapping));
                    doc.endUndoMacro(QModelIndex());
                } else if (r() % 4 == 0) {
                    doc.beginUndoMacro(QModelIndex());
                    // Reached when the drawn pipe has no mapping, and then one time in four, so
                    // that mappings can pile up between two clearings.
                    stack.push(new ClearAllMappings(&grid()));
                    doc.endUndoMacro(QModelIndex());
                }
            }
            break;
        case 10:
            doc.addAnnotation(randomCell(r), QStringLiteral("c%1").arg(r() % 100), r() % 2);
            break;
        case 11: {
            const QModelIndex cell = randomCell(r);
            if (grid().getRowType(uint16_t(cell.row())) == MidiPipelineTableModel::ROW_COMMENT) {
                if (r() % 2)
                    doc.removeAnnotation(cell);
                else
                    doc.setData(cell,
                                r() % 3 ? QStringLiteral("edited %1").arg(r() % 9) : QString());
            } else if (!doc.getAnnotations().contains(0)) {
                // Only while key 0 is free; otherwise the step does nothing and leaves no state
                // behind.
                doc.addInitialAnnotation(QStringLiteral("first"));
            }
            break;
        }
        case 12: doc.setDescription(QStringLiteral("description %1").arg(r() % 5), true); break;
        case 13: {
            const bool defaults = r() % 2;
            QString names[2][16];
            doc.getPortNames(names, defaults);
            // One of the 32 names is set; the rest go back as they were read, since setPortNames
            // takes the full set.
            names[r() % 2][r() % 16] = QStringLiteral("n%1").arg(r() % 7);
            doc.setPortNames(defaults, names, true);
            break;
        }
        case 14: {
            const int rows = grid().getRowCount();
            if (rows > 1)
                doc.move(doc.index(int(r() % rows), 0), doc.index(int(r() % rows), 0));
            break;
        }
        case 15:
            if (const QModelIndex cell = randomPipeCell(r, true); cell.isValid()) {
                const uint8_t id = doc.getAt(cell);
                const pipe_t before = grid().getPipe(id);
                if (before.getType() > midilib::PIPE_OUTPUT) {
                    pipe_t after = before;
                    // XOR flips the flag, so after differs from before whatever the pipe's state
                    // was.
                    after.data[midilib::PIPE_BYTE_FLAGS] ^= midilib::PIPE_BYPASS_FLAG;
                    doc.beginUndoMacro(cell);
                    stack.push(new SelectParameterCommand(&doc, id, before, after));
                    doc.endUndoMacro(cell);
                }
            }
            break;
        case 16:
        case 17:
            // A parameter of any pipe through the document, as the properties
            // pane and the local API change it; setters may rewrite other fields.
            if (const QModelIndex cell = randomPipeCell(r, false); cell.isValid()) {
                // The values are not fitted to the parameter: an index from 0 to 39 meets any of
                // these, including neighbours such as 127 and 128 and numbers too large for a
                // byte.
                static const uint32_t values[] = {0,  1,  2,   3,   5,   7,   8,    12,   15,
                                                  16, 64, 100, 127, 128, 255, 1000, 65535};
                const uint8_t id = doc.getAt(cell);
                doc.modifyPipe(id, grid().getPipe(id), ParamIndex(r() % 40),
                               values[r() % (sizeof values / sizeof values[0])], r() % 2, nullptr);
            }
            break;
        }
        return kind;
    }

    // The store a step leaves verifies: save writes nothing the hub or the
    // next open would refuse.
    int verified()
    {
        // Receives the loaded pipeline and is dropped; only load's result code counts, and the
        // test takes 0 as success.
        midilib::MidiPipeline pipeline;
        return midilib::MidiPipeline::load(pipeline, &doc.getPipes(), &doc.getMappings(), nullptr,
                                           nullptr);
    }
};

TEST_F(RandomUndoTest, UndoAllRestoresAndRedoAllRepeats)
{
    ModelTesterLog log;
    const auto tester = log.watch(&doc);
    for (unsigned seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 random(seed);
        const std::string initialBytes = bytes();
        // Three lists in step: states[i] is the layout after the i-th recorded change, steps[i]
        // the stack index there and kinds[i] what led to it. Entry 0 is the start, so its kind is
        // -1.
        std::vector<std::string> states{layout()};
        std::vector<int> steps{stack.index()};
        std::vector<int> kinds{-1};
        for (int i = 0; i < 150; ++i) {
            const int kind = randomStep(random);
            ASSERT_EQ(listener.depth, 0) << "after step " << i;
            ASSERT_EQ(verified(), 0) << "after step " << i << " of kind " << kind;
            // A step may do nothing, for instance when it finds no cell to work on. Recording it
            // would make one undo too many below.
            if (stack.index() != steps.back()) {
                states.push_back(layout());
                steps.push_back(stack.index());
                kinds.push_back(kind);
            }
        }
        const std::string final = layout();
        // The decrement sits in the condition because size_t cannot go below zero. With 3 states i
        // starts at 2 and the body sees 1, then 0; with just the start state it is skipped.
        for (size_t i = states.size() - 1; i-- > 0;) {
            stack.undo();
            ASSERT_EQ(layout(), states[i]) << "undo of a step of kind " << kinds[i + 1]
                                           << " back to state " << i << " from " << states[i + 1];
            ASSERT_EQ(listener.depth, 0);
        }
        EXPECT_EQ(bytes(), initialBytes);
        EXPECT_EQ(doc.version(), 0u);
        while (stack.canRedo())
            stack.redo();

        // Redo may give pipes other ids, so the final state is compared by layout and not by
        // bytes.
        EXPECT_EQ(layout(), final);
        EXPECT_TRUE(listener.balanced())
            << listener.changesOutside << " " << listener.unbalancedEnds;
        EXPECT_EQ(listener.begins, listener.ends);
        ASSERT_TRUE(log.messages().isEmpty()) << log.messages().join('\n').toStdString();
        // Next seed from an empty document again.
        while (stack.canUndo())
            stack.undo();
        // clear() drops the commands without undoing them, so the document has to be emptied by
        // undo first.
        stack.clear();
        listener.reset();
    }
}

} // namespace
