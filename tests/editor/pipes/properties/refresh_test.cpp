// How a properties model follows the document and the hub: the deferred
// refresh of the CC and note-lookup pipes, rebuilds, live values, and the
// preview and action toolbar across rebuilds.

#include "PropertiesFixture.h"

#include "foundation/EditorApp.h"

#include <QLabel>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSplitter>
#include <QToolBar>
#include <QVBoxLayout>

using namespace properties;

namespace {

constexpr ParamIndex RESOLUTION = 16;
constexpr ParamIndex DEGREE_COUNT = 19;

// A CC pipe at the given resolution with its maximum at 16383, the largest 14-bit number (2^14 -
// 1), so the tests start from the same range at each resolution.
pipe_t ccAtResolution(unsigned resolution)
{
    pipe_t pipe = MidiPipeFactory::createCC(true);
    midilib::pipeCCNRPNSetResolution(pipe, uint8_t(resolution));
    midilib::pipeCCNRPNSetMax(pipe, 16383);
    return pipe;
}

// Counts the live parameters on a bare model pipe built apart from the model under test, so the
// expected number of hub reads does not come from the code being checked.
int liveParamCount(const pipe_t& pipe)
{
    // Declared before the model pipe that gets its address, so it is destroyed after it.
    BareOwner owner(true);
    const QSharedPointer<BasePipe> model = createModelPipe(pipe, &owner);
    int count = 0;
    for (IParam* param : model->getParams())
        count += asLiveParam(param) != nullptr;
    return count;
}

} // namespace

class RefreshTest : public PropertiesTest
{
protected:
    RefreshTest()
    {
        // The spy listens from construction and so also counts the resets of the first show();
        // tests call resets->clear() after showing a pipe to count from there.
        resets = std::make_unique<QSignalSpy>(model.get(), &QAbstractItemModel::modelReset);
    }

    // A change of one parameter through the document, as an edit elsewhere makes it.
    void change(uint8_t id, ParamIndex param, uint32_t value)
    {
        // The record passed in is the document's current one, so successive calls build on each
        // other and only the named parameter differs.
        ASSERT_TRUE(doc.modifyPipe(id, doc.getPipe(id), param, value, false, nullptr));
    }

    // As a member of the derived class it goes away before the fixture's model that it watches.
    std::unique_ptr<QSignalSpy> resets;
};

TEST_F(RefreshTest, ABurstOfDocumentSignalsGivesOneRebuild)
{
    const uint8_t id = add(ccAtResolution(0));
    show(id);
    resets->clear();
    const QModelIndex cell = doc.getIndex(id);
    // The handlers are called directly, 300 calls without a return to the event loop. They may
    // only ask for a refresh; a rebuild in any of them would show up in the count of 0 below.
    for (int i = 0; i < 100; ++i) {
        model->onDocumentVersionChanged(doc.version());
        model->onParamChanged(cell, RESOLUTION);
        model->onModelDataChanged(cell, cell);
    }
    // Two real edits join the same burst. The rebuild comes after both, so it must show the rows
    // of resolution 1: parameter 1 gone and parameter 2 present.
    change(id, RESOLUTION, 1);
    change(id, 1, 20);
    EXPECT_EQ(resets->count(), 0);
    settle();
    EXPECT_EQ(resets->count(), 1);
    // The rows of the final state.
    EXPECT_FALSE(model->findParamByIndex(1).isValid());
    EXPECT_TRUE(model->findParamByIndex(2).isValid());
    // A second round of events shows that the burst left no further refresh waiting.
    settle();
    EXPECT_EQ(resets->count(), 1);

    // A change that moves no condition goes through the refresh without rebuilding.
    QSignalSpy redraws(model.get(), &QAbstractItemModel::dataChanged);
    // Parameter 2 is active at resolution 1 and its value decides no row, so the same rows stay
    // and the view only gets dataChanged.
    change(id, 2, 21);
    settle();
    EXPECT_EQ(resets->count(), 1);
    EXPECT_GE(redraws.count(), 1);
}

TEST_F(RefreshTest, ResolutionChangeKeepsTheViewsState)
{
    // The small height makes the rows overflow the view, which the scroll bar check further down
    // relies on.
    view->resize(420, 160);
    view->show();
    const uint8_t id = add(ccAtResolution(0));
    // Mapped parameters that go inactive at resolution 1 keep their rows.
    map(id, 1, 40);
    // The second mapping of parameter 1. Its number is kept so that the cell can be recognised
    // after the rebuild, when indexes taken earlier no longer hold.
    const uint16_t kept = map(id, 1, 41);
    map(id, 17, 42);
    show(id);
    settle();
    // Only parameters 1 and 17 are expanded. Both are active at resolution 0 and inactive at 1, so
    // their expansion has to survive a change of state as well as the reset.
    view->setExpanded(model->findParamByIndex(1), true);
    view->setExpanded(model->findParamByIndex(17), true);
    const QModelIndex msb = model->findParamByIndex(1);
    ASSERT_EQ(model->rowCount(msb), 2);
    // Column 0: the Value cells of an inactive parameter's mappings are disabled.
    view->setCurrentIndex(model->index(1, 0, msb));
    // The range must reach past 3, or setValue(3) would be clamped and the later comparison would
    // test less.
    ASSERT_GT(view->verticalScrollBar()->maximum(), 3);
    view->verticalScrollBar()->setValue(3);
    ASSERT_TRUE(view->currentIndex().isValid());
    resets->clear();

    change(id, RESOLUTION, 1);
    settle();
    EXPECT_EQ(resets->count(), 1);
    EXPECT_TRUE(model->findParamByIndex(2).isValid());
    EXPECT_TRUE(model->findParamByIndex(18).isValid());
    // Checks every top-level row, so a row that the rebuild wrongly expanded fails as much as one
    // that it wrongly collapsed.
    for (int r = 0; r < model->rowCount(); ++r) {
        const ParamIndex p = model->index(r, 0).data(PipeModel::ParamIndexRole).toInt();
        SCOPED_TRACE(p);
        EXPECT_EQ(view->isExpanded(model->index(r, 0)), p == 1 || p == 17);
    }
    const QModelIndex current = view->currentIndex();
    ASSERT_TRUE(current.isValid());
    EXPECT_EQ(current.column(), 0);
    // The current cell must still be a mapping below parameter 1, and the mapping number must
    // match too: the parent alone would also accept the first mapping.
    EXPECT_EQ(current.parent(), model->findParamByIndex(1));
    EXPECT_EQ(
        current.data(PipeModel::MappingInfoRole).value<midilib::MidiMappings::param_info_t>().index,
        kept);
    EXPECT_EQ(view->verticalScrollBar()->value(), 3);

    // The current cell's parameter vanishes: the resolution row takes its place.
    view->setCurrentIndex(cell(18, 0));
    ASSERT_EQ(view->currentIndex(), cell(18, 0));
    // Parameter 18 is active at resolution 1 but not at 0 and has no mapping to hold its row, so
    // this edit removes the row under the current cell.
    change(id, RESOLUTION, 0);
    settle();
    EXPECT_EQ(view->currentIndex(), cell(RESOLUTION, 0));

    // A Value cell that stays: the same cell, though its row moved.
    ParamIndex stays = NO_PARAM_INDEX;
    // Takes the first shown parameter from 3 to 15 with an enabled Value cell. Parameters 1 and 2
    // are left out because the resolution switches them on and off.
    for (int r = 0; r < model->rowCount() && stays == NO_PARAM_INDEX; ++r) {
        const ParamIndex p = model->index(r, 0).data(PipeModel::ParamIndexRole).toInt();
        if (p > 2 && p < RESOLUTION && (model->flags(model->index(r, 1)) & Qt::ItemIsEnabled))
            stays = p;
    }
    ASSERT_NE(stays, NO_PARAM_INDEX);
    view->setCurrentIndex(cell(stays, 1));
    const int rowBefore = cell(stays, 1).row();
    // At resolution 1 parameter 2 gets a row while the mapped parameter 1 keeps its own, so the
    // rows after them move down. A current cell restored by row number would land on a different
    // parameter.
    change(id, RESOLUTION, 1);
    settle();
    EXPECT_EQ(view->currentIndex(), cell(stays, 1));
    // Without this check the test would also pass if the row had not moved at all.
    EXPECT_NE(cell(stays, 1).row(), rowBefore);
}

TEST_F(RefreshTest, DegreeCountHidesTheDegreesBeyondIt)
{
    pipe_t d2n = MidiPipeFactory::createDegreeToNote();
    // Parameters 1 to 7 are the degrees here: with a count of 7 each has a row and parameter 8 has
    // none.
    midilib::pipeNLUSetDegreeCount(d2n, 7);
    const uint8_t id = add(d2n);
    show(id);
    for (ParamIndex p = 1; p <= 7; ++p)
        EXPECT_TRUE(model->findParamByIndex(p).isValid()) << p;
    EXPECT_FALSE(model->findParamByIndex(8).isValid());
    change(id, DEGREE_COUNT, 5);
    // Confirms that the document took the edit before the rows are judged, so a failure below
    // points at the refresh.
    ASSERT_EQ(midilib::pipeNLUGetDegreeCount(doc.getPipe(id)), 5u);
    settle();
    EXPECT_TRUE(model->findParamByIndex(5).isValid());
    EXPECT_FALSE(model->findParamByIndex(6).isValid());
    EXPECT_FALSE(model->findParamByIndex(7).isValid());

    // A mapping brings degree VI back, inactive.
    map(id, 6, 50);
    settle();
    // The mapping brings back its own parameter only; degree 7 is just as inactive but unmapped,
    // and stays hidden.
    EXPECT_FALSE(model->findParamByIndex(7).isValid());
    EXPECT_EQ(cell(6, 0).data(PipeModel::InactiveTextRole).toString(),
              QStringLiteral("Inactive at this degree count."));
}

TEST_F(RefreshTest, AQueuedRefreshCanRunAtOnce)
{
    const uint8_t id = add(ccAtResolution(0));
    show(id);
    resets->clear();
    change(id, RESOLUTION, 1);
    // The edit has only queued the refresh, so the model still shows the rows of resolution 0.
    EXPECT_FALSE(model->findParamByIndex(2).isValid());
    // Runs the queued refresh inside the call, without the event loop, for callers that need the
    // new rows at once.
    model->flushConditionalRefresh();
    EXPECT_EQ(resets->count(), 1);
    EXPECT_TRUE(model->findParamByIndex(2).isValid());
    // The timer finds nothing left to do.
    settle();
    EXPECT_EQ(resets->count(), 1);
    // With nothing queued the call must not reset the model, as a reset would needlessly disturb
    // the views.
    model->flushConditionalRefresh();
    EXPECT_EQ(resets->count(), 1);
}

TEST_F(RefreshTest, RebuildingParameterOfAnotherTypeRebuildsAtOnce)
{
    const uint8_t id = add(MidiPipeFactory::createEqualizer());
    show(id);
    ParamIndex kind = NO_PARAM_INDEX, band = NO_PARAM_INDEX;
    // Finds the two parameters by their flags rather than by fixed numbers: kind is one whose
    // change rebuilds the rows, band the first other parameter with a positive index.
    for (int r = 0; r < model->rowCount(); ++r) {
        const QModelIndex row = model->index(r, 0);
        const ParamIndex p = row.data(PipeModel::ParamIndexRole).toInt();
        if (row.data(PipeModel::ParamFlagsRole).toUInt() & PARAM_FLAG_REBUILDS_ROWS)
            kind = p;
        else if (p > 0 && band == NO_PARAM_INDEX)
            band = p;
    }
    ASSERT_NE(kind, NO_PARAM_INDEX);
    resets->clear();
    // An ordinary parameter must not reset the model; it is the counterpart to the flagged one
    // that follows.
    change(id, band, 3);
    EXPECT_EQ(resets->count(), 0);
    change(id, kind, 2);
    EXPECT_EQ(resets->count(), 1); // before any event ran
    // The immediate rebuild must not leave a deferred one behind, which would raise the count to 2
    // here.
    settle();
    EXPECT_EQ(resets->count(), 1);
}

TEST_F(RefreshTest, RefreshAfterThePipeWasRemovedDoesNothing)
{
    const uint8_t id = add(ccAtResolution(0));
    show(id);
    const QVector<int> rows = shownParams();
    resets->clear();
    // Queues a refresh, and the pipe is removed before the event loop can run it. The refresh then
    // finds no pipe under its id and must leave the rows as they were.
    change(id, RESOLUTION, 1);
    doc.removePipe(doc.getIndex(id));
    ASSERT_FALSE(doc.getIndex(id).isValid());
    settle();
    EXPECT_EQ(resets->count(), 0);
    EXPECT_EQ(shownParams(), rows);
}

TEST_F(RefreshTest, OneHubReadPerLiveParameterPerChange)
{
    struct Case
    {
        const char* name;
        pipe_t pipe;
    };
    // One pipe that reads its values directly and one that goes through the deferred refresh; both
    // must cost the same number of reads.
    const Case cases[] = {
        {"CC Table", MidiPipeFactory::createCCBank(true)},
        {"CC, through the deferred refresh", ccAtResolution(0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int live = liveParamCount(c.pipe);
        // With no live parameters the comparisons below would hold as 0 == 0.
        ASSERT_GT(live, 0);
        const uint8_t id = add(c.pipe);
        CountingLiveInfo info;
        show(id, &info);
        settle();
        // Showing the pipe reads each live parameter once, and the settled event loop adds no
        // second round.
        EXPECT_EQ(info.fetches, live);
        pipe_t fromHub = doc.getPipe(id);
        // Flips the lowest bit of the first data byte, so that the record differs from the one
        // shown and counts as a change.
        fromHub.data[0] ^= 0x01;
        model->onPipeChanged(id, fromHub);
        settle();
        // The total is cumulative: one round from show() and one from the change. With 3 live
        // parameters it would go from 3 to 6.
        EXPECT_EQ(info.fetches, 2 * live);
        // Another pipe's change reads nothing.
        model->onPipeChanged(uint8_t(id + 1), fromHub);
        settle();
        EXPECT_EQ(info.fetches, 2 * live);
    }
    // Without device facts the live values read 0.
    const uint8_t table = add(MidiPipeFactory::createCCBank(true));
    show(table);
    EXPECT_EQ(cell(9, 1).data(Qt::EditRole).value<IntegerValue>().value, 0);
}

// A properties panel: a widget with a layout for the toolbar and a splitter
// for the preview.
class PanelTest : public ::testing::Test
{
protected:
    // The members are built in the order of their declaration, not of this list, so the stack and
    // the sync exist before the document that takes them. Splitter, tree and delegate are raw
    // pointers because their Qt parents delete them.
    PanelTest()
        : doc(nullptr, &stack, 256, 64, nullptr, nullptr, sync, nullptr), layout(&panel),
          splitter(new QSplitter(Qt::Vertical, &panel)), tree(new QTreeView(splitter)),
          delegate(new ParamDelegate(tree))
    {
        PipeModel::registerMetaTypes();
        layout.addWidget(splitter);
        // Stands in for the real previews: a plain label for the three listed type codes, null for
        // any other pipe. The factory is static and so shared by all models in the process.
        PipeModel::setPreviewFactory([](const PipeModel&, const pipe_t& pipe, QWidget* parent) {
            const unsigned type = pipe.getType();
            return type == 14 || type == 15 || type == 24 ? new QLabel("preview", parent) : nullptr;
        });
        model = std::make_unique<PipeModel>(&panel, &layout, splitter, *delegate, names);
        tester = std::make_unique<QAbstractItemModelTester>(
            model.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
        tree->setModel(model.get());
        // The settings outlive a single test, so a splitter state saved by an earlier one is
        // dropped before it can be restored here.
        EditorApp::getSettings()->remove(QStringLiteral("previewSection"));
    }
    // The tester and the view let go of the model before it is destroyed. After a test that has
    // already reset them these calls do nothing. The static factory is cleared last so that it
    // does not reach other tests.
    ~PanelTest() override
    {
        tester.reset();
        tree->setModel(nullptr);
        model.reset();
        PipeModel::setPreviewFactory(nullptr);
    }
    // Puts the pipe behind a new input of its own, at the column equal to the column count of that
    // input's row, and returns its id. Each call therefore works on a separate pipeline row.
    uint8_t addModifier(const pipe_t& pipe)
    {
        const QModelIndex input =
            doc.addNewPipe(MidiPipeFactory::createInput(0), QModelIndex(), true);
        const int column = doc.getTableModel().getColumns(uint16_t(input.row()));
        return doc.getAt(doc.addNewPipe(pipe, doc.index(input.row(), column), true));
    }
    void show(uint8_t id) { model->setModelData(id, &doc, nullptr, 63); }

    // Declared ahead of the document, which receives the stack and the sync, so that both outlive
    // it.
    QUndoStack stack;
    RecordingSync sync;
    PipelineModel doc;
    BasePipeNameProvider names;
    QWidget panel;
    QVBoxLayout layout;
    QSplitter* splitter;
    QTreeView* tree;
    ParamDelegate* delegate;
    std::unique_ptr<PipeModel> model;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

TEST_F(PanelTest, PreviewAndToolbarSurviveRebuildsOfTheSamePipe)
{
    const uint8_t eq = addModifier(MidiPipeFactory::createEqualizer());
    show(eq);
    // A QPointer turns null when its widget is deleted, which lets the test tell a kept preview
    // from one that was destroyed and recreated.
    QPointer<QWidget> preview = model->getPreview();
    ASSERT_TRUE(preview);
    EXPECT_EQ(splitter->indexOf(preview), 1);
    EXPECT_EQ(model->getActionToolbar(), nullptr);
    // Showing the same id with the same type again and refreshing the catalog both rebuild, yet
    // the preview widget has to stay the same object.
    show(eq);
    model->refreshParameterCatalog();
    EXPECT_EQ(model->getPreview(), preview.data());

    // Same id, new type code: both recreated.
    splitter->setSizes({120, 40});
    const QByteArray state = splitter->saveState();
    // Replaces the record under the same id, so a model that compared ids alone would wrongly keep
    // the equalizer's preview.
    doc.onPipeChanged(eq, MidiPipeFactory::createLFO());
    ASSERT_EQ(doc.getPipe(eq).getType(), MidiPipeFactory::createLFO().getType());
    show(eq);
    EXPECT_FALSE(preview);
    EXPECT_TRUE(model->getPreview());
    EXPECT_EQ(EditorApp::getSettings()->value("previewSection").toByteArray(), state);

    // A pipe with actions: a toolbar at the top of the layout, no preview.
    const uint8_t filter = addModifier(MidiPipeFactory::createFilterType(3));
    show(filter);
    EXPECT_FALSE(model->getPreview());
    QPointer<QToolBar> toolbar = model->getActionToolbar();
    ASSERT_TRUE(toolbar);
    // Position 0 puts the toolbar above the splitter, which the constructor added to the layout
    // first.
    EXPECT_EQ(layout.indexOf(toolbar), 0);
    QStringList names;
    for (QAction* action : toolbar->actions())
        names << action->text();
    EXPECT_EQ(names, (QStringList{"Enable All", "Disable All", "Invert"}));
    show(filter);
    // Showing the same filter again keeps the same toolbar object.
    EXPECT_EQ(model->getActionToolbar(), toolbar.data());

    // Running an action is one undoable change of the shown pipe.
    const size_t version = doc.version();
    const pipe_t before = doc.getPipe(filter);
    toolbar->actions().at(2)->trigger();
    EXPECT_EQ(doc.version(), version + 1);
    EXPECT_NE(doc.getPipe(filter), before);

    // Another pipe of the same type gets its own toolbar.
    const uint8_t other = addModifier(MidiPipeFactory::createFilterType(1));
    show(other);
    // Same type but another id: the old toolbar has to be deleted, not reused.
    EXPECT_FALSE(toolbar);
    EXPECT_TRUE(model->getActionToolbar());
}

TEST_F(PanelTest, PreviewStateIsRestoredAndSavedOnDestruction)
{
    const uint8_t eq = addModifier(MidiPipeFactory::createEqualizer());
    show(eq);
    splitter->setSizes({100, 60});
    const QByteArray state = splitter->saveState();
    // The factory gives this pipe no preview, so showing it removes the equalizer's and must store
    // the splitter state at that moment.
    const uint8_t transpose = addModifier(MidiPipeFactory::createTranspose(1));
    show(transpose);
    EXPECT_EQ(EditorApp::getSettings()->value("previewSection").toByteArray(), state);
    // Moves the splitter while no preview is shown. The equalizer's return must bring back the
    // saved 100 to 60 state, not keep this one.
    splitter->setSizes({150, 10});
    show(eq);
    EXPECT_EQ(splitter->saveState(), state);

    // Sizes that have not been stored yet, so the settings can match them only if the model's
    // destruction saves them.
    splitter->setSizes({90, 70});
    const QByteArray last = splitter->saveState();
    // The same order as in the destructor, done early because the check needs the model gone while
    // the splitter still exists.
    tester.reset();
    tree->setModel(nullptr);
    model.reset();
    EXPECT_EQ(EditorApp::getSettings()->value("previewSection").toByteArray(), last);
}
