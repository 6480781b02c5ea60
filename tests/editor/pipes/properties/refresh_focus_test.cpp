// The conditional refresh puts the current cell back on the row it was on,
// also when that row's parameter has no ParamIndex (the catalog "Parameter"
// row of the CC pipes).

#include "PropertiesFixture.h"

#include <QSignalSpy>

using namespace properties;

namespace {

// The edit of this parameter in the test changes which rows the CC pipes show, which forces the
// rebuild under test.
constexpr ParamIndex RESOLUTION = 16;

class RefreshFocusTest : public PropertiesTest
{
protected:
    void change(uint8_t id, ParamIndex param, uint32_t value)
    {
        // A failed ASSERT leaves only this helper, so the calling test would run on to its own
        // checks.
        ASSERT_TRUE(doc.modifyPipe(id, doc.getPipe(id), param, value, false, nullptr));
    }
};

TEST_F(RefreshFocusTest, CurrentCellOnARowWithoutParamIndexStaysThere)
{
    struct Case
    {
        const char* name;
        pipe_t pipe;
        int column;
    };
    const Case cases[] = {
        {"CC, name cell", MidiPipeFactory::createCC(true), 0},
        {"CC, value cell", MidiPipeFactory::createCC(true), 1},
        {"CC RPN, name cell", MidiPipeFactory::createCCNRPN(false, true), 0},
        {"CC NRPN, map cell", MidiPipeFactory::createCCNRPN(true, true), 2},
    };
    view->resize(420, 300);
    view->show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint8_t id = add(c.pipe);
        show(id);
        settle();
        const QModelIndex parameterRow = model->findParamByIndex(NO_PARAM_INDEX);
        ASSERT_TRUE(parameterRow.isValid());
        view->setCurrentIndex(parameterRow.siblingAtColumn(c.column));
        ASSERT_EQ(view->currentIndex(), parameterRow.siblingAtColumn(c.column));
        // Created after the first show has settled, so the count of 1 below covers only the
        // rebuild caused by the edit.
        QSignalSpy resets(model.get(), &QAbstractItemModel::modelReset);

        const unsigned resolution = midilib::pipeCCNRPNGetResolution(doc.getPipe(id));
        // Any resolution but 0 goes to 0, and 0 goes to 1, so the edit is a real change whatever
        // the factory chose.
        change(id, RESOLUTION, resolution == 0 ? 1 : 0);
        settle();
        ASSERT_EQ(resets.count(), 1); // the rows were rebuilt
        const QModelIndex current = view->currentIndex();
        ASSERT_TRUE(current.isValid());
        EXPECT_EQ(current.siblingAtColumn(0).data(PipeModel::ParamIndexRole).toInt(),
                  NO_PARAM_INDEX);
        // The row is looked up again because a model reset invalidates parameterRow; comparing
        // with the old index would prove nothing.
        EXPECT_EQ(current, model->findParamByIndex(NO_PARAM_INDEX).siblingAtColumn(c.column));
        // The current cell must be a top-level row, not a mapping below one.
        EXPECT_FALSE(current.parent().isValid());
    }
}

} // namespace
