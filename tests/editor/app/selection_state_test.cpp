// The expanded properties rows as the document keeps them for undo and redo,
// and the "Not Enough Space" question.

#include "AppTestSupport.h"
#include "DocumentTestSupport.h"

#include "dialogs/MappingDialog.h"
#include "pipe_library/midi_pipe_factory.h"
#include "pipes/properties/PipeModel.h"
#include "views/PipelineView.h"
#include "views/TempAnnotationProxyModel.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

using midilib::MidiPipeFactory;

namespace {

// Runs a whole editor window and checks that the document, the grid's selection and the properties
// pane stay in step. The fixture finds the pane and its model in the window, adds pipes through
// the document and selects cells through the grid; events are pumped after such steps before
// results are read. Pipes are followed by id, with id 0 standing for no pipe in the document. The
// bytes built here are the expected form of a pipe's expanded rows: version, count, then the
// values, each a 32-bit integer. The count is passed apart from the values so that a test can make
// the two disagree. Other tests cover the question about duplicates that do not fit and the
// comment budget in the status bar.
QByteArray stateBytes(qint32 version, qint32 count, std::initializer_list<qint32> values)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << version << count;
    for (qint32 v : values)
        out << v;
    return bytes;
}

class SelectionState : public ::testing::Test
{
protected:
    // The window already exists here, because the editor is a member built with the fixture. The
    // assertions end the set-up early when the tree or its model is not found, so no test body
    // runs with a null pointer.
    void SetUp() override
    {
        clearEditorSettings();
        properties = window().findChild<QTreeView*>(QStringLiteral("properties"));
        ASSERT_NE(properties, nullptr);
        model = qobject_cast<PipeModel*>(properties->model());
        ASSERT_NE(model, nullptr);
    }
    tolvane_editor& window() const { return *editor.window; }
    static void settle()
    {
        // Handling one event can post another, so a single pass may leave work behind. Five passes
        // are a fixed bound, not a wait until the queue is empty.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
    void select(const QModelIndex& index)
    {
        // The selection goes in through the grid and the pane is left to follow it, so a later
        // check of the model's pipe id also covers the link between the two.
        window().getPipelineView()->selectSingle(index);
        settle();
    }
    // Two Transpose pipes after an Input; their grid indexes.
    std::pair<QModelIndex, QModelIndex> addPipes()
    {
        PipelineModel& doc = *window().document();
        const QModelIndex input =
            doc.addNewPipe(MidiPipeFactory::createInput(0), QModelIndex(), true);
        // The row is reached through the pipe's id: the table gives the id in column 0 of the
        // Input's row, and the document gives the index which that id has now. The Transposes then
        // go into columns 1 and 2 of the same row.
        const int row = doc.getIndex(doc.getTableModel().getAt(uint16_t(input.row()), 0)).row();
        doc.addNewPipe(MidiPipeFactory::createTranspose(1), doc.index(row, 1), true);
        doc.addNewPipe(MidiPipeFactory::createTranspose(2), doc.index(row, 2), true);
        settle();
        // These are indexes of the document's model, not of the view's proxy; code that needs a
        // position on screen has to map them first.
        return {doc.index(row, 1), doc.index(row, 2)};
    }
    bool gridSelects(const QModelIndex& cell) const
    {
        return window().getPipelineView()->isSelected(cell);
    }
    bool gridSelectsNothing() const
    {
        // Asks the selection model as a whole, so a selection left on some other cell also counts.
        return !window().getPipelineView()->selectionModel()->hasSelection();
    }
    QByteArray savedDocument() const
    {
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        // An ASSERT macro returns without a value and so cannot be used in a function that returns
        // bytes; a failed save is reported here and the test goes on.
        EXPECT_TRUE(window().document()->save(out));
        return bytes;
    }
    void loadDocument(const QByteArray& bytes)
    {
        QDataStream in(bytes);
        // A failure here leaves only this helper, not the calling test.
        ASSERT_TRUE(window().document()->load(in));
        settle();
    }
    int paramAt(int row) const
    {
        // The serialized state names a row by its parameter index, so the tests translate a row
        // number with this before they compare bytes.
        return model->index(row, 0).data(PipeModel::ParamIndexRole).toInt();
    }

    ScriptedEditor editor;
    // Both pointers are borrowed from the window's own objects, so they are good only as long as
    // the editor above.
    QTreeView* properties = nullptr;
    PipeModel* model = nullptr;
};

} // namespace

TEST_F(SelectionState, ExpandedRowsAsBytesAndBack)
{
    const auto [first, second] = addPipes();
    const uint8_t firstId = window().document()->getAt(first);
    const uint8_t secondId = window().document()->getAt(second);
    select(first);
    // Row 1 is expanded next, so the model needs at least two rows.
    ASSERT_GT(model->rowCount(), 1);
    properties->setExpanded(model->index(1, 0), true);
    const int expandedParam = paramAt(1);

    // The shown pipe is captured before it is serialized.
    EXPECT_EQ(window().propertiesState().serializePipePropertiesState(firstId),
              stateBytes(1, 1, {expandedParam}));
    // The second pipe has not been shown or given a state yet, and it still yields a full header
    // with a count of 0 rather than an empty array.
    EXPECT_EQ(window().propertiesState().serializePipePropertiesState(secondId),
              stateBytes(1, 0, {}));
    EXPECT_EQ(window().propertiesState().serializePipePropertiesState(0), stateBytes(1, 0, {}));
    // The empty state is two 32-bit integers, 2 x 4 = 8 bytes.
    EXPECT_EQ(stateBytes(1, 0, {}).size(), 8);

    // Given back for the other pipe: its rows open when it is shown.
    window().propertiesState().restoreSerializedPipePropertiesState(
        secondId, stateBytes(1, 1, {expandedParam}));
    select(second);
    ASSERT_EQ(model->getPipeId(), secondId);
    EXPECT_TRUE(properties->isExpanded(model->index(1, 0)));
    // The second pipe must not stay on show for the checks below: serializing the shown pipe
    // captures its open rows first, which would hide that its entry was dropped.
    select(first);

    // Bytes that do not read back drop the pipe's entry.
    const struct
    {
        const char* name;
        QByteArray bytes;
    } bad[] = {
        {"version 2", stateBytes(2, 1, {expandedParam})},
        {"count beyond the values", stateBytes(1, 2, {expandedParam})},
        {"truncated header", stateBytes(1, 1, {expandedParam}).left(6)},
    };
    // One value makes 12 bytes. A count of 2 would need 16, so reading runs out at the second
    // value; cutting to 6 bytes leaves the version whole and ends inside the count.
    for (const auto& c : bad) {
        SCOPED_TRACE(c.name);
        // A good entry goes in first on each pass, so the empty result afterwards shows that the
        // bad bytes removed it and not that there was none.
        window().propertiesState().restoreSerializedPipePropertiesState(
            secondId, stateBytes(1, 1, {expandedParam}));
        window().propertiesState().restoreSerializedPipePropertiesState(secondId, c.bytes);
        EXPECT_EQ(window().propertiesState().serializePipePropertiesState(secondId),
                  stateBytes(1, 0, {}));
    }
    window().propertiesState().restoreSerializedPipePropertiesState(
        secondId, stateBytes(1, 1, {expandedParam}));
    window().propertiesState().clearSerializedPipePropertiesState(secondId);
    EXPECT_EQ(window().propertiesState().serializePipePropertiesState(secondId),
              stateBytes(1, 0, {}));
    // Id 0 takes no entry even from well-formed bytes.
    window().propertiesState().restoreSerializedPipePropertiesState(
        0, stateBytes(1, 1, {expandedParam}));
    EXPECT_EQ(window().propertiesState().serializePipePropertiesState(0), stateBytes(1, 0, {}));
}

TEST_F(SelectionState, NotEnoughSpaceQuestion)
{
    const struct
    {
        const char* name;
        // The two numbers feed different texts: rowPipes goes into the question and fitting into
        // the button. Each has its own singular, so 2 fitting of a row of 1 gives "1 pipe row"
        // beside "first 2 pipes", and 1 fitting drops the number from the button.
        uint16_t fitting, rowPipes;
        const char* text;
        const char* button;
        bool clickDuplicate;
    } cases[] = {
        {"one of three fits", 1, 3,
         "There's not enough space for duplicating 3 pipes row. How to proceed?",
         "&Duplicate first pipe", true},
        {"two of a row of one", 2, 1,
         "There's not enough space for duplicating 1 pipe row. How to proceed?",
         "&Duplicate first 2 pipes", true},
        {"cancelled", 2, 5, "There's not enough space for duplicating 5 pipes row. How to proceed?",
         "&Duplicate first 2 pipes", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        editor.dialogs->asked.clear();
        // The answer is queued before the call, since the question is put and answered inside it.
        // The call returns true for the duplicate button and false for Cancel.
        editor.dialogs->promptAnswers.push_back(c.clickDuplicate ? QString::fromLatin1(c.button)
                                                                 : QStringLiteral("&Cancel"));
        EXPECT_EQ(window().insertFlows().askForDuplicateResolution(c.fitting, c.rowPipes),
                  c.clickDuplicate);
        // The checks below read entry 0, so the test stops here if nothing was asked.
        ASSERT_EQ(editor.dialogs->asked.size(), 1u);
        EXPECT_EQ(editor.dialogs->asked[0].title, QStringLiteral("Not Enough Space"));
        EXPECT_EQ(editor.dialogs->asked[0].text, QString::fromLatin1(c.text));
        QStringList buttons = editor.dialogs->asked[0].buttons; // in the style's order
        // Button order differs between platform styles; sorted, "&Cancel" comes before
        // "&Duplicate".
        buttons.sort();
        EXPECT_EQ(buttons, (QStringList{QStringLiteral("&Cancel"), QString::fromLatin1(c.button)}));
    }
}

TEST_F(SelectionState, CommentByteBudgetShowsOnlyWhileEditing)
{
    QStatusBar* bar = window().statusBar();
    // The label has no object name, so it is known by its text, empty or with the byte count.
    // Visibility is asked relative to the bar because this test does not show the window.
    const auto budgetLabel = [&]() -> QLabel* {
        for (QLabel* label : bar->findChildren<QLabel*>())
            if (label->isVisibleTo(bar) && label->objectName().isEmpty()
                && (label->text().isEmpty() || label->text().contains("comment bytes")))
                return label;
        return nullptr;
    };
    ASSERT_EQ(budgetLabel(), nullptr);
    emit window().getPipelineView()->commentEditingStarted();
    QLabel* label = budgetLabel();
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->text().isEmpty());
    // 1000 bytes used of 1024 leave 24. Until this first edit the label is present but empty.
    emit window().getPipelineView()->commentEdited(1000, 1024);
    EXPECT_EQ(label->text(), QStringLiteral("24 comment bytes remaining."));
    emit window().getPipelineView()->commentEditingEnded();
    EXPECT_EQ(budgetLabel(), nullptr);
}

// The budget sits first among the permanent widgets: right of the account
// status (a normal widget), left of the hub's status; Qt has nothing to warn.
QStringList s_warnings;
// Qt takes a plain function pointer as its message handler, so the messages go to a list outside
// the test instead of a captured one. Messages of other types are dropped while it is installed.
void collectWarnings(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtWarningMsg)
        s_warnings << message;
}

TEST_F(SelectionState, CommentByteBudgetIsTheFirstPermanentWidget)
{
    QStatusBar* bar = window().statusBar();
    window().show();
    QLabel* device = bar->findChild<QLabel*>(QStringLiteral("deviceStatusLabel"));
    ASSERT_NE(device, nullptr);
    s_warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collectWarnings);
    // The second round checks that the label comes back to the same place after editing has ended
    // once.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        emit window().getPipelineView()->commentEditingStarted();
        emit window().getPipelineView()->commentEdited(1000, 1024);
        QLabel* budget = nullptr;
        for (QLabel* label : bar->findChildren<QLabel*>())
            if (label->text() == QLatin1String("24 comment bytes remaining."))
                budget = label;
        ASSERT_NE(budget, nullptr);
        // The layout is applied now; otherwise the geometries below could date from before the
        // label appeared.
        bar->layout()->activate();
        EXPECT_LT(budget->geometry().right(), device->geometry().left());
        for (QLabel* label : bar->findChildren<QLabel*>())
            if (label != budget && label != device && label->isVisibleTo(bar)) {
                EXPECT_LT(label->geometry().right(), budget->geometry().left())
                    << label->text().toStdString();
            }
        emit window().getPipelineView()->commentEditingEnded();
    }
    qInstallMessageHandler(previous);
    // Only messages that mention QStatusBar count, so an unrelated Qt warning does not fail the
    // test.
    EXPECT_TRUE(s_warnings.filter(QStringLiteral("QStatusBar")).isEmpty())
        << s_warnings.join('\n').toStdString();
}

// The grid follows a pipe chosen elsewhere (here the palette, id 0: no
// cell), except while the cell of a pipe being mapped is selected; once the
// mapping ended the grid follows again.
TEST_F(SelectionState, GridFollowsTheSelectionButHoldsWhileAMappingRuns)
{
    const auto [first, second] = addPipes();
    const midilib::pipe_t palettePipe = MidiPipeFactory::createTranspose(3);
    select(first);
    ASSERT_TRUE(gridSelects(first));
    window().onSelectedPipeChanged(QModelIndex(), palettePipe, 0);
    settle();
    EXPECT_TRUE(gridSelectsNothing());
    EXPECT_EQ(model->getPipeId(), 0);

    select(second);
    const pipe_id_t secondId = window().document()->getAt(second);
    ASSERT_EQ(model->getPipeId(), secondId);
    // Any parameter that supports mapping will do, so the first of the set is taken and turned
    // into its row in the model.
    const QModelIndex param = model->findParamByIndex(
        *PipeModel::supportedMappingParams(window().document()->getPipe(secondId)).begin());
    bool heldDuringMapping = false;
    // A structured binding cannot be captured in C++17: name the cell.
    const QModelIndex secondCell = second;
    // Queued before the mapping starts so that it fires while the dialog is open. The palette
    // choice is tried there, the outcome is kept in a flag that starts as false, and rejecting the
    // dialog ends the mapping.
    QTimer::singleShot(0, [&] {
        window().onSelectedPipeChanged(QModelIndex(), palettePipe, 0);
        heldDuringMapping = gridSelects(secondCell) && model->getPipeId() == secondId;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<MappingDialog*>(w); dialog && dialog->isVisible())
                dialog->reject();
    });
    model->startMapping(model->index(param.row(), 2), MAPPING_OP_ADD);
    settle();
    EXPECT_TRUE(heldDuringMapping);

    // The same call that was held off during the mapping must now clear the grid.
    window().onSelectedPipeChanged(QModelIndex(), palettePipe, 0);
    settle();
    EXPECT_TRUE(gridSelectsNothing()) << "the mapping ended";
}

// A reset of the document (a preset read into it) forgets the grid's
// selection; the selected pipe is selected again at its cell and the pane
// reads it again, or, when the pipe is gone, nothing stays selected.
TEST_F(SelectionState, AfterADocumentResetTheSelectedPipeIsSelectedAgain)
{
    PipelineModel& doc = *window().document();
    const QModelIndex input = doc.addNewPipe(MidiPipeFactory::createInput(0), QModelIndex(), true);
    const int row = doc.getIndex(doc.getTableModel().getAt(uint16_t(input.row()), 0)).row();
    doc.addNewPipe(MidiPipeFactory::createTranspose(1), doc.index(row, 1), true);
    settle();
    // Saved between the two insertions, so these bytes hold the Input and the first Transpose but
    // not the pipe selected below.
    const QByteArray onePipe = savedDocument();
    doc.addNewPipe(MidiPipeFactory::createTranspose(2), doc.index(row, 2), true);
    settle();
    const QByteArray twoPipes = savedDocument();
    const pipe_id_t lastId = doc.getAt(doc.index(row, 2));

    select(doc.index(row, 2));
    ASSERT_EQ(model->getPipeId(), lastId);
    loadDocument(twoPipes);
    // The reset makes earlier indexes invalid, so the cell is looked up again by the pipe's id,
    // which is stored with the document.
    const QModelIndex cell = doc.getIndex(lastId);
    ASSERT_TRUE(cell.isValid());
    EXPECT_TRUE(gridSelects(cell));
    EXPECT_EQ(model->getPipeId(), lastId);
    EXPECT_GT(model->rowCount(), 0);

    loadDocument(onePipe);
    ASSERT_FALSE(doc.getIndex(lastId).isValid());
    EXPECT_TRUE(gridSelectsNothing());
    EXPECT_EQ(model->getPipeId(), 0);
}

// One click in empty grid space after a pipe: one report, one rebuild of the
// properties pane, which is then empty.
TEST_F(SelectionState, AClickInEmptyGridSpaceRebuildsThePaneOnce)
{
    window().resize(1200, 800);
    window().show();
    const QModelIndex transpose = addPipes().first;
    PipelineView* view = window().getPipelineView();
    const auto clickAt = [view](const QPoint& at) {
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        settle();
    };
    // The view draws the proxy's cells, so the document index is mapped before its rectangle is
    // asked for.
    const QModelIndex cell = view->proxy()->mapFromSource(transpose);
    clickAt(view->visualRect(cell).center());
    clickAt(view->visualRect(cell).center());
    ASSERT_TRUE(gridSelects(transpose));
    // The spies start only once the pipe is selected, so they count what the click in empty space
    // causes and nothing from the set-up.
    QSignalSpy reports(view, &PipelineView::selectedPipeChanged);
    QSignalSpy resets(model, &QAbstractItemModel::modelReset);
    // Five pixels in from the bottom right corner; the window was made 1200 x 800 so that this
    // point lies clear of the three pipes.
    clickAt(QPoint(view->viewport()->width() - 5, view->viewport()->height() - 5));
    EXPECT_EQ(reports.count(), 1);
    EXPECT_EQ(resets.count(), 1);
    EXPECT_TRUE(gridSelectsNothing());
    EXPECT_EQ(model->rowCount(), 0);
}
