// A parameter change through the document, undone and redone, gives back the
// whole record of before and after it, also where the setter rewrites other
// fields of the record.

#include "document_fixture.h"

#include "device/HeapPipes.h"
#include "pipe_library/midi_pipe_params.h"
#include "tests/support/midilib/type_records.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// The hub's copy of the records, kept only from the messages it is sent.
struct HubMirror : midilib::MidiPipes::IListener
{
    HeapPipes records{256, 0};

    void onPipeChange(unsigned char index, pipe_t, pipe_t newPipe) override
    {
        records.getPipes()[index] = newPipe;
    }
    // A parameter message carries no record, so the same setter runs on the copy. The result
    // matches the document's record only if the copy held the right record beforehand, which is
    // why the test seeds it.
    void onPipeParamChange(unsigned char index, midilib::ParamIndex param,
                           unsigned int value) override
    {
        records.setPipeParam(index, param, value, nullptr, nullptr);
    }
    void onPipelineChange(unsigned char, unsigned char) override {}
    void onPipeOrderChange(unsigned char, unsigned char) override {}
    void onClearPipes() override {}
    void onBeginChanges() override {}
    void onEndChanges() override {}
};

class ParameterUndoTest : public DocumentTest
{
protected:
    // Tens of thousands of changes: the model tester would take minutes.
    ParameterUndoTest() : DocumentTest(256, 64, false) {}

    // The pipe of `record` in the document: a modifier behind an Input, an
    // event source as a pipeline of its own.
    uint8_t place(const pipe_t& record)
    {
        // The id of a new pipeline is found by comparing: the ids in use are noted first, and the
        // first one from 1 that was empty then and is filled now is returned. With 1 and 2 in use
        // and the pipe put at 3, the scan passes 1 and 2 and returns 3. A return of 0 means
        // nothing was added, and the callers assert against it.
        if (record.isEventSource()) {
            std::vector<bool> used;
            for (unsigned id = 0; id < doc.getPipes().getCount(); ++id)
                used.push_back(!doc.getPipes().at(uint8_t(id)).isEmpty());
            doc.addNewPipe(record, QModelIndex(), true);
            for (unsigned id = 1; id < used.size(); ++id)
                if (!used[id] && !doc.getPipes().at(uint8_t(id)).isEmpty())
                    return uint8_t(id);
            return 0;
        }
        return append(addInput(0), record);
    }

    HubMirror hub;

    static std::string hex(const pipe_t& p)
    {
        static const char digits[] = "0123456789abcdef";
        std::string out;
        // Two digits and a space per byte, so 0x3f becomes "3f ". Comparing this text instead of
        // the records makes a failed assertion show which byte differs.
        for (unsigned char b : p.data) {
            out += digits[b >> 4];
            out += digits[b & 15];
            out += ' ';
        }
        return out;
    }
};

TEST_F(ParameterUndoTest, UndoAndRedoGiveBackTheWholeRecord)
{
    const uint32_t values[] = {0,   1,   2,    3,    4,     7,     8,     12,
                               15,  16,  63,   64,   100,   127,   128,   200,
                               255, 256, 1000, 4096, 11000, 32767, 65535, 0xFFFFFFFFu};
    int changed = 0;
    for (const NamedRecord& kind : factoryRecordsOfEveryType()) {
        if (kind.record.getType() == midilib::PIPE_INPUT)
            continue; // its port is SetInputPortCommand's
        const uint8_t pipe = place(kind.record);
        ASSERT_NE(pipe, 0) << kind.name;
        stack.clear();
        hub.records.getPipes()[pipe] = grid().getPipe(pipe);
        // An Output's setter goes through the builder's graph check, which
        // the mirror does not run.
        const bool mirrored = kind.record.getType() != midilib::PIPE_OUTPUT;
        for (unsigned param = 0; param < 72; ++param) {
            for (uint32_t value : values) {
                const pipe_t before = grid().getPipe(pipe);
                const int steps = stack.index();
                doc.modifyPipe(pipe, before, ParamIndex(param), value, false, nullptr);
                // The index is back at 0 after each round, so without a new step the undo below
                // would do nothing and prove nothing.
                if (stack.index() == steps)
                    continue;
                const pipe_t after = grid().getPipe(pipe);
                if (after != before)
                    ++changed;
                const std::string what = std::string(kind.name) + " parameter "
                                         + std::to_string(param) + " = " + std::to_string(value);
                // The mirror joins after the edit and so still holds the record from before it.
                // The undo messages have to leave it at that record, and the redo messages have to
                // take it from there to the edited one.
                doc.setMidiPipesListener(&hub);
                stack.undo();
                ASSERT_EQ(hex(grid().getPipe(pipe)), hex(before)) << what;
                if (mirrored) {
                    ASSERT_EQ(hex(hub.records.at(pipe)), hex(before)) << what << ", the hub";
                }
                stack.redo();
                ASSERT_EQ(hex(grid().getPipe(pipe)), hex(after)) << what;
                if (mirrored) {
                    ASSERT_EQ(hex(hub.records.at(pipe)), hex(after)) << what << ", the hub";
                }
                // Ends the round on the starting record, so the values do not build on each other:
                // 1 and then 2 for one parameter both start from the same bytes.
                stack.undo();
                ASSERT_EQ(hex(grid().getPipe(pipe)), hex(before)) << what;
                doc.setMidiPipesListener(&listener);
                hub.records.getPipes()[pipe] = before;
            }
        }
    }
    // Guards against a run that passes because nearly every change was refused; steps that left
    // the bytes alone are not counted.
    EXPECT_GT(changed, 1000);
}

TEST_F(ParameterUndoTest, UndoAndRedoKeepALaterChangeTheHubMade)
{
    namespace cc = midilib::cc_param;
    namespace nlu = midilib::note_lookup_param;
    namespace delay = midilib::delay_param;
    // The document sets the edited parameter to value, then the hub sets byHub to hubValue in the
    // same record. The two parameters of a case differ, so undoing the first must not touch the
    // second.
    struct Case
    {
        const char* name;
        pipe_t record;
        unsigned edited;
        uint32_t value;
        unsigned byHub;
        uint32_t hubValue;
    };
    const Case cases[] = {
        {"CC channel, then the hub's resolution", MidiPipeFactory::createCC(true), cc::CHANNEL, 9,
         cc::RESOLUTION, 1},
        {"CC NRPN channel, then the hub's resolution", MidiPipeFactory::createCCNRPN(true, true),
         cc::CHANNEL, 9, cc::RESOLUTION, 0},
        {"CC RPN resolution, then the hub's channel", MidiPipeFactory::createCCNRPN(false, true),
         cc::RESOLUTION, 1, cc::CHANNEL, 12},
        {"Degree to Note base, then the hub's degree count", MidiPipeFactory::createDegreeToNote(),
         nlu::BASE_NOTE, 5, nlu::DEGREE_COUNT, 3},
        {"Delay dry/wet, then the hub's feedback", MidiPipeFactory::createDelay(), delay::DRY_WET,
         200, delay::FEEDBACK, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint8_t pipe = place(c.record);
        ASSERT_NE(pipe, 0);
        const auto read = [&](unsigned param) {
            return midilib::MidiPipelineBuilder::getPipeParam(pipe, grid().getPipe(pipe),
                                                              midilib::ParamIndex(param), nullptr,
                                                              nullptr, &doc.getPipes());
        };
        const uint32_t old = read(c.edited);
        const pipe_t before = grid().getPipe(pipe);
        ASSERT_TRUE(doc.modifyPipe(pipe, before, ParamIndex(c.edited), c.value, false, nullptr));
        // Read back because the setter may store another value than it was given. It must differ
        // from the old one, or the undo check would pass without an undo.
        const uint32_t edited = read(c.edited);
        ASSERT_NE(edited, old);

        // The hub changes another parameter of the record itself.
        HeapPipes scratch{256, 0};
        // The hub's record starts from the edited one, so it holds both changes, and it reaches
        // the document as a whole record after the undo step was made.
        scratch.getPipes()[pipe] = grid().getPipe(pipe);
        scratch.setPipeParam(pipe, midilib::ParamIndex(c.byHub), c.hubValue, nullptr, nullptr);
        doc.onPipeChanged(pipe, scratch.getPipes()[pipe]);
        const uint32_t byHub = read(c.byHub);
        ASSERT_EQ(byHub, c.hubValue);

        // Putting back the whole earlier record here would lose the hub's change. In the Delay
        // case feedback must still read 30 both when dry/wet is back at its old value and when the
        // redo has set it again.
        stack.undo();
        EXPECT_EQ(read(c.edited), old);
        EXPECT_EQ(read(c.byHub), byHub) << hex(grid().getPipe(pipe)) << "after undo";
        stack.redo();
        EXPECT_EQ(read(c.edited), edited);
        EXPECT_EQ(read(c.byHub), byHub) << hex(grid().getPipe(pipe)) << "after redo";
        stack.clear();
    }
}

} // namespace
