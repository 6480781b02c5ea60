/*
 * These tests check a flat list model against the expanded tree it stands for. Events go into an
 * EventModel, a filtering proxy shows them as groups with child event rows, and the flat model
 * lists group rows and event rows one below the other with a level of 0 or 1. The helpers turn
 * both shapes into lists of strings, so one comparison covers order, level and cell texts. Source
 * events and proxy filters are changed through the models below, and the tests then read the flat
 * list, its signals and the indexes kept on it.
 */
#include "monitor/EventCsvWriter.h"
#include "monitor/EventModel.h"
#include "monitor/EventMonitorFlatModel.h"
#include "monitor/EventMonitorProxyModel.h"

#include "probe_events.h"
#include "tests/support/qtcore/model_tester.h"
#include "tests/support/qtcore/qt_print.h"

#include <QItemSelectionModel>
#include <QSignalSpy>
#include <QTextStream>

#include <gtest/gtest.h>

#include <functional>

using namespace probe;

namespace {

// One shown row: its level and the display texts of its four cells.
QString rowText(const QAbstractItemModel& model, const QModelIndex& first, int level)
{
    // The level leads the text, so a group row and an event row with equal cells still differ. A
    // cell without data becomes an empty string, which keeps the number of separators the same in
    // both kinds of row.
    QStringList cells{QString::number(level)};
    for (int column = 0; column < EventModel::ColumnCount; ++column)
        cells << model.data(first.siblingAtColumn(column)).toString();
    return cells.join(QLatin1Char('|'));
}

// What a tree view with every group expanded shows, top to bottom.
QStringList treeRows(const QAbstractItemModel& tree)
{
    QStringList rows;
    for (int group = 0; group < tree.rowCount(); ++group) {
        // Children hang on column 0 of their group, so this index serves both as the row to print
        // and as the parent for the inner loop.
        const QModelIndex groupIndex = tree.index(group, 0);
        rows << rowText(tree, groupIndex, 0);
        for (int child = 0; child < tree.rowCount(groupIndex); ++child)
            rows << rowText(tree, tree.index(child, 0, groupIndex), 1);
    }
    return rows;
}

// Prints the flat list in the form treeRows gives. The level comes from LevelRole here, while the
// tree walk knows it from its depth.
QStringList flatRows(const EventMonitorFlatModel& flat)
{
    QStringList rows;
    for (int row = 0; row < flat.rowCount(); ++row) {
        const QModelIndex index = flat.index(row, 0);
        rows << rowText(flat, index, flat.data(index, EventMonitorFlatModel::LevelRole).toInt());
    }
    return rows;
}

// Every flat cell maps to a tree cell and back to itself.
void expectMappingRoundTrips(const EventMonitorFlatModel& flat)
{
    for (int row = 0; row < flat.rowCount(); ++row)
        for (int column = 0; column < flat.columnCount(); ++column) {
            const QModelIndex index = flat.index(row, column);
            const QModelIndex source = flat.sourceIndex(index);
            // Stops at the first cell without a source, since the checks after it would say
            // nothing about an invalid index.
            ASSERT_TRUE(source.isValid()) << row << "," << column;
            EXPECT_EQ(source.column(), column);
            EXPECT_EQ(flat.fromSource(source), index) << row << "," << column;
        }
}

// Builds count groups, one tick apart, on channels 1 and 2 in turn. The first outgoing event
// shares the group's row, so a group with outgoing = 3 takes 3 rows: its own and two event rows.
// With outgoing 0 or 1 it takes one row.
std::vector<ProbeDecoder::event_t> groups(uint32_t firstTicks, int count, int outgoing)
{
    std::vector<ProbeDecoder::event_t> events;
    for (int g = 0; g < count; ++g) {
        const uint32_t ticks = firstTicks + uint32_t(g);
        events.push_back(in(noteOn(uint8_t(g % 2), uint8_t(60 + g % 12), 1), ticks));
        for (int o = 0; o < outgoing; ++o)
            events.push_back(out(noteOn(uint8_t(g % 2), uint8_t(61 + o), 1), ticks));
    }
    return events;
}

using Proxy = EventMonitorProxyModel;

// Chains model, proxy and flat list, and hangs a second proxy on the same model for comparison.
// Filters have to be set through both(), or the two proxies show different rows.
class FlatModelTest : public ::testing::Test
{
protected:
    FlatModelTest()
    {
        proxy.setSourceModel(&model);
        flat.setSourceModel(&proxy);
        reference.setSourceModel(&model);
    }

    // The same setting on the flat list's proxy and on the reference, a
    // second proxy that the tree walk makes map every group's rows.
    void both(const std::function<void(Proxy&)>& set)
    {
        set(proxy);
        set(reference);
    }

    // Room for six groups, so that a few events are enough to make the oldest ones go. It is
    // declared first and thus destroyed last, after the proxies that read it.
    EventModel model{nullptr, 6};
    Proxy proxy;
    EventMonitorFlatModel flat;
    // Walking the tree of the flat list's own proxy would make it map its groups and change the
    // state under test, so the walk uses this one.
    Proxy reference;
};

} // namespace

// The flat list shows the rows of the fully expanded tree, in its order,
// after every kind of change the monitor sees.
TEST_F(FlatModelTest, ListsTheExpandedTreeThroughEveryChange)
{
    // Collects what the model tester finds during all the steps; it is read once, after the loop.
    ModelTesterLog log;
    const auto tester = log.watch(&flat);
    const struct
    {
        // The steps build on each other: each starts from the groups and filters the ones before
        // it left, so moving one changes the row counts after it.
        const char* name;
        std::function<void()> change;
        int rows;
    } steps[] = {
        {"a group and its two further events",
         [&] {
             // Three events make two rows: the incoming note and the first outgoing one share the
             // group row, and the second outgoing note gets a row below it.
             model.addEvents(
                 {in(noteOn(0, 60, 1), 1), out(noteOn(0, 60, 1), 1), out(noteOn(0, 61, 1), 1)});
         },
         2},
        {"an event joining the newest group", [&] { model.addEvents({out(noteOn(0, 62, 1), 1)}); },
         3},
        {"a group whose first further event comes in a later batch",
         [&] { model.addEvents({in(noteOn(1, 64, 1), 2)}); }, 4},
        {"that first event: the group row's Outgoing cell only",
         [&] { model.addEvents({out(noteOn(1, 64, 1), 2)}); }, 4},
        {"then two more for it and a new group in one batch",
         [&] {
             // Four rows before, two event rows for the group at tick 2 and one row for the clock
             // group, whose two events share it: 7.
             model.addEvents({out(noteOn(1, 65, 1), 2), out(noteOn(1, 66, 1), 2),
                              in(clockTick(), 3), out(clockTick(), 3)});
         },
         7},
        {"groups that overflow the model: the oldest go",
         [&] { model.addEvents(groups(10, 4, 2)); }, 3 + 1 + 4 * 2},
        {"a burst larger than the model", [&] { model.addEvents(groups(20, 9, 3)); }, 6 * 3},
        {"outgoing notes on channel 2 hidden: groups and event rows go",
         [&] { both([](Proxy& p) { p.setOutgoingChMask(1u << 1); }); }, 3 * 3},
        {"incoming note ons hidden too",
         [&] { both([](Proxy& p) { p.setIncomingMask(1u << 0); }); }, 0},
        {"groups arriving while hidden", [&] { model.addEvents(groups(30, 2, 1)); }, 0},
        {"the incoming filter lifted", [&] { both([](Proxy& p) { p.setIncomingMask(0); }); },
         3 + 3 + 1},
        {"every filter lifted: the rows return in place",
         [&] { both([](Proxy& p) { p.setOutgoingChMask(0); }); }, 4 * 3 + 2 * 1},
        {"a clock among the newest group's events",
         [&] {
             // The group at tick 31 had one row. These three events add one each, which gives the
             // 4 in the sum; the clock sits in the middle so that hiding it removes a row between
             // two others.
             model.addEvents(
                 {out(noteOn(1, 62, 1), 31), out(clockTick(), 31), out(noteOn(1, 63, 1), 31)});
         },
         4 * 3 + 1 + 4},
        {"clocks hidden: only that event row goes",
         [&] { both([](Proxy& p) { p.setOutgoingMask(1u << midilib::MIDI_CLASS_CLOCK); }); },
         4 * 3 + 1 + 3},
        {"events joining while clocks are hidden",
         [&] {
             model.addEvents({out(clockTick(), 31), out(noteOn(1, 64, 1), 31)});
         },
         4 * 3 + 1 + 4},
        {"clocks shown: their rows return in place",
         [&] { both([](Proxy& p) { p.setOutgoingMask(0); }); }, 4 * 3 + 1 + 6},
        {"a new timestamp base", [&] { both([](Proxy& p) { p.setTimestampBaseTicks(21); }); },
         4 * 3 + 1 + 6},
        {"the proxy made to map every group's rows, as a tree export does",
         [&] {
             // The text is thrown away. The export is run for its walk through the proxy's child
             // rows, so that the remaining steps work on a proxy that has mapped them.
             QString text;
             QTextStream out(&text);
             writeEventCsv(proxy, out);
         },
         4 * 3 + 1 + 6},
        {"events joining a group the proxy maps",
         [&] { model.addEvents({out(noteOn(1, 65, 1), 31)}); }, 4 * 3 + 1 + 7},
        {"clocks hidden under those mappings",
         [&] { both([](Proxy& p) { p.setOutgoingMask(1u << midilib::MIDI_CLASS_CLOCK); }); },
         4 * 3 + 1 + 5},
        {"clear", [&] { model.clear(); }, 0},
        {"groups after a clear", [&] { model.addEvents(groups(40, 2, 2)); }, 4},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        // The texts are compared before the count, and the count is written out by hand in the
        // steps, so both models losing the same row would still show.
        EXPECT_EQ(flatRows(flat), treeRows(reference));
        EXPECT_EQ(flat.rowCount(), step.rows);
        expectMappingRoundTrips(flat);
    }
    EXPECT_TRUE(log.messages().isEmpty()) << log.messages().join('\n').toStdString();
}

// Rows that go are announced while they can still be read, so a view or
// an export never holds a row that no longer exists; kept rows follow.
TEST_F(FlatModelTest, TheOldestGroupsGoAsAnnouncedRowsAndKeptRowsFollow)
{
    // Each group has three rows, so group t fills the flat rows 3(t-1) to 3(t-1)+2.
    for (uint32_t t = 1; t <= 6; ++t)
        model.addEvents(groups(t, 1, 3));
    ASSERT_EQ(flat.rowCount(), 6 * 3);
    const QPersistentModelIndex dropped = flat.index(4, 3); // an event row of the second group
    const QPersistentModelIndex kept = flat.index(7, 3);    // of the third
    const QString keptText = kept.data().toString();

    // Filled while the removal is being announced. Each entry is level and raw timestamp, so "1:2"
    // is an event row of the group at tick 2.
    QStringList announced;
    QObject::connect(&flat, &QAbstractItemModel::rowsAboutToBeRemoved,
                     [&](const QModelIndex& parent, int first, int last) {
                         // A flat list has no parents: removed rows have to be reported at the top
                         // level.
                         EXPECT_FALSE(parent.isValid());
                         for (int row = first; row <= last; ++row) {
                             const QModelIndex index = flat.index(row, 0);
                             announced
                                 << QStringLiteral("%1:%2")
                                        .arg(index.data(EventMonitorFlatModel::LevelRole).toInt())
                                        .arg(index.data(EventMonitorProxyModel::RawRole).toUInt());
                         }
                     });
    // Two groups more than the model holds, so the groups at ticks 1 and 2 go, six rows in all.
    model.addEvents(groups(7, 2, 3));

    EXPECT_EQ(announced, (QStringList{"0:1", "1:1", "1:1", "0:2", "1:2", "1:2"}))
        << "the two oldest groups and their event rows, readable before they go";
    EXPECT_FALSE(dropped.isValid());
    ASSERT_TRUE(kept.isValid());
    // Row 7 moved up by the six rows removed above it.
    EXPECT_EQ(kept.row(), 1);
    EXPECT_EQ(kept.data().toString(), keptText);
    EXPECT_EQ(flat.rowCount(), 6 * 3);
    // The proxy's own tree will do here, as nothing is tested after the walk.
    EXPECT_EQ(flatRows(flat), treeRows(proxy));
}

// The selected row stays selected while filters hide and show others and
// the oldest groups go.
TEST_F(FlatModelTest, SelectionStaysOnItsRowThroughFiltersAndDrops)
{
    // The rows are now 0 and 1 for the first group, 2 for the clock and 3 and 4 for the third
    // group.
    model.addEvents({in(noteOn(0, 60, 1), 1), out(noteOn(0, 60, 1), 1), out(noteOn(0, 61, 1), 1)});
    model.addEvents({in(clockTick(), 2), out(clockTick(), 2)});
    model.addEvents({in(noteOn(0, 62, 1), 3), out(noteOn(0, 62, 1), 3), out(noteOn(0, 63, 1), 3)});
    QItemSelectionModel selection(&flat);
    const QModelIndex eventRow = flat.index(4, 0);
    ASSERT_EQ(flat.data(eventRow, EventMonitorFlatModel::LevelRole).toInt(), 1);
    const QString selectedText = flat.index(4, 3).data().toString();
    selection.select(eventRow, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);

    // Hides the clock's single row above the selected one, which moves from row 4 to row 3.
    proxy.setIncomingMask(1u << midilib::MIDI_CLASS_CLOCK);
    ASSERT_EQ(flat.rowCount(), 4);
    ASSERT_EQ(selection.selectedRows().size(), 1);
    EXPECT_EQ(selection.selectedRows()[0].row(), 3);
    proxy.setIncomingMask(0);
    ASSERT_EQ(selection.selectedRows().size(), 1);
    // The text is compared as well as the count, since a selection that slid to a neighbouring row
    // would still count as one.
    EXPECT_EQ(selection.selectedRows()[0].siblingAtColumn(3).data().toString(), selectedText);

    // These three fill the model to its six groups without dropping one.
    for (uint32_t t = 4; t <= 6; ++t)
        model.addEvents(groups(t, 1, 1));
    model.addEvents(groups(7, 1, 1)); // the first group goes
    ASSERT_EQ(selection.selectedRows().size(), 1);
    // The first group took two rows with it, so row 4 becomes row 2.
    EXPECT_EQ(selection.selectedRows()[0].row(), 2);
    EXPECT_EQ(selection.selectedRows()[0].siblingAtColumn(3).data().toString(), selectedText);
}

// A change of the texts of every group (a new base, raw display) repaints
// their event rows too; a group's first further event changes its own row.
TEST_F(FlatModelTest, TextChangesCoverTheRowsTheyChange)
{
    model.addEvents(groups(1, 3, 2));
    QSignalSpy changed(&flat, &QAbstractItemModel::dataChanged);

    proxy.setDecodeEvents(false);
    // One signal has to span everything from the first group row to the last event row; three
    // groups of two rows end at row 5.
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].toModelIndex(), flat.index(0, 0));
    EXPECT_EQ(changed[0][1].toModelIndex(), flat.index(5, 3)) << "the last group's event row";

    model.addEvents({in(noteOn(0, 70, 1), 9)});
    // Forgets the signals so far, so that only the outgoing event's own change is counted.
    changed.clear();
    model.addEvents({out(noteOn(0, 70, 1), 9)});
    ASSERT_EQ(changed.count(), 1);
    // The event fills the Outgoing cell of a row that is already there, so the changed range is
    // that one cell.
    EXPECT_EQ(changed[0][0].toModelIndex(), flat.index(6, 3));
    EXPECT_EQ(changed[0][1].toModelIndex(), flat.index(6, 3));
    // Raw display is still on: note 70 is 46 in hex.
    EXPECT_EQ(flat.index(6, 3).data().toString(), QStringLiteral("90 46 01"));
}

TEST_F(FlatModelTest, HeaderAndFlags)
{
    EXPECT_EQ(flat.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Type"))
        << "titles show while the list is empty";
    model.addEvents(groups(1, 1, 2));
    // Asked through the base class, where hasChildren is public.
    EXPECT_FALSE(static_cast<const QAbstractItemModel&>(flat).hasChildren(flat.index(0, 0)));
    EXPECT_TRUE(flat.flags(flat.index(0, 0)) & Qt::ItemNeverHasChildren);
    EXPECT_TRUE(flat.flags(flat.index(1, 0)) & Qt::ItemIsSelectable);
    // Four columns and two rows exist, so column 4 and row 2 are the first positions past the end.
    EXPECT_FALSE(flat.index(0, 4).isValid());
    EXPECT_FALSE(flat.index(2, 0).isValid());
}
