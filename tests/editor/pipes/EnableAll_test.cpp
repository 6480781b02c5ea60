#include "ModelTestSupport.h"

using namespace modeltest;

namespace {

const InvertablePipe* invertable(const Built& built)
{
    return dynamic_cast<const InvertablePipe*>(built.model.data());
}

bool switchOn(const Built& built, const pipe_t& pipe, int paramIndex)
{
    return built[paramIndex].getEditValue(pipe).value<BoolValue>().value;
}

// "Enable All" must name each index from the first to the last of the run,
// in order, whatever the switches hold; "Disable All" the same with 0.
void expectWholeRun(const InvertablePipe& model, const pipe_t& pipe, int first, int last)
{
    Pairs on, off;
    for (int i = first; i <= last; ++i) {
        on.emplace_back(i, 1u);
        off.emplace_back(i, 0u);
    }
    EXPECT_EQ(model.getActionUpdate(pipe, "Enable All").params, on);
    EXPECT_EQ(model.getActionUpdate(pipe, "Disable All").params, off);
}

} // namespace

// The switch models: each switch of the run, the last one included, reads
// "on" once "Enable All" went through the codec, and "off" after "Disable All".
TEST(EnableAll, CoversEveryIndexOfItsRun)
{
    struct Model
    {
        const char* name;
        unsigned typeCode;
        int first, last;
    };
    const Model models[] = {
        {"Filter", 4, 1, 18}, {"Channel Filter", 17, 1, 16}, {"Dispatcher", 21, 1, 16}};
    for (const Model& m : models) {
        SCOPED_TRACE(m.name);
        const pipe_t none = pipeOfType(m.typeCode);
        Built built(none);
        const InvertablePipe* model = invertable(built);
        ASSERT_NE(model, nullptr);
        ASSERT_TRUE(model->hasBulkActions());
        EXPECT_EQ(model->getFirstInvertableParam(), m.first);
        EXPECT_EQ(model->getLastInvertableParam(), m.last);
        expectWholeRun(*model, none, m.first, m.last);

        const pipe_t all = applied(none, model->getActionUpdate(none, "Enable All"));
        for (int i = m.first; i <= m.last; ++i)
            EXPECT_TRUE(switchOn(built, all, i)) << "switch " << i;
        // Already on: still every index, so the run is written whole.
        expectWholeRun(*model, all, m.first, m.last);

        const pipe_t cleared = applied(all, model->getActionUpdate(all, "Disable All"));
        for (int i = m.first; i <= m.last; ++i)
            EXPECT_FALSE(switchOn(built, cleared, i)) << "switch " << i;
    }
}

// Every model the factory builds with bulk actions, those added later
// included: "Enable All" spans its whole run, and each index of the run is
// a switch of the model, so "Invert" of the enabled pipe turns all of it off.
TEST(EnableAll, EveryBulkModelSpansItsRun)
{
    int withActions = 0;
    for (unsigned code = 0; code < 64; ++code) {
        const pipe_t pipe = pipeOfType(code);
        Built built(pipe);
        const InvertablePipe* model = invertable(built);
        if (!model || !model->hasBulkActions())
            continue;
        SCOPED_TRACE(testing::Message() << "type code " << code);
        ++withActions;
        const int first = model->getFirstInvertableParam();
        const int last = model->getLastInvertableParam();
        ASSERT_LE(first, last);
        expectWholeRun(*model, pipe, first, last);

        const pipe_t all = applied(pipe, model->getActionUpdate(pipe, "Enable All"));
        Pairs off;
        for (int i = first; i <= last; ++i) {
            ASSERT_NE(param(*built.model, i), nullptr) << "no switch " << i;
            off.emplace_back(i, 0u);
        }
        EXPECT_EQ(model->getActionUpdate(all, "Invert").params, off);
    }
    EXPECT_GE(withActions, 3);
}
